/*
 * Pins down the number built-ins on integers, floats and wrong arguments, and then the operators
 * that are turned into calls of them. Most tests are tables of a name, its arguments and the
 * printed answer or error. The operator test builds prefix forms from infix elements, compares
 * their printed shape and computes them with a small evaluator in the fixture. The limits of long
 * long recur because integer results wrap around instead of failing or becoming floats.
 */
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "funcs_test_support.h"

using qotest::flo;
using qotest::keyword;
using qotest::list_of;
using qotest::num;
using qotest::str;
using qotest::symbol;

namespace {

class Arithmetic : public qotest::FuncsTest {
 protected:
  // Evaluates a prefix form whose calls name built-ins; numbers are themselves.
  std::string evaluate(qo_element_t const& form) {
    qo_element_t v = value_of(form);
    return v.is_none() ? "error: " + ev.interruption.error_msg : v.show(false);
  }

  // The prefix form of infix elements, as the operator table makes it.
  qo_element_t infix(std::initializer_list<qo_element_t> elements) {
    // Keeps the list alive in a local while the generator reads its cells.
    qo_element_t list = list_of(elements);
    return ev.iexp_generator.generate(list.get_cons());
  }

 private:
  // Evaluates the arguments from left to right, recursing into nested calls, and then calls the
  // function named by the head. For (+ 1 (* 2 3)) the inner call gives 6 and the outer one adds 1
  // and 6.
  qo_element_t value_of(qo_element_t const& form) {
    qo_cons_t* call = form.get_cons();
    // Whatever has no cons cell is its own value, which ends the recursion.
    if (!call) return form;
    std::vector<qo_element_t> args;
    for (qo_cons_t* c = call->next_cons(); c; c = c->next_cons()) {
      args.push_back(value_of(c->part_car));
      // A failed argument ends the evaluation at once, so the outer function is never called with
      // none.
      if (args.back().is_none()) return args.back();
    }
    // The head must be a symbol bound to a function; it is not evaluated like the arguments.
    qo_element_t fn = ev.symbol_function(call->part_car.symbol());
    return ev.funcall(fn, static_cast<int>(args.size()), args.data(), false);
  }
};

qo_element_t const int_max = num(LLONG_MAX);
qo_element_t const int_min = num(LLONG_MIN);

TEST_F(Arithmetic, StepsAndAbs) {
  // The largest integer plus 1 wraps to the smallest, and the smallest has no positive
  // counterpart, so abs gives it back unchanged. The count of arguments is checked before their
  // types, as the string in the last row shows.
  run({
      {"1+", {num(9)}, "10"},
      {"1+", {flo(1.5)}, "2.500000"},
      {"1+", {int_max}, "-9223372036854775808"},
      {"1-", {num(0)}, "-1"},
      {"1-", {flo(0.0)}, "-1.000000"},
      {"1-", {int_min}, "9223372036854775807"},
      {"abs", {num(-5)}, "5"},
      {"abs", {num(5)}, "5"},
      {"abs", {flo(-2.5)}, "2.500000"},
      {"abs", {flo(-0.0)}, "0.000000"},
      {"abs", {int_min}, "-9223372036854775808"},
      {"1+", {str("a")}, "error: arg(1) \"a\" isn't a number"},
      {"1-", {qo_element_t()}, "error: arg(1) nil isn't a number"},
      {"abs", {symbol("x")}, "error: arg(1) x isn't a number"},
      {"1+", {}, "error: too few arguments specified"},
      {"1-", {num(1), num(2)}, "error: too many arguments specified"},
      {"abs", {num(1), str("not looked at")}, "error: too many arguments specified"},
  });
  // Reads the sign from the value, whatever the printing does. Minus zero isn't less than zero, so
  // a plain test for negative numbers would leave its sign in place.
  EXPECT_FALSE(std::signbit(result("abs", {flo(-0.0)}).floatnum()));
}

TEST_F(Arithmetic, Comparisons) {
  qo_element_t nan = flo(std::nan(""));
  // A comparison that holds answers its last argument, so (< 1 2 3) gives 3; otherwise it gives
  // nil. Arguments behind the one that decides are still checked: 2 < 1 fails, yet the string
  // after it is an error. As doubles, the two largest integers would round to the same value and
  // compare as equal.
  run({
      {"<", {num(1), num(2), num(3)}, "3"},
      {"<", {num(1), num(3), num(2)}, "nil"},
      {"<", {num(1)}, "1"},
      {"<", {str("only one")}, "error: arg(1) \"only one\" isn't a number"},
      {"<=", {num(2), num(2)}, "2"},
      {"<=", {num(3), num(2)}, "nil"},
      {">", {num(3), num(2), num(1)}, "1"},
      {">", {num(3), num(3)}, "nil"},
      {">=", {num(3), num(3), num(1)}, "1"},
      {">=", {num(1), num(3)}, "nil"},
      {"<", {num(1), flo(2.5)}, "2.500000"},
      {"<", {flo(0.5), num(1)}, "1"},
      {">", {flo(2.0), num(2)}, "nil"},
      {">=", {flo(2.0), num(2)}, "2"},
      // Integers compare exactly, not through doubles.
      {"<", {num(LLONG_MAX - 1), int_max}, "9223372036854775807"},
      {">", {int_max, int_min}, "-9223372036854775808"},
      {"<", {nan, num(1)}, "nil"},
      {">=", {nan, nan}, "nil"},
      {"<", {num(2), num(1), str("x")}, "error: arg(3) \"x\" isn't a number"},
      {"<=", {num(1), qo_element_t()}, "error: arg(2) nil isn't a number"},
      {">", {}, "error: too few arguments specified"},
      {">=", {}, "error: too few arguments specified"},
  });
}

TEST_F(Arithmetic, SumsDifferencesProducts) {
  // Integer results keep their low 64 bits: twice the smallest is -2^64, which leaves 0, and twice
  // the largest is 2^64 - 2, which reads as -2. One float makes the result a float. With several
  // wrong arguments, the first is named.
  run({
      {"+", {}, "0"},
      {"+", {num(1), num(2)}, "3"},
      {"+", {num(1), flo(2.5)}, "3.500000"},
      {"+", {flo(0.5)}, "0.500000"},
      {"+", {int_max, num(1)}, "-9223372036854775808"},
      {"+", {int_min, int_min}, "0"},
      {"+", {num(1), keyword(":k"), str("x")}, "error: arg(2) :k isn't a number"},
      {"-", {num(5)}, "-5"},
      {"-", {flo(5)}, "-5.000000"},
      {"-", {int_min}, "-9223372036854775808"},
      {"-", {num(10), num(1), num(2)}, "7"},
      {"-", {num(10), flo(0.5)}, "9.500000"},
      {"-", {int_min, num(1)}, "9223372036854775807"},
      {"-", {}, "error: too few arguments specified"},
      {"-", {num(1), str("x")}, "error: arg(2) \"x\" isn't a number"},
      {"*", {num(6)}, "6"},
      {"*", {num(2), num(3), num(4)}, "24"},
      {"*", {num(2), flo(0.25)}, "0.500000"},
      {"*", {int_max, num(2)}, "-2"},
      {"*", {int_min, num(-1)}, "-9223372036854775808"},
      {"*", {}, "error: too few arguments specified"},
      {"*", {symbol("x")}, "error: arg(1) x isn't a number"},
  });
}

TEST_F(Arithmetic, Division) {
  // Integer quotients drop the fraction toward zero, so -7 by 2 gives -3. A single argument is
  // divided into 1, which makes (/ 5) zero. In (/ 1 2 0) the quotient is already 0 at the last
  // step, but the zero divisor still fails, unlike a zero in first place. Types are checked before
  // any division.
  run({
      {"/", {num(7), num(2)}, "3"},
      {"/", {num(-7), num(2)}, "-3"},
      {"/", {num(7), num(-2)}, "-3"},
      {"/", {num(100), num(2), num(5)}, "10"},
      {"/", {flo(7.0), num(2)}, "3.500000"},
      {"/", {num(7), flo(2)}, "3.500000"},
      {"/", {flo(2.0)}, "0.500000"},
      {"/", {num(5)}, "0"},
      {"/", {num(1)}, "1"},
      {"/", {num(-1)}, "-1"},
      // A zero first argument ends the fold before any division.
      {"/", {num(0), num(0)}, "0"},
      {"/", {num(0), num(5), num(0)}, "0"},
      {"/", {flo(0.0), num(0)}, "0.000000"},
      {"/", {num(0), flo(2.0)}, "0.000000"},
      {"/", {flo(1.0), flo(0.0)}, "inf"},
      {"/", {flo(-1.0), num(0)}, "-inf"},
      {"/", {flo(0.0)}, "inf"},
      {"/", {flo(-0.0)}, "-inf"},
      // An integer zero divisor is an error wherever it stands.
      {"/", {num(10), num(0)}, "error: divide by zero"},
      {"/", {num(1), num(2), num(0)}, "error: divide by zero"},
      {"/", {num(0)}, "error: divide by zero"},
      // The quotient wraps like every integer result.
      {"/", {int_min, num(-1)}, "-9223372036854775808"},
      {"/", {int_min, num(1)}, "-9223372036854775808"},
      {"/", {int_min, num(-2)}, "4611686018427387904"},
      {"/", {}, "error: too few arguments specified"},
      {"/", {num(1), str("x"), num(0)}, "error: arg(2) \"x\" isn't a number"},
  });
  // Infinity by infinity is NaN, which equals nothing, itself included, so it is tested with
  // isnan.
  EXPECT_TRUE(std::isnan(result("/", {flo(INFINITY), flo(INFINITY)}).floatnum()));
}

TEST_F(Arithmetic, Modulo) {
  // The result takes the sign of the first argument: -7 by 2 leaves -1, and 7 by -2 leaves 1. The
  // smallest integer by -1 needs care, since its quotient overflows in C++; the answer is 0. Zero
  // by zero fails here, while / answers 0, and floats are refused even when whole.
  run({
      {"mod", {num(7), num(2)}, "1"},
      {"mod", {num(-7), num(2)}, "-1"},
      {"mod", {num(7), num(-2)}, "1"},
      {"mod", {num(-7), num(-2)}, "-1"},
      {"mod", {num(6), num(3)}, "0"},
      {"mod", {int_min, num(-1)}, "0"},
      {"mod", {int_min, int_max}, "-1"},
      {"mod", {num(7), num(0)}, "error: divide by zero"},
      {"mod", {num(0), num(0)}, "error: divide by zero"},
      {"mod", {flo(7.0), num(2)}, "error: arg(1) 7.000000 isn't integer"},
      {"mod", {num(7), flo(2.0)}, "error: arg(2) 2.000000 isn't integer"},
      {"mod", {num(7)}, "error: too few arguments specified"},
      {"mod", {num(1), num(2), num(3)}, "error: too many arguments specified"},
  });
}

TEST_F(Arithmetic, Operators) {
  qo_element_t plus = symbol("+"), times = symbol("*"), less = symbol("<"),
               percent = symbol("%"), minus = symbol("-"), slash = symbol("/");
  // The shape and the value are kept apart because a wrong grouping can still compute the right
  // number.
  struct op_case_t {
    qo_element_t form;
    char const* printed;  // the prefix form
    char const* value;
  } const cases[] = {
      {infix({num(1), plus, num(2), times, num(3)}), "(+ 1 (* 2 3))", "7"},
      {infix({num(1), plus, num(2), plus, num(3)}), "(+ 1 2 3)", "6"},
      {infix({num(1), less, num(2), less, num(3)}), "(< 1 2 3)", "3"},
      {infix({num(7), percent, num(3)}), "(mod 7 3)", "1"},
      {infix({num(20), percent, num(7), percent, num(4)}), "(mod (mod 20 7) 4)", "2"},
      {infix({num(20), slash, num(2), slash, num(5)}), "(/ 20 2 5)", "2"},
      {infix({minus, num(5), minus, num(2)}), "(- (- 5) 2)", "-7"},
      {infix({plus, num(5)}), "(+ 5)", "5"},
  };
  // Chains of +, < and / become one call with many arguments, but % nests to the left as calls of
  // mod: 20 by 7 leaves 6, and 6 by 4 leaves 2. A leading minus binds first, so -5 - 2 is (- (- 5)
  // 2), or -7.
  for (op_case_t const& c : cases) {
    EXPECT_EQ(c.form.show(false), c.printed);
    EXPECT_EQ(evaluate(c.form), c.value) << c.printed;
  }
}

}  // namespace
