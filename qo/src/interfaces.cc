/*
 * Implements pointers that step through a region of storage by whole elements, and the
 * construction and collector hooks of buffers that may sit on another object's storage. An access
 * through reach takes its byte offset from advance and gets an address only after the region has
 * accepted it. Both classes report their owner to the collector in gc_work and unbind it in
 * _isolate, so a further owning reference needs a line in each.
 */
#include "qo/interfaces.h"

#include <climits>

#include "qo/gc.h"
#include "qo/maccess.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_BufferBase_TypeName_, "buffer");
QO_SYMREGISTER(SYM_DirectPointerInterface_TypeName_, "direct-pointer");

int DirectPointerInterface::get_object_size() const { return sizeof(DirectPointerInterface); }

char const* DirectPointerInterface::type_of(int n) const {
  return n == 0 ? SYM_DirectPointerInterface_TypeName_ : qo_base_t::type_of(n - 1);
}

void DirectPointerInterface::gc_work() { GCAdmin._mark(region.owner); }

void DirectPointerInterface::_isolate(Isolator& iso) { iso.unbind(region.owner); }

// Types match when both are registered and are the same entry or both numeric; an unregistered
// name on either side is refused.
bool qo_region_t::admits(char const* type) const {
  maccess::_info_t const* view = maccess::_find_info(type);
  maccess::_info_t const* own = maccess::_find_info(storage_type);
  return view && own && (view == own || (view->numeric && own->numeric));
}

long long DirectPointerInterface::advance(long long at, long long n, int size) {
  long long step, to;
  // Offsets saturate instead of wrapping: at 8, n 3 and size 4 give 20, while an overflow gives
  // the extreme on the side of n's sign.
  if (__builtin_mul_overflow(n, static_cast<long long>(size), &step) ||
      __builtin_add_overflow(at, step, &to))
    return n < 0 ? LLONG_MIN : LLONG_MAX;
  return to;
}

// Sets fault only when it returns null; bounds are tested before liveness, so a stale pointer that
// is also outside reports the range.
char* DirectPointerInterface::reach(long long n, char const*& fault) const {
  long long const size = get_data_size();
  long long const to = advance(at, n, static_cast<int>(size));
  if (!region.covers(to, size)) {
    fault = "out of range";
    return nullptr;
  }
  if (!region.live()) {
    fault = "stale pointer";
    return nullptr;
  }
  return region.base + to;
}

// Subtracts in unsigned arithmetic, where wrapping is defined: with equal bases, offsets 8 and 20
// give -12.
long long DirectPointerInterface::byte_diff(DirectPointerInterface const& other) const {
  unsigned long long d = reinterpret_cast<uintptr_t>(region.base) -
                         reinterpret_cast<uintptr_t>(other.region.base) +
                         static_cast<unsigned long long>(at) -
                         static_cast<unsigned long long>(other.at);
  return static_cast<long long>(d);
}

// A view of a buffer inherits its root; a view of other storage that can
// move has that storage as root.
static BufferRootInterface const* root_of(qo_base_t* owner) {
  if (BufferBase* b = owner ? owner->as_buffer() : nullptr) return b->get_root();
  return dynamic_cast<BufferRootInterface*>(owner);
}

// The root's read-only flag and generation are copied here, once; without a root they are false
// and 0.
BufferBase::BufferBase(long long count, int element_size, qo_base_t* owner)
    : count(count),
      element_size(element_size),
      byte_size(count * element_size),
      owner(owner),
      root(root_of(owner)),
      read_only(root && root->read_only()),
      generation(root ? root->generation() : 0) {}

int BufferBase::get_object_size() const { return sizeof(BufferBase); }

char const* BufferBase::type_of(int n) const {
  return n == 0 ? SYM_BufferBase_TypeName_ : qo_base_t::type_of(n - 1);
}

void BufferBase::gc_work() { GCAdmin._mark(owner); }

void BufferBase::_isolate(Isolator& iso) { iso.unbind(owner); }
