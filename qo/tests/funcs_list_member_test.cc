/*
 * Drives the list built-ins that search, merge and sort through real evaluator calls, and checks
 * what they answer, which cells the answer is made of and how often they call back. Tables given
 * to run compare printed answers or error texts, while apply hands back the value itself so that
 * cons pointers can be compared. The test predicates report to the shared probe, which counts
 * calls, fails on cue or collects, so it has to be fresh before a measured call. The globals
 * forwarded, victim and close_ring steer two predicates defined here and must be set before the
 * call that uses them.
 */
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "funcs_list_test_support.h"

using qotest::builtin;
using qotest::datum;
using qotest::keyword;
using qotest::num;
using qotest::probe;
using qotest::str;
using qotest::symbol;
using qotest::t_first;
using qotest::t_less;
using qotest::t_less_equal;
using qotest::t_less_wrapped;
using qotest::t_wrap;

namespace {

// The base constructor assigns a fresh probe, so a test may read probe.calls or set fail_at first
// thing without resetting it.
class ListMember : public qotest::ListFuncsTest {};

qo_element_t const test_kw = keyword(":test");
qo_element_t const key_kw = keyword(":key");
// Goes through probe_call, so its calls are counted and can be made to fail; it reads both
// arguments as integers.
qo_element_t const less = builtin(t_less);

// The cells of a chain, in order.
std::vector<qo_cons_t*> cells_of(qo_element_t const& list) {
  // Stops only where next_cons gives null, so pass it chains that end: on a ring it would push
  // cells forever. The pointers it returns keep nothing alive.
  std::vector<qo_cons_t*> out;
  for (qo_cons_t* c = list.get_cons(); c; c = c->next_cons()) out.push_back(c);
  return out;
}

TEST_F(ListMember, SearchAndAdjoin) {
  qo_element_t const x = datum("(1 2 3)");
  qo_element_t const f = builtin(t_first);
  // Two strings of the same text differ under the default test, so member finds "a" only when
  // equal? is passed as :test.
  qo_element_t const equal = fn("equal?");
  // An empty list is answered before the options are looked at, hence no error for :bogus there.
  // member-if takes both nil and #f as false: of (nil #f 3 4) it answers the tail that starts at
  // 3.
  run({
      {"member", {num(2), x}, "(2 3)"},
      {"member", {num(9), x}, "nil"},
      {"member", {num(1), qo_element_t(), keyword(":bogus")}, "nil"},
      {"member", {str("a"), datum("(\"a\")")}, "nil"},
      {"member", {str("a"), datum("(\"a\")"), test_kw, equal}, "(\"a\")"},
      {"member", {num(1), x, key_kw, f}, "error: keyword :test required"},
      {"member", {num(1), x, test_kw}, "error: :test should occur pairwise"},
      {"member", {num(1), x, test_kw, f, f}, "error: :test should occur pairwise"},
      {"member", {num(1), x, num(5), f}, "error: arg(3) 5 isn't keyword"},
      {"member", {num(1), x, test_kw, num(5)}, "error: arg(4) 5 isn't a function"},
      {"member", {num(1), num(5)}, "error: arg(2) 5 isn't list"},
      {"member", {num(1)}, "error: too few arguments specified"},
      {"adjoin", {num(3), datum("(1 2)")}, "(3 1 2)"},
      {"adjoin", {num(1), qo_element_t(), keyword(":bogus")}, "(1)"},
      {"adjoin", {num(1), qo_element_t().scheme_nil()}, "(1)"},
      {"adjoin", {num(1), x, key_kw, f}, "error: keyword :test required"},
      {"adjoin", {num(1), num(2)}, "error: arg(2) 2 isn't list"},
      {"member-if", {f, datum("(nil #f 3 4)")}, "(3 4)"},
      {"member-if", {f, datum("(nil #f)")}, "nil"},
      {"member-if-not", {f, datum("(1 () 3)")}, "(nil 3)"},
      {"member-if-not", {f, datum("(1 2)")}, "nil"},
      {"member-if", {f, qo_element_t()}, "nil"},
      {"member-if", {num(1), x}, "error: arg(1) 1 isn't a function"},
      {"member-if-not", {f, num(1)}, "error: arg(2) 1 isn't list"},
      {"member-if", {f}, "error: too few arguments specified"},
      {"member-if", {f, x, x}, "error: too many arguments specified"},
  });
  // The answer is the tail of x itself, not a copy: the cell of 2 is cell number 1 of x.
  EXPECT_EQ(apply("member", {num(2), x}).get_cons(), x.get_cons()->nth(1));
  // An item already present gives back the same list; a new one costs a single cell whose cdr is
  // the old list.
  EXPECT_EQ(apply("adjoin", {num(1), x}).get_cons(), x.get_cons());
  EXPECT_EQ(apply("adjoin", {num(9), x}).get_cons()->next_cons(), x.get_cons());
  // The test gets the item first, the element second.
  probe = {};
  // 7 is less than none of 1, 2 and 3, so the walk visits the whole list and records one call per
  // element.
  EXPECT_EQ(apply("member", {num(7), x, test_kw, builtin(t_less)}).show(false), "nil");
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"7 1", "7 2", "7 3"}));
}

