// The script's containers, written once over their native adaptor C:
//   ContainerLayer0<C>          size, lookups, clearing, release, tracked
//                               positions, identity, marking, hashing, the
//                               walk ("ct::map")
//   SequenceContainerLayer1<C>  "@" by position, both ends, resizing, pointers
//   ct_kind_t<Base, W>          the kinds: name, printed form, copy, iterators
//   List<C>, Deque<C>, Vector<C> the sequence kinds (maps: qo/map.h)
// The variants that exist are the rows of qo/ct_table.h.
//
// Places that go away. A walk holds a tracked position on the element it
// visits; the container marks it stale when that element leaves (node
// kinds) or when the sequence changes size (deques, vectors), and the walk
// then ends with "stale pointer". An element place of "@" finds its element
// again (a sequence's by index, a map's by key), and a pointer value by its
// address, so nothing ever reads or writes storage that no longer holds an
// element.
#ifndef QO_CONTAINER_H
#define QO_CONTAINER_H

#include <climits>
#include <utility>
#include <vector>

#include "qo/accessor.h"
#include "qo/ct_table.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/gc.h"
#include "qo/interfaces.h"
#include "qo/printer.h"
#include "qo/sequence.h"
#include "qo/symbol.h"

// ---- element places

// A container's typed slot as a place, read and stored through the element
// type's conversions. slot() finds the element anew each time: null once it
// is gone.
template <class T> class ct_place_t : public qo_place_t {
 public:
  virtual T* slot() const = 0;
  qo_element_t get() const override { return generic::general_convert(*slot()); }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase* ev) override {
    T fresh{};
    if (!generic::native_convert(v, fresh)) return ev->return_error("cannot convert");
    T* at = slot();
    // The old value goes last: releasing it may run script code (a finalizer).
    [[maybe_unused]] T old = std::move(*at);
    *at = std::move(fresh);
    return generic::general_convert(*at);
  }
  bool exists() const override { return slot() != nullptr; }

 protected:
  ~ct_place_t() = default;
};

// The slot at a pointer value's address while it is one of c's; gone
// otherwise.
template <class C> class ct_address_place_t final : public ct_place_t<typename C::slot_type> {
 public:
  using slot_t = typename C::slot_type;
  ct_address_place_t(C& c, void* addr) : c(c), addr(static_cast<slot_t*>(addr)) {}
  slot_t* slot() const override { return c.holds(addr) ? addr : nullptr; }

 private:
  C& c;
  slot_t* addr;
};

// Whether a container's elements are key and value pairs.
template <class E> inline constexpr bool ct_is_pair = false;
template <class K, class V> inline constexpr bool ct_is_pair<std::pair<K, V>> = true;

// Pushes the script values of an element as arguments of a call: a pair's
// key and value, or the element; answers how many.
template <class E> int ct_push_element(QoEvaluatorBase* ev, E const& e) {
  if constexpr (ct_is_pair<E>) {
    ev->set_argument(generic::general_convert(e.first));
    ev->set_argument(generic::general_convert(e.second));
    return 2;
  } else {
    ev->set_argument(generic::general_convert(e));
    return 1;
  }
}

// Whether a container's elements hold script values, which the collector
// must see.
template <class E> inline constexpr bool ct_holds_values = generic::need_gc_mark<E>();
template <class K, class V>
inline constexpr bool ct_holds_values<std::pair<K, V>> =
    generic::need_gc_mark<std::remove_const_t<K>>() || generic::need_gc_mark<V>();

// Elements a removal took out of a container, released front to back when
// the holder goes, once the container stands again: a release may run a
// finalizer, and a finalizer may collect. Until then the collector marks the
// waiting elements, so no collection frees one of them under the release.
// Elements that hold no script value need no holding.
template <class E, bool = ct_holds_values<E>> class ct_leaving_t {
 public:
  template <class It> void take(It, It) {}
};

template <class E> class ct_leaving_t<E, true> : public QoGCWorker {
 public:
  ct_leaving_t() = default;
  ~ct_leaving_t() override {
    for (E& e : elements) [[maybe_unused]] E gone = std::move(e);
  }
  // Moves the elements from first up to last in; the moved-from ones hold
  // nothing.
  template <class It> void take(It first, It last) {
    elements.reserve(elements.size() + std::distance(first, last));
    for (It i = first; i != last; ++i) elements.push_back(std::move(*i));
  }
  void gc_work() override {
    for (E const& e : elements) {
      if constexpr (ct_is_pair<E>) {
        generic::gc_mark(e.first);
        generic::gc_mark(e.second);
      } else {
        generic::gc_mark(e);
      }
    }
  }

 private:
  std::vector<E> elements;
};

