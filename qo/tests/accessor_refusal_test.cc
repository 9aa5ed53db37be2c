// A place that refuses every mode: the accessor mode checks its arguments
// first, in their order, and only then answers the place's refusal, before
// anything is stored, called or addressed. A read-only value takes no
// argument at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_support.h"
#include "qo/accessor.h"
#include "qo/eval.h"
#include "test_support.h"

namespace {

using qotest::builtin;
using qotest::num;

// Bumped only by t_count. The first test sets it to 0 before its cases and expects 0 afterwards,
// so a function called through the refusing place would show.
int calls = 0;
qo_element_t t_count(int, qo_element_t* argv, QoEvaluatorBase*, bool) {
  ++calls;
  return argv[0];
}

// Its set() really stores, so a store that slipped past the refusal would change value from 4 and
// fail the test's last check.
class constant_place_t final : public qo_place_t {
 public:
  qo_element_t get() const override { return value; }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase*) override {
    value = v;
    return v;
  }
  char const* refusal(char const*) const override { return "refused"; }
  qo_element_t value = num(4);
};

qo_element_t kw(char const* text) { return qo_element_t().keyword(qo_keyword_get(text)); }

struct AccessorRefusal : ::testing::Test {
  QoEvaluatorBase ev;
  // Turns either outcome into one string: the printed result, or "error: " and the message.
  // Capturing the interruption also clears the way for the next case on the same evaluator.
  std::string run(qo_place_t& place, std::vector<qo_element_t> args) {
    qo_element_t r = qo_accessor_mode(place, true, static_cast<int>(args.size()), args.data(), &ev,
                                      nullptr, nullptr);
    if (r.is_not_none()) return r.show(false);
    ev.capture_interruption();
    return "error: " + ev.interruption.error_msg;
  }
};

TEST_F(AccessorRefusal, ChecksComeBeforeTheRefusal) {
  qo_element_t const bind = kw(":access-to-bind"), apply = kw(":access-to-apply"),
                     address = kw(":access-to-address"), fn = builtin(t_count);
  // The cases pin the order of the checks. Five after the function keyword is reported as no
  // function, while a real function gets as far as "refused". An unknown keyword with an extra
  // argument fails on the count before its name is looked at.
  struct {
    std::vector<qo_element_t> args;
    char const* expected;
  } const cases[] = {
      {{}, "4"},
      {{num(1)}, "error: accessor-mode: 1 is not an access keyword"},
      {{bind}, "error: :access-to-bind mode: too few arguments"},
      {{apply}, "error: :access-to-apply mode: too few arguments"},
      {{address, num(1)}, "error: :access-to-address mode: too many arguments"},
      {{kw(":zz"), num(1)}, "error: :zz mode: too many arguments"},
      {{apply, num(5)}, "error: :access-to-apply mode: 5 is not a function"},
      {{kw(":zz")}, "error: unknown access mode :zz"},
      {{bind, num(9)}, "error: refused"},
      {{apply, fn, num(1)}, "error: refused"},
      {{address}, "error: refused"},
  };
  calls = 0;
  constant_place_t place;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(run(place, c.args), c.expected);
  }
  EXPECT_EQ(calls, 0) << "the function is never called";
  EXPECT_EQ(place.value.integer(), 4) << "nothing is stored";
}

TEST_F(AccessorRefusal, ReadOnlyValuesTakeNoArgument) {
  EXPECT_EQ(qo_accessor_read_only(num(3), 0, &ev).integer(), 3);
  // Only the count is passed, with no argument vector, so the refusal has to rest on argc alone.
  for (int argc : {1, 2}) {
    EXPECT_TRUE(qo_accessor_read_only(num(3), argc, &ev).is_none());
    ev.capture_interruption();
    EXPECT_EQ(ev.interruption.error_msg, "too many args") << argc;
  }
}

}  // namespace
