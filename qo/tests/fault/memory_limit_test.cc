// Running out of memory with the memory in use limited: a list that doubles
// until nothing more fits fails as "out of memory" and the evaluator goes on;
// a form whose extended closers share their operator eight levels deep
// (billions of cells as a tree, a few hundred as read) is read, copied and
// evaluated within a small limit.
#include <gtest/gtest.h>

#include <string>

#include "failing_allocator.h"
#include "fault_support.h"
#include "qo/gc.h"

namespace {

constexpr long long MB = 1 << 20;

TEST(MemoryLimit, ADoublingListFailsAsOutOfMemory) {
  {
    qofault::quiet_host host;
    qofault::script_globals globals;
    {
      qofault::limit_scope limit(64 * MB);
      EXPECT_FALSE(host.interpret_strings("(defvar l (list 1)) (repeat (setq l (cat' l l)))", false));
    }
    EXPECT_STREQ(host.last_error, "out of memory");
    EXPECT_TRUE(qofault::usable(host));
  }
  GCAdmin.gc_start();
}

TEST(MemoryLimit, SharedFoldsCostTheirText) {
  std::string folds = "(defvar v (quote ";
  for (int i = 0; i < 8; ++i) folds += "(a a a a a a a a a a).";
  folds += "x))";
  {
    qofault::quiet_host host;
    qofault::script_globals globals;
    {
      qofault::limit_scope limit(8 * MB);
      EXPECT_TRUE(host.interpret_strings(folds.c_str(), false)) << host.last_error;
    }
  }
  GCAdmin.gc_start();
}

}  // namespace