template <class T>
qo_element_t CTBase::_accessor(ct_place_t<T>& place, int argc, qo_element_t* argv,
                               QoEvaluatorBase* ev) {
  return qo_accessor_mode(place, true, argc, argv, ev, __get_container(),
                          argc > 0 ? place.slot() : nullptr);
}

// ---- tracked positions

// A position native code holds in a container while script code runs. The
// container links it while both live and marks it stale when the place it
// names goes; a container that dies first detaches it.
class ct_tracked_t {
 public:
  ct_tracked_t() = default;
  ct_tracked_t(ct_tracked_t const&) = delete;
  ct_tracked_t& operator=(ct_tracked_t const&) = delete;
  ~ct_tracked_t() { detach(); }
  void detach() {
    if (!next) return;
    prev->next = next;
    next->prev = prev;
    prev = next = nullptr;
  }

  bool stale = false;

 private:
  friend class ct_positions_t;
  ct_tracked_t* prev = nullptr;
  ct_tracked_t* next = nullptr;
};

template <class It> struct ct_position_t : ct_tracked_t {
  It at{};
};

// A container's tracked positions: an intrusive ring with no owner pointers.
class ct_positions_t {
 public:
  ct_positions_t() { head.prev = head.next = &head; }
  ct_positions_t(ct_positions_t const&) = delete;
  ct_positions_t& operator=(ct_positions_t const&) = delete;
  ~ct_positions_t() {
    while (head.next != &head) head.next->detach();
    head.prev = head.next = nullptr;
  }
  void add(ct_tracked_t& p) {
    p.detach();
    p.prev = &head;
    p.next = head.next;
    head.next->prev = &p;
    head.next = &p;
  }
  template <class F> void each(F f) {
    for (ct_tracked_t* p = head.next; p != &head; p = p->next) f(*p);
  }

 private:
  ct_tracked_t head;
};

// ---- layer 0

