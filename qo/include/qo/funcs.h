// Argument checks shared by the built-in groups. Each failing check records
// the house message as the evaluator's pending error and answers none, so a
// built-in fails with `return qo_argc_error(ev, argc, 1);`.
#ifndef QO_FUNCS_H
#define QO_FUNCS_H

#include "qo/element.h"

// "too few arguments specified" when argc is below min, else
// "too many arguments specified". The caller has found argc outside its rule.
qo_element_t qo_argc_error(QoEvaluatorBase* ev, int argc, int min);

// "arg(%d) %s isn't %s" for argv[i]: its position (i + 1), its printed form
// and the text of the kind it should be ("integer", "a number", ...).
qo_element_t qo_arg_error(QoEvaluatorBase* ev, qo_element_t const* argv, int i, char const* kind);

// Scans keyword-value pairs from argv[first] to argv[argc - 1]. The table
// holds the addresses of the n accepted keyword globals; slots[k] becomes the
// argv index of the value given for the k-th, or -1 when it is not given (a
// later pair overwrites an earlier one). False after recording
// "%s is not a valid keyword" (the argument printed) or
// "%s should occur pairwise" (a keyword with no value after it).
bool qo_scan_keywords(QoEvaluatorBase* ev, int argc, qo_element_t const* argv, int first,
                      char const* const** table, int n, int* slots);

#endif
