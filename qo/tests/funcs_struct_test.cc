// Structures and the struct group: fields as places, copying and assignment
// guarded by the type name, and equality that asks its first operand.
#include <gtest/gtest.h>

#include <iterator>

#include "funcs_test_support.h"
#include "qo/struct.h"

namespace {

using qotest::keyword;
using qotest::num;
using qotest::obj;
using qotest::str;
using qotest::symbol;

// Googletest builds a new fixture for each test, so p starts every time as a "point" of two
// fields, and no test sees what another stored. The pointer from point() is only borrowed: p has
// to go on holding the structure while it is used.
struct StructBuiltins : qotest::FuncsTest {
  qo_element_t p = obj(new qo_struct_t(qotest::sym("point"), 2));
  qo_struct_t* point() { return qo_get_struct(p); }
  // A case can differ from p in the type name alone or in the size alone, which shows which of the
  // two a built-in looks at.
  static qo_element_t make(char const* name, int n) {
    return obj(new qo_struct_t(qotest::sym(name), n));
  }
};

TEST_F(StructBuiltins, Answers) {
  qo_element_t arr = obj(new qo_array_t(2));
  char const* const few = "error: too few arguments specified";
  char const* const many = "error: too many arguments specified";
  // The rows share one p and run in order, so a row that changed it would alter those below.
  // 4294967298 is 2^32 + 2: cut to 32 bits it would be the legal size 2, so the message proves
  // that the whole number is checked. In struct::assign a wrong name and a wrong size both fail,
  // with the same message. A nil type name in struct::refer skips the name check, which lets the
  // later rows reach the index and the access mode.
  qotest::call_case_t const cases[] = {
      {"struct?", {p}, "#t"},
      {"struct?", {arr}, "#f"},
      {"array?", {p}, "#t"},
      {"array::size", {p}, "2"},
      {"struct?", {}, few},
      {"struct::new", {symbol("point"), num(0)}, "##(DynamicObject)"},
      {"struct::new", {symbol("point")}, few},
      {"struct::new", {symbol("point"), num(1), num(1)}, many},
      {"struct::new", {str("point"), num(1)}, "error: arg(1) \"point\" isn't symbol"},
      {"struct::new", {symbol("point"), symbol("x")}, "error: arg(2) x isn't integer"},
      {"struct::new", {symbol("point"), num(-1)}, "error: illegal size: -1"},
      {"struct::new", {symbol("point"), num(4294967298)}, "error: illegal size: 4294967298"},
      {"struct::name", {p}, "point"},
      {"struct::name", {arr}, "error: arg(1) ##(DynamicObject) isn't qo_struct_t"},
      {"struct::copy", {}, few},
      {"struct::copy", {p, p}, many},
      {"struct::assign", {p}, few},
      {"struct::assign", {arr, p}, "error: arg(1) ##(DynamicObject) isn't qo_struct_t"},
      {"struct::assign", {p, num(1)}, "error: arg(2) 1 isn't qo_struct_t"},
      {"struct::assign", {p, make("other", 2)}, "error: ##(DynamicObject) is not a struct point"},
      {"struct::assign", {p, make("point", 3)}, "error: ##(DynamicObject) is not a struct point"},
      {"struct::refer", {p, num(0)}, few},
      {"struct::refer",
       {arr, num(0), qo_element_t()},
       "error: arg(1) ##(DynamicObject) isn't qo_struct_t"},
      {"struct::refer", {p, str("0"), qo_element_t()}, "error: arg(2) \"0\" isn't integer"},
      {"struct::refer", {p, num(0), str("point")}, "error: arg(3) \"point\" isn't symbol"},
      {"struct::refer",
       {p, num(0), symbol("other")},
       "error: ##(DynamicObject) is not a struct other"},
      {"struct::refer",
       {p, num(2), symbol("point")},
       "error: wrong index 2: out of array of structure"},
      {"struct::refer",
       {p, num(-1), qo_element_t()},
       "error: wrong index -1: out of array of structure"},
      // Taken whole: the low 32 bits would be field 0.
      {"struct::refer",
       {p, num(4294967296), qo_element_t()},
       "error: wrong index 4294967296: out of array of structure"},
      {"struct::refer",
       {p, num(0), qo_element_t(), num(5)},
       "error: accessor-mode: 5 is not an access keyword"},
      {"struct::refer",
       {p, num(0), qo_element_t(), keyword(":access-to-bind")},
       "error: :access-to-bind mode: too few arguments"},
      {"struct::refer",
       {p, num(0), qo_element_t(), keyword(":bogus")},
       "error: unknown access mode :bogus"},
  };
  // The braces pick the vector's iterator-range constructor, since a pointer to a case doesn't
  // convert to a case.
  run({std::begin(cases), std::end(cases)});
  // Several failing rows, such as struct::assign and the :access-to-bind without a value, name p
  // as their target, so both fields must still be nil.
  EXPECT_TRUE(point()->at(0).nullp() && point()->at(1).nullp()) << "nothing changed";
}

// The steps build on each other: field 0 gets 3 and field 1 gets y, and the last lines need both
// to tell the two ways of indexing apart.
TEST_F(StructBuiltins, FieldsArePlaces) {
  EXPECT_EQ(call("struct::refer", {p, num(0), symbol("point")}), "nil");
  // Binding answers the value just stored; the plain read after it shows that the value stayed in
  // the field.
  EXPECT_EQ(call("struct::refer", {p, num(0), qo_element_t(), keyword(":access-to-bind"), num(3)}),
            "3");
  EXPECT_EQ(call("struct::refer", {p, num(0), symbol("point")}), "3");
  // The function is applied to what the field holds and the extra argument: 3 and 4 give 7.
  EXPECT_EQ(call("struct::refer", {p, num(0), symbol("point"), keyword(":access-to-apply"),
                                   ev.symbol_function(qotest::sym("+")), num(4)}),
            "7");

  // The count is taken before the pointer exists, and ptr is still alive at the comparison, so the
  // difference of one is the pointer's own reference.
  unsigned before = point()->get_refcount();
  qo_element_t ptr =
      result("struct::refer", {p, num(1), symbol("point"), keyword(":access-to-address")});
  ASSERT_TRUE(ptr.is_pointer());
  EXPECT_TRUE(ptr.elem_type_attr.is_writable_pointer);
  EXPECT_EQ(point()->get_refcount(), before + 1) << "a pointer counts its structure";
  // Writing goes through the pointer and reading back through struct::refer, which proves that ptr
  // leads to the field itself and not to a copy of its value.
  EXPECT_EQ(call("pref", {ptr, keyword(":access-to-bind"), symbol("y")}), "y");
  EXPECT_EQ(call("struct::refer", {p, num(1), qo_element_t()}), "y");

  // "@" reads the same fields through the rules the structure has as an array.
  EXPECT_EQ(call("@", {p, num(0)}), "error: no indexing rule for 1D-array defined");
  // The rule made from 1 and -1 sends index 0 to field 1, which holds y, while struct::refer sends
  // 0 to field 0, which holds 3. The answer y therefore shows that the rule was used.
  call("array::define-index-rule", {p, num(1), num(-1)});
  EXPECT_EQ(call("@", {p, num(0)}), "y");
}

TEST_F(StructBuiltins, CopyAndAssignShareObjectsNotFields) {
  // s keeps the string at hand, so that its address can be compared with what the fields hold
  // after copying and assigning.
  qo_element_t s = str("shared");
  point()->at(0) = s;
  // result is used instead of call because the test needs the structure itself, not its printed
  // form; copy also keeps c valid.
  qo_element_t copy = result("struct::copy", {p});
  qo_struct_t* c = qo_get_struct(copy);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, point());
  EXPECT_EQ(c->get_struct_name(), point()->get_struct_name());
  EXPECT_EQ(c->at(0).get_dynamic(), s.get_dynamic()) << "an object is the same in both";
  // Field 1 is bound in the copy only, so the two structures now differ: nil in p, 9 in copy.
  call("struct::refer", {copy, num(1), qo_element_t(), keyword(":access-to-bind"), num(9)});
  EXPECT_TRUE(point()->at(1).nullp()) << "the copied structure keeps its field";

