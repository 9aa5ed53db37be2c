// Closures, lambda-list binding, list-bind and macros, run from source text
// through the real "lambda" form.
#include <gtest/gtest.h>

#include <string>

#include "forms_test_support.h"
#include "qo/lambdalist.h"
#include "qo/promise.h"

namespace {

using namespace qotest;

// Keeps the latest error message for the tests to compare. It is not cleared between forms, so it
// is meaningful only right after an evaluation has failed.
class LambdaEvaluator : public QoEvaluatorBase {
 public:
  std::string last_error;
  void system_error_handler(char const* message, qo_cons_t*) override { last_error = message; }
};

struct LambdaTest : ::testing::Test {
  LambdaEvaluator ev;

  // The functions come from the shared test support. So does calls, which is not a member of the
  // fixture and would otherwise carry its value into the next test.
  void SetUp() override {
    ev.set_builtin_function("list", f_list);
    ev.set_builtin_function("+", f_add);
    ev.set_builtin_function("fail", f_fail);
    ev.set_builtin_function("count", f_count);
    ev.set_builtin_function("collect", f_collect);
    ev.set_builtin_function("funcall", f_funcall);
    calls = 0;
  }
  // Most tests run forms that fail on purpose, so this also checks that every error path unwinds:
  // a value left on the stack, an open call, an open lexical level or a pending interrupt fails
  // the test here.
  void TearDown() override {
    EXPECT_EQ(ev.stack.size(), 0);
    EXPECT_TRUE(ev.call_stack.empty());
    EXPECT_EQ(ev.get_environ()->get_current_lexical_level(), 0);
    EXPECT_EQ(ev.get_interrupt_type(), 0);
  }

