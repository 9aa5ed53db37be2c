#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support_env.h"
#include "telmar/KAV-database.h"

namespace {

bool collect(int key, int value, void* context) {
  (*static_cast<std::map<int, int>*>(context))[key] = value;
  return true;
}

// A free-space index whose free headers are recorded instead of written to a data file.
class FreeIndexTest : public ::testing::Test {
 protected:
  std::map<int, int> entries() {
    std::map<int, int> seen;
    EXPECT_TRUE(index_.tree().__travel(index_.tree().root(), collect, &seen));
    return seen;
  }

  TempFolder folder_;
  std::vector<std::pair<int, int>> headers_;  // (offset, payload) of each free header written
  FreeIndex index_{folder_.file("data.sdx"), [this](int offset, int payload) {
                     headers_.emplace_back(offset, payload);
                     return true;
                   }};
};

TEST_F(FreeIndexTest, FreeingBetweenTwoFreeBlocksMergesAllThree) {
  ASSERT_TRUE(index_.insert_free(0, 20));
  ASSERT_TRUE(index_.insert_free(40, 30));
  EXPECT_EQ(entries(), (std::map<int, int>{{0, 20}, {20, -20}, {40, 30}, {70, -30}}));
  ASSERT_TRUE(index_.insert_free(20, 20));
  EXPECT_EQ(entries(), (std::map<int, int>{{0, 70}, {70, -70}}));
  EXPECT_EQ(headers_.back(), std::make_pair(0, 60));
  // Merging with one neighbour only, before and after.
  ASSERT_TRUE(index_.insert_free(100, 20));
  ASSERT_TRUE(index_.insert_free(120, 15));
  ASSERT_TRUE(index_.insert_free(90, 10));
  EXPECT_EQ(entries(), (std::map<int, int>{{0, 70}, {70, -70}, {90, 45}, {135, -45}}));
  int value = 0;
  ASSERT_TRUE(index_.find(90, &value));
  EXPECT_EQ(value, 45);
}

TEST_F(FreeIndexTest, FirstFitBySize) {
  constexpr int n = 30;
  struct Case {
    int block;                     // the one free block's size, at offset 100
    int taken;                     // get_free's answer
    std::map<int, int> remaining;  // the entries after
  };
  const Case cases[] = {
      {n + 10, 100, {}},
      {n + 11, -1, {{100, n + 11}, {100 + n + 11, -(n + 11)}}},
      {n + 19, -1, {{100, n + 19}, {100 + n + 19, -(n + 19)}}},
      {n + 20, 100, {{100 + n + 10, 10}, {100 + n + 20, -10}}},
      {n + 50, 100, {{100 + n + 10, 40}, {100 + n + 50, -40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    index_.clear();
    ASSERT_TRUE(index_.insert_free(100, c.block));
    int free_space = c.block, used_space = 1000;
    EXPECT_EQ(index_.get_free(n, &free_space, &used_space), c.taken);
    EXPECT_EQ(used_space, 1000 + n + 10);
    EXPECT_EQ(free_space, c.taken < 0 ? c.block : c.block - n - 10);
    EXPECT_EQ(entries(), c.remaining);
    if (c.block >= n + 20) {
      EXPECT_EQ(headers_.back(), std::make_pair(100 + n + 10, c.block - n - 20));
    }
  }
}

TEST_F(FreeIndexTest, NoFreeBlockAppends) {
  int free_space = 0, used_space = 0;
  EXPECT_EQ(index_.get_free(5, &free_space, &used_space), -1);
  EXPECT_EQ(used_space, 15);
  EXPECT_EQ(index_.get_free(-1, &free_space, &used_space), -1);
  EXPECT_EQ(used_space, 15);
  EXPECT_FALSE(index_.error());
}

// Only the first 513 start entries of the walk are examined: with more small blocks before the
// one that fits, the record goes to the end.
TEST_F(FreeIndexTest, SearchIsBounded) {
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(index_.insert_free(i * 100, 60));
  std::vector<int> order;  // the start entries in the walk's order
  auto in_order = [](int key, int value, void* context) {
    if (value > 0) static_cast<std::vector<int>*>(context)->push_back(key);
    return true;
  };
  ASSERT_TRUE(index_.tree().__travel(index_.tree().root(), in_order, &order));
  ASSERT_EQ(order.size(), 600u);
  // Every block but the 514th of the walk shrunk in place to 20 bytes, too small for 40.
  const int small = 20;
  for (int i = 0; i < 600; ++i) {
    if (i == 513) continue;
    ASSERT_TRUE(index_.tree().regist(&order[i], &small));
  }
  int free_space = 0, used_space = 0;
  EXPECT_EQ(index_.get_free(40, &free_space, &used_space), -1);
  const int size = 60;
  ASSERT_TRUE(index_.tree().regist(&order[512], &size));
  EXPECT_EQ(index_.get_free(40, &free_space, &used_space), order[512]);
}

TEST_F(FreeIndexTest, AFailedHeaderWriteIsReported) {
  FreeIndex failing(folder_.file("other.sdx"), [](int, int) { return false; });
  EXPECT_FALSE(failing.insert_free(0, 20));
  EXPECT_FALSE(failing.regist_free(0, 20));
  EXPECT_FALSE(failing.regist_free(0, 9));
}

}  // namespace
