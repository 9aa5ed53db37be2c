// Iterators as objects: what every sequence variant shares, the positions
// after insertion and erase in both directions, the hand-outs to native
// code, and lifetimes across the collector.
#include "qo/iterator.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "qo/qo.h"
#include "ct_test_support.h"
#include "test_support.h"

namespace {

using qotest::num;
using qotest::obj;

using Variants = qotest::SequenceVariants;

using itor_t = QoSmartPointer<IteratorBase>;

template <class W> class IteratorVariant : public ::testing::Test {
 protected:
  // A container of three default elements.
  static QoSmartPointer<W> three() {
    QoSmartPointer<W> c(new W);
    c->resize(3);
    return c;
  }
};
TYPED_TEST_SUITE(IteratorVariant, Variants);

TYPED_TEST(IteratorVariant, WalksEveryElementInBothDirections) {
  auto c = this->three();
  qotest::expect_walks_both_ways(c);
}

// Toggling keeps the element, turning the gap: each done twice gives back
// the position it started from.
TYPED_TEST(IteratorVariant, ToggleAndTurnRoundTrips) {
  auto c = this->three();
  // k = 0, 1 and 2 stand on an element, and k = 3 is the end position, where toggle has no element
  // to keep and answers null. Only the copy moves, so first stays at its start for every k.
  for (itor_t first : {itor_t(c->begin()), itor_t(c->rbegin())}) {
    for (int k = 0; k <= 3; ++k) {
      itor_t it(first->copy());
      it->inc(k);
      itor_t turned(it->turn());
      EXPECT_NE(turned->forward(), it->forward());
      EXPECT_TRUE(itor_t(turned->turn())->equal(it)) << k;
      if (k == 3) {
        EXPECT_EQ(it->toggle(), nullptr);
        continue;
      }
      itor_t toggled(it->toggle());
      EXPECT_NE(toggled->forward(), it->forward());
      EXPECT_TRUE(itor_t(toggled->toggle())->equal(it)) << k;
    }
  }
}

TYPED_TEST(IteratorVariant, KeepsItsContainerAlive) {
  // The count of 1 comes from the iterator alone, and its copy raises it to 2. Nothing here
  // deletes c: the last iterator to let go of it does, so c must not be used once it is gone.
  TypeParam* c = new TypeParam;
  itor_t it(c->begin());
  EXPECT_EQ(c->get_refcount(), 1u);
  itor_t other(it->copy());
  EXPECT_EQ(c->get_refcount(), 2u);
  other = nullptr;
  EXPECT_EQ(c->get_refcount(), 1u);
  EXPECT_EQ(it->get_container(), c);
}

using L = List<convenient_list<long long>>;
using V = Vector<convenient_vector<long long>>;

template <class W> QoSmartPointer<W> holding(std::initializer_list<long long> values) {
  QoSmartPointer<W> c(new W);
  for (long long v : values) c->push_back(num(v));
  return c;
}

template <class W> std::list<long long> iterated(W& c) {
  return std::list<long long>(c.internal().begin(), c.internal().end());
}

// The element an iterator stands on, through the hand-out to native code.
template <class W> long long at(IteratorBase* it) {
  using F = typename W::itor_t;
  using R = std::reverse_iterator<F>;
  // The class of an iterator depends on its direction, so whatever is not forward is taken as
  // reverse. W must be the container's real type and the iterator must stand on an element, since
  // the result is dereferenced at once. Passing true asks for the same element, not the same gap.
  auto* core = dynamic_cast<IteratorBase1<W, F>*>(it);
  if (core) return *core->get_current_forward_iterator(true);
  return *dynamic_cast<IteratorBase1<W, R>*>(it)->get_current_forward_iterator(true);
}

// Nothing lies ahead of rend, so insert_forward is refused. insert_backward puts the value just
// behind it, at the native front: 7 gives (7), then 8 gives (8 7). The iterator stays at the end,
// so one step back reaches 8.
TEST(SequenceIterator, ReverseInsertionAtTheEndGoesFirst) {
  auto l = holding<L>({});
  itor_t r(l->rend());
  auto* ins = dynamic_cast<InsertBase*>(r.operator->());
  EXPECT_FALSE(ins->insert_forward(num(7)));
  EXPECT_TRUE(ins->insert_backward(num(7)));
  EXPECT_TRUE(ins->insert_backward(num(8)));
  EXPECT_TRUE(r->final());
  EXPECT_EQ(iterated(*l), (std::list<long long>{8, 7}));
  r->dec(1);
  EXPECT_EQ(at<L>(r), 8);
}

// Forward means towards the native front here. From 2 in 1 2 3, insert_forward puts 9 between 1
// and 2, and insert_backward puts 8 between 2 and 3.
TEST(SequenceIterator, ReverseInsertionStaysOnItsElement) {
  auto l = holding<L>({1, 2, 3});
  itor_t r(l->rbegin());
  r->inc(1);
  auto* ins = dynamic_cast<InsertBase*>(r.operator->());
  ASSERT_TRUE(ins->insert_forward(num(9)));
  EXPECT_EQ(iterated(*l), (std::list<long long>{1, 9, 2, 3}));
  ASSERT_TRUE(ins->insert_backward(num(8)));
  EXPECT_EQ(iterated(*l), (std::list<long long>{1, 9, 2, 8, 3}));
  EXPECT_EQ(at<L>(r), 2);
}

TEST(SequenceIterator, ReverseRangeEraseLandsOnLast) {
  for (bool vector : {false, true}) {
    SCOPED_TRACE(vector);
    QoSmartPointer<ContainerBase> c;
    if (vector)
      c = holding<V>({1, 2, 3, 4});
    else
      c = holding<L>({1, 2, 3, 4});
    itor_t first(c->rbegin()), last(c->rbegin());
    // The reverse order is 4 3 2 1, so first stands on 3 and last on 1. The range excludes last: 3
    // and 2 go, 4 and 1 remain, and both iterators end on 1.
    first->inc(1);
    last->inc(3);
    ASSERT_TRUE(first->erase(last));
    EXPECT_EQ(c->size(), 2);
    EXPECT_FALSE(first->stale() || last->stale());
    long long on = vector ? at<V>(first) : at<L>(first);
    EXPECT_EQ(on, 1);
    EXPECT_TRUE(first->equal(last));
  }
}

// A refused erase leaves the list and both iterators as they were.
TEST(SequenceIterator, RefusedErasesChangeNothing) {
  auto l = holding<L>({1, 2, 3});
  auto other = holding<L>({1, 2, 3});
  itor_t b(l->begin()), e(l->end()), third(l->begin()), rb(l->rbegin()), elsewhere(other->begin());
  third->inc(2);
  // In order: an erase at the end, a range of mixed directions, one from the end to the start, one
  // running back from 3 to 1, and one whose last belongs to another list with equal contents. A
  // null last selects the erase of a single position.
  struct {
    IteratorBase* first;
    IteratorBase* last;
  } const cases[] = {{e, nullptr}, {b, rb}, {e, b}, {third, b}, {b, elsewhere}};
  for (auto const& c : cases) {
    EXPECT_FALSE(c.last ? c.first->erase(c.last) : c.first->erase());
    EXPECT_EQ(iterated(*l), (std::list<long long>{1, 2, 3}));
  }
  EXPECT_EQ(at<L>(third), 3);
  EXPECT_TRUE(b->begin());
  EXPECT_TRUE(e->final());
}

TEST(SequenceIterator, HandsOutAndTakesOverPositions) {
  auto l = holding<L>({1, 2, 3});
  using F = L::itor_t;
  using R = std::reverse_iterator<F>;
  QoSmartPointer<IteratorBase1<L, R>> r(static_cast<IteratorBase1<L, R>*>(l->rbegin()));
  F f;
  // With false the gap is kept: a reverse iterator on 3 has its gap after 3, which is end(). With
  // true the element is kept.
  r->get_current_iterator(f, false);
  EXPECT_EQ(f, l->internal().end());
  r->get_current_iterator(f, true);
  EXPECT_EQ(*f, 3);
  // The end of one direction is taken over as the end of the other, not as the same gap: end()
  // makes the reverse iterator final instead of putting it back on 3.
  r->set_iterator(l->internal().end());
  EXPECT_TRUE(r->final());
  QoSmartPointer<IteratorBase1<L, F>> fwd(static_cast<IteratorBase1<L, F>*>(l->begin()));
  fwd->set_iterator(l->internal().rend());
  EXPECT_TRUE(fwd->final());
  R back;
  fwd->get_current_iterator(back, true);
  EXPECT_EQ(back, l->internal().rend());
  fwd->rewind();
  fwd->get_current_iterator(back, false);
  EXPECT_EQ(back, l->internal().rend());
}

// A stale iterator equals only itself and hashes as its container's end.
TEST(SequenceIterator, StaleIteratorsCompareByIdentity) {
  auto v = holding<V>({1, 2});
  itor_t a(v->begin()), b(v->begin()), e(v->end());
  EXPECT_TRUE(a->equal(b));
  EXPECT_EQ(a->_hashval(5), b->_hashval(5));
  v->push_back(num(3));
  EXPECT_TRUE(a->stale() && b->stale() && e->stale());
  EXPECT_TRUE(a->equal(a));
  EXPECT_FALSE(a->equal(b));
  EXPECT_EQ(a->_hashval(5), itor_t(v->end())->_hashval(5));
  a->rewind();
  EXPECT_FALSE(a->stale());
}

// A list holding an iterator on itself is garbage once dropped; the
// collector frees both, whichever goes first.
TEST(SequenceIterator, CollectorFreesAListHoldingItsOwnIterator) {
  using G = List<convenient_list<qo_element_t>>;
  // Earlier garbage has to go first, or the last collection could free more than this test made
  // and the sizes would differ.
  Qo::gc();
  size_t before = GCAdmin.size();
  {
    QoSmartPointer<G> l(new G);
    l->push_back(num(1));
    // Each iterator holds the list and the list holds both iterators, so leaving the block frees
    // none of them. The list and its two iterators are the 3 objects counted below.
    l->push_back(obj(l->begin()));
    l->push_back(obj(l->rbegin()));
  }
  EXPECT_EQ(GCAdmin.size(), before + 3);
  testing::internal::CaptureStdout();
  Qo::gc();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GCAdmin.size(), before);
}

}  // namespace
