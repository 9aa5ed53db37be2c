/*
 * Checks how calls into the evaluator fail: a builtin that reports an error, a callee that is no
 * function, a full value stack, endless recursion and std::bad_alloc. The tests use funcall
 * directly, with arguments pushed by set_argument or handed over as an array or a list, and then
 * look at the returned none element, the pending state in ev.interruption and the heights of the
 * stacks. capture_interruption clears the pending state between steps. The handler tests at the
 * end use a subclass that records what reaches it.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "eval_test_support.h"
#include "qo/eval.h"
#include "test_support.h"

using qotest::builtin;
using qotest::conditions_text;
using qotest::make_closure;
using qotest::num;
using qotest::obj;
using qotest::sym;

namespace {

qo_element_t t_err_fail(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->return_error("arg(%d) %s isn't %s", 1, "5", "integer");
}

// Succeeds with exactly one argument and otherwise fails with its own message, so the overflow
// tests can tell a refused call, which reports "value stack overflow", from one that did run.
qo_element_t t_err_identity(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return argc == 1 ? argv[0] : ev->return_error("too few arguments specified");
}

// No arguments are passed down, so it is the nesting limit that ends the recursion and not a full
// value stack.
qo_element_t t_recurse(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->funcall(builtin(t_recurse), 0, false);
}

// Leaves values, a condition and a frame behind, then runs out of memory.
qo_element_t t_exhaust(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->set_argument(num(1));
  // Deletions of probes are counted, so the test can tell that the abandoned slot was really
  // released and not just skipped by lowering the height.
  ev->set_argument(obj(new qotest::probe_t));
  ev->push_condition("half way");
  ev->get_environ()->enter(false, true);
  throw std::bad_alloc();
}

qo_element_t t_call_exhaust(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  qo_element_t r = ev->funcall(builtin(t_exhaust), 0, false);
  // A none result means the inner call failed. Turning it into an ordinary keyword lets the outer
  // call succeed, which proves that the failure stopped at the inner one.
  return r.is_none() ? qo_element_t().keyword(qo_keyword_get(":passed-on")) : r;
}

struct ErrorsTest : ::testing::Test {
  QoEvaluatorBase ev;
  // The name given here is what condition lists show for t_err_fail. t_err_identity and t_recurse
  // stay unregistered, which the test of unnamed builtins relies on.
  void SetUp() override { ev.set_builtin_function("t-fail", t_err_fail); }
};

TEST_F(ErrorsTest, ABuiltinFailsWithItsMessageAndTheConditions) {
  __condition_pusher__ condition(&ev, "interpreting...");
  ev.set_argument(num(5));
  EXPECT_TRUE(ev.funcall(builtin(t_err_fail), 1, false).is_none());
  EXPECT_EQ(ev.get_interrupt_type(), QO_INT_ERROR);
  EXPECT_EQ(ev.interruption.error_msg, "arg(1) 5 isn't integer");
  // The innermost entry comes first: the failed builtin, then the condition that was already there
  // when it was called.
  EXPECT_EQ(conditions_text(ev.interruption.conditions), "t-fail interpreting...");
  EXPECT_EQ(ev.stack.size(), 0);
  // The one entry left is the condition pushed by this test; the failed call has removed its own.
  EXPECT_EQ(ev.call_stack.size(), 1u);
  ev.capture_interruption();
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

TEST_F(ErrorsTest, AnUnregisteredBuiltinIsNamedByItsPrintedForm) {
  EXPECT_TRUE(ev.funcall(builtin(t_err_identity), 0, false).is_none());
  std::string conditions = conditions_text(ev.interruption.conditions);
  // rfind with position 0 is a prefix test. The digits after 0x differ between runs and can't be
  // compared.
  EXPECT_EQ(conditions.rfind("##(SYSTEM-FUNCTION \"0x", 0), 0u) << conditions;
  EXPECT_EQ(ev.voidptr_to_name(t_recurse), nullptr);
  EXPECT_EQ(ev.voidptr_to_name(t_err_fail), sym("t-fail"));
}

TEST_F(ErrorsTest, ANonFunctionIsNoCallAndNoError) {
  ev.set_argument(num(0));
  // The height is 1 here, for a value that belongs to the caller. The call must drop its own two
  // arguments and leave this one, although nothing could be called.
  int height = ev.stack.size();
  ev.set_argument(num(1));
  ev.set_argument(num(2));
  EXPECT_TRUE(ev.funcall(num(3), 2, false).is_none());
  EXPECT_EQ(ev.stack.size(), height);
  EXPECT_EQ(ev.get_interrupt_type(), 0);
  // The array and list variants take no arguments from the stack, so the height has to stay as it
  // was.
  qo_element_t args[] = {num(1)};
  EXPECT_TRUE(ev.funcall(num(3), 1, args, false).is_none());
  EXPECT_TRUE(ev.funcall(qo_element_t(), qotest::list_of({num(1)}).get_cons(), false).is_none());
  EXPECT_EQ(ev.stack.size(), height);
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

TEST_F(ErrorsTest, ErrorPushesTheFailureOnlyWhenAsked) {
  // error returns false either way; the flag decides whether a none element is also pushed for a
  // caller that expects a result on the stack.
  EXPECT_FALSE(ev.error(true, "first %d", 1));
  EXPECT_EQ(ev.stack.size(), 1);
  EXPECT_TRUE(ev.stack.peep()->is_none());
  EXPECT_EQ(ev.interruption.error_msg, "first 1");
  EXPECT_EQ(ev.interruption.conditions, nullptr) << "no active call";
  // No capture is needed between two errors: the later message replaces the earlier one.
  EXPECT_FALSE(ev.error(false, "second"));
  EXPECT_EQ(ev.stack.size(), 1);
  EXPECT_EQ(ev.interruption.error_msg, "second");
  EXPECT_TRUE(ev.return_error("third").is_none());
  EXPECT_EQ(ev.stack.size(), 1);
}

TEST_F(ErrorsTest, ALongMessageIsCutAt1023Bytes) {
  std::string text(5000, 'x');
  ev.return_error("%s!", text.c_str());
  EXPECT_EQ(ev.interruption.error_msg, std::string(1023, 'x'));
  // The text is formatted once: "%%s %s" becomes "%s a". A second pass would take the remaining %s
  // for a conversion with no argument.
  ev.error(false, "%%s %s", "a");
  EXPECT_EQ(ev.interruption.error_msg, "%s a");
}

TEST_F(ErrorsTest, SixteenExtraValuesAtMost) {
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(ev.set_aux_value(num(i)));
  EXPECT_FALSE(ev.set_aux_value(num(16)));
  ASSERT_EQ(ev.stack.aux_values_length(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ev.stack.aux_value_get(i)->integer(), i);
}

TEST(ValueStackOverflow, EveryCallVariantFailsWithoutWritingOutside) {
  // Room for 100 values: the tests below go past it, fill it exactly, and stay one below it.
  QoEvaluatorBase ev(100);
  qo_element_t fn = builtin(t_err_identity);

  EXPECT_TRUE(ev.funcall(fn, qotest::iota_list(200).get_cons(), false).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "value stack overflow");
  EXPECT_EQ(ev.stack.size(), 0);

  qo_element_t many[200];
  EXPECT_TRUE(ev.funcall(fn, 200, many, false).is_none());
  EXPECT_EQ(ev.stack.size(), 0);

  ev.capture_interruption();
  for (int i = 0; i < 120; ++i) ev.set_argument(num(i));  // 20 are refused
  // The count says 120 but only 100 values are there. Taking it at its word would reach 20 slots
  // below the bottom of the stack.
  EXPECT_TRUE(ev.funcall(fn, 120, false).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "value stack overflow");
  EXPECT_EQ(ev.stack.size(), 0);

  ev.capture_interruption();
  for (int i = 0; i < 100; ++i) ev.set_argument(num(i));  // exactly full
  // This builtin would report "arg(1) 5 isn't integer"; the overflow message shows that the
  // missing slot for the result decides.
  EXPECT_TRUE(ev.funcall(builtin(t_err_fail), 0, false).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "value stack overflow") << "no room for the result";
  EXPECT_EQ(ev.stack.size(), 100);
  // The top value, 99, is the argument. Its slot is free again for the result, and 99 values
  // remain to be popped.
  EXPECT_EQ(ev.funcall(fn, 1, false).integer(), 99) << "a call that frees its argument fits";
  ev.stack.pop(99);

  qo_element_t circular = qotest::list_of({num(1), num(2)});
  // The second cell now leads back to the first, so the list reads 1 2 1 2 without end. It is
  // reported as circular, not as an overflow.
  circular.get_cons()->next_cons()->part_cdr = circular;
  EXPECT_TRUE(ev.funcall(fn, circular.get_cons(), false).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "circular list");
  // Cuts the loop, since cells that refer to each other are not released by reference counts.
  circular.get_cons()->next_cons()->part_cdr.nil();

  EXPECT_EQ(ev.funcall(fn, qotest::list_of({num(7)}).get_cons(), false).integer(), 7);
  EXPECT_EQ(ev.stack.size(), 0);
}

TEST_F(ErrorsTest, EndlessNativeRecursionFailsAndTheEvaluatorGoesOn) {
  EXPECT_TRUE(ev.funcall(builtin(t_recurse), 0, false).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "nesting too deep");
  EXPECT_EQ(ev.stack.size(), 0);
  EXPECT_TRUE(ev.call_stack.empty());
  EXPECT_TRUE(ev.get_environ()->traceinfos.empty());
  ev.capture_interruption();
  qo_element_t args[] = {num(4)};
  EXPECT_EQ(ev.funcall(builtin(t_err_identity), 1, args, false).integer(), 4);
}

TEST_F(ErrorsTest, RunningOutOfMemoryFailsTheBuiltinAndKeepsEverythingBalanced) {
  // The counter is static and shared with other tests, so it starts from zero here.
  qotest::probe_t::deleted = 0;
  ev.set_builtin_function("t-exhaust", t_exhaust);
  ev.push_condition("outside");
  // 9 belongs to the caller and 8 is the argument of the call, so only 9 may be left afterwards.
  ev.set_argument(num(9));
  ev.set_argument(num(8));
  EXPECT_TRUE(ev.funcall(builtin(t_exhaust), 1, false).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "out of memory");
  EXPECT_EQ(ev.stack.size(), 1);
  EXPECT_EQ(ev.stack.peep()->integer(), 9);
  EXPECT_EQ(qotest::probe_t::deleted, 1);
  EXPECT_EQ(ev.call_stack.size(), 1u);
  EXPECT_TRUE(ev.get_environ()->traceinfos.empty());
  // "half way", pushed inside the builtin, is missing: what the failed call left behind is dropped
  // before the conditions are listed.
  EXPECT_EQ(conditions_text(ev.interruption.conditions), "t-exhaust outside");

  // A failure inside a nested call fails that call only.
  ev.capture_interruption();
  EXPECT_EQ(ev.funcall(builtin(t_call_exhaust), 0, false).keyword(), qo_keyword_get(":passed-on"));
  EXPECT_EQ(ev.stack.size(), 1);
  EXPECT_EQ(ev.call_stack.size(), 1u);
}

// Records what reaches the system handlers.
struct ReportingEvaluator : QoEvaluatorBase {
  std::string message, conditions;
  qo_element_t tag, value, exited;
  void system_error_handler(char const* m, qo_cons_t* c) override {
    message = m;
    conditions = conditions_text(c);
  }
  void system_exception_handler(qo_element_t t, qo_element_t v) override {
    tag = t;
    value = v;
  }
  // 42 marks an answer from this handler; the base class answers nil.
  qo_element_t system_break_handler(qo_cons_t* c) override {
    conditions = conditions_text(c);
    return num(42);
  }
  void system_exit_handler(qo_element_t v) override { exited = v; }
};

TEST(Handlers, WithoutAUserHandlerTheSystemHandlersRun) {
  QoEvaluatorBase plain;
  EXPECT_TRUE(plain.call_break_handler(nullptr).nullp());

  ReportingEvaluator ev;
  qo_element_t conditions = qotest::list_of({obj(new qo_string_t("f", true))});
  ev.call_error_handler("boom", conditions.get_cons());
  EXPECT_EQ(ev.message, "boom");
  EXPECT_EQ(ev.conditions, "f");
  ev.call_exception_handler(num(1), num(2));
  EXPECT_EQ(ev.tag.integer(), 1);
  EXPECT_EQ(ev.value.integer(), 2);
  EXPECT_EQ(ev.call_break_handler(nullptr).integer(), 42);
  ev.call_exit_handler(num(3));
  EXPECT_EQ(ev.exited.integer(), 3);
}

// Records the arguments the user handlers receive.
qo_element_t seen[2];
qo_element_t t_record(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  // Stores no more than seen can hold but returns the full count, so a test can check how many
  // arguments came.
  for (int i = 0; i < argc && i < 2; ++i) seen[i] = argv[i];
  return num(argc);
}

TEST(Handlers, AUserHandlerIsCalledInstead) {
  ReportingEvaluator ev;
  // The operator is the builtin itself, so running the closure hands its parameters a0 and a1 on
  // to t_record.
  qo_element_t two_args = qotest::list_of({builtin(t_record), qo_element_t().symbol(sym("a0")),
                                           qo_element_t().symbol(sym("a1"))});
  qo_element_t one_arg =
      qotest::list_of({builtin(t_record), qo_element_t().symbol(sym("a0"))});
  ev.set_user_error_handler(make_closure(2, {two_args}));
  ev.set_user_exception_handler(make_closure(2, {two_args}));
  ev.set_user_break_handler(make_closure(1, {one_arg}));
  ev.set_user_exit_handler(make_closure(1, {one_arg}));

  ev.call_error_handler("boom", nullptr);
  EXPECT_EQ(qotest::text_of(seen[0]), "boom");
  EXPECT_TRUE(seen[1].nullp()) << "no conditions: nil";
  // Still empty, so the system handler did not run in addition to the user's.
  EXPECT_EQ(ev.message, "");
  qo_element_t conditions = qotest::list_of({obj(new qo_string_t("f", true))});
  ev.call_error_handler("again", conditions.get_cons());
  EXPECT_TRUE(seen[1].equal(conditions));

  ev.call_exception_handler(num(1), num(2));
  EXPECT_EQ(seen[0].integer(), 1);
  EXPECT_EQ(seen[1].integer(), 2);
  // The 1 is the argument count returned by t_record: the user handler's value becomes the result
  // of the break.
  EXPECT_EQ(ev.call_break_handler(conditions.get_cons()).integer(), 1);
  EXPECT_TRUE(seen[0].equal(conditions));
  ev.call_exit_handler(num(3));
  EXPECT_EQ(seen[0].integer(), 3);
  EXPECT_TRUE(ev.exited.nullp());
  EXPECT_EQ(ev.stack.size(), 0);

  // A failing handler leaves its own error pending.
  ev.set_user_break_handler(make_closure(1, {qotest::list_of({builtin(t_err_fail)})}));
  EXPECT_TRUE(ev.call_break_handler(nullptr).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "arg(1) 5 isn't integer");

  // Null removes the user handler, and the system handler answers again.
  ev.set_user_break_handler(nullptr);
  EXPECT_EQ(ev.call_break_handler(nullptr).integer(), 42);
  // seen outlives ev, so its references are dropped here instead of at program exit.
  seen[0].nil();
  seen[1].nil();
}

}  // namespace
