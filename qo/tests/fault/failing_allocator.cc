#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

long long count = 0;
long long fail_at = 0;  // the value of count that fails; 0: none
bool hit = false;

void* allocate(std::size_t n) {
  if (++count == fail_at) {
    fail_at = 0;
    hit = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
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
  fail_at = n > 0 ? count + n : 0;
  hit = false;
}

bool failed() { return hit; }
long long allocations() { return count; }

}  // namespace qofault

void* operator new(std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::nothrow_t const&) noexcept { return allocate_or_null(n); }
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept { return allocate_or_null(n); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
