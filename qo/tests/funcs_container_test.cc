// The accessor mode on sequence elements through "@" and "pref": the
// element types' conversions and the mode's messages.
#include <gtest/gtest.h>

#include "funcs_test_support.h"
#include "qo/container.h"

namespace {

using namespace qotest;

// The containers start empty and are shared by the rows of one run(), so the order of rows
// matters: a store or a new element in one row is what later rows read. Each test gets a fresh
// fixture.
class ContainerAccess : public FuncsTest {
 protected:
  qo_element_t ints = obj(new Vector<convenient_vector<long long>>);
  qo_element_t syms = obj(new Deque<convenient_deque<char const*>>);
  qo_element_t any = obj(new List<convenient_list<qo_element_t>>);
  qo_element_t bind = keyword(":access-to-bind");
  qo_element_t apply = keyword(":access-to-apply");
  qo_element_t address = keyword(":access-to-address");
  qo_element_t plus = ev.symbol_function(sym("+"));
};

// A float stored in an integer element drops its fraction towards zero, so -2.9 becomes -2. Bind
// ignores the extra 2 and leaves 1, which apply then turns into 1 + 10 + 20 = 31 and stores. A
// failed conversion stores nothing: element 1 still reads 0.
TEST_F(ContainerAccess, ConvertsWhatIsStored) {
  run({
      {"@", {ints, num(0), bind, flo(2.9)}, "2"},
      {"@", {ints, num(0), bind, flo(-2.9)}, "-2"},
      {"@", {ints, num(0), bind, num(1), num(2)}, "1"},
      {"@", {ints, num(0), apply, plus, num(10), num(20)}, "31"},
      {"@", {ints, num(0)}, "31"},
      {"@", {ints, num(1), bind, symbol("a")}, "error: cannot convert"},
      {"@", {ints, num(1)}, "0"},
      {"@", {syms, num(0), bind, keyword(":k")}, ":k"},
      {"@", {syms, num(0), bind, qo_element_t()}, "nil"},
      {"@", {syms, num(0), bind, num(1)}, "error: cannot convert"},
      {"@", {syms, num(0)}, "nil"},
      {"@", {any, num(0), bind, str("s")}, "\"s\""},
      {"ct::size", {any}, "1"},
  });
}

// The closing size of 1 shows that element 0 exists even though the calls on it failed, and that
// the rejected float index added nothing.
TEST_F(ContainerAccess, ModeMessages) {
  run({
      {"@", {ints, num(0), bind}, "error: :access-to-bind mode: too few arguments"},
      {"@", {ints, num(0), address, num(1)}, "error: :access-to-address mode: too many arguments"},
      {"@", {ints, num(0), keyword(":foo")}, "error: unknown access mode :foo"},
      {"@", {ints, num(0), keyword(":foo"), num(1)}, "error: :foo mode: too many arguments"},
      {"@", {ints, num(0), num(5)}, "error: accessor-mode: 5 is not an access keyword"},
      {"@", {ints, num(0), apply, num(5)}, "error: :access-to-apply mode: 5 is not a function"},
      {"@", {ints, num(0), keyword(":iterator"), num(1)}, "error: :iterator mode: too many arguments"},
      {"@", {ints, flo(1.0)}, "error: arg(2) 1.000000 isn't integer"},
      {"ct::size", {ints}, "1"},
  });
}

// A pointer reads and writes its element at the element's own type, through
// any of the three kinds, until the element goes.
TEST_F(ContainerAccess, PointersFollowTheirElement) {
  for (qo_element_t const& c : {ints, syms, any}) {
    // Reading index 2 grows the container to three elements, which puts element 1 within reach of
    // the two pops below.
    qo_element_t grown = result("@", {c, num(2)});
    ASSERT_TRUE(grown.is_not_none());
    qo_element_t p = result("@", {c, num(1), address});
    ASSERT_TRUE(p.is_pointer()) << c.show(false);
    std::string const stored = c == ints ? "0" : "x";
    // The integer element refuses a symbol and keeps its 0, hence the two expected values.
    EXPECT_EQ(call("pref", {p, bind, symbol("x")}), c == ints ? "error: cannot convert" : "x");
    EXPECT_EQ(call("pref", {p}), stored);
    // Popping two removes element 2 and then element 1, and the answer is the last one removed.
    EXPECT_EQ(call("ct::pop-back", {c, num(2)}), stored);
    EXPECT_EQ(call("pref", {p}), "error: stale pointer") << c.show(false);
  }
}

}  // namespace