// A failed call ends the search at once with its error.
TEST_F(ListMember, FailedCallsEndTheSearch) {
  struct {
    char const* name;
    // The first element keeps each search going: nil doesn't satisfy member-if, and 1 doesn't
    // satisfy member-if-not. The failure on the second call is therefore reached, and a count of 2
    // proves the third element was not tried.
    char const* list;
  } const cases[] = {{"member-if", "(nil 2 3)"}, {"member-if-not", "(1 nil 3)"}};
  for (auto const& c : cases) {
    probe = {};
    probe.fail_at = 2;
    EXPECT_TRUE(apply(c.name, {builtin(t_first), datum(c.list)}).is_none()) << c.name;
    EXPECT_EQ(error, "probe failed");
    EXPECT_EQ(probe.calls, 2) << c.name;
  }
  qo_element_t const x = datum("(1 2 3)");
  for (char const* name : {"member", "adjoin"}) {
    probe = {};
    probe.fail_at = 1;
    // With the first call failing, adjoin must answer none as well, rather than take the failure
    // for "not found" and add 9.
    EXPECT_TRUE(apply(name, {num(9), x, test_kw, builtin(t_first)}).is_none()) << name;
    EXPECT_EQ(probe.calls, 1) << name;
  }
}

TEST_F(ListMember, SearchesGoOnceRoundARing) {
  // Cell 3 leads back to cell 1 here, so the list is all loop; in rho it leads back to cell 2,
  // leaving cell 1 as a tail outside the loop.
  qo_element_t ring = looped("(1 2 3)", 0);
  qo_element_t rho = looped("(1 2 3)", 1);
  qo_element_t f = builtin(t_first);
  // A pure ring is searched once round, while a loop with a tail is an error. t_first would accept
  // the first element of rho, yet member-if still fails, so the shape is checked before the
  // predicate is called.
  run({
      {"member", {num(9), ring}, "nil"},
      {"member", {num(3), ring}, "(3 1 2 ...)"},
      {"member-if-not", {f, ring}, "nil"},
      {"member", {num(9), rho}, "error: circular list"},
      {"member-if", {f, rho}, "error: circular list"},
      {"adjoin", {num(9), rho}, "error: circular list"},
  });
  qo_element_t more = apply("adjoin", {num(9), ring});
  EXPECT_EQ(more.get_cons()->next_cons(), ring.get_cons());
  probe = {};
  EXPECT_EQ(apply("member", {num(9), ring, test_kw, less}).show(false), "nil");
  // One call per cell: the walk stops on coming back to the start of the ring.
  EXPECT_EQ(probe.calls, 3);
}

