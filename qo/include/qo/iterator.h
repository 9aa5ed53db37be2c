// The script's iterators, written once over the container class W and the
// native position It of their direction:
//   IteratorBase0<W>              conversions between the two directions
//   IteratorBase1<W,It>           the position core: moves, order, distance
//   ct_direction_layer_t<C,W,It>  erase, toggle, turn, insertion, printing
//   IteratorLayer0<L>             construction at a native position, equality, hash
//   SingleIteratorLayer1<L>       insertion of one value
//   NonConstSingleIterator<L>     element access of lists, deques and vectors
// (maps: MapIterator<L> on IteratorLayer0<L>, in qo/map.h)
// IteratorLayer<C,W> and ReverseIteratorLayer<C,W> name the two directions.
//
// Every position is kept as the forward position of its element, the reverse
// end as the forward end, and is tracked by its container, so inserting or
// erasing next to it never changes the element it names, and a position
// whose element went (deques and vectors: any change of size) is found stale
// before anything reads through it.
#ifndef QO_ITERATOR_H
#define QO_ITERATOR_H

#include <climits>
#include <iterator>
#include <type_traits>
#include <vector>

#include "qo/container.h"
#include "qo/gc.h"
#include "qo/hash.h"

// The forward position of the element at the reverse position r (not rend).
template <class F> F ct_element_of(std::reverse_iterator<F> r) { return std::prev(r.base()); }
template <class F> F ct_element_of(F f) { return f; }

// An element place that follows a tracked copy of a position: gone once the
// element leaves the container, whatever the place's maker did meanwhile.
template <class C> class ct_tracked_place_t final : public ct_place_t<typename C::slot_type> {
 public:
  using slot_t = typename C::slot_type;
  ct_tracked_place_t(ContainerLayer0<C>& owner, typename C::iterator at) {
    here.at = at;
    owner.track(here);
  }
  slot_t* slot() const override { return here.stale ? nullptr : &C::slot_of(here.at); }

 private:
  ct_position_t<typename C::iterator> here;
};

// ---- the conversions between directions

template <class W> class IteratorBase0 : public IteratorBase {
 public:
  using C = std::remove_reference_t<decltype(std::declval<W&>().internal())>;
  using F = typename C::iterator;
  using R = std::reverse_iterator<F>;

  // Boundary conversions keep the gap between two elements.
  F convert_forward_iterator(F const& f) { return f; }
  F convert_forward_iterator(R r) { return r.base(); }
  R convert_backward_iterator(R const& r) { return r; }
  R convert_backward_iterator(F f) { return R(f); }
  // Same-element conversions keep the element; one end maps onto the other.
  F forward_sameaddr_iterator(F const& f) { return f; }
  F forward_sameaddr_iterator(R r) { return r == internal().rend() ? internal().end() : ct_element_of(r); }
  R backward_sameaddr_iterator(R const& r) { return r; }
  R backward_sameaddr_iterator(F f) { return f == internal().end() ? internal().rend() : R(std::next(f)); }
  void assign(F& to, F const& from) { to = from; }
  void assign(R& to, R const& from) { to = from; }
  void assign(F& to, R const& from) { to = forward_sameaddr_iterator(from); }
  void assign(R& to, F const& from) { to = backward_sameaddr_iterator(from); }

  virtual C& internal() const = 0;
};

// ---- the position core

