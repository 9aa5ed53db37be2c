// The script's sets and multisets: ordered int64 or symbol keys over the
// adaptors of qo/assoc.h:
//   SetBase<C>           "@" by key as a true-or-false membership place,
//                        putting keys
//   Set<C>, MultiSet<C>  the kinds: unique keys, or repeated keys in the
//                        order they were put
//   ConstSingleIterator<L>  reads its key; every mode that would change or
//                        hand it out is refused
// The variants that exist are the rows of qo/ct_table.h.
//
// A membership erase goes through the removal hook like every other erase,
// so iterators and walks on the removed key go stale.
#ifndef QO_SET_H
#define QO_SET_H

#include <string>

#include "qo/assoc.h"
#include "qo/iterator.h"

template <class C> class SetBase : public ContainerLayer0<C>, public AssocPutBase {
 public:
  using typename ContainerLayer0<C>::elem_t;
  using typename ContainerLayer0<C>::itor_t;
  using typename ContainerLayer0<C>::key_t;

  AssocPutBase* as_assoc_put() final { return this; }

  // (@ s key): whether the key is present. (@ s key :iterator) and
  // :reverse-iterator: an iterator on it, the key inserted first when
  // absent. (@ s key mode args): the membership as a place; binding it
  // answers whether the set changed, and its address is refused.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    key_t k{};
    if (!this->key_arg(argc, argv, ev, k)) return qo_element_t().none();
    if (argc == 3 && argv[2].is_keyword()) {
      char const* mode = argv[2].keyword();
      if (mode == KEY_ITERATOR || mode == KEY_REVERSE_ITERATOR) {
        if (!this->c.exist(k)) this->c.insert(k);
        itor_t at = this->c.find(k);
        if (mode == KEY_ITERATOR) return qo_element_t().set_dynamic(this->make_iterator(at));
        return qo_element_t().set_dynamic(this->make_reverse_iterator(itor_reverse(at)));
      }
    }
    membership place(*this, k);
    // Binding, which no check of the mode can refuse here, stores at once.
    if (argc == 4 && argv[2].is_keyword() && argv[2].keyword() == KEY_ACCESS_TO_BIND)
      return place.set(argv[3], ev);
    return qo_accessor_mode(place, true, argc - 2, argv + 2, ev, this, nullptr);
  }

  // False, nothing changed, when the key does not convert. A set keeps a
  // present key as it is; a multiset adds it after its equals.
  bool put(qo_element_t key) override {
    key_t k{};
    if (!generic::native_convert(key, k)) return false;
    this->c.insert(k);
    return true;
  }

 private:
  // Whether the key is present, as a place: storing a true value inserts
  // it, a false one (nil, the empty list, #f) erases its first element.
  class membership final : public qo_place_t {
   public:
    membership(SetBase& owner, key_t k) : owner(owner), k(k) {}
    qo_element_t get() const override { return boolean(owner.c.exist(k)); }
    // Answers whether the set changed.
    qo_element_t set(qo_element_t const& v, QoEvaluatorBase*) override {
      C& c = owner.c;
      itor_t at = c.find(k);
      bool present = at != c.end();
      if (v.falsep() == !present) return boolean(false);
      if (present) {
        ct_leaving_t<elem_t> doomed;
        owner.erase_range(at, std::next(at), doomed);
      } else {
        c.insert(k);
      }
      return boolean(true);
    }
    char const* refusal(char const* mode) const override {
      return mode == KEY_ACCESS_TO_ADDRESS ? "inval" : nullptr;
    }

   private:
    static qo_element_t boolean(bool b) { return b ? qo_element_t().t() : qo_element_t().f(); }
    SetBase& owner;
    key_t k;
  };
};

template <class L> class ConstSingleIterator;

template <class C> class Set : public ct_kind_t<SetBase<C>, Set<C>> {
 public:
  template <class L> using family = ConstSingleIterator<L>;
  static char const* kind() { return SYM_CT_SET; }
  static constexpr char const* printed_open = "##(std::set<";
  static constexpr char const* printed_close = ">)";
  static constexpr bool printed_value = false;
};

template <class C> class MultiSet : public ct_kind_t<SetBase<C>, MultiSet<C>> {
 public:
  template <class L> using family = ConstSingleIterator<L>;
  static char const* kind() { return SYM_CT_MULTISET; }
  static constexpr char const* printed_open = "##(std::multiset<";
  static constexpr char const* printed_close = ">)";
  static constexpr bool printed_value = false;
};

// The iterator of sets and multisets: it inserts and erases keys, reads
// them, and refuses to change or hand out the key it stands on.
template <class L> class ConstSingleIterator final : public SingleIteratorLayer1<L> {
 public:
  using typename SingleIteratorLayer1<L>::W;
  using typename SingleIteratorLayer1<L>::It;
  using C = typename L::C;
  ConstSingleIterator(W* w, It at) : SingleIteratorLayer1<L>(w, at) {}

  int get_object_size() const override { return sizeof(ConstSingleIterator); }
  // The key; every mode that passed its checks: "%s is constant iterator".
  qo_element_t accessor(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    if (this->final()) return ev->return_error("out of iteration");
    std::string why = this->show(false) + " is constant iterator";
    qo_constant_place_t key(generic::general_convert(*this->pos.at), why.c_str());
    return qo_accessor_mode(key, true, argc, argv, ev, this->container_object(), nullptr);
  }
  // (@ it n): the key n places on, the iterator unmoved; nothing may follow n.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    if (this->stale()) return ev->return_error("stale pointer");
    It at;
    if (!ct_offset_target<C>(this->native(), this->get_begin(), this->get_end(), argc, argv, ev, at))
      return qo_element_t().none();
    return qo_accessor_read_only(generic::general_convert(*at), argc - 2, ev);
  }
  // A pointer value owned by this iterator, on the key it stands on: the
  // key alone, "too many args" with any argument.
  qo_element_t pref(void* addr, bool, int argc, qo_element_t*, QoEvaluatorBase* ev) override {
    if (this->stale() || this->final() || addr != &*this->pos.at)
      return ev->return_error("stale pointer");
    return qo_accessor_read_only(generic::general_convert(*this->pos.at), argc, ev);
  }
  IteratorBase* copy() override { return new ConstSingleIterator(this->container_object(), this->native()); }
};

// Instantiated once, in qo/src/container_set.cc.
#define QO_CT_SET_EXTERN(word, Kind, Adaptor, T, tname)                     \
  extern template class ContainerLayer0<Adaptor<T>>;                        \
  extern template class SetBase<Adaptor<T>>;                                \
  extern template class ct_kind_t<SetBase<Adaptor<T>>, Kind<Adaptor<T>>>;   \
  extern template class Kind<Adaptor<T>>;                                   \
  extern template class ConstSingleIterator<IteratorLayer<Adaptor<T>, Kind<Adaptor<T>>>>; \
  extern template class ConstSingleIterator<ReverseIteratorLayer<Adaptor<T>, Kind<Adaptor<T>>>>;
QO_CT_SETS(QO_CT_SET_EXTERN)
#undef QO_CT_SET_EXTERN

#endif
