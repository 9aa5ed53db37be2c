// A token longer than the scanner's buffer makes the scanner grow it. With
// each allocation of reading such a form failing in turn, the run either
// succeeds or ends as "out of memory" (never as a syntax error), the
// evaluator goes on, and the sanitizer build finds nothing lost.
#include <gtest/gtest.h>

#include <string>

#include "failing_allocator.h"
#include "fault_support.h"
#include "qo/gc.h"

namespace {

TEST(FaultInjection, ScannerBufferGrowthFailsAsOutOfMemory) {
  std::string const text = "(quote " + std::string(40000, 'a') + ")";
  {
    qofault::quiet_host host;
    qofault::script_globals globals;
    long long before = qofault::allocations();
    ASSERT_TRUE(host.interpret_strings(text.c_str(), false)) << host.last_error;
    long long count = qofault::allocations() - before;
    int out_of_memory = 0;
    for (long long n = 1; n <= count; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      host.last_error[0] = '\0';
      bool ok;
      {
        qofault::failure_scope fail(n);
        ok = host.interpret_strings(text.c_str(), false);
      }
      if (!ok) {
        EXPECT_STREQ(host.last_error, "out of memory");
        ++out_of_memory;
      }
      EXPECT_TRUE(qofault::usable(host));
    }
    EXPECT_GT(out_of_memory, 0);
  }
  GCAdmin.gc_start();
}

}  // namespace
