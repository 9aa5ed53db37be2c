// The script's maps and multimaps: ordered pairs from int64 or symbol keys
// to int64, symbol or general values, over the adaptors of qo/assoc.h:
//   MapBase<C>        "@" by key, pointers into values, putting pairs
//   Map<C>, MultiMap<C>  the kinds: unique keys, or repeated keys in the
//                     order they were put
//   MapIterator<L>    the value writable, the key read only
// The variants that exist are the rows of qo/ct_table.h.
//
// A value place of "@" finds its pair again by key (the first pair with it),
// so an applied function that removes the pair leaves nothing to store into;
// iterators and walks are tracked positions, stale once their pair leaves.
#ifndef QO_MAP_H
#define QO_MAP_H

#include "qo/assoc.h"
#include "qo/iterator.h"

template <class C> class MapBase : public ContainerLayer0<C>, public AssocPairPutBase {
 public:
  using typename ContainerLayer0<C>::elem_t;
  using typename ContainerLayer0<C>::itor_t;
  using typename ContainerLayer0<C>::key_t;
  using value_t = typename C::mapped_type;

  AssocPairPutBase* as_assoc_pair_put() final { return this; }

  // (@ m key [mode args]): the value of the first pair with key. An absent
  // key is inserted with the value type's default first, whatever the mode
  // arguments turn out to be.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    key_t k{};
    if (!this->key_arg(argc, argv, ev, k)) return qo_element_t().none();
    // One descent finds the first pair with the key, or where it goes.
    itor_t at = this->c.lower_bound(k);
    if (at == this->c.end() || k < at->first) at = this->c.insert(at, elem_t(k, value_t{}));
    // A plain read needs no place to find the pair again.
    if (argc == 2) return generic::general_convert(at->second);
    key_place place(this->c, k);
    return this->_accessor(place, argc - 2, argv + 2, ev);
  }

  // A pointer value made by ":access-to-address" on a value.
  qo_element_t pref(void* addr, bool, int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    return ct_slot_pref(*this, addr, argc, argv, ev);
  }

  // False, nothing changed, when the key or the value does not convert. A
  // map gives a present key the new value; a multimap adds the pair after
  // every pair with its key.
  bool put(qo_element_t key, qo_element_t value) override {
    key_t k{};
    value_t v{};
    if (!generic::native_convert(key, k) || !generic::native_convert(value, v)) return false;
    if constexpr (!C::multi) {
      // One descent: the first pair whose key is not below k holds k, or is
      // where the new pair goes, right before it. A key above every present
      // one, as when keys are put in ascending order, goes last with none.
      itor_t const last = this->c.end();
      itor_t at = !this->c.empty() && !(std::prev(last)->first < k) ? this->c.lower_bound(k) : last;
      if (at != this->c.end() && !(k < at->first)) {
        // The old value goes last: releasing it may run script code.
        [[maybe_unused]] value_t old = std::move(at->second);
        at->second = std::move(v);
        return true;
      }
      this->c.insert(at, elem_t(k, std::move(v)));
    } else {
      this->c.insert(elem_t(k, std::move(v)));
    }
    return true;
  }

 private:
  // The value of the first pair with the key, found anew each time.
  class key_place final : public ct_place_t<value_t> {
   public:
    key_place(C& c, key_t k) : c(c), k(k) {}
    value_t* slot() const override {
      itor_t at = c.find(k);
      return at == c.end() ? nullptr : &at->second;
    }

   private:
    C& c;
    key_t k;
  };
};

template <class L> class MapIterator;

template <class C> class Map : public ct_kind_t<MapBase<C>, Map<C>> {
 public:
  template <class L> using family = MapIterator<L>;
  static char const* kind() { return SYM_CT_MAP; }
  static constexpr char const* printed_open = "##(std::map<";
  static constexpr char const* printed_close = ">)";
  static constexpr bool printed_value = true;
};

template <class C> class MultiMap : public ct_kind_t<MapBase<C>, MultiMap<C>> {
 public:
  template <class L> using family = MapIterator<L>;
  static char const* kind() { return SYM_CT_MULTIMAP; }
  static constexpr char const* printed_open = "##(std::multimap<";
  static constexpr char const* printed_close = ">)";
  static constexpr bool printed_value = false;
};

// The iterator of maps and multimaps: "ct::ref" and "@" reach the value,
// "ct::ref-key" and (@ it n :key) the key, which no mode may change.
template <class L>
class MapIterator final : public ct_slot_access_t<IteratorLayer0<L>, MapIterator<L>>,
                          public IteratorAuxBase,
                          public PairInsertBase {
 public:
  using Base = ct_slot_access_t<IteratorLayer0<L>, MapIterator<L>>;
  using C = typename L::C;
  MapIterator(typename Base::W* w, typename Base::It at) : Base(w, at) {}

  IteratorAuxBase* as_iterator_aux() final { return this; }
  PairInsertBase* as_pair_insert() final { return this; }

  qo_element_t aux_accessor(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    if (this->final()) return ev->return_error("out of iteration");
    qo_constant_place_t key(generic::general_convert(this->pos.at->first), "a key is constant");
    return qo_accessor_mode(key, true, argc, argv, ev, this->container_object(), nullptr);
  }

  bool insert_forward(qo_element_t key, qo_element_t value) override { return insert(key, value, true); }
  bool insert_backward(qo_element_t key, qo_element_t value) override {
    return insert(key, value, false);
  }

 private:
  // False, nothing inserted, when the key or the value does not convert.
  bool insert(qo_element_t const& key, qo_element_t const& value, bool forward) {
    typename C::key_type k{};
    typename C::mapped_type v{};
    if (!generic::native_convert(key, k) || !generic::native_convert(value, v)) return false;
    typename C::value_type pair(k, std::move(v));
    return forward ? this->__insert_forward(pair) : this->__insert_backward(pair);
  }
};

// Instantiated once, in qo/src/container_map.cc.
#define QO_CT_MAP_EXTERN(word, Kind, Adaptor, K, V, kname, vname)                     \
  extern template class ContainerLayer0<Adaptor<K, V>>;                               \
  extern template class MapBase<Adaptor<K, V>>;                                       \
  extern template class ct_kind_t<MapBase<Adaptor<K, V>>, Kind<Adaptor<K, V>>>;       \
  extern template class Kind<Adaptor<K, V>>;                                          \
  extern template class MapIterator<IteratorLayer<Adaptor<K, V>, Kind<Adaptor<K, V>>>>; \
  extern template class MapIterator<ReverseIteratorLayer<Adaptor<K, V>, Kind<Adaptor<K, V>>>>;
QO_CT_MAPS(QO_CT_MAP_EXTERN)
#undef QO_CT_MAP_EXTERN

#endif