template <class W, class It> class IteratorBase1 : public IteratorBase0<W> {
 public:
  using typename IteratorBase0<W>::C;
  using typename IteratorBase0<W>::F;
  using typename IteratorBase0<W>::R;
  static constexpr bool reverse = std::is_same_v<It, R>;

  C& internal() const override { return container->internal(); }
  W* container_object() const { return container; }
  ContainerBase* get_container() override { return container; }
  qo_base_t* __get_container() override { return container; }
  bool stale() const override { return pos.stale; }

  // The position in the iterator's own direction.
  It native() { return this->backward_or_same(pos.at); }
  // Takes p as the position; a stale iterator becomes valid again.
  void seat(It p) {
    this->assign(pos.at, p);
    pos.stale = false;
  }

  void inc(long long n) override { seat(C::_itorop_locate(native(), n, get_begin(), get_end())); }
  void dec(long long n) override { inc(n == LLONG_MIN ? LLONG_MAX : -n); }
  void rewind() override { seat(get_begin()); }
  bool final() override { return pos.at == internal().end(); }
  bool begin() override { return native() == get_begin(); }

  bool gt(IteratorBase* other, bool& answer) override {
    return compare(other, answer, [&](It a, It b) { return C::_itorop_gt(a, b, get_end()); });
  }
  bool lt(IteratorBase* other, bool& answer) override {
    return compare(other, answer, [&](It a, It b) { return C::_itorop_lt(a, b, get_end()); });
  }
  bool ge(IteratorBase* other, bool& answer) override {
    return compare(other, answer, [&](It a, It b) { return a == b || C::_itorop_gt(a, b, get_end()); });
  }
  bool le(IteratorBase* other, bool& answer) override {
    return compare(other, answer, [&](It a, It b) { return a == b || C::_itorop_lt(a, b, get_end()); });
  }
  bool distance(IteratorBase* other, long long& n) override {
    It p;
    if (!get_compatible_itor(other, p)) return false;
    n = C::_itorop_distance(native(), p, get_end());
    return true;
  }

  // The position handed out and taken over in either direction, for native
  // code: same = true keeps the element, false the gap before it.
  F get_current_forward_iterator(bool same) {
    It p = native();
    return same ? this->forward_sameaddr_iterator(p) : this->convert_forward_iterator(p);
  }
  void get_current_iterator(F& out, bool same) { out = get_current_forward_iterator(same); }
  void get_current_iterator(R& out, bool same) {
    It p = native();
    out = same ? this->backward_sameaddr_iterator(p) : this->convert_backward_iterator(p);
  }
  void set_iterator(F const& f) { seat_any(f); }
  void set_iterator(R const& r) { seat_any(r); }

  void gc_work() override { GCAdmin._mark(container); }
  void _isolate(qo_base_t::Isolator& iso) override {
    pos.detach();
    iso.unbind(container);
  }

  virtual It get_begin() = 0;
  virtual It get_end() = 0;
  // other's position when it is of this class over the same container.
  virtual bool get_compatible_itor(IteratorBase* other, It& out) = 0;

 protected:
  // Takes the container's reference and tracking, then the position.
  void attach(W* w, It p) {
    container = w;
    w->track(pos);
    seat(p);
  }
  template <class Op> bool compare(IteratorBase* other, bool& answer, Op op) {
    It p;
    if (!get_compatible_itor(other, p)) return false;
    answer = op(native(), p);
    return true;
  }
  // The forward position of the element; the reverse end as the forward end.
  ct_position_t<F> pos;

 private:
  template <class P> void seat_any(P const& p) {
    It mine;
    this->assign(mine, p);
    seat(mine);
  }
  It backward_or_same(F f) {
    if constexpr (reverse)
      return this->backward_sameaddr_iterator(f);
    else
      return f;
  }

  QoSmartPointer<W> container;
};

// ---- the direction's own operations

