// The native sequences: position operations, insertion at a position,
// searches by identity, and the vector's front operations.
#include "qo/sequence.h"

#include <gtest/gtest.h>

#include <vector>

#include "qo/string.h"
#include "test_support.h"

namespace {

using qotest::num;
using qotest::obj;

// The braces select the constructor from an iterator range, as iterators are not long long values.
template <class C> std::vector<long long> contents(C const& c) { return {c.begin(), c.end()}; }
// C appears only in the result, so callers have to name the container type themselves.
template <class C> C made(std::initializer_list<long long> items) {
  C c;
  c.assign(items.begin(), items.end());
  return c;
}

// An empty fixture: the typed tests below run once for each of the list, deque and vector
// adaptors.
template <class C> class SequenceAdaptor : public ::testing::Test {};
using Adaptors = ::testing::Types<convenient_list<long long>, convenient_deque<long long>,
                                  convenient_vector<long long>>;
TYPED_TEST_SUITE(SequenceAdaptor, Adaptors);

TYPED_TEST(SequenceAdaptor, InsertsAtAPositionAndAnswersItsElement) {
  TypeParam c = made<TypeParam>({1, 2, 3});
  // insert_forward puts the new element behind the position and insert_backward in front of it.
  // Both answer the position of the old element, here 2, and the next step must use that answer,
  // because inserting can invalidate older iterators of a vector or deque.
  auto two = c.insert_forward(std::next(c.begin()), 9);
  EXPECT_EQ(*two, 2);
  EXPECT_EQ(contents(c), (std::vector<long long>{1, 2, 9, 3}));
  two = c.insert_backward(two, 8);
  EXPECT_EQ(*two, 2);
  EXPECT_EQ(contents(c), (std::vector<long long>{1, 8, 2, 9, 3}));
}

// The end position counts as lying outside both ends: inserting forward from it makes the element
// first, inserting backward makes it last. The answer is the end again, taken afresh after the
// insertion.
TYPED_TEST(SequenceAdaptor, InsertsAtTheEndPositionAsFirstOrLast) {
  struct row {
    std::initializer_list<long long> before;
    bool forward;
    std::vector<long long> after;
  } const rows[] = {
      {{1, 2}, true, {9, 1, 2}},
      {{1, 2}, false, {1, 2, 9}},
      {{}, true, {9}},
      {{}, false, {9}},
  };
  for (row const& r : rows) {
    TypeParam c = made<TypeParam>(r.before);
    auto at = r.forward ? c.insert_forward(c.end(), 9) : c.insert_backward(c.end(), 9);
    EXPECT_TRUE(at == c.end()) << r.forward;
    EXPECT_EQ(contents(c), r.after) << r.forward;
  }
}

// The end comes after every element and not after itself.
TYPED_TEST(SequenceAdaptor, ComparesAndMeasuresPositions) {
  TypeParam c = made<TypeParam>({10, 20, 30, 40, 50});
  auto b = c.begin(), e = c.end(), second = std::next(b);
  // The third argument is the end of the range, which lets positions be ordered even in a list,
  // whose iterators have no order of their own.
  EXPECT_TRUE(TypeParam::_itorop_gt(e, b, e));
  EXPECT_FALSE(TypeParam::_itorop_gt(b, e, e));
  EXPECT_FALSE(TypeParam::_itorop_gt(e, e, e));
  EXPECT_FALSE(TypeParam::_itorop_gt(b, b, e));
  EXPECT_TRUE(TypeParam::_itorop_gt(second, b, e));
  EXPECT_TRUE(TypeParam::_itorop_lt(b, e, e));
  EXPECT_EQ(TypeParam::_itorop_distance(b, e, e), 5);
  // -1 means that the target does not lie ahead, not how far back it is: from the end to the start
  // it is -1 as well, although five elements lie between.
  EXPECT_EQ(TypeParam::_itorop_distance(e, b, e), -1);
  EXPECT_EQ(TypeParam::_itorop_distance(second, b, e), -1);
  EXPECT_EQ(TypeParam::_itorop_distance(b, b, e), 0);
  // Steps are clamped to the range. From index 1, two steps reach index 3 with the value 40, while
  // 10 and -10 stop at the end and the start.
  EXPECT_TRUE(TypeParam::_itorop_locate(second, 10, b, e) == e);
  EXPECT_TRUE(TypeParam::_itorop_locate(second, -10, b, e) == b);
  EXPECT_EQ(*TypeParam::_itorop_locate(second, 2, b, e), 40);
  // The extreme counts must be clamped as well, without overflowing when negated or added.
  EXPECT_TRUE(TypeParam::_itorop_locate(second, LLONG_MIN, b, e) == b);
  EXPECT_TRUE(TypeParam::_itorop_locate(second, LLONG_MAX, b, e) == e);
  // Reverse positions count from the back the same way.
  auto rb = c.rbegin(), re = c.rend();
  EXPECT_EQ(*TypeParam::_itorop_locate(rb, 1, rb, re), 40);
  EXPECT_TRUE(TypeParam::_itorop_gt(re, rb, re));
  EXPECT_EQ(TypeParam::_itorop_distance(rb, re, re), 5);
}

TYPED_TEST(SequenceAdaptor, SearchesAndLocates) {
  TypeParam c = made<TypeParam>({1, 1, 2});
  EXPECT_EQ(Count(c, 1), 2);
  EXPECT_EQ(c.count(2), 1);
  EXPECT_TRUE(Find(c, 1) == c.begin());
  auto last_one = RFind(c, 1);
  // The base of a reverse iterator lies one past its element, so stepping back once gives the
  // match itself, the second 1.
  EXPECT_TRUE(std::prev(last_one.base()) == std::next(c.begin()));
  EXPECT_FALSE(Exist(c, 3));
  EXPECT_TRUE(c.exist(2));
  EXPECT_TRUE(c.find(7) == c.end());
  EXPECT_TRUE(c.rfind(7) == c.rend());
  EXPECT_EQ(*c.locate(2), 2);

  TypeParam three = made<TypeParam>({1, 2, 3});
  // itor_reverse stays on the same element, unlike a standard reverse iterator built from that
  // position, which would read 1 first.
  auto r = itor_reverse(std::next(three.begin()));
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(*++r, 1);
}

TEST(SequenceAdaptor, ListIndexesByWalking) {
  convenient_list<long long> one = made<convenient_list<long long>>({7});
  EXPECT_EQ(*one.locate(0), 7);
  convenient_list<long long> three = made<convenient_list<long long>>({7, 8, 9});
  EXPECT_EQ(three[2], 9);
}

TEST(SequenceAdaptor, GeneralElementsCompareByIdentity) {
  // Two strings with the same text are separate objects, so a search for b must not find a.
  qo_element_t a = obj(new qo_string_t("s", true)), b = obj(new qo_string_t("s", true));
  convenient_list<qo_element_t> c;
  c.push_back(a);
  EXPECT_TRUE(Find(c, b) == c.end());
  EXPECT_TRUE(Find(c, a) == c.begin());
  EXPECT_EQ(Count(c, a), 1);
  EXPECT_EQ(Count(c, b), 0);
}

TEST(SequenceAdaptor, HoldsOnlyTheSlotsOfItsElements) {
  convenient_vector<long long> v = made<convenient_vector<long long>>({1, 2, 3});
  char* second = reinterpret_cast<char*>(&v[1]);
  EXPECT_TRUE(v.holds(second));
  // Only the exact start of an element counts: an address inside a slot is refused, and so is the
  // one just past the last slot.
  EXPECT_FALSE(v.holds(second + 1));
  EXPECT_FALSE(v.holds(v.data() + 3));
  convenient_list<long long> l = made<convenient_list<long long>>({1, 2});
  long long* first = &l.front();
  EXPECT_TRUE(l.holds(first));
  l.pop_front();
  // The element is gone, so first may only be compared as an address and not followed.
  EXPECT_FALSE(l.holds(first));
}

// Front insertion and removal move the elements by their bytes: every
// moved element keeps exactly the one reference it had.
TEST(SequenceAdaptor, VectorFrontOperationsKeepEveryCount) {
  // held keeps one reference to each string throughout, so a count of 2 means exactly one more in
  // the vector.
  std::vector<qo_element_t> held;
  for (char const* text : {"a", "b", "c", "x"}) held.push_back(obj(new qo_string_t(text, true)));
  auto count = [&](int i) { return held[i].get_dynamic()->get_refcount(); };
  {
    convenient_vector<qo_element_t> v;
    for (int i = 0; i < 3; ++i) v.push_back(held[i]);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(count(i), 2u);
    v.push_front(held[3]);
    EXPECT_EQ(count(3), 2u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(count(i), 2u) << i;
    EXPECT_TRUE(v[0] == held[3] && v[1] == held[0] && v[3] == held[2]);
    // The shift refills the slot that v[1] names: with x, a, b, c moved up by one, slot 1 holds x,
    // so the value has to be secured first. Afterwards a has three references, from held and two
    // slots.
    v.push_front(v[1]);  // one of its own elements
    EXPECT_EQ(count(0), 3u);
    EXPECT_TRUE(v[0] == held[0] && v[1] == held[3]);
    // The vector is a, x, a, b, c here. The two removals take the front a and then x, which leaves
    // x with the reference in held alone.
    v.pop_front();
    v.pop_front();
    EXPECT_EQ(count(3), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(count(i), 2u) << i;
    EXPECT_EQ(v.size(), 3u);
    EXPECT_TRUE(v[0] == held[0] && v[2] == held[2]);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(count(i), 1u) << i;
  convenient_vector<qo_element_t> empty;
  // Removing from an empty vector does nothing.
  empty.pop_front();
  EXPECT_TRUE(empty.empty());
}

}  // namespace
