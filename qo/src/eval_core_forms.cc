// The special-form table and the forms for quoting, truth and branching,
// sequencing, assignment, evaluation of computed code, function lookup,
// variable places, supplied-parameter tests, unique names and the current
// function. Every handler receives its argument forms unevaluated, as the
// fixing pass left them, and pushes exactly one value.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/symbol.h"

namespace {

qo_element_t object(qo_base_t* o) { return qo_element_t().set_dynamic(o); }

// A writable pointer to a variable: the variable owns the place, so the
// pointer keeps it alive and out of the environment's recycling.
qo_element_t pointer_to(qo_var_t* var) { return qo_element_t().pointer(&var->value, var, true); }

// The number of argument cells, counting no further than limit.
int count(qo_cons_t* args, int limit) {
  int n = 0;
  for (; args && n < limit; args = args->next_cons()) ++n;
  return n;
}

}  // namespace

void QoEvaluatorBase::_register_special_forms() {
  static struct {
    char const* name;
    special_func_t handler;
  } const forms[] = {
      {"variable", &QoEvaluatorBase::_special_variable},
      {"delay", &QoEvaluatorBase::_special_delay},
      {"defvar", &QoEvaluatorBase::_special_defvar},
      {"defconst", &QoEvaluatorBase::_special_defconst},
      {"scope'", &QoEvaluatorBase::_special_scope2},
      {"scope", &QoEvaluatorBase::_special_scope},
      {"dynamic-let", &QoEvaluatorBase::_special_dynamic_let},
      {"import-let", &QoEvaluatorBase::_special_import_let},
      {"let", &QoEvaluatorBase::_special_let},
      {"let*", &QoEvaluatorBase::_special_let2},
      {"export-let", &QoEvaluatorBase::_special_export_let},
      {"export-let*", &QoEvaluatorBase::_special_export_let2},
      {"blind-let", &QoEvaluatorBase::_special_blind_let},
      {"blind-let*", &QoEvaluatorBase::_special_blind_let2},
      {"fetch", &QoEvaluatorBase::_special_fetch},
      {"got?", &QoEvaluatorBase::_special_gotp},
      {"_sys::eval", &QoEvaluatorBase::_special_eval},
      {"setq", &QoEvaluatorBase::_special_setq},
      {"if", &QoEvaluatorBase::_special_if},
      {"if-tail-end", &QoEvaluatorBase::_special_if_tail_end},
      {"and", &QoEvaluatorBase::_special_and},
      {"or", &QoEvaluatorBase::_special_or},
      {"progn", &QoEvaluatorBase::_special_progn},
      {"cond", &QoEvaluatorBase::_special_cond},
      {"quote", &QoEvaluatorBase::_special_quote},
      {"addr", &QoEvaluatorBase::_special_addr},
      {"function", &QoEvaluatorBase::_special_function},
      {"?", &QoEvaluatorBase::_special_question},
      {"unique", &QoEvaluatorBase::_special_unique},
      {"lambda", &QoEvaluatorBase::_special_lambda},
      {"list-bind", &QoEvaluatorBase::_special_list_bind},
      {"register-macro", &QoEvaluatorBase::_special_register_macro},
      {"define-symbol-macro", &QoEvaluatorBase::_special_define_symbol_macro},
      {"macrocall", &QoEvaluatorBase::_special_macrocall},
      {"values::bind", &QoEvaluatorBase::_special_values_bind},
      {"values::multiple?", &QoEvaluatorBase::_special_values_multiple},
      {"values::capture", &QoEvaluatorBase::_special_values_capture},
      {"values::list", &QoEvaluatorBase::_special_values_list},
  };
  for (auto const& form : forms) special_func_map[qo_symbol_get(form.name)] = form.handler;
}

qo_element_t QoEvaluatorBase::current_operators() {
  QoSmartPointer<qo_cons_t> list;  // counted while it grows
  qo_cons_t* last = nullptr;
  auto add = [&](char const* name, char const* kind) {
    qo_cons_t* cell = new qo_cons_t(
        object(new qo_cons_t(qo_element_t().symbol(name), qo_element_t().symbol(kind))));
    if (last)
      last->part_cdr.set_dynamic(cell);
    else
      list = cell;
    last = cell;
  };
  for (auto const& [name, handler] : special_func_map) add(name, SYM_SPECIAL);
  for (auto const& [name, entry] : functions) {
    if (entry.closure())
      add(name, SYM_LISP);
    else if (entry.builtin_func())
      add(name, SYM_NATIVE);
  }
  return list ? object(list) : qo_element_t();
}

// ---- shared pieces