TEST_F(ListMember, Merge) {
  // Equal keys show the tie rule: comparing 1 with 1 by a strict order answers false, and the
  // element of the second list goes first, giving ((1 b) (1 a)).
  qo_element_t const car = fn("car");
  // merge drops dotted tails, but merge! keeps the tail of the list whose cell ends up last:
  // merging (1 5 . 9) with (2 . 8) ends in the cell of 5, so 9 stays and 8 goes. A nil :key means
  // no key at all, and a symbol is looked up as a function name.
  run({
      {"merge", {datum("(1 3)"), datum("(2 4)"), less}, "(1 2 3 4)"},
      {"merge", {datum("(1 5 . 9)"), datum("(2 . 8)"), less}, "(1 2 5)"},
      {"merge", {datum("((1 a))"), datum("((1 b))"), less, key_kw, car}, "((1 b) (1 a))"},
      {"merge", {datum("((1 a))"), datum("((1 b))"), less, key_kw, symbol("car")},
       "((1 b) (1 a))"},
      {"merge", {datum("(3)"), datum("(2)"), less, key_kw, qo_element_t()}, "(2 3)"},
      {"merge", {datum("(1)"), datum("(2)"), less, key_kw, symbol("no-such-function")},
       "error: no-such-function is not a function name"},
      {"merge", {datum("(1)"), datum("(2)"), less, key_kw, num(5)},
       "error: 5 is not a function name"},
      {"merge", {datum("(1)"), datum("(2)"), less, keyword(":size"), num(3)},
       "error: :size is not a valid keyword"},
      {"merge", {datum("(1)"), datum("(2)"), less, key_kw}, "error: :key should occur pairwise"},
      {"merge", {datum("(1)"), num(2), less}, "error: arg(2) 2 isn't list"},
      {"merge", {datum("(1)"), datum("(2)"), num(3)}, "error: arg(3) 3 isn't a function"},
      {"merge", {datum("(1)"), datum("(2)")}, "error: too few arguments specified"},
      {"merge!", {datum("(1 5 . 9)"), datum("(2 . 8)"), less}, "(1 2 5 . 9)"},
      {"merge!", {datum("(3 . 8)"), datum("(1 2 . 9)"), less}, "(1 2 3 . 8)"},
      {"merge!", {datum("(1)"), num(2), less}, "error: arg(2) 2 isn't list"},
  });
  // A key error comes before the lists are looked at.
  EXPECT_EQ(call("merge", {qo_element_t(), datum("(1)"), less, key_kw, num(5)}),
            "error: 5 is not a function name");
}

TEST_F(ListMember, MergeReusesCellsOnlyWhenChanging) {
  qo_element_t a = datum("(1 3)");
  qo_element_t b = datum("(2 4)");
  // With one side empty there is nothing to merge, so even the copying merge answers the other
  // list itself.
  EXPECT_EQ(apply("merge", {qo_element_t(), b, less}).get_cons(), b.get_cons());
  EXPECT_EQ(apply("merge!", {a, qo_element_t().scheme_nil(), less}).get_cons(), a.get_cons());
  // Taken before merge! relinks the cells. The order is that of a and then b, so the indices 0 to
  // 3 stand for the values 1, 3, 2 and 4.
  std::vector<qo_cons_t*> before = cells_of(a);
  for (qo_cons_t* c : cells_of(b)) before.push_back(c);
  qo_element_t fresh = apply("merge", {a, b, less});
  for (qo_cons_t* c : cells_of(fresh))
    EXPECT_EQ(std::count(before.begin(), before.end(), c), 0);
  // The copying merge must leave a whole, because the next step merges the same two lists
  // destructively.
  EXPECT_EQ(a.show(false), "(1 3)");
  qo_element_t merged = apply("merge!", {a, b, less});
  EXPECT_EQ(merged.show(false), "(1 2 3 4)");
  std::vector<qo_cons_t*> after = cells_of(merged);
  // Sorted order by index: 1 is before[0], 2 is before[2], 3 is before[1] and 4 is before[3].
  std::vector<qo_cons_t*> expect = {before[0], before[2], before[1], before[3]};
  EXPECT_EQ(after, expect);
}

