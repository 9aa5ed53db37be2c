// The container variants, one row each: the only place a variant is added.
//   X(word, Kind, adaptor, element type, element type's registration name)
//   X(word, Kind, adaptor, key type, value type, their registration names)
// The rows generate the explicit instantiations (qo/src/container_*.cc), the
// generators of "make-container" and the lists of the typed tests. The
// element type's name in the registry is generic::name_of_type's.
#ifndef QO_CT_TABLE_H
#define QO_CT_TABLE_H

#define QO_CT_SEQUENCES(X)                                          \
  X(vector, Vector, convenient_vector, long long, qo_integer_t)     \
  X(vector, Vector, convenient_vector, char const*, qo_symbol_t)    \
  X(vector, Vector, convenient_vector, qo_element_t, qo_element_t)  \
  X(deque, Deque, convenient_deque, long long, qo_integer_t)        \
  X(deque, Deque, convenient_deque, char const*, qo_symbol_t)       \
  X(deque, Deque, convenient_deque, qo_element_t, qo_element_t)     \
  X(list, List, convenient_list, long long, qo_integer_t)           \
  X(list, List, convenient_list, char const*, qo_symbol_t)          \
  X(list, List, convenient_list, qo_element_t, qo_element_t)

#define QO_CT_SETS(X)                                                \
  X(set, Set, convenient_set, long long, qo_integer_t)                \
  X(set, Set, convenient_set, char const*, qo_symbol_t)               \
  X(multiset, MultiSet, convenient_multiset, long long, qo_integer_t) \
  X(multiset, MultiSet, convenient_multiset, char const*, qo_symbol_t)

#define QO_CT_MAPS(X)                                                                  \
  X(map, Map, convenient_map, long long, long long, qo_integer_t, qo_integer_t)           \
  X(map, Map, convenient_map, long long, char const*, qo_integer_t, qo_symbol_t)          \
  X(map, Map, convenient_map, long long, qo_element_t, qo_integer_t, qo_element_t)        \
  X(map, Map, convenient_map, char const*, long long, qo_symbol_t, qo_integer_t)          \
  X(map, Map, convenient_map, char const*, char const*, qo_symbol_t, qo_symbol_t)         \
  X(map, Map, convenient_map, char const*, qo_element_t, qo_symbol_t, qo_element_t)       \
  X(multimap, MultiMap, convenient_multimap, long long, long long, qo_integer_t, qo_integer_t)     \
  X(multimap, MultiMap, convenient_multimap, long long, char const*, qo_integer_t, qo_symbol_t)    \
  X(multimap, MultiMap, convenient_multimap, long long, qo_element_t, qo_integer_t, qo_element_t)  \
  X(multimap, MultiMap, convenient_multimap, char const*, long long, qo_symbol_t, qo_integer_t)    \
  X(multimap, MultiMap, convenient_multimap, char const*, char const*, qo_symbol_t, qo_symbol_t)   \
  X(multimap, MultiMap, convenient_multimap, char const*, qo_element_t, qo_symbol_t, qo_element_t)

#endif
