// "vref", "pref", "$", "@" and "define-decoder": the accessor mode on a
// variable, pointers that own their place, the generic formatter and indexer.
#include <gtest/gtest.h>

#include "funcs_test_support.h"
#include "qo/data.h"
#include "qo/string.h"

namespace {

using qotest::keyword;
using qotest::num;
using qotest::obj;
using qotest::str;
using qotest::symbol;
using args_t = std::vector<qo_element_t>;

// Shared ground for the tests: a variable that starts at 1. The test framework builds a new
// fixture for each test, so a value stored in one does not reach the next.
struct RefTest : qotest::FuncsTest {
  // The smart pointer keeps a reference of its own, so the variable stays alive after the argument
  // elements of a call are gone.
  QoSmartPointer<qo_var_t> var{new qo_var_t(num(1))};
  qo_element_t v() { return obj(var); }
  // argv of a call: head, then rest.
  static args_t with(qo_element_t const& head, args_t rest) {
    // rest is a by-value copy, so the caller's table row stays as it was and can be used again
    // with another head.
    rest.insert(rest.begin(), head);
    return rest;
  }
};

// Every place refuses a bad mode the same way: a variable and a function name.
TEST_F(RefTest, EveryPlaceRefusesBadModesAlike) {
  // Each mode is the argument list that follows the place. The count is judged before the keyword
  // is looked up: :bogus alone is unknown, but :bogus with an operand has too many arguments.
  struct {
    args_t mode;
    char const* message;
  } const cases[] = {
      {{num(7)}, "error: accessor-mode: 7 is not an access keyword"},
      {{keyword(":bogus")}, "error: unknown access mode :bogus"},
      {{keyword(":bogus"), num(1)}, "error: :bogus mode: too many arguments"},
      {{keyword(":access-to-bind")}, "error: :access-to-bind mode: too few arguments"},
      {{keyword(":access-to-apply"), num(5)}, "error: :access-to-apply mode: 5 is not a function"},
      {{keyword(":access-to-address"), num(1)},
       "error: :access-to-address mode: too many arguments"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(call("vref", with(v(), c.mode)), c.message);
    EXPECT_EQ(call("symbol-function", with(symbol("car"), c.mode)), c.message);
  }
  // The fixture's starting value must survive the whole loop, which includes refused bind and
  // apply modes.
  EXPECT_EQ(var->value.integer(), 1) << "a refused mode stores nothing";
}

// The steps build on each other and cannot be reordered: the variable goes from 1 to 5 by a bind,
// to 15 by an apply, and to 2 by a bind through the pointer.
TEST_F(RefTest, VrefAndPrefReadStoreAndAddressTheVariable) {
  EXPECT_EQ(call("vref", {v()}), "1");
  EXPECT_EQ(call("vref", {v(), keyword(":access-to-bind"), num(5)}), "5");
  // The function gets the present value together with the operand, 5 + 10 = 15, and the result is
  // stored as well as returned; the read through the pointer below relies on that.
  EXPECT_EQ(call("vref", {v(), keyword(":access-to-apply"), ev.symbol_function(qotest::sym("+")),
                          num(10)}),
            "15");
  // Taken before the pointer is made, so that the difference afterwards is the pointer's own
  // reference.
  unsigned before = var->get_refcount();
  qo_element_t p = result("vref", {v(), keyword(":access-to-address")});
  ASSERT_TRUE(p.is_pointer());
  EXPECT_TRUE(p.elem_type_attr.is_writable_pointer);
  EXPECT_EQ(var->get_refcount(), before + 1) << "the pointer owns its variable";
  EXPECT_EQ(call("pref", {p}), "15");
  EXPECT_EQ(call("pref", {p, keyword(":access-to-bind"), num(2)}), "2");
  EXPECT_EQ(var->value.integer(), 2);
  // Asking a pointer for its address gives the same place again, not the address of the pointer
  // element.
  EXPECT_EQ(result("pref", {p, keyword(":access-to-address")}).pointer().addr, p.pointer().addr);

  // Same address and owner as p, but without the right to write: reading works and a bind is an
  // error.
  qo_element_t read_only = qo_element_t().const_pointer(p.pointer().addr, var);
  EXPECT_EQ(call("pref", {read_only}), "2");
  EXPECT_EQ(call("pref", {read_only, keyword(":access-to-bind"), num(3)}),
            "error: :access-to-bind mode: operand is read only");

  // A constant variable behaves differently from a read-only pointer: the bind reports no error
  // and answers the value that stays, 2.
  var->constant(true);
  EXPECT_EQ(call("pref", {p, keyword(":access-to-bind"), num(3)}), "2") << "a constant keeps it";
  var->constant(false);
}

// Wrong arguments are named from the left, so define-decoder with two bad ones reports arg(1). The
// other rows show plain answers: "@" on a number is nil, index 1 of "abc" gives 98, the code of b,
// and 255 in base 16 is "FF".
TEST_F(RefTest, ArgumentChecks) {
  qotest::call_case_t const cases[] = {
      {"vref", {}, "error: too few arguments specified"},
      {"vref", {num(5)}, "error: arg(1) 5 isn't qo_var_t"},
      {"pref", {}, "error: too few arguments specified"},
      {"pref", {num(5)}, "error: arg(1) 5 isn't pointer"},
      {"$", {}, "error: too few arguments specified"},
      {"@", {}, "error: too few arguments specified"},
      {"@", {num(5), num(0)}, "nil"},
      {"$", {num(255), keyword(":base"), num(16)}, "\"FF\""},
      {"@", {str("abc"), num(1)}, "98"},
      {"define-decoder", {symbol("p")}, "error: too few arguments specified"},
      {"define-decoder", {str("p"), num(5)}, "error: arg(1) \"p\" isn't symbol"},
      {"define-decoder", {symbol("p"), num(5)}, "error: arg(2) 5 isn't qo_closure_t"},
  };
  run({std::begin(cases), std::end(cases)});
}

// A pointer whose place is gone answers one error, whoever owns it.
TEST_F(RefTest, APointerWhosePlaceIsGoneIsStale) {
  qo_element_t s = str("abc");
  // Both pointers lead to index 2 of the string, which exists only as long as the text has three
  // letters.
  qo_element_t letter = result("@", {s, num(2), keyword(":access-to-address")});
  qo_element_t byte = result("@", {s, num(2), keyword(":c"), keyword(":access-to-address")});
  ASSERT_TRUE(letter.is_pointer() && byte.is_pointer());
  // Emptying the string takes index 2 away while the string object lives on. This has to come
  // before s is dropped, because s is the way to reach the object.
  static_cast<qo_string_t*>(s.get_dynamic())->clear();
  s.nil();  // the pointers alone keep the string
  EXPECT_EQ(call("pref", {letter}), "error: stale pointer");
  EXPECT_EQ(call("pref", {byte, keyword(":access-to-bind"), num(65)}), "error: stale pointer");
  // The address is good, but there is no owner to vouch for it.
  EXPECT_EQ(call("pref", {qo_element_t().pointer(&var->value, nullptr, true)}),
            "error: stale pointer");
  // Here the owner is present, but the address is that of the variable object and not of its value
  // member.
  EXPECT_EQ(call("pref", {qo_element_t().pointer(static_cast<qo_var_t*>(var), var, true)}), "error: stale pointer");
}

}  // namespace