TEST_F(ListMember, Sort) {
  qo_element_t const car = fn("car");
  // A dotted tail belongs to its cell and survives only if that cell stays last. (1 2 . 3) keeps
  // it, but in (2 1 . 3) the cell of 1 moves to the front and its cdr is overwritten, leaving (1
  // 2). The predicate is checked even when the list is empty.
  run({
      {"sort*", {datum("(3 1 2)"), less}, "(1 2 3)"},
      {"sort*", {datum("(5 3 8 1 9 2 7)"), less}, "(1 2 3 5 7 8 9)"},
      {"sort*", {datum("((2 b) (1 a))"), less, key_kw, car}, "((1 a) (2 b))"},
      {"sort*", {datum("(2 1 . 3)"), less}, "(1 2)"},
      {"sort*", {datum("(1 2 . 3)"), less}, "(1 2 . 3)"},
      {"sort*", {datum("(1 . 3)"), less}, "(1 . 3)"},
      {"sort*", {qo_element_t().scheme_nil(), less}, "nil"},
      {"sort*", {qo_element_t(), num(1)}, "error: arg(2) 1 isn't a function"},
      {"sort*", {num(1), less}, "error: arg(1) 1 isn't list"},
      {"sort*", {datum("(3 1)"), less, keyword(":size"), num(3)},
       "error: :size is not a valid keyword"},
      {"sort*", {datum("(3 1)"), less, key_kw}, "error: :key should occur pairwise"},
      {"sort*", {datum("(3 1)"), less, key_kw, symbol("no-such-function")},
       "error: no-such-function is not a function name"},
      {"sort*", {datum("(3 1)")}, "error: too few arguments specified"},
  });
  // Equal elements: a strict order reverses them, a non-strict one keeps them.
  qo_element_t const ties = datum("((1 a) (0 z) (1 b) (1 c))");
  // sort* changes its list, so each call gets a copy of ties. On a tie the strict order answers
  // false and the later element goes first, which turns a, b, c into c, b, a.
  EXPECT_EQ(call("sort*", {apply("copy-tree", {ties}), less, key_kw, car}),
            "((0 z) (1 c) (1 b) (1 a))");
  EXPECT_EQ(call("sort*", {apply("copy-tree", {ties}), builtin(t_less_equal), key_kw, car}),
            "((0 z) (1 a) (1 b) (1 c))");
}

TEST_F(ListMember, SortRelinksTheSameCells) {
  // The fixed seed repeats the same lists in each run. Values below 10 in lists of up to 40 make
  // duplicates certain once a list is longer than ten.
  std::mt19937 random(7);
  for (int n = 1; n <= 40; ++n) {
    std::vector<long long> values(n);
    for (long long& v : values) v = random() % 10;
    qo_element_t list;
    // Adding at the front reverses the values, which does no harm since values is sorted before
    // the comparison. The variable list also keeps a second hold on the cells during the sort, so
    // they are relinked.
    for (long long v : values) list.set_dynamic(qo_cons_t::conc_front(list.get_cons(), num(v)));
    std::vector<qo_cons_t*> cells = cells_of(list);
    qo_element_t sorted = apply("sort*", {list, less});
    std::vector<qo_cons_t*> after = cells_of(sorted);
    std::sort(values.begin(), values.end());
    std::vector<long long> got;
    for (qo_cons_t* c : after) got.push_back(c->part_car.integer());
    EXPECT_EQ(got, values) << n;
    // Equal sets, together with the equal lengths implied by the check of the values, show that no
    // cell was lost, doubled or replaced by a new one.
    EXPECT_EQ(std::set<qo_cons_t*>(after.begin(), after.end()),
              std::set<qo_cons_t*>(cells.begin(), cells.end()))
        << n;
  }
}

