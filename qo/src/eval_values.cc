// Multiple values: the forms that bind, test, select and list the values of
// a form, and "values", which makes them. Value 0 is the one on the stack;
// value k (1 to 16) waits in auxiliary slot k - 1 until the next plain pop.
#include <algorithm>
#include <vector>

#include "eval_forms.h"
#include "qo/builtin.h"
#include "qo/environ.h"
#include "qo/funcs.h"
#include "qo/printer.h"
#include "qo/symbol.h"

namespace {

constexpr int MAX_VALUES = QO_AUX_VALUES + 1;

QO_SYMREGISTER(SYM_VALUES_BIND_VALUES_, "values::bind");

bool valid_value_number(long long n) { return n >= 0 && n < MAX_VALUES; }

// A new list of n values; nil for none.
qo_element_t list_of(qo_element_t const* values, int n) {
  qo_element_t list;
  for (int i = n - 1; i >= 0; --i) list.set_dynamic(new qo_cons_t(values[i], list));
  return list;
}

// The values of the result on top of the stack: value 0 first. Answers their
// number; the stack is unchanged.
int current_values(QoValueStack& stack, qo_element_t* out) {
  out[0] = *stack.peep();
  return 1 + stack.assign_aux_values(out + 1);
}

// Replaces the result on top of the stack by the given values.
void set_values(QoValueStack& stack, qo_element_t const* values, int n) {
  stack.pop();
  stack.push(values[0]);
  for (int i = 1; i < n; ++i) stack.aux_value_push(values[i]);
}

qo_element_t _values(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc > MAX_VALUES) return qo_argc_error(ev, argc, 0);
  if (argc == 0) return qo_element_t();
  for (int i = 1; i < argc; ++i) ev->set_aux_value(argv[i]);
  return argv[0];
}

__func_register__ __fr__values("values", _values, __qo_funcs(QO_FUNCS_PRIMARY));

}  // namespace

bool QoEvaluatorBase::__value_set(qo_cons_t* list, int depth) {
  qo_list_shape shape = list ? list->shape() : qo_list_shape{0, false, 0};
  if (shape.circular) return error(false, "circular list");
  if (depth < 0 || depth + shape.cells > QO_AUX_VALUES)
    return error(false, "too many values. (max=%d)", MAX_VALUES);
  // Evaluating clears the auxiliary slots, so they wait on the stack, where
  // the collector sees them, with the values of the forms above them.
  int held = stack.aux_values_length();
  int saved = std::max(held, depth);
  if (!stack.room(saved + shape.cells)) return error(false, "value stack overflow");
  for (int i = 0; i < saved; ++i) stack.push(*stack.aux_value_get(i));
  int n = 0;
  bool ok = _eval_list(list, &n);
  if (!ok) stack.pop(1);  // the failure's none
  qo_element_t* slots = stack.peep(saved + n);
  stack.clear_aux_values();
  if (ok) {
    for (int i = 0; i < depth; ++i) stack.aux_value_push(slots[i]);
    for (int i = 0; i < n; ++i) stack.aux_value_push(slots[saved + i]);
  } else {
    for (int i = 0; i < held; ++i) stack.aux_value_push(slots[i]);
  }
  stack.pop(saved + n);
  return ok;
}

// (values::bind (name ...) expr body ...) defines its names in one region
// after expr, as its handler does; (values::list expr index ...) keeps its
// indexes as literals, and its handler checks its arguments.
bool QoEvaluatorBase::Forms::_expand_in_values(QoEvaluatorBase* ev, char const* form,
                                               qo_cons_t* args, bool fix, bool* uses_outer) {
  if (form != SYM_VALUES_BIND_VALUES_)
    return !args || ev->_expand_and_fix(args->part_car, fix, uses_outer);
  __condition_pusher__ condition(ev, "values::bind");
  if (!args) return ev->error(false, "variable specification expected");
  qo_element_t const& specs = args->part_car;
  qo_cons_t* names = specs.get_cons();
  bool proper = !names || (!names->shape().circular && names->last()->part_cdr.nullp());
  if (!specs.is_a_list() || !proper)
    return ev->error(false, "%s is not a list", qo_show_code(specs).c_str());
  qo_cons_t* expr = args->next_cons();
  if (!expr) return ev->error(false, "expression required");
  if (!ev->_expand_and_fix(expr->part_car, fix, uses_outer)) return false;
  for (qo_cons_t* name = names; name; name = name->next_cons())
    if (!name->part_car.is_symbol())
      return ev->error(false, "illegal variable specification: %s is not a symbol",
                       qo_show_code(name->part_car).c_str());
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  for (qo_cons_t* name = names; name; name = name->next_cons())
    env->create_local_var(name->part_car.symbol(), nullptr, false);
  env->localdef_end();
  bool ok = _expand_args(ev, expr->next_cons(), fix, uses_outer);
  env->reduce(level);
  return ok;
}