template <class C> class ContainerLayer0 : public ContainerBase {
 public:
  using adaptor_t = C;
  using elem_t = typename C::value_type;
  using key_t = typename C::lookup_type;
  using slot_t = std::remove_const_t<typename C::slot_type>;
  using itor_t = typename C::iterator;
  using ritor_t = std::reverse_iterator<itor_t>;
  using position_t = ct_position_t<itor_t>;
  // Deques and vectors: any change of size may move every element.
  static constexpr bool contiguous = random_access_position<itor_t>;

  ContainerLayer0() = default;
  // Copies the elements only; the header and the tracked positions stay.
  ContainerLayer0& operator=(ContainerLayer0 const& src) {
    C copy = src.c;
    ct_leaving_t<elem_t> doomed;
    erase_range(c.begin(), c.end(), doomed);
    c.swap(copy);
    grown();
    return *this;
  }

  C& internal() { return c; }

  qo_base_t* __get_container() override { return this; }
  long long size() const override { return static_cast<long long>(c.size()); }
  unsigned int max_size() const override {
    return static_cast<unsigned int>(std::min<size_t>(c.max_size(), UINT_MAX));
  }
  bool empty() const override { return c.empty(); }
  void clear() override {
    ct_leaving_t<elem_t> doomed;
    erase_range(c.begin(), c.end(), doomed);
  }
  // Lookups by element (sequences) or by key (sets and maps); a value that
  // does not convert is absent.
  bool exist(qo_element_t value) override {
    key_t k{};
    return generic::native_convert(value, k) && c.exist(k);
  }
  long long count(qo_element_t value) override {
    key_t k{};
    return generic::native_convert(value, k) ? static_cast<long long>(c.count(k)) : 0;
  }
  IteratorBase* find(qo_element_t value) override {
    key_t k{};
    if (!generic::native_convert(value, k)) return nullptr;
    itor_t at = c.find(k);
    return at == c.end() ? nullptr : make_iterator(at);
  }
  IteratorBase* rfind(qo_element_t value) override {
    key_t k{};
    if (!generic::native_convert(value, k)) return nullptr;
    ritor_t at = c.rfind(k);
    return at == c.rend() ? nullptr : make_reverse_iterator(at);
  }
  // Hands every general slot to the isolator, so that freeing nested
  // containers never recurses.
  void _isolate(Isolator& iso) override {
    if constexpr (generic::need_gc_mark<slot_t>())
      for (itor_t i = c.begin(); i != c.end(); ++i) generic::unbind_range(&C::slot_of(i), 1, iso);
  }

  // Identity: two containers are never equal, whatever they hold.
  bool equal(qo_base_t* other) override { return other == this; }
  void gc_work() override {
    if constexpr (generic::need_gc_mark<slot_t>())
      for (itor_t i = c.begin(); i != c.end(); ++i) generic::gc_mark(C::slot_of(i));
  }
  // The hashes of the elements (of a pair's key, then its value) chained
  // from the seed, front to back.
  unsigned _hashval(unsigned seed) override {
    for (elem_t const& e : c) {
      if constexpr (ct_is_pair<elem_t>) {
        seed = generic::general_convert(e.first).hashval_for_equal(seed);
        seed = generic::general_convert(e.second).hashval_for_equal(seed);
      } else {
        seed = generic::general_convert(e).hashval_for_equal(seed);
      }
    }
    return seed;
  }
  // Calls fn with each element (a pair as its key and value) and the argc
  // values of argv, front to back or back to front, stepping from the
  // visited element after each call; false at the first call that fails,
  // or with "stale pointer" when the call removed the visited element (a
  // deque or vector: changed its size).
  bool iterate(bool reverse, qo_element_t fn, int argc, qo_element_t* argv,
               QoEvaluatorBase* ev) override {
    QoSmartGuardedPointer<qo_base_t> keep(this);
    if (c.empty()) return true;
    position_t pos;
    pos.at = reverse ? std::prev(c.end()) : c.begin();
    track(pos);
    QoEvaluatorBase::caller_t const call(ev, fn);
    for (;;) {
      int n = ct_push_element(ev, *pos.at);
      for (int i = 0; i < argc; ++i) ev->set_argument(argv[i]);
      if (call(argc + n).is_none()) return false;
      if (pos.stale) {
        ev->return_error("stale pointer");
        return false;
      }
      if (reverse) {
        if (pos.at == c.begin()) return true;
        --pos.at;
      } else if (++pos.at == c.end()) {
        return true;
      }
    }
  }

  virtual IteratorBase* make_iterator(itor_t at) = 0;
  virtual IteratorBase* make_reverse_iterator(ritor_t at) = 0;

  void track(ct_tracked_t& p) { positions.add(p); }

  // Inserts v next to the element at, after it or before it. A sequence puts
  // it right there (at the end: first, or last) and answers at's element
  // anew; an ordered kind puts it where its key belongs, with at as the
  // hint, and answers the new element's neighbour on the side of at (a
  // present key of a set or map stands for the new element). The end when
  // there is none.
  itor_t insert_next(itor_t at, elem_t const& v, bool after) {
    itor_t stays;
    if constexpr (requires { c.native_insert_forward(at, v); })
      stays = after ? c.native_insert_forward(at, v) : c.native_insert_backward(at, v);
    else
      stays = after ? c.insert_forward(at, v) : c.insert_backward(at, v);
    grown();
    return stays;
  }

  // The key of (@ container key ...): argv[1] converted; false after
  // reporting a missing or unconvertible key.
  bool key_arg(int argc, qo_element_t* argv, QoEvaluatorBase* ev, key_t& k) {
    if (argc < 2)
      qo_argc_error(ev, argc, 2);
    else if (!generic::native_convert(argv[1], k))
      ev->return_error("cannot convert %s to C++ type %s", argv[1].show(false).c_str(),
                       generic::name_of_type<key_t>());
    else
      return true;
    return false;
  }

  // Removes the elements from first up to last and answers the position that
  // followed them. The positions on them go stale first; the elements land
  // in doomed, which releases them once the container stands again.
  itor_t erase_range(itor_t first, itor_t last, ct_leaving_t<elem_t>& doomed) {
    doomed.take(first, last);
    erasing(first, last);
    return c.erase(first, last);
  }

 protected:
  // Before the elements from first up to last leave: in a list the
  // positions on them go stale, in a deque or vector every position.
  void erasing(itor_t first, itor_t last) {
    if (first == last) return;
    if constexpr (contiguous) {
      positions.each([](ct_tracked_t& p) { p.stale = true; });
    } else {
      positions.each([&](ct_tracked_t& p) {
        itor_t at = static_cast<position_t&>(p).at;
        for (itor_t i = first; i != last && !p.stale; ++i) p.stale = at == i;
      });
    }
  }
  // After elements came: a deque or vector may have moved them all.
  void grown() {
    if constexpr (contiguous) positions.each([](ct_tracked_t& p) { p.stale = true; });
  }

  C c;

 private:
  ct_positions_t positions;
};

