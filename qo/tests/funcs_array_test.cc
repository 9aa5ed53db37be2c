// The array group: registration (with the struct group's), argument checks,
// sizes taken whole, rules checked before they change, filling, and
// allocation failure.
#include <gtest/gtest.h>

#include <iterator>

#include "funcs_test_support.h"
#include "qo/array.h"
#include "qo/builtin.h"

namespace {

using qotest::num;
using qotest::obj;
using qotest::str;
using qotest::symbol;

// Calls the array built-ins by name and compares their printed answers or error texts, then reads
// the array itself to see what a call really changed. The element a holds a four-element array,
// and array() looks up the raw object behind it for checks by position or identity. gtest builds a
// new fixture for each test, so an index rule or a fill made in one test is not seen by the next.
struct ArrayBuiltins : qotest::FuncsTest {
  qo_element_t a = obj(new qo_array_t(4));
  qo_array_t* array() { return qo_get_array(a); }
};

// The array group, then the structure group, each in its order.
TEST_F(ArrayBuiltins, TheGroupsAreBoundInOrder) {
  struct {
    qo_builtin_group_t group;
    std::vector<char const*> names;
  } const groups[] = {
      {QO_FUNCS_ARRAY,
       {"array?", "array::new", "array::size", "array::define-index-rule", "array::set"}},
      {QO_FUNCS_STRUCT,
       {"struct?", "struct::new", "struct::name", "struct::copy", "struct::assign",
        "struct::refer"}},
  };
  for (auto const& g : groups) {
    std::list<func_register_t> const& list = __qo_funcs(g.group);
    // Must stop the test on a mismatch: the loop below advances entry once per expected name and
    // would run past the end of a shorter list.
    ASSERT_EQ(list.size(), g.names.size());
    auto entry = list.begin();
    for (char const* name : g.names) {
      EXPECT_STREQ(entry->name, name);
      // Compares the function reached through the symbol with the registered one, so a name that
      // another registration had rebound would show here.
      EXPECT_EQ(ev.symbol_function(qotest::sym(name)).get_sysfunc(), entry->funcp) << name;
      ++entry;
    }
  }
}

TEST_F(ArrayBuiltins, Answers) {
  // In the rule rows the arguments are the array, a start offset and one stride per dimension, so
  // eleven arguments give nine dimensions, one over the limit.
  qotest::call_case_t const cases[] = {
      {"array?", {a}, "#t"},
      {"array?", {str("a")}, "#f"},
      {"array?", {}, "error: too few arguments specified"},
      {"array?", {a, a}, "error: too many arguments specified"},
      {"array::new", {num(0)}, "##(DynamicObject)"},
      {"array::new", {}, "error: too few arguments specified"},
      {"array::new", {num(1), num(1)}, "error: too many arguments specified"},
      {"array::new", {qotest::flo(2.0)}, "error: arg(1) 2.000000 isn't integer"},
      {"array::new", {num(-1)}, "error: illegal size: -1"},
      // Taken whole: the low 32 bits would make 1 element, or -1.
      {"array::new", {num(4294967297)}, "error: illegal size: 4294967297"},
      {"array::new", {num(4294967295)}, "error: illegal size: 4294967295"},
      {"array::new", {num(2147483648)}, "error: illegal size: 2147483648"},
      {"array::size", {a, symbol("ignored")}, "4"},
      {"array::size", {}, "error: too few arguments specified"},
      {"array::size", {num(4)}, "error: arg(1) 4 isn't qo_array_t"},
      {"array::define-index-rule", {a, num(0)}, "error: too few arguments specified"},
      {"array::define-index-rule",
       {str("a"), num(0), num(1)},
       "error: arg(1) \"a\" isn't qo_array_t"},
      {"array::define-index-rule",
       {a, num(0), num(1), num(1), num(1), num(1), num(1), num(1), num(1), num(1), num(1)},
       "error: max dimension exceeded: 9 (max=8)"},
      {"array::define-index-rule",
       {a, qotest::flo(0), num(1)},
       "error: arg(2) 0.000000 isn't integer"},
      {"array::set", {a}, "error: too few arguments specified"},
      {"array::set", {a, num(1), num(2)}, "error: too many arguments specified"},
      {"array::set", {qo_element_t(), num(1)}, "error: arg(1) nil isn't qo_array_t"},
  };
  run({std::begin(cases), std::end(cases)});
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(array()->at(i).nullp()) << "nothing changed";
}

TEST_F(ArrayBuiltins, ARuleChangesOnlyWhenEveryNumberIsAnInteger) {
  for (int i = 0; i < 4; ++i) array()->at(i) = num(i * 10);
  EXPECT_EQ(call("array::define-index-rule", {a, num(0), num(2), num(1)}), "##(DynamicObject)");
  // Offset 0 with strides 2 and 1 puts index (1, 1) at 0 + 1*2 + 1*1 = 3, the element holding 30.
  EXPECT_EQ(call("@", {a, num(1), num(1)}), "30");
  // The bad argument comes last, after two good ones. Had offset 1 and stride 0 been stored on the
  // way, index (1, 1) would give 1 + 0 + 1 = 2 and read 20.
  EXPECT_EQ(call("array::define-index-rule", {a, num(1), num(0), symbol("x")}),
            "error: arg(4) x isn't integer");
  EXPECT_EQ(call("@", {a, num(1), num(1)}), "30") << "the earlier rule stays";

  qo_element_t r = result("array::define-index-rule", {a, num(3), num(0), num(0), num(0), num(0),
                                                       num(0), num(0), num(0), num(0)});
  EXPECT_EQ(r.get_dynamic(), array()) << "eight strides are accepted; the answer is the array";
  // With every stride zero the indexes add nothing to offset 3, so even nines stay inside the four
  // elements.
  EXPECT_EQ(call("@", {a, num(9), num(9), num(9), num(9), num(9), num(9), num(9), num(9)}), "30");
}

TEST_F(ArrayBuiltins, SetGivesEveryElementTheSameObject) {
  qo_element_t s = str("x");
  EXPECT_EQ(result("array::set", {a, s}).get_dynamic(), array());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(array()->at(i).get_dynamic(), s.get_dynamic());
  EXPECT_EQ(call("array::set", {a, num(5)}), "##(DynamicObject)");
  // Filling with 5 released the array's four references to the string, which leaves the one in s.
  EXPECT_EQ(s.get_dynamic()->get_refcount(), 1u);
}

// An array that cannot be allocated fails the call alone.
TEST_F(ArrayBuiltins, AnArrayTooLargeForMemoryFails) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator aborts where new would throw";
#endif
  call("array::new", {num(-1)});  // a failure's own objects, for comparison
  size_t left = 0;
  // 1 << 30 is below the sizes refused as illegal, so this call gets as far as the allocation and
  // fails there.
  EXPECT_EQ(call_in_little_memory("array::new", {num(1 << 30)}, left), "error: out of memory");
  EXPECT_EQ(left, 0u) << "no half-made array is left to the collector";
}

}  // namespace
