// The container variants of qo/ct_table.h as a list of types for typed tests.
#ifndef QO_CT_TEST_SUPPORT_H
#define QO_CT_TEST_SUPPORT_H

#include <gtest/gtest.h>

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

}  // namespace qotest

#endif
