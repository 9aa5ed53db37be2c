// Sets and multisets as objects: what every variant of the table shares,
// and the read-only access of their iterators.
#include "qo/set.h"

#include <gtest/gtest.h>

#include <string>

#include "qo/qo.h"
#include "ct_test_support.h"
#include "eval_test_support.h"
#include "test_support.h"

namespace {

using qotest::num;

using itor_t = QoSmartPointer<IteratorBase>;

template <class W> class SetVariant : public ::testing::Test {
 protected:
  using K = typename W::adaptor_t::key_type;
  // A key every variant takes: an integer, or a symbol named after it.
  static qo_element_t key(long long n) {
    if constexpr (std::is_same_v<K, long long>)
      return num(n);
    else
      return qo_element_t().symbol(qo_symbol_get(std::to_string(n).c_str()));
  }
  // The keys 1, 2 and 3 (a multiset: 1, 2, 2 and 3).
  static QoSmartPointer<W> filled() {
    QoSmartPointer<W> c(new W);
    for (long long k : {1, 2, 3, 2}) EXPECT_TRUE(c->put(key(k)));
    return c;
  }
};
TYPED_TEST_SUITE(SetVariant, qotest::SetVariants);

TYPED_TEST(SetVariant, PrintsItsTypeAndCopiesIndependently) {
  auto c = this->filled();
  using K = typename TestFixture::K;
  EXPECT_EQ(c->show(false), std::string(TypeParam::printed_open) + generic::name_of_type<K>() + ">)");
  EXPECT_EQ(c->get_type(), TypeParam::kind());
  long long size = c->size();
  EXPECT_EQ(size, TypeParam::adaptor_t::multi ? 4 : 3);
  QoSmartPointer<ContainerBase> copy(c->copy());
  EXPECT_NE(dynamic_cast<TypeParam*>(copy.operator->()), nullptr);
  EXPECT_EQ(copy->size(), size);
  c->clear();
  dynamic_cast<AssocPutBase*>(copy.operator->())->put(this->key(9));
  EXPECT_EQ(copy->size(), size + 1);
  EXPECT_TRUE(c->empty());
  EXPECT_FALSE(c->equal(copy));
}

TYPED_TEST(SetVariant, WalksAndRoundTrips) {
  auto c = this->filled();
  long long n = c->size();
  for (itor_t first : {itor_t(c->begin()), itor_t(c->rbegin())}) {
    long long steps = 0;
    for (itor_t it(first->copy()); !it->final(); it->inc(1)) ++steps;
    EXPECT_EQ(steps, n);
    for (long long k = 0; k <= n; ++k) {
      itor_t it(first->copy());
      it->inc(k);
      EXPECT_TRUE(itor_t(itor_t(it->turn())->turn())->equal(it)) << k;
      if (k < n) {
        EXPECT_TRUE(itor_t(itor_t(it->toggle())->toggle())->equal(it)) << k;
      }
    }
  }
  EXPECT_EQ(itor_t(c->rend())->get_container(), c.operator->());
}

// A pointer value owned by a set iterator reads the key it stands on and
// takes no argument; any other address is stale.
TEST(SetIterator, PointerReadsTheKeyAlone) {
  using S = Set<convenient_set<long long>>;
  QoEvaluatorBase ev;
  QoSmartPointer<S> s(new S);
  s->put(num(5));
  itor_t it(s->begin());
  long long& key = const_cast<long long&>(*s->internal().begin());
  EXPECT_EQ(it->pref(&key, false, 0, nullptr, &ev).integer(), 5);
  qo_element_t arg = num(1);
  EXPECT_TRUE(it->pref(&key, false, 1, &arg, &ev).is_none());
  ev.capture_interruption();
  EXPECT_EQ(ev.interruption.error_msg, "too many args");
  long long elsewhere = 5;
  EXPECT_TRUE(it->pref(&elsewhere, false, 0, nullptr, &ev).is_none());
  ev.capture_interruption();
  EXPECT_EQ(ev.interruption.error_msg, "stale pointer");
}

}  // namespace
