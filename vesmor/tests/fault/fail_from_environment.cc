// Sets up the failing allocator of a host built for fault injection from the environment:
// FAIL_ALLOCATION=N fails the N-th allocation of the run; FAIL_ALLOCATION=0 fails none and
// writes "allocations: COUNT" to standard error when the program ends, COUNT counting from the
// same point as N.
#include <cstdio>
#include <cstdlib>

#include "failing_allocator.h"

namespace {

long long counted_from = 0;

void write_count() {
  std::fprintf(stderr, "allocations: %lld\n", qofault::allocations() - counted_from);
}

const bool armed = [] {
  const char* text = std::getenv("FAIL_ALLOCATION");
  if (!text) return false;
  const long long n = std::atoll(text);
  counted_from = qofault::allocations();
  if (n > 0)
    qofault::fail_nth(n);
  else
    std::atexit(write_count);
  return true;
}();

}  // namespace
