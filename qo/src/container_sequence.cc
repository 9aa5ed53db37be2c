// The lists, deques and vectors of every element type, instantiated once.
#include "qo/iterator.h"

#define QO_CT_INSTANCE(word, Kind, Adaptor, T, tname) \
  template class ContainerLayer0<Adaptor<T>>;         \
  template class SequenceContainerLayer1<Adaptor<T>>; \
  template class ct_kind_t<SequenceContainerLayer1<Adaptor<T>>, Kind<Adaptor<T>>>; \
  template class Kind<Adaptor<T>>;                    \
  template class NonConstSingleIterator<IteratorLayer<Adaptor<T>, Kind<Adaptor<T>>>>; \
  template class NonConstSingleIterator<ReverseIteratorLayer<Adaptor<T>, Kind<Adaptor<T>>>>;
QO_CT_SEQUENCES(QO_CT_INSTANCE)