// A list that only its argument reaches is sorted by moving its values: the
// cells stay in their order, and the comparisons, their order, the ties and
// a failed call come out exactly as when the cells are relinked.
TEST_F(ListMember, SortOfAListOnlyItsArgumentReachesMovesTheValues) {
  std::mt19937 random(5);
  qo_element_t const car = fn("car");
  struct order_case_t {
    qo_element_t pred;
    int fail_at;
  };
  // A fail_at of 0 matches no call, as probe_call counts up from 0 before it compares. The third
  // case fails at the ninth comparison; calls of car don't count, and lists needing fewer
  // comparisons still sort to the end.
  for (order_case_t const& order : {order_case_t{less, 0}, order_case_t{builtin(t_less_equal), 0},
                                    order_case_t{less, 9}}) {
    for (int n = 1; n <= 24; ++n) {
      std::string text = "(";
      // Each element is a key from 0 to 3 and its original position. Keys repeat often, and the
      // position makes the order of ties visible in the printed list.
      for (int i = 0; i < n; ++i)
        text += "(" + std::to_string(random() % 4) + " " + std::to_string(i) + ") ";
      text += ")";
      // This variable stays alive through the call, so the argument isn't the only way to the
      // cells and sort* has to relink them.
      qo_element_t shared = datum(text.c_str());
      probe = {};
      probe.fail_at = order.fail_at;
      qo_element_t relinked = apply("sort*", {shared, order.pred, key_kw, car});
      // Saved now because apply_moved clears error, just as the reset of probe below clears the
      // recorded calls.
      std::string const relinked_error = error;
      std::vector<std::string> const relinked_calls = probe.seen;

      qo_element_t sole = datum(text.c_str());
      std::vector<qo_cons_t*> const cells = cells_of(sole);
      probe = {};
      probe.fail_at = order.fail_at;
      // Moving sole leaves the argument on the evaluator's stack as the only hold on the list; the
      // raw pointers in cells don't count as one.
      qo_element_t moved = apply_moved("sort*", std::move(sole), order.pred, key_kw, car);
      EXPECT_EQ(probe.seen, relinked_calls) << text;
      EXPECT_EQ(error, relinked_error) << text;
      EXPECT_EQ(moved.is_none(), relinked.is_none()) << text;
      // After a failure there is no list to compare; the calls, the error and the failure itself
      // have been matched by then.
      if (moved.is_none()) continue;
      EXPECT_EQ(moved.show(false), relinked.show(false)) << text;
      // The same cells in their old order, although the printed list is sorted: only the values
      // have changed places.
      EXPECT_EQ(cells_of(moved), cells) << text;
    }
  }
}

// The values wait in their cells while the calls collect; only lists whose
// every cell the argument alone reaches, ending in nil, have their values
// moved.
TEST_F(ListMember, SortMovesValuesOnlyOfListsNothingElseReaches) {
  probe.collect = true;
  qo_element_t r = apply_moved("sort*", datum("(5 3 8 1 9 2 7)"), builtin(t_less_wrapped),
                                         key_kw, builtin(t_wrap));
  EXPECT_EQ(r.show(false), "(1 2 3 5 7 8 9)");
  // Also turns collecting off again; a collection would free lists that nothing but this test's
  // variables hold.
  probe = {};
  qo_element_t x = datum("(3 1 2)");
  // A second hold on the cell of 1 is enough to rule out moving values, as the change would show
  // through middle.
  qo_element_t const middle = qotest::obj(x.get_cons()->nth(1));
  qo_cons_t* const first = x.get_cons();
  EXPECT_EQ(apply_moved("sort*", std::move(x), less).show(false), "(1 2 3)");
  EXPECT_EQ(first->part_car.integer(), 3);  // relinked: the first cell moved
  // The cell of 1 is now the head, so middle shows the whole sorted list. It also keeps the chain
  // alive after the answer is gone, including the cell that first points at.
  EXPECT_EQ(middle.show(false), "(1 2 3)");
  // The lost tail shows that the cells were relinked: with the values moved, the last cell would
  // have kept its 3.
  EXPECT_EQ(apply_moved("sort*", datum("(2 1 . 3)"), less).show(false), "(1 2)");
}

// Calls `forwarded` with its arguments: a predicate that sorts as the
// built-in it forwards to, through the full call.
qo_element_t forwarded;
qo_element_t t_forward(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return ev->funcall(forwarded, argc, argv, false);
}