template <class W, class It> class ct_direction_layer_t : public IteratorBase1<W, It> {
  using Base = IteratorBase1<W, It>;

 public:
  using typename Base::C;
  using typename Base::F;
  using typename Base::R;
  using elem_t = typename C::value_type;
  using position_t = It;
  using Base::reverse;

  bool forward() const override { return !reverse; }
  It get_begin() override {
    if constexpr (reverse)
      return this->internal().rbegin();
    else
      return this->internal().begin();
  }
  It get_end() override {
    if constexpr (reverse)
      return this->internal().rend();
    else
      return this->internal().end();
  }
  bool get_compatible_itor(IteratorBase* other, It& out) override {
    auto* o = other ? dynamic_cast<ct_direction_layer_t*>(other) : nullptr;
    if (!o || o->container_object() != this->container_object()) return false;
    out = o->native();
    return true;
  }

  bool erase() override {
    if (this->final()) return false;
    ct_leaving_t<elem_t> doomed;
    F at = this->pos.at;
    landed(this->container_object()->erase_range(at, std::next(at), doomed));
    return true;
  }
  // Refused, nothing erased, when last lies before this position.
  bool erase(IteratorBase* last) override {
    It p;
    if (!this->get_compatible_itor(last, p)) return false;
    long long n = C::_itorop_distance(this->native(), p, get_end());
    if (n < 0) return false;
    if (n == 0) return true;
    F from = this->convert_forward_iterator(this->native()), to = this->convert_forward_iterator(p);
    if constexpr (reverse) std::swap(from, to);
    ct_leaving_t<elem_t> doomed;
    landed(this->container_object()->erase_range(from, to, doomed));
    // In a deque or vector last's slot now holds another element.
    static_cast<ct_direction_layer_t*>(last)->seat(this->native());
    return true;
  }

  IteratorBase* toggle() override {
    if (this->final()) return nullptr;
    W* w = this->container_object();
    if constexpr (reverse)
      return w->make_iterator(this->pos.at);
    else
      return w->make_reverse_iterator(this->backward_sameaddr_iterator(this->pos.at));
  }
  IteratorBase* turn() override {
    W* w = this->container_object();
    if constexpr (reverse)
      return w->make_iterator(this->convert_forward_iterator(this->native()));
    else
      return w->make_reverse_iterator(this->convert_backward_iterator(this->native()));
  }

  void write(QoOutput& out, bool) override {
    out << (reverse ? "##(ReverseIterator @ " : "##(Iterator @ ");
    this->container_object()->write(out, false);
    out << ")";
  }

 protected:
  // v next to the element, after it in this direction; false at the end.
  bool __insert_forward(elem_t const& v) {
    if (this->final()) return false;
    inserted(v, !reverse);
    return true;
  }
  // v before the element in this direction; at the end, last in it.
  bool __insert_backward(elem_t const& v) {
    inserted(v, reverse);
    return true;
  }

 private:
  // After an erase that answered the forward position n: on the element
  // that followed in this direction.
  void landed(F n) {
    if constexpr (reverse)
      this->seat(this->convert_backward_iterator(n));
    else
      this->seat(n);
  }
  void inserted(elem_t const& v, bool after) {
    F stays = this->container_object()->insert_next(this->pos.at, v, after);
    this->pos.at = stays;
    this->pos.stale = false;
  }
};

template <class C, class W> using IteratorLayer = ct_direction_layer_t<W, typename C::iterator>;
template <class C, class W>
using ReverseIteratorLayer = ct_direction_layer_t<W, std::reverse_iterator<typename C::iterator>>;

// ---- construction

template <class L> class IteratorLayer0 : public L {
 public:
  using W = std::remove_pointer_t<decltype(std::declval<L&>().container_object())>;
  using It = typename L::position_t;
  IteratorLayer0(W* w, It at) { this->attach(w, at); }

  // Iterators of one class are equal on the same element, or both at the end
  // of the same container; a stale one equals only itself.
  bool equal(qo_base_t* other) override {
    auto* o = other ? dynamic_cast<IteratorLayer0*>(other) : nullptr;
    if (o == this) return true;
    if (!o || this->stale() || o->stale() || o->container_object() != this->container_object())
      return false;
    return this->final() ? o->final() : !o->final() && &*this->pos.at == &*o->pos.at;
  }
  // The container's address, then the element's unless at the end or stale.
  unsigned _hashval(unsigned seed) override {
    void const* w = this->container_object();
    unsigned h = mkhashval(seed, &w, sizeof w);
    if (this->stale() || this->final()) return h;
    void const* e = &*this->pos.at;
    return mkhashval(h, &e, sizeof e);
  }
};

// ---- iterators over single values

template <class L> class SingleIteratorLayer1 : public IteratorLayer0<L>, public InsertBase {
 public:
  using typename IteratorLayer0<L>::W;
  using typename IteratorLayer0<L>::It;
  using elem_t = typename L::elem_t;
  SingleIteratorLayer1(W* w, It at) : IteratorLayer0<L>(w, at) {}

  InsertBase* as_insert() final { return this; }

  bool insert_forward(qo_element_t value) override { return insert(value, true); }
  bool insert_backward(qo_element_t value) override { return insert(value, false); }

 private:
  bool insert(qo_element_t const& value, bool forward) {
    elem_t v{};
    if (!generic::native_convert(value, v)) return false;
    return forward ? this->__insert_forward(v) : this->__insert_backward(v);
  }
};

