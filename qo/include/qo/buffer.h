// Typed buffers: counted arrays of one element type (qo/generic.h), with
// storage of their own or a view of part of another object's storage or of
// raw memory. Every behaviour is written once over the element type; the
// registry (qo/maccess.h) makes the class that qo_buffer_class_t picks.
//
// A numeric view of another type's storage may start at any byte, so plain
// elements are read and written through memcpy and moved as raw slots of
// their size; general elements are counted values in aligned storage (they
// are only ever viewed as themselves). Only a buffer that owns its storage
// marks and releases general elements: a view touches no element it does not
// own. Before reaching an element a buffer asks its root whether the viewed
// bytes are still there.
#ifndef QO_BUFFER_H
#define QO_BUFFER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "qo/accessor.h"
#include "qo/buflib.h"
#include "qo/directptr.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/generic.h"
#include "qo/interfaces.h"
#include "qo/maccess.h"
#include "qo/typed_slot.h"

template <generic::element_type T> class qo_buffer_t : public BufferBase {
 public:
  // A view of count elements at memory, recording owner; with null memory,
  // count elements of its own, cleared. Storage is allocated before the
  // object registers with the collector, so a failed allocation leaves
  // nothing behind.
  qo_buffer_t(long long count, void* memory, qo_base_t* owner)
      : qo_buffer_t(count, memory ? nullptr : allocate(count), memory, owner) {}
  qo_buffer_t(qo_buffer_t const&) = delete;
  qo_buffer_t& operator=(qo_buffer_t const&) = delete;

  int get_object_size() const override { return sizeof(*this); }
  void gc_work() override {
    if constexpr (generic::need_gc_mark<T>())
      if (own)
        for (long long i = 0; i < count; ++i) generic::gc_mark(data[i]);
    BufferBase::gc_work();
  }
  // Frees in constant stack depth however deep general elements nest.
  void _isolate(Isolator& iso) override {
    if constexpr (generic::is_general<T>)
      if (own) generic::unbind_range(data, count, iso);
    BufferBase::_isolate(iso);
  }

  void clear() override {
    if (storable()) fill(data, count, T());
  }
  bool clear_by(qo_element_t value) override {
    T v;
    if (!generic::native_convert(value, v) || !storable()) return false;
    fill(data, count, v);
    return true;
  }
  void shift(long long n) override { shift_filling(n, T()); }
  bool shift(long long n, qo_element_t fill) override {
    T v;
    if (!generic::native_convert(fill, v) || !storable()) return false;
    shift_filling(n, v);
    return true;
  }
  bool get(long long i, qo_element_t& out) override {
    if (!valid(i) || !storage_live()) return false;
    out = read(data + i);
    return true;
  }
  bool set(long long i, qo_element_t value, qo_element_t& stored) override {
    if (!valid(i) || !storable() || !store(data + i, value)) return false;
    stored = read(data + i);
    return true;
  }
  void rotate(long long k) override {
    if (storable()) buflib::rotate(data, count, k);
  }
  bool swap_division(long long i) override {
    if (!valid(i) || !storable()) return false;
    buflib::swap(data, i, count - i);
    return true;
  }
  bool swap_region(long long a, long long la, long long b, long long lb) override {
    if (!valid(a) || !valid(b) || la < 0 || lb < 0) return false;
    if (a > b) {
      std::swap(a, b);
      std::swap(la, lb);
    }
    // Differences, not sums: no length can overflow the test.
    if (la > b - a || lb > count - b || !storable()) return false;
    if (la == b - a)
      buflib::swap(data + a, la, lb);
    else
      buflib::swap(data + a, la, data + b, lb);
    return true;
  }
  bool swap(long long i, long long j) override {
    if (!valid(i) || !valid(j) || !storable()) return false;
    buflib::swap(data[i], data[j]);
    return true;
  }
  void reverse() override {
    if (storable()) buflib::reverse(data, count);
  }
  // A pointer over this buffer's bytes, counting the buffer; read only when
  // the buffer is.
  DirectPointerInterface* get_directptr() override {
    if (!data || !storage_live()) return nullptr;
    qo_region_t r{this, begin_addr(), byte_size, root, qo_symbol_get(generic::name_of_type<T>()),
                  read_only, generation};
    return new qo_directptr_t<T>(r, 0, true);
  }
  BufferBase* copy() override { return copy_as<qo_buffer_t>(); }
  BufferBase* region(long long start, long long n) override {
    if (!valid(start)) return nullptr;
    if (n < 0)
      n = count - start;
    else if (n > count - start)
      return nullptr;
    if (!storage_live()) return nullptr;
    return new qo_buffer_t(n, data + start, this);
  }
  // Only numbers view each other's bytes: a symbol or general view would
  // forge names or values, a numeric view of general storage would rewrite
  // reference counts.
  BufferBase* region(long long start, char const* type_name, long long n) override {
    maccess::_info_t const* info = maccess::_find_info(type_name);
    if (!std::is_arithmetic_v<T> || !info || !info->numeric || !valid(start)) return nullptr;
    long long fits = (count - start) * element_size / info->size;
    if (n < 0)
      n = fits;
    else if (n > fits)
      return nullptr;
    if (!storage_live()) return nullptr;
    return static_cast<BufferBase*>(maccess::make_buffer(type_name, n, data + start, this));
  }
  bool numeric() const override { return std::is_arithmetic_v<T>; }
  char* begin_addr() const override { return reinterpret_cast<char*>(data); }
  char* end_addr() const override {
    return data ? reinterpret_cast<char*>(data + count) - 1 : nullptr;
  }

  // "@": argv[1] is an element index, the accessor mode follows, writable
  // unless the buffer is read only.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    if (argc <= 1) return ev->return_error("too few arguments specified");
    if (!argv[1].is_integer()) return qo_arg_error(ev, argv, 1, "integer");
    long long i = argv[1].integer();
    if (!valid(i)) return ev->return_error("out of buffer");
    return access(data + i, !read_only, argc - 2, argv + 2, ev);
  }
  // A pointer value into this buffer: addr must still be an element's slot.
  qo_element_t pref(void* addr, bool can_write, int argc, qo_element_t* argv,
                    QoEvaluatorBase* ev) override {
    uintptr_t offset = reinterpret_cast<uintptr_t>(addr) - reinterpret_cast<uintptr_t>(data);
    if (!data || offset % sizeof(slot_t) != 0 ||
        offset / sizeof(slot_t) >= static_cast<uintptr_t>(count))
      return ev->return_error("stale pointer");
    return access(data + offset / sizeof(slot_t), can_write && !read_only, argc, argv, ev);
  }

 protected:
  // What one element occupies: the value itself when general, else its bytes.
  using slot_t = std::conditional_t<generic::is_general<T>, T, generic::raw_slot<sizeof(T)>>;

  // A new owning buffer of class B (this class or a derived one) with a
  // copy of every element; null when the storage is gone.
  template <class B> BufferBase* copy_as() {
    if (!storage_live()) return nullptr;
    qo_buffer_t* c = new B(count, nullptr, nullptr);
    if constexpr (generic::is_general<T>)
      generic::copy_region(c->data, data, count);
    else if (count > 0)
      std::memcpy(c->data, data, sizeof(slot_t) * count);
    return c;
  }

  slot_t* data;

 private:
  qo_buffer_t(long long count, slot_t* storage, void* memory, qo_base_t* owner)
      : BufferBase(count, sizeof(T), owner),
        data(count <= 0 ? nullptr : storage ? storage : static_cast<slot_t*>(memory)),
        own(storage) {
    if (own) clear();
  }

  static slot_t* allocate(long long count) { return count > 0 ? new slot_t[count] : nullptr; }

  bool valid(long long i) const { return i >= 0 && i < count; }
  // Whether the elements may be stored into now.
  bool storable() const { return !read_only && storage_live(); }

  static qo_element_t read(slot_t const* s) { return typed_slot::read<T>(s); }
  static bool store(slot_t* s, qo_element_t const& value) { return typed_slot::store<T>(s, value); }
  // n slots from p take v, counted; an empty v clears (so -0.0 fills 0.0).
  static void fill(slot_t* p, long long n, T const& v) {
    if constexpr (generic::is_general<T>) {
      generic::clear_by(p, n, v);
    } else {
      T const x = generic::empty(v) ? T() : v;
      for (long long i = 0; i < n; ++i) std::memcpy(p + i, &x, sizeof x);
    }
  }

  // The elements that leave release what they hold; the survivors move as
  // bytes (no count changes); the vacated places, whose bytes moved on, are
  // forgotten and then take v.
  void shift_filling(long long n, T const& v) {
    if (n == 0 || !storable()) return;
    if (n >= count || n <= -count) return fill(data, count, v);
    long long m = n > 0 ? n : -n;
    slot_t* leaving = n > 0 ? data + count - m : data;
    slot_t* vacated = n > 0 ? data : data + count - m;
    if constexpr (generic::is_general<T>) generic::clear(leaving, m);
    generic::relocate<slot_t>(n > 0 ? data + m : data, n > 0 ? data : data + m, count - m);
    if constexpr (generic::is_general<T>) generic::invalidate(vacated, m);
    fill(vacated, m, v);
  }

  qo_element_t access(slot_t* s, bool writable, int argc, qo_element_t* argv,
                      QoEvaluatorBase* ev) {
    if (!storage_live()) return ev->return_error("stale pointer");
    qo_typed_place_t<T> place(s, root, begin_addr(), byte_size, generation);
    return qo_accessor_mode(place, writable, argc, argv, ev, this, s);
  }

  std::unique_ptr<slot_t[]> own;  // the storage of an owning buffer
};

