// The argument checks of the buffer, direct-pointer and container groups, in
// the one order every built-in keeps: the count first, then each argument's
// kind from the first, then, for the arguments whose elements the built-in
// reaches, whether it still can. Each failure is reported through the
// evaluator's error return and answers false.
//
// A kind is one letter:
//   v  any value          i  an integer          s  a symbol
//   f  a function
//   b  a buffer           B  a buffer whose elements are reached
//   W  a buffer whose elements are stored into   S  the same, sortable
//   p  a direct pointer
//   c  a container        q  a sequence          a  a set (takes a value)
//   A  a map (takes a key and a value)
//   t  an iterator        I  an iterator whose position still exists
//   x  the same, on a pair (its key readable)
//   n  the same, inserting a value               N  inserting a key and a value
// A reached buffer whose storage went, or an iterator whose position went,
// answers "stale pointer"; a buffer stored into that may only be read
// answers "operand is read only".
#ifndef QO_ARGS_H
#define QO_ARGS_H

#include <type_traits>

#include "qo/element.h"
#include "qo/interfaces.h"


// The argument as the interface or mix-in T (qo/interfaces.h), which its
// object answers through qo_base_t's virtual for T; null when it is none.
template <class T> [[gnu::always_inline]] inline T* qo_arg_as(qo_element_t const& v) {
  qo_base_t* o = v.get_dynamic();
  if (!o) return nullptr;
  if constexpr (std::is_same_v<T, BufferBase>)
    return o->as_buffer();
  else if constexpr (std::is_same_v<T, SortableBufferInterface>)
    return o->as_sortable_buffer();
  else if constexpr (std::is_same_v<T, DirectPointerInterface>)
    return o->as_direct_pointer();
  else if constexpr (std::is_same_v<T, ContainerBase>)
    return o->as_container();
  else if constexpr (std::is_same_v<T, SequenceBase>)
    return o->as_sequence();
  else if constexpr (std::is_same_v<T, AssocPutBase>)
    return o->as_assoc_put();
  else if constexpr (std::is_same_v<T, AssocPairPutBase>)
    return o->as_assoc_pair_put();
  else if constexpr (std::is_same_v<T, IteratorBase>)
    return o->as_iterator();
  else if constexpr (std::is_same_v<T, IteratorAuxBase>)
    return o->as_iterator_aux();
  else if constexpr (std::is_same_v<T, InsertBase>)
    return o->as_insert();
  else {
    static_assert(std::is_same_v<T, PairInsertBase>, "no qo_base_t virtual answers T");
    return o->as_pair_insert();
  }
}

// The checks below with their report: called once the quick test of the
// arguments has failed, they find the first fault in the order above.
bool qo_report_args(QoEvaluatorBase* ev, int argc, qo_element_t const* argv, int min,
                    char const* kinds);
bool qo_report_arg(QoEvaluatorBase* ev, qo_element_t const* argv, int i, char kind);

// Whether v is of the kind and, for the kinds that reach, still reachable:
// the whole check of one argument, without a report. Inlined with a constant
// kind, it comes down to the one test the kind needs.
[[gnu::always_inline]] inline bool qo_arg_passes(qo_element_t const& v, char kind) {
  switch (kind) {
    case 'i': return v.is_integer();
    case 's': return v.is_symbol();
    case 'f': return v.is_a_function();
    case 'b': return qo_arg_as<BufferBase>(v);
    case 'B':
    case 'W': {
      BufferBase* b = qo_arg_as<BufferBase>(v);
      return b && b->storage_live() && (kind == 'B' || b->writable());
    }
    case 'S': {
      BufferBase* b = qo_arg_as<BufferBase>(v);
      return qo_arg_as<SortableBufferInterface>(v) && b && b->storage_live() && b->writable();
    }
    case 'p': return qo_arg_as<DirectPointerInterface>(v);
    case 'c': return qo_arg_as<ContainerBase>(v);
    case 'q': return qo_arg_as<SequenceBase>(v);
    case 'a': return qo_arg_as<AssocPutBase>(v);
    case 'A': return qo_arg_as<AssocPairPutBase>(v);
    case 't': return qo_arg_as<IteratorBase>(v);
    case 'I':
    case 'x':
    case 'n':
    case 'N': {
      if (kind == 'x' && !qo_arg_as<IteratorAuxBase>(v)) return false;
      if (kind == 'n' && !qo_arg_as<InsertBase>(v)) return false;
      if (kind == 'N' && !qo_arg_as<PairInsertBase>(v)) return false;
      IteratorBase* it = qo_arg_as<IteratorBase>(v);
      return it && !it->stale();
    }
    default: return true;
  }
}

// Checks argc against min up to the number of kinds (no limit when the
// kinds end with '*', which stands for any values), then each argument.
// Arguments that pass, the common case, cost one test each; a fault is
// looked for and reported out of line.
[[gnu::always_inline]] inline bool qo_check_args(QoEvaluatorBase* ev, int argc,
                                                 qo_element_t const* argv, int min,
                                                 char const* kinds) {
  int typed = static_cast<int>(__builtin_strlen(kinds));
  bool open = typed > 0 && kinds[typed - 1] == '*';
  if (open) --typed;
  if (argc >= min && (open || argc <= typed)) {
    int i = 0;
    while (i < typed && i < argc && qo_arg_passes(argv[i], kinds[i])) ++i;
    if (i == typed || i == argc) return true;
  }
  return qo_report_args(ev, argc, argv, min, kinds);
}

// Checks argv[i] alone against a kind, reach included: for built-ins that
// look at their arguments one at a time.
[[gnu::always_inline]] inline bool qo_check_arg(QoEvaluatorBase* ev, qo_element_t const* argv,
                                                int i, char kind) {
  return qo_arg_passes(argv[i], kind) || qo_report_arg(ev, argv, i, kind);
}

#endif