// Access to the writable slot at the position (an element, a pair's value)
// and at an offset from it, and the copy: the top of the writable families.
// Self is the final class, Base the layer it stands on.
template <class Base, class Self> class ct_slot_access_t : public Base {
 public:
  using typename Base::W;
  using typename Base::It;
  ct_slot_access_t(W* w, It at) : Base(w, at) {}

  int get_object_size() const override { return sizeof(Self); }
  qo_element_t accessor(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    if (this->final()) return ev->return_error("out of iteration");
    // A plain read needs no place to follow the element.
    if (argc <= 0) return generic::general_convert(Base::C::slot_of(this->pos.at));
    ct_tracked_place_t<typename Base::C> place(*this->container_object(), this->pos.at);
    return this->_accessor(place, argc, argv, ev);
  }
  // (@ it n [mode args]): the slot n places on, the iterator unmoved.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    if (this->stale()) return ev->return_error("stale pointer");
    return this->_indexer(*this->container_object(), this->native(), this->get_begin(),
                          this->get_end(), argc, argv, ev);
  }
  IteratorBase* copy() override { return new Self(this->container_object(), this->native()); }
};

// The writable iterator of lists, deques and vectors.
template <class L>
class NonConstSingleIterator final
    : public ct_slot_access_t<SingleIteratorLayer1<L>, NonConstSingleIterator<L>> {
 public:
  using Base = ct_slot_access_t<SingleIteratorLayer1<L>, NonConstSingleIterator<L>>;
  NonConstSingleIterator(typename Base::W* w, typename Base::It at) : Base(w, at) {}
};

// The position n places from cur between first and last, n being argv[1]
// of (@ iterator n ...); false after reporting why there is none.
template <class C, class It>
bool ct_offset_target(It cur, It first, It last, int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                      It& at) {
  if (argc < 2)
    qo_argc_error(ev, argc, 2);
  else if (!argv[1].is_integer())
    qo_arg_error(ev, argv, 1, "integer");
  else if ((at = C::_itorop_locate(cur, argv[1].integer(), first, last)) == last)
    ev->return_error("out of iteration");
  else
    return true;
  return false;
}

template <class C, class It>
qo_element_t CTBase::_indexer(ContainerLayer0<C>& owner, It cur, It first, It last, int argc,
                              qo_element_t* argv, QoEvaluatorBase* ev) {
  It at;
  if (!ct_offset_target<C>(cur, first, last, argc, argv, ev, at)) return qo_element_t().none();
  if constexpr (ct_is_pair<typename C::value_type>) {
    // (@ it n :key): the key, which may only be read.
    if (argc > 2 && argv[2].is_keyword() && argv[2].keyword() == KEY_KEY)
      return qo_accessor_read_only(generic::general_convert(ct_element_of(at)->first), argc - 3, ev);
  }
  ct_tracked_place_t<C> place(owner, ct_element_of(at));
  return _accessor(place, argc - 2, argv + 2, ev);
}

// ---- the kinds' iterators

template <class Base, class W> IteratorBase* ct_kind_t<Base, W>::begin() {
  return make_iterator(this->c.begin());
}
template <class Base, class W> IteratorBase* ct_kind_t<Base, W>::end() {
  return make_iterator(this->c.end());
}
template <class Base, class W> IteratorBase* ct_kind_t<Base, W>::rbegin() {
  return make_reverse_iterator(this->c.rbegin());
}
template <class Base, class W> IteratorBase* ct_kind_t<Base, W>::rend() {
  return make_reverse_iterator(this->c.rend());
}
template <class Base, class W> IteratorBase* ct_kind_t<Base, W>::make_iterator(itor_t at) {
  return new typename W::template family<IteratorLayer<C, W>>(static_cast<W*>(this), at);
}
template <class Base, class W> IteratorBase* ct_kind_t<Base, W>::make_reverse_iterator(ritor_t at) {
  return new typename W::template family<ReverseIteratorLayer<C, W>>(static_cast<W*>(this), at);
}

// Instantiated once, in qo/src/container_sequence.cc.
#define QO_CT_ITOR_EXTERN(word, Kind, Adaptor, T, tname)                      \
  extern template class NonConstSingleIterator<IteratorLayer<Adaptor<T>, Kind<Adaptor<T>>>>; \
  extern template class NonConstSingleIterator<ReverseIteratorLayer<Adaptor<T>, Kind<Adaptor<T>>>>;
QO_CT_SEQUENCES(QO_CT_ITOR_EXTERN)
#undef QO_CT_ITOR_EXTERN

#endif
