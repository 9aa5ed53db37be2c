// The sets and multisets of both key types, instantiated once.
#include "qo/set.h"

// Iterators in both directions are built on ConstSingleIterator, where the sequences take
// NonConstSingleIterator. The arguments word and tname go unused.
#define QO_CT_SET_INSTANCE(word, Kind, Adaptor, T, tname)                  \
  template class ContainerLayer0<Adaptor<T>>;                              \
  template class SetBase<Adaptor<T>>;                                      \
  template class ct_kind_t<SetBase<Adaptor<T>>, Kind<Adaptor<T>>>;         \
  template class Kind<Adaptor<T>>;                                         \
  template class ConstSingleIterator<IteratorLayer<Adaptor<T>, Kind<Adaptor<T>>>>; \
  template class ConstSingleIterator<ReverseIteratorLayer<Adaptor<T>, Kind<Adaptor<T>>>>;
// A set type gets its instantiation here only through a row in QO_CT_SETS.
QO_CT_SETS(QO_CT_SET_INSTANCE)