  // The printed value of the last form, or "error: " and the message of the
  // first that fails.
  std::string run(std::string const& text) { return run_in(ev, text); }
  // Static, with the evaluator as a parameter, so that tests can also run text in a second
  // evaluator. The whole text is read before the first form is evaluated, and the forms after a
  // failing one do not run. Text with no forms gives an empty string.
  static std::string run_in(LambdaEvaluator& e, std::string const& text) {
    std::string shown;
    for (qo_element_t& form : read_all(text)) {
      qo_element_t result;
      if (!e.evaluate(form, true, &result, false)) return "error: " + e.last_error;
      shown = result.show(false);
    }
    return shown;
  }
};

struct lambda_case {
  char const* text;
  char const* expected;
};

// The cases run in order in one evaluator, so a later case may use what an earlier one defined. A
// mismatch does not stop the rest, and the source text is printed to tell which case it was.
void check_lambdas(LambdaTest& t, std::initializer_list<lambda_case> cases) {
  for (lambda_case const& c : cases) EXPECT_EQ(t.run(c.text), c.expected) << c.text;
}

// The range in an argument count error follows from the list: (a &optional b c) takes 1 to 3,
// &rest or &key removes the upper bound, and &aux does not count. Defaults run from left to right,
// only for parameters not supplied, and see the earlier ones: with x = 1 and o = 5, the &aux form
// (+ x o) gives 6. A nested list takes one argument apart by the same rules, and of two parameters
// with one name the later wins.
TEST_F(LambdaTest, RequiredOptionalRestAndAuxiliaryParameters) {
  check_lambdas(*this, {
      {"((lambda (a b) (list a b)) 1 2)", "(1 2)"},
      {"((lambda (a b) a) 1)", "error: too few args 1 (takes 2, got 1)"},
      {"((lambda (a) a) 1 2)", "error: too many args (takes 1, got 2)"},
      {"((lambda () 1) 2 3)",
       "error: too many args for ##(FUNCTION CLOSURE NONAME 0 Variables) (takes 0, got 2)"},
      {"((lambda (a &optional b c) a))", "error: too few args 1 (takes 1 to 3, got 0)"},
      {"((lambda (a &optional b c) a) 1 2 3 4)", "error: too many args (takes 1 to 3, got 4)"},
      {"((lambda (a b &rest r) a) 1)", "error: too few args 1 (takes at least 2, got 1)"},
      {"((lambda (a &key k) a))", "error: too few args 1 (takes at least 1, got 0)"},
      {"((lambda (a &aux (b 2)) a) 1 2)", "error: too many args (takes 1, got 2)"},
      {"((lambda (a &optional (b a) c) (list a b c)) 7)", "(7 7 nil)"},
      {"((lambda (&optional (a (fail))) a) 1)", "1"},
      {"((lambda (&optional (a (fail))) a))", "error: failed"},
      {"((lambda (a &rest r) r) 1 2 3)", "(2 3)"},
      {"((lambda (a . r) r) 1)", "nil"},
      {"((lambda (a &aux (b (+ a 1)) c) (list a b c)) 1)", "(1 2 nil)"},
      {"((lambda (&aux (a (fail)))))", "error: failed"},
      {"((lambda (&aux (x 1) &optional o &aux (y (+ x o))) (list x o y)) 5)", "(1 5 6)"},
      {"((lambda ((a b) c) (list a b c)) '(1 2) 3)", "(1 2 3)"},
      {"((lambda ((a &optional b)) (list a b)) '(1))", "(1 nil)"},
      {"((lambda ((a b)) a))", "error: too few args 2 (takes 1, got 0)"},
      {"((lambda ((a)) a) 5)", "error: 5 is not a lambda list"},
      {"((lambda ((a)) a) '(1 2))", "error: too many args"},
      {"((lambda (a &optional a) a) 1 2)", "2"},
  });
}

// A declared keyword ends the optional and rest parameters: in 1 :j 2 :k 3, with only k declared,
// r gets (1 :j 2) and k gets 3. An undeclared one is an ordinary value there, so o takes :j and
// the 5 after it is what gets refused. When a key is repeated the last value wins. A :flag key
// takes no value, and a :rest key takes everything behind it, so the second :a in :a 1 :r 2 :a 3
// no longer reaches a.
TEST_F(LambdaTest, KeyParameters) {
  check_lambdas(*this, {
      {"((lambda (&optional o &key k) (list o k)) :k 5)", "(nil 5)"},
      {"((lambda (&optional o &key k) (list o k)) :j 5)", "error: 5 is not a valid keyword"},
      {"((lambda (&rest r &key k) (list r k)) 1 :j 2 :k 3)", "((1 :j 2) 3)"},
      {"((lambda (&key :flag f) f) :f)", "#t"},
      {"((lambda (&key :flag f) f))", "#f"},
      {"((lambda (&key k) k) :k)", "error: keyword k: value required"},
      {"((lambda (&key k) k) :j 1)", "error: :j is not a valid keyword"},
      {"((lambda (&key k) k) 1)", "error: 1 is not a valid keyword"},
      {"((lambda (&key a) a) :a 1 :b 2)", "error: :b is not a valid keyword"},
      {"((lambda (&key (k (fail))) k) :k 1 :k 2)", "2"},
      {"((lambda (&key a :rest r) (list a r)) :a 1 :r 2 :a 3)", "(1 (2 :a 3))"},
      {"((lambda (&key :rest r) r) :r)", "nil"},
      {"((lambda (&key (k (fail))) k))", "error: failed"},
      {"((lambda (&key a &aux (b (list a))) b) :a 1)", "(1)"},
      // A default sees the parameters before it, whatever key follows.
      {"((lambda (x &key (a x) b) (list a b)) 1)", "(1 nil)"},
      {"((lambda (x &key (a x) (b (list x a))) (list a b)) 1 :a 2)", "(2 (1 2))"},
      {"((lambda (x &key (a x) (b (list x a))) (list a b)) 1 :b 3)", "(1 3)"},
      {"((lambda ((p &key (q p))) q) '(4))", "4"},
  });
}

// got? answers 1 when one of the two names was supplied, whichever it is, and #f when none was. An
// &aux variable counts as supplied. For &rest the two forms differ: with nothing left after a, the
// lambda call answers #f, but list-bind answers 1 and gives #f only when the whole list is nil.
TEST_F(LambdaTest, SuppliedFlags) {
  check_lambdas(*this, {
      {"((lambda (&optional a b) (got? a b)) 1)", "1"},
      {"((lambda (&optional a) (got? a)))", "#f"},
      {"((lambda (a &rest r) (got? r)) 1)", "#f"},
      {"((lambda (a &rest r) (got? r)) 1 2)", "1"},
      {"((lambda (&key a b) (got? a b)) :b 1)", "1"},
      {"((lambda (&aux x) (got? x)))", "1"},
      {"(list-bind (a &rest r) '(1) (got? r))", "1"},
      {"(list-bind (&rest r) nil (got? r))", "#f"},
  });
}

// Keywords given in one call are remembered without limit, each once.
TEST_F(LambdaTest, ManyKeysInOneCall) {
  // Every default is (fail), so a key that is forgotten turns the result into an error. :k0 0 is
  // repeated after each pair, so 80 pairs are passed for only 40 different keys.
  std::string params, args;
  for (int i = 0; i < 40; ++i) {
    params += " (k" + std::to_string(i) + " (fail))";
    args += " :k" + std::to_string(i) + " " + std::to_string(i) + " :k0 0";
  }
  EXPECT_EQ(run("((lambda (&key" + params + ") (list k0 k39))" + args + ")"), "(0 39)");
}

// The list is data here, so it may be dotted: for (1 2 . 3) the rest parameter gets 3, and without
// one the tail is ignored. Surplus elements are still an error. A keyword is looked for behind the
// rest elements: (1 :j :k 2) gives r = (1 :j) and k = 2, while (1 2) holds no keyword and leaves k
// nil. An empty body gives nil.
TEST_F(LambdaTest, ListBind) {
  check_lambdas(*this, {
      {"(list-bind (a b &rest r) '(1 2 . 3) r)", "3"},
      {"(list-bind (a b . r) '(1 2 3 4) r)", "(3 4)"},
      {"(list-bind (a &optional (b 2)) '(1) (list a b))", "(1 2)"},
      {"(list-bind (a b) '(1 2))", "nil"},
      {"(list-bind (a b) '(1 2 . 3) (list a b))", "(1 2)"},
      {"(list-bind () nil 1 2)", "2"},
      {"(list-bind (&rest r &key k) '(1 :j :k 2) (list r k))", "((1 :j) 2)"},
      {"(list-bind (&rest r &key k) '(1 2) (list r k))", "((1 2) nil)"},
      {"(list-bind (&key :rest r) '(:r 1 2) r)", "(1 2)"},
      {"(list-bind (&key k) '(:k) k)", "error: keyword k: value required"},
      {"(list-bind ((a b) c) '((1 2) 3) (list a b c))", "(1 2 3)"},
      {"(list-bind (a) nil a)", "error: too few args 3"},
      {"(list-bind ((a)) nil a)", "error: too few args 4"},
      {"(list-bind ((a)) '(5) a)", "error: lambda list: list requred"},
      {"(list-bind (a) '(1 2) a)", "error: too many args"},
      {"(list-bind () '(1) 1)", "error: too many args"},
      {"(list-bind (a) 5 a)", "error: 5 is not a list"},
      {"(list-bind (a) (fail) a)", "error: failed"},
      {"(list-bind (a) '(1) (fail) a)", "error: failed"},
      {"(list-bind)", "error: lambda list was not specified"},
      {"(list-bind x '(1))", "error: lambda list was not specified"},
      {"(list-bind (a () b) '(1))", "error: invalid lambda list"},
      {"(list-bind (&optional) '(1))", "error: invalid lambda list"},
      {"(list-bind (a))", "error: too few arg"},
      {"(list-bind (a &optional (b (quote))) '(1))", "error: quote: operand required"},
      // The names are gone after the form.
      {"(progn (list-bind (zz) '(1) zz) zz)", "error: unbound variable zz\n"},
  });
}

TEST_F(LambdaTest, ListBindRefusesACircularList) {
  // Linking the second cons back to the first makes 1 2 1 2 without end. Binding it must report an
  // error instead of walking it forever.
  qo_element_t circle = read_one("(1 2)");
  circle.get_cons()->next_cons()->part_cdr = circle;
  ev.get_environ()->create_global_var(name_of("lb-circle"))->set_force(circle);
  EXPECT_EQ(run("(list-bind (a &rest r) lb-circle r)"), "error: circular list");
  // The global lets go first, then the link is cut through the local reference, so that the two
  // conses no longer keep each other alive.
  ev.get_environ()->create_global_var(name_of("lb-circle"))->set_force(qo_element_t());
  circle.get_cons()->next_cons()->part_cdr.nil();
}

// Without :lazy the lambda list and the body are compiled when the form is evaluated, so a
// malformed quote is reported even if the closure is never called. With :lazy the same mistakes
// give a NOT-COMPILED closure and surface at the first call; only a missing lambda list is still
// reported at once. The last two cases show capture: an inner lambda sees @x of the outer one, but
// not a plain x.
TEST_F(LambdaTest, TheLambdaForm) {
  check_lambdas(*this, {
      {"(lambda :name f (x) x)", "##(FUNCTION CLOSURE f 1 Variables)"},
      {"(lambda :static :dynamnic :name f () 1)", "##(FUNCTION CLOSURE f 0 Variables)"},
      {"(lambda :lazy (x) (quote a b))", "##(FUNCTION CLOSURE NONAME NOT-COMPILED)"},
      {"((lambda :lazy (x) (quote a b)) 1)", "error: quote: operand required"},
      {"((lambda :lazy :name g (a b) (list a b)) 1 2)", "(1 2)"},
      {"(lambda :lazy (a () b))", "##(FUNCTION CLOSURE NONAME NOT-COMPILED)"},
      {"((lambda :lazy (a () b)))", "error: invalid lambda list (a nil b)"},
      {"(lambda :name 3 (x) x)", "error: Wrong name: 3 is not a symbol"},
      {"(lambda :name)", "error: lambda list was not specified"},
      {"(lambda)", "error: lambda list was not specified"},
      {"(lambda :lazy)", "error: lambda list was not specified"},
      {"(lambda x x)", "error: lambda list required, but x not a list"},
      {"(lambda (a () b) a)", "error: invalid lambda list (a nil b)"},
      {"(lambda (x) (quote))", "error: quote: operand required"},
      {"(lambda (&optional (x (quote))))", "error: quote: operand required"},
      {"((lambda (x) ((lambda (y) (list x y)) 2)) 1)", "error: unbound variable x\n"},
      {"((lambda (@x) ((lambda (y) (list @x y)) 2)) 1)", "(1 2)"},
  });
}

// A lazy closure compiles a copy of its code: one that fails to compile
// fails alike at every call, and one that compiles runs alike at every call.
TEST_F(LambdaTest, ALazyClosureKeepsItsCodeUntilItCompiles) {
  // The first body form compiles and the second does not. Getting the same message from the second
  // call shows that the failed attempt did not leave the stored code half converted.
  run("(defvar lt-bad (lambda :lazy (x) (list x 1) (quote a b)))");
  EXPECT_EQ(run("(funcall lt-bad 1)"), "error: quote: operand required");
  EXPECT_EQ(run("(funcall lt-bad 1)"), "error: quote: operand required");
  EXPECT_EQ(run("lt-bad"), "##(FUNCTION CLOSURE NONAME NOT-COMPILED)");
  run("(defvar lt-good (lambda :lazy (x) (list x 1)))");
  EXPECT_EQ(run("(funcall lt-good 1)"), "(1 1)");
  EXPECT_EQ(run("(funcall lt-good 2)"), "(2 1)");
  EXPECT_EQ(run("lt-good"), "##(FUNCTION CLOSURE NONAME 1 Variables)");
  run("(setq lt-bad nil) (setq lt-good nil)");
}

TEST_F(LambdaTest, AClosureThatCapturesNothingIsMadeOnce) {
  // The inner lambda refers to nothing outside itself, so both calls of the maker return the very
  // same closure object.
  run("(defvar lt-mk (lambda () (lambda (x) x)))");
  qo_element_t mk = ev.get_environ()->fetch_global_var(name_of("lt-mk"))->get();
  qo_element_t first = ev.funcall(mk, 0, false);
  qo_element_t second = ev.funcall(mk, 0, false);
  ASSERT_TRUE(first.is_closure());
  EXPECT_EQ(first.get_closure(), second.get_closure());
  EXPECT_FALSE(first.get_closure()->is_lexical());

  run("(defvar lt-mk2 (lambda (@v) (lambda () @v)))");
  mk = ev.get_environ()->fetch_global_var(name_of("lt-mk2"))->get();
  // The argument is put down before the call, and the count given to funcall has to match. As @v
  // is captured, each call makes a new closure that keeps its own value.
  ev.set_argument(num(1));
  first = ev.funcall(mk, 1, false);
  ev.set_argument(num(2));
  second = ev.funcall(mk, 1, false);
  ASSERT_TRUE(first.is_closure());
  EXPECT_NE(first.get_closure(), second.get_closure());
  EXPECT_TRUE(first.get_closure()->is_lexical());
  EXPECT_EQ(ev.funcall(first, 0, false).integer(), 1);
  EXPECT_EQ(ev.funcall(second, 0, false).integer(), 2);
}

// The closures one lambda form makes share its compiled body, each with its
// own captured variables, until what the body compiles to may have changed;
// a body with a quoted list stays each closure's own.
TEST_F(LambdaTest, ClosuresOfOneFormShareTheirCompiledBody) {
  // lt-pair starts as a function, so the shared body holds a call to it. Only the captured n
  // differs between the closures, which is why one body can answer both (0 1) and (0 2).
  ev.set_builtin_function("lt-pair", f_list);
  auto make = [this](char const* maker, int n) {
    ev.set_argument(num(n));
    return ev.funcall(ev.get_environ()->fetch_global_var(name_of(maker))->get(), 1, false);
  };
  auto call = [this](qo_element_t const& fn) { return ev.funcall(fn, 0, false).show(false); };
  run("(defvar lt-mk (lambda (n) (export-let ((n n)) (lambda () (lt-pair 0 n)))))");
  qo_element_t first = make("lt-mk", 1), second = make("lt-mk", 2);
  ASSERT_TRUE(first.is_closure() && second.is_closure());
  EXPECT_NE(first.get_closure(), second.get_closure());
  EXPECT_NE(first.get_closure()->shares, nullptr);
  EXPECT_EQ(first.get_closure()->shares, second.get_closure()->shares);
  EXPECT_EQ(call(first), "(0 1)");
  EXPECT_EQ(call(second), "(0 2)");

  // As a macro, lt-pair changes what the same source compiles to, so the third closure must not
  // reuse the earlier body. The macro swaps its operands: (lt-pair 0 n) becomes (list n 0), which
  // gives (3 0).
  run("(register-macro lt-pair (lambda (a b) (list 'list b a)))");
  qo_element_t third = make("lt-mk", 3);
  EXPECT_NE(third.get_closure()->shares, first.get_closure()->shares);
  EXPECT_EQ(call(third), "(3 0)");

  // The quoted list is part of the body and is returned as it is. With a body of their own, the
  // two closures return different conses, so changing one result cannot show up in the other.
  run("(defvar lt-mq (lambda (n) (export-let ((n n)) (lambda () '(1 2)))))");
  qo_element_t one = make("lt-mq", 1), two = make("lt-mq", 2);
  EXPECT_EQ(one.get_closure()->shares, nullptr);
  EXPECT_NE(ev.funcall(one, 0, false).get_cons(), ev.funcall(two, 0, false).get_cons());
}

// A closure sees the permeable locals around it; a lazy one those around
// its first call.
TEST_F(LambdaTest, ClosuresCaptureExportedVariables) {
  // v lives on in the closure after export-let has ended, so the calls count 2, then 3. The lazy
  // closure is made where no v exists and finds the 5 around its first call. A variable bound by
  // plain let is not visible inside the lambda.
  check_lambdas(*this, {
      {"(defvar lt-c (export-let ((v 1)) (lambda () (setq v (+ v 1)))))",
       "##(FUNCTION CLOSURE NONAME 0 Variables LEXICAL)"},
      {"(funcall lt-c)", "2"},
      {"(funcall lt-c)", "3"},
      {"(defvar lt-l (lambda :lazy () v))", "##(FUNCTION CLOSURE NONAME NOT-COMPILED)"},
      {"(export-let ((v 5)) (funcall lt-l))", "5"},
      {"(let ((v 1)) (funcall (lambda () v)))", "error: unbound variable v\n"},
  });
}

// A global variable outlives the evaluator that compiled its closure, and
// another evaluator may call it: the code's special forms still run, and
// the functions it names are the caller's, the first evaluator's being gone.
TEST_F(LambdaTest, AClosureRunsAfterTheEvaluatorThatCompiledItIsGone) {
  {
    // This evaluator is destroyed at the end of the block, while the two closures stay reachable
    // through their global variables.
    LambdaEvaluator first;
    first.set_builtin_function("list", f_list);
    first.set_builtin_function("fail", f_fail);
    EXPECT_EQ(run_in(first, "(defvar lt-orphan (lambda (x) (if x (list x #'list) (fail))))"),
              "##(FUNCTION CLOSURE NONAME 1 Variables)");
    first.set_builtin_function("lt-only-first", f_list);
    run_in(first, "(defvar lt-lone (lambda () (lt-only-first)))");
  }
  // The expected text comes from the calling evaluator, because it includes how that evaluator's
  // own list function prints. The nil argument then takes the other branch and must reach the
  // caller's fail.
  std::string listed = run("(list 1 #'list)");
  EXPECT_EQ(run("(funcall lt-orphan 1)"), listed);
  EXPECT_EQ(run("(funcall lt-orphan nil)"), "error: failed");
  EXPECT_EQ(run("(funcall lt-lone)"), "error: function not found: lt-only-first");
}

// (force promise): the promise's value.
qo_element_t f_force(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  auto* promise = argc == 1 ? dynamic_cast<qo_promise_t*>(argv[0].get_dynamic()) : nullptr;
  if (!promise) return ev->return_error("not a promise");
  qo_element_t value;
  // A failed force has already reported its error, so only none is returned, and the caller sees
  // the message of the form inside the promise.
  return ev->force(promise, value) ? value : qo_element_t().none();
}

// A call head whose name had no function when its code was fixed is fixed by
// the evaluator that first runs it; the code keeps that evaluator's entries
// valid after it is gone, as it keeps those of the evaluator that fixed it.
TEST_F(LambdaTest, CodeOutlivesTheEvaluatorsThatFixedIt) {
  ev.set_builtin_function("force", f_force);
  // No evaluator knows lt-late-callee yet, so the call head inside both pieces of code stays open
  // until something runs them.
  run("(defvar lt-late (lambda () (lt-late-callee 1)))");
  run("(defvar lt-late-promise (delay (lt-late-callee (fail))))");
  {
    LambdaEvaluator second;
    second.set_builtin_function("lt-late-callee", f_list);
    second.set_builtin_function("fail", f_fail);
    second.set_builtin_function("force", f_force);
    second.set_builtin_function("list", f_list);
    second.set_builtin_function("funcall", f_funcall);
    EXPECT_EQ(run_in(second, "(funcall lt-late)"), "(1)");
    // The callee is found here, but its argument fails, so the promise gets no value and can be
    // forced again. Below, ev reports the missing function and not the failing argument, so the
    // head is looked up before the arguments are evaluated.
    EXPECT_EQ(run_in(second, "(force lt-late-promise)"), "error: failed");
    EXPECT_EQ(run_in(second, "(defvar lt-made-in-second (delay (list 2)))"), "##(PROMISE)");
  }
  EXPECT_EQ(run("(funcall lt-late)"), "error: function not found: lt-late-callee");
  EXPECT_EQ(run("(force lt-late-promise)"), "error: function not found: lt-late-callee");
  // The reverse direction: the promise was made by the evaluator that is gone, and ev runs it with
  // its own list.
  EXPECT_EQ(run("(force lt-made-in-second)"), "(2)");
}

TEST_F(LambdaTest, AFailedLazyCompilationLeavesNothingBehind) {
  run("(register-macro lt-later (lambda (x) (fail)))");
  // Being lazy, the definition does not expand lt-later, so the failing macro goes unnoticed until
  // the first call. The global variable keeps the closure alive for the raw pointer taken from it
  // below.
  run("(defvar lt-lazy (lambda :lazy (x) (lt-later x) x))");
  qo_closure_t* f = ev.get_environ()->fetch_global_var(name_of("lt-lazy"))->get().get_closure();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(run("(funcall lt-lazy 5)"), "error: failed");
  EXPECT_TRUE(f->not_compiled);
  EXPECT_TRUE(f->body.empty());
  EXPECT_EQ(f->lambda_list, nullptr);
  // The next call has to start over from the source and pick up the new macro. (lt-later x) now
  // expands to a quoted x, whose value is dropped, and the second form returns 5. These two forms
  // are the body of size 2.
  run("(register-macro lt-later (lambda (x) (list 'quote x)))");
  EXPECT_EQ(run("(funcall lt-lazy 5)"), "5");
  EXPECT_FALSE(f->not_compiled);
  EXPECT_EQ(f->body.size(), 2u);
}

// The collection runs inside the body, after the default has been computed, so it must spare the
// value in x. The second call evaluates the default form again and shows that the code itself
// survived too.
TEST_F(LambdaTest, DefaultFormsSurviveCollections) {
  check_lambdas(*this, {
      {"(defvar lt-g (lambda (&optional (x (list 1 2))) (collect) x))", "##(FUNCTION CLOSURE NONAME 1 Variables)"},
      {"(funcall lt-g)", "(1 2)"},
      {"(funcall lt-g)", "(1 2)"},
      {"(defvar lt-h (lambda () (list-bind (&optional (x (list 3))) nil (collect) x)))",
       "##(FUNCTION CLOSURE NONAME 0 Variables)"},
      {"(funcall lt-h)", "(3)"},
      {"(funcall lt-h)", "(3)"},
  });
}

// Operands reach the expander unevaluated and its result is then evaluated: (lt-twice 21) becomes
// (+ 21 21), or 42, and the identity lambda hands (+ 1 2) back to give 3. A macro defined by one
// form of a progn already works in the next form. An error stops the macrocall whether it comes
// from the function operand, the expander or the expansion.
TEST_F(LambdaTest, Macros) {
  check_lambdas(*this, {
      {"(register-macro lt-twice (lambda (x) (list '+ x x)))",
       "##(FUNCTION CLOSURE NONAME 1 Variables)"},
      {"(lt-twice 21)", "42"},
      {"(define-symbol-macro lt-sm (+ 1 2))", "lt-sm"},
      {"(list lt-sm (macrocall (lambda (x) x) (+ 1 2)))", "(3 3)"},
      {"(progn (register-macro lt-m2 (lambda () 7)) (lt-m2))", "7"},
      {"(progn (define-symbol-macro lt-sm2 (+ 2 2)) lt-sm2)", "4"},
      {"(macrocall (lambda (a b) (list 'list (list 'quote a) (list 'quote b))) 1 (+ 1 2))",
       "(1 (+ 1 2))"},
      {"(macrocall (lambda () (list 'fail)))", "error: failed"},
      {"(macrocall (lambda () (fail)))", "error: failed"},
      {"(macrocall (fail))", "error: failed"},
      {"(macrocall 5)", "error: 5 is not a function"},
      {"(macrocall)", "error: too few arg"},
      {"(register-macro lt-m 5)", "error: 5 is not a function (or nil)"},
      {"(register-macro lt-m (fail))", "error: failed"},
      {"(register-macro lt-m)", "error: wrong number of arguments"},
      {"(register-macro lt-m 1 2)", "error: wrong number of arguments"},
      {"(register-macro 1 nil)", "error: 1 is not symbol"},
      {"(define-symbol-macro 1 2)", "error: 1 is not symbol"},
      {"(define-symbol-macro lt-x)", "error: wrong number of arguments"},
      // A macro whose expansion holds its own call ends in the depth guard.
      {"(register-macro lt-deep (lambda (x) (list 'list (list 'lt-deep x))))",
       "##(FUNCTION CLOSURE NONAME 1 Variables)"},
      {"(lt-deep 1)", "error: nesting too deep"},
  });
  // A failing definition leaves the name as it was; nil flags it with no function.
  EXPECT_FALSE(ev.is_macro_name(name_of("lt-m")));
  EXPECT_EQ(run("(register-macro lt-m nil)"), "nil");
  EXPECT_TRUE(ev.get_func(name_of("lt-m"), false)->is_macro());
  EXPECT_FALSE(ev.get_func(name_of("lt-m"), false)->fboundp());
}

// Expanding (lt-self 1) calls the closure, which must first be compiled. Its body holds another
// lt-self call, whose expansion needs the same closure, still not compiled, so the attempts nest
// until the depth guard stops them.
TEST_F(LambdaTest, AMacroCompiledLazilyCannotExpandItself) {
  check_lambdas(*this, {
      {"(register-macro lt-self (lambda :lazy (x) (lt-self x)))",
       "##(FUNCTION CLOSURE NONAME NOT-COMPILED)"},
      {"(lt-self 1)", "error: nesting too deep"},
  });
}

// The setting starts as true. The second call answers the false that the first one stored, and
// puts true back.
TEST_F(LambdaTest, AllowLazyDefinitionAnswersThePreviousSetting) {
  EXPECT_TRUE(ev.allow_lazy_definition(false));
  EXPECT_FALSE(ev.allow_lazy_definition(true));
  EXPECT_TRUE(ev._allow_lazy_definition_flag);
}

}  // namespace
