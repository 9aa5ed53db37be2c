// A pool that cannot get a new chunk: the allocation fails as out of memory,
// and the pool goes on handing out each free slot once.
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <vector>

#include "failing_allocator.h"
#include "qo/data.h"
#include "qo/gc.h"

namespace {

qo_element_t cell_of(long long n) {
  return qo_element_t().set_dynamic(new qo_cons_t(qo_element_t().integer(n)));
}

// The chunk that was full when no new one could be had gets a free slot,
// fills again and is left: the next cell comes from a new chunk, and no
// cell is handed out twice.
TEST(Pool, AChunkThatCannotBeHadLeavesThePoolWhole) {
  if (!qo_pools_on) GTEST_SKIP() << "cells come from the heap";
  std::vector<qo_element_t> cells;
  cells.reserve(1 << 22);
  cells.push_back(cell_of(0));
  {
    qofault::failure_scope fail(1);
    try {
      for (long long n = 1;; ++n) cells.push_back(cell_of(n));
    } catch (std::bad_alloc const&) {
    }
    ASSERT_TRUE(qofault::failed());
  }
  cells.pop_back();  // the last cell made lies in the full chunk
  for (int i = 0; i < 1000; ++i) cells.push_back(cell_of(static_cast<long long>(cells.size())));
  std::set<qo_cons_t*> distinct;
  for (size_t i = 0; i < cells.size(); ++i) {
    distinct.insert(cells[i].get_cons());
    ASSERT_EQ(cells[i].get_cons()->part_car.integer(), static_cast<long long>(i));
  }
  EXPECT_EQ(distinct.size(), cells.size());
}

}  // namespace
