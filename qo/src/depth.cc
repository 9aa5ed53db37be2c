#include "qo/depth.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

struct stack_bounds {
  uintptr_t limit = 0;  // lowest usable address plus the reserve; 0: not yet known
};

thread_local stack_bounds bounds;

uintptr_t find_limit() {
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  size_t reserve = std::min<size_t>(256 * 1024, size / 4);
  // Unknown bounds leave the guard open rather than failing every walk.
  return low ? reinterpret_cast<uintptr_t>(low) + reserve : 1;
}

}  // namespace

bool qo_stack_exhausted() {
  if (bounds.limit == 0) bounds.limit = find_limit();
  // The frame address, not a local's: sanitizers may move locals off the stack.
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < bounds.limit;
}
