/*
 * Checks when counted objects die, whether they are held by values, by the counting and locking
 * pointer classes, or by lists. The tests create probes, whose static deleted counter shows their
 * destruction, and compare reference counts, lock counts or the collector's size around an
 * operation. That counter is shared, so a test sets it to zero before relying on it. The finalizer
 * tests replace a global hook and put the old one back afterwards.
 */
#include "qo/base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qo/gc.h"
#include "test_support.h"

using qotest::num;
using qotest::obj;
using qotest::probe_t;

namespace {

TEST(Release, SelfAssignmentKeepsTheCount) {
  qo_element_t v = obj(new probe_t);
  qo_base_t* o = v.get_dynamic();
  qo_element_t& alias = v;
  // Releasing before counting would drop the only reference and free the object while it is being
  // stored again.
  v = alias;
  EXPECT_EQ(o->get_refcount(), 1u);
  v.set_dynamic(o);
  EXPECT_EQ(o->get_refcount(), 1u);
  QoSmartPointer<qo_base_t> p(o);
  p = o;
  EXPECT_EQ(o->get_refcount(), 2u);
}

TEST(Release, AssigningWhatOnlyTheOldObjectHoldsKeepsItAlive) {
  probe_t::deleted = 0;
  // Value: the cell holds the only reference to the probe.
  qo_element_t v = qotest::list_of({obj(new probe_t)});
  // The right side lives inside the cell that this assignment frees, so the new value must be
  // counted before the old one is released.
  v = v.get_cons()->part_car;
  EXPECT_EQ(probe_t::deleted, 0);
  EXPECT_EQ(v.get_dynamic()->get_refcount(), 1u);
  // Counted pointers, the same way.
  QoSmartPointer<qo_base_t> holder(new qo_cons_t(obj(new probe_t)));
  holder = holder->get_cons()->part_car.get_dynamic();
  EXPECT_EQ(probe_t::deleted, 0);
  EXPECT_EQ(holder->get_refcount(), 1u);
  QoSmartGuardedPointer<qo_base_t> guarded(new qo_cons_t(obj(new probe_t)));
  guarded = guarded->get_cons()->part_car.get_dynamic();
  EXPECT_EQ(probe_t::deleted, 0);
  EXPECT_EQ(guarded->get_lockcount(), 1u);
}

TEST(Release, GrabHandsOverWithoutFreeing) {
  QoSmartPointer<probe_t> empty;
  EXPECT_EQ(empty.grab(), nullptr);
  probe_t::deleted = 0;
  QoSmartPointer<probe_t> p(new probe_t);
  // grab() gives up the count without deleting, even at zero; from here raw must be handed to
  // another owner or it leaks.
  probe_t* raw = p.grab();
  EXPECT_EQ(raw->get_refcount(), 0u);
  EXPECT_EQ(probe_t::deleted, 0);
  QoSmartGuardedPointer<probe_t> g(raw);
  EXPECT_EQ(g.grab(), raw);
  EXPECT_EQ(raw->get_lockcount(), 0u);
  qo_element_t owner = obj(raw);  // counts it again, so it is freed with the value
}

TEST(Release, GuardedPointerLocksOnly) {
  QoSmartPointer<probe_t> keep(new probe_t);
  {
    QoGuardedPointer<probe_t> lock(keep);
    EXPECT_EQ(keep->get_lockcount(), 1u);
    EXPECT_EQ(keep->get_refcount(), 1u);
    // Locking the same object again must balance: one lock goes, one comes, and the count stays 1.
    lock = keep;
    EXPECT_EQ(keep->get_lockcount(), 1u);
  }
  EXPECT_EQ(keep->get_lockcount(), 0u);
}

TEST(Release, LongListIsFreedInConstantStack) {
  size_t before = GCAdmin.size();
  // 256 KiB for 100000 cells is under three bytes a cell, so freeing cannot recurse along the
  // list.
  qotest::run_with_stack(256 * 1024, [] {
    qo_element_t list = qotest::iota_list(100000);
    list.nil();
  });
  EXPECT_EQ(GCAdmin.size(), before);
}

TEST(Release, SharedCarSurvivesItsCell) {
  probe_t::deleted = 0;
  qo_element_t shared = obj(new probe_t);
  qo_element_t list = qotest::list_of({shared, num(2)});
  list.nil();
  EXPECT_EQ(probe_t::deleted, 0);
  EXPECT_EQ(shared.get_dynamic()->get_refcount(), 1u);
}

TEST(Release, PointerValueKeepsItsOwnerAlive) {
  probe_t::deleted = 0;
  int place = 0;
  qo_element_t pointer;
  {
    qo_element_t owner = obj(new probe_t);
    pointer.pointer(&place, owner.get_dynamic(), true);
    qo_element_t copy = pointer;
    // Counted by owner, pointer and copy; the end of the block takes away the first and the last.
    EXPECT_EQ(owner.get_dynamic()->get_refcount(), 3u);
  }
  EXPECT_EQ(probe_t::deleted, 0);
  EXPECT_EQ(pointer.pointer().dynamic->get_refcount(), 1u);
  pointer.nil();
  EXPECT_EQ(probe_t::deleted, 1);
  // A pointer without an owner counts nothing.
  qo_element_t bare = qo_element_t().pointer(&place, nullptr, false);
  EXPECT_EQ(bare.owned(), nullptr);
}

// Class instances: a finalizer hook counts its calls and may keep the object.
struct FinalizerTest : ::testing::Test {
  static inline int calls = 0;
  static inline qo_element_t* keeper = nullptr;
  // A static member can be installed as the hook without a fixture object, so the state it uses is
  // static too. Storing the object gives it a new reference in the middle of its release.
  static void finalize(qo_base_t* o) {
    ++calls;
    if (keeper) *keeper = obj(o);
  }
  void SetUp() override {
    calls = 0;
    keeper = nullptr;
    probe_t::deleted = 0;
    saved = qo_class_hooks.finalize;
    qo_class_hooks.finalize = finalize;
  }
  // The class module's own hook comes back for the tests after this one.
  void TearDown() override { qo_class_hooks.finalize = saved; }
  decltype(qo_class_hooks.finalize) saved = nullptr;
  static probe_t* instance() {
    probe_t* p = new probe_t;
    // This flag is what makes the release of a probe go through the finalizer hook.
    p->attr._is_class = 1;
    return p;
  }
};

TEST_F(FinalizerTest, RunsWhenTheLastReferenceGoes) {
  qo_element_t v = obj(instance());
  v.nil();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(probe_t::deleted, 1);
}

TEST_F(FinalizerTest, RunsWhenTheListHoldingItIsFreed) {
  qo_element_t list = qotest::list_of({num(1), obj(instance())});
  list.nil();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(probe_t::deleted, 1);
}

TEST_F(FinalizerTest, ObjectStoredByItsFinalizerSurvives) {
  qo_element_t global;
  keeper = &global;
  qo_element_t list = qotest::list_of({obj(instance())});
  list.nil();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(probe_t::deleted, 0);
  EXPECT_EQ(global.get_dynamic()->get_refcount(), 1u);
  // Otherwise the second finalization would store the object in global again.
  keeper = nullptr;
  global.nil();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(probe_t::deleted, 1);
}

TEST(DynamicObjectForPointer, DeletesItsStructureOnce) {
  struct payload {
    int* deletions;
    ~payload() { ++*deletions; }
  };
  int deletions = 0;
  qo_element_t v = obj(new QoDynamicObjectForPointer<payload>(new payload{&deletions}));
  v.nil();
  EXPECT_EQ(deletions, 1);
  // With no structure to delete, the count has to stay at 1.
  v = obj(new QoDynamicObjectForPointer<payload>(nullptr));
  v.nil();
  EXPECT_EQ(deletions, 1);
}

TEST(Base, AssignmentCopiesNoHeaderField) {
  QoSmartPointer<probe_t> a(new probe_t), b(new probe_t);
  // The extra pointer raises a's count to 2, so a copied count would show up as 2 in b or c
  // instead of 1.
  QoSmartPointer<probe_t> extra(a);
  b->attr._is_class = 1;
  size_t before = GCAdmin.size();
  *b = *a;
  EXPECT_EQ(b->get_refcount(), 1u);
  EXPECT_TRUE(b->is_class());
  QoSmartPointer<probe_t> c(new probe_t(*a));
  EXPECT_EQ(c->get_refcount(), 1u);
  EXPECT_EQ(GCAdmin.size(), before + 1);
  // Cleared so that b is released as a plain object, without a finalizer call.
  b->attr._is_class = 0;
}

TEST(Base, DefaultsOfAPlainObject) {
  QoSmartPointer<probe_t> a(new probe_t), b(new probe_t);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(a->equal(a));
  EXPECT_FALSE(a->equal(b));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DBG-data.cc: default equal called\nDBG-data.cc: default equal called\n");
  EXPECT_EQ(obj(a).show(false), "##(DynamicObject)");
  // A plain object equals only itself, so its hash for equality is the one for identity.
  EXPECT_EQ(obj(a).hashval_for_equal(3), obj(a).hashval_for_eq(3));
  EXPECT_NE(obj(a).hashval_for_equal(3), obj(b).hashval_for_equal(3));
}

}  // namespace
