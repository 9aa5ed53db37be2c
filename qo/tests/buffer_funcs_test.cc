// The buffer group: registration order, every refusal with its message and
// the buffer left as it was, indexes and sizes taken whole, and storage that
// cannot be allocated.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "funcs_test_support.h"
#include "qo/builtin.h"
#include "qo/symbol.h"

namespace {

using qotest::flo;
using qotest::keyword;
using qotest::num;
using qotest::str;
using qotest::symbol;

// Each test gets a new b, made while the fixture is constructed: after the base class but before
// SetUp, so the functions must be callable by then. The buffer is filled and read back through the
// group's own functions, so a fault in buf::set, buf::get or buf::length also shows in tests about
// other functions. result() hands back a value for further use, call() the printed answer or the
// error message.
struct BufferBuiltins : qotest::FuncsTest {
  // An int32 buffer holding 1 2 3 4.
  qo_element_t b = fresh("int32", 4);

  // Element i gets i + 1, so four elements read "1 2 3 4". No two are alike, which makes a moved
  // or overwritten element visible.
  qo_element_t fresh(char const* type, long long n) {
    qo_element_t made = result("make-buffer", {symbol(type), num(n)});
    for (long long i = 0; i < n; ++i) call("buf::set", {made, num(i), num(i + 1)});
    return made;
  }
  // The elements, printed and joined by blanks.
  std::string contents(qo_element_t const& buffer) {
    std::string text;
    long long n = result("buf::length", {buffer}).integer();
    // The blank goes before each element but the first, and an empty buffer gives an empty string.
    // A failing buf::get would put its error text into the result.
    for (long long i = 0; i < n; ++i) text += (i ? " " : "") + call("buf::get", {buffer, num(i)});
    return text;
  }
};

TEST_F(BufferBuiltins, TheGroupIsBoundInOrder) {
  std::vector<char const*> const names = {
      "make-buffer",  "buf::region", "buf::cast-region", "buf::copy",  "buf::dp",  "buf::owner",
      "buf::length",  "buf::clear",  "buf::reverse",     "buf::sort",  "buf::get",
      "buf::set",     "buf::shift",  "buf::rotate",      "buf::swap-division",
      "buf::swap",    "buf::swap-region"};
  std::list<func_register_t> const& list = __qo_funcs(QO_FUNCS_BUFFER);
  // Stops the test when the sizes differ, because the loop below advances entry once per name
  // without checking for the end of the list.
  ASSERT_EQ(list.size(), names.size());
  auto entry = list.begin();
  for (char const* name : names) {
    EXPECT_STREQ(entry->name, name);
    // Being on the list is not enough: the symbol must be bound to this same function, which
    // another binding of the name would break.
    EXPECT_EQ(ev.symbol_function(qotest::sym(name)).get_sysfunc(), entry->funcp) << name;
    ++entry;
  }
}

// Each refusal answers its message and leaves b as it was.
TEST_F(BufferBuiltins, RefusalsChangeNothing) {
  // The general buffer serves the view and sort rows: neither an int64 view nor a general view of
  // it may be made.
  qo_element_t const g = fresh("general", 2);
  // NaN compares false with every number, so a check for "below the least or above the greatest"
  // does not catch it.
  qo_element_t const nan = flo(std::nan(""));
  // Valid indexes of b are 0 to 3. 4294967296 is 2^32: cut to 32 bits, it and its negative both
  // become 0, a valid index, so they are refused only when taken whole. buf::swap-region takes two
  // pairs of start and length: 0 2 overlaps 1 1, and 3 2 ends at 5, beyond the 4 elements. A start
  // of 1 with 2147483647, or 2 with LLONG_MAX, overflows a sum made in 32 or 64 bits. In messages,
  // arg(1) is the buffer.
  qotest::call_case_t const cases[] = {
      // Counts, then each kind in order.
      {"buf::length", {}, "error: too few arguments specified"},
      {"buf::length", {b, b}, "error: too many arguments specified"},
      {"buf::length", {num(5)}, "error: arg(1) 5 isn't BufferBase"},
      {"buf::owner", {str("b")}, "error: arg(1) \"b\" isn't BufferBase"},
      {"buf::region", {b}, "error: too few arguments specified"},
      {"buf::region", {b, num(0), num(1), num(1)}, "error: too many arguments specified"},
      {"buf::region", {b, flo(1)}, "error: arg(2) 1.000000 isn't integer"},
      {"buf::cast-region", {b, num(0), str("int8")}, "error: arg(3) \"int8\" isn't symbol"},
      {"buf::cast-region", {b, num(0), keyword(":int8")}, "error: arg(3) :int8 isn't symbol"},
      {"buf::get", {b, symbol("x")}, "error: arg(2) x isn't integer"},
      {"buf::swap-region", {b, num(0), num(1), num(2)}, "error: too few arguments specified"},
      {"buf::swap-region", {b, num(0), num(1), num(2), flo(1)}, "error: arg(5) 1.000000 isn't integer"},
      {"buf::rotate", {b}, "error: too few arguments specified"},
      {"buf::clear", {b, num(1), num(1)}, "error: too many arguments specified"},
      // Elements.
      {"buf::set", {b, num(4), num(1)}, "error: invalid argument"},
      {"buf::set", {b, num(-1), num(1)}, "error: invalid argument"},
      {"buf::set", {b, num(0), symbol("a")}, "error: invalid argument"},
      {"buf::set", {b, num(0), flo(INFINITY)}, "error: invalid argument"},
      {"buf::set", {b, num(0), nan}, "error: invalid argument"},
      {"buf::set", {b, num(4294967296), num(1)}, "error: invalid argument"},
      {"buf::get", {b, num(4)}, "error: out of range (4)"},
      {"buf::get", {b, num(-1)}, "error: out of range (-1)"},
      {"buf::get", {b, num(4294967296)}, "error: out of range (4294967296)"},
      {"buf::clear", {b, symbol("a")}, "error: incompatible value: a"},
      {"buf::shift", {b, num(1), str("a")}, "error: incompatible value: \"a\""},
      // Block moves.
      {"buf::swap-region", {b, num(0), num(2), num(1), num(1)}, "error: out of range"},
      {"buf::swap-region", {b, num(0), num(1), num(3), num(2)}, "error: out of range"},
      {"buf::swap-region", {b, num(1), num(2147483647), num(0), num(1)}, "error: out of range"},
      {"buf::swap-region", {b, num(0), num(1), num(2), num(LLONG_MAX)}, "error: out of range"},
      {"buf::swap-region", {b, num(0), num(-1), num(2), num(1)}, "error: out of range"},
      {"buf::swap-region", {b, num(4), num(0), num(0), num(1)}, "error: out of range"},
      {"buf::swap", {b, num(0), num(4)}, "error: out of range"},
      {"buf::swap", {b, num(-1), num(0)}, "error: out of range"},
      {"buf::swap-division", {b, num(4)}, "error: out of range (4)"},
      {"buf::swap-division", {b, num(-4294967296)}, "error: out of range (-4294967296)"},
      // Views.
      {"buf::region", {b, num(4)}, "error: cannot create buffer: wrong argument"},
      {"buf::region", {b, num(-1)}, "error: cannot create buffer: wrong argument"},
      {"buf::region", {b, num(2), num(3)}, "error: cannot create buffer: wrong argument"},
      {"buf::region", {b, num(1), num(2147483647)}, "error: cannot create buffer: wrong argument"},
      {"buf::region", {b, num(1), num(LLONG_MAX)}, "error: cannot create buffer: wrong argument"},
      {"buf::cast-region", {b, num(3), symbol("int64"), num(1)},
       "error: cannot create buffer: wrong argument"},
      {"buf::cast-region", {b, num(0), symbol("int128")},
       "error: cannot create buffer: wrong argument"},
      {"buf::cast-region", {b, num(0), symbol("general")},
       "error: cannot create buffer: wrong argument"},
      {"buf::cast-region", {b, num(0), symbol("symbol")},
       "error: cannot create buffer: wrong argument"},
      {"buf::cast-region", {g, num(0), symbol("int64")},
       "error: cannot create buffer: wrong argument"},
      {"buf::cast-region", {g, num(0), symbol("general")},
       "error: cannot create buffer: wrong argument"},
      // Sorting.
      {"buf::sort", {g}, "error: arg(1) ##(DynamicObject) isn't SortableBufferInterface"},
      {"buf::sort", {result("buf::region", {b, num(0)})},
       "error: arg(1) ##(DynamicObject) isn't SortableBufferInterface"},
      {"buf::sort", {num(1)}, "error: arg(1) 1 isn't SortableBufferInterface"},
      // Elements through "@".
      {"@", {b, num(4)}, "error: out of buffer"},
      {"@", {b, num(-1)}, "error: out of buffer"},
      {"@", {b, num(4294967296)}, "error: out of buffer"},
      {"@", {b}, "error: too few arguments specified"},
      {"@", {b, symbol("x")}, "error: arg(2) x isn't integer"},
      {"@", {b, num(0), keyword(":access-to-bind"), symbol("a")}, "error: cannot convert"},
      {"@", {b, num(0), keyword(":access-to-bind")}, "error: :access-to-bind mode: too few arguments"},
      {"@", {b, num(0), keyword(":bogus"), num(1)}, "error: :bogus mode: too many arguments"},
      {"@", {b, num(0), keyword(":bogus")}, "error: unknown access mode :bogus"},
      {"@", {b, num(0), num(5)}, "error: accessor-mode: 5 is not an access keyword"},
      {"@", {b, num(0), keyword(":access-to-apply"), num(5)},
       "error: :access-to-apply mode: 5 is not a function"},
  };
  for (qotest::call_case_t const& c : cases) {
    std::string shown;
    // The printed arguments tell apart the rows that share a function and a message when one of
    // them fails.
    for (qo_element_t const& a : c.args) shown += " " + a.show(false);
    EXPECT_EQ(call(c.name, c.args), c.expected) << "(" << c.name << shown << ")";
    // Compared after every row, so that a failure names the row that changed b; g is compared only
    // once, after the loop.
    EXPECT_EQ(contents(b), "1 2 3 4") << "(" << c.name << shown << ")";
  }
  EXPECT_EQ(contents(g), "1 2");
}

TEST_F(BufferBuiltins, MakingRefusals) {
  // A size beyond int is an "illegal size", while -1 fits an int and is a "wrong buffer size". The
  // first check comes before the type is looked up: int128 with 2^32 elements reports the size,
  // with 1 element the type. The last row is the only one that succeeds, since a nil third
  // argument and a size of zero are both accepted.
  qotest::call_case_t const cases[] = {
      {"make-buffer", {symbol("int8")}, "error: too few arguments specified"},
      {"make-buffer", {symbol("int8"), num(1), qo_element_t(), num(1)},
       "error: too many arguments specified"},
      {"make-buffer", {keyword(":int8"), num(1)}, "error: arg(1) :int8 isn't symbol"},
      {"make-buffer", {str("int8"), num(1)}, "error: arg(1) \"int8\" isn't symbol"},
      {"make-buffer", {symbol("int8"), flo(1)}, "error: arg(2) 1.000000 isn't integer"},
      {"make-buffer", {symbol("int32"), num(-1)}, "error: wrong buffer size -1"},
      {"make-buffer", {symbol("int128"), num(1)}, "error: cannot create buffer: unknown type int128"},
      {"make-buffer", {symbol("int8"), num(1), num(5)},
       "error: arg(3) 5 isn't DirectPointerInterface"},
      {"make-buffer", {symbol("int8"), num(1), qo_element_t().t()},
       "error: arg(3) #t isn't DirectPointerInterface"},
      // Taken whole: the low 32 bits would make 1 element, or -1, or 0.
      {"make-buffer", {symbol("int8"), num(4294967297)}, "error: illegal size: 4294967297"},
      {"make-buffer", {symbol("int8"), num(-4294967295)}, "error: illegal size: -4294967295"},
      {"make-buffer", {symbol("int8"), num(2147483648)}, "error: illegal size: 2147483648"},
      {"make-buffer", {symbol("int128"), num(4294967296)}, "error: illegal size: 4294967296"},
      {"make-buffer", {symbol("int8"), num(0), qo_element_t().nil()}, "##(DynamicObject)"},
  };
  run(std::vector<qotest::call_case_t>(std::begin(cases), std::end(cases)));
}

// Storage is allocated before the buffer exists: a size that cannot be
// allocated leaves nothing to the collector.
TEST_F(BufferBuiltins, StorageThatCannotBeAllocatedMakesNothing) {
#ifdef __SANITIZE_ADDRESS__
  // The skip returns from the test, so nothing below it runs in such a build.
  GTEST_SKIP() << "the sanitizer's allocator aborts where new would throw";
#endif
  call("make-buffer", {symbol("int8"), num(-1)});  // a failure's own objects, for comparison
  size_t left = 0;
  // INT_MAX is the largest size that is not refused as illegal, so the call gets as far as
  // allocating. Even at one byte an element that would take about 2 GiB.
  EXPECT_EQ(call_in_little_memory("make-buffer", {symbol("general"), num(INT_MAX)}, left),
            "error: out of memory");
  // The call above fills left, so this check has to follow it. Were the buffer object made before
  // its storage, the abandoned object would be counted here.
  EXPECT_EQ(left, 0u) << "no half-made buffer is left to the collector";
}

}  // namespace
