/*
 * Exercises the evaluator's call path with built-ins, closures and method closures, through the
 * funcall variants and through evaluated call forms. The small built-ins at the top serve as
 * callees: they answer lists or extra values, fail, call on in tail position, or leave a return
 * aimed at some frame. Arguments travel on the value stack, and a failed call answers none with
 * its message left in ev.interruption. The fixture checks after each of its tests that the stacks
 * are empty again, so a test must pop whatever it had the evaluator push.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "eval_test_support.h"
#include "qo/eval.h"
#include "test_support.h"

using qotest::builtin;
using qotest::conditions_text;
using qotest::list_of;
using qotest::make_closure;
using qotest::num;
using qotest::obj;
using qotest::sym;

namespace {

// As a form in a body this is evaluated as a variable reference.
qo_element_t symbol_value(char const* name) { return qo_element_t().symbol(sym(name)); }

// Answers its arguments as a list.
qo_element_t t_list(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  qo_cons_t* list = nullptr;
  // Works from the last argument to the first because conc_front adds at the head. With no
  // arguments list stays null and the default element is answered, which the tests read as nil.
  for (int i = argc - 1; i >= 0; --i) list = qo_cons_t::conc_front(list, argv[i]);
  qo_element_t v;
  if (list) v.set_dynamic(list);
  return v;
}

// Answers 1 with the extra values 2 and 3.
qo_element_t t_values(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  // Extra values are numbered from 0 in the order they are set, so 3 is found at index 1.
  ev->set_aux_value(num(2));
  ev->set_aux_value(num(3));
  return num(1);
}

qo_element_t t_fail(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->return_error("failed");
}

// n - 1, and an error at 0; records the highest value-stack height it sees.
int highest;
qo_element_t t_dec(int, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // The mark is a global that outlives a call, so a test sets it to 0 before relying on it.
  highest = std::max(highest, ev->stack.size());
  long long n = argv[0].integer();
  return n > 0 ? num(n - 1) : ev->return_error("bottom reached");
}

// Calls argv[0] with argv[1] - 1 as its own last act, or answers :done at 0.
qo_element_t t_loop(int, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end) {
  highest = std::max(highest, ev->stack.size());
  long long n = argv[1].integer();
  if (n == 0) return qo_element_t().keyword(qo_keyword_get(":done"));
  // The two pushed arguments repeat this function's own layout: the function to call, then the
  // lowered count. The flag passed on below tells whether this call may be handed to the caller or
  // has to be made here.
  ev->set_argument(argv[0]);
  ev->set_argument(num(n - 1));
  return ev->tail_end_funcall(tail_end, 2, argv[0], 2);
}

// Leaves a return-from-function aimed at the closure that called it.
qo_element_t t_return_from_closure(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  // A return in progress is a pending interruption made of a type, a target and a result.
  // Answering none makes the callers look at it, and the target's call turns it into an ordinary
  // answer.
  ev->interruption.interrupt_type = QO_INT_RETURN_CLOSURE;
  // Index 0 would be this built-in's own frame, so 1 is its caller.
  ev->interruption.return_from_closure = ev->get_environ()->backtrace(1).get_closure();
  ev->interruption.set_result(num(77));
  return qo_element_t().none();
}

// The same, aimed at the closure that called that closure.
qo_element_t t_return_from_outer(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_RETURN_CLOSURE;
  ev->interruption.return_from_closure = ev->get_environ()->backtrace(2).get_closure();
  ev->interruption.set_result(num(77));
  return qo_element_t().none();
}

// Leaves a return-from-function aimed at itself.
qo_element_t t_return_from_self(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_RETURN_SYSFUNC;
  // A built-in has no closure to name, so the target is its function pointer.
  ev->interruption.return_from_sysfunc = t_return_from_self;
  ev->interruption.set_result(num(55));
  return qo_element_t().none();
}

// Answers the name list of the call stack, innermost first.
qo_element_t t_where(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  qo_cons_t* c = ev->make_conditions();
  // With no conditions to list the answer is an empty element, not a null list.
  return c ? qo_element_t().set_dynamic(c) : qo_element_t();
}

struct CallTest : ::testing::Test {
  QoEvaluatorBase ev;
  void TearDown() override {
    // Holds for failed calls too: the callee's arguments must be gone whether or not it answered.
    EXPECT_EQ(ev.stack.size(), 0) << "every call leaves the stack as it found it";
    EXPECT_TRUE(ev.call_stack.empty());
    EXPECT_TRUE(ev.get_environ()->traceinfos.empty());
    EXPECT_EQ(ev.get_environ()->get_current_lexical_level(), 0);
  }
  qo_element_t call(qo_element_t fn, std::initializer_list<qo_element_t> args) {
    // Pushes left to right; funcall then takes that many elements off the stack, so the count must
    // match what was pushed.
    for (qo_element_t const& a : args) ev.set_argument(a);
    return ev.funcall(fn, static_cast<int>(args.size()), false);
  }
};

TEST_F(CallTest, TheThreeVariantsPassTheArgumentsInOrder) {
  qo_element_t fn = builtin(t_list);
  qo_element_t expected = list_of({num(1), num(2), num(3)});
  EXPECT_TRUE(call(fn, {num(1), num(2), num(3)}).equal(expected));
  qo_element_t argv[] = {num(1), num(2), num(3)};
  EXPECT_TRUE(ev.funcall(fn, 3, argv, false).equal(expected));
  EXPECT_TRUE(ev.funcall(fn, expected.get_cons(), false).equal(expected));
  // A null list is a call without arguments.
  EXPECT_TRUE(ev.funcall(fn, nullptr, false).nullp());
  qo_element_t dotted = list_of({num(1), num(2)});
  // Makes the list end in 3 instead of nil. Arguments are taken cell by cell, so the stray tail is
  // ignored.
  dotted.get_cons()->next_cons()->part_cdr = num(3);
  EXPECT_TRUE(ev.funcall(fn, dotted.get_cons(), false).equal(list_of({num(1), num(2)})));
}

TEST_F(CallTest, KeepValuesDecidesWhetherTheExtraValuesStay) {
  EXPECT_EQ(ev.funcall(builtin(t_values), 0, true).integer(), 1);
  EXPECT_EQ(ev.stack.aux_values_length(), 2);
  EXPECT_EQ(ev.stack.aux_value_get(1)->integer(), 3);
  // The two values kept by the call before are gone as well after a call that does not keep them.
  EXPECT_EQ(ev.funcall(builtin(t_values), 0, false).integer(), 1);
  EXPECT_EQ(ev.stack.aux_values_length(), 0);
}

TEST_F(CallTest, ProtectFuncallLeavesNothingPending) {
  // The answer still shows the failure, although the interruption has been cleared.
  EXPECT_TRUE(ev.protect_funcall(builtin(t_fail), 0, false).is_none());
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

TEST_F(CallTest, AMethodClosureGetsItsInstanceFirst) {
  QoSmartPointer<qo_base_t> instance(new qotest::probe_t);
  qo_method_closure_t member{};
  // The element is built from this local's address, so member is declared first and outlives it.
  member.instance = instance;
  member.name = sym("m");
  member.var = new qo_var_t(builtin(t_list));
  qo_element_t method = qo_element_t().method_closure(&member);

  qo_element_t expected = list_of({obj(instance), num(1), num(2)});
  EXPECT_TRUE(call(method, {num(1), num(2)}).equal(expected));
  // The array leaves the instance out; the evaluator puts it in front, as it does for the stack
  // and list variants.
  qo_element_t argv[] = {num(1), num(2)};
  EXPECT_TRUE(ev.funcall(method, 2, argv, false).equal(expected));
  EXPECT_TRUE(ev.funcall(method, list_of({num(1), num(2)}).get_cons(), false).equal(expected));
  EXPECT_TRUE(call(method, {}).equal(list_of({obj(instance)})));
  qo_element_t form = list_of({method, num(1), num(2)});
  qotest::fix_test_form(form, 0);
  // _eval leaves its answer on the value stack, so it has to be popped here.
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_TRUE(ev.stack.pop().equal(expected));

  // The function is fetched from the shared variable at each call, so changing it reaches the
  // method element already built.
  member.var->set(num(5));  // the member holds no function
  EXPECT_TRUE(call(method, {num(1)}).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "5 is not a function");
  EXPECT_TRUE(ev.funcall(method, 0, argv, false).is_none());
  EXPECT_TRUE(ev.funcall(method, nullptr, false).is_none());
  ASSERT_FALSE(ev._eval(form, false));
  // A failed _eval pushes an element too, the none that is popped here.
  EXPECT_TRUE(ev.stack.pop().is_none());
  EXPECT_EQ(ev.interruption.error_msg, "5 is not a function");
}

TEST_F(CallTest, AClosureAnswersItsLastFormWithItsExtraValues) {
  QoSmartPointer<qo_closure_t> f =
      make_closure(2, {list_of({builtin(t_values)}), num(5), list_of({builtin(t_values)})});
  EXPECT_EQ(call(obj(f), {num(8), num(9)}).integer(), 1);
  // Two parameters and no arguments: missing ones are accepted.
  EXPECT_EQ(ev.funcall(obj(f), 0, true).integer(), 1);
  EXPECT_EQ(ev.stack.aux_values_length(), 2) << "the last form's extra values stay";
  // Values kept by the call above would otherwise still be there when g runs.
  ev.stack.clear_aux_values();

  // The extra values come from a form that is not the last, so they must not be taken for the
  // closure's own.
  QoSmartPointer<qo_closure_t> g = make_closure(1, {list_of({builtin(t_values)}), symbol_value("a0")});
  EXPECT_EQ(ev.funcall(obj(g), list_of({num(4)}).get_cons(), true).integer(), 4);
  EXPECT_EQ(ev.stack.aux_values_length(), 0) << "an earlier form's are cleared";

  QoSmartPointer<qo_closure_t> empty = make_closure(0, {});
  EXPECT_TRUE(call(obj(empty), {}).nullp());
}

TEST_F(CallTest, AFailingFormEndsTheBody) {
  highest = 0;
  // Registering the function gives it the name that the conditions text shows.
  ev.set_builtin_function("t-fail", t_fail);
  QoSmartPointer<qo_closure_t> f =
      make_closure(0, {list_of({builtin(t_fail)}), list_of({builtin(t_dec), num(5)})}, "f");
  EXPECT_TRUE(call(obj(f), {}).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "failed");
  // t_dec raises the mark to at least 1 when it runs, since its argument is on the stack.
  EXPECT_EQ(highest, 0) << "the second form never ran";
  // Innermost first: the failing built-in, then the closure that called it.
  EXPECT_EQ(conditions_text(ev.interruption.conditions), "t-fail f");
}

TEST_F(CallTest, TooManyArgumentsForAClosureWithoutLocals) {
  QoSmartPointer<qo_closure_t> f = make_closure(0, {num(1)}, "f");
  EXPECT_TRUE(call(obj(f), {num(1)}).is_none());
  EXPECT_EQ(ev.interruption.error_msg,
            "too many args for ##(FUNCTION CLOSURE f 0 Variables) (takes 0, got 1)");
  // One parameter accepts 0 or 1 arguments, so two are needed to fail, and the message gives the
  // range.
  QoSmartPointer<qo_closure_t> g = make_closure(1, {num(1)});
  EXPECT_TRUE(call(obj(g), {num(1), num(2)}).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "too many args (takes 0 to 1, got 2)");
}

TEST_F(CallTest, TheCallStackNamesClosuresAndBuiltins) {
  ev.set_builtin_function("where", t_where);
  QoSmartPointer<qo_closure_t> inner = make_closure(0, {list_of({builtin(t_where)})});
  QoSmartPointer<qo_closure_t> f = make_closure(0, {list_of({obj(inner)})}, "f");
  qo_element_t names = call(obj(f), {});
  // Reads from the innermost call outwards; a closure made without a name appears as anonymous.
  EXPECT_EQ(conditions_text(names.get_cons()), "where <closure anonymous> f");
}

TEST_F(CallTest, CapturedVariablesAreSharedAndSurviveTheCall) {
  QoSmartPointer<qo_closure_t> f = make_closure(0, {symbol_value("*captured")});
  QoSmartPointer<qo_var_t> var = new qo_var_t(num(12));
  f->captured[sym("*captured")] = var;
  EXPECT_EQ(call(obj(f), {}).integer(), 12);
  EXPECT_EQ(var->get().integer(), 12);
  // The two counts are the local var and f's captured map, so the call kept none.
  EXPECT_EQ(var->get_refcount(), 2u);
  // A captured variable must not reach the recycling list: a later call could take it for an
  // argument and overwrite a value the closure still needs.
  EXPECT_TRUE(ev.get_environ()->free_vars.empty());
  QoSmartPointer<qo_closure_t> g = make_closure(1, {symbol_value("a0")});
  g->captured[sym("*captured")] = var;
  EXPECT_EQ(call(obj(g), {num(3)}).integer(), 3);
  EXPECT_EQ(ev.get_environ()->free_vars.size(), 1u) << "the argument's variable is recycled";
}

TEST_F(CallTest, ReturnFromFunctionEndsTheCallItNames) {
  QoSmartPointer<qo_closure_t> f = make_closure(0, {list_of({builtin(t_return_from_closure)}), num(1)});
  // 77 and not 1 shows that the closure stopped at the first form, and type 0 that the return was
  // used up.
  EXPECT_EQ(call(obj(f), {}).integer(), 77);
  EXPECT_EQ(ev.get_interrupt_type(), 0);
  EXPECT_EQ(call(builtin(t_return_from_self), {num(1)}).integer(), 55);
  EXPECT_EQ(ev.get_interrupt_type(), 0);
  // Aimed at an outer closure, it passes through the inner one.
  QoSmartPointer<qo_closure_t> inner = make_closure(0, {list_of({builtin(t_return_from_outer)}), num(1)});
  QoSmartPointer<qo_closure_t> outer = make_closure(0, {list_of({obj(inner)}), num(2)});
  EXPECT_EQ(call(obj(outer), {}).integer(), 77);
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

TEST_F(CallTest, TailSelfCallsRunInConstantSpace) {
  // Through _call: (f (dec a0)) in tail position of f.
  QoSmartPointer<qo_closure_t> f = make_closure(1, {});
  // The form refers to the closure itself, so it can be added only once the closure exists, and
  // must then be prepared by hand. The number given to fix_test_form is the closure's count of
  // locals.
  f->body.push_back(list_of({obj(f), list_of({builtin(t_dec), symbol_value("a0")})}));
  qotest::fix_test_form(f->body.back(), 1);
  ev.set_builtin_function("dec", t_dec);
  highest = 0;
  EXPECT_TRUE(call(obj(f), {num(100000)}).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "bottom reached");
  // Without frame reuse, 100000 rounds would leave an argument on the stack for each; the bound of
  // 3 shows the space is reused.
  EXPECT_LE(highest, 3);
  // One closure entry stands for all the rounds, since each took over the frame of the one before.
  EXPECT_EQ(conditions_text(ev.interruption.conditions), "dec <closure anonymous>");
  // Clearing the body breaks the cycle, so reference counting can free the closure when f goes out
  // of scope.
  f->body.clear();  // the closure holds itself

  // Through tail_end_funcall: (loop self a1), the built-in handing its call on.
  QoSmartPointer<qo_closure_t> g = make_closure(2, {});
  g->body.push_back(list_of({builtin(t_loop), symbol_value("a0"), symbol_value("a1")}));
  qotest::fix_test_form(g->body.back(), 2);
  highest = 0;
  // The closure gets itself as first argument, which t_loop calls again with a count one lower
  // until it reaches 0.
  EXPECT_EQ(call(obj(g), {obj(g), num(100000)}).keyword(), qo_keyword_get(":done"));
  EXPECT_LE(highest, 4);
  g->body.clear();

  // Not in tail position, tail_end_funcall is an ordinary call.
  EXPECT_EQ(call(builtin(t_loop), {builtin(t_loop), num(3)}).keyword(), qo_keyword_get(":done"));
}

TEST_F(CallTest, ALazyClosureIsCompiledOnItsFirstCall) {
  QoSmartPointer<qo_closure_t> f(new qo_closure_t);
  f->not_compiled = true;
  // The code of a lazy closure is its parameter list followed by its body forms. A nil between the
  // names makes the list invalid.
  f->code = list_of({list_of({symbol_value("x"), qo_element_t(), symbol_value("y")}), symbol_value("x")}).get_cons();
  EXPECT_TRUE(call(obj(f), {num(1)}).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "invalid lambda list (x nil y)");
  EXPECT_EQ(conditions_text(ev.interruption.conditions), "compiling lazy function...");
  // A failed compilation leaves the closure marked as uncompiled, so the next call tries again
  // with the corrected code below.
  EXPECT_TRUE(f->not_compiled);
  f->code = list_of({list_of({symbol_value("x")}), symbol_value("x")}).get_cons();
  EXPECT_EQ(call(obj(f), {num(1)}).integer(), 1);
  EXPECT_FALSE(f->not_compiled);
  EXPECT_EQ(f->local_count, 1);
}

TEST_F(CallTest, CallFormsPushTheirArguments) {
  int count = 0;
  // The second form names an unbound variable, so evaluation fails with the 1 already pushed; that
  // 1 must be dropped again.
  qo_element_t forms = list_of({num(1), symbol_value("nowhere"), num(3)});
  EXPECT_FALSE(ev._eval_list(forms.get_cons(), &count));
  EXPECT_EQ(ev.stack.size(), 1) << "only the failure is left";
  ev.stack.pop();
  forms.get_cons()->next_cons()->part_car = num(2);
  EXPECT_TRUE(ev._eval_list(forms.get_cons(), &count));
  EXPECT_EQ(count, 3);
  ev.stack.pop(3);
  EXPECT_TRUE(ev._eval_list(nullptr, &count));
  // The count was 3 from the call before, so an empty list has to write 0 and not leave it alone.
  EXPECT_EQ(count, 0);

  // Arguments taken unevaluated.
  ASSERT_TRUE(ev._call(false, list_of({symbol_value("x"), num(2)}).get_cons(), t_list, nullptr, nullptr,
                       true));
  EXPECT_TRUE(ev.stack.pop().equal(list_of({symbol_value("x"), num(2)})));
  // A failing argument of a method call leaves only the failure.
  QoSmartPointer<qo_base_t> instance(new qotest::probe_t);
  qo_method_closure_t member{};
  member.instance = instance;
  member.name = sym("m");
  member.var = new qo_var_t(builtin(t_list));
  EXPECT_FALSE(ev._call(false, list_of({symbol_value("nowhere")}).get_cons(), nullptr, nullptr, &member,
                        false));
  EXPECT_EQ(ev.stack.size(), 1);
  EXPECT_TRUE(ev.stack.pop().is_none());
  // Any count taken on the instance as first argument has been given back; a leftover would show
  // as 2.
  EXPECT_EQ(instance->get_refcount(), 1u);
}

TEST(CallOverflow, CallFormsCheckRoomForTheirArguments) {
  // Room for 10 elements against 20 arguments. Both ways of pushing are tried, unevaluated first
  // and then evaluated, and each must remove the arguments it had pushed and leave just the
  // failure. No fixture stands behind this test, so it checks the height itself.
  QoEvaluatorBase ev(10);
  EXPECT_FALSE(ev._call(false, qotest::iota_list(20).get_cons(), t_list, nullptr, nullptr, true));
  EXPECT_EQ(ev.interruption.error_msg, "value stack overflow");
  EXPECT_EQ(ev.stack.size(), 1);
  ev.stack.pop();
  EXPECT_FALSE(ev._call(false, qotest::iota_list(20).get_cons(), t_list, nullptr, nullptr, false));
  EXPECT_EQ(ev.stack.size(), 1);
  ev.stack.pop();
}

}  // namespace
