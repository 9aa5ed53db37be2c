/*
 * Checks a bounded value stack: how pushes, pops, insertions and shifts move values, and what
 * becomes of a write that no longer fits. Depths are counted from the top, so fill and
 * stack_contents set up and read back the whole stack bottom first. Refused writes are tallied
 * until take_dropped reads and resets the tally. A small set of auxiliary values travels beside
 * the stack and is emptied by an ordinary pop. Deleted probes are counted to show when values are
 * released and that both sets keep objects alive through a collection.
 */
#include "qo/stack.h"

#include <gtest/gtest.h>

#include <vector>

#include "qo/qo.h"
#include "test_support.h"

using qotest::num;
using qotest::obj;
using qotest::probe_t;

namespace {

// The integers on the stack, bottom first.
std::vector<long long> stack_contents(QoValueStack& s) {
  std::vector<long long> out;
  // Depth 1 is the top and depth size() the bottom, so counting down yields the bottom first. Each
  // slot must hold an integer.
  for (int i = s.size(); i > 0; --i) out.push_back(s.peep(i)->integer());
  return out;
}

void fill(QoValueStack& s, int n) {
  for (int i = 1; i <= n; ++i) s.push(num(i));
}

TEST(ValueStack, PushPopAndPeep) {
  QoValueStack s(10);
  EXPECT_TRUE(s.pop().is_none());  // empty: nothing moves
  EXPECT_EQ(s.size(), 0);
  fill(s, 3);
  EXPECT_EQ(s.peep(3)->integer(), 1);  // argv of a 3-argument call
  EXPECT_EQ(s.peep()->integer(), 3);
  // Depth 0 is the free slot just above the top.
  EXPECT_EQ(s.peep(0), s.peep() + 1);
  EXPECT_EQ(s.pop().integer(), 3);
  EXPECT_TRUE(s.peep(0)->nullp()) << "a popped slot holds nil";
  s.pop(5);  // more than it holds
  EXPECT_EQ(s.size(), 0);
  s.push_t();
  s.push_nil();
  s.push_failure();
  EXPECT_TRUE(s.pop().is_none());
  EXPECT_TRUE(s.pop().nullp());
  EXPECT_TRUE(s.pop().is_t());
}

TEST(ValueStack, AFullStackWritesNothingButKeepsOneSlotForTheFailure) {
  QoValueStack s(4);
  fill(s, 3);
  EXPECT_TRUE(s.room(1));
  EXPECT_FALSE(s.room(2));
  s.push(num(4));
  EXPECT_FALSE(s.room(1));
  s.push(num(5));
  s.push_nil();
  EXPECT_EQ(s.size(), 4);
  EXPECT_EQ(s.take_dropped(), 2);
  EXPECT_EQ(s.take_dropped(), 0);
  s.push_failure();  // the reserve slot
  EXPECT_EQ(s.size(), 5);
  s.push_failure();
  EXPECT_EQ(s.size(), 5);
  EXPECT_EQ(s.take_dropped(), 1);
  // An insertion is refused on a full stack just as a push is; popping the failure value then
  // shows 1 to 4 undisturbed.
  s.insert(2, num(9));
  EXPECT_EQ(s.take_dropped(), 1);
  EXPECT_TRUE(s.pop().is_none());
  EXPECT_EQ(stack_contents(s), (std::vector<long long>{1, 2, 3, 4}));
}

// The slots are made as the stack grows: a failure value, an insertion and
// a push reach every slot up to the capacity, and the reserve slot after it.
TEST(ValueStack, ALargeStackFillsToItsCapacityOneWayOrAnother) {
  constexpr int capacity = 5000;
  QoValueStack s(capacity);
  EXPECT_TRUE(s.room(capacity));
  EXPECT_FALSE(s.room(capacity + 1));
  std::vector<long long> expected;
  for (int i = 1; i <= capacity; ++i) {
    s.push_failure();
    ASSERT_TRUE(s.peep()->is_none());
    s.pop(1);
    if (i % 2)
      s.push(num(i));
    else
      s.insert(1, num(i));
    // insert(1, ...) goes just below the top, so the first four rounds give 1, then 2 1, then 2 1
    // 3, then 2 1 4 3.
    expected.insert(i % 2 ? expected.end() : expected.end() - 1, i);
  }
  EXPECT_EQ(stack_contents(s), expected);
  EXPECT_FALSE(s.room(1));
  s.push(num(0));
  s.insert(1, num(0));
  EXPECT_EQ(s.take_dropped(), 2);
  s.push_failure();
  EXPECT_EQ(s.size(), capacity + 1);
  EXPECT_TRUE(s.pop().is_none());
  s.pop(capacity);
  EXPECT_EQ(s.size(), 0);
  EXPECT_TRUE(s.room(capacity));
}

TEST(ValueStack, InsertPlacesAValueBelowTheTop) {
  struct Case {
    int n;
    std::vector<long long> expected;
  } cases[] = {
      {0, {1, 2, 3, 9}},
      {2, {1, 9, 2, 3}},
      {3, {9, 1, 2, 3}},
      {7, {9, 1, 2, 3}},  // clamped
  };
  for (Case const& c : cases) {
    QoValueStack s(10);
    fill(s, 3);
    s.insert(c.n, num(9));
    EXPECT_EQ(stack_contents(s), c.expected) << "n = " << c.n;
  }
  QoValueStack s(10);
  fill(s, 3);
  // The argument refers to the slot of the 3 on top, which the insertion shifts, so the value has
  // to be taken before anything moves.
  s.insert(2, *s.peep());  // a value that is itself about to move
  EXPECT_EQ(stack_contents(s), (std::vector<long long>{1, 3, 2, 3}));
}

// Here count is how many top values stay and n how many below them go: with 1 to 5 on the stack,
// count 2 and n 1 keep 4 and 5 and remove 3.
TEST(ValueStack, LeftShiftRemovesTheValuesBelowTheTop) {
  struct Case {
    int count, n;
    std::vector<long long> expected;
  } cases[] = {
      {2, 1, {1, 2, 4, 5}},
      {1, 3, {1, 5}},
      {3, 2, {3, 4, 5}},
      {0, 2, {1, 2, 3}},
      {5, 2, {1, 2, 3, 4, 5}},  // nothing lies below all five
      {2, 9, {4, 5}},           // clamped to what is there
  };
  for (Case const& c : cases) {
    QoValueStack s(10);
    fill(s, 5);
    s.left_shift(c.count, c.n);
    EXPECT_EQ(stack_contents(s), c.expected) << c.count << " " << c.n;
    EXPECT_TRUE(s.peep(0)->nullp());
  }
}

TEST(ValueStack, ReleasesWhatItRemoves) {
  probe_t::deleted = 0;
  {
    QoValueStack s(10);
    s.push(obj(new probe_t));
    s.push(obj(new probe_t));
    s.push(num(1));
    s.left_shift(1, 1);
    EXPECT_EQ(probe_t::deleted, 1);
    s.replace(2, num(7));  // a call's arguments by its result
    EXPECT_EQ(probe_t::deleted, 2);
    EXPECT_EQ(stack_contents(s), std::vector<long long>{7});
    EXPECT_TRUE(s.peep(0)->nullp());
    // This probe and the next are still held at the closing brace, so destroying the stack has to
    // release both kinds of storage: 2 + 2 = 4.
    s.aux_value_push(obj(new probe_t));
    s.push(obj(new probe_t));
  }
  EXPECT_EQ(probe_t::deleted, 4);
}

TEST(ValueStack, SixteenAuxiliaryValues) {
  QoValueStack s(10);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(s.aux_value_push(num(i)));
  EXPECT_FALSE(s.aux_value_push(num(16)));
  qo_element_t out[QO_AUX_VALUES];
  ASSERT_EQ(s.assign_aux_values(out), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i].integer(), i);
  EXPECT_EQ(s.aux_value_get(16), nullptr);
  EXPECT_EQ(s.aux_value_get(-1), nullptr);
  s._assign_aux_value(16, num(1));  // ignored

