/*
 * Checks the list functions that read, build, copy and modify cells, and the chain walkers beneath
 * them. Rows given to run() compare printed results, while apply() hands back the value itself
 * where the identity of a cell matters, with the message of a failed call left in error. Lists are
 * shared between statements, so a store made by one is visible to the next. Circular lists come
 * from looped() or are tied by hand, and the hand-tied ones are cut again before the test moves
 * on. The last test calls qo_measure_chain and qo_walk_nth directly.
 */
#include <iterator>
#include <string>
#include <vector>

#include "funcs_list_test_support.h"
#include "qo/builtin.h"

using qotest::builtin;
using qotest::datum;
using qotest::keyword;
using qotest::num;
using qotest::probe;
using qotest::t_first;

namespace {

class ListAccess : public qotest::ListFuncsTest {};

qo_element_t const bind_key = keyword(":access-to-bind");
qo_element_t const apply_mode = keyword(":access-to-apply");
qo_element_t const address_key = keyword(":access-to-address");

// The table and the registered group are walked side by side, so a function added to the group
// needs its name here at the same position.
TEST_F(ListAccess, GroupListsItsNamesInOrder) {
  char const* const names[] = {
      "length",        "nth",     "nthcdr",    "cons",      "list",   "list*",  "car",
      "cdr",           "last",    "cat'",      "cat",       "chop'",  "chop",   "invert'",
      "invert",        "invert*", "copy-list", "copy-tree", "adjoin", "member", "member-if",
      "member-if-not", "merge",   "merge!",    "sort*",     "mapcan", "mapcon", "maplist",
      "mapl",          "mapcar",  "mapc"};
  std::list<func_register_t> const& group = __qo_funcs(QO_FUNCS_LIST);
  // Stops the test on a mismatch, as the loop below advances entry once per name and could
  // otherwise run past the end of the group.
  ASSERT_EQ(group.size(), std::size(names));
  auto entry = group.begin();
  for (char const* name : names) {
    EXPECT_STREQ(entry->name, name);
    EXPECT_TRUE(ev.symbol_function(qotest::sym(name)).is_sysfunc()) << name;
    ++entry;
  }
}

// The length of a dotted list counts its cells, so (1 2 . 3) has 2, and its final atom is reached
// neither by nth nor by nthcdr. Reading past the end gives nil, but giving a mode there is an
// error because no cell exists to store in. The index 2147483648 does not fit a 32-bit int, and
// its message shows that it is not cut down to one.
TEST_F(ListAccess, ReadsAndCounts) {
  qo_element_t const x = datum("(1 2 3)");
  qo_element_t const dotted = datum("(1 2 . 3)");
  qo_element_t const empty = qo_element_t().scheme_nil();
  run({
      {"length", {qo_element_t()}, "0"},
      {"length", {empty}, "0"},
      {"length", {x}, "3"},
      {"length", {dotted}, "2"},
      {"length", {num(5)}, "error: arg(1) 5 isn't list"},
      {"length", {}, "error: too few arguments specified"},
      {"length", {x, x}, "error: too many arguments specified"},
      {"nth", {num(0), x}, "1"},
      {"nth", {num(2), x}, "3"},
      {"nth", {num(3), x}, "nil"},
      {"nth", {num(5), datum("(1 2)")}, "nil"},
      {"nth", {num(1), dotted}, "2"},
      {"nth", {num(2), dotted}, "nil"},
      {"nth", {num(0), qo_element_t()}, "nil"},
      {"nth", {num(0), empty}, "nil"},
      {"nth", {num(-1), x}, "error: unsigned int required"},
      {"nth", {num(5), datum("(1 2)"), bind_key, num(0)}, "error: index 5 is too large"},
      {"nth", {num(0), qo_element_t(), bind_key, num(0)}, "error: index 0 is too large"},
      {"nth", {num(2147483648LL), x}, "nil"},
      {"nth", {num(2147483648LL), x, bind_key, num(0)}, "error: index 2147483648 is too large"},
      {"nth", {qotest::flo(1.0), x}, "error: arg(1) 1.000000 isn't integer"},
      {"nth", {num(0), num(7)}, "error: arg(2) 7 isn't list"},
      {"nth", {num(0)}, "error: too few arguments specified"},
      {"nthcdr", {num(1), x}, "(2 3)"},
      {"nthcdr", {num(2), dotted}, "nil"},
      {"nthcdr", {num(1), dotted}, "(2 . 3)"},
      {"nthcdr", {num(-3), x}, "error: unsigned int required"},
      {"nthcdr", {num(4), x, bind_key, x}, "error: index 4 is too large"},
      {"car", {x}, "1"},
      {"cdr", {x}, "(2 3)"},
      {"car", {qo_element_t()}, "nil"},
      {"cdr", {empty}, "nil"},
      {"car", {num(5)}, "error: arg(1) 5 isn't list"},
      {"cdr", {}, "error: too few arguments specified"},
      {"last", {x}, "(3)"},
      {"last", {dotted}, "(2 . 3)"},
      {"last", {qo_element_t()}, "nil"},
      {"last", {empty}, "()"},
      {"last", {num(1)}, "error: arg(1) 1 isn't list"},
      {"last", {x, x}, "error: too many arguments specified"},
  });
}

// The last argument of "list*" becomes the tail of the result: a list there continues it, an atom
// makes it dotted, and a lone argument is answered as it is.
TEST_F(ListAccess, Builds) {
  run({
      {"cons", {num(1), num(2)}, "(1 . 2)"},
      {"cons", {num(1), qo_element_t()}, "(1)"},
      {"cons", {num(1)}, "error: too few arguments specified"},
      {"cons", {num(1), num(2), num(3)}, "error: too many arguments specified"},
      {"list", {}, "nil"},
      {"list", {num(1), datum("(2)"), num(3)}, "(1 (2) 3)"},
      {"list*", {}, "nil"},
      {"list*", {num(1)}, "1"},
      {"list*", {num(1), num(2)}, "(1 . 2)"},
      {"list*", {num(1), num(2), datum("(3 4)")}, "(1 2 3 4)"},
  });
}

// Compares cell addresses, since a copy would print the same and pass a comparison of text.
TEST_F(ListAccess, IndexesAndTailsAreTheCellsThemselves) {
  qo_element_t x = datum("(1 2 3)");
  EXPECT_EQ(apply("nthcdr", {num(0), x}).get_cons(), x.get_cons());
  EXPECT_EQ(apply("nthcdr", {num(2), x}).get_cons(), x.get_cons()->nth(2));
  EXPECT_EQ(apply("last", {x}).get_cons(), x.get_cons()->nth(2));
  qo_element_t only = datum("(7)");
  EXPECT_EQ(apply("last", {only}).get_cons(), only.get_cons());
}

// Each store works on what the previous one left: (1 2 3) becomes (9 2 8), then (9 2 7), then (9 .
// 5). The extra 99 given to bind is ignored.
TEST_F(ListAccess, PlacesStoreUpdateAndPoint) {
  qo_element_t x = datum("(1 2 3)");
  EXPECT_EQ(apply("car", {x, bind_key, num(9)}).show(false), "9");
  EXPECT_EQ(apply("nth", {num(2), x, bind_key, num(8), num(99)}).show(false), "8");
  EXPECT_EQ(x.show(false), "(9 2 8)");
  // As a place, nthcdr n names the cdr of cell n.
  EXPECT_EQ(apply("nthcdr", {num(1), x, bind_key, datum("(7)")}).show(false), "(7)");
  EXPECT_EQ(x.show(false), "(9 2 7)");
  EXPECT_EQ(apply("cdr", {x, bind_key, num(5)}).show(false), "5");
  EXPECT_EQ(x.show(false), "(9 . 5)");

  // The function gets the old value and the arguments after it.
  EXPECT_EQ(apply("car", {x, apply_mode, builtin(t_first), num(10), num(11)}).show(false), "9");
  EXPECT_EQ(probe.seen, std::vector<std::string>{"9 10 11"});
  // The call above was the first one counted, so the next is the second and fails. The old value
  // must then stay in place.
  probe.fail_at = 2;
  EXPECT_TRUE(apply("car", {x, apply_mode, builtin(t_first)}).is_none());
  EXPECT_EQ(error, "probe failed");
  EXPECT_EQ(x.show(false), "(9 . 5)");

  qo_element_t p = apply("nth", {num(0), x, address_key});
  ASSERT_TRUE(p.is_pointer());
  // The pointer leads to the slot inside the cell, and its dynamic part names the cell that the
  // slot belongs to.
  EXPECT_EQ(p.pointer().addr, &x.get_cons()->part_car);
  EXPECT_EQ(p.pointer().dynamic, x.get_cons());
  EXPECT_TRUE(p.elem_type_attr.is_writable_pointer);
  p = apply("nthcdr", {num(0), x, address_key});
  EXPECT_EQ(p.pointer().addr, &x.get_cons()->part_cdr);
}

// On nil the answer is nil before the mode is looked at, so even 7, which is no keyword, raises no
// error. On a real list a bad mode fails and must leave the list as it was.
TEST_F(ListAccess, PlaceErrors) {
  qo_element_t const x = datum("(1 2)");
  run({
      {"car", {qo_element_t(), bind_key, num(5)}, "nil"},
      {"car", {qo_element_t(), num(7), num(8)}, "nil"},
      {"car", {x, keyword(":bogus")}, "error: unknown access mode :bogus"},
      {"car", {x, keyword(":bogus"), num(1)}, "error: :bogus mode: too many arguments"},
      {"car", {x, num(7)}, "error: accessor-mode: 7 is not an access keyword"},
      {"car", {x, bind_key}, "error: :access-to-bind mode: too few arguments"},
      {"cdr", {x, address_key, num(1)}, "error: :access-to-address mode: too many arguments"},
      {"car", {x, apply_mode, num(3)}, "error: :access-to-apply mode: 3 is not a function"},
      {"nth", {num(1), x, num(7)}, "error: accessor-mode: 7 is not an access keyword"},
  });
  EXPECT_EQ(x.show(false), "(1 2)");
}

TEST_F(ListAccess, CopiesShareCarsOrNothing) {
  qo_element_t x = datum("((1 2) (3 (4)) 5 . 6)");
  qo_element_t shallow = apply("copy-list", {x});
  qo_element_t deep = apply("copy-tree", {x});
  EXPECT_EQ(shallow.show(false), "((1 2) (3 (4)) 5 . 6)");
  EXPECT_EQ(deep.show(false), "((1 2) (3 (4)) 5 . 6)");
  qo_cons_t* s = shallow.get_cons();
  qo_cons_t* d = deep.get_cons();
  // The walk visits three cells and stops at the dotted 6, which is not a cell. Both copies have
  // the same shape, so s and d stay in step with c.
  for (qo_cons_t* c = x.get_cons(); c; c = c->next_cons(), s = s->next_cons(), d = d->next_cons()) {
    EXPECT_NE(s, c);
    EXPECT_NE(d, c);
    EXPECT_TRUE(s->part_car.eq(c->part_car));
    // The deep copy has new cells for (1 2) and (3 (4)), but the atom 5 compares equal in both.
    EXPECT_EQ(d->part_car.eq(c->part_car), !c->part_car.is_cons());
  }
  // (4), inside (3 (4)).
  auto inner = [](qo_element_t const& list) {
    // Cell 1 holds (3 (4)), and cell 1 of that holds (4). Looking two levels down shows that
    // copy-tree goes on past the first nested list.
    return list.get_cons()->nth(1)->part_car.get_cons()->nth(1)->part_car.get_cons();
  };
  ASSERT_NE(inner(x), nullptr);
  EXPECT_NE(inner(x), inner(deep));
  run({
      {"copy-list", {qo_element_t().scheme_nil()}, "nil"},
      {"copy-tree", {qo_element_t()}, "nil"},
      {"copy-tree", {num(1)}, "error: arg(1) 1 isn't list"},
      {"copy-list", {}, "error: too few arguments specified"},
  });
}

// A ring is walked once round where a walk is defined on it; any other walk
// that would come back to a cell fails, and so does every walk of a chain
// that loops back to a cell other than its first.
TEST_F(ListAccess, CircularLists) {
  // The number is the cell that the last one leads back to: ring returns to the 1, rho to the 2.
  qo_element_t ring = looped("(1 2 3)", 0);
  qo_element_t rho = looped("(1 2 3)", 1);
  qo_element_t one = looped("(1)", 0);
  qo_element_t nested = datum("(0)");
  nested.get_cons()->part_car = ring;
  // Three cells allow the indexes 0 to 2, and index 3 would come back to a visited cell. An index
  // beyond the 32-bit range reads as nil even on a ring. Copying a ring gives a list that ends
  // after one round.
  run({
      {"length", {ring}, "error: circular list"},
      {"length", {rho}, "error: circular list"},
      {"length", {one}, "error: circular list"},
      {"nth", {num(2), ring}, "3"},
      {"nth", {num(3), ring}, "error: circular list"},
      {"nth", {num(2), rho}, "3"},
      {"nth", {num(3), rho}, "error: circular list"},
      {"nth", {num(1000), rho, bind_key, num(0)}, "error: circular list"},
      {"nth", {num(2147483648LL), ring}, "nil"},
      {"nthcdr", {num(1), one}, "error: circular list"},
      {"copy-list", {ring}, "(1 2 3)"},
      {"copy-list", {one}, "(1)"},
      {"copy-list", {rho}, "error: circular list"},
      {"copy-tree", {nested}, "((1 2 3))"},
      {"copy-tree", {datum("(0 (1))")}, "(0 (1))"},
  });
  EXPECT_EQ(apply("last", {ring}).get_cons(), ring.get_cons()->nth(2));
  EXPECT_EQ(apply("last", {one}).get_cons(), one.get_cons());
  EXPECT_TRUE(apply("last", {rho}).is_none());
  EXPECT_EQ(error, "circular list");

  nested.get_cons()->part_car = rho;
  EXPECT_TRUE(apply("copy-tree", {nested}).is_none());
  EXPECT_EQ(error, "circular list");
  // A list that is its own car nests without end.
  nested.get_cons()->part_car = nested;
  // The loop here runs through the car, so following cdrs does not reveal it and the limit on
  // depth ends the descent.
  EXPECT_TRUE(apply("copy-tree", {nested}).is_none());
  EXPECT_EQ(error, "nesting too deep");
  // Cuts the self-reference so that the cell no longer holds itself when the test ends.
  nested.get_cons()->part_car.nil();
}

// Counting stops at one cell past the limit, so a count above the limit means that the rest is
// unknown. With 10 cells in rho, a limit of 10 finds the loop, while a limit of 9 also reports 10
// cells but not circular.
TEST_F(ListAccess, MeasuringStopsPastItsLimit) {
  qo_element_t x = qotest::iota_list(100);
  // Ten cells whose last leads back to cell 7: a tail of seven and a loop of three, so it is
  // circular but not a ring.
  qo_element_t rho = looped("(0 1 2 3 4 5 6 7 8 9)", 7);
  struct {
    qo_element_t list;
    long long limit;
    long long cells;
    bool circular, ring;
  } const cases[] = {
      {x, 1000, 100, false, false}, {x, 100, 100, false, false}, {x, 99, 100, false, false},
      {x, 0, 1, false, false},      {rho, 10, 10, true, false},  {rho, 9, 10, false, false},
      {rho, 3, 4, false, false},
  };
  for (auto const& c : cases) {
    qo_chain_extent e = qo_measure_chain(c.list.get_cons(), c.limit);
    EXPECT_EQ(e.cells, c.cells) << c.limit;
    EXPECT_EQ(e.circular, c.circular) << c.limit;
    EXPECT_EQ(e.ring, c.ring) << c.limit;
  }
  // Every length of tail and loop, measured in full.
  for (int tail = 0; tail < 12; ++tail) {
    for (int loop = 1; loop < 12; ++loop) {
      qo_element_t list = qotest::iota_list(tail + loop);
      qo_cons_t* first = list.get_cons();
      // Ties the last cell to cell number tail. With tail 2 and loop 3, cell 4 leads to cell 2, so
      // index 4 can be reached and index 5 must fail. A tail of 0 makes a ring.
      first->nth(tail + loop - 1)->part_cdr.set_dynamic(first->nth(tail));
      qo_chain_extent e = qo_measure_chain(first);
      EXPECT_EQ(e.cells, tail + loop);
      EXPECT_TRUE(e.circular);
      EXPECT_EQ(e.ring, tail == 0);
      qo_cons_t* cell = nullptr;
      EXPECT_TRUE(qo_walk_nth(&ev, first, tail + loop - 1, cell));
      EXPECT_EQ(cell, first->nth(tail + loop - 1));
      EXPECT_FALSE(qo_walk_nth(&ev, first, tail + loop, cell));
      // Takes the error raised by the failed walk off the evaluator, so that it is not still
      // pending in the next pass.
      ev.capture_interruption();
      // Unties the loop before the list goes out of scope, so that its cells do not keep each
      // other alive.
      first->nth(tail + loop - 1)->part_cdr.nil();
    }
  }
}

}  // namespace
