// The native sequences under the script's lists, deques and vectors: the
// standard list, deque and vector of an element type, with the position
// operations the iterators use, searches by identity, and element access by
// index.
//
// A position is an element or the end of its direction. The end comes after
// every element and not after itself: gt(end, e) holds, gt(e, end) and
// gt(end, end) do not, and the distance from the end to an element is -1.
// Moves past either end stop there. Lists step one element at a time;
// deques and vectors compute on indexes, so no position outside the sequence
// is ever formed.
#ifndef QO_SEQUENCE_H
#define QO_SEQUENCE_H

#include <deque>
#include <iterator>
#include <list>
#include <utility>
#include <vector>

#include "qo/generic.h"
#include "qo/node_pool.h"

template <class It>
inline constexpr bool random_access_position =
    std::is_base_of_v<std::random_access_iterator_tag,
                      typename std::iterator_traits<It>::iterator_category>;

// Searches by the element type's identity (qo_element_t::operator== for
// general values: two strings of the same text are two values).
template <class C> typename C::iterator Find(C& c, typename C::value_type const& v) {
  return std::find(c.begin(), c.end(), v);
}
template <class C>
std::reverse_iterator<typename C::iterator> RFind(C& c, typename C::value_type const& v) {
  return std::find(std::reverse_iterator(c.end()), std::reverse_iterator(c.begin()), v);
}
template <class C> long long Count(C& c, typename C::value_type const& v) {
  return std::count(c.begin(), c.end(), v);
}
template <class C> bool Exist(C& c, typename C::value_type const& v) { return Find(c, v) != c.end(); }

// Moves, order and distance of positions, for every adaptor: positions of
// one container in one direction, last being that direction's end.
struct ct_position_ops {
  // Whether a lies after b in It's order; last is that order's end.
  template <class It> static bool _itorop_gt(It a, It b, It last) {
    if constexpr (random_access_position<It>) {
      return a > b;
    } else {
      while (b != last) {
        ++b;
        if (b == a) return true;
      }
      return false;
    }
  }
  template <class It> static bool _itorop_lt(It a, It b, It last) { return _itorop_gt(b, a, last); }

  // pos moved n places toward last (n < 0: toward first), stopping at either.
  template <class It> static It _itorop_locate(It pos, long long n, It first, It last) {
    if constexpr (random_access_position<It>) {
      long long at = pos - first, limit = last - first;
      long long target = n >= 0 ? (n > limit - at ? limit : at + n) : (n < -at ? 0 : at + n);
      return first + target;
    } else {
      for (; n > 0 && pos != last; --n) ++pos;
      for (; n < 0 && pos != first; ++n) --pos;
      return pos;
    }
  }

  // The steps from a forward to b, or -1 when b lies before a.
  template <class It> static long long _itorop_distance(It a, It b, It last) {
    if constexpr (random_access_position<It>) {
      return b >= a ? b - a : -1;
    } else {
      for (long long n = 0;; ++n) {
        if (a == b) return n;
        if (a == last) return -1;
        ++a;
      }
    }
  }
};

// The operations the three adaptors share, written once over the standard
// sequence S.
template <class S> class convenient_sequence : public S, public ct_position_ops {
 public:
  using value_type = typename S::value_type;
  using itor_t = typename S::iterator;
  using ritor_t = std::reverse_iterator<itor_t>;
  // What lookups convert a script value to, and the slot a script reaches
  // at an element: the element itself.
  using lookup_type = value_type;
  using slot_type = value_type;
  static value_type& slot_of(itor_t at) { return *at; }

  // Inserts v right after pos (at the end position: as the first element);
  // answers the position of pos's element, or the end position.
  itor_t insert_forward(itor_t pos, value_type const& v) {
    if (pos == this->end()) {
      this->insert(this->begin(), v);
      return this->end();
    }
    if constexpr (random_access_position<itor_t>) {
      auto at = pos - this->begin();
      this->insert(pos + 1, v);
      return this->begin() + at;
    } else {
      this->insert(std::next(pos), v);
      return pos;
    }
  }

  // Inserts v right before pos (at the end position: appends it); answers the
  // position of pos's element, or the end position.
  itor_t insert_backward(itor_t pos, value_type const& v) { return std::next(this->insert(pos, v)); }

  value_type& get(itor_t pos) { return slot_of(pos); }
  itor_t find(value_type const& v) { return Find(*this, v); }
  ritor_t rfind(value_type const& v) { return RFind(*this, v); }
  long long count(value_type const& v) { return Count(*this, v); }
  bool exist(value_type const& v) { return Exist(*this, v); }
  // Element n, 0 <= n < size.
  itor_t locate(long long n) { return std::next(this->begin(), n); }

  // Whether addr is the slot of one of the elements: a range and stride
  // check where the storage is one block, a scan elsewhere.
  bool holds(void const* addr) const {
    auto const* at = static_cast<value_type const*>(addr);
    if constexpr (std::is_same_v<S, std::vector<value_type>>) {
      auto const* bytes = static_cast<char const*>(addr);
      auto const* first = reinterpret_cast<char const*>(this->data());
      auto const* last = reinterpret_cast<char const*>(this->data() + this->size());
      return bytes >= first && bytes < last && (bytes - first) % sizeof(value_type) == 0;
    } else {
      for (value_type const& e : *this)
        if (&e == at) return true;
      return false;
    }
  }
};

// Its nodes come from the pools of qo/node_pool.h.
template <generic::element_type T>
class convenient_list : public convenient_sequence<std::list<T, qo_node_allocator<T>>> {
 public:
  // Element n, reached by walking; 0 <= n < size.
  T& operator[](long long n) { return *this->locate(n); }
};

template <generic::element_type T>
class convenient_deque : public convenient_sequence<std::deque<T>> {};

template <generic::element_type T>
class convenient_vector : public convenient_sequence<std::vector<T>> {
 public:
  // v becomes the first element. The elements move up by one block move of
  // their bytes, so general elements keep their one reference each.
  void push_front(T const& v) {
    T fresh = v;  // v may be one of the elements
    this->push_back(T());
    generic::relocate<T>(this->data() + 1, this->data(), static_cast<long long>(this->size()) - 1);
    __lowlevel_clear(this->data());
    this->front() = std::move(fresh);
  }
  // Removes the first element, if any. The rest move down by one block move;
  // the last slot, a raw duplicate afterwards, is dropped uncounted. The
  // removed element is released last, when the vector is whole again.
  void pop_front() {
    if (this->empty()) return;
    [[maybe_unused]] T gone = std::move(this->front());
    generic::relocate<T>(this->data(), this->data() + 1, static_cast<long long>(this->size()) - 1);
    __lowlevel_clear(&this->back());
    this->pop_back();
  }
};

// The reverse position on pos's element.
template <class It> std::reverse_iterator<It> itor_reverse(It pos) {
  return std::reverse_iterator<It>(std::next(pos));
}


#endif