bool QoEvaluatorBase::_progn(qo_cons_t* forms, bool tail_end) {
  if (!forms) {
    stack.push_nil();
    return true;
  }
  for (qo_cons_t* cell = forms;; cell = cell->next_cons()) {
    bool last = cell->next_cons() == nullptr;
    if (!_eval(cell->part_car, last && tail_end)) return false;
    if (last) return true;
    stack.pop();
  }
}

qo_var_t* QoEvaluatorBase::_resolved_variable(qo_element_t& place) {
  if (place.is_var()) return place.var();
  if (place.is_localvar()) return get_environ()->get_local_var(place.localvar_index());
  return nullptr;
}

void QoEvaluatorBase::_resolve(qo_element_t& symbol, qo_var_t* var) {
  var->name = symbol.symbol();
  symbol.set_dynamic(var);
}

qo_var_t* QoEvaluatorBase::_place_variable(qo_element_t& place) {
  if (qo_var_t* var = _resolved_variable(place)) return var;
  if (!place.is_symbol()) {
    error(true, "%s is not a variable", qo_show_code(place).c_str());
    return nullptr;
  }
  char const* name = place.symbol();
  qo_var_t* var = get_environ()->fetch_dynamic_var(name);
  if (!var) {
    error(true, "%s is not a bound variable name", name);
    return nullptr;
  }
  if (name[0] != '*') _resolve(place, var);
  return var;
}

// ---- quoting and function lookup

// Fixed code never reaches here: the fixing pass turns (quote x) into x and
// refuses every other shape.
bool QoEvaluatorBase::_special_quote(qo_cons_t* args, bool) {
  if (args && args->next_cons()) return error(true, "quote: operand required");
  stack.push(args ? args->part_car : qo_element_t());
  return true;
}

bool QoEvaluatorBase::_special_function(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "function");
  if (!args) return error(true, "wrong number of arguments %d", 0);
  qo_element_t& name = args->part_car;
  qo_element_t fn;
  if (name.is_voidptr()) {
    func_t* entry = _entry_here(static_cast<func_t*>(name.voidptr()));
    if (!entry->fboundp()) return error(true, "function %s was not found", entry->function_symbol);
    fn = entry->get_value();
  } else if (qo_var_t* var = _resolved_variable(name)) {
    fn = var->get();
  } else if (name.is_symbol()) {
    func_t* entry = fetch_func(name.symbol());
    if (!entry) return error(true, "function %s was not found", name.symbol());
    name.voidptr(entry);  // later rebindings of the name are seen
    fn = entry->get_value();
  } else {
    return error(true, "%s is not a symbol", qo_show_code(name).c_str());
  }
  if (!fn.is_a_function()) return error(true, "%s is not a function", fn.show(false).c_str());
  stack.push(fn);
  return true;
}

// ---- truth, branching and sequencing

bool QoEvaluatorBase::_special_if(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "if");
  int n = count(args, 4);
  if (n < 2 || n > 3) return error(true, "if error\n");
  if (!_eval(args->part_car, false)) return false;
  qo_cons_t* then = args->next_cons();
  if (stack.pop().truep()) return _eval(then->part_car, tail_end);
  if (qo_cons_t* otherwise = then->next_cons()) return _eval(otherwise->part_car, tail_end);
  stack.push_nil();
  return true;
}

bool QoEvaluatorBase::_special_if_tail_end(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "if-tail-end");
  int n = count(args, 3);
  if (n < 1 || n > 2) return error(true, "if-tail-end error\n");
  if (tail_end) return _eval(args->part_car, true);
  if (qo_cons_t* otherwise = args->next_cons()) return _eval(otherwise->part_car, false);
  stack.push_nil();
  return true;
}

bool QoEvaluatorBase::_special_and(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "and");
  if (!args) {
    stack.push_t();
    return true;
  }
  for (qo_cons_t* cell = args;; cell = cell->next_cons()) {
    if (!_eval(cell->part_car, false)) return false;
    if (!cell->next_cons() || stack.peep()->falsep()) return true;
    stack.pop();
  }
}

bool QoEvaluatorBase::_special_or(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "or");
  if (!args) {
    stack.push_nil();
    return true;
  }
  for (qo_cons_t* cell = args;; cell = cell->next_cons()) {
    if (!_eval(cell->part_car, false)) return false;
    if (!cell->next_cons() || stack.peep()->truep()) return true;
    stack.pop();
  }
}

bool QoEvaluatorBase::_special_progn(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "progn");
  return _progn(args, tail_end);
}

bool QoEvaluatorBase::_special_cond(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "cond");
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    qo_cons_t* clause = cell->part_car.get_cons();
    if (!clause) return error(true, "not a list\n");
    if (!_eval(clause->part_car, false)) return false;
    if (stack.pop().falsep()) continue;
    return _progn(clause->next_cons(), tail_end);
  }
  stack.push_nil();
  return true;
}

