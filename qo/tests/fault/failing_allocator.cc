/*
 * Replaces the program's global operator new and delete with versions that go through allocate and
 * release, which share one set of plain counters. A request is first counted and checked against
 * the armed failure, then against the byte limit, and only then reaches the C heap.
 */
#include "failing_allocator.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

long long count = 0;
long long fail_at = 0;  // the value of count that fails; 0: none
bool hit = false;
long long live = 0;  // bytes allocated and not yet freed
long long limit = 0;

// An alignment above the default takes aligned_alloc, whose size must be a
// multiple of it.
void* allocate(std::size_t n, std::size_t align = 0) {
  // Counted before the comparison, so a request that fails has its number too. Disarming before
  // the throw makes the failure happen once: allocations during unwinding succeed.
  if (++count == fail_at) {
    fail_at = 0;
    hit = true;
    throw std::bad_alloc();
  }
  if (limit && live + static_cast<long long>(n) > limit) throw std::bad_alloc();
  // Rounds the size up: 20 bytes at alignment 16 become 32. A plain request for 0 bytes asks for
  // 1, since malloc(0) may return null, which would pass for a failure.
  void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align)
                  : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  // Adds the block's usable size, not n, because release has only the pointer to measure by and
  // must subtract the same amount.
  live += static_cast<long long>(malloc_usable_size(p));
  return p;
}

void release(void* p) {
  if (p) live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

// The nothrow forms answer null for the failure.
void* allocate_or_null(std::size_t n) noexcept {
  try {
    return allocate(n);
  } catch (std::bad_alloc const&) {
    return nullptr;
  }
}

}  // namespace

namespace qofault {

void fail_nth(long long n) {
  // With count at 41, n = 1 arms number 42, the next request.
  fail_at = n > 0 ? count + n : 0;
  // Disarming clears this too, so failed() must be asked before a failure_scope ends.
  hit = false;
}

bool failed() { return hit; }
long long allocations() { return count; }
long long live_bytes() { return live; }
void limit_live_bytes(long long bytes) { limit = bytes; }

}  // namespace qofault

void* operator new(std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::nothrow_t const&) noexcept { return allocate_or_null(n); }
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept { return allocate_or_null(n); }
void operator delete(void* p, std::nothrow_t const&) noexcept { release(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { release(p); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