// The buffers of numbers, which sort in place.
template <generic::element_type T>
class qo_sortable_buffer_t : public qo_buffer_t<T>, public SortableBufferInterface {
 public:
  using qo_buffer_t<T>::qo_buffer_t;

  SortableBufferInterface* as_sortable_buffer() final { return this; }
  BufferBase* copy() override { return this->template copy_as<qo_sortable_buffer_t>(); }
  // Sorts a copy, then stores it: the elements may start at any byte, and a
  // failed allocation leaves the buffer as it was.
  void sort() override {
    long long n = this->count;
    if (n < 2 || !this->writable() || !this->storage_live()) return;
    std::vector<T> v(n);
    std::memcpy(v.data(), this->data, sizeof(T) * n);
    std::sort(v.begin(), v.end(), less);
    std::memcpy(this->data, v.data(), sizeof(T) * n);
  }

 private:
  // A strict weak order for every value: NaN after every number, -0.0 equal to 0.0.
  static bool less(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(a)) return false;
      if (std::isnan(b)) return true;
    }
    return a < b;
  }
};

template <generic::element_type T>
class qo_int_buffer_t : public qo_sortable_buffer_t<T>, public IntBufferInterface {
 public:
  using qo_sortable_buffer_t<T>::qo_sortable_buffer_t;

  BufferBase* copy() override { return this->template copy_as<qo_int_buffer_t>(); }
};

// The class of a buffer of T made by type name: integer buffers for the
// integer types, a sortable buffer for float, a plain one otherwise.
template <generic::element_type T>
using qo_buffer_class_t =
    std::conditional_t<generic::integer_element<T>, qo_int_buffer_t<T>,
                       std::conditional_t<std::is_floating_point_v<T>, qo_sortable_buffer_t<T>,
                                          qo_buffer_t<T>>>;

// The registry's buffer maker for T.
template <generic::element_type T>
qo_base_t* qo_make_buffer(long long count, void* memory, qo_base_t* owner) {
  return new qo_buffer_class_t<T>(count, memory, owner);
}

#endif
