// The native ordered containers under the script's maps, multimaps, sets and
// multisets: the standard ones with the position operations of every
// adaptor (qo/sequence.h's ct_position_ops), hinted insertion next to a
// position, erase answering the element that followed, and lookups.
//
// Keys ascend: int64 keys by value, symbol keys by the address of their
// interned name. Equal keys of a multimap or multiset stand in the order
// they were put, unless an insertion next to a position placed them there.
#ifndef QO_ASSOC_H
#define QO_ASSOC_H

#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "qo/node_pool.h"
#include "qo/sequence.h"

// S, the ordered container, with what its adaptors add to it; T is what a
// new element is handed in as: a key and value pair, or a key.
template <class S, class T> class NativeWrapper : public S, public ct_position_ops {
 public:
  using itor_t = typename S::iterator;
  using ritor_t = std::reverse_iterator<itor_t>;
  using key_type = typename S::key_type;
  // What lookups convert a script value to: the key.
  using lookup_type = key_type;
  static constexpr bool multi = !std::is_same_v<decltype(std::declval<S&>().insert(std::declval<T>())),
                                                std::pair<itor_t, bool>>;

  static key_type const& key_of(itor_t at) {
    if constexpr (std::is_same_v<T, key_type>)
      return *at;
    else
      return at->first;
  }

  // The slot a script reaches at an element: a pair's value, a set's key.
  static auto& slot_of(itor_t at) {
    if constexpr (std::is_same_v<T, key_type>)
      return *at;
    else
      return at->second;
  }
  using slot_type = std::remove_reference_t<decltype(slot_of(std::declval<itor_t>()))>;

  void native_erase(itor_t at) { this->erase(at); }
  void native_erase(itor_t first, itor_t last) { this->erase(first, last); }

  // Inserts v with pos as hint; answers the position before the new (or the
  // present) element, the end when it is the first.
  itor_t native_insert_forward(itor_t pos, T const& v) { return before(placed(pos, v)); }
  // Inserts v with the position before pos as hint; answers the position
  // after the new (or the present) element.
  itor_t native_insert_backward(itor_t pos, T const& v) { return std::next(placed(before(pos), v)); }

  // The first element with key k, in the order of the elements; the end when none.
  itor_t find(key_type const& k) {
    itor_t at = this->lower_bound(k);
    return at != this->end() && !(k < key_of(at)) ? at : this->end();
  }
  bool exist(key_type const& k) { return find(k) != this->end(); }
  // The reverse position of the last element with key k; rend when none.
  ritor_t rfind(key_type const& k) { return exist(k) ? ritor_t(this->upper_bound(k)) : this->rend(); }

  // Whether addr is the slot of one of the elements: a scan.
  bool holds(void const* addr) {
    for (itor_t at = this->begin(); at != this->end(); ++at)
      if (&slot_of(at) == addr) return true;
    return false;
  }

  // The element that followed the one at pos, once that one is erased; the
  // end at the end.
  itor_t erase_at(itor_t pos) {
    if (pos == this->end()) return pos;
    itor_t follower = std::next(pos);
    native_erase(pos);
    return follower;
  }
  // Erases first up to last; answers last.
  itor_t erase_range(itor_t first, itor_t last) {
    native_erase(first, last);
    return last;
  }

 private:
  // The step back from at, circular: from the first element to the end,
  // from the end to the last element.
  itor_t before(itor_t at) { return at == this->begin() ? this->end() : std::prev(at); }

  // A unique key goes where it belongs (a present one stays as it is); a
  // repeated key goes right before the hint when it fits there, else after
  // every element with its key.
  itor_t placed(itor_t hint, T const& v) {
    if constexpr (!multi) {
      return this->insert(hint, v);
    } else {
      key_type const& k = key_of_value(v);
      bool fits = (hint == this->begin() || !(k < key_of(std::prev(hint)))) &&
                  (hint == this->end() || !(key_of(hint) < k));
      return this->insert(fits ? hint : this->upper_bound(k), v);
    }
  }
  static key_type const& key_of_value(T const& v) {
    if constexpr (std::is_same_v<T, key_type>)
      return v;
    else
      return v.first;
  }
};

// The standard containers with their nodes from the pools of qo/node_pool.h.
template <class K, class V>
using qo_pooled_map = std::map<K, V, std::less<K>, qo_node_allocator<std::pair<K const, V>>>;
template <class K, class V>
using qo_pooled_multimap =
    std::multimap<K, V, std::less<K>, qo_node_allocator<std::pair<K const, V>>>;
template <class K> using qo_pooled_set = std::set<K, std::less<K>, qo_node_allocator<K>>;
template <class K> using qo_pooled_multiset = std::multiset<K, std::less<K>, qo_node_allocator<K>>;

template <class K, class V>
class convenient_map : public NativeWrapper<qo_pooled_map<K, V>, std::pair<K, V>> {
 public:
  V& get(typename qo_pooled_map<K, V>::iterator at) { return this->slot_of(at); }
};
template <class K, class V>
class convenient_multimap : public NativeWrapper<qo_pooled_multimap<K, V>, std::pair<K, V>> {
 public:
  V& get(typename qo_pooled_multimap<K, V>::iterator at) { return this->slot_of(at); }
};
template <class K> class convenient_set : public NativeWrapper<qo_pooled_set<K>, K> {
 public:
  K get(typename qo_pooled_set<K>::iterator at) { return *at; }
};
template <class K> class convenient_multiset : public NativeWrapper<qo_pooled_multiset<K>, K> {
 public:
  K get(typename qo_pooled_multiset<K>::iterator at) { return *at; }
};

#endif
