// Reaching the collector and the reference counts ("gc", "reference-count"),
// and two self-checks of the call machinery: "stest" nests built-in calls,
// "ktest" prints what the keyword convention made of its arguments.
#include <cstdio>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/gc.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(KWD_k1, ":k1");
QO_SYMREGISTER(KWD_k2, ":k2");
enum { KTEST_K1, KTEST_K2, KTEST_KEYWORDS };
char const* const* _qo_util_kwd_ptrs[KTEST_KEYWORDS] = {&KWD_k1, &KWD_k2};

// The arguments sit on the value stack, a root, so the collection keeps them.
qo_element_t _gc(int, qo_element_t*, QoEvaluatorBase*, bool) {
  GCAdmin.gc_start();
  return qo_element_t().t();
}

qo_element_t _reference_count(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_base_t* o = argv[0].get_dynamic();
  if (!o) return qo_arg_error(ev, argv, 0, "qo_base_t");
  return qo_element_t().integer(o->get_refcount());
}

// n nested calls of itself. The count is taken whole, never cut to 32 bits;
// a depth the stacks cannot hold ends in the evaluator's own error.
qo_element_t _stest(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  long long n = argv[0].integer();
  if (n <= 0) return qo_element_t().floatnum(3.1415926);
  if (!ev->stack.room(1)) return ev->return_error("value stack overflow");
  ev->set_argument(qo_element_t().integer(n - 1));
  return ev->funcall(qo_element_t().sysfunc(_stest), 1, false);
}

qo_element_t _ktest(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  int slots[KTEST_KEYWORDS];
  if (!qo_scan_keywords(ev, argc, argv, 0, _qo_util_kwd_ptrs, KTEST_KEYWORDS, slots))
    return qo_element_t().none();
  for (int k = 0; k < KTEST_KEYWORDS; ++k) {
    std::printf("%s = ", *_qo_util_kwd_ptrs[k]);
    std::printf("%s\n", slots[k] < 0 ? "nil" : argv[slots[k]].show(false).c_str());
  }
  return qo_element_t();
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS);

__func_register__ __fr__gc("gc", _gc, group);
__func_register__ __fr__reference_count("reference-count", _reference_count, group);
__func_register__ __fr__stest("stest", _stest, group);
__func_register__ __fr__ktest("ktest", _ktest, group);

}  // namespace
