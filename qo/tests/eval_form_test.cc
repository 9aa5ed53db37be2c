#include <gtest/gtest.h>

#include <string>

#include "forms_test_support.h"
#include "qo/gc.h"
#include "qo/string.h"

using qotest::FormsTest;
using qotest::name_of;
using qotest::num;
using qotest::obj;
using qotest::read_one;
using qotest::symbol_of;

namespace {

qo_element_t pop_value(QoEvaluatorBase& ev) { return ev.stack.pop(); }

// A symbol is looked up once and replaced by its variable, whose later
// values are seen; a name beginning with "*" is looked up every time.
TEST_F(FormsTest, SymbolsBecomeTheirVariables) {
  qo_var_t* g = global("form-g", num(1));
  qo_element_t form = symbol_of("form-g");
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(pop_value(ev).integer(), 1);
  ASSERT_TRUE(form.is_var());
  EXPECT_EQ(form.var(), g);
  g->set(num(2));
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(pop_value(ev).integer(), 2);

  global("*form-d", num(10));
  qo_element_t dynamic = symbol_of("*form-d");
  ASSERT_TRUE(ev._eval(dynamic, false));
  EXPECT_EQ(pop_value(ev).integer(), 10);
  EXPECT_TRUE(dynamic.is_symbol());
  int level = locals({{"*form-d", num(20)}});
  ASSERT_TRUE(ev._eval(dynamic, false));
  EXPECT_EQ(pop_value(ev).integer(), 20) << "the binding in force";
  env->reduce(level);
  ASSERT_TRUE(ev._eval(dynamic, false));
  EXPECT_EQ(pop_value(ev).integer(), 10);

  // A plain name sees globals only, never a local of that name.
  level = locals({{"form-g", num(99)}});
  qo_element_t plain = symbol_of("form-g");
  ASSERT_TRUE(ev._eval(plain, false));
  EXPECT_EQ(pop_value(ev).integer(), 2);
  env->reduce(level);
}

TEST_F(FormsTest, OtherValuesEvaluateToThemselves) {
  qo_element_t values[] = {num(5),
                           qo_element_t().keyword(qo_keyword_get(":k")),
                           qo_element_t().f(),
                           qo_element_t().floatnum(1.5),
                           qo_element_t().sysfunc(qotest::f_add),
                           qo_element_t(),
                           obj(new qo_string_t("s", true))};
  for (qo_element_t& v : values) {
    qo_element_t form = v;
    ASSERT_TRUE(ev._eval(form, false));
    qo_element_t value = pop_value(ev);
    EXPECT_EQ(value.elem_type, v.elem_type);
    EXPECT_EQ(value.data.static_object.pointer.addr, v.data.static_object.pointer.addr)
        << v.show(false);
  }
}

TEST_F(FormsTest, FailuresLeaveOneNoneAndTheirMessage) {
  struct {
    char const* text;
    char const* error;
  } const cases[] = {
      {"form-unbound", "error: unbound variable form-unbound\n"},
      {"(form-nosuch 1)", "error: function not found form-nosuch\n"},
      {"(5 1 2)", "error: not a symbol 5\n"},
      {"(\"s\")", "error: not a symbol \"s\"\n"},
      {"(+ 1 (fail) (count))", "error: failed"},
      {"((list 5) 1)", "error: INTERNAL-ERROR: (5) is not a function"},
      {"((fail) (count))", "error: failed"},
  };
  for (auto const& c : cases) EXPECT_EQ(run(c.text), c.error) << c.text;
  EXPECT_EQ(qotest::calls, 0) << "nothing after a failure runs";
}

// Fixing and evaluation rewrite a form in place; a message prints it as it
// was written: names for function entries, special forms, locals, and the
// variables that evaluation put in place of their names.
TEST_F(FormsTest, MessagesPrintFormsAsWritten) {
  qo_var_t* g = global("form-g", num(5));
  struct {
    char const* text;
    char const* error;
  } const cases[] = {
      {"(return-from-function (+ 1 2))", "error: (+ 1 2) is not a function-object"},
      {"(return-from-function (list form-g 'q #'list `(1 ,form-g)))",
       "error: (list form-g 'q #'list `(1 ,form-g)) is not a function-object"},
      {"(let ((a 1)) (return-from-function (list a)))", "error: (list a) is not a function-object"},
      {"(let ((@a 1)) ((lambda () (return-from-function (list @a)))))",
       "error: (list @a) is not a function-object"},
      {"(return-from-function form-g)", "error: form-g is not a function-object"},
      {"(setq (list form-g) 1)", "error: (list form-g) is not a variable"},
  };
  for (auto const& c : cases) EXPECT_EQ(run(c.text), c.error) << c.text;
  // Outside messages a variable prints as the object it is.
  std::string shown = obj(g).show(false);
  EXPECT_EQ(shown.rfind("##(Variable @", 0), 0u) << shown;
}

// An index that designates no record means the pass and the forms disagree
// on the records: an error, never a read outside them.
TEST_F(FormsTest, AnIndexWithoutARecordIsAnInternalError) {
  qo_element_t form = qo_element_t().localvar({-1, 0, true, nullptr});
  EXPECT_FALSE(ev._eval(form, false));
  EXPECT_TRUE(pop_value(ev).is_none());
  EXPECT_EQ(failure(), "error: INTERNAL-ERROR: ?? eval");
}

// A call by name keeps the function-table entry: a rebinding is seen, an
// unbinding fails with the cached call's own message.
TEST_F(FormsTest, CallsByNameKeepTheEntry) {
  qo_element_t form = read_one("(form-later 1 2)");
  ASSERT_TRUE(ev._expand_and_fix(form, true, nullptr));
  EXPECT_EQ(qotest::render(ev, form), "(form-later 1 2)") << "no function yet: left to run time";
  ev.set_builtin_function("form-later", qotest::f_list);
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(pop_value(ev).show(false), "(1 2)");
  EXPECT_EQ(qotest::render(ev, form), "(fn:form-later 1 2)");
  ev.set_builtin_function("form-later", qotest::f_add);
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(pop_value(ev).integer(), 3);
  ev.bind_function(name_of("form-later"), nullptr);
  EXPECT_FALSE(ev._eval(form, false));
  EXPECT_EQ(ev.stack.size(), 1);
  EXPECT_TRUE(pop_value(ev).is_none());
  EXPECT_EQ(failure(), "error: function not found: form-later");
}

// A call by name holds the closure it found while its arguments run: an
// argument that rebinds the name and collects garbage leaves it alive.
TEST_F(FormsTest, ACallByNameHoldsItsClosureWhileTheArgumentsRun) {
  defun("form-old", "((x) (+ x 100))");
  defun("form-new", "((x) x)");
  ev.set_builtin_function("form-rebind", +[](int, qo_element_t*, QoEvaluatorBase* e, bool) {
    e->bind_function(qo_symbol_get("form-old"), e->symbol_function(qo_symbol_get("form-new")));
    return qo_element_t().integer(1);
  });
  EXPECT_EQ(run("(form-old (progn (form-rebind) (collect) 1))"), "101");
  EXPECT_EQ(run("(form-old 2)"), "2");
}

TEST_F(FormsTest, AMethodClosureGetsItsInstance) {
  QoSmartPointer<qo_base_t> instance(new qotest::probe_t);
  qo_method_closure_t member{};
  member.instance = instance;
  member.name = name_of("m");
  member.var = new qo_var_t(qo_element_t().sysfunc(qotest::f_list));
  ev.bind_function(name_of("form-method"), qo_element_t().method_closure(&member));
  qo_element_t form = read_one("(form-method 1 2)");
  qo_element_t fresh = read_one("(form-method 1 2)");
  ASSERT_TRUE(ev._expand_and_fix(form, true, nullptr));
  for (qo_element_t* f : {&form, &form, &fresh}) {
    ASSERT_TRUE(ev._eval(*f, false));
    qo_element_t value = pop_value(ev);
    qo_cons_t* result = value.get_cons();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->part_car.get_dynamic(), instance);
    EXPECT_EQ(qotest::render(ev, qo_element_t().set_dynamic(result->next_cons())), "(1 2)");
  }
  ev.bind_function(name_of("form-method"), nullptr);
}