// A pointer value made by ":access-to-address" on a writable slot of owner:
// the accessor mode on that slot while it is still one of the container's.
template <class C>
qo_element_t ct_slot_pref(ContainerLayer0<C>& owner, void* addr, int argc, qo_element_t* argv,
                          QoEvaluatorBase* ev) {
  if (!owner.internal().holds(addr)) return ev->return_error("stale pointer");
  ct_address_place_t<C> place(owner.internal(), addr);
  return owner._accessor(place, argc, argv, ev);
}

// ---- sequences

template <class C> class SequenceContainerLayer1 : public ContainerLayer0<C>, public SequenceBase {
 public:
  using typename ContainerLayer0<C>::elem_t;
  using typename ContainerLayer0<C>::itor_t;

  SequenceBase* as_sequence() final { return this; }

  // (@ q i [mode args]): element i, the sequence grown first to i + 1
  // elements, whatever the mode arguments turn out to be.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    if (argc < 2) return qo_argc_error(ev, argc, 2);
    if (!argv[1].is_integer()) return qo_arg_error(ev, argv, 1, "integer");
    long long i = argv[1].integer();
    if (i < 0 || i > INT_MAX) return ev->return_error("invalid ind %lld", i);
    if (this->size() <= i) grow(i + 1);
    if (argc == 3 && argv[2].is_keyword()) {
      char const* mode = argv[2].keyword();
      itor_t at = this->c.locate(i);
      if (mode == KEY_ITERATOR) return qo_element_t().set_dynamic(this->make_iterator(at));
      if (mode == KEY_REVERSE_ITERATOR)
        return qo_element_t().set_dynamic(this->make_reverse_iterator(itor_reverse(at)));
    }
    // A plain read needs no place to find the element again.
    if (argc == 2) return generic::general_convert(*this->c.locate(i));
    index_place place(this->c, i);
    return this->_accessor(place, argc - 2, argv + 2, ev);
  }

  // A pointer made by ":access-to-address" on an element: the accessor mode
  // on that element while it is still one of the sequence's.
  qo_element_t pref(void* addr, bool, int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    return ct_slot_pref(*this, addr, argc, argv, ev);
  }

  qo_element_t push_back(qo_element_t value) override { return push<false>(value); }
  qo_element_t push_front(qo_element_t value) override { return push<true>(value); }
  qo_element_t pop_back(long long n) override { return pop<false>(n); }
  qo_element_t pop_front(long long n) override { return pop<true>(n); }
  bool resize(long long n, qo_element_t value) override {
    elem_t v{};
    if (!generic::native_convert(value, v)) return false;
    resize_to(n, v);
    return true;
  }
  void resize(long long n) override { resize_to(n, elem_t{}); }

 private:
  class index_place : public ct_place_t<elem_t> {
   public:
    index_place(C& c, long long i) : c(c), i(i) {}
    elem_t* slot() const override { return i < static_cast<long long>(c.size()) ? &*c.locate(i) : nullptr; }

   private:
    C& c;
    long long i;
  };

  void grow(long long n) {
    this->c.resize(n);
    this->grown();
  }
  template <bool front> qo_element_t push(qo_element_t const& value) {
    elem_t v{};
    if (!generic::native_convert(value, v)) return qo_element_t().none();
    if constexpr (front)
      this->c.push_front(v);
    else
      this->c.push_back(v);
    this->grown();
    return generic::general_convert(front ? this->c.front() : this->c.back());
  }
  // n elements from that end; the last one removed, or none when there are
  // fewer than n.
  template <bool front> qo_element_t pop(long long n) {
    C& c = this->c;
    if (n < 1 || n > this->size()) return qo_element_t().none();
    qo_element_t last =
        generic::general_convert(front ? *std::next(c.begin(), n - 1) : *std::prev(c.end(), n));
    while (n-- > 0) drop<front>();
    return last;
  }
  // Releases the removed element once the sequence is whole again:
  // releasing may run script code.
  template <bool front> void drop() {
    C& c = this->c;
    itor_t at = front ? c.begin() : std::prev(c.end());
    [[maybe_unused]] elem_t gone = std::move(*at);
    this->erasing(at, std::next(at));
    if constexpr (front)
      c.pop_front();
    else
      c.pop_back();
  }
  void resize_to(long long n, elem_t const& fill) {
    if (n > this->size()) {
      this->c.resize(n, fill);
      this->grown();
    }
    while (this->size() > n) drop<false>();
  }
};

