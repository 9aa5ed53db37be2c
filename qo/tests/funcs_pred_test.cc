/*
 * Checks the built-in predicates by calling each one by name and comparing the printed answer, or
 * the error text, with an expected string. Kinds of values are tested as a matrix of samples
 * against predicates, while numbers, list ends, names and symbol order use rows of name, arguments
 * and expected text handed to run. Tests that need a named function, macro, variable or closure
 * first set it up through the fixture's evaluator ev. Bad calls stand next to good ones, so the
 * wording of the error messages is fixed here as well.
 */
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "funcs_test_support.h"

using qotest::builtin;
using qotest::flo;
using qotest::keyword;
using qotest::list_of;
using qotest::make_closure;
using qotest::num;
using qotest::obj;
using qotest::str;
using qotest::sym;
using qotest::symbol;

namespace {

class Predicates : public qotest::FuncsTest {};

// Gives the tests a function pointer to wrap or register as a built-in. Only its address matters
// here; the default element it returns is not looked at.
qo_element_t dummy(int, qo_element_t*, QoEvaluatorBase*, bool) { return qo_element_t(); }

// Character i of a row belongs to samples[i], so a new sample needs a new character in each row.
// For true?, "..T.TTTTTTTT" turns down nil, () and #f at positions 0, 1 and 3 but takes the number
// 0 at position 4.
TEST_F(Predicates, KindsOfValues) {
  // One sample of each kind; a row marks with T the samples its test accepts.
  std::vector<qo_element_t> samples = {
      qo_element_t(),       qo_element_t().scheme_nil(), qo_element_t().t(),
      qo_element_t().f(),   num(0),                      flo(2.5),
      symbol("abc"),        keyword(":key"),             list_of({num(1)}),
      str("s"),             obj(make_closure(0, {})),    builtin(dummy)};
  struct row_t {
    char const* name;
    char const* accepts;
  };
  row_t const rows[] = {
      {"dynamic?", "........TTT."}, {"static?", "TTTTTTTT...T"},  {"atom?", "TTTTTTTT.TTT"},
      {"cons?", "........T..."},    {"list?", "TT......T..."},    {"null?", "TT.........."},
      {"boolean?", "TTTT........"}, {"true?", "..T.TTTTTTTT"},    {"false?", "TT.T........"},
      {"not", "TT.T........"},      {"t?", "..T........."},       {"f?", "...T........"},
      {"number?", "....TT......"},  {"integer?", "....T......."},  {"float?", ".....T......"},
      {"symbol?", "......T....."},  {"keyword?", ".......T...."},  {"function?", "..........TT"},
      {"closure?", "..........T."}, {"string?", ".........T.."},
  };
  for (row_t const& row : rows) {
    // One character is collected per sample, so a failed comparison shows by its position which
    // sample was answered differently.
    std::string got;
    for (qo_element_t const& v : samples) {
      std::string r = call(row.name, {v});
      // An answer that is neither #t nor #f, such as an error text, becomes '?'. No row contains
      // that character, so an error cannot pass for a plain refusal.
      got += r == "#t" ? 'T' : r == "#f" ? '.' : '?';
    }
    EXPECT_EQ(got, row.accepts) << row.name;
    // Each predicate in the table takes exactly one argument, so both no argument and two are
    // refused by count.
    EXPECT_EQ(call(row.name, {}), "error: too few arguments specified") << row.name;
    EXPECT_EQ(call(row.name, {num(1), num(2)}), "error: too many arguments specified") << row.name;
  }
}

TEST_F(Predicates, NotAndFalseAreTwoFunctions) {
  // A built-in reports under its own name, so the two must not share one.
  qo_element_t a = ev.symbol_function(sym("not"));
  qo_element_t b = ev.symbol_function(sym("false?"));
  // fetch_sysfunc_symbol goes from a function pointer back to one name. If not and false?, which
  // accept the same samples, shared a pointer, one of the two lookups below would have to give the
  // wrong symbol.
  EXPECT_NE(a.get_sysfunc(), b.get_sysfunc());
  EXPECT_EQ(ev.fetch_sysfunc_symbol(a.get_sysfunc()), sym("not"));
  EXPECT_EQ(ev.fetch_sysfunc_symbol(b.get_sysfunc()), sym("false?"));
}

// Parity is defined for integers only, so even 2.0 is refused, while the sign tests take both
// number kinds. LLONG_MIN and LLONG_MAX, the ends of the range, must be classed without overflow:
// the first is even, the second odd.
TEST_F(Predicates, Numbers) {
  // NaN compares false with every number, so zero?, plus? and minus? all answer #f for it.
  // Negative zero equals zero, so it satisfies zero? and neither of the other two.
  double nan = std::nan("");
  run({
      {"even?", {num(2)}, "#t"},
      {"even?", {num(-3)}, "#f"},
      {"even?", {num(0)}, "#t"},
      {"even?", {num(LLONG_MIN)}, "#t"},
      {"odd?", {num(-3)}, "#t"},
      {"odd?", {num(LLONG_MAX)}, "#t"},
      {"odd?", {num(4)}, "#f"},
      {"even?", {flo(2.0)}, "error: arg(1) 2.000000 isn't integer"},
      {"odd?", {symbol("a")}, "error: arg(1) a isn't integer"},
      {"even?", {}, "error: too few arguments specified"},
      {"odd?", {num(1), flo(1)}, "error: too many arguments specified"},

      {"zero?", {num(0)}, "#t"},
      {"zero?", {flo(-0.0)}, "#t"},
      {"zero?", {flo(1e-300)}, "#f"},
      {"zero?", {flo(nan)}, "#f"},
      {"plus?", {num(0)}, "#f"},
      {"plus?", {num(1)}, "#t"},
      {"plus?", {flo(0.5)}, "#t"},
      {"plus?", {flo(-0.0)}, "#f"},
      {"plus?", {flo(nan)}, "#f"},
      {"plus?", {flo(INFINITY)}, "#t"},
      {"minus?", {num(0)}, "#f"},
      {"minus?", {num(LLONG_MIN)}, "#t"},
      {"minus?", {flo(-0.0)}, "#f"},
      {"minus?", {flo(-INFINITY)}, "#t"},
      {"minus?", {flo(nan)}, "#f"},
      {"zero?", {str("a")}, "error: arg(1) \"a\" isn't a number"},
      {"plus?", {qo_element_t()}, "error: arg(1) nil isn't a number"},
      {"minus?", {keyword(":k")}, "error: arg(1) :k isn't a number"},
      {"zero?", {}, "error: too few arguments specified"},
      {"plus?", {num(1), num(1)}, "error: too many arguments specified"},
  });
}

// The answer depends on whether another cell follows the first one: (1 2) gives #f, while (1) and
// the dotted pair (1 . 2) give #t, since a cdr that is not a cell also ends the list. Both nil and
// () count as ended; other values that are not lists are errors, #f among them.
TEST_F(Predicates, EndOfList) {
  run({
      {"end?", {list_of({num(1)})}, "#t"},
      {"end?", {list_of({num(1), num(2)})}, "#f"},
      {"end?", {obj(new qo_cons_t(num(1), num(2)))}, "#t"},
      {"end?", {obj(new qo_cons_t(num(1), qo_element_t().f()))}, "#t"},
      {"end?", {qo_element_t()}, "#t"},
      {"end?", {qo_element_t().scheme_nil()}, "#t"},
      {"end?", {num(5)}, "error: arg(1) 5 isn't list"},
      {"end?", {qo_element_t().f()}, "error: arg(1) #f isn't list"},
      {"end?", {}, "error: too few arguments specified"},
  });
  // A circular list has no end and is no trouble.
  qo_element_t ring = list_of({num(1), num(2)});
  // The cdr of the second cell is led back to the first, which makes the list 1, 2, 1, 2 and so
  // on. The call returns because looking at the next cell is enough; a walk to the end would never
  // finish.
  ring.get_cons()->next_cons()->part_cdr = ring;
  EXPECT_EQ(call("end?", {ring}), "#f");
  // The ring is opened again before the test ends, because cells that refer to each other in a
  // circle would hold each other's reference counts above zero.
  ring.get_cons()->next_cons()->part_cdr = qo_element_t();
}

// Three names are prepared, a function, a macro and a variable, and a fourth, pred-test-nothing,
// is left undefined for the negative rows. fbound? accepts functions and macros alike;
// function-name? and macro-name? tell them apart.
TEST_F(Predicates, Names) {
  ev.set_builtin_function("pred-test-function", dummy);
  ev.bind_function(sym("pred-test-macro"), make_closure(0, {}));
  // A macro here is a bound closure with its flag set, so the closure has to be bound on the line
  // before for get_func to find it.
  ev.get_func(sym("pred-test-macro"), false)->set_macro_flag(true);
  // The test stores no value in the variable; that the global exists is enough for bound? to
  // answer #t.
  ev.get_environ()->create_global_var(sym("pred-test-variable"));
  run({
      {"fbound?", {symbol("pred-test-function")}, "#t"},
      {"fbound?", {symbol("pred-test-macro")}, "#t"},
      {"fbound?", {symbol("pred-test-nothing")}, "#f"},
      {"function-name?", {symbol("pred-test-function")}, "#t"},
      {"function-name?", {symbol("pred-test-macro")}, "#f"},
      {"function-name?", {symbol("pred-test-nothing")}, "#f"},
      {"macro-name?", {symbol("pred-test-macro")}, "#t"},
      {"macro-name?", {symbol("pred-test-function")}, "#f"},
      {"bound?", {symbol("pred-test-variable")}, "#t"},
      {"bound?", {symbol("pred-test-nothing")}, "#f"},
      {"fbound?", {keyword(":k")}, "error: arg(1) :k isn't symbol"},
      {"bound?", {num(5)}, "error: arg(1) 5 isn't symbol"},
      {"function-name?", {str("f")}, "error: arg(1) \"f\" isn't symbol"},
      {"macro-name?", {}, "error: too few arguments specified"},
  });
}

// bound? asks about global variables, so a parameter of the same name must not make it answer #t.
TEST_F(Predicates, ALexicalVariableIsNotBound) {
  // (lambda (a0) (bound? a0)) called with the symbol a0 itself.
  qo_element_t body = list_of({ev.symbol_function(sym("bound?")), symbol("a0")});
  // The closure takes one parameter. Evaluating a0 in the body yields the argument, which is again
  // the symbol a0, so bound? receives a symbol and not an error-raising value.
  qo_element_t fn = obj(make_closure(1, {body}));
  qo_element_t arg = symbol("a0");
  EXPECT_TRUE(ev.funcall(fn, 1, &arg, false).is_f());
}

// eq? compares plain values directly and lists or strings by identity, while equal? also looks
// inside them. Lists a and b are built separately with the same contents, so they are equal? but
// not eq?. Number kinds stay distinct at both levels: 2 differs from 2.0, and (1 2) from (1 2.0).
TEST_F(Predicates, Equality) {
  qo_element_t a = list_of({num(1), num(2)});
  qo_element_t b = list_of({num(1), num(2)});
  // The last row pairs this value with itself and expects #f from both eq? and equal?.
  qo_element_t car = builtin(dummy);
  double nan = std::nan("");
  // eq and equal hold the expected answers of eq? and equal?; the two negated predicates are
  // checked against their opposites, so they need no columns of their own.
  struct pair_t {
    qo_element_t x, y;
    bool eq, equal;
  } const pairs[] = {
      {num(2), num(2), true, true},
      {num(2), flo(2.0), false, false},
      {flo(0.0), flo(-0.0), true, true},
      {flo(nan), flo(nan), false, false},
      {symbol("a"), symbol("a"), true, true},
      {symbol("a"), keyword(":a"), false, false},
      {qo_element_t(), qo_element_t().scheme_nil(), false, false},
      {a, a, true, true},
      {a, b, false, true},
      {a, list_of({num(1), flo(2)}), false, false},
      {str("s"), str("s"), false, true},
      {car, car, false, false},
  };
  for (pair_t const& p : pairs) {
    // Both operands are printed into the failure message, since the rows have no names.
    std::string what = p.x.show(false) + " " + p.y.show(false);
    auto truth = [](bool b) { return b ? "#t" : "#f"; };
    EXPECT_EQ(call("eq?", {p.x, p.y}), truth(p.eq)) << what;
    EXPECT_EQ(call("not-eq?", {p.x, p.y}), truth(!p.eq)) << what;
    EXPECT_EQ(call("equal?", {p.x, p.y}), truth(p.equal)) << what;
    EXPECT_EQ(call("not-equal?", {p.x, p.y}), truth(!p.equal)) << what;
  }
  for (char const* name : {"eq?", "not-eq?", "equal?", "not-equal?"}) {
    EXPECT_EQ(call(name, {num(1)}), "error: too few arguments specified") << name;
    EXPECT_EQ(call(name, {num(1), num(1), num(1)}), "error: too many arguments specified") << name;
  }
}

// Order goes byte by byte and a prefix sorts first, so ab comes before abc, yet b comes after abc
// although it is shorter. Equal symbols separate the strict forms from the others. Arguments are
// checked from the left: with two wrong ones, the error names arg(1).
TEST_F(Predicates, SymbolOrder) {
  run({
      {"symbol<", {symbol("abc"), symbol("abd")}, "#t"},
      {"symbol<", {symbol("ab"), symbol("abc")}, "#t"},
      {"symbol<", {symbol("b"), symbol("abc")}, "#f"},
      {"symbol<", {symbol("a"), symbol("a")}, "#f"},
      {"symbol<=", {symbol("a"), symbol("a")}, "#t"},
      {"symbol<=", {symbol("b"), symbol("a")}, "#f"},
      {"symbol>", {symbol("b"), symbol("abc")}, "#t"},
      {"symbol>", {symbol("a"), symbol("a")}, "#f"},
      {"symbol>=", {symbol("a"), symbol("a")}, "#t"},
      {"symbol>=", {symbol("a"), symbol("b")}, "#f"},
      // Bytes compare unsigned: a high byte sorts after ASCII.
      {"symbol>", {symbol("\xe9"), symbol("z")}, "#t"},
      {"symbol<", {num(5), symbol("a")}, "error: arg(1) 5 isn't symbol"},
      {"symbol<=", {symbol("a"), keyword(":a")}, "error: arg(2) :a isn't symbol"},
      {"symbol>", {str("a"), num(1)}, "error: arg(1) \"a\" isn't symbol"},
      {"symbol>=", {symbol("a")}, "error: too few arguments specified"},
      {"symbol<", {symbol("a"), symbol("b"), symbol("c")}, "error: too many arguments specified"},
  });
}

}  // namespace
