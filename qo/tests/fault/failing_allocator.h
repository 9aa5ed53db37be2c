// The allocator of the fault-injection tests: this program's operator new
// counts every allocation and fails the one it is told to, once.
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

// Fails the n-th allocation for its lifetime; none afterwards.
class failure_scope {
 public:
  explicit failure_scope(long long n) { fail_nth(n); }
  failure_scope(failure_scope const&) = delete;
  failure_scope& operator=(failure_scope const&) = delete;
  ~failure_scope() { fail_nth(0); }
};

}  // namespace qofault

#endif