// ---- the kinds

template <class L> class NonConstSingleIterator;

// What every kind W shares over its layer Base. W is a traits row: kind(),
// the printed form's open and close texts, whether it prints its value type
// after the key type, and its iterator family over a direction layer.
template <class Base, class W> class ct_kind_t : public Base {
 public:
  using C = typename Base::adaptor_t;
  using typename Base::itor_t;
  using typename Base::ritor_t;

  int get_object_size() const override { return sizeof(W); }
  char const* get_type() const override { return W::kind(); }
  // Only the types, never the elements.
  void write(QoOutput& out, bool) override {
    out << W::printed_open << generic::name_of_type<typename C::lookup_type>();
    if constexpr (W::printed_value) out << "," << generic::name_of_type<typename C::mapped_type>();
    out << W::printed_close;
  }
  // A new container of the same class holding copies of the elements.
  ContainerBase* copy() override {
    QoSmartPointer<W> made(new W);
    *made = static_cast<W const&>(*this);
    return made.grab();
  }
  // New iterators, defined with them in qo/iterator.h.
  IteratorBase* begin() override;
  IteratorBase* rbegin() override;
  IteratorBase* end() override;
  IteratorBase* rend() override;
  IteratorBase* make_iterator(itor_t at) override;
  IteratorBase* make_reverse_iterator(ritor_t at) override;
};

template <class C> class List : public ct_kind_t<SequenceContainerLayer1<C>, List<C>> {
 public:
  template <class L> using family = NonConstSingleIterator<L>;
  static constexpr bool printed_value = false;
  static char const* kind() { return SYM_CT_LIST; }
  static constexpr char const* printed_open = "##(std::list<";
  static constexpr char const* printed_close = ">)";
};

template <class C> class Deque : public ct_kind_t<SequenceContainerLayer1<C>, Deque<C>> {
 public:
  template <class L> using family = NonConstSingleIterator<L>;
  static constexpr bool printed_value = false;
  static char const* kind() { return SYM_CT_DEQUE; }
  static constexpr char const* printed_open = "##(std::deque<";
  static constexpr char const* printed_close = ">)";
};

template <class C> class Vector : public ct_kind_t<SequenceContainerLayer1<C>, Vector<C>> {
 public:
  template <class L> using family = NonConstSingleIterator<L>;
  static constexpr bool printed_value = false;
  static char const* kind() { return SYM_CT_VECTOR; }
  static constexpr char const* printed_open = "##(std::vector ";
  static constexpr char const* printed_close = ")";
};

// Instantiated once, in qo/src/container_sequence.cc.
#define QO_CT_EXTERN(word, Kind, Adaptor, T, tname) \
  extern template class ContainerLayer0<Adaptor<T>>;  \
  extern template class SequenceContainerLayer1<Adaptor<T>>; \
  extern template class ct_kind_t<SequenceContainerLayer1<Adaptor<T>>, Kind<Adaptor<T>>>; \
  extern template class Kind<Adaptor<T>>;
QO_CT_SEQUENCES(QO_CT_EXTERN)
#undef QO_CT_EXTERN

// The registry behind "make-container": kind symbol and container type key
// ("<general>", "<symbol/int64>") to a maker of new, uncounted, empty
// containers. A later registration of the same pair replaces the earlier.
using ct_generator_t = qo_base_t* (*)();
void register_generator(char const* kind, char const* type_name, ct_generator_t generator);
void register_generator(char const* kind, char const* key_type_name, char const* value_type_name,
                        ct_generator_t generator);

#endif
