/*
 * Checks the scheme:: built-ins for the empty list and for characters. Calls go through run for
 * printed answers and through result where the kind or the exact code of the returned element
 * matters. The empty list is kept apart from nil, and characters from integers.
 */
#include "funcs_test_support.h"

using qotest::flo;
using qotest::num;

namespace {

class SchemeBuiltins : public qotest::FuncsTest {};

// An integer becomes a character by its low 32 bits: 2^32 + 65 gives A just as 65 does.
TEST_F(SchemeBuiltins, EmptyListAndCharacters) {
  qo_element_t empty = qo_element_t().scheme_nil();
  qo_element_t a = qo_element_t().scheme_char('A');
  run({
      {"scheme::empty", {}, "()"},
      {"scheme::empty?", {empty}, "#t"},
      {"scheme::empty?", {qo_element_t()}, "#f"},
      {"scheme::empty?", {a}, "#f"},
      {"scheme::char?", {a}, "#t"},
      {"scheme::char?", {num(65)}, "#f"},
      {"scheme::char?", {empty}, "#f"},
      {"scheme::int->char", {num(65)}, "#\\A"},
      {"scheme::int->char", {num(10)}, "#\\newline"},
      {"scheme::int->char", {num(32)}, "#\\space"},
      {"scheme::int->char", {num((1LL << 32) + 65)}, "#\\A"},
  });
  EXPECT_TRUE(result("scheme::empty", {}).is_scheme_nil());
  // Negative codes are looked at as elements. The low 32 bits are read as signed, so 0xffffffff
  // gives -1 and 0x80000000 gives INT32_MIN.
  qo_element_t minus = result("scheme::int->char", {num(-1)});
  EXPECT_TRUE(minus.is_scheme_char());
  EXPECT_EQ(minus.scheme_char(), -1);
  EXPECT_EQ(result("scheme::int->char", {num(0xffffffffLL)}).scheme_char(), -1);
  EXPECT_EQ(result("scheme::int->char", {num(0x80000000LL)}).scheme_char(), INT32_MIN);
}

// A float is refused even when it holds a whole number such as 65.0.
TEST_F(SchemeBuiltins, CountsAndKinds) {
  run({
      {"scheme::empty", {num(1)}, "error: too many arguments specified"},
      {"scheme::empty?", {}, "error: too few arguments specified"},
      {"scheme::char?", {num(1), num(2)}, "error: too many arguments specified"},
      {"scheme::int->char", {flo(65.0)}, "error: arg(1) 65.000000 isn't integer"},
      {"scheme::int->char", {}, "error: too few arguments specified"},
  });
}

}  // namespace
