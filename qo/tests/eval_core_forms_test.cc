/*
 * Runs the core special forms on small programs and compares the printed value or error text. Most
 * tests send a table of rows through check_forms, and the rows run in order on one evaluator, so a
 * row can depend on variables and counters changed by earlier ones. Where printed text is not
 * enough, a test reads a form with read_one, prepares it with _expand_and_fix and runs it with
 * _eval, which leaves one element on ev.stack for the test to pop. That also allows a look at how
 * evaluation has changed the form itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "forms_test_support.h"
#include "qo/qo.h"

using qotest::FormsTest;
using qotest::name_of;
using qotest::num;
using qotest::read_one;
using qotest::symbol_of;

namespace {

struct form_case {
  char const* text;
  std::string result;  // printed value, or "error: " and the message; "*" ends a prefix
};

template <size_t N>
void check_forms(FormsTest& t, form_case const (&cases)[N]) {
  for (form_case const& c : cases) {
    std::string got = t.run(c.text);
    // A trailing star compares only what stands before it: "##(Variable*" checks the first 11
    // characters. The test for an empty text comes first because back() is undefined on an empty
    // string.
    if (!c.result.empty() && c.result.back() == '*')
      EXPECT_EQ(got.substr(0, c.result.size() - 1), c.result.substr(0, c.result.size() - 1))
          << c.text;
    else
      EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST_F(FormsTest, TheTableHoldsTheFormsBuiltSoFar) {
  std::set<std::string> names;
  // A fresh evaluator shows what construction alone puts in the table. Names are collected in a
  // set, so the order of the table doesn't matter, but a form added to it must be added here as
  // well.
  for (auto const& [name, handler] : QoEvaluatorBase().special_func_map) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"variable", "fetch", "got?", "_sys::eval", "setq", "if",
                                          "if-tail-end", "and", "or", "progn", "cond", "quote",
                                          "addr", "function", "?", "unique", "delay", "defvar",
                                          "defconst", "scope'", "scope", "dynamic-let",
                                          "import-let", "let", "let*", "export-let",
                                          "export-let*", "blind-let", "blind-let*",
                                          "lambda", "list-bind", "register-macro",
                                          "define-symbol-macro", "macrocall",
                                          "values::bind", "values::multiple?",
                                          "values::capture", "values::list",
                                          "break", "exit", "throw-if-error", "throw", "catch",
                                          "try", "protect", "unwind-protect", "repeat",
                                          "return", "tagbody", "go", "block", "return-from",
                                          "return-from-function", "error", ";back-quote",
                                          ";unquote", ";splice", "define-class",
                                          "define-member", "make-instance"}));
}

// nil, the empty list and #f are false, while 0 is true. "and" and "or" give the deciding operand
// itself, so nil and #f stay distinct, and a cond clause without a body gives nil instead of the
// value of its test.
TEST_F(FormsTest, TruthBranchingAndSequencing) {
  global("sp-t", qo_element_t().t());
  // The rows share one counter: (count) runs once in a cond row, then gives 2 in an "or" row and 3
  // in an "if" row. Adding or moving a row that calls it changes those results and the total
  // checked at the end.
  form_case const cases[] = {
      {"(cond (1))", "nil"},
      {"(cond)", "nil"},
      {"(cond (nil 1) (#f 2))", "nil"},
      {"(cond (nil 1) ((count) 2 3) ((count) 4))", "3"},
      {"(cond (1 (values3)) (2))", "1"},
      {"(and)", "#t"},
      {"(or)", "nil"},
      {"(and 1 nil (count))", "nil"},
      {"(and 1 2 3)", "3"},
      {"(and 1 #f)", "#f"},
      {"(or nil nil)", "nil"},
      {"(or nil #f)", "#f"},
      {"(or nil (count) (count))", "2"},
      {"(progn)", "nil"},
      {"(progn 1 2 3)", "3"},
      {"(if nil 1)", "nil"},
      {"(if nil 1 2)", "2"},
      {"(if 0 1 2)", "1"},
      {"(if (quote ()) 1 2)", "2"},
      {"(if sp-t (count) (fail))", "3"},
      {"(if-tail-end 1)", "nil"},
      {"(if-tail-end 1 2)", "2"},
      {"(if 1)", "error: if error\n"},
      {"(if)", "error: if error\n"},
      {"(if 1 2 3 4)", "error: if error\n"},
      {"(if-tail-end)", "error: if-tail-end error\n"},
      {"(if-tail-end 1 2 3)", "error: if-tail-end error\n"},
      {"(if (fail) 1 2)", "error: failed"},
      {"(and 1 (fail) 2)", "error: failed"},
      {"(or nil (fail))", "error: failed"},
      {"(progn (fail) (count))", "error: failed"},
      {"(cond ((fail) 1))", "error: failed"},
      {"(cond (1 (fail) 2))", "error: failed"},
  };
  check_forms(*this, cases);
  EXPECT_EQ(qotest::calls, 3) << "short circuits evaluated nothing more";
}

// "if-tail-end" chooses by the tail position of the form in a closure body.
TEST_F(FormsTest, IfTailEndFollowsTheTailPosition) {
  // The last form of the body is in tail position and takes its first operand, giving 3. Outside a
  // closure body the same form takes the second, as the table above shows with 2.
  defun("sp-te", "(() (list (if-tail-end 1 2)) (if-tail-end 3 4))");
  defun("sp-te2", "(() (if-tail-end 5))");
  // progn hands the tail position on to its last form, so this gives 6.
  defun("sp-te3", "(() (progn (if-tail-end 6 7)))");
  // "and" does not hand it on, even to its last operand, so this gives 9.
  defun("sp-te4", "(() (and (if-tail-end 8 9)))");
  form_case const cases[] = {{"(sp-te)", "3"}, {"(list (sp-te2) (sp-te3) (sp-te4))", "(5 6 9)"}};
  check_forms(*this, cases);
}

TEST_F(FormsTest, ACondClauseThatIsNoListFailsAtRunTime) {
  // Fixed code always has list clauses; only a hand-made form meets this.
  qo_element_t form = read_one("(cond (nil 1) 5)");
  qo_cons_t* cond = form.get_cons();
  // Puts the form by hand into the shape _eval dispatches on: the flag marks the cell as a special
  // form, and the operator becomes the address of its entry in special_func_map. No step has
  // looked at the clauses, so the 5 reaches the handler.
  cond->attr.__cons_has_special_func = 1;
  cond->part_car.voidptr(&*ev.special_func_map.find(SYM_COND));
  EXPECT_FALSE(ev._eval(form, false));
  // A failed form leaves a none element on the stack too, so the pop is needed on both outcomes.
  EXPECT_TRUE(ev.stack.pop().is_none());
  EXPECT_EQ(failure(), "error: not a list\n");
}

TEST_F(FormsTest, Setq) {
  qo_var_t* a = global("sp-a", num(0));
  qo_var_t* c = global("sp-c", num(1));
  // Assigning to a constant is no error: (setq sp-a 6 sp-c 7) gives 7 as its value, yet sp-c keeps
  // 1.
  c->constant(true);
  // The row order matters. An odd number of operands is refused before any assignment, so sp-a is
  // still 6 afterwards. An unbound name is noticed only when its pair is reached, so by then sp-a
  // has already become 1.
  form_case const cases[] = {
      {"(setq)", "nil"},
      {"(setq sp-a 5)", "5"},
      {"(setq sp-a 6 sp-c 7)", "7"},
      {"(list sp-a sp-c)", "(6 1)"},
      {"(setq sp-a 1 sp-nothing)", "error: number of arguments must be even"},
      {"sp-a", "6"},
      {"(setq sp-a 1 sp-nothing 2)", "error: sp-nothing is not a bound variable name"},
      {"sp-a", "1"},
      {"(setq sp-a (fail))", "error: failed"},
      {"(setq 5 1)", "error: 5 is not a variable"},
      {"(setq \"s\" 1)", "error: \"s\" is not a variable"},
  };
  check_forms(*this, cases);
  EXPECT_EQ(a->get().integer(), 1);
  EXPECT_EQ(c->get().integer(), 1) << "a constant keeps its value";
}

TEST_F(FormsTest, SetqPlacesAreResolvedOnceUnlessDynamic) {
  qo_var_t* a = global("sp-b", num(0));
  qo_element_t form = read_one("(setq sp-b 2)");
  ASSERT_TRUE(ev._expand_and_fix(form, true, nullptr));
  ASSERT_TRUE(ev._eval(form, false));
  ev.stack.pop();
  // After the first run the form holds the variable where the symbol stood, so later runs need no
  // lookup by name.
  qo_element_t& place = form.get_cons()->next_cons()->part_car;
  ASSERT_TRUE(place.is_var());
  EXPECT_EQ(place.var(), a);

  global("*sp-d", num(0));
  // The place of a dynamic variable has to stay a symbol, because the binding in force can differ
  // from run to run. The same form assigns the local binding first and, once that is gone, the
  // global one.
  qo_element_t dynamic = read_one("(setq *sp-d 3)");
  ASSERT_TRUE(ev._expand_and_fix(dynamic, true, nullptr));
  // The returned level is what env->reduce needs to drop these bindings again; until then they
  // hide the global.
  int level = locals({{"*sp-d", num(1)}});
  ASSERT_TRUE(ev._eval(dynamic, false));
  ev.stack.pop();
  EXPECT_EQ(run("*sp-d"), "3") << "the local binding was assigned";
  env->reduce(level);
  EXPECT_EQ(run("*sp-d"), "0");
  ASSERT_TRUE(ev._eval(dynamic, false));
  ev.stack.pop();
  EXPECT_EQ(run("*sp-d"), "3") << "looked up again: now the global";
  EXPECT_TRUE(dynamic.get_cons()->next_cons()->part_car.is_symbol());

  level = locals({{"sp-l", num(0)}});
  form_case const cases[] = {
      {"(setq sp-l 9)", "9"}, {"sp-l", "9"}, {"(variable sp-l)", "##(Variable*"}};
  check_forms(*this, cases);
  env->reduce(level);
}

TEST_F(FormsTest, Variable) {
  qo_var_t* v = global("sp-v", num(4));
  qo_element_t value;
  // The second operand is neither counted nor evaluated, whereas addr refuses one as too many.
  qo_element_t form = read_one("(variable sp-v ignored)");
  ASSERT_TRUE(ev.evaluate(form, false, &value, false));
  // The result is the variable object itself, not its value 4.
  EXPECT_EQ(value.get_dynamic(), v);
  form_case const cases[] = {
      {"(variable)", "error: too few arg"},
      {"(variable sp-nothing)", "error: sp-nothing is not a bound variable name"},
      {"(variable 5)", "error: 5 is not a variable"},
  };
  check_forms(*this, cases);
}

// "addr" and "fetch" point into a variable; the pointer owns the variable,
// so the variable outlives its scope and is never recycled.
TEST_F(FormsTest, AddrAndFetchOwnTheVariable) {
  qo_var_t* g = global("sp-p", num(1));
  // addr takes its name unevaluated, while fetch evaluates its operand and needs a symbol from it.
  // fetch answers nil for the global sp-p just as for an unknown name; it finds the local sp-x
  // below.
  form_case const cases[] = {
      {"(addr)", "error: too few arg"},
      {"(addr sp-p sp-p)", "error: too many arg"},
      {"(addr 5)", "error: 5 is not a variable"},
      {"(addr sp-nothing)", "error: sp-nothing is not a variable"},
      {"(fetch)", "error: too fer arg"},
      {"(fetch 1 2)", "error: too many arg"},
      {"(fetch 5)", "error: 5 is not a symbol"},
      {"(fetch (fail))", "error: failed"},
      {"(fetch (quote sp-p))", "nil"},
      {"(fetch (quote sp-nothing))", "nil"},
  };
  check_forms(*this, cases);
  qo_element_t global_pointer;
  qo_element_t form = read_one("(addr sp-p)");
  ASSERT_TRUE(ev.evaluate(form, false, &global_pointer, false));
  ASSERT_TRUE(global_pointer.is_pointer());
  // The pointer has two parts: addr aims at the value inside the variable, and dynamic refers to
  // the variable that has to stay alive for addr to remain valid.
  EXPECT_EQ(global_pointer.pointer().addr, &g->value) << "the value cell";
  EXPECT_EQ(global_pointer.pointer().dynamic, g);
  EXPECT_TRUE(global_pointer.elem_type_attr.is_writable_pointer);

  int level = locals({{"sp-x", num(42)}});
  // A plain pointer that owns nothing. It may be used after the scope has ended only because the
  // pointer element kept in sp-keeper still holds the variable.
  qo_var_t* x = env->fetch_local_var(name_of("sp-x"), nullptr, nullptr);
  qo_element_t by_addr;
  qo_element_t by_fetch;
  qo_element_t addr_form = read_one("(addr sp-x)");
  qo_element_t fetch_form = read_one("(fetch (quote sp-x))");
  ASSERT_TRUE(ev.evaluate(addr_form, false, &by_addr, false));
  ASSERT_TRUE(ev.evaluate(fetch_form, false, &by_fetch, false));
  EXPECT_EQ(by_addr.pointer().addr, &x->value);
  EXPECT_EQ(by_addr.pointer().dynamic, x);
  EXPECT_EQ(by_fetch.pointer().dynamic, x);
  // Drops the second owner; otherwise the count checked below would be 2.
  by_fetch.nil();
  // Kept where a script would keep it: in a global variable.
  qo_var_t* keeper = global("sp-keeper", by_addr);
  // From here the copy in sp-keeper is the only pointer element that holds x.
  by_addr.nil();
  // Nothing that only this test holds may meet the collection below.
  form.nil();
  addr_form.nil();
  fetch_form.nil();
  // Ends the scope. With an owner left, x must not go to free_vars, where a later binding could
  // take it over and change what the pointer sees.
  env->reduce(level);
  EXPECT_EQ(x->get_refcount(), 1u) << "held by the pointer alone";
  for (qo_var_t* recycled : env->free_vars) EXPECT_NE(recycled, x);
  // The collection has to reach x through the pointer in the global variable, since no scope leads
  // to it any more.
  Qo::gc();
  EXPECT_EQ(x->get().integer(), 42);
  EXPECT_EQ(keeper->get().pointer().addr, &x->value);
  // Releases the last reference to x.
  keeper->set(qo_element_t());
}

TEST_F(FormsTest, Function) {
  // A special form is no function, so "lambda" fails in the same way as an unknown name.
  form_case const cases[] = {
      {"(function list)", "##(SYSTEM-FUNCTION*"},
      {"(function sp-none)", "error: function sp-none was not found"},
      {"(list (function lambda))", "error: function lambda was not found"},
  };
  check_forms(*this, cases);
  // A form fixed while a name has no function finds it later, and keeps
  // the entry: a rebinding is seen, an unbinding fails by name.
  qo_element_t form = read_one("(function sp-f)");
  ASSERT_TRUE(ev._expand_and_fix(form, true, nullptr));
  ASSERT_FALSE(ev._eval(form, false));
  ev.stack.pop();
  EXPECT_EQ(failure(), "error: function sp-f was not found");
  ev.set_builtin_function("sp-f", qotest::f_add);
  // The first round finds the new function, the second uses the entry now kept in the form, and
  // the third rebinds the name to f_list and must see that without the form being fixed again.
  for (qo_sysfunc_t expected : {qotest::f_add, qotest::f_add, qotest::f_list}) {
    if (expected == qotest::f_list) ev.set_builtin_function("sp-f", qotest::f_list);
    ASSERT_TRUE(ev._eval(form, false));
    EXPECT_EQ(ev.stack.pop().get_sysfunc(), expected);
    EXPECT_TRUE(form.get_cons()->next_cons()->part_car.is_voidptr());
  }
  // Null takes the function away, but the form still refers to the entry, which can therefore
  // supply the name for the message.
  ev.bind_function(name_of("sp-f"), nullptr);
  ASSERT_FALSE(ev._eval(form, false));
  ev.stack.pop();
  EXPECT_EQ(failure(), "error: function sp-f was not found");
}

TEST_F(FormsTest, EvaluationOfComputedCode) {
  qo_var_t* code = global("sp-code", read_one("(list 1 2)"));
  int level = locals({{"sp-loc", num(7)}});
  // Each operand is evaluated to get code, which is then evaluated in turn; the last result
  // counts. The code sees the caller's local variables, so sp-loc gives 7 and can be assigned. A
  // failure ends the sequence, which is why (count) never runs.
  form_case const cases[] = {
      {"(_sys::eval)", "nil"},
      {"(_sys::eval (quote (if #f 1 2)))", "2"},
      {"(_sys::eval sp-code sp-code)", "(1 2)"},
      {"(_sys::eval (quote sp-loc))", "7"},
      {"(_sys::eval (quote (setq sp-loc 8)) (quote sp-loc))", "8"},
      {"(_sys::eval 5)", "5"},
      {"(_sys::eval (quote (list 1)) (quote (progn (request-gc) (list 2))))", "(2)"},
      {"(_sys::eval (quote (fail)) (count))", "error: failed"},
      {"(_sys::eval (fail))", "error: failed"},
      {"(_sys::eval (quote (quote a b)))", "error: quote: operand required"},
  };
  check_forms(*this, cases);
  EXPECT_EQ(qotest::calls, 0);
  // Evaluation may rewrite a form in place, as setq does with its places. Without the copy, the
  // list held by sp-code would change under the program that owns it.
  EXPECT_EQ(qotest::render(ev, code->get()), "(list 1 2)") << "the code was evaluated as a copy";
  env->reduce(level);
  // The extra values of the last evaluation stay.
  qo_element_t form = read_one("(_sys::eval (quote (values3)))");
  ASSERT_TRUE(ev._expand_and_fix(form, true, nullptr));
  ASSERT_TRUE(ev._eval(form, false));
  // values3 leaves 1 as the main value on the stack and two more beside it, which must survive the
  // return from _sys::eval.
  EXPECT_EQ(ev.stack.aux_values_length(), 2);
  EXPECT_EQ(ev.stack.pop().integer(), 1);
}

TEST_F(FormsTest, GotPCountsTheSuppliedParameters) {
  defun("sp-got", "((a b) (list (got? a b) (got? b) (got? a)))");
  // A count of zero is given as #f and not as 0, so the result can serve directly as a condition.
  form_case const cases[] = {
      {"(sp-got 1 2)", "(2 1 1)"}, {"(sp-got 1)", "(1 #f 1)"}, {"(sp-got)", "(#f #f #f)"}};
  check_forms(*this, cases);
  // The second value counts those not supplied.
  defun("sp-got2", "((a b c) (got? a b c))");
  qo_element_t form = read_one("(sp-got2 1)");
  ASSERT_TRUE(ev._expand_and_fix(form, true, nullptr));
  ASSERT_TRUE(ev._eval(form, false));
  ASSERT_EQ(ev.stack.aux_values_length(), 1);
  // One of three parameters was supplied: the main value is 1 and the extra value is 3 - 1 = 2.
  EXPECT_EQ(ev.stack.aux_value_get(0)->integer(), 2);
  EXPECT_EQ(ev.stack.pop().integer(), 1);
}

TEST_F(FormsTest, UniqueNamesPerFunction) {
  defun("sp-u1", "(() (list (unique foo) (unique foo) (unique bar)))");
  defun("sp-u2", "(() (unique foo))");
  qo_element_t form = read_one("(list (sp-u1) (sp-u2) (unique foo))");
  qo_element_t value;
  ASSERT_TRUE(ev.evaluate(form, false, &value, false));
  std::string text = value.show(false);
  qo_cons_t* in_u1 = value.get_cons()->part_car.get_cons();
  qo_element_t first = in_u1->part_car;
  // The same name within one function gives the same symbol. Another name, or the same name in
  // another function, gives a different one.
  EXPECT_TRUE(first.eq(in_u1->next_cons()->part_car)) << text;
  EXPECT_FALSE(first.eq(in_u1->next_cons()->next_cons()->part_car)) << text;
  EXPECT_FALSE(first.eq(value.get_cons()->next_cons()->part_car)) << text;
  // Only the leading semicolon and the trailing name are checked, because what stands between them
  // depends on the function.
  EXPECT_EQ(std::string(first.symbol()).front(), ';');
  EXPECT_EQ(std::string(first.symbol()).substr(std::string(first.symbol()).size() - 3), "foo");
  EXPECT_EQ(run("(unique foo)"), ";(nil)foo") << "no function at top level";
  form_case const cases[] = {{"(unique)", "error: too few args"},
                             {"(unique 5)", "error: 5 is not a symbol"}};
  check_forms(*this, cases);
}

TEST_F(FormsTest, TheCurrentFunction) {
  // The operand of ? counts calls outward: 0 is the function that is running, sp-q-in, and 1 is
  // its caller, sp-q-out.
  qo_closure_t* inner = defun("sp-q-in", "((n) (? n))");
  qo_closure_t* outer = defun("sp-q-out", "((n) (list (sp-q-in n)))");
  // Returns a copy of the first list element, as the list itself is released when the lambda ends.
  auto called = [&](char const* arg) {
    qo_element_t form = read_one(std::string("(sp-q-out ") + arg + ")");
    qo_element_t value;
    EXPECT_TRUE(ev.evaluate(form, false, &value, false)) << failure();
    return value.get_cons()->part_car;
  };
  EXPECT_EQ(called("0").get_closure(), inner);
  EXPECT_EQ(called("nil").show(false), "nil");
  EXPECT_EQ(called("1").get_closure(), outer);
  EXPECT_EQ(called("-1").get_closure(), outer) << "a negative count by its size";
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1 and the answer is the caller.
  EXPECT_EQ(called("4294967297").get_closure(), outer) << "taken as 32 bits";
  // More levels than there are active calls gives nil and no error.
  EXPECT_EQ(called("100").show(false), "nil");
  // This is the smallest 32-bit integer, whose size has no positive 32-bit counterpart. It gives
  // nil like any count that is out of range.
  EXPECT_EQ(called("-2147483648").show(false), "nil");
  // An operand that is already a function comes back unchanged.
  EXPECT_EQ(called("(function list)").get_sysfunc(), qotest::f_list);
  defun("sp-q-none", "(() (list (?) (? 0)))");
  qo_element_t value;
  qo_element_t form = read_one("(sp-q-none)");
  ASSERT_TRUE(ev.evaluate(form, false, &value, false));
  // Without an operand, ? means the same as (? 0).
  EXPECT_TRUE(value.get_cons()->part_car.eq(value.get_cons()->next_cons()->part_car));
  form_case const cases[] = {
      {"(?)", "nil"},
      {"(sp-q-in \"s\")", "error: invalid parameter"},
      {"(sp-q-in (fail))", "error: failed"},
  };
  check_forms(*this, cases);
}

// The quote handler is listed in the table; fixed code never reaches it.
TEST_F(FormsTest, TheQuoteHandler) {
  QoEvaluatorBase::special_func_t quote = ev.special_func_map[SYM_QUOTE];
  qo_element_t one = qotest::list_of({num(1)});
  // A handler receives the operands without the operator, and null when there are none. It reports
  // success by its return value and leaves one element on the stack in either case.
  ASSERT_TRUE(quote(&ev, one.get_cons(), false));
  EXPECT_EQ(ev.stack.pop().integer(), 1);
  ASSERT_TRUE(quote(&ev, nullptr, false));
  EXPECT_TRUE(ev.stack.pop().nullp());
  qo_element_t two = qotest::list_of({num(1), num(2)});
  EXPECT_FALSE(quote(&ev, two.get_cons(), false));
  EXPECT_TRUE(ev.stack.pop().is_none());
  EXPECT_EQ(failure(), "error: quote: operand required");
}

// Each form names itself on the condition list while it runs.
TEST_F(FormsTest, ConditionTextsOfTheForms) {
  // Expects the form to fail, then joins the names on the condition list from the innermost
  // outward. The interruption is captured at the end so that the next call starts clean.
  auto conditions_of = [&](char const* text) {
    qo_element_t form = read_one(text);
    EXPECT_FALSE(ev.evaluate(form, false, nullptr, false));
    std::string names;
    for (qo_cons_t* c = ev.interruption.conditions; c; c = c->next_cons())
      names += c->part_car.get_dynamic()->show(false) + " ";
    ev.capture_interruption();
    return names;
  };
  // sp-n is unbound, so the innermost form, setq, fails and the names run from there out to "if".
  EXPECT_EQ(conditions_of("(if (and (or (progn (cond (1 (setq sp-n 1)))))) 1)"),
            "\"setq\" \"cond\" \"progn\" \"or\" \"and\" \"if\" \"evaluating S-EXP...\" ");
  // _sys::eval starts an evaluation of its own, so the evaluation text appears twice, once on each
  // side of it.
  EXPECT_EQ(conditions_of("(_sys::eval (quote (fail)))"),
            "\"fail\" \"evaluating S-EXP...\" \"_sys::eval\" \"evaluating S-EXP...\" ");
  EXPECT_EQ(conditions_of("(? (fail))"), "\"fail\" \"unique\" \"evaluating S-EXP...\" ");
  // addr adds no entry of its own, so only the surrounding evaluation is listed.
  EXPECT_EQ(conditions_of("(addr 1)"), "\"evaluating S-EXP...\" ");
}

TEST_F(FormsTest, TheListOfOperators) {
  // A separate evaluator keeps the functions defined by the fixture out of the list.
  QoEvaluatorBase fresh;
  QoSmartPointer<qo_closure_t> closure(new qo_closure_t);
  fresh.set_builtin_function("sp-native", qotest::f_list);
  fresh.bind_function(name_of("sp-lisp"), closure);
  QoSmartPointer<qo_base_t> instance(new qotest::probe_t);
  qo_method_closure_t member{};
  member.instance = instance;
  member.var = new qo_var_t(qo_element_t().sysfunc(qotest::f_list));
  fresh.bind_function(name_of("sp-method"), qo_element_t().method_closure(&member));
  // Asks for the entry without giving it a function; such a name must not be listed as an
  // operator.
  fresh.get_func(name_of("sp-unbound"), true);
  qo_element_t list = fresh.current_operators();
  int specials = 0;
  std::string kinds;
  bool after_specials = false;
  // Each element is a pair of a symbol and its kind.
  for (qo_cons_t* c = list.get_cons(); c; c = c->next_cons()) {
    qo_cons_t* pair = c->part_car.get_cons();
    char const* kind = pair->part_cdr.symbol();
    // Comparing addresses is enough here, because symbols with the same name share one string.
    if (kind == SYM_SPECIAL) {
      EXPECT_FALSE(after_specials) << "special forms come first";
      ++specials;
      EXPECT_TRUE(fresh.special_func_map.count(pair->part_car.symbol()));
      continue;
    }
    after_specials = true;
    kinds += std::string(pair->part_car.symbol()) + "=" + kind + " ";
  }
  // Together with the lookup of each name above, the equal count shows that the table of special
  // forms is listed in full.
  EXPECT_EQ(specials, static_cast<int>(fresh.special_func_map.size()));
  EXPECT_NE(kinds.find("sp-native=native "), std::string::npos) << kinds;
  EXPECT_NE(kinds.find("sp-lisp=lisp "), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("sp-method"), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("sp-unbound"), std::string::npos) << kinds;
  // member and instance are declared after fresh and so are destroyed before it. The entry bound
  // to them is removed while they still exist.
  fresh.bind_function(name_of("sp-method"), nullptr);
}

}  // namespace
