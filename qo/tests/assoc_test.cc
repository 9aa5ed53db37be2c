// The ordered adaptors: position order with the end after every element,
// hinted insertion of repeated keys, erase answering the true follower.
#include "qo/assoc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MM = convenient_multimap<long long, char>;
using M = convenient_map<long long, char>;
using LongSet = convenient_set<long long>;

template <class C> std::string pairs(C& c) {
  std::string out;
  for (auto const& [k, v] : c) out += std::to_string(k) + v + " ";
  return out;
}

MM multimap(std::vector<std::pair<long long, char>> const& items) {
  MM c;
  for (auto const& p : items) c.insert(p);
  return c;
}

LongSet set_of(std::initializer_list<long long> keys) {
  LongSet s;
  for (long long k : keys) s.insert(k);
  return s;
}

// The element at the n-th position of the forward order (n = size: the end).
template <class C> typename C::itor_t nth(C& c, long long n) { return std::next(c.begin(), n); }

TEST(AssocAdaptor, RepeatedKeysGoNextToTheirHint) {
  struct {
    bool forward;
    long long at;  // the position inserted at
    char answer;   // the element answered
    char const* after;
  } const cases[] = {
      {true, 2, 'a', "1x 2a 2n 2b 3y "},   // fits before 2/b
      {true, 0, 'b', "1x 2a 2b 2n 3y "},   // does not fit before 1: after every 2
      {false, 3, 'b', "1x 2a 2n 2b 3y "},  // hint 2/b, the element before 3
      {false, 0, 'y', "1x 2a 2b 2n 3y "},  // hint the end (circular step back from the first)
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.after);
    MM m = multimap({{1, 'x'}, {2, 'a'}, {2, 'b'}, {3, 'y'}});
    auto answer = c.forward ? m.native_insert_forward(nth(m, c.at), {2, 'n'})
                            : m.native_insert_backward(nth(m, c.at), {2, 'n'});
    EXPECT_EQ(answer->second, c.answer);
    EXPECT_EQ(pairs(m), c.after);
  }
}

TEST(AssocAdaptor, PresentKeysStayAsTheyWere) {
  M m;
  m.insert({1, 'a'});
  m.insert({2, 'b'});
  EXPECT_EQ(m.native_insert_forward(m.end(), {1, 'z'}), m.end());
  EXPECT_EQ(m.native_insert_forward(m.begin(), {2, 'z'})->second, 'a');
  EXPECT_EQ(pairs(m), "1a 2b ");
  m.get(m.begin()) = 'q';
  EXPECT_EQ(pairs(m), "1q 2b ");
}

TEST(AssocAdaptor, EraseAnswersTheFollower) {
  MM m = multimap({{2, 'a'}, {2, 'b'}, {2, 'c'}});
  EXPECT_EQ(m.erase_at(nth(m, 1))->second, 'c');
  EXPECT_EQ(m.erase_at(nth(m, 1)), m.end());
  EXPECT_EQ(m.erase_at(m.end()), m.end());
  EXPECT_EQ(pairs(m), "2a ");
  MM r = multimap({{1, 'x'}, {2, 'a'}, {2, 'b'}});
  EXPECT_EQ(r.rfind(2)->second, 'b');
  EXPECT_EQ(r.rfind(5), r.rend());
  EXPECT_TRUE(r.exist(1));
  EXPECT_FALSE(r.exist(3));
}

// The end comes after every element and not after itself.
TEST(AssocAdaptor, PositionsOrderWithTheEndLast) {
  LongSet s = set_of({10, 20, 30});
  auto e = s.end();
  EXPECT_EQ(LongSet::_itorop_distance(nth(s, 0), nth(s, 2), e), 2);
  EXPECT_EQ(LongSet::_itorop_distance(nth(s, 0), e, e), 3);
  EXPECT_EQ(LongSet::_itorop_distance(nth(s, 2), nth(s, 0), e), -1);
  EXPECT_EQ(LongSet::_itorop_distance(e, nth(s, 0), e), -1);
  EXPECT_EQ(LongSet::_itorop_locate(nth(s, 1), 5, s.begin(), e), e);
  EXPECT_EQ(*LongSet::_itorop_locate(nth(s, 1), -5, s.begin(), e), 10);
  EXPECT_EQ(LongSet::_itorop_distance(s.rbegin(), s.rend(), s.rend()), 3);
  EXPECT_FALSE(LongSet::_itorop_gt(s.rbegin(), std::next(s.rbegin()), s.rend()));

  LongSet one = set_of({7}), none;
  auto x = one.begin();
  EXPECT_FALSE(LongSet::_itorop_gt(x, x, one.end()));
  EXPECT_FALSE(LongSet::_itorop_gt(x, one.end(), one.end()));
  EXPECT_TRUE(LongSet::_itorop_gt(one.end(), x, one.end()));
  EXPECT_FALSE(LongSet::_itorop_gt(none.end(), none.end(), none.end()));
  EXPECT_EQ(LongSet::_itorop_distance(none.end(), none.end(), none.end()), 0);
  LongSet ints = set_of({1, -1, 0});
  EXPECT_EQ(*ints.begin(), -1);
}

}  // namespace
