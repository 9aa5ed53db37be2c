/*
 * Shared helpers for built-ins: two report a wrong argument count or kind and pass back the
 * evaluator's error value, and a third sorts keyword/value pairs from an argument list into slots.
 */
#include "qo/funcs.h"

#include "qo/builtin.h"
#include "qo/eval.h"

qo_element_t qo_argc_error(QoEvaluatorBase* ev, int argc, int min) {
  return ev->return_error(argc < min ? "too few arguments specified"
                                     : "too many arguments specified");
}

qo_element_t qo_arg_error(QoEvaluatorBase* ev, qo_element_t const* argv, int i, char const* kind) {
  return ev->return_error("arg(%d) %s isn't %s", i + 1, argv[i].show(false).c_str(), kind);
}

bool qo_scan_keywords(QoEvaluatorBase* ev, int argc, qo_element_t const* argv, int first,
                      char const* const** table, int n, int* slots) {
  for (int k = 0; k < n; ++k) slots[k] = -1;
  for (int i = first; i < argc; i += 2) {
    int k = argv[i].is_keyword() ? _find_kwd(argv[i].keyword(), table, n) : -1;
    if (k < 0) {
      ev->return_error("%s is not a valid keyword", argv[i].show(false).c_str());
      return false;
    }
    if (i + 1 == argc) {
      ev->return_error("%s should occur pairwise", argv[i].keyword());
      return false;
    }
    // A slot holds an index into argv, or -1 for an absent keyword. A repeated keyword overwrites
    // its slot, so the last one wins.
    slots[k] = i + 1;
  }
  return true;
}
