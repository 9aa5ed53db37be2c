// The direct-pointer built-ins, buffers over pointers, buffer streams and the
// byte view of a memory stream, through the built-ins as scripts call them.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "funcs_test_support.h"
#include "qo/builtin.h"
#include "qo/interfaces.h"
#include "qo/symbol.h"

namespace {

using qotest::num;
using qotest::str;
using qotest::symbol;

// Adds two shorthands to the common fixture. `result` hands back a value to pass on to the next
// built-in, while `call` gives the printed text that the tests compare.
class DirectPointerBuiltins : public qotest::FuncsTest {
 protected:
  qo_element_t buffer(char const* type, long long n) {
    return result("make-buffer", {symbol(type), num(n)});
  }
  // A pointer to element i of buffer b.
  qo_element_t at(qo_element_t const& b, long long i) {
    // The index isn't checked here. Tests pass -1 or an index past the end on purpose, since
    // moving a pointer outside its buffer is allowed and only an access through it is refused.
    return result("dp::move", {result("buf::dp", {b}), num(i)});
  }
};

TEST_F(DirectPointerBuiltins, TheGroupIsBoundInOrder) {
  std::vector<char const*> const order = {"dp::data-size", "dp::diff", "dp::byte-diff", "dp::++",
                                          "dp::--",        "dp::move", "dp::copy",      "dp::cast",
                                          "dp::get",       "dp::set"};
  std::list<func_register_t> const& list = __qo_funcs(QO_FUNCS_DIRECTPTR);
  // Has to stop the test on a mismatch, because the loop below advances `entry` once per name
  // without looking for the end of the list.
  ASSERT_EQ(list.size(), order.size());
  auto entry = list.begin();
  for (char const* name : order) {
    EXPECT_STREQ(entry->name, name);
    // The name must lead scripts to the very function listed beside it in the table, so the
    // function addresses are compared.
    EXPECT_EQ(ev.symbol_function(qotest::sym(name)).get_sysfunc(), entry->funcp) << name;
    ++entry;
  }
}

TEST_F(DirectPointerBuiltins, CountsAndKinds) {
  // The buffer value is a temporary that is gone after this statement, so `p` itself must keep the
  // storage usable.
  qo_element_t p = at(buffer("int32", 2), 0);
  qotest::call_case_t const cases[] = {
      {"dp::data-size", {}, "error: too few arguments specified"},
      {"dp::data-size", {p, p}, "error: too many arguments specified"},
      {"dp::diff", {p}, "error: too few arguments specified"},
      {"dp::diff", {p, num(1)}, "error: arg(2) 1 isn't DirectPointerInterface"},
      {"dp::byte-diff", {buffer("int8", 1), p}, "error: arg(1) ##(DynamicObject) isn't DirectPointerInterface"},
      {"dp::++", {num(5)}, "error: arg(1) 5 isn't DirectPointerInterface"},
      {"dp::--", {qo_element_t()}, "error: arg(1) nil isn't DirectPointerInterface"},
      {"dp::move", {p, symbol("a")}, "error: arg(2) a isn't integer"},
      {"dp::move", {p, qotest::flo(1)}, "error: arg(2) 1.000000 isn't integer"},
      {"dp::copy", {p, p}, "error: too many arguments specified"},
      {"dp::cast", {p, qotest::keyword(":int8")}, "error: arg(2) :int8 isn't symbol"},
      {"dp::cast", {p, symbol("int128")}, "error: cannot create buffer: unknown type int128"},
      {"dp::get", {str("p")}, "error: arg(1) \"p\" isn't DirectPointerInterface"},
      {"dp::set", {p}, "error: too few arguments specified"},
      {"dp::set", {p, str("s")}, "error: cannot set value \"s\""},
      {"dp::set", {p, symbol("x")}, "error: cannot set value x"},
  };
  run(std::vector<qotest::call_case_t>(std::begin(cases), std::end(cases)));
  // The refused calls above, two of them writes of unsuitable values, have left the element at its
  // initial 0.
  EXPECT_EQ(call("dp::get", {p}), "0");
}

// Each of the eleven types stores, reads, steps and measures in its own
// element width, up to the end of its buffer.
TEST_F(DirectPointerBuiltins, EveryTypeStepsByItsElement) {
  // `shown` is the text of the value once stored, `empty` the text of an element never written,
  // and `size` the element width in bytes.
  struct {
    char const* type;
    qo_element_t value;
    char const* shown;
    char const* empty;
    int size;
  } const cases[] = {
      {"int8", num(-128), "-128", "0", 1},
      {"uint8", num(255), "255", "0", 1},
      {"int16", num(-3), "-3", "0", 2},
      {"uint16", num(65535), "65535", "0", 2},
      {"int32", num(-5), "-5", "0", 4},
      {"uint32", num(4294967295), "4294967295", "0", 4},
      {"int64", num(-9223372036854775807LL), "-9223372036854775807", "0", 8},
      {"uint64", num(7), "7", "0", 8},
      {"float", qotest::flo(2.5), "2.500000", "0.000000", 8},
      {"symbol", symbol("x"), "x", "nil", 8},
      {"general", str("s"), "\"s\"", "nil", 24},
  };
  for (auto const& c : cases) {
    qo_element_t b = buffer(c.type, 3);
    // Index 2 is the last of three elements, so a single step forward leaves the buffer.
    qo_element_t p = at(b, 2);
    // A successful "dp::set" answers the pointer it was given, hence the comparison with the text
    // of `p`.
    EXPECT_EQ(call("dp::set", {p, c.value}), p.show(false)) << c.type;
    EXPECT_EQ(call("dp::get", {p}), c.shown) << c.type;
    EXPECT_EQ(call("buf::get", {b, num(2)}), c.shown) << c.type;
    // The offset of "@" counts elements from the pointer: 2 - 2 = 0, an element that was never
    // written.
    EXPECT_EQ(call("@", {p, num(-2)}), c.empty) << c.type;
    EXPECT_EQ(call("dp::data-size", {p}), std::to_string(c.size)) << c.type;
    // The result is first minus second, in elements: 2 - 0 = 2.
    EXPECT_EQ(call("dp::diff", {p, result("buf::dp", {b})}), "2") << c.type;
    // The operands are swapped here, so the distance is negative and in bytes: for int16 it is 0 -
    // 2 * 2 = -4.
    EXPECT_EQ(call("dp::byte-diff", {result("buf::dp", {b}), p}), std::to_string(-2 * c.size))
        << c.type;
    // Steps a copy to index 3, one past the last element. The read of `p` that follows shows that
    // the original has not moved along.
    EXPECT_EQ(call("dp::get", {result("dp::++", {result("dp::copy", {p})})}), "error: out of range")
        << c.type;
    EXPECT_EQ(call("dp::get", {p}), c.shown) << c.type;
  }
  // Pointers of two types never measure each other, even over one storage.
  qo_element_t i8 = at(buffer("int8", 2), 0);
  // An element count needs one common element type. A distance in bytes doesn't, so the same two
  // pointers are 0 bytes apart in the next check.
  EXPECT_EQ(call("dp::diff", {i8, result("dp::cast", {i8, symbol("uint8")})}),
            "error: incompatible type");
  EXPECT_EQ(call("dp::byte-diff", {i8, result("dp::cast", {i8, symbol("uint8")})}), "0");
}

// Only an element wholly inside the region is reached, by every path.
TEST_F(DirectPointerBuiltins, TheRegionBoundsEveryAccess) {
  qo_element_t b = buffer("int32", 3);
  // Covers element 1 of `b` alone, that is bytes 4 to 7. Index 1 of the view is therefore refused
  // although `b` goes on there.
  qo_element_t view = result("buf::region", {b, num(1), num(1)});
  // Element 2 starts at byte 8, and one int8 step leads to byte 9. An int32 there needs bytes 9 to
  // 12, but the buffer ends after byte 11.
  qo_element_t odd = result("dp::cast", {result("dp::++", {result("dp::cast", {at(b, 2), symbol("int8")})}),
                                         symbol("int32")});
  // What "dp::get" answers, and whether an empty buffer fits at the pointer
  // (at the region's end it does).
  struct {
    qo_element_t pointer;
    char const* get;
    bool empty_fits;
  } const cases[] = {
      {at(b, 0), "0", true},
      {at(b, 2), "0", true},
      {at(b, 3), "error: out of range", true},
      {at(b, -1), "error: out of range", false},
      {at(b, 4294967296), "error: out of range", false},
      {at(b, -9223372036854775807LL), "error: out of range", false},
      {at(view, 0), "0", true},
      {at(view, 1), "error: out of range", true},
      {at(view, -1), "error: out of range", false},
      {odd, "error: out of range", true},  // three of its four bytes lie inside
  };
  // The huge offsets catch arithmetic that wraps. 4294967296 cut to 32 bits would be element 0,
  // and -9223372036854775807 * 4 wrapped to 64 bits would be byte 4, both inside the buffer.
  for (auto const& c : cases) {
    EXPECT_EQ(call("dp::get", {c.pointer}), c.get);
    // Works because the three readable rows reach different elements, 0, 2 and 1, so none of them
    // reads the 1 that an earlier row has written.
    bool inside = std::string(c.get) == "0";
    EXPECT_EQ(call("dp::set", {c.pointer, num(1)}), inside ? c.pointer.show(false) : c.get);
    EXPECT_EQ(call("@", {c.pointer, num(0)}), inside ? "1" : c.get);
    // One whole int32 must fit at the pointer, the same condition as for reading it.
    EXPECT_EQ(call("make-buffer", {symbol("int32"), num(1), c.pointer}),
              inside ? "##(DynamicObject)" : "error: cannot create buffer: wrong argument");
    // A buffer of no elements needs only a position from the start to the end inclusive: index 3,
    // at byte 12, is accepted and index -1 is not.
    EXPECT_EQ(call("make-buffer", {symbol("int8"), num(0), c.pointer}),
              c.empty_fits ? "##(DynamicObject)" : "error: cannot create buffer: wrong argument");
  }
  // This 1 was written through `view`, so a region shares the storage of its buffer and is no
  // copy.
  EXPECT_EQ(call("buf::get", {b, num(1)}), "1");
}

// Numbers view numbers; symbol and general storage only themselves.
TEST_F(DirectPointerBuiltins, CastsAndBuffersFollowTheStorageType) {
  char const* const types[] = {"int8", "uint16", "int64", "float", "symbol", "general"};
  for (char const* from : types) {
    // Eight elements give even int8 storage 8 bytes, enough for one int64 or float, so a refusal
    // between number types can't come from lack of room.
    qo_element_t p = at(buffer(from, 8), 0);
    for (char const* to : types) {
      bool same = std::string(from) == to;
      bool numbers = std::string(from) != "symbol" && std::string(from) != "general" &&
                     std::string(to) != "symbol" && std::string(to) != "general";
      // For example uint16 storage may be viewed as float, but symbol storage not as int8. Both
      // built-ins follow one rule and differ only in their error text.
      char const* cast = same || numbers ? "##(DynamicObject)" : "error: incompatible type";
      EXPECT_EQ(call("dp::cast", {p, symbol(to)}), cast) << from << " as " << to;
      EXPECT_EQ(call("make-buffer", {symbol(to), num(1), p}),
                same || numbers ? "##(DynamicObject)" : "error: cannot create buffer: wrong argument")
          << from << " as " << to;
    }
  }
}

// A region whose storage was a memory stream's replaced block.
TEST_F(DirectPointerBuiltins, AGrownStreamLeavesItsViewsStale) {
  qo_element_t s = result("make-string-stream", {str(""), qo_element_t()});
  result("io::putb", {s, num(1), num(2), num(3)});
  qo_element_t v = result("io::peep-memory", {s});
  qo_element_t p = at(v, 1);
  qo_element_t view = result("buf::region", {v, num(1)});
  // Both address values are taken while the view is still valid, to see whether "pref" notices the
  // change later.
  qo_element_t value = result("@", {v, num(2), qotest::keyword(":access-to-address")});
  qo_element_t value_of_pointer = result("@", {p, num(0), qotest::keyword(":access-to-address")});
  // The same read succeeds before the stream grows, so the errors below come from the second
  // "io::putb".
  EXPECT_EQ(call("dp::get", {p}), "2");
  result("io::putb", {s, num(4), num(5)});
  // Whatever reaches for the storage is refused. The difference of two pointers and the element
  // size don't need the bytes, so the last two rows still answer.
  qotest::call_case_t const cases[] = {
      {"buf::get", {v, num(0)}, "error: stale pointer"},
      {"buf::get", {view, num(0)}, "error: stale pointer"},
      {"dp::get", {p}, "error: stale pointer"},
      {"dp::set", {p, num(0)}, "error: stale pointer"},
      {"@", {p, num(0)}, "error: stale pointer"},
      {"pref", {value}, "error: stale pointer"},
      {"pref", {value_of_pointer}, "error: stale pointer"},
      {"buf::dp", {v}, "error: stale pointer"},
      {"make-buffer", {symbol("int8"), num(1), p}, "error: stale pointer"},
      {"make-buffer-stream", {view, qo_element_t()}, "error: stale pointer"},
      {"dp::diff", {p, p}, "0"},
      {"dp::data-size", {p}, "1"},
  };
  run(std::vector<qotest::call_case_t>(std::begin(cases), std::end(cases)));
}

// A view of a borrowed text never covers the text's terminating 0 byte, and
// goes stale when the text becomes shorter than the view.
TEST_F(DirectPointerBuiltins, AViewOfABorrowedTextKeepsOffItsEnd) {
  qo_element_t text = str("xyz");
  qo_element_t s = result("make-string-stream", {text, qo_element_t().t()});
  result("io::seek-end", {s, num(0)});
  qo_element_t v = result("io::peep-memory", {s});
  EXPECT_EQ(call("buf::length", {v}), "3");
  // 122 is the code of "z", the last character of the text.
  EXPECT_EQ(call("buf::get", {v, num(2)}), "122");
  // The text shrinks from 3 bytes to 0 while `v` still spans 3.
  result("str::clear", {text});
  EXPECT_EQ(call("buf::get", {v, num(0)}), "error: stale pointer");
  // A new view measures the text again, so it is empty rather than stale.
  EXPECT_EQ(call("buf::length", {result("io::peep-memory", {s})}), "0");
}

// Refused makers create nothing.
TEST_F(DirectPointerBuiltins, StreamAndViewRefusals) {
  qo_element_t closed = result("make-string-stream", {str("ab"), qo_element_t()});
  result("io::close", {closed});
  // Symbol and general buffers are refused with either second argument. In the last row the
  // argument count is checked before the state of the stream, so the closed stream isn't what gets
  // reported.
  qotest::call_case_t const cases[] = {
      {"make-buffer-stream", {num(5), qo_element_t()}, "error: arg(1) 5 isn't BufferBase"},
      {"make-buffer-stream", {buffer("int8", 1)}, "error: too few arguments specified"},
      {"make-buffer-stream", {buffer("symbol", 1), qo_element_t().t()}, "error: illegal operation"},
      {"make-buffer-stream", {buffer("general", 1), qo_element_t()}, "error: illegal operation"},
      {"io::peep-memory", {num(5)}, "error: arg(1) 5 isn't qo_mem_stream_t"},
      {"io::peep-memory", {closed}, "error: illegal operation"},
      {"io::peep-memory", {closed, closed}, "error: too many arguments specified"},
  };
  run(std::vector<qotest::call_case_t>(std::begin(cases), std::end(cases)));
}

}  // namespace
