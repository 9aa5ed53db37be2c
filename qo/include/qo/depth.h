// The guard of native recursion: walks that recurse (equality, hashing,
// copying, printing, reading, evaluating) stop with an error instead of
// overflowing the thread's stack.
#ifndef QO_DEPTH_H
#define QO_DEPTH_H

#include <cstdint>

// True when the running thread has less stack left than its reserve:
// 256 KiB, or a quarter of the stack when the stack is smaller than 1 MiB.
bool qo_stack_exhausted();

// The same test against bounds its owner caches: the usable range of the
// stack it last ran on, from `limit` (lowest usable address plus the reserve)
// up `span` bytes. A frame inside the range costs one compare; any other
// (too deep, or another thread's stack) looks the bounds up again.
class qo_stack_guard_t {
 public:
  bool exhausted() {
    uintptr_t at = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return at - limit >= span && refresh(at);
  }

 private:
  // Caches the running thread's bounds; whether `at` lies below the limit.
  bool refresh(uintptr_t at);
  uintptr_t limit = 0;
  uintptr_t span = 0;
};

#endif