bool QoEvaluatorBase::Forms::_special_values_bind(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "values::bind");
  qo_cons_t* expr = args ? args->next_cons() : nullptr;
  if (!expr) return ev->error(true, "expression required");
  if (!ev->_eval(expr->part_car, false)) return false;
  qo_element_t values[MAX_VALUES];
  int n = current_values(ev->stack, values);
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  // Names beyond the values produced, value number 16 included, get nil.
  int k = 0;
  for (qo_cons_t* name = args->part_car.get_cons(); name; name = name->next_cons(), ++k)
    env->create_local_var(name->part_car.symbol(), nullptr, false)
        ->set(k < n ? values[k] : qo_element_t());
  ev->stack.pop();
  env->localdef_end();
  bool ok = _progn(ev, expr->next_cons(), false);
  env->reduce(level);
  return ok;
}

bool QoEvaluatorBase::Forms::_special_values_multiple(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  if (!args) return ev->error(true, "value was not specified");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t values[MAX_VALUES];
  int n = current_values(ev->stack, values);
  ev->stack.pop();
  if (n > 1) {
    ev->stack.push_t();
    ev->stack.aux_value_push(list_of(values, n));
  } else {
    ev->stack.push(qo_element_t().f());
    ev->stack.aux_value_push(values[0]);
  }
  return true;
}

bool QoEvaluatorBase::Forms::_special_values_capture(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "values::capture");
  if (!args) return ev->error(true, "expression required");
  int indexes[MAX_VALUES];
  int n = 0;
  for (qo_cons_t* form = args->next_cons(); form && n < MAX_VALUES; form = form->next_cons()) {
    if (!ev->_eval(form->part_car, false)) return false;
    qo_element_t index = ev->stack.pop();
    if (!index.is_integer())
      return ev->error(true, "index required but %s isn't integer", index.show(false).c_str());
    if (!valid_value_number(index.integer()))
      return ev->error(true, "wrong index of value: %lld", static_cast<long long>(index.integer()));
    indexes[n++] = static_cast<int>(index.integer());
  }
  if (!ev->_eval(args->part_car, false)) return false;
  if (n == 0) return true;
  qo_element_t values[MAX_VALUES];
  int have = current_values(ev->stack, values);
  qo_element_t selected[MAX_VALUES];
  for (int i = 0; i < n; ++i)
    if (indexes[i] < have) selected[i] = values[indexes[i]];
  set_values(ev->stack, selected, n);
  return true;
}

bool QoEvaluatorBase::Forms::_special_values_list(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "values-list");
  if (!args) return ev->error(true, "expression required");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t values[MAX_VALUES];
  int have = current_values(ev->stack, values);
  ev->stack.pop();
  std::vector<qo_element_t> selected;
  for (qo_cons_t* item = args->next_cons(); item; item = item->next_cons()) {
    qo_element_t const& index = item->part_car;
    if (!index.is_integer())
      return ev->error(true, "%s isn't integer", qo_show_code(index).c_str());
    if (!valid_value_number(index.integer()))
      return ev->error(true, "wrong index of value %lld", static_cast<long long>(index.integer()));
    int k = static_cast<int>(index.integer());
    selected.push_back(k < have ? values[k] : qo_element_t());
  }
  ev->stack.push(selected.empty() ? list_of(values, have)
                                  : list_of(selected.data(), static_cast<int>(selected.size())));
  return true;
}
