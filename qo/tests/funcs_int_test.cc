/*
 * Pins down the 64-bit integer functions: bitwise folds, shifts, narrowing casts and Gray code,
 * and the way their infix operators group. Most cases are rows of function name, arguments and the
 * expected printed result or error, handed to run(). Results are printed as signed 64-bit numbers
 * unless a cast narrows them, so a set top bit shows as a negative value. The operator cases
 * evaluate nothing: they compare the prefix form generated from an infix list.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "funcs_test_support.h"

using qotest::flo;
using qotest::list_of;
using qotest::num;
using qotest::str;
using qotest::symbol;

namespace {

class Integers : public qotest::FuncsTest {
 protected:
  // Gives the number itself instead of its printed text, so that a code can be passed on to the
  // decoder or compared bit by bit.
  long long integer(char const* name, long long n) { return result(name, {num(n)}).integer(); }
};

// An empty "&" answers 1, but that is not a seed for the fold: 6 alone stays 6, where 1 & 6 would
// give 0. When several arguments are wrong, the error names the first of them.
TEST_F(Integers, BitwiseFolds) {
  run({
      {"|", {}, "0"},
      {"&", {}, "1"},
      {"^", {}, "0"},
      {"|", {num(1), num(2), num(4)}, "7"},
      {"&", {num(6), num(3)}, "2"},
      {"^", {num(5), num(1)}, "4"},
      {"&", {num(6)}, "6"},
      {"&", {num(-1), num(LLONG_MIN)}, "-9223372036854775808"},
      {"^", {num(-1), num(LLONG_MAX)}, "-9223372036854775808"},
      {"|", {num(LLONG_MIN), num(1)}, "-9223372036854775807"},
      // Every argument is checked before the fold.
      {"|", {num(1), flo(2.0), str("x")}, "error: arg(2) 2.000000 isn't integer"},
      {"&", {str("x")}, "error: arg(1) \"x\" isn't integer"},
      {"^", {num(1), num(2), qo_element_t()}, "error: arg(3) nil isn't integer"},
      {"~", {num(0)}, "-1"},
      {"~", {num(LLONG_MAX)}, "-9223372036854775808"},
      {"~", {flo(1.0)}, "error: arg(1) 1.000000 isn't integer"},
      {"~", {}, "error: too few arguments specified"},
      {"~", {num(1), num(2)}, "error: too many arguments specified"},
  });
}

// The low six bits of the count are what shifts. 64 acts as 0, 68 as 4 (16 >> 4 is 1), -1 as 63
// and LLONG_MIN + 2 as 2. The right shift copies the sign bit, so LLONG_MIN >> 63 is -1.
TEST_F(Integers, Shifts) {
  run({
      {"<<", {num(1), num(3)}, "8"},
      {"<<", {num(1), num(64)}, "1"},
      {"<<", {num(1), num(63)}, "-9223372036854775808"},
      {"<<", {num(3), num(-1)}, "-9223372036854775808"},
      {"<<", {num(-1), num(1)}, "-2"},
      {"<<", {num(1), num(LLONG_MIN + 2)}, "4"},
      {">>", {num(-8), num(1)}, "-4"},
      {">>", {num(-1), num(63)}, "-1"},
      {">>", {num(LLONG_MIN), num(63)}, "-1"},
      {">>", {num(LLONG_MAX), num(62)}, "1"},
      {">>", {num(16), num(68)}, "1"},
      {"<<", {flo(1.0), num(1)}, "error: arg(1) 1.000000 isn't integer"},
      {">>", {num(1), str("1")}, "error: arg(2) \"1\" isn't integer"},
      {"<<", {num(1)}, "error: too few arguments specified"},
      {">>", {num(1), num(2), num(3)}, "error: too many arguments specified"},
  });
}

// A cast keeps the low bits and reads them as signed or unsigned: 255 as int8 is 255 - 256 = -1. A
// float loses its fraction first, so 300.7 becomes 300 and then 300 - 256 = 44. Saturation comes
// before the narrowing too: 1e300 becomes LLONG_MAX, whose low 32 bits are all ones, while -1e300
// becomes LLONG_MIN, whose low 32 bits are zero.
TEST_F(Integers, Casts) {
  double nan = std::nan("");
  run({
      {"int8", {num(255)}, "-1"},
      {"int8", {num(127)}, "127"},
      {"int8", {num(128)}, "-128"},
      {"uint8", {num(-1)}, "255"},
      {"uint8", {num(256)}, "0"},
      {"int16", {num(32768)}, "-32768"},
      {"uint16", {num(-1)}, "65535"},
      {"uint16", {num(65537)}, "1"},
      {"int32", {num(2147483648)}, "-2147483648"},
      {"int32", {num(-1)}, "-1"},
      {"uint32", {num(-1)}, "4294967295"},
      {"uint32", {num(LLONG_MIN)}, "0"},
      {"int8", {flo(-1.9)}, "-1"},
      {"uint8", {flo(300.7)}, "44"},
      {"uint32", {flo(-0.5)}, "0"},
      // A float outside the 64-bit range saturates, a NaN is 0, and the low
      // bits of that are kept.
      {"uint32", {flo(1e300)}, "4294967295"},
      {"int32", {flo(-1e300)}, "0"},
      {"int8", {flo(INFINITY)}, "-1"},
      {"uint16", {flo(-INFINITY)}, "0"},
      {"int16", {flo(nan)}, "0"},
      {"uint8", {str("a")}, "error: arg(1) \"a\" isn't a number"},
      {"int32", {symbol("a")}, "error: arg(1) a isn't a number"},
      {"int16", {}, "error: too few arguments specified"},
      {"uint32", {num(1), num(2)}, "error: too many arguments specified"},
  });
}

// The code of n is n ^ (n >> 1) with zeros shifted in: 2 is 10 ^ 01 = 11, that is 3. The -1 row
// depends on the zeros, as copying the sign bit would give 0 instead of the lone top bit.
TEST_F(Integers, GrayCode) {
  run({
      {"bin-to-gray", {num(2)}, "3"},
      {"bin-to-gray", {num(3)}, "2"},
      {"bin-to-gray", {num(-1)}, "-9223372036854775808"},
      {"gray-to-bin", {num(3)}, "2"},
      {"gray-to-bin", {num(LLONG_MIN)}, "-1"},
      {"bin-to-gray", {flo(2.0)}, "error: arg(1) 2.000000 isn't integer"},
      {"gray-to-bin", {list_of({num(1)})}, "error: arg(1) (1) isn't integer"},
      {"gray-to-bin", {}, "error: too few arguments specified"},
      {"bin-to-gray", {num(1), num(1)}, "error: too many arguments specified"},
  });
  // Neighbours differ in one bit, and the decoding undoes the coding.
  for (long long n : {0LL, 1LL, 5LL, -2LL, -3LL, 12345678901LL, LLONG_MAX, LLONG_MIN}) {
    long long code = integer("bin-to-gray", n);
    EXPECT_EQ(integer("gray-to-bin", code), n) << n;
    // The addition is done unsigned because LLONG_MAX + 1 overflows a signed type. It wraps to
    // LLONG_MIN, and the one-bit rule holds across that step as well.
    long long next = integer("bin-to-gray", static_cast<long long>(static_cast<uint64_t>(n) + 1));
    EXPECT_EQ(__builtin_popcountll(static_cast<uint64_t>(code ^ next)), 1) << n;
  }
}

// From loosest to tightest the rows show "|", "^", "&", the shift and then "+". A run of "|"
// becomes one call with three arguments, whereas shifts nest from the left, since (1 << 2) << 3
// differs from 1 << (2 << 3).
TEST_F(Integers, Operators) {
  qo_element_t bar = symbol("|"), hat = symbol("^"), amp = symbol("&"), shl = symbol("<<"),
               plus = symbol("+"), tilde = symbol("~"), slash = symbol("/"), times = symbol("*");
  struct op_case_t {
    std::vector<qo_element_t> elements;
    char const* prefix;
  } const cases[] = {
      {{num(1), bar, num(2), hat, num(3), amp, num(4)}, "(| 1 (^ 2 (& 3 4)))"},
      {{num(1), bar, num(2), bar, num(4)}, "(| 1 2 4)"},
      {{num(1), shl, num(2), plus, num(1)}, "(<< 1 (+ 2 1))"},
      {{num(1), shl, num(2), shl, num(3)}, "(<< (<< 1 2) 3)"},
      {{tilde, num(0), amp, num(6)}, "(& (~ 0) 6)"},
      // "/" keeps the math group's priority: it binds tighter than "&".
      {{num(8), slash, num(2), amp, num(6)}, "(& (/ 8 2) 6)"},
      {{num(8), times, num(2), slash, num(4)}, "(/ (* 8 2) 4)"},
  };
  for (op_case_t const& c : cases) {
    qo_cons_t* list = nullptr;
    // The list is threaded through conc_back from null, so after the loop it stands for the whole
    // expression.
    for (qo_element_t const& e : c.elements) list = qo_cons_t::conc_back(list, e);
    // Keeps the cells referenced while generate() works from the bare pointer.
    qo_element_t held = qotest::obj(list);
    EXPECT_EQ(ev.iexp_generator.generate(list).show(false), c.prefix);
  }
}

}  // namespace
