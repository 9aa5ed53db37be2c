/*
 * Checks cons cells and variable objects: walking, measuring, copying, extending and comparing
 * lists, and the constant flag of a variable. Lists are built from small numbers, then bent by
 * hand into dotted, circular or shared shapes by writing a cdr. Results are read back as printed
 * text, where structure matters, or as cell pointers, where identity does. Rings are opened again
 * before their handles go, since cells that refer to each other would otherwise hold themselves
 * alive. The depth tests run on a stack of a chosen size.
 */
#include <gtest/gtest.h>

#include "qo/data.h"
#include "qo/gc.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::list_of;
using qotest::num;
using qotest::obj;

namespace {

// Cells a, b, c linked in order, with c's cdr set to `tail`.
struct three_cells {
  qo_element_t a = list_of({num(1), num(2), num(3)});
  // The tests ask for 0 to 2, so the walk ends on the first lap even when the list is a ring.
  qo_cons_t* cell(int i) { return a.get_cons()->nth(i); }
  // `back_to` is the index of the cell the last cdr leads to: 0 closes a full ring, 1 gives 1 2 3
  // 2 3 ..., 2 links the last cell to itself. A negative value leaves the list open.
  explicit three_cells(int back_to) {
    if (back_to >= 0) cell(2)->part_cdr.set_dynamic(cell(back_to));
  }
  // The body runs before `a` is destroyed, so the loop is cut while the cells are still reachable.
  ~three_cells() { cell(2)->part_cdr.nil(); }
};

TEST(Cons, WalksAndMeasures) {
  qo_element_t one = list_of({num(1)});
  EXPECT_EQ(one.get_cons()->length(), 1);
  three_cells proper(-1);
  EXPECT_EQ(proper.a.get_cons()->length(), 3);
  EXPECT_EQ(proper.a.get_cons()->nth(5), nullptr);
  EXPECT_EQ(proper.a.get_cons()->last(), proper.cell(2));
  EXPECT_FALSE(proper.a.get_cons()->shape().circular);
  three_cells ring(0);
  // A circular list counts each cell once, so closing the ring leaves the length at 3.
  EXPECT_EQ(ring.a.get_cons()->length(), 3);
  EXPECT_EQ(ring.a.get_cons()->last(), ring.cell(2));
  EXPECT_TRUE(ring.a.get_cons()->shape().circular);
  // loop_start is the zero-based index of the cell the loop returns to.
  EXPECT_EQ(ring.a.get_cons()->shape().loop_start, 0);
  three_cells rho(1);  // c's cdr leads back to b, not to the first cell
  EXPECT_EQ(rho.a.get_cons()->length(), 3);
  EXPECT_EQ(rho.a.get_cons()->last(), rho.cell(2));
  EXPECT_EQ(rho.a.get_cons()->shape().loop_start, 1);
  three_cells self(2);
  EXPECT_EQ(self.a.get_cons()->length(), 3);
}

TEST(Cons, TerminatedByAnythingButACell) {
  qo_element_t cell = obj(new qo_cons_t(num(1), qo_element_t().f()));
  EXPECT_TRUE(cell.get_cons()->terminated());
  EXPECT_EQ(cell.get_cons()->next_cons(), nullptr);
  // A number in the cdr ends the chain too: terminated() does not ask for a proper list.
  qo_element_t dotted = obj(new qo_cons_t(num(1), num(2)));
  EXPECT_TRUE(dotted.get_cons()->terminated());
}

TEST(Cons, CopiesLists) {
  qo_element_t dotted = list_of({num(1), num(2)});
  dotted.get_cons()->last()->part_cdr = num(3);
  // A limit of -1 copies the whole list, here with its dotted tail.
  qo_element_t copy = obj(dotted.get_cons()->copy_list(-1));
  EXPECT_EQ(copy.show(false), "(1 2 . 3)");
  EXPECT_NE(copy.get_cons(), dotted.get_cons());
  qo_element_t three = list_of({num(1), num(2), num(3)});
  // A limit of 2 ends the copy properly after two cells; 0 gives null, and a limit beyond the
  // length stops at the end.
  EXPECT_EQ(obj(three.get_cons()->copy_list(2)).show(false), "(1 2)");
  EXPECT_EQ(three.get_cons()->copy_list(0), nullptr);
  EXPECT_EQ(obj(three.get_cons()->copy_list(10)).show(false), "(1 2 3)");
  three_cells ring(0);
  // The copy of a circular list is open: one lap, then a proper end, wherever the loop rejoins.
  EXPECT_EQ(obj(ring.a.get_cons()->copy_list(-1)).show(false), "(1 2 3)");
  three_cells rho(1);
  EXPECT_EQ(obj(rho.a.get_cons()->copy_list(-1)).show(false), "(1 2 3)");
}

TEST(Cons, CopyTreeCopiesCarListsAndSharesAtoms) {
  // A probe is an object with an address, so comparing pointers can show that the copy shares it.
  qo_element_t atom = obj(new qotest::probe_t);
  qo_element_t inner = list_of({num(2), list_of({num(3)})});
  qo_element_t tree = list_of({atom, inner});
  qo_element_t copy = obj(tree.get_cons()->copy_tree(-1));
  EXPECT_EQ(copy.get_cons()->part_car.get_dynamic(), atom.get_dynamic());
  qo_cons_t* inner_copy = copy.get_cons()->nth(1)->part_car.get_cons();
  EXPECT_NE(inner_copy, inner.get_cons());
  EXPECT_NE(inner_copy->nth(1)->part_car.get_cons(), inner.get_cons()->nth(1)->part_car.get_cons());
  EXPECT_TRUE(copy.equal(tree));
}

TEST(Cons, CopyTreeStopsAtTheDepthGuard) {
  qo_element_t nested = num(0);
  // Nesting goes through the car, so the depth grows with each pass while every list stays one
  // cell long.
  for (int i = 0; i < 200000; ++i) nested = list_of({nested});
  // Starts non-null, so the null below must have come from copy_tree.
  qo_cons_t* copy = nested.get_cons();
  qotest::run_with_stack(1 << 20, [&] { copy = nested.get_cons()->copy_tree(-1); });
  EXPECT_EQ(copy, nullptr);
  // Letting go of the deep nest is run on the limited stack as well, rather than left to the end
  // of the scope.
  qotest::run_with_stack(1 << 20, [&] { nested.nil(); });
}

// Sixty levels, each a list holding the level below twice: 2^60 cells as a
// tree, 120 cells as a graph. A shared cdr tail is kept shared too, and a
// circular list is still copied once round.
TEST(Cons, CopyFormCopiesEachSharedCellOnce) {
  qo_element_t level = list_of({num(1)});
  qo_element_t bottom = level;
  for (int i = 0; i < 60; ++i) level = list_of({level, level});
  // Taken after the source is built, so the difference counts only what the copy adds.
  size_t before = GCAdmin.size();
  qo_element_t copy = obj(level.get_cons()->copy_form());
  // Sixty levels of two cells and the single bottom cell: 60 * 2 + 1 = 121.
  EXPECT_EQ(GCAdmin.size() - before, 121u);
  qo_cons_t* top = copy.get_cons();
  EXPECT_EQ(top->part_car.get_cons(), top->nth(1)->part_car.get_cons());
  qo_cons_t* down = top;
  // Each car leads one level down, so sixty steps reach the copy of the bottom cell.
  for (int i = 0; i < 60; ++i) down = down->part_car.get_cons();
  EXPECT_NE(down, bottom.get_cons());
  EXPECT_EQ(down->part_car.integer(), 1);

  qo_element_t tail = list_of({num(2), num(3)});
  qo_element_t a = obj(new qo_cons_t(num(1), tail));
  qo_element_t b = obj(new qo_cons_t(num(0), tail));
  qo_element_t both = list_of({a, b});
  qo_element_t both_copy = obj(both.get_cons()->copy_form());
  EXPECT_EQ(both_copy.show(false), "((1 2 3) (0 2 3))");
  qo_cons_t* a_copy = both_copy.get_cons()->part_car.get_cons();
  // Both copied lists continue into the same new cell, which is not the original tail.
  EXPECT_EQ(a_copy->next_cons(), both_copy.get_cons()->nth(1)->part_car.get_cons()->next_cons());
  EXPECT_NE(a_copy->next_cons(), tail.get_cons());

  three_cells ring(0);
  EXPECT_EQ(obj(ring.a.get_cons()->copy_form()).show(false), "(1 2 3)");
}

TEST(Cons, ConcFrontAndBack) {
  qo_element_t list = obj(qo_cons_t::conc_back(nullptr, num(2)));
  // The result can be dropped because appending to a non-empty list keeps its head; adding in
  // front yields a new head, which must be stored.
  qo_cons_t::conc_back(list.get_cons(), num(3));
  list = obj(qo_cons_t::conc_front(list.get_cons(), num(1)));
  EXPECT_EQ(list.show(false), "(1 2 3)");
  EXPECT_EQ(obj(qo_cons_t::conc_front(nullptr, num(1))).show(false), "(1)");
}

TEST(Cons, StructuralEquality) {
  // Where one side has an extra cell or level, both orders are listed, as either side may run out
  // first. Integer 1 and float 1.0 count as different, while two empty elements are equal.
  struct row {
    qo_element_t a, b;
    bool equal;
  } rows[] = {
      {list_of({num(1), num(2)}), list_of({num(1), num(2), num(3)}), false},
      {list_of({num(1), num(2), num(3)}), list_of({num(1), num(2)}), false},
      {list_of({num(1), list_of({num(2)})}), list_of({num(1), list_of({num(2)})}), true},
      {list_of({num(1)}), list_of({num(2)}), false},
      {list_of({num(1)}), num(1), false},
      {list_of({num(1), num(2)}), list_of({qo_element_t().floatnum(1.0), num(2)}), false},
      {list_of({qo_element_t(), num(2)}), list_of({qo_element_t(), num(2)}), true},
      {list_of({list_of({num(1)})}), list_of({num(1)}), false},
      {list_of({num(1)}), list_of({list_of({num(1)})}), false},
  };
  for (row const& r : rows) EXPECT_EQ(r.a.equal(r.b), r.equal) << r.a.show(false);
  qo_element_t d1 = list_of({num(1)}), d2 = list_of({num(1)});
  d1.get_cons()->part_cdr = num(2);
  d2.get_cons()->part_cdr = num(2);
  EXPECT_TRUE(d1.equal(d2));
  d2.get_cons()->part_cdr = num(3);
  EXPECT_FALSE(d1.equal(d2));
}

TEST(Cons, EqualityOfCircularLists) {
  // Each pair is built from separate cells, so equality here cannot rest on identity.
  three_cells r1(0), r2(0), rho1(1), rho2(1), open(-1);
  EXPECT_TRUE(r1.a.equal(r2.a));
  EXPECT_TRUE(rho1.a.equal(rho2.a));
  EXPECT_FALSE(r1.a.equal(rho1.a));  // 1 2 3 1 ... against 1 2 3 2 ...
  EXPECT_FALSE(rho1.a.equal(r1.a));
  EXPECT_FALSE(r1.a.equal(open.a));
  EXPECT_FALSE(open.a.equal(r1.a));
  // The same cars round a ring of another period.
  qo_element_t longer = list_of({num(1), num(2), num(3), num(1), num(2), num(3)});
  // Both rings read 1 2 3 1 2 3 ... without end, but one closes after three cells and the other
  // after six, so equality takes in the shape as well as the cars.
  longer.get_cons()->last()->part_cdr = longer;
  EXPECT_FALSE(r1.a.equal(longer));
  longer.get_cons()->last()->part_cdr.nil();
}

TEST(Cons, EqualityStopsAtTheDepthGuard) {
  // Both nests have the same depth and the same number at the bottom, so a false answer comes from
  // the guard and not from a difference.
  qo_element_t a = num(0), b = num(0);
  for (int i = 0; i < 200000; ++i) {
    a = list_of({a});
    b = list_of({b});
  }
  bool same = true;
  qotest::run_with_stack(1 << 20, [&] { same = a.equal(b); });
  EXPECT_FALSE(same);
  qotest::run_with_stack(1 << 20, [&] {
    a.nil();
    b.nil();
  });
}

TEST(Variable, ConstantIgnoresSet) {
  QoSmartPointer<qo_var_t> v(new qo_var_t(num(1)));
  v->constant(true);
  v->set(num(2));
  EXPECT_EQ(v->get().integer(), 1);
  // set_force writes past the constant flag that made set(2) leave the value at 1.
  v->set_force(num(3));
  EXPECT_EQ(v->get().integer(), 3);
  // Sets the import mark first, so that clear() is seen to reset it along with the value and the
  // constant flag.
  v->import();
  v->clear();
  EXPECT_TRUE(v->get().nullp());
  EXPECT_FALSE(v->is_constant());
  EXPECT_FALSE(v->_import);
  EXPECT_TRUE(obj(v).is_var());
  EXPECT_STREQ(obj(v).type_of(0), "variable");
  EXPECT_STREQ(obj(new qo_closure_t).type_of(1), "function");
}

}  // namespace
