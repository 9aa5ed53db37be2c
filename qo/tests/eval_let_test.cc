/*
 * Checks the forms that bind names (the let family, global definitions, dynamic-let, import-let
 * and scope) in two stages: what the fixing pass turns them into, and what they yield when
 * evaluated. Tables pair a source text with the exact text expected back; fixed stops after the
 * pass, while run also evaluates. The cases of one table share one evaluator and environment, so a
 * global left by one case is seen by the later ones and their order matters. The fixture adds a
 * few library built-ins to what FormsTest sets up, because some cases save, copy and compare
 * scopes by calling them.
 */
#include <gtest/gtest.h>

#include <string>

#include "forms_test_support.h"
#include "qo/builtin.h"

using qotest::FormsTest;
using qotest::name_of;
using qotest::num;

namespace {

// The forms under test with the library's scope and promise built-ins.
struct BindingTest : FormsTest {
  // Overriding SetUp replaces the base version, so it has to be called here, and first: the loop
  // adds to the evaluator that FormsTest prepares.
  void SetUp() override {
    FormsTest::SetUp();
    for (func_register_t const& f : __qo_funcs(QO_FUNCS)) {
      // "-scope" may stand anywhere in the name, which lets in save-scope-without as well as
      // save-scope and copy-scope; the other three names must match whole.
      std::string name = f.name;
      if (name == "force" || name.find("-scope") != std::string::npos || name == "equal?" ||
          name == "eq?")
        ev.set_builtin_function(f.name, f.funcp);
    }
  }
};

// One table row. In the tables given to fixed, result is the rewritten form or the error of the
// walk instead of a value.
struct run_case {
  char const* text;
  // Compared in full, so a message that ends in a newline needs it here too.
  char const* result;  // printed value, or "error: " and the message
};

// N is deduced from the array, so a table can grow without a count to keep in step. The fixture is
// a parameter because a free function has no access to run otherwise.
template <size_t N>
void check_runs(FormsTest& t, run_case const (&cases)[N]) {
  for (run_case const& c : cases) EXPECT_EQ(t.run(c.text), c.result) << c.text;
}

TEST_F(BindingTest, TheFixingPassRewritesTheBindingLists) {
  // A binding list becomes two lists, the inits and the names, and a local becomes an index
  // counted back from the last name. let lists the names in reverse: with (b a), a is <-1> and b
  // is <-2>. let* keeps their order, so each init counts only the names before it: in (b a) the a
  // is <-1>, and in the body b has taken that index. A name without an init gets nil. The operand
  // of delay stays as written, while those of scope and defvar are fixed.
  run_case const cases[] = {
      {"(let ((a 1) (b 2)) b)", "(sf:let ((1 2) (b a)) <-2>)"},
      {"(let* ((a 1) (b 2)) b)", "(sf:let* ((1 2) (a b)) <-1>)"},
      {"(export-let (a (b (list))) a)", "(sf:export-let ((nil (fn:list)) (b a)) <-1>)"},
      {"(blind-let ((a 1)) a)", "(sf:blind-let ((1) (a)) <-1>)"},
      {"(blind-let* ((a 1) (b a)) b)", "(sf:blind-let* ((1 <-1>) (a b)) <-1>)"},
      {"(let () 1)", "(sf:let nil 1)"},
      {"(let* ((a 1) (a (list a))) a)", "(sf:let* ((1 (fn:list <-1>)) (a a)) <-1>)"},
      {"(dynamic-let (a) a)", "(sf:dynamic-let (a) <-1>)"},
      {"(scope 1 (list))", "(sf:scope 1 (fn:list))"},
      {"(defvar a (list) (list))", "(sf:defvar a (fn:list) (fn:list))"},
      {"(delay (list))", "(sf:delay (list))"},
  };
  for (run_case const& c : cases) EXPECT_EQ(fixed(c.text), c.result) << c.text;
  // Expansion alone walks the inits and the body and rewrites nothing.
  EXPECT_EQ(fixed("(let ((a [1 + 2]) b (c)) [a * 2])", false), "(let ((a (+ 1 2)) b (c)) (* a 2))");
}

TEST_F(BindingTest, MalformedBindingFormsFailTheWalk) {
  // No case here is evaluated; the pass itself must fail. A variable is a bare symbol or a proper
  // list of exactly a name and an init, so (a), (a 1 2) and (a . 1) are all refused. Errors inside
  // inits and bodies come through unchanged. import-let looks for its names during the walk, and a
  // local of the same running code does not count as free.
  run_case const cases[] = {
      {"(let ((a 1 2)) a)", "error: let: illegal variable specification (a 1 2)"},
      {"(let* ((a)) a)", "error: let*: illegal variable specification (a)"},
      {"(export-let ((a . 1)) a)", "error: export-let: illegal variable specification (a . 1)"},
      {"(let ((a 1) . b) a)", "error: let: illegal variable specification ((a 1) . b)"},
      {"(let (1) 1)", "error: let: 1 is not a symbol"},
      {"(blind-let* (((a) 1)) 1)", "error: blind-let*: (a) is not a symbol"},
      {"(let (:k) 1)", "error: let: :k is not a symbol"},
      {"(let)", "error: let: list of variable specifications expected"},
      {"(let 5 1)", "error: let: list of variable specifications expected"},
      {"(let ((a (quote))) a)", "error: quote: operand required"},
      {"(let* ((a 1) (b (quote))) a)", "error: quote: operand required"},
      {"(let ((a 1)) (quote))", "error: quote: operand required"},
      {"(dynamic-let)", "error: too fer arg"},
      {"(dynamic-let 5)", "error: illegal variable specification 5"},
      {"(dynamic-let (a . b))", "error: illegal variable specification (a . b)"},
      {"(dynamic-let (a 1))", "error: illegal variable name: 1 is not a symbol"},
      {"(import-let)", "error: list of imported variable specifications expected"},
      {"(import-let 5)", "error: list of imported variable specifications expected"},
      {"(import-let (1))", "error: 1 is not a symbol"},
      {"(import-let (bind-nosuch))", "error: could not find free variable bind-nosuch"},
      {"(let ((a 1)) (import-let (a) a))", "error: could not find free variable a"},
      {"(scope)", "error: too few arg"},
      {"(scope (quote))", "error: quote: operand required"},
      {"(scope 1 (quote))", "error: quote: operand required"},
      {"(defvar x (quote))", "error: quote: operand required"},
  };
  for (run_case const& c : cases) EXPECT_EQ(fixed(c.text), c.result) << c.text;
}

TEST_F(BindingTest, TheLetFamily) {
  global("bind-g", num(10));
  // let evaluates its inits outside the new bindings, so the inner b gets the outer a: (2 1). let*
  // lets each init see the earlier names, so a becomes 1 + 1 = 2. The blind forms hide outer
  // locals from the body but not from the inits: z is 1 and w is 1 + 1 = 2. Globals stay visible,
  // and starred names are hidden too.
  run_case const cases[] = {
      {"(let ((a 1) (b 2)) (list a b))", "(1 2)"},
      {"(let (a b) (list a b))", "(nil nil)"},
      {"(let ((a 1)) (let ((a 2) (b a)) (list a b)))", "(2 1)"},
      {"(let* ((a 1) (b (+ a 1))) (list a b))", "(1 2)"},
      {"(let* ((a 1) (a (+ a 1))) a)", "2"},
      {"(let ((a 1)) (setq a 5) a)", "5"},
      {"(let ((a 1)))", "nil"},
      {"(let () 1 2)", "2"},
      {"(let ((a (values3))) a)", "1"},
      {"(let ((a 1)) (let ((b 2)) (let* ((c (+ a b))) (list a b c))))", "(1 2 3)"},
      {"(let ((y 1)) (blind-let ((z y)) z))", "1"},
      {"(let ((y 1)) (blind-let* ((z y) (w (+ z y))) w))", "2"},
      {"(let ((y 1)) (blind-let ((z 2)) y))", "error: unbound variable y\n"},
      {"(let ((y 1)) (blind-let* ((z 2)) y))", "error: unbound variable y\n"},
      {"(let ((y 1)) (blind-let ((z 2)) bind-g))", "10"},
      {"(let ((y 1)) (blind-let () (_sys::eval (quote y))))", "error: unbound variable y\n"},
      {"(let ((*y 1)) (blind-let () *y))", "error: unbound variable *y\n"},
      {"(let ((*y 1)) (blind-let* () (save-scope)))", "##(SCOPE)"},
      {"(let ((a 1)) (let ((b (fail))) b))", "error: failed"},
      {"(let ((a 1) (b (fail)) (c (count))) a)", "error: failed"},
      {"(let* ((a 1) (b (fail)) (c (count))) a)", "error: failed"},
      {"(let ((a 1)) (fail))", "error: failed"},
  };
  check_runs(*this, cases);
  // The printed error is the same whether or not (count) ran, so only the counter can tell.
  EXPECT_EQ(qotest::calls, 0) << "the inits after a failing one are not evaluated";
  EXPECT_EQ(run("(let ((*y 1)) (blind-let () (list (save-scope) (copy-scope))))"),
            "(##(SCOPE) ##(SCOPE))");
}

TEST_F(BindingTest, GlobalDefinitions) {
  // These rows build on each other. A second defvar keeps the old value unless its third operand
  // is true: 2 and then 3 with nil leave bind-x at 1, and 3 with (count) replaces it. setq on a
  // constant gives no error and leaves it at 1, but defconst with a true third operand does change
  // it. Neither form may take over a variable of the other kind.
  run_case const cases[] = {
      {"(defvar bind-x 1)", "1"},
      {"(defvar bind-x 2)", "1"},
      {"(list bind-x (defvar bind-x 3 nil) bind-x)", "(1 1 1)"},
      {"(defvar bind-x 3 (count))", "3"},
      {"bind-x", "3"},
      {"(defvar bind-empty)", "nil"},
      {"(defconst bind-c 1)", "1"},
      {"(progn (setq bind-c 5) bind-c)", "1"},
      {"(defconst bind-c 2)", "1"},
      {"(defconst bind-c 2 1)", "2"},
      {"(defvar bind-c 3)", "error: bind-c is not a non-const variable"},
      {"(defconst bind-x 3)", "error: bind-x is not a const variable"},
      {"(defvar)", "error: too few arg"},
      {"(defvar 5)", "error: 5 is not a symbol"},
      {"(defvar bind-f (fail))", "error: failed"},
      {"(defvar bind-x (fail) 1)", "error: failed"},
      {"(defvar bind-x 1 (fail))", "error: failed"},
      {"(let ((a 7)) (defvar bind-l a))", "7"},
      {"(defvar %bind-fn 5)", "5"},
  };
  check_runs(*this, cases);
  EXPECT_EQ(run("bind-x"), "3") << "a failing definition changes nothing";
  // The init fails before the variable is made, so not even an empty one remains.
  EXPECT_EQ(env->fetch_global_var(name_of("bind-f")), nullptr);
  EXPECT_TRUE(env->fetch_global_var(name_of("bind-c"))->is_constant());
  EXPECT_FALSE(env->fetch_global_var(name_of("bind-x"))->is_constant());
  // The leading "%" sends the definition to the function table, under the name without it.
  EXPECT_EQ(ev.get_func(name_of("bind-fn"), false)->get_value().show(false), "5");
}

TEST_F(BindingTest, RebindingAndImporting) {
  global("bind-i", num(1));
  // dynamic-let rebinds lexical variables that already exist, so setq inside it changes the outer
  // a; a global such as bind-i does not qualify. import-let takes globals and variables captured
  // by a closure: the captured a starts at 1 and two calls raise it to 3.
  run_case const cases[] = {
      {"(let ((a 1)) (dynamic-let (a) (setq a 2)) a)", "2"},
      {"(let ((a 1) (b 2)) (dynamic-let (b a) (list a b)))", "(1 2)"},
      {"(dynamic-let () 1)", "1"},
      {"(dynamic-let (bind-nosuch) 1)", "error: could not find lexical variable `bind-nosuch'"},
      {"(let ((a 1)) (dynamic-let (a bind-i) 1))",
       "error: could not find lexical variable `bind-i'"},
      {"(import-let (bind-i) (setq bind-i 5))", "5"},
      {"bind-i", "5"},
      {"(import-let () 1)", "1"},
      {"(import-let (bind-i))", "nil"},
      {"(let ((f (let ((a 1)) (lambda () (import-let (a) (setq a (+ a 1))))))) (funcall f) "
       "(funcall f))",
       "3"},
  };
  check_runs(*this, cases);
}

// A scope body's plain names keep what they meant when the body was fixed;
// only lookups made as the body runs see the scope's own variables.
TEST_F(BindingTest, Scopes) {
  global("x", num(0));
  // Where a scope lists a name twice the first entry wins, so x is 1 and not 3. Nested scopes add
  // up, with the outer x still found inside the inner one. Assignment in scope writes through to
  // the scope object, hence 7, while after scope' the original still holds 1.
  run_case const cases[] = {
      {"(scope (let ((x 1)) (save-scope)) (list x (_sys::eval (quote x))))", "(0 1)"},
      {"(let ((a 1)) (scope (let ((x 2)) (save-scope)) (list a (_sys::eval (quote (list a x))))))",
       "(1 (1 2))"},
      {"(let ((a 1) (b 2)) (scope ##{SCOPE (x . 1)(y . 3)(z . 4)} (list a b (_sys::eval (quote "
       "(list a b x y z))))))",
       "(1 2 (1 2 1 3 4))"},
      {"(let ((a 1)) (scope ##{SCOPE (x . 1)(x . 3)(z . 4)} (list a (_sys::eval (quote (list a x "
       "z))))))",
       "(1 (1 1 4))"},
      {"(let ((a 1)) (let ((k 2)) (scope ##{SCOPE (x . 3)} (scope ##{SCOPE (y . 4)(w . 5)} (list a "
       "k (_sys::eval (quote (list a k x y w))))))))",
       "(1 2 (1 2 3 4 5))"},
      {"(let ((s (let ((*v 1)) (save-scope)))) (scope s (setq *v 7)) (scope s *v))", "7"},
      {"(let ((s (let ((v 1)) (copy-scope)))) (scope' s (_sys::eval (quote (setq v 7)))) (scope s "
       "(_sys::eval (quote v))))",
       "1"},
      {"(scope ##{SCOPE} 1 2)", "2"},
      {"(scope ##{SCOPE (y . 2)})", "nil"},
      {"(scope 5)", "error: scope object required"},
      {"(scope (fail) 1)", "error: failed"},
      {"(scope ##{SCOPE (y . 2)} (fail))", "error: failed"},
      {"(save-scope-without (quote x) 5)", "error: 5 is not a symbol"},
      {"(save-scope 1)", "error: too many arguments specified"},
  };
  check_runs(*this, cases);
  // Bodies that failed must have removed their depth entry as well.
  EXPECT_TRUE(env->dynamic_local_scope_depths.empty());
}

TEST_F(BindingTest, TheDepthStackCountsAScopeIn16Bits) {
  std::string text = "(scope ##{SCOPE";
  // The bound is inclusive, giving 65536 entries, one more than 16 bits can count. They all share
  // one name, so repeated names count separately.
  for (int i = 0; i <= 65535; ++i) text += " (v . 1)";
  EXPECT_EQ(run(text + "} 1)"), "error: illegal size: 65536");
}

}  // namespace
