/*
 * Checks the built-ins that join, shorten and reverse lists, in their copying and their
 * destructive forms. Printed results and errors come first; later tests keep cons pointers from
 * before a call and compare them afterwards, to tell which cells were copied, reused or relinked.
 * A list still held by a variable behaves differently from one moved into the call, so the choice
 * between apply and apply_moved matters. Lists that loop are made by looped or added to loops by
 * hand, so that the fixture can cut them open at the end.
 */
#include <string>

#include "funcs_list_test_support.h"

using qotest::datum;
using qotest::num;

namespace {

class ListSplice : public qotest::ListFuncsTest {};

// A second kind of empty list: chop', invert' and invert* answer it as (), where a default element
// prints as nil.
qo_element_t const empty = qo_element_t().scheme_nil();

TEST_F(ListSplice, Results) {
  // A dotted tail gives way when a further non-empty list is joined on, but stays if only nil
  // follows. chop removes the last cell along with its tail, so (1 2 . 3) becomes (1). Of the
  // reversing calls, invert alone keeps the tail at the end.
  run({
      {"cat'", {}, "nil"},
      {"cat'", {qo_element_t(), empty}, "nil"},
      {"cat'", {datum("(1)"), datum("(2)")}, "(1 2)"},
      {"cat'", {datum("(1 . 2)"), datum("(3)")}, "(1 3)"},
      {"cat'", {datum("(1 . 2)"), qo_element_t()}, "(1 . 2)"},
      {"cat'", {datum("(1)"), datum("(2 . 3)")}, "(1 2 . 3)"},
      {"cat'", {datum("(1)"), empty, datum("(2 3)"), qo_element_t()}, "(1 2 3)"},
      {"cat'", {datum("(1)"), num(5)}, "error: arg(2) 5 isn't list"},
      {"cat", {}, "nil"},
      {"cat", {empty, qo_element_t()}, "nil"},
      {"cat", {datum("(1 . 2)"), qo_element_t(), datum("(3)"), datum("(4 . 5)")}, "(1 3 4 . 5)"},
      {"cat", {num(5), datum("(1)")}, "error: arg(1) 5 isn't list"},
      {"chop'", {datum("(1 2 3)")}, "(1 2)"},
      {"chop'", {datum("(1 2 . 3)")}, "(1)"},
      {"chop'", {datum("(1)")}, "nil"},
      {"chop'", {empty}, "()"},
      {"chop", {datum("(1 2 3)")}, "(1 2)"},
      {"chop", {datum("(1 2 . 3)")}, "(1)"},
      {"chop", {datum("(1 . 3)")}, "nil"},
      {"chop", {qo_element_t()}, "nil"},
      {"invert'", {datum("(1 2 3 . 4)")}, "(3 2 1)"},
      {"invert'", {empty}, "()"},
      {"invert", {datum("(1 2)")}, "(2 1)"},
      {"invert", {datum("(1 2 3)")}, "(3 2 1)"},
      {"invert", {datum("(1 2 3 4)")}, "(4 3 2 1)"},
      {"invert", {datum("(1 2 3 4 5)")}, "(5 4 3 2 1)"},
      {"invert", {datum("(1 2 3 . 4)")}, "(3 2 1 . 4)"},
      {"invert", {datum("(1)")}, "(1)"},
      {"invert*", {datum("(1 2 3 . 4)")}, "(3 2 1)"},
      {"invert*", {datum("(1 . 4)")}, "(1)"},
      {"invert*", {empty}, "()"},
  });
  for (char const* name : {"chop'", "chop", "invert'", "invert", "invert*"}) {
    EXPECT_EQ(call(name, {}), "error: too few arguments specified") << name;
    EXPECT_EQ(call(name, {empty, empty}), "error: too many arguments specified") << name;
    EXPECT_EQ(call(name, {num(1)}), "error: arg(1) 1 isn't list") << name;
  }
}

TEST_F(ListSplice, CopyingLeavesArgumentsAlone) {
  qo_element_t a = datum("(1 2)");
  qo_element_t b = datum("(3)");
  qo_element_t joined = apply("cat'", {a, b});
  EXPECT_NE(joined.get_cons(), a.get_cons());
  EXPECT_EQ(joined.get_cons()->nth(2), b.get_cons());  // the last argument is shared
  EXPECT_EQ(a.show(false), "(1 2)");
  // The first non-empty argument is copied even when it is the last one.
  EXPECT_NE(apply("cat'", {qo_element_t(), b}).get_cons(), b.get_cons());
  EXPECT_NE(apply("cat'", {b}).get_cons(), b.get_cons());
  // a is still held here, so neither call may work in its cells; the head of the answer must be
  // neither of its two.
  for (char const* name : {"chop'", "invert'"}) {
    qo_element_t r = apply(name, {a});
    EXPECT_NE(r.get_cons(), a.get_cons());
    EXPECT_NE(r.get_cons(), a.get_cons()->nth(1));
  }
  EXPECT_EQ(a.show(false), "(1 2)");
}

// A proper list that only its argument reaches is reversed in its own
// cells; one with a dotted tail, or with a cell reached from elsewhere too,
// is copied.
TEST_F(ListSplice, InvertCopyReusesTheCellsOfAListOnlyItReaches) {
  qo_element_t sole = datum("(1 2 3)");
  qo_cons_t* const first = sole.get_cons();
  qo_element_t r = apply_moved("invert'", std::move(sole));
  EXPECT_EQ(r.show(false), "(3 2 1)");
  // The head is the same cell, now holding 3: the values were exchanged and the links left as they
  // were.
  EXPECT_EQ(r.get_cons(), first);

  qo_element_t shared = datum("(1 2 3)");
  // This extra hold on the third cell forces a copy. Reversed in place, that cell would hold 1 and
  // tail would show it.
  qo_element_t const tail = qotest::obj(shared.get_cons()->nth(2));
  r = apply_moved("invert'", std::move(shared));
  EXPECT_EQ(r.show(false), "(3 2 1)");
  EXPECT_EQ(tail.show(false), "(3)");

  r = apply_moved("invert'", datum("(1 2 . 3)"));
  EXPECT_EQ(r.show(false), "(2 1)");
}

TEST_F(ListSplice, ChangingReusesCells) {
  qo_element_t x = datum("(1 2)");
  qo_element_t y = datum("(3)");
  // Empty arguments are skipped, so the first list with cells is the answer itself.
  EXPECT_EQ(apply("cat", {qo_element_t(), y}).get_cons(), y.get_cons());
  EXPECT_EQ(apply("cat", {x, y}).get_cons(), x.get_cons());
  EXPECT_EQ(x.show(false), "(1 2 3)");
  EXPECT_EQ(x.get_cons()->nth(2), y.get_cons());

  EXPECT_EQ(apply("chop", {x}).get_cons(), x.get_cons());
  EXPECT_EQ(x.show(false), "(1 2)");
  // A single cell has no cell before it to cut behind, so the answer is nil and the list keeps its
  // element.
  qo_element_t one = datum("(1)");
  EXPECT_EQ(apply("chop", {one}).show(false), "nil");
  EXPECT_EQ(one.show(false), "(1)");

  qo_element_t z = datum("(1 2 3 4)");
  qo_cons_t* first = z.get_cons();
  qo_cons_t* fourth = first->nth(3);
  // invert exchanges values, so the first cell stays the head and z sees the whole reversed list.
  EXPECT_EQ(apply("invert", {z}).get_cons(), first);
  EXPECT_EQ(z.show(false), "(4 3 2 1)");
  // invert* turns the links round instead: the fourth cell becomes the head, and the first,
  // holding 4 since the call before, becomes the end. That is why z is left with (4).
  qo_element_t back = apply("invert*", {z});
  EXPECT_EQ(back.get_cons(), fourth);
  EXPECT_EQ(back.show(false), "(1 2 3 4)");
  EXPECT_EQ(z.show(false), "(4)");
}

TEST_F(ListSplice, FailedChecksChangeNothing) {
  qo_element_t x = datum("(1 2)");
  qo_element_t rho = looped("(5 6 7)", 1);
  // The bad argument comes last, so x stays unchanged only if all arguments are checked before the
  // first link is made.
  EXPECT_TRUE(apply("cat", {x, x, num(3)}).is_none());
  EXPECT_TRUE(apply("cat", {x, rho, x}).is_none());
  EXPECT_EQ(error, "circular list");
  EXPECT_EQ(x.show(false), "(1 2)");
}

TEST_F(ListSplice, CircularLists) {
  qo_element_t ring = looped("(1 2 3)", 0);
  qo_element_t rho = looped("(1 2 3)", 1);
  for (char const* name : {"chop'", "chop", "invert'", "invert", "invert*"}) {
    EXPECT_EQ(call(name, {ring}), "error: circular list") << name;
    EXPECT_EQ(call(name, {rho}), "error: circular list") << name;
  }
  // An argument that others follow needs a last cell: a ring counts as one round, while a loop
  // with a tail is refused. The last argument is taken as it stands, whatever its shape.
  run({
      {"cat'", {ring, datum("(9)")}, "(1 2 3 9)"},
      {"cat'", {datum("(0)"), ring}, "(0 1 2 3 ...)"},
      {"cat'", {rho, datum("(9)")}, "error: circular list"},
      {"cat", {datum("(0)"), rho}, "(0 1 2 3 ...)"},
  });
  // Has to come before the call of cat below, which opens this ring for good.
  EXPECT_EQ(ring.show(false), "(1 2 3 ...)");
  // A ring given to cat is opened behind its last cell.
  EXPECT_EQ(apply("cat", {ring, datum("(9)")}).get_cons(), ring.get_cons());
  EXPECT_EQ(ring.show(false), "(1 2 3 9)");
}

// invert' checks for a loop as it copies: every shape of loop is caught,
// whatever the lengths of its tail and of its loop, and the copy made so far
// is dropped; a chain that ends is never taken for one.
TEST_F(ListSplice, InvertCopyCatchesEveryLoop) {
  for (int cells = 1; cells <= 40; ++cells) {
    std::string text = "(";
    for (int i = 0; i < cells; ++i) text += std::to_string(i) + " ";
    text += ")";
    std::string reversed = "(";
    for (int i = cells - 1; i >= 0; --i) reversed += std::to_string(i) + (i ? " " : "");
    EXPECT_EQ(call("invert'", {datum(text.c_str())}), reversed + ")") << cells;
    // Covers each split of the cells into tail and loop: with 3 cells and to equal to 1, one cell
    // leads into a loop of two.
    for (int to = 0; to < cells; ++to)
      EXPECT_EQ(call("invert'", {looped(text.c_str(), to)}), "error: circular list")
          << cells << " " << to;
  }
}

// One list given twice is linked behind itself: a ring.
TEST_F(ListSplice, CatOfOneListTwiceMakesARing) {
  qo_element_t c = datum("(1 2)");
  // The fixture cuts this ring at the end, as it does for lists made by looped.
  loops.push_back(c);
  EXPECT_EQ(apply("cat", {c, c}).get_cons(), c.get_cons());
  EXPECT_EQ(c.show(false), "(1 2 ...)");
  EXPECT_EQ(call("length", {c}), "error: circular list");
  // c is already a ring by now; joining it to itself again opens and closes it, and it remains a
  // ring of two cells.
  EXPECT_EQ(apply("cat", {c, c, c}).get_cons(), c.get_cons());
  EXPECT_EQ(c.get_cons()->nth(1)->next_cons(), c.get_cons());
}

}  // namespace
