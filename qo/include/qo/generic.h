// The element types of typed stores (buffers, direct pointers, containers):
// conversion between a script value and a native slot, and the operations on
// slots and ranges of slots that every store shares.
//
// Plain slots (integers, float, symbol) hold a bare value and own nothing. A
// general slot is a live qo_element_t that owns its reference like a variable.
// Counted operations release what a general slot held; raw ones treat the
// slot as memory whose contents have already moved elsewhere (after a byte
// move), so that moving general slots costs no count traffic. Counted
// operations need every slot to hold a valid value (nil at least).
#ifndef QO_GENERIC_H
#define QO_GENERIC_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "qo/element.h"
#include "qo/gc.h"

namespace generic {

template <class... T> struct type_list {};

// The element types in registry order, and their names in the same order:
// the one list of them. Whatever covers all eleven folds over it.
using element_types = type_list<signed char, unsigned char, short, unsigned short, int,
                                unsigned int, long long, unsigned long long, double,
                                char const*, qo_element_t>;
inline constexpr char const* element_type_names[] = {
    "int8",  "uint8", "int16", "uint16", "int32",  "uint32",
    "int64", "uint64", "float", "symbol", "general"};

template <class T, class L> struct type_index;
template <class T, class... R> struct type_index<T, type_list<T, R...>> {
  static constexpr size_t value = 0;
};
template <class T, class U, class... R> struct type_index<T, type_list<U, R...>> {
  static constexpr size_t value = 1 + type_index<T, type_list<R...>>::value;
};

template <class T, class L> inline constexpr bool in_list = false;
template <class T, class... U>
inline constexpr bool in_list<T, type_list<U...>> = (std::is_same_v<T, U> || ...);

template <class T>
concept element_type = in_list<T, element_types>;

template <class T>
concept integer_element = element_type<T> && std::is_integral_v<T>;

template <element_type T> inline constexpr bool is_general = std::is_same_v<T, qo_element_t>;

// The bytes of one plain slot of N bytes, with no alignment of their own: how
// a store moves plain slots that may start at any byte (a numeric view of
// another type's storage). Only moved and exchanged, never read as a value.
template <size_t N> struct raw_slot {
  unsigned char bytes[N];
};

template <class T> inline constexpr bool is_raw_slot = false;
template <size_t N> inline constexpr bool is_raw_slot<raw_slot<N>> = true;

// What the byte moves and the block algorithms work on.
template <class T>
concept relocatable = element_type<T> || is_raw_slot<T>;

static_assert(std::size(element_type_names) == type_index<qo_element_t, element_types>::value + 1);

// ---- names

template <element_type T> constexpr char const* name_of_type() {
  return element_type_names[type_index<T, element_types>::value];
}
template <element_type T> constexpr char const* name_of_type(T const&) { return name_of_type<T>(); }

// ---- script value to slot

// An integer keeps its low bits (two's complement), with no range check. A
// float is truncated toward zero, then kept like an integer when it lies in
// the 64-bit signed range (uint64: below 2^64, and a negative float stores
// 0); NaN, the infinities and floats beyond that range do not convert. False
// leaves the slot as it was.
template <integer_element T> bool native_convert(qo_element_t const& value, T& slot) {
  unsigned long long bits;
  if (value.is_integer()) {
    bits = static_cast<unsigned long long>(value.integer());
  } else if (value.is_floatnum()) {
    double t = std::trunc(value.floatnum());
    if (!std::isfinite(t)) return false;
    constexpr double two63 = 9223372036854775808.0;
    if constexpr (std::is_same_v<T, unsigned long long>) {
      if (t >= 2 * two63) return false;
      bits = t < 0 ? 0 : static_cast<unsigned long long>(t);
    } else {
      if (t < -two63 || t >= two63) return false;
      bits = static_cast<unsigned long long>(static_cast<long long>(t));
    }
  } else {
    return false;
  }
  slot = static_cast<T>(bits);
  return true;
}

inline bool native_convert(qo_element_t const& value, double& slot) {
  if (value.is_floatnum())
    slot = value.floatnum();
  else if (value.is_integer())
    slot = static_cast<double>(value.integer());
  else
    return false;
  return true;
}

// Symbols and keywords store their interned name, nil and the Scheme empty list null.
inline bool native_convert(qo_element_t const& value, char const*& slot) {
  if (value.is_symbol())
    slot = value.symbol();
  else if (value.is_keyword())
    slot = value.keyword();
  else if (value.nullp())
    slot = nullptr;
  else
    return false;
  return true;
}

// Every value, none included, by counted assignment.
inline bool native_convert(qo_element_t const& value, qo_element_t& slot) {
  slot = value;
  return true;
}

// ---- slot to script value

// Signed integers sign-extend, unsigned ones zero-extend, except uint64,
// whose 64 bits read as signed. A null symbol reads as nil, a keyword's name
// as a symbol.
template <element_type T> qo_element_t general_convert(T const& slot) {
  if constexpr (is_general<T>)
    return slot;
  else if constexpr (std::is_same_v<T, double>)
    return qo_element_t().floatnum(slot);
  else if constexpr (std::is_same_v<T, char const*>)
    return slot ? qo_element_t().symbol(slot) : qo_element_t();
  else
    return qo_element_t().integer(static_cast<long long>(slot));
}

// The same into out, releasing what out held; always true.
template <element_type T> bool general_convert(T const& slot, qo_element_t& out) {
  out = general_convert(slot);
  return true;
}

// ---- collector and isolator hooks

// Whether a store of T must walk its slots when the collector marks.
template <element_type T> constexpr bool need_gc_mark() { return is_general<T>; }

template <element_type T> void gc_mark(T const& slot) {
  if constexpr (is_general<T>) GCAdmin._mark(slot);
}

// Cuts, through the isolator, every reference n slots hold: the _isolate of
// a store that owns its slots. Nothing for plain types.
template <element_type T> void unbind_range(T* p, long long n, qo_base_t::Isolator& iso) {
  if constexpr (is_general<T>)
    for (long long i = 0; i < n; ++i) iso.unbind(p[i]);
}

// ---- byte moves

// Moves the bytes of n slots from src to dst (the ranges may overlap) with no
// copy, count or destructor. Every element type is relocatable by bytes: a
// general slot's reference travels with its bytes, and the slots left behind
// are then raw. The one place that relies on it.
template <relocatable T> void relocate(void* dst, void const* src, long long n) {
  std::memmove(dst, src, sizeof(T) * static_cast<size_t>(n));
}

// Exchanges the bytes of two slots; no count changes.
template <relocatable T> void _memswp(T& a, T& b) {
  alignas(T) unsigned char saved[sizeof(T)];
  relocate<T>(saved, &a, 1);
  relocate<T>(&a, &b, 1);
  relocate<T>(&b, saved, 1);
}

template <relocatable T> void swap(T& a, T& b) { _memswp(a, b); }

// ---- single slots

// 0, 0.0 (also -0.0, never NaN) and the null symbol; nil or the Scheme empty list.
template <element_type T> bool empty(T const& v) {
  if constexpr (is_general<T>)
    return v.nullp();
  else
    return v == T();
}

// Raw reset of one general slot: the nil tag, nothing released.
inline void lowlevel_clear(qo_element_t& slot) { slot._lowlevel_clear(); }

// Stores into a raw slot: the stale bytes there are not released, the new
// value's reference is taken.
template <element_type T> void safe_assign(T& dst, T const& src) {
  if constexpr (is_general<T>) lowlevel_clear(dst);
  dst = src;
}

// ---- ranges of n slots

// Counted reset: 0, 0.0, the null symbol, or nil releasing the old reference.
template <element_type T> void clear(T* p, long long n) { std::fill_n(p, n, T()); }

// Every slot assigned v (counted).
template <element_type T> void __clear_by(T* p, long long n, T v) { std::fill_n(p, n, v); }

// Fills with v, or clears when v is empty (so -0.0 fills +0.0). v is taken by
// value: it may be one of the slots being overwritten.
template <element_type T> void clear_by(T* p, long long n, T v) {
  if (empty(v))
    clear(p, n);
  else
    __clear_by(p, n, v);
}

// Raw reset: plain slots are zeroed, general slots get the nil tag with their
// payload and reference left alone.
template <element_type T> void lowlevel_clear(T* p, long long n) {
  if constexpr (is_general<T>)
    for (long long i = 0; i < n; ++i) lowlevel_clear(p[i]);
  else
    clear(p, n);
}

// Forgets slots whose contents have moved: general slots get the nil tag,
// plain slots are left as they are.
template <element_type T> void invalidate(T* p, long long n) {
  if constexpr (is_general<T>) lowlevel_clear(p, n);
}

// Copies n slots between ranges that do not overlap: one block copy for
// plain types, counted assignment from the first for general ones.
template <element_type T> void copy_region(T* dst, T const* src, long long n) {
  std::copy_n(src, n, dst);
}

}  // namespace generic

// Whether a container must release its elements one by one when it is isolated.
template <generic::element_type T> bool _need_isolation(T&) { return generic::is_general<T>; }

// Raw reset of one slot: a general slot gets the nil tag with nothing
// released; a plain slot is left alone.
template <generic::element_type T> void __lowlevel_clear(T* slot) {
  if constexpr (generic::is_general<T>) generic::lowlevel_clear(*slot);
}

#endif
