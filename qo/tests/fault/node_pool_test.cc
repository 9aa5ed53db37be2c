// A node pool that cannot get a new chunk: the insertion fails as out of
// memory, the container keeps every element it held, and the pool goes on
// handing out each free slot once.
#include <gtest/gtest.h>

#include <new>
#include <utility>

#include "failing_allocator.h"
#include "qo/assoc.h"
#include "qo/gc.h"

namespace {

TEST(NodePool, AChunkThatCannotBeHadLeavesTheContainerWhole) {
  if (!qo_pools_on) GTEST_SKIP() << "nodes come from the heap";
  qo_pooled_set<long long> keys;
  keys.insert(0);  // the pool has a chunk
  long long next = 1;
  {
    // Only a new chunk asks the heap: the chunk's slots run out first.
    qofault::failure_scope fail(1);
    try {
      for (;; ++next) keys.insert(next);
    } catch (std::bad_alloc const&) {
    }
    ASSERT_TRUE(qofault::failed());
  }
  ASSERT_EQ(static_cast<long long>(keys.size()), next);
  // Every other node given back and as many new ones taken, past the end of
  // the chunk the failure left full.
  for (long long k = 0; k < next; k += 2) keys.erase(k);
  for (long long k = next; k < 2 * next; ++k) keys.insert(k);
  for (long long k = 0; k < 2 * next; ++k)
    ASSERT_EQ(keys.count(k), k >= next || k % 2 ? 1u : 0u) << k;
  long long before = -1;
  for (long long k : keys) ASSERT_LT(std::exchange(before, k), k);
}

}  // namespace
