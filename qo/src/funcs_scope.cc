// Saving the caller's lexical scope as a value ("save-scope", "copy-scope"
// and their "-without" forms) and forcing promises ("force").
#include <set>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/promise.h"
#include "qo/scope_object.h"

namespace {

qo_element_t object(qo_base_t* o) { return qo_element_t().set_dynamic(o); }

// A built-in call makes no barrier: the locals visible at the call form are
// the caller's.
template <bool Share>
qo_element_t _save_scope(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  if (argc != 0) return qo_argc_error(ev, argc, 0);
  return object(ev->make_current_lexical_scope_object(Share));
}

template <bool Share>
qo_element_t _save_scope_without(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  std::set<char const*> without;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i].is_symbol())
      return ev->return_error("%s is not a symbol", argv[i].show(false).c_str());
    without.insert(argv[i].symbol());
  }
  return object(ev->make_current_lexical_scope_object(Share, without));
}

// A promise's value with its kept extra values; any other value unchanged.
qo_element_t _force(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_base_t* o = argv[0].get_dynamic();
  qo_promise_t* promise = o ? dynamic_cast<qo_promise_t*>(o) : nullptr;
  if (!promise) return argv[0];
  qo_element_t value;
  if (!ev->force(promise, value)) return qo_element_t().none();
  return value;
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS);

__func_register__ __fr__save_scope("save-scope", _save_scope<true>, group);
__func_register__ __fr__copy_scope("copy-scope", _save_scope<false>, group);
__func_register__ __fr__save_scope_without("save-scope-without", _save_scope_without<true>, group);
__func_register__ __fr__copy_scope_without("copy-scope-without", _save_scope_without<false>, group);
__func_register__ __fr__force("force", _force, group);

}  // namespace
