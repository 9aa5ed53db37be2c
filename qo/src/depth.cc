#include "qo/depth.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>

namespace {

struct stack_bounds {
  uintptr_t limit = 0;  // lowest usable address plus the reserve
  uintptr_t top = 0;    // one past the highest address; 0: not yet known
};

thread_local stack_bounds bounds;

stack_bounds find_bounds() {
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  // Unknown bounds leave the guard open rather than failing every walk.
  if (!low) return {0, UINTPTR_MAX};
  size_t reserve = std::min<size_t>(256 * 1024, size / 4);
  uintptr_t base = reinterpret_cast<uintptr_t>(low);
  return {base + reserve, base + size};
}

thread_local qo_stack_guard_t thread_guard;

}  // namespace

bool qo_stack_guard_t::refresh(uintptr_t at) {
  if (bounds.top == 0) bounds = find_bounds();
  limit = bounds.limit;
  span = bounds.top - bounds.limit;
  return at < limit;
}

bool qo_stack_exhausted() { return thread_guard.exhausted(); }
