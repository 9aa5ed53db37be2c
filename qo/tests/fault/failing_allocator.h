// The allocator of the fault-injection tests: this program's operator new
// counts every allocation and fails the one it is told to, once, or those
// that would pass a limit on the memory in use.
#ifndef QO_FAILING_ALLOCATOR_H
#define QO_FAILING_ALLOCATOR_H

namespace qofault {

// The n-th allocation from now (1: the next) throws std::bad_alloc; 0 fails
// none.
void fail_nth(long long n);
// Whether the allocation asked for by the last fail_nth has failed.
bool failed();
// Allocations since the program started.
long long allocations();
// The bytes allocated through operator new and not yet freed.
long long live_bytes();

// From now on, an allocation fails while the bytes allocated through
// operator new and not yet freed would exceed `bytes`; 0 sets no limit.
void limit_live_bytes(long long bytes);

// Fails the n-th allocation for its lifetime; none afterwards.
class failure_scope {
 public:
  explicit failure_scope(long long n) { fail_nth(n); }
  failure_scope(failure_scope const&) = delete;
  failure_scope& operator=(failure_scope const&) = delete;
  ~failure_scope() { fail_nth(0); }
};

// Lets the live bytes grow by at most `more` for its lifetime.
class limit_scope {
 public:
  explicit limit_scope(long long more) { limit_live_bytes(live_bytes() + more); }
  limit_scope(limit_scope const&) = delete;
  limit_scope& operator=(limit_scope const&) = delete;
  ~limit_scope() { limit_live_bytes(0); }
};

}  // namespace qofault

#endif
