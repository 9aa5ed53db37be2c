// One element of typed memory as a script value, and as a place for the
// accessor mode. Numbers and symbols may lie at any byte (a numeric view of
// another type's storage starts where it likes), so they are read and
// written through memcpy; general elements are counted values in aligned
// storage, reached as themselves.
#ifndef QO_TYPED_SLOT_H
#define QO_TYPED_SLOT_H

#include <cstring>

#include "qo/accessor.h"
#include "qo/eval.h"
#include "qo/generic.h"
#include "qo/interfaces.h"

namespace typed_slot {

template <generic::element_type T> qo_element_t read(void const* s) {
  if constexpr (generic::is_general<T>) {
    return *static_cast<T const*>(s);
  } else {
    T v;
    std::memcpy(&v, s, sizeof v);
    return generic::general_convert(v);
  }
}

// value converted into s; false, s unchanged, when it does not convert.
template <generic::element_type T> bool store(void* s, qo_element_t const& value) {
  if constexpr (generic::is_general<T>) {
    return generic::native_convert(value, *static_cast<T*>(s));
  } else {
    T v;
    if (!generic::native_convert(value, v)) return false;
    std::memcpy(s, &v, sizeof v);
    return true;
  }
}

}  // namespace typed_slot

// The element of type T at slot, inside bytes bytes from first under root:
// it exists while the root still holds those bytes in the block of the
// generation given (own storage always).
template <generic::element_type T> class qo_typed_place_t : public qo_place_t {
 public:
  qo_typed_place_t(void* slot, BufferRootInterface const* root, void const* first, long long bytes,
                   uint64_t generation)
      : slot(slot), root(root), first(first), bytes(bytes), generation(generation) {}
  qo_element_t get() const override { return typed_slot::read<T>(slot); }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase* ev) override {
    if (!typed_slot::store<T>(slot, v)) return ev->return_error("cannot convert");
    return typed_slot::read<T>(slot);
  }
  bool exists() const override { return !root || root->holds(first, bytes, generation); }

 private:
  void* slot;
  BufferRootInterface const* root;
  void const* first;
  long long bytes;
  uint64_t generation;
};

#endif
