// The container variants of qo/ct_table.h as a list of types for typed tests.
#ifndef QO_CT_TEST_SUPPORT_H
#define QO_CT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "qo/map.h"
#include "qo/set.h"

namespace qotest {

template <class... T> struct drop_void;
template <class... T> struct drop_void<void, T...> {
  using types = ::testing::Types<T...>;
};
#define QO_CT_TYPE(word, Kind, Adaptor, T, tname) , Kind<Adaptor<T>>
using SequenceVariants = drop_void<void QO_CT_SEQUENCES(QO_CT_TYPE)>::types;
using SetVariants = drop_void<void QO_CT_SETS(QO_CT_TYPE)>::types;
#undef QO_CT_TYPE
#define QO_CT_TYPE(word, Kind, Adaptor, K, V, kname, vname) , Kind<Adaptor<K, V>>
using MapVariants = drop_void<void QO_CT_MAPS(QO_CT_TYPE)>::types;
#undef QO_CT_TYPE

// An empty container prints as expected and names its kind; its copy is of the same kind and type.
template <class W> void expect_prints_and_names_kind(std::string const& printed) {
  QoSmartPointer<W> c(new W);
  EXPECT_EQ(c->show(false), printed);
  EXPECT_EQ(c->get_type(), W::kind());
  QoSmartPointer<ContainerBase> copy(c->copy());
  EXPECT_EQ(copy->get_type(), W::kind());
  EXPECT_NE(dynamic_cast<W*>(copy.operator->()), nullptr);
}

// Walking from the beginning and from the reverse beginning takes one step per element, and the
// two ends print as iterators on the container.
template <class W> void expect_walks_both_ways(QoSmartPointer<W> const& c) {
  using itor_t = QoSmartPointer<IteratorBase>;
  for (itor_t it : {itor_t(c->begin()), itor_t(c->rbegin())}) {
    long long steps = 0;
    for (; !it->final(); it->inc(1)) ++steps;
    EXPECT_EQ(steps, c->size());
  }
  std::string form = c->show(false);
  EXPECT_EQ(itor_t(c->end())->show(false), "##(Iterator @ " + form + ")");
  EXPECT_EQ(itor_t(c->rend())->show(false), "##(ReverseIterator @ " + form + ")");
}

}  // namespace qotest

#endif
