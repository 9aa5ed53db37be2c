// Maps and multimaps as objects: what every variant of the table shares,
// hashing and identity, and lifetimes across the collector.
#include "qo/map.h"

#include <gtest/gtest.h>

#include <string>

#include "qo/qo.h"
#include "ct_test_support.h"
#include "test_support.h"

namespace {

using qotest::num;
using qotest::obj;

using itor_t = QoSmartPointer<IteratorBase>;

template <class W> class MapVariant : public ::testing::Test {
 protected:
  using C = typename W::adaptor_t;
  // A value every variant stores: its value type's default.
  static qo_element_t value() { return generic::general_convert(typename C::mapped_type{}); }
  // A key every variant takes: an integer, or a symbol named after it.
  static qo_element_t key(long long n) {
    if constexpr (std::is_same_v<typename C::key_type, long long>)
      return num(n);
    else
      return qo_element_t().symbol(qo_symbol_get(std::to_string(n).c_str()));
  }
  // A container of the keys 1, 2 and 3 (a multimap: 1, 2, 2 and 3).
  static QoSmartPointer<W> filled() {
    QoSmartPointer<W> c(new W);
    for (long long k : {1, 2, 3, 2}) EXPECT_TRUE(c->put(key(k), value()));
    return c;
  }
  static std::string expected_print() {
    std::string types = generic::name_of_type<typename C::key_type>();
    if (W::printed_value) types += std::string(",") + generic::name_of_type<typename C::mapped_type>();
    return std::string(W::printed_open) + types + W::printed_close;
  }
};
TYPED_TEST_SUITE(MapVariant, qotest::MapVariants);

TYPED_TEST(MapVariant, PrintsItsTypeAndNamesItsKind) {
  qotest::expect_prints_and_names_kind<TypeParam>(this->expected_print());
}

TYPED_TEST(MapVariant, CopiesAreIndependent) {
  auto c = this->filled();
  long long size = c->size();
  EXPECT_EQ(size, TypeParam::adaptor_t::multi ? 4 : 3);
  QoSmartPointer<ContainerBase> copy(c->copy());
  EXPECT_EQ(copy->get_refcount(), 1u);
  EXPECT_EQ(copy->size(), size);
  dynamic_cast<AssocPairPutBase*>(copy.operator->())->put(this->key(9), this->value());
  c->clear();
  EXPECT_TRUE(c->empty());
  EXPECT_EQ(copy->size(), size + 1);
  EXPECT_FALSE(c->equal(copy));
  EXPECT_TRUE(copy->equal(copy));
}

TYPED_TEST(MapVariant, WalksEveryPairInBothDirections) {
  auto c = this->filled();
  qotest::expect_walks_both_ways(c);
  EXPECT_EQ(c->count(this->key(2)), TypeParam::adaptor_t::multi ? 2 : 1);
}

// Toggling keeps the pair, turning the gap: each done twice gives back the
// position it started from.
TYPED_TEST(MapVariant, ToggleAndTurnRoundTrips) {
  auto c = this->filled();
  long long n = c->size();
  for (itor_t first : {itor_t(c->begin()), itor_t(c->rbegin())}) {
    for (long long k = 0; k <= n; ++k) {
      itor_t it(first->copy());
      it->inc(k);
      EXPECT_TRUE(itor_t(itor_t(it->turn())->turn())->equal(it)) << k;
      if (k == n) {
        EXPECT_EQ(it->toggle(), nullptr);
        continue;
      }
      EXPECT_TRUE(itor_t(itor_t(it->toggle())->toggle())->equal(it)) << k;
    }
  }
}

using IntMap = Map<convenient_map<long long, long long>>;
using GeneralMap = Map<convenient_map<long long, qo_element_t>>;

// Key then value of each pair, chained in key order; identity for equality.
TEST(MapContainer, HashChainsKeysAndValuesInOrder) {
  QoSmartPointer<IntMap> a(new IntMap), b(new IntMap);
  a->put(num(2), num(20));
  a->put(num(1), num(10));
  b->put(num(1), num(10));
  b->put(num(2), num(20));
  unsigned h = 7;
  for (long long n : {1, 10, 2, 20}) h = num(n).hashval_for_equal(h);
  EXPECT_EQ(a->_hashval(7), h);
  EXPECT_EQ(b->_hashval(7), h);
  EXPECT_FALSE(a->equal(b));
}

// The collector keeps what a reachable map holds and frees a map that only
// holds itself, with the iterators that point into it.
TEST(MapContainer, CollectorMarksValuesAndFreesCycles) {
  Qo::gc();  // garbage of earlier tests in this process
  qotest::probe_t::deleted = 0;
  size_t before = GCAdmin.size();
  {
    QoSmartGuardedPointer<GeneralMap> kept(new GeneralMap);
    kept->put(num(1), obj(new qotest::probe_t));
    GeneralMap* cycle = new GeneralMap;
    cycle->put(num(1), obj(cycle));
    cycle->put(num(2), obj(new qotest::probe_t));
    cycle->put(num(3), obj(cycle->begin()));
    testing::internal::CaptureStdout();
    Qo::gc();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qotest::probe_t::deleted, 1);
    EXPECT_EQ(kept->size(), 1);
    EXPECT_EQ(GCAdmin.size(), before + 2);
  }
  EXPECT_EQ(qotest::probe_t::deleted, 2);
}

// Clearing releases the values once the map is empty; an iterator on a
// removed pair is stale, one at the end is not.
TEST(MapContainer, ClearReleasesValuesAndMarksPositions) {
  qotest::probe_t::deleted = 0;
  QoSmartPointer<GeneralMap> m(new GeneralMap);
  m->put(num(1), obj(new qotest::probe_t));
  m->put(num(1), obj(new qotest::probe_t));  // replaces the first
  EXPECT_EQ(qotest::probe_t::deleted, 1);
  itor_t on(m->begin()), end(m->end());
  m->clear();
  EXPECT_EQ(qotest::probe_t::deleted, 2);
  EXPECT_TRUE(on->stale());
  EXPECT_FALSE(end->stale());
  EXPECT_TRUE(end->equal(itor_t(m->begin())));
}

}  // namespace
