/*
 * Runs gc, reference-count, stest and ktest by their script names and checks the printed answers,
 * together with standard output where the built-in writes to it. The collector's object list,
 * GCAdmin, outlives a single test, so the gc test first clears leftovers and then compares sizes
 * with a baseline. The stest cases go on to exhaust the stacks and check that the evaluator is
 * left clean.
 */
#include <gmock/gmock.h>

#include <string>

#include "funcs_test_support.h"
#include "qo/gc.h"

using qotest::flo;
using qotest::keyword;
using qotest::list_of;
using qotest::num;
using qotest::str;

namespace {

class SystemBuiltins : public qotest::FuncsTest {
 protected:
  // The printed result followed by what the call wrote to standard output.
  std::string call_printing(char const* name, std::vector<qo_element_t> args) {
    // Capturing has to start before the call and be collected after it, so r is finished in a
    // statement of its own. An empty output still leaves the " | " at the end of the text.
    testing::internal::CaptureStdout();
    std::string r = call(name, std::move(args));
    return r + " | " + testing::internal::GetCapturedStdout();
  }
};

// The second cons points back to the first, so each keeps the other's reference count above zero.
// Dropping the returned handle doesn't free them; that takes the collector.
qo_element_t ring_of_two() {
  qo_element_t list = list_of({num(1), num(2)});
  list.get_cons()->next_cons()->part_cdr = list;
  return list;
}

TEST_F(SystemBuiltins, GcFreesCyclesNoRootReachesAndKeepsItsArguments) {
  call_printing("gc", {});  // garbage of earlier tests
  size_t before = GCAdmin.size();
  ring_of_two();  // unreachable once its last holder is gone
  qo_element_t kept = ring_of_two();
  // Four conses exist at this point, two in each ring. The dropped ring accounts for the two
  // "del:" lines, and the ring passed as an argument must survive, which leaves the baseline plus
  // 2.
  std::string out = call_printing("gc", {kept, num(5)});
  EXPECT_THAT(out, testing::MatchesRegex("#t \\| del: 0x[0-9a-f]+\ndel: 0x[0-9a-f]+\n"));
  EXPECT_EQ(GCAdmin.size(), before + 2);
  // Two steps round the ring lead back to its first cons, so the survivor is still linked and not
  // just counted.
  EXPECT_EQ(kept.get_cons()->next_cons()->next_cons(), kept.get_cons());
  // This drops the last outside reference, so the next gc can take the second ring too and the
  // size returns to the baseline.
  kept.nil();
  EXPECT_EQ(call_printing("gc", {}).substr(0, 5), "#t | ");
  EXPECT_EQ(GCAdmin.size(), before);
}

TEST_F(SystemBuiltins, ReferenceCountCountsTheArgumentsOwnReference) {
  qo_element_t s = str("x");
  std::string once = call("reference-count", {s});
  qo_element_t again = s;
  // Only the difference is checked, because the copies made while passing the argument count as
  // well. They are the same in both calls, so the extra one is the reference held by again.
  EXPECT_EQ(std::stoll(call("reference-count", {s})), std::stoll(once) + 1);
  run({
      {"reference-count", {num(5)}, "error: arg(1) 5 isn't qo_base_t"},
      {"reference-count", {qo_element_t()}, "error: arg(1) nil isn't qo_base_t"},
      {"reference-count", {}, "error: too few arguments specified"},
      {"reference-count", {s, s}, "error: too many arguments specified"},
  });
}

TEST_F(SystemBuiltins, StestAnswersPiThroughItsNestedCalls) {
  run({
      {"stest", {num(0)}, "3.141593"},
      {"stest", {num(-5)}, "3.141593"},
      {"stest", {num(100)}, "3.141593"},
      {"stest", {flo(1.5)}, "error: arg(1) 1.500000 isn't integer"},
      {"stest", {}, "error: too few arguments specified"},
  });
  // The printer shows six decimals, which rounds 3.1415926 to 3.141593, so the exact value is
  // compared separately.
  EXPECT_DOUBLE_EQ(result("stest", {num(3)}).floatnum(), 3.1415926);
}

// A depth beyond the stacks is an error, not a crash; a count of 2^32 is not
// cut to 0.
TEST_F(SystemBuiltins, StestBeyondTheStacksFails) {
  for (long long n : {10000000LL, 4294967296LL}) {
    // Either limit may be hit first, so both messages are accepted.
    EXPECT_THAT(call("stest", {num(n)}),
                testing::AnyOf("error: nesting too deep", "error: value stack overflow"))
        << n;
    EXPECT_TRUE(ev.call_stack.empty());
  }
  // After both failures the same evaluator must still answer a modest depth.
  EXPECT_EQ(call("stest", {num(10)}), "3.141593");
}

TEST_F(SystemBuiltins, StestOnASmallValueStackFailsWithItsOverflow) {
  QoEvaluator small(64);
  qo_element_t n = num(1000);
  // The fixture's call helpers use ev, so the small evaluator is called directly, with n as its
  // argument array of one.
  qo_element_t r = small.funcall(small.symbol_function(qotest::sym("stest")), 1, &n, false);
  EXPECT_TRUE(r.is_none());
  EXPECT_EQ(small.interruption.error_msg, "value stack overflow");
  EXPECT_EQ(small.stack.size(), 0);
}

TEST_F(SystemBuiltins, KtestPrintsBothKeywordsInItsOwnOrder) {
  qo_element_t k1 = keyword(":k1"), k2 = keyword(":k2");
  EXPECT_EQ(call_printing("ktest", {}), "nil | :k1 = nil\n:k2 = nil\n");
  EXPECT_EQ(call_printing("ktest", {k2, num(2), k1, num(1)}), "nil | :k1 = 1\n:k2 = 2\n");
  // :k1 is given twice and the later value, (1), replaces "s"; :k2 is not given and prints as nil.
  EXPECT_EQ(call_printing("ktest", {k1, str("s"), k1, list_of({num(1)})}),
            "nil | :k1 = (1)\n:k2 = nil\n");
  EXPECT_EQ(call_printing("ktest", {k2, str("s")}), "nil | :k1 = nil\n:k2 = \"s\"\n");
  EXPECT_EQ(call_printing("ktest", {keyword(":k3"), num(1)}),
            "error: :k3 is not a valid keyword | ");
  EXPECT_EQ(call_printing("ktest", {num(1), num(1)}), "error: 1 is not a valid keyword | ");
  // The first pair is valid, yet nothing follows the bar: the arguments are checked as a whole
  // before anything is printed.
  EXPECT_EQ(call_printing("ktest", {k1, num(1), k2}), "error: :k2 should occur pairwise | ");
}

}  // namespace