  s.push(num(7));
  s.push(num(8));
  // Leaves the auxiliary values in place, whereas the ordinary pop below sets their length to 0
  // and their slots to nil.
  EXPECT_EQ(s.pop_without_clear_aux_values().integer(), 8);
  EXPECT_EQ(s.aux_values_length(), 16);
  EXPECT_EQ(s.pop().integer(), 7);
  EXPECT_EQ(s.aux_values_length(), 0);
  EXPECT_TRUE(s.aux_value_get(0)->nullp());

  s.aux_value_push(num(1));
  s.aux_value_push(num(2));
  s._set_aux_values_length(1);
  EXPECT_TRUE(s.aux_value_get(1)->nullp());
  s._set_aux_values_length(40);
  EXPECT_EQ(s.aux_values_length(), 16);
}

TEST(ValueStack, ValuesAndAuxiliaryValuesAreRoots) {
  Qo::gc();
  probe_t::deleted = 0;
  QoValueStack s(10);
  {
    qo_element_t cycle = qotest::list_of({obj(new probe_t)});
    cycle.get_cons()->part_cdr = cycle;  // only the collector can free it
    s.push(cycle);
    s.aux_value_push(qotest::list_of({obj(new probe_t)}));
  }
  testing::internal::CaptureStdout();
  Qo::gc();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(probe_t::deleted, 0);
  // pop also empties the auxiliary values, so this one call gives up both roots.
  s.pop();
  s.push_nil();
  testing::internal::CaptureStdout();
  Qo::gc();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(probe_t::deleted, 2);
}

}  // namespace
