// The maps and multimaps of every key and value type, instantiated once.
#include "qo/map.h"

// Explicit instantiation compiles every member that a template defines, used or not, so each K and
// V must support them all. The arguments word, kname and vname go unused.
#define QO_CT_MAP_INSTANCE(word, Kind, Adaptor, K, V, kname, vname)                    \
  template class ContainerLayer0<Adaptor<K, V>>;                                      \
  template class MapBase<Adaptor<K, V>>;                                              \
  template class ct_kind_t<MapBase<Adaptor<K, V>>, Kind<Adaptor<K, V>>>;              \
  template class Kind<Adaptor<K, V>>;                                                 \
  template class MapIterator<IteratorLayer<Adaptor<K, V>, Kind<Adaptor<K, V>>>>;      \
  template class MapIterator<ReverseIteratorLayer<Adaptor<K, V>, Kind<Adaptor<K, V>>>>;
// No semicolon follows, since the macro body ends with its own.
QO_CT_MAPS(QO_CT_MAP_INSTANCE)
