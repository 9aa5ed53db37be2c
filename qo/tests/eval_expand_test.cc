#include <gtest/gtest.h>

#include <string>

#include "forms_test_support.h"

using qotest::FormsTest;
using qotest::name_of;
using qotest::num;
using qotest::read_one;
using qotest::render;
using qotest::symbol_of;

namespace {

struct expansion_case {
  char const* text;
  char const* fixed;     // after the fixing pass
  char const* expanded;  // after expansion alone
};

TEST_F(FormsTest, WhatThePassMakesOfAForm) {
  global("expand-g", num(1));
  expansion_case const cases[] = {
      {"(quote (a b))", "'(a b)", "(quote (a b))"},
      {"(list (quote x) 'y)", "(fn:list 'x 'y)", "(list (quote x) (quote y))"},
      {"(if expand-g (list 1) 2)", "(sf:if expand-g (fn:list 1) 2)", "(if expand-g (list 1) 2)"},
      {"(nosuch (list))", "(nosuch (fn:list))", "(nosuch (list))"},
      {"(5 (list))", "(5 (fn:list))", "(5 (list))"},
      {"[1 + 2 * 3]", "(fn:+ 1 (fn:* 2 3))", "(+ 1 (* 2 3))"},
      {"[]", "nil", "nil"},
      {"(function list)", "(sf:function ##(VOID-PTR", "(function list)"},
      {"(function nosuch)", "(sf:function nosuch)", "(function nosuch)"},
      {"(function (lambda (x) x))", "(sf*:lambda (x) x)", "(lambda (x) x)"},
      {"((lambda (x) (list x)) 1)", "(L:(lambda (x) (list x)) 1)", "(L:(lambda (x) (list x)) 1)"},
      {"((list) (list))", "(R:(fn:list) (fn:list))", "(R:(list) (list))"},
      {"(cond ((list) 1) (2 (list)))", "(sf:cond ((fn:list) 1) (2 (fn:list)))",
       "(cond ((list) 1) (2 (list)))"},
      {"(unique (list))", "(sf:unique (list))", "(unique (list))"},
      {"(progn . (list))", "(sf:progn list)", "(progn list)"},
      {"(list 1 . 2)", "(fn:list 1 . 2)", "(list 1 . 2)"},
  };
  for (auto const& c : cases) {
    std::string fixed_text = fixed(c.text);
    EXPECT_EQ(fixed_text.substr(0, std::string(c.fixed).size()), c.fixed) << c.text;
    EXPECT_EQ(fixed(c.text, false), c.expanded) << c.text;
  }
}

TEST_F(FormsTest, MalformedFormsFailTheWalk) {
  struct {
    char const* text;
    char const* error;
  } const cases[] = {
      {"(quote a b)", "error: quote: operand required"},
      {"(quote)", "error: quote: operand required"},
      {"(quote a . b)", "error: quote: operand required"},
      {"(list (quasiquote))", "error: quasiquote: operand required"},
      {"(%foo 1)", "error: unusable form: (%foo ..)"},
      {"(list (%%bar))", "error: unusable form: (%%bar ..)"},
      {"[1 +]", "error: iexpr: aaaaaaaaaaaaaaaaaa!"},
      {"(list [a b])", "error: iexpr: b is not a binary operator"},
      {"(function)", "error: wrong number of arguments 0"},
      {"(function a b)", "error: wrong number of arguments 2"},
      {"(function 1)", "error: 1 is not a symbol"},
      {"(cond (1) 5)", "error: 5"},
      {"(cond (1) ())", "error: nil"},
      {"(got?)", "error: illegal syntax"},
      {"(got? expand-nothing)", "error: not a lambda-list parameter"},
      {"`(a \\b)", "error: too much backslashes"},
      {"((quote a b) 1)", "error: quote: operand required"},
      {"(list 1 (list (quote)))", "error: quote: operand required"},
      {"(values::bind)", "error: variable specification expected"},
      {"(values::bind 5 1)", "error: 5 is not a list"},
      {"(values::bind (a . b) 1)", "error: (a . b) is not a list"},
      {"(values::bind (a))", "error: expression required"},
      {"(values::bind (5))", "error: expression required"},
      {"(values::bind (a 5) 1)", "error: illegal variable specification: 5 is not a symbol"},
      {"(values::bind (5) (quote))", "error: quote: operand required"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(fixed(c.text), c.error) << c.text;
    EXPECT_TRUE(ev.call_stack.empty()) << "condition texts are popped";
  }
  EXPECT_EQ(fixed("(cond 5)", false), "error: 5") << "expansion checks the syntax too";
  EXPECT_EQ(fixed("(got?)", false), "error: illegal syntax");
  EXPECT_EQ(fixed("(got? x)", false), "(got? x)") << "parameters are checked when fixing";
  EXPECT_EQ(fixed("(values::list)"), "(sf:values::list)") << "its handler checks it";
}

TEST_F(FormsTest, ConditionTextsNameTheSyntaxBeingExpanded) {
  auto conditions_of = [&](char const* text) {
    qo_element_t form = read_one(text);
    EXPECT_FALSE(ev._expand_and_fix(form, true, nullptr));
    std::string names;
    for (qo_cons_t* c = ev.interruption.conditions; c; c = c->next_cons())
      names += c->part_car.get_dynamic()->show(false) + ";";
    ev.capture_interruption();
    return names;
  };
  EXPECT_EQ(conditions_of("(cond 5)"), "\"Expanding let(or let*) syntax...\";");
  EXPECT_EQ(conditions_of("(function 1)"), "\"Expanding function syntax...\";");
  EXPECT_EQ(conditions_of("(got?)"), "\"expanding got? syntax\";");
}

// Locals resolve to indexes relative to the top of the records, so a form
// fixed once reads the innermost variable of each name wherever it runs.
TEST_F(FormsTest, LocalsOfTheCurrentFrameBecomeIndexes) {
  global("lx", num(0));
  int outer = locals({{"lx", num(1)}, {"ly", num(2)}});
  EXPECT_EQ(fixed("(list lx ly z *lx)"), "(fn:list <-2> <-1> z *lx)");
  EXPECT_EQ(run("(list lx ly)"), "(1 2)");
  int inner = locals({{"lx", num(10)}});  // shadows x
  qo_element_t form = read_one("(list lx ly)");
  EXPECT_EQ(fix_form(form), "(fn:list <-1> <-2>)");
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(ev.stack.pop().show(false), "(10 2)");
  env->reduce(inner);
  EXPECT_EQ(run("(list lx ly)"), "(1 2)");
  env->reduce(outer);
  EXPECT_EQ(run("lx"), "0") << "back to the global";

  // A name defined twice in one group is one variable.
  outer = locals({{"lx", num(1)}, {"lx", num(2)}});
  EXPECT_EQ(env->get_current_lexical_level(), outer + 1);
  EXPECT_EQ(run("lx"), "2");
  env->reduce(outer);
}

// Code fixed in one layout runs in the same layout with other variables:
// the index designates the record, not the variable.
TEST_F(FormsTest, AnIndexDesignatesTheRecordNotTheVariable) {
  int level = locals({{"a", num(1)}, {"b", num(2)}});
  qo_element_t form = read_one("(list b a)");
  EXPECT_EQ(fix_form(form), "(fn:list <-1> <-2>)");
  env->reduce(level);
  locals({{"p", num(5)}, {"q", num(6)}});
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(ev.stack.pop().show(false), "(6 5)");
  env->reduce(level);
}

// Scopes imported at run time sit between a reference and its record; the
// fix-time opener counts them and the run time corrects by their sizes.
TEST_F(FormsTest, ImportedScopesAreCorrectedFor) {
  int level = locals({{"s-x", num(1)}});
  env->localdef_begin();
  env->create_null_var()->flag_for_dynamic_local_scope();
  env->localdef_end();
  qo_element_t form = read_one("(list s-x)");
  EXPECT_EQ(fix_form(form), "(fn:list <-2/1>)");
  env->reduce(level + 1);
  // At run time the opener is followed by the scope's three variables.
  env->localdef_begin();
  env->create_null_var()->flag_for_dynamic_local_scope();
  for (char const* name : {"s-a", "s-x", "s-c"})
    env->create_local_var(name_of(name), nullptr, false);
  env->localdef_end();
  env->push_dynamic_local_scope_depth(3);
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(ev.stack.pop().show(false), "(1)") << "the enclosing s-x, not the scope's";
  env->pop_dynamic_local_scope_depth();
  env->reduce(level);
}

// Inside a closure being compiled, the locals of the code around it belong
// to another frame: they are reached only through their cell, and only
// when named "@..." or of the same region; the closure then uses them.
TEST_F(FormsTest, LocalsOfEnclosingFrames) {
  int level = locals({{"o-x", num(1)}, {"@o-y", num(2)}, {"*o-z", num(3)}});
  env->enter_closure(false, true);
  bool uses_outer = false;
  EXPECT_EQ(fixed("(list o-x *o-z)", true, &uses_outer), "(fn:list o-x *o-z)");
  EXPECT_FALSE(uses_outer);
  EXPECT_EQ(fixed("(list @o-y)", true, &uses_outer), "(fn:list <cell>)");
  EXPECT_TRUE(uses_outer);
  uses_outer = false;
  EXPECT_EQ(fixed("(list @o-unbound)", true, &uses_outer), "(fn:list @o-unbound)");
  EXPECT_TRUE(uses_outer) << "an \"@\" name may be found at run time";
  uses_outer = false;
  EXPECT_EQ(fixed("(list @o-y)", false, &uses_outer), "(list @o-y)");
  EXPECT_TRUE(uses_outer) << "expansion alone reports it too";
  env->leave_closure();

  // A frame of the same region (no call) reaches them all by cell.
  env->enter_closure(false, false);
  uses_outer = false;
  qo_element_t form = read_one("(list o-x @o-y)");
  EXPECT_EQ(fix_form(form, true, &uses_outer), "(fn:list <cell> <cell>)");
  EXPECT_TRUE(uses_outer);
  EXPECT_TRUE(form.get_cons()->next_cons()->part_car.var()->_import) << "marked imported";
  env->leave_closure();
  env->reduce(level);
  // The cells are the variables themselves, which outlive the records.
  ASSERT_TRUE(ev._eval(form, false));
  EXPECT_EQ(ev.stack.pop().show(false), "(1 2)");
}

// A closure that reads an "@" variable of its maker keeps that variable.
TEST_F(FormsTest, ClosuresKeepTheOuterVariablesTheyName) {
  int level = locals({{"@k-n", num(5)}});
  EXPECT_EQ(run("(list ((lambda (x) (+ x @k-n)) 1))"), "(6)");
  qo_element_t source = read_one("(lambda (x) (+ x @k-n))");
  qo_element_t closure;
  ASSERT_TRUE(ev.evaluate(source, false, &closure, false));
  ASSERT_TRUE(closure.get_closure()->is_lexical());
  env->reduce(level);
  qo_element_t arg = num(10);
  EXPECT_EQ(ev.funcall(closure, 1, &arg, false).integer(), 15);
}

TEST_F(FormsTest, LocalFunctionBindingsAreCalledThroughTheirVariable) {
  ev.set_builtin_function("macrocall", qotest::f_list);  // stands in for the macro-call form
  qo_element_t fn = qo_element_t().sysfunc(qotest::f_add);
  int level = locals({{"%lf", fn}, {"x%lm", fn}});
  EXPECT_EQ(fixed("(lf 1 2)"), "(fn:funcall <-2> 1 2)");
  EXPECT_EQ(fixed("(lf)"), "(fn:funcall <-2>)");
  EXPECT_EQ(fixed("(lm 1)"), "(fn:macrocall <-1> 1)");
  EXPECT_EQ(fixed("(lf 1 2)", false), "(lf 1 2)") << "only when fixing";
  EXPECT_EQ(run("(lf 1 2)"), "3");
  EXPECT_EQ(fixed("(function lf)"), "(sf:function <-2>)");
  EXPECT_EQ(run("(list (function lf))").substr(0, 19), "(##(SYSTEM-FUNCTION");
  env->enter_closure(false, true);
  bool uses_outer = false;
  EXPECT_EQ(fixed("(function lf)", true, &uses_outer), "(sf:function <cell>)");
  EXPECT_TRUE(uses_outer);
  env->leave_closure();
  env->reduce(level);
  level = locals({{"%lf", num(5)}});
  EXPECT_EQ(run("(function lf)"), "error: 5 is not a function");
  env->reduce(level);
}

// Macros are called with their argument forms and their result replaces
// the form, walked again; a list result is copied first.
qo_element_t expansion_of_twice;
qo_element_t m_twice(int, qo_element_t* argv, QoEvaluatorBase*, bool) {
  // (twice x) => (+ x x), built around one shared constant tail.
  qo_cons_t* tail = expansion_of_twice.get_cons();
  return qotest::list_of({symbol_of("+"), argv[0], tail->part_car});
}
qo_element_t m_const(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return argc ? argv[0] : num(7);
}
qo_element_t m_shared(int, qo_element_t*, QoEvaluatorBase*, bool) { return expansion_of_twice; }
qo_element_t m_fails(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->return_error("macro failed");
}
// Expands into a call of itself with one argument less, down to its last.
qo_element_t m_peel(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  GCAdmin.gc_start();  // the form being expanded is held by nothing but the pass
  if (argc == 1) return argv[0];
  qo_element_t form = qotest::list_of({symbol_of("peel")});
  qo_cons_t* last = form.get_cons();
  for (int i = 1; i < argc; ++i) {
    last->part_cdr = qotest::list_of({argv[i]});
    last = last->next_cons();
  }
  return form;
}
// Records that a macro of this name is being defined by the form.
qo_element_t m_define(int, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  ev->_current_defined_macronames.insert(argv[0].symbol());
  ev->_current_defined_symbol_macronames.insert(argv[0].symbol());
  return qo_element_t();
}

TEST_F(FormsTest, MacroCalls) {
  expansion_of_twice = qotest::list_of({qotest::list_of({symbol_of("list"), num(1)})});
  QoSmartGuardedPointer<qo_base_t> root(expansion_of_twice.get_dynamic());  // a macro collects
  qo_element_t shared = expansion_of_twice.get_cons()->part_car;
  struct {
    char const* name;
    qo_sysfunc_t fn;
  } const macros[] = {{"twice", m_twice}, {"const", m_const}, {"shared", m_shared},
                      {"fails", m_fails}, {"peel", m_peel},   {"define-m", m_define}};
  for (auto [name, fn] : macros) {
    ev.set_builtin_function(name, fn);
    ev.get_func(name_of(name), false)->set_macro_flag(true);
  }
  EXPECT_EQ(fixed("(twice (list 2))"), "(fn:+ (fn:list 2) (fn:list 1))");
  EXPECT_EQ(fixed("(list (const))"), "(fn:list 7)");
  EXPECT_EQ(fixed("(list (const (list x)))"), "(fn:list (fn:list x))");
  EXPECT_EQ(fixed("(list (shared))"), "(fn:list (R:(fn:list 1)))");
  EXPECT_EQ(render(ev, shared), "(list 1)") << "the macro's own list is never fixed";
  EXPECT_EQ(fixed("(list (fails))"), "error: macro failed");
  EXPECT_EQ(fixed("(peel 1 2 3 (list 4))"), "(fn:list 4)");
  EXPECT_EQ(fixed("(list (twice 1))", false), "(list (+ 1 (list 1)))");
  EXPECT_EQ(run("(twice 20)"), "error: not a number (1)");
  EXPECT_EQ(run("(list (const 5) (const))"), "(5 7)");

  // expand rewrites the caller's own list.
  qo_element_t mine = read_one("(list (const 3) 4)");
  qo_element_t expanded = ev.expand(mine);
  EXPECT_EQ(render(ev, mine), "(list 3 4)");
  EXPECT_TRUE(expanded.eq(mine));
  EXPECT_TRUE(ev.expand(read_one("(fails)")).is_none());
  EXPECT_EQ(failure(), "error: macro failed");

  // A macro defined by the form being expanded: its calls wait for the run.
  EXPECT_EQ(fixed("(progn (define-m later) (later 1) later)"),
            "(sf:progn nil (sf:_sys::eval '(later 1)) (sf:_sys::eval 'later))");
  EXPECT_TRUE(ev._current_defined_macronames.empty()) << "the names live for one expansion";
  EXPECT_EQ(fixed("(progn (later 1) later)"), "(sf:progn (later 1) later)");

  // A macro called with arguments that are not a proper list.
  EXPECT_EQ(fixed("(list (const 1 . 2))"), "(fn:list 1)");
  expansion_of_twice.nil();
}

TEST_F(FormsTest, SymbolMacros) {
  env->register_symbol_macro(name_of("sm-one"), read_one("(list 1)"));
  env->register_symbol_macro(name_of("sm-atom"), num(5));
  EXPECT_EQ(fixed("(list sm-one sm-atom)"), "(fn:list (fn:list 1) 5)");
  EXPECT_EQ(render(ev, env->symbol_macros[name_of("sm-one")]), "(list 1)")
      << "a fresh copy each time";
  EXPECT_EQ(run("(list sm-one sm-one)"), "((1) (1))");
  int level = locals({{"%%%sm-local", read_one("(list 2)")}});
  EXPECT_EQ(fixed("(list sm-local)"), "(fn:list (sf:_sys::eval <-1>))");
  EXPECT_EQ(run("sm-local"), "(2)");
  env->reduce(level);
  env->symbol_macros.clear();
}

// Expands into a call of itself, in place.
qo_element_t m_self(int, qo_element_t*, QoEvaluatorBase*, bool) {
  return qotest::list_of({symbol_of("self")});
}
// Expands into a call of list around a call of itself.
qo_element_t m_nest(int, qo_element_t*, QoEvaluatorBase*, bool) {
  return qotest::list_of({symbol_of("list"), qotest::list_of({symbol_of("nest")})});
}

// How many calls of one argument stand inside one another in a form.
int nesting(qo_element_t const& form) {
  int depth = 0;
  for (qo_cons_t* c = form.get_cons(); c && c->next_cons(); c = c->next_cons()->part_car.get_cons())
    ++depth;
  return depth;
}

// A macro or symbol macro whose expansion holds itself fails after as many
// expansions as calls may nest, in place or nested, however much native stack
// is left.
TEST_F(FormsTest, ExpansionsThatHoldThemselves) {
  ev.set_builtin_function("self", m_self);
  ev.get_func(name_of("self"), false)->set_macro_flag(true);
  ev.set_builtin_function("nest", m_nest);
  ev.get_func(name_of("nest"), false)->set_macro_flag(true);
  env->register_symbol_macro(name_of("sm-self"), symbol_of("sm-self"));
  env->register_symbol_macro(name_of("sm-nest"), read_one("(list sm-nest)"));
  for (char const* text : {"(self)", "(nest)", "sm-self", "sm-nest"}) {
    qo_element_t form = read_one(text);
    std::string outcome;
    qotest::run_with_stack(256 << 20, [&] { outcome = fix_form(form); });
    EXPECT_EQ(outcome, "error: nesting too deep") << text;
    EXPECT_LE(nesting(form), QO_STACK_CAPACITY) << text;
  }
  env->symbol_macros.clear();
}

// Nothing after a back-quote is fixed but what stands at depth 0 behind an
// unquote; the back-quote form itself is routed to its handler.
TEST_F(FormsTest, BackQuotedTemplates) {
  int level = locals({{"bq-x", num(1)}});
  EXPECT_EQ(
      fixed("`(bq-x ,bq-x ,@(list bq-x) (a ,bq-x))"),
      "(sf:;back-quote (bq-x (unquote <-1>) (unquote-splicing (fn:list <-1>)) (a (unquote <-1>))))");
  EXPECT_EQ(fixed("`(a `(b ,(c ,bq-x)))"),
            "(sf:;back-quote (a (quasiquote (b (unquote (c (unquote <-1>)))))))");
  EXPECT_EQ(fixed("`(a `(b \\(c ,bq-x)))"),
            "(sf:;back-quote (a (quasiquote (b (0+23456789;backslash; (c (unquote <-1>)))))))");
  EXPECT_EQ(fixed("`(a \\(b))"), "error: too much backslashes");
  EXPECT_EQ(fixed("`(a `(b ,(c (quote d e))))"),
            "(sf:;back-quote (a (quasiquote (b (unquote (c (quote d e)))))))");
  EXPECT_EQ(fixed("`(a ,(quote d e))"), "error: quote: operand required");
  env->reduce(level);
}

TEST_F(FormsTest, GotPTakesOnlyLambdaListParameters) {
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  env->create_local_var(name_of("gp-a"), nullptr, false)->__this_is_lambdalist_parameter();
  env->create_local_var(name_of("gp-b"), nullptr, false);
  env->localdef_end();
  EXPECT_EQ(fixed("(got? gp-a)"), "(sf:got? <-2>)");
  EXPECT_EQ(fixed("(got? gp-a gp-b)"), "error: not a lambda-list parameter");
  EXPECT_EQ(fixed("(got? (list))"), "error: not a lambda-list parameter");
  env->reduce(level);
}

// A circular form is refused, and the pass is native recursion with a depth
// limit.
TEST_F(FormsTest, CircularAndDeepCode) {
  qo_element_t form = read_one("(list (list 1) (list 2))");
  qo_cons_t* last = form.get_cons()->last();
  last->part_cdr = form;  // (list (list 1) (list 2) list (list 1) ...
  EXPECT_EQ(fix_form(form, false), "error: circular list");
  last->part_cdr = form.get_cons()->part_cdr;  // (list . ring of arguments)
  EXPECT_EQ(fix_form(form, false), "error: circular list");
  last->part_cdr.nil();
  EXPECT_EQ(render(ev, form), "(list (list 1) (list 2))");

  qo_element_t deep = num(1);
  for (int i = 0; i < 50000; ++i) deep = qotest::list_of({symbol_of("list"), deep});
  qotest::run_with_stack(2 << 20, [&] { EXPECT_EQ(fix_form(deep), "error: nesting too deep"); });
  qo_element_t car_cycle = read_one("(list 1)");
  car_cycle.get_cons()->next_cons()->part_car = car_cycle;
  qotest::run_with_stack(2 << 20,
                         [&] { EXPECT_EQ(fix_form(car_cycle, false), "error: nesting too deep"); });
  car_cycle.get_cons()->next_cons()->part_car.nil();
}

}  // namespace