// The comparisons answer two integers without a call; the cells end up
// linked exactly as through the call, ties and dotted tails included, and
// a value that is no integer is compared by the call from there on.
TEST_F(ListMember, BuiltInComparisonsSortAsTheirCalls) {
  std::mt19937 random(11);
  qo_element_t const car = fn("car");
  qo_element_t const forward = builtin(t_forward);
  for (char const* op : {"<", "<=", ">", ">="}) {
    // t_forward reads this global at each call, so it has to be set before any sort that uses
    // forward.
    forwarded = fn(op);
    for (int n = 1; n <= 30; ++n) {
      std::string text = "(";
      for (int i = 0; i < n; ++i) text += std::to_string(random() % 5) + " ";
      // The endings close a proper list, add a dotted tail, or append a float as a last element
      // that isn't an integer.
      for (char const* tail : {")", ". 7)", "2.5)"}) {
        std::string const list_text = text + tail;
        qo_element_t const direct = datum(list_text.c_str());
        // An equal list in cells of its own, so that both sorts start from the same order without
        // disturbing each other.
        qo_element_t const called = apply("copy-tree", {direct});
        std::vector<qo_cons_t*> direct_cells = cells_of(direct);
        std::vector<qo_cons_t*> called_cells = cells_of(called);
        qo_element_t a = apply("sort*", {direct, fn(op)});
        qo_element_t b = apply("sort*", {called, forward});
        // The two lists share no cells, so positions in the original order are compared instead of
        // pointers. A list (3 1 2) sorted by < gives 1, 2, 0.
        std::vector<size_t> a_order, b_order;
        for (qo_cons_t* c : cells_of(a))
          a_order.push_back(std::find(direct_cells.begin(), direct_cells.end(), c) -
                            direct_cells.begin());
        for (qo_cons_t* c : cells_of(b))
          b_order.push_back(std::find(called_cells.begin(), called_cells.end(), c) -
                            called_cells.begin());
        EXPECT_EQ(a.show(false), b.show(false)) << op << " " << list_text;
        EXPECT_EQ(a_order, b_order) << op << " " << list_text;
      }
    }
    // Keyed: ties of the key keep or reverse their order as through the call.
    qo_element_t const pairs = datum("((1 a) (0 z) (1 b) (2 y) (1 c))");
    EXPECT_EQ(call("sort*", {apply("copy-tree", {pairs}), fn(op), key_kw, car}),
              call("sort*", {apply("copy-tree", {pairs}), forward, key_kw, car}))
        << op;
  }
  forwarded = qo_element_t();
  // x can't be compared as an integer, so the full call of < takes over and its own error text
  // comes out.
  EXPECT_EQ(call("sort*", {datum("(3 1 x 2)"), fn("<")}), "error: arg(1) x isn't a number");
}

TEST_F(ListMember, CircularListsAreNotMergedOrSorted) {
  qo_element_t ring = looped("(1 2 3)", 0);
  qo_element_t rho = looped("(1 2 3)", 2);
  run({
      {"sort*", {ring, less}, "error: circular list"},
      {"sort*", {rho, less}, "error: circular list"},
      {"merge", {datum("(1)"), ring, less}, "error: circular list"},
      {"merge!", {ring, datum("(1)"), less}, "error: circular list"},
  });
  // Sorting and merging refuse even a pure ring, which member accepts, and do so before the first
  // comparison.
  EXPECT_EQ(probe.calls, 0);
}

// A failed comparison leaves the lists as far relinked as they got.
TEST_F(ListMember, FailedMergeOrSortLeavesListsPartlyRelinked) {
  qo_element_t x = datum("(3 1 2)");
  probe.fail_at = 2;
  EXPECT_TRUE(apply("sort*", {x, less}).is_none());
  EXPECT_EQ(error, "probe failed");
  // x still points at the cell of 3, which by the second comparison has no successor left; the
  // other two cells are out of its reach.
  EXPECT_EQ(x.show(false), "(3)");

  qo_element_t a = datum("(1 3)");
  qo_element_t b = datum("(2 4)");
  probe = {};
  // The first comparison takes 1, the second finds 3 not less than 2 and links 2 behind 1, and the
  // third, 3 against 4, fails. The cell of 2 still leads to 4, so a reads (1 2 4) and 3 is no
  // longer reachable from it.
  probe.fail_at = 3;
  EXPECT_TRUE(apply("merge!", {a, b, less}).is_none());
  EXPECT_EQ(a.show(false), "(1 2 4)");
  EXPECT_EQ(b.show(false), "(2 4)");

  for (char const* name : {"merge", "merge!", "sort*"}) {
    probe = {};
    probe.fail_at = 2;  // the key of the second element
    qo_element_t k = builtin(t_wrap);
    qo_element_t r = name == std::string("sort*")
                         ? apply(name, {datum("(2 1)"), builtin(t_less_wrapped), key_kw, k})
                         : apply(name, {datum("(2)"), datum("(1)"), builtin(t_less_wrapped),
                                        key_kw, k});
    EXPECT_TRUE(r.is_none()) << name;
    // Keys and comparisons both count in probe, so a total of 2 shows that no comparison ran after
    // the second key failed.
    EXPECT_EQ(probe.calls, 2) << name;
  }
}