  // struct::assign answers its first operand, the same object and not a new one. Its fields are
  // overwritten in place: field 1 goes from nil to 9, and field 0 still refers to the string s.
  EXPECT_EQ(result("struct::assign", {p, copy}).get_dynamic(), point());
  EXPECT_EQ(point()->at(1).integer(), 9);
  EXPECT_EQ(point()->at(0).get_dynamic(), s.get_dynamic());
}

// `equal?` asks its first operand: an array accepts a structure of equal
// elements, a structure wants a structure of its own type name.
TEST_F(StructBuiltins, EqualityAsksTheFirstOperand) {
  // Its two elements are nil like the fields of p, so in the table below only the type name, the
  // size or the order of the operands can decide a row.
  qo_element_t arr = obj(new qo_array_t(2));
  qotest::call_case_t const cases[] = {
      {"equal?", {make("point", 2), p}, "#t"},
      {"equal?", {make("other", 2), p}, "#f"},
      {"equal?", {make("point", 3), p}, "#f"},
      {"equal?", {arr, p}, "#t"},
      {"equal?", {p, arr}, "#f"},
  };
  run({std::begin(cases), std::end(cases)});
  // The array above has no type name and still accepts p as equal. A hash with the name in it
  // could part two operands that compare equal, so structures of different names may share a hash
  // and equal? has to tell them apart.
  EXPECT_EQ(p.hashval_for_equal(1), make("other", 2).hashval_for_equal(1))
      << "the type name does not enter the hash";
  // The list gives the kinds the value belongs to; the type name "point" is not among them.
  EXPECT_EQ(p.type_cons().show(false), "(struct array dynamic object)");
}

}  // namespace
