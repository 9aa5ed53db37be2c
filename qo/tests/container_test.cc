// The sequence containers as objects: what every variant of the table shares,
// and release without recursion.
#include "qo/container.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qo/parse.h"
#include "qo/qo.h"
#include "qo/string.h"
#include "ct_test_support.h"
#include "test_support.h"

namespace {

using qotest::num;
using qotest::obj;

using Variants = qotest::SequenceVariants;

template <class W> class SequenceVariant : public ::testing::Test {
 protected:
  using elem_t = typename W::elem_t;
  // A value every variant stores: its element type's default.
  static qo_element_t value() { return generic::general_convert(elem_t{}); }
  static std::string expected_print() {
    return std::string(W::printed_open) + generic::name_of_type<elem_t>() + W::printed_close;
  }
};
TYPED_TEST_SUITE(SequenceVariant, Variants);

TYPED_TEST(SequenceVariant, PrintsItsTypeAndNamesItsKind) {
  qotest::expect_prints_and_names_kind<TypeParam>(this->expected_print());
}

TYPED_TEST(SequenceVariant, CopiesAreIndependent) {
  QoSmartPointer<TypeParam> c(new TypeParam);
  c->push_back(this->value());
  c->push_back(this->value());
  QoSmartPointer<ContainerBase> copy(c->copy());
  EXPECT_EQ(c->get_refcount(), 1u);
  EXPECT_EQ(copy->get_refcount(), 1u);
  EXPECT_EQ(copy->size(), 2);
  dynamic_cast<SequenceBase*>(copy.operator->())->push_back(this->value());
  c->pop_back(1);
  EXPECT_EQ(c->size(), 1);
  EXPECT_EQ(copy->size(), 3);
  EXPECT_FALSE(c->equal(copy));
  EXPECT_TRUE(c->equal(c));
}

TYPED_TEST(SequenceVariant, EndsAndSizes) {
  QoSmartPointer<TypeParam> c(new TypeParam);
  EXPECT_TRUE(c->empty());
  EXPECT_TRUE(c->push_front(this->value()).is_not_none());
  EXPECT_FALSE(c->empty());
  EXPECT_TRUE(c->push_front(qotest::obj(new qotest::probe_t)).is_none() ==
              !generic::is_general<typename TypeParam::elem_t>);
  c->clear();
  EXPECT_TRUE(c->empty());
  c->resize(3);
  EXPECT_EQ(c->size(), 3);
  EXPECT_TRUE(c->pop_front(4).is_none());
  EXPECT_TRUE(c->pop_back(0).is_none());
  EXPECT_EQ(c->size(), 3);
  EXPECT_FALSE(c->pop_front(3).is_none());
  EXPECT_TRUE(c->empty());
  EXPECT_GT(c->max_size(), 0u);
}

// A general container holding an object releases it with itself; the
// object's last holder being the container, it goes at once.
TEST(SequenceContainer, ClearReleasesGeneralElements) {
  qotest::probe_t::deleted = 0;
  QoSmartPointer<List<convenient_list<qo_element_t>>> l(new List<convenient_list<qo_element_t>>);
  l->push_back(obj(new qotest::probe_t));
  l->push_back(obj(new qotest::probe_t));
  l->clear();
  EXPECT_EQ(qotest::probe_t::deleted, 2);
}

TEST(SequenceContainer, HashChainsTheElementsInOrder) {
  using V = Vector<convenient_vector<long long>>;
  QoSmartPointer<V> a(new V), b(new V), c(new V);
  for (V* v : {a.operator->(), b.operator->()}) {
    v->push_back(num(1));
    v->push_back(num(2));
  }
  c->push_back(num(2));
  c->push_back(num(1));
  EXPECT_EQ(a->_hashval(7), b->_hashval(7));
  EXPECT_NE(a->_hashval(7), c->_hashval(7));
  EXPECT_EQ(QoSmartPointer<V>(new V)->_hashval(7), 7u);
}

// Hashing deeply nested lists stops at the stack guard; dropping the
// outermost frees them one at a time.
TEST(SequenceContainer, NestedListsHashAndFreeWithoutRecursion) {
  using L = List<convenient_list<qo_element_t>>;
  qo_element_t outer;
  for (int i = 0; i < 100000; ++i) {
    L* l = new L;
    l->push_back(outer);
    outer = obj(l);
  }
  qotest::run_with_stack(256 * 1024, [&] { outer.hashval_for_equal(0); });
  qotest::run_with_stack(256 * 1024, [&] { outer.nil(); });
  SUCCEED();
}

// The collector keeps what a reachable container holds and frees a
// container that only holds itself.
TEST(SequenceContainer, CollectorMarksGeneralElements) {
  using D = Deque<convenient_deque<qo_element_t>>;
  Qo::gc();  // garbage of earlier tests in this process
  qotest::probe_t::deleted = 0;
  {
    QoSmartGuardedPointer<D> kept(new D);
    kept->push_back(obj(new qotest::probe_t));
    D* cycle = new D;
    cycle->push_back(obj(cycle));
    cycle->push_back(obj(new qotest::probe_t));
    testing::internal::CaptureStdout();
    Qo::gc();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qotest::probe_t::deleted, 1);
    EXPECT_EQ(kept->size(), 1);
  }
  EXPECT_EQ(qotest::probe_t::deleted, 2);
}

// Without an evaluator the literals hold their elements as read.
TEST(SequenceContainer, LiteralsWithoutEvaluatorKeepTheFormsRead) {
  std::istringstream in("#{(+ 1 2) a} #()");
  QoParser parser(&in, nullptr);
  qo_element_t list, vector;
  ASSERT_TRUE(parser.read(list));
  ASSERT_TRUE(parser.read(vector));
  auto* l = dynamic_cast<List<convenient_list<qo_element_t>>*>(list.get_dynamic());
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->size(), 2);
  EXPECT_EQ(l->internal().front().show(false), "(+ 1 2)");
  EXPECT_EQ(l->internal().back().show(false), "a");
  EXPECT_EQ(vector.show(false), "##(std::vector general)");
  EXPECT_EQ(dynamic_cast<ContainerBase*>(vector.get_dynamic())->size(), 0);
}

}  // namespace