// ---- assignment and variable places

bool QoEvaluatorBase::_special_setq(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "setq");
  if (!args) {
    stack.push_nil();
    return true;
  }
  // The usual single pair is told without a walk of the whole list.
  qo_cons_t* second = args->next_cons();
  bool one_pair = second && !second->next_cons();
  if (!one_pair && args->length() % 2 != 0) return error(true, "number of arguments must be even");
  for (qo_cons_t* place = args; place;) {
    qo_cons_t* value = place->next_cons();
    // A resolved local, the usual place, is found here without a call.
    qo_element_t& target = place->part_car;
    qo_var_t* local =
        target.is_localvar() ? get_environ()->get_local_var(target.localvar_index()) : nullptr;
    QoSmartGuardedPointer<qo_var_t> var(local ? local : _place_variable(target));
    if (!var) return false;
    if (!_eval(value->part_car, false)) return false;
    var->set(*stack.peep());
    place = value->next_cons();
    if (place) stack.pop();
  }
  return true;
}

bool QoEvaluatorBase::_special_variable(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "variable");
  if (!args) return error(true, "too few arg");
  qo_var_t* var = _place_variable(args->part_car);
  if (!var) return false;
  stack.push_dynamic(var);
  return true;
}

bool QoEvaluatorBase::_special_addr(qo_cons_t* args, bool) {
  if (!args) return error(true, "too few arg");
  if (args->next_cons()) return error(true, "too many arg");
  qo_element_t& place = args->part_car;
  qo_var_t* var = _resolved_variable(place);
  if (!var && place.is_symbol()) var = get_environ()->fetch_global_var(place.symbol());
  if (!var) return error(true, "%s is not a variable", qo_show_code(place).c_str());
  stack.push(pointer_to(var));
  return true;
}

bool QoEvaluatorBase::_special_fetch(qo_cons_t* args, bool) {
  if (!args) return error(true, "too fer arg");
  if (args->next_cons()) return error(true, "too many arg");
  if (!_eval(args->part_car, false)) return false;
  qo_element_t name = stack.pop();
  if (!name.is_symbol()) return error(true, "%s is not a symbol", qo_show_code(name).c_str());
  qo_var_t* var = get_environ()->fetch_local_var(name.symbol(), nullptr, nullptr);
  stack.push(var ? pointer_to(var) : qo_element_t());
  return true;
}

// ---- evaluation of computed code

bool QoEvaluatorBase::_special_eval(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "_sys::eval");
  qo_element_t result;
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    bool last = cell->next_cons() == nullptr;
    result.nil();  // an earlier value: no collection would see it here
    if (!_eval(cell->part_car, false)) return false;
    qo_element_t code = stack.pop();
    if (!evaluate(code, false, &result, last && tail_end)) {
      stack.push_failure();
      return false;
    }
  }
  stack.push(result);
  return true;
}

// ---- parameters, unique names and the current function

bool QoEvaluatorBase::_special_gotp(qo_cons_t* args, bool) {
  int got = 0;
  int missing = 0;
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    qo_var_t* var = _resolved_variable(cell->part_car);
    if (!var) return error(true, "not a lambda-list parameter");
    if (var->__gotp())
      ++got;
    else
      ++missing;
  }
  stack.clear_aux_values();
  stack.aux_value_push(qo_element_t().integer(missing));
  stack.push(got ? qo_element_t().integer(got) : qo_element_t().f());
  return true;
}

bool QoEvaluatorBase::_special_unique(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "unique");
  if (!args) return error(true, "too few args");
  qo_element_t const& name = args->part_car;
  if (!name.is_symbol()) return error(true, "%s is not a symbol", qo_show_code(name).c_str());
  qo_element_t fn = get_environ()->backtrace(0);
  void const* address =
      fn.is_sysfunc() ? reinterpret_cast<void const*>(fn.sysfunc()) : fn.get_dynamic();
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, ";%p", address);
  stack.push(qo_element_t().symbol(qo_symbol_get((prefix + std::string(name.symbol())).c_str())));
  return true;
}

bool QoEvaluatorBase::_special_question(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "unique");
  Environment* env = get_environ();
  if (!args) {
    stack.push(env->backtrace(0));
    return true;
  }
  if (!_eval(args->part_car, false)) return false;
  qo_element_t v = stack.pop();
  if (v.is_integer()) {
    long long n = static_cast<int32_t>(v.integer());
    if (n < 0) n = -n;
    stack.push(n > INT_MAX ? qo_element_t() : env->backtrace(static_cast<int>(n)));
  } else if (v.is_a_function()) {
    stack.push(v);
  } else if (v.falsep()) {
    stack.push_nil();
  } else {
    return error(true, "invalid parameter");
  }
  return true;
}