// ((f) args): the head is evaluated to give the function. A function that
// only the call holds survives a collection while the arguments run.
TEST_F(FormsTest, AHeadThatReturnsTheFunction) {
  global("@form-k", num(1));  // an "@" name: each closure is made anew
  defun("form-maker", "(() (lambda (x) (+ x @form-k)))");
  EXPECT_EQ(fixed("((form-maker) 1)"), "(R:(fn:form-maker) 1)");
  EXPECT_EQ(run("((form-maker) (progn (collect) 41))"), "42");
}

// Lambda heads: a closure that captures nothing is made once and cached in
// the form; a lexical one is made at every evaluation.
TEST_F(FormsTest, LambdaHeadsAndLambdaForms) {
  qo_element_t call = read_one("((lambda (x) (* x x)) 5)");
  ASSERT_TRUE(ev._expand_and_fix(call, true, nullptr));
  EXPECT_EQ(qotest::render(ev, call), "(L:(lambda (x) (* x x)) 5)");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ev._eval(call, false));
    EXPECT_EQ(pop_value(ev).integer(), 25);
  }
  EXPECT_TRUE(call.get_cons()->attr.__cons_has_closure);
  EXPECT_FALSE(call.get_cons()->attr.__cons_has_lambda_expr);
  EXPECT_TRUE(call.get_cons()->part_car.is_closure());

  int level = locals({{"@form-v", num(3)}});
  qo_element_t lexical = read_one("((lambda (x) (* x @form-v)) 5)");
  ASSERT_TRUE(ev._expand_and_fix(lexical, true, nullptr));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ev._eval(lexical, false));
    EXPECT_EQ(pop_value(ev).integer(), 15);
  }
  EXPECT_TRUE(lexical.get_cons()->attr.__cons_has_lambda_expr);

  qo_element_t lambda = read_one("(lambda (x) x)");
  ASSERT_TRUE(ev._expand_and_fix(lambda, true, nullptr));
  EXPECT_EQ(qotest::render(ev, lambda), "(sf*:lambda (x) x)") << "nothing of a lambda is walked";
  ASSERT_TRUE(ev._eval(lambda, false));
  qo_element_t first = pop_value(ev);
  ASSERT_TRUE(lambda.is_closure()) << "the form became its closure";
  EXPECT_TRUE(lambda.eq(first));
  ASSERT_TRUE(ev._eval(lambda, false));
  EXPECT_TRUE(pop_value(ev).eq(first));

  qo_element_t captures = read_one("(lambda (x) @form-v)");
  ASSERT_TRUE(ev._expand_and_fix(captures, true, nullptr));
  ASSERT_TRUE(ev._eval(captures, false));
  qo_element_t one = pop_value(ev);
  ASSERT_TRUE(captures.is_cons());
  EXPECT_FALSE(captures.get_cons()->attr.__maybe_static);
  ASSERT_TRUE(ev._eval(captures, false));
  EXPECT_FALSE(pop_value(ev).eq(one)) << "a new closure each time";
  env->reduce(level);
}

