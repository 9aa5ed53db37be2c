// Delayed evaluation: the "delay" form makes a promise of a fixed expression,
// and `force` evaluates it once and keeps the values.
#include "eval_forms.h"
#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/promise.h"

// The expression is fixed in a closure frame of its own, as it runs later
// from anywhere: it sees globals, and the variables of the frames around it
// only through names beginning with "@" or "*".
bool QoEvaluatorBase::Forms::_special_delay(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "delay");
  if (!args) return ev->error(true, "too few arg");
  qo_element_t expression = args->part_car;
  if (qo_cons_t* list = expression.get_cons()) {
    qo_cons_t* copy = list->copy_form();
    if (!copy) return ev->error(true, "nesting too deep");
    expression.set_dynamic(copy);
  }
  QoSmartGuardedPointer<qo_base_t> fixing(expression.get_dynamic());
  Environment* env = ev->get_environ();
  env->enter_closure(false, true);
  bool fixed = ev->_expand_and_fix(expression, true, nullptr);
  env->leave_closure();
  if (!fixed) {
    ev->stack.push_failure();
    return false;
  }
  auto* promise = new qo_promise_t(expression);
  promise->tables = ev->code_tables;
  ev->stack.push_dynamic(promise);
  return true;
}

bool QoEvaluatorBase::force(qo_promise_t* promise, qo_element_t& value) {
  QoSmartGuardedPointer<qo_promise_t> held(promise);  // the expression may drop it
  if (!promise->forced()) {
    // A promise that forces itself recurses through here.
    if (qo_stack_exhausted()) return error(false, "nesting too deep");
    // An inner forcing of the same promise may replace the expression while
    // it runs.
    qo_element_t expression = promise->value;
    QoSmartGuardedPointer<qo_base_t> running(expression.get_dynamic());
    Environment* env = get_environ();
    env->enter_closure(promise);
    bool ok = _eval(expression, false);
    env->leave_closure();
    if (!ok) {
      stack.pop();
      return false;
    }
    if (!promise->forced()) {
      qo_element_t extras[QO_AUX_VALUES];
      int n = stack.assign_aux_values(extras);
      promise->settle(*stack.peep(), n, extras);
    }
    stack.pop();
  }
  stack.clear_aux_values();
  for (int i = 0; i < promise->extra_count; ++i) stack.aux_value_push(promise->extra_values[i]);
  value = promise->value;
  return true;
}
