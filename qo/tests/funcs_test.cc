/*
 * Calls the argument-checking helpers directly with hand-made argument arrays, not through a
 * built-in. A failing helper leaves its message in ev.interruption, where the tests read it.
 */
#include "qo/funcs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "funcs_test_support.h"

using qotest::keyword;
using qotest::num;
using qotest::str;

namespace {

QO_SYMREGISTER(KWD_funcs_test_k1, ":k1");
QO_SYMREGISTER(KWD_funcs_test_k2, ":k2");
// The position in this table decides which slot a value's index goes to: :k1 fills slot 0 and :k2
// slot 1.
char const* const* keywords[2] = {&KWD_funcs_test_k1, &KWD_funcs_test_k2};

class ArgumentChecks : public qotest::FuncsTest {
 protected:
  // The scan of args from position 1, as "k1 k2" (the argv index of each
  // value, -1 when not given) or the error message.
  std::string scan(std::vector<qo_element_t> args) {
    // 7 is neither -1 nor an index that occurs in these tests, so a slot the scan failed to write
    // would show up.
    int slots[2] = {7, 7};
    if (!qo_scan_keywords(&ev, static_cast<int>(args.size()), args.data(), 1, keywords, 2, slots))
      return ev.interruption.error_msg;
    return std::to_string(slots[0]) + " " + std::to_string(slots[1]);
  }
};

TEST_F(ArgumentChecks, CountsAndKinds) {
  EXPECT_TRUE(qo_argc_error(&ev, 0, 1).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "too few arguments specified");
  EXPECT_TRUE(qo_argc_error(&ev, 3, 1).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "too many arguments specified");
  // The helper takes a position counted from 0 and the message counts from 1, so position 1 is
  // reported as arg(2).
  qo_element_t argv[] = {num(1), str("two")};
  EXPECT_TRUE(qo_arg_error(&ev, argv, 1, "integer").is_none());
  EXPECT_EQ(ev.interruption.error_msg, "arg(2) \"two\" isn't integer");
  EXPECT_EQ(ev.get_interrupt_type(), QO_INT_ERROR);
}

TEST_F(ArgumentChecks, KeywordPairs) {
  qo_element_t k1 = keyword(":k1"), k2 = keyword(":k2");
  qo_element_t first = num(0);  // a positional argument, never scanned
  EXPECT_EQ(scan({first}), "-1 -1");
  EXPECT_EQ(scan({first, k2, num(1)}), "-1 2");
  // Indices count from the start of argv, not from where the scan begins: the values after :k1 and
  // :k2 stand at 2 and 4.
  EXPECT_EQ(scan({first, k1, num(1), k2, num(2)}), "2 4");
  EXPECT_EQ(scan({first, k1, num(1), k1, num(2)}), "4 -1") << "the later pair wins";
  EXPECT_EQ(scan({first, keyword(":k3"), num(1)}), ":k3 is not a valid keyword");
  EXPECT_EQ(scan({first, num(5), num(1)}), "5 is not a valid keyword");
  EXPECT_EQ(scan({first, str("k1"), num(1)}), "\"k1\" is not a valid keyword");
  EXPECT_EQ(scan({first, k1}), ":k1 should occur pairwise");
  // A complete pair in front doesn't help; the keyword left without a value fails the whole scan.
  EXPECT_EQ(scan({first, k1, num(1), k2}), ":k2 should occur pairwise");
}

}  // namespace
