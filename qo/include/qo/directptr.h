// Direct pointers: typed addresses inside a region of typed memory, moved by
// whole elements, read and written through the element conversions, and
// applied to an offset with the accessor mode. One template over the element
// type; the registry (qo/maccess.h) makes them by type name.
#ifndef QO_DIRECTPTR_H
#define QO_DIRECTPTR_H

#include <cstdint>

#include "qo/accessor.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/generic.h"
#include "qo/interfaces.h"
#include "qo/typed_slot.h"

template <generic::element_type T> class DirectPointerBase : public DirectPointerInterface {
 public:
  int get_data_size() const override { return sizeof(T); }
  void inc() override { locate(1); }
  void dec() override { locate(-1); }
  void locate(long long n) override { at = advance(at, n, sizeof(T)); }
  bool diff(DirectPointerInterface* other, long long& out) override {
    if (!other || !dynamic_cast<DirectPointerBase*>(other)) return false;
    out = byte_diff(*other) / static_cast<long long>(sizeof(T));
    return true;
  }
  void set_ptr(qo_region_t const& r, long long position, bool can_write) {
    region = r;
    at = position;
    writable = can_write;
  }

 protected:
  bool writable = true;
};

template <generic::element_type T> class qo_directptr_t : public DirectPointerBase<T> {
  using DirectPointerBase<T>::region;
  using DirectPointerBase<T>::at;
  using DirectPointerBase<T>::writable;

 public:
  // Never writable over a read-only region.
  qo_directptr_t(qo_region_t const& region, long long at, bool writable) {
    this->set_ptr(region, at, writable && !region.read_only);
  }

  int get_object_size() const override { return sizeof(*this); }

  bool set(qo_element_t value) override {
    char const* fault;
    char* p = writable ? this->reach(0, fault) : nullptr;
    return p && typed_slot::store<T>(p, value);
  }
  qo_element_t get() override {
    char const* fault;
    char* p = this->reach(0, fault);
    return p ? typed_slot::read<T>(p) : qo_element_t().none();
  }
  DirectPointerInterface* copy() override { return new qo_directptr_t(region, at, true); }

  // "@": argv[1] is an element offset, the accessor mode follows.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override {
    if (argc <= 1) return ev->return_error("too few arguments specified");
    if (!argv[1].is_integer()) return qo_arg_error(ev, argv, 1, "integer");
    char const* fault;
    char* p = this->reach(argv[1].integer(), fault);
    if (!p) return ev->return_error("%s", fault);
    return access(p, writable, argc - 2, argv + 2, ev);
  }
  // A pointer value made by index: its address is an element's inside the
  // region, unless the region's storage went.
  qo_element_t pref(void* addr, bool can_write, int argc, qo_element_t* argv,
                    QoEvaluatorBase* ev) override {
    long long position = static_cast<long long>(reinterpret_cast<uintptr_t>(addr) -
                                                reinterpret_cast<uintptr_t>(region.base));
    if (!region.covers(position, sizeof(T)) || !region.live())
      return ev->return_error("stale pointer");
    return access(static_cast<char*>(addr), can_write && writable, argc, argv, ev);
  }

 private:
  qo_element_t access(char* p, bool can_write, int argc, qo_element_t* argv,
                      QoEvaluatorBase* ev) {
    qo_typed_place_t<T> place(p, region.root, region.base, region.bytes, region.generation);
    return qo_accessor_mode(place, can_write, argc, argv, ev, this, p);
  }
};

// The registry's direct-pointer maker for T.
template <generic::element_type T>
qo_base_t* qo_make_directptr(qo_region_t const& region, long long at) {
  return new qo_directptr_t<T>(region, at, true);
}

#endif