// A form that becomes its value may be the whole form being evaluated.
TEST_F(FormsTest, AWholeFormMayBecomeItsClosure) {
  EXPECT_EQ(run("(lambda (x) x)").substr(0, 20), "##(FUNCTION CLOSURE ");
}

TEST_F(FormsTest, WithoutALambdaFormALambdaHeadIsAnUnknownFunction) {
  ev.special_func_map.erase(SYM_LAMBDA);
  EXPECT_EQ(run("((lambda (x) x) 1)"), "error: function not found lambda\n");
  EXPECT_EQ(run("(lambda (x) x)"), "error: function not found lambda\n");
}

// A closure body is fixed once; every call, recursive ones included, reads
// its own parameters through the same indexes.
TEST_F(FormsTest, RecursionReadsEachCallsOwnLocals) {
  defun("form-fact", "((n) (if (zero? n) 1 (* n (form-fact (+ n -1)))))");
  EXPECT_EQ(run("(form-fact 10)"), "3628800");
  defun("form-pair", "((a b) (list a b (if (zero? a) b (form-pair (+ a -1) (+ b 1)))))");
  EXPECT_EQ(run("(form-pair 2 5)"), "(2 5 (1 6 (0 7 7)))");
}

// A call in tail position of a closure reuses the running call: if, cond
// and progn pass their tail position on.
TEST_F(FormsTest, TailCallsRunInConstantSpace) {
  defun("form-loop", "((n) (if (zero? n) (quote done) (form-loop (+ n -1))))");
  defun("form-loop2", "((n) (cond ((zero? n) (quote done)) (#t (progn 1 (form-loop2 (+ n -1))))))");
  defun("form-loop3", "((n) (if-tail-end (if (zero? n) (quote done) (form-loop3 (+ n -1))) 0))");
  qotest::run_with_stack(256 * 1024 + 512 * 1024, [&] {
    EXPECT_EQ(run("(form-loop 100000)"), "done");
    EXPECT_EQ(run("(form-loop2 100000)"), "done");
    EXPECT_EQ(run("(form-loop3 100000)"), "done");
  });
  // Outside tail position the recursion is native and stops cleanly.
  defun("form-deep", "((n) (if (zero? n) 0 (+ 1 (form-deep (+ n -1)))))");
  qotest::run_with_stack(1 << 20,
                         [&] { EXPECT_EQ(run("(form-deep 1000000)"), "error: nesting too deep"); });
  EXPECT_EQ(run("(form-deep 100)"), "100");
}

