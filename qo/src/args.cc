/*
 * Checks the arguments of a built-in against a string of kind letters, one per argument, and
 * raises the error itself, so that a caller only has to stop on false. A first test compares
 * types; a second asks whether the storage behind an argument is still there and, for some kinds,
 * may be written. The list check finishes the first test for the whole string before it starts the
 * second, while the single check runs both on one argument.
 */
#include "qo/args.h"

#include <cstring>

#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/interfaces.h"

namespace {

// The text a failed kind test names; null when v is of the kind.
char const* kind_fault(qo_element_t const& v, char kind) {
  switch (kind) {
    case 'i': return v.is_integer() ? nullptr : "integer";
    case 's': return v.is_symbol() ? nullptr : "symbol";
    case 'f': return v.is_a_function() ? nullptr : "a function";
    // These three letters accept the same type; they part ways in reach_fault, where 'b' is not
    // tested, 'B' must be live and 'W' must be writable too.
    case 'b':
    case 'B':
    case 'W': return qo_arg_as<BufferBase>(v) ? nullptr : "BufferBase";
    case 'S': return qo_arg_as<SortableBufferInterface>(v) ? nullptr : "SortableBufferInterface";
    case 'p': return qo_arg_as<DirectPointerInterface>(v) ? nullptr : "DirectPointerInterface";
    case 'c': return qo_arg_as<ContainerBase>(v) ? nullptr : "ContainerBase";
    case 'q': return qo_arg_as<SequenceBase>(v) ? nullptr : "SequenceBase";
    case 'a': return qo_arg_as<AssocPutBase>(v) ? nullptr : "AssocPutBase";
    case 'A': return qo_arg_as<AssocPairPutBase>(v) ? nullptr : "AssocPairPutBase";
    // As above, 't' and 'I' differ only in that 'I' must not be stale.
    case 't':
    case 'I': return qo_arg_as<IteratorBase>(v) ? nullptr : "IteratorBase";
    case 'x': return qo_arg_as<IteratorAuxBase>(v) ? nullptr : "IteratorAuxBase";
    case 'n': return qo_arg_as<InsertBase>(v) ? nullptr : "InsertBase";
    case 'N': return qo_arg_as<PairInsertBase>(v) ? nullptr : "PairInsertBase";
    // A letter without a case passes any value.
    default: return nullptr;
  }
}

// Whether reach_fault tests arguments of the kind.
bool reaches(char kind) {
  // Has to name the same kinds as reach_fault: one left out here would go untested whenever no
  // other argument asks for the second pass.
  switch (kind) {
    case 'B':
    case 'W':
    case 'S':
    case 'I':
    case 'x':
    case 'n':
    case 'N': return true;
    default: return false;
  }
}

// The message for an argument of the kind whose elements can no longer be
// reached (or stored into); null when they can, or when the kind reaches none.
char const* reach_fault(qo_element_t const& v, char kind) {
  switch (kind) {
    case 'B':
    case 'W':
    case 'S': {
      BufferBase* b = qo_arg_as<BufferBase>(v);
      if (!b->storage_live()) return "stale pointer";
      return kind != 'B' && !b->writable() ? "operand is read only" : nullptr;
    }
    case 'I':
    case 'x':
    case 'n':
    case 'N': {
      IteratorBase* it = qo_arg_as<IteratorBase>(v);
      // A value that is no IteratorBase at all is reported as stale as well.
      return !it || it->stale() ? "stale pointer" : nullptr;
    }
    default: return nullptr;
  }
}

}  // namespace

bool qo_report_args(QoEvaluatorBase* ev, int argc, qo_element_t const* argv, int min,
                    char const* kinds) {
  int typed = static_cast<int>(std::strlen(kinds));
  // A trailing '*' lifts the upper limit: "iv*" checks two arguments and lets further ones through
  // unchecked, whereas "iv" with min 1 takes one or two.
  bool open = typed > 0 && kinds[typed - 1] == '*';
  if (open) --typed;
  if (argc < min || (!open && argc > typed)) {
    qo_argc_error(ev, argc, min);
    return false;
  }
  // Optional arguments that were left out have no value to test, so the loops stop at the shorter
  // of the two lengths.
  int checked = argc < typed ? argc : typed;
  // Any value passes; only the kinds whose elements are reached need the
  // second pass.
  bool reached = false;
  for (int i = 0; i < checked; ++i) {
    char kind = kinds[i];
    if (kind == 'v') continue;
    if (char const* fault = kind_fault(argv[i], kind)) {
      qo_arg_error(ev, argv, i, fault);
      return false;
    }
    reached = reached || reaches(kind);
  }
  // Type faults win over reach faults: if the first argument is stale and the second has the wrong
  // type, the second is the one reported.
  for (int i = 0; reached && i < checked; ++i) {
    if (char const* fault = reach_fault(argv[i], kinds[i])) {
      ev->return_error("%s", fault);
      return false;
    }
  }
  return true;
}

// The caller must know that argument i exists, since no count is passed to test it against.
bool qo_report_arg(QoEvaluatorBase* ev, qo_element_t const* argv, int i, char kind) {
  if (char const* fault = kind_fault(argv[i], kind)) {
    qo_arg_error(ev, argv, i, fault);
    return false;
  }
  if (char const* fault = reach_fault(argv[i], kind)) {
    ev->return_error("%s", fault);
    return false;
  }
  return true;
}
