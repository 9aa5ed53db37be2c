#include "qo/gc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "qo/qo.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::num;
using qotest::obj;
using qotest::probe_t;

namespace {

// A root provider holding one value.
struct root_worker : QoGCWorker {
  qo_element_t held;
  void gc_work() override { GCAdmin._mark(held); }
};

// A root provider holding many values.
struct roots_worker : QoGCWorker {
  std::vector<qo_element_t> held;
  void gc_work() override {
    for (qo_element_t const& v : held) GCAdmin._mark(v);
  }
};

// Collects, and answers the number of "del:" lines it printed.
int collect() {
  testing::internal::CaptureStdout();
  Qo::gc();
  std::string out = testing::internal::GetCapturedStdout();
  int lines = 0;
  for (size_t at = 0; (at = out.find("del: 0x", at)) != std::string::npos; ++at) ++lines;
  EXPECT_THAT(out, testing::MatchesRegex("(del: 0x[0-9a-f]+\n)*"));
  return lines;
}

struct Collector : ::testing::Test {
  void SetUp() override {
    Qo::gc();  // garbage of earlier tests in this process
    probe_t::deleted = 0;
  }
};

TEST_F(Collector, FreesACycleOfTwoCells) {
  size_t before = GCAdmin.size();
  {
    qo_element_t a = obj(new qo_cons_t), b = obj(new qo_cons_t(num(1), obj(new probe_t)));
    a.get_cons()->part_car = b;
    b.get_cons()->part_car = a;
    b.get_cons()->part_cdr.nil();
  }
  EXPECT_EQ(probe_t::deleted, 1);
  EXPECT_EQ(GCAdmin.size(), before + 2);
  EXPECT_EQ(collect(), 2);
  EXPECT_EQ(GCAdmin.size(), before);
}

TEST_F(Collector, KeepsWhatRootsAndLocksReach) {
  root_worker worker;
  worker.held = qotest::list_of({obj(new probe_t), obj(new probe_t)});
  QoGuardedPointer<qo_base_t> locked(new qo_cons_t(obj(new probe_t)));
  EXPECT_EQ(collect(), 0);
  EXPECT_EQ(probe_t::deleted, 0);
  // Marks are cleared again: a second collection keeps the same objects.
  EXPECT_EQ(collect(), 0);
  EXPECT_FALSE(locked->attr._gc_marked);
  worker.held.get_cons()->part_car.nil();
  EXPECT_EQ(probe_t::deleted, 1);
  qo_base_t* object = locked;
  locked = nullptr;
  EXPECT_EQ(collect(), 2);  // the unlocked, unreferenced cell and its probe
  (void)object;
}

TEST_F(Collector, ForgetsAWorkerThatIsGone) {
  size_t before = GCAdmin.size();
  {
    root_worker worker;
    qo_element_t list = qotest::list_of({num(1), num(2)});
    list.get_cons()->next_cons()->part_cdr = list;  // circular
    worker.held = list;
    EXPECT_EQ(collect(), 0);
  }
  EXPECT_EQ(collect(), 2);
  EXPECT_EQ(GCAdmin.size(), before);
}

TEST_F(Collector, SurvivorReferencedByGarbageKeepsItsCount) {
  root_worker worker;
  worker.held = obj(new probe_t);
  {
    qo_element_t a = obj(new qo_cons_t(worker.held));
    a.get_cons()->part_cdr = a;
  }
  EXPECT_EQ(collect(), 1);
  EXPECT_EQ(probe_t::deleted, 0);
  EXPECT_EQ(worker.held.get_dynamic()->get_refcount(), 2u);
}

TEST_F(Collector, MarksDeepNestingInSmallStack) {
  size_t before = GCAdmin.size();
  root_worker worker;
  qo_element_t nested;
  for (int i = 0; i < 1000000; ++i) nested = obj(new qo_cons_t(nested));
  worker.held = nested;
  nested.nil();
  qotest::run_with_stack(256 * 1024, [] { Qo::gc(); });
  EXPECT_EQ(GCAdmin.size(), before + 1000000);
  qotest::run_with_stack(256 * 1024, [&] { worker.held.nil(); });
  EXPECT_EQ(GCAdmin.size(), before);
}

TEST_F(Collector, ClosureMarksWhatItHolds) {
  root_worker worker;
  QoSmartPointer<qo_closure_t> closure(new qo_closure_t);
  worker.held = obj(closure);
  closure->code = new qo_cons_t(obj(new probe_t));
  closure->body.push_back(obj(new probe_t));
  closure->captured[qo_symbol_get("x")] = new qo_var_t(obj(new probe_t));
  // Make every object also part of a cycle so that only marking keeps it.
  closure->body.push_back(obj(closure));
  closure = nullptr;
  EXPECT_EQ(collect(), 0);
  EXPECT_EQ(probe_t::deleted, 0);
  worker.held.nil();
  EXPECT_EQ(collect(), 6);  // closure, code cell, variable and three probes
}

// Cells freed among live ones leave free slots behind, and the slot of a
// cell whose arguments are still being evaluated (after its allocation) holds
// no cell yet: a collection passes both by and keeps every live cell.
TEST_F(Collector, PassesBySlotsThatHoldNoCell) {
  roots_worker worker;
  constexpr int n = 5000;
  for (int i = 0; i < n; ++i) worker.held.push_back(obj(new qo_cons_t(num(i))));
  for (int i = 1; i < n; i += 2) worker.held[i].nil();
  size_t before = GCAdmin.size();
  auto collected = [] {
    EXPECT_EQ(collect(), 0);
    return num(-1);
  };
  worker.held.push_back(obj(new qo_cons_t(collected())));
  EXPECT_EQ(GCAdmin.size(), before + 1);
  EXPECT_EQ(collect(), 0);
  for (int i = 0; i < n; i += 2) EXPECT_EQ(worker.held[i].get_cons()->part_car.integer(), i);
  EXPECT_EQ(worker.held.back().get_cons()->part_car.integer(), -1);
  worker.held.clear();
  EXPECT_EQ(GCAdmin.size(), before - n / 2);
}

// Cells freed in random address order (as a sorted list's are) are handed
// out again in ascending address order, chunk by chunk, so that a list built
// next lies close together in memory.
TEST(Pool, HandsOutFreedCellsInAddressOrder) {
  if (!qo_pools_on) GTEST_SKIP() << "cells come from the heap";
  constexpr int n = 20000;
  std::vector<qo_element_t> cells(n);
  for (qo_element_t& cell : cells) cell = obj(new qo_cons_t);
  std::shuffle(cells.begin(), cells.end(), std::mt19937(7));
  for (qo_element_t& cell : cells) cell.nil();
  int descents = 0;
  std::uintptr_t last = 0;
  for (qo_element_t& cell : cells) {
    cell = obj(new qo_cons_t);
    auto at = reinterpret_cast<std::uintptr_t>(cell.get_cons());
    descents += at < last;
    last = at;
  }
  // Each chunk holds several hundred cells: a descent only where the
  // allocation moves on to another chunk.
  EXPECT_LT(descents, n / 200);
}

// Cells freed and made again across many chunks: no slot is handed out
// twice, every live cell keeps its value, and collections in between free
// none of them.
TEST_F(Collector, PoolReusesSlotsAcrossManyChunks) {
  roots_worker worker;
  constexpr int n = 100000;
  for (int i = 0; i < n; ++i) worker.held.push_back(obj(new qo_cons_t(num(i))));
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::vector<bool> remade(n);
  for (int i = 0; i < n / 2; ++i) {
    worker.held[order[i]].nil();
    remade[order[i]] = true;
  }
  EXPECT_EQ(collect(), 0);
  for (int i = 0; i < n; ++i)
    if (remade[i]) worker.held[i] = obj(new qo_cons_t(num(-i)));
  EXPECT_EQ(collect(), 0);
  std::set<qo_cons_t*> distinct;
  for (int i = 0; i < n; ++i) {
    qo_cons_t* cell = worker.held[i].get_cons();
    distinct.insert(cell);
    ASSERT_EQ(cell->part_car.integer(), remade[i] ? -i : i) << "cell " << i;
  }
  EXPECT_EQ(distinct.size(), size_t{n});
}

TEST(Allocator, NeedGcIsClearedByACollection) {
  QoAllocatorBase::need_gc = true;
  EXPECT_TRUE(QoAllocatorBase::gc_required());
  Qo::gc();
  EXPECT_FALSE(QoAllocatorBase::gc_required());
  EXPECT_FALSE(QoGCManager::now_collecting());
}

}  // namespace