// Every call may collect: what the built-ins hold between calls stays
// alive (run under AddressSanitizer), and nothing the answer needs is freed.
// Each call's arguments are made just before it, since a collection frees
// whatever only this test holds.
TEST_F(ListMember, CollectionsDuringCallsFreeNothingInUse) {
  // From here on each call of a test built-in runs a collection, at the moment when the sort or
  // merge holds half-linked cells and fresh keys.
  probe.collect = true;
  qo_element_t const wrap = builtin(t_wrap);
  qo_element_t const less_wrapped = builtin(t_less_wrapped);
  EXPECT_EQ(call("sort*", {datum("(5 3 8 1 9 2 7)"), less}), "(1 2 3 5 7 8 9)");
  EXPECT_EQ(call("sort*", {datum("(5 3 8 1 9 2 7)"), less_wrapped, key_kw, wrap}),
            "(1 2 3 5 7 8 9)");
  EXPECT_EQ(call("merge", {datum("(1 3 5)"), datum("(2 4)"), less_wrapped, key_kw, wrap}),
            "(1 2 3 4 5)");
  EXPECT_EQ(call("merge!", {datum("(1 3 5)"), datum("(2 4)"), less}), "(1 2 3 4 5)");
  EXPECT_EQ(call("member", {num(4), datum("(1 2 3)"), test_kw, less}), "nil");
  EXPECT_EQ(call("member-if", {builtin(t_first), datum("(nil nil 3 4)")}), "(3 4)");
  // Guards the test itself: with few calls there would have been few collections, and the answers
  // above would prove little.
  EXPECT_GT(probe.calls, 30);
}

// The list a predicate changes under the walk, and how: on its first call
// t_meddle cuts the list after its first cell, or links its last cell back
// to the first; then it answers as t_less.
qo_cons_t* victim;
bool close_ring;
qo_element_t t_meddle(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end) {
  // t_less counts the call only afterwards, so the count is still 0 on the first one. Resetting
  // probe arms the change again for the next walk.
  if (probe.calls == 0) {
    if (close_ring)
      victim->last()->part_cdr.set_dynamic(victim);
    else
      victim->part_cdr.nil();
  }
  return t_less(argc, argv, ev, tail_end);
}

// Whatever a called function does to the list, the walk ends and touches no
// freed cell.
TEST_F(ListMember, ListsChangedUnderTheWalk) {
  qo_element_t const meddle = builtin(t_meddle);
  for (bool ring : {false, true}) {
    close_ring = ring;
    qo_element_t x = datum("(9 8 7 6 5 4 3 2 1 0)");
    // Registered before the loop exists: the destructor measures each entry and cuts those that
    // loop by then, so that they can be freed.
    if (ring) loops.push_back(x);
    victim = x.get_cons();
    probe = {};
    qo_element_t sorted = apply("sort*", {x, meddle});
    ASSERT_TRUE(sorted.is_cons()) << ring;
    if (!ring) {
      // The right half is sorted first; the left half is one cell by then.
      EXPECT_EQ(sorted.show(false), "(0 1 2 3 4 9)");
    }
    // Merge sorting ten elements by halves takes at most 25 comparisons, so 30 leaves some room
    // and still catches a walk that keeps circling.
    EXPECT_LE(probe.calls, 30) << ring;
    // Each walk gets a list of its own.
    x = datum("(1 2 3 4)");
    if (ring) loops.push_back(x);
    victim = x.get_cons();
    probe = {};
    EXPECT_EQ(apply("member", {num(9), x, test_kw, meddle}).show(false), "nil") << ring;
    // Once cut, the list ends after its first cell, so one call is made. Once closed to a ring,
    // its four cells are each tried once.
    EXPECT_EQ(probe.calls, ring ? 4 : 1) << ring;
    x = datum("(1 2 3 4)");
    if (ring) loops.push_back(x);
    victim = x.get_cons();
    probe = {};
    qo_element_t merged = apply("merge!", {x, datum("(0 5)"), meddle});
    // Only a list is asked for, not its contents, since the cells were changed while being merged.
    EXPECT_TRUE(merged.is_cons()) << ring;
  }
}

}  // namespace
