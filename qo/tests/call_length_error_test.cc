// A standard container asked to grow past its maximum size throws
// std::length_error; the call path fails that call as out of memory.
#include <gtest/gtest.h>

#include <vector>

#include "eval_test_support.h"
#include "qo/eval.h"
#include "test_support.h"

using qotest::builtin;
using qotest::num;

namespace {

// Leaves a value, a condition and a frame behind, then asks a vector for
// more elements than it can ever hold.
qo_element_t t_too_long(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->set_argument(num(1));
  ev->push_condition("half way");
  ev->get_environ()->enter(false, true);
  std::vector<qo_element_t> v;
  v.reserve(v.max_size() + 1);
  return num(0);
}

qo_element_t t_identity(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return argc == 1 ? argv[0] : qo_element_t().none();
}

TEST(CallLengthError, FailsTheBuiltinAsOutOfMemoryAndTheNextCallSucceeds) {
  QoEvaluatorBase ev;
  ev.set_builtin_function("t-too-long", t_too_long);
  ev.set_argument(num(9));
  ev.set_argument(num(8));
  EXPECT_TRUE(ev.funcall(builtin(t_too_long), 1, false).is_none());
  EXPECT_EQ(ev.get_interrupt_type(), QO_INT_ERROR);
  EXPECT_EQ(ev.interruption.error_msg, "out of memory");
  EXPECT_EQ(ev.stack.size(), 1);
  EXPECT_EQ(ev.stack.peep()->integer(), 9);
  EXPECT_TRUE(ev.call_stack.empty());
  EXPECT_TRUE(ev.get_environ()->traceinfos.empty());
  EXPECT_EQ(qotest::conditions_text(ev.interruption.conditions), "t-too-long");

  ev.capture_interruption();
  qo_element_t args[] = {num(4)};
  EXPECT_EQ(ev.funcall(builtin(t_identity), 1, args, false).integer(), 4);
  EXPECT_EQ(ev.stack.size(), 1);
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

}  // namespace