// Extra values of a tail form reach the caller; popping a value clears them.
TEST_F(FormsTest, ExtraValuesFollowTheLastForm) {
  qo_element_t form = read_one("(progn (values3) (values3))");
  ASSERT_TRUE(ev._expand_and_fix(form, true, nullptr));
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(ev.stack.aux_values_length(), 2);
  EXPECT_EQ(ev.stack.pop().integer(), 1);
  EXPECT_EQ(ev.stack.aux_values_length(), 0);
}

// __value_set: the forms' values go above the slots kept below depth; a
// failure leaves the slots as they were.
TEST_F(FormsTest, ValueSetFillsTheAuxiliarySlotsFromForms) {
  auto fixed_forms = [&](char const* text) {
    qo_element_t forms = read_one(text);
    for (qo_cons_t* cell = forms.get_cons(); cell; cell = cell->next_cons())
      EXPECT_TRUE(ev._expand_and_fix(cell->part_car, true, nullptr));
    return forms;
  };
  auto slots = [&] {
    std::string text;
    for (int i = 0; i < ev.stack.aux_values_length(); ++i)
      text += ev.stack.aux_value_get(i)->show(false) + " ";
    return text;
  };
  qo_element_t forms = fixed_forms("(10 (+ 10 10) (progn (values3) 30))");
  int size = ev.stack.size();
  for (int i = 1; i <= 3; ++i) ev.stack.aux_value_push(num(i));
  ASSERT_TRUE(ev.__value_set(forms.get_cons(), 2));
  EXPECT_EQ(slots(), "1 2 10 20 30 ");
  EXPECT_EQ(ev.stack.size(), size);

  EXPECT_FALSE(ev.__value_set(forms.get_cons(), 14));
  EXPECT_EQ(slots(), "1 2 10 20 30 ");
  ev.capture_interruption();

  EXPECT_FALSE(ev.__value_set(fixed_forms("(40 (no-such-function))").get_cons(), 1));
  EXPECT_EQ(slots(), "1 2 10 20 30 ");
  EXPECT_EQ(ev.stack.size(), size);
  EXPECT_EQ(failure(), "error: function not found no-such-function\n");

  EXPECT_FALSE(ev.__value_set(forms.get_cons(), 14));
  EXPECT_EQ(failure(), "error: too many values. (max=17)");

  ASSERT_TRUE(ev.__value_set(nullptr, 0));
  EXPECT_EQ(slots(), "");
}

TEST_F(FormsTest, NestingTooDeepIsAnError) {
  // Built without the reader, which has a depth limit of its own.
  auto nest = [] {
    qo_element_t form = num(1);
    for (int i = 0; i < 50000; ++i) form = qotest::list_of({symbol_of("progn"), form});
    return form;
  };
  qo_element_t too_deep = nest();
  qotest::run_with_stack(2 << 20,
                         [&] { EXPECT_EQ(fix_form(too_deep), "error: nesting too deep"); });
  qo_element_t deep = nest();

  // Fixed on a large stack, evaluated on a small one.
  qotest::run_with_stack(256 << 20, [&] { ASSERT_TRUE(ev._expand_and_fix(deep, true, nullptr)); });
  qotest::run_with_stack(2 << 20, [&] {
    EXPECT_FALSE(ev._eval(deep, false));
    EXPECT_EQ(ev.stack.size(), 1);
    ev.stack.pop();
    EXPECT_EQ(failure(), "error: nesting too deep");
  });
}

TEST(FormsOverflow, AFullValueStackFailsCleanly) {
  QoEvaluatorBase small(8);
  small.set_builtin_function("list", qotest::f_list);
  qo_element_t form = read_one("(list 1 2 (list 3 4 (list 5 6 (list 7 8 9))))");
  small.get_environ()->enter_closure(false, true);
  ASSERT_TRUE(small._expand_and_fix(form, true, nullptr));
  EXPECT_FALSE(small._eval(form, false));
  EXPECT_EQ(small.stack.size(), 1);
  EXPECT_TRUE(small.stack.pop().is_none());
  EXPECT_EQ(small.interruption.error_msg, "value stack overflow");
  small.get_environ()->leave_closure();
  small.capture_interruption();
  EXPECT_TRUE(small.call_stack.empty());
}

// A collection asked for by the host runs at the next evaluation step, when
// every live value is reachable.
TEST_F(FormsTest, ARequestedCollectionRunsBetweenSteps) {
  EXPECT_EQ(run("(list (list 1 2) (progn (request-gc) (list 3)) (request-gc))"), "((1 2) (3) nil)");
  EXPECT_TRUE(QoAllocatorBase::gc_required()) << "asked for last, not yet run";
  EXPECT_EQ(run("(list 4)"), "(4)");
  EXPECT_FALSE(QoAllocatorBase::gc_required());
}

}  // namespace
