// The definition and binding forms: global definitions ("defvar",
// "defconst"), the let family, re-binding ("dynamic-let"), importing free
// variables ("import-let") and bringing a scope object into view ("scope",
// "scope'"). Each defines exactly the records its expander defined when the
// code was fixed, and drops them when it ends, successfully or not.
#include <climits>

#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/scope_object.h"
#include "qo/symbol.h"

namespace {

char const* let_name(bool sequential, bool blind, bool permeable) {
  if (blind) return sequential ? "blind-let*" : "blind-let";
  if (permeable) return sequential ? "export-let*" : "export-let";
  return sequential ? "let*" : "let";
}

// The two lists of a fixed binding list, of the same length.
bool fixed_spec(qo_element_t const& spec, qo_cons_t*& inits, qo_cons_t*& names) {
  qo_cons_t* first = spec.get_cons();
  qo_cons_t* second = first ? first->next_cons() : nullptr;
  if (!second) return false;
  inits = first->part_car.get_cons();
  names = second->part_car.get_cons();
  if (!inits || !names || inits->length() != names->length()) return false;
  for (qo_cons_t* name = names; name; name = name->next_cons())
    if (!name->part_car.is_symbol()) return false;
  return true;
}

}  // namespace

bool QoEvaluatorBase::_let_body(int level, qo_cons_t* body, bool tail_end) {
  bool ok = _progn(body, tail_end);
  get_environ()->reduce(level);
  return ok;
}

// ---- global definitions

bool QoEvaluatorBase::_special_defvar(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "defvar");
  return __special_defvar(false, args);
}

bool QoEvaluatorBase::_special_defconst(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "defconst");
  return __special_defvar(true, args);
}

bool QoEvaluatorBase::__special_defvar(bool is_const, qo_cons_t* args) {
  if (!args) return error(true, "too few arg");
  if (!args->part_car.is_symbol())
    return error(true, "%s is not a symbol", qo_show_code(args->part_car).c_str());
  char const* name = args->part_car.symbol();
  qo_element_t absent;
  qo_cons_t* rest = args->next_cons();
  qo_element_t& value_form = rest ? rest->part_car : absent;
  qo_cons_t* last = rest ? rest->next_cons() : nullptr;
  qo_element_t& redefine_form = last ? last->part_car : absent;

  Environment* env = get_environ();
  QoSmartGuardedPointer<qo_var_t> var(env->fetch_global_var(name));
  if (var && name[0] == '%' && !fetch_func(qo_symbol_get(name + 1))) {
    // The function cell of a name with no function yet.
    if (!_eval(value_form, false)) return false;
    var->set(*stack.peep());
  } else if (var && var->is_constant() == is_const) {
    if (!_eval(redefine_form, false)) return false;
    if (stack.pop().truep()) {
      if (!_eval(value_form, false)) return false;
      var->set_force(*stack.peep());
    } else {
      stack.push(var->get());
    }
  } else if (var) {
    return error(true, "%s is not a %sconst variable", name, is_const ? "" : "non-");
  } else {
    if (!_eval(value_form, false)) return false;
    var = env->create_global_var(name);
    var->set(*stack.peep());
  }
  var->constant(is_const);
  return true;
}

// ---- the let family

bool QoEvaluatorBase::_special_let(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "let");
  return __let(false, false, args, tail_end);
}

bool QoEvaluatorBase::_special_export_let(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "export-let");
  return __let(false, true, args, tail_end);
}

bool QoEvaluatorBase::_special_blind_let(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "blind-let");
  return __let(true, false, args, tail_end);
}

bool QoEvaluatorBase::_special_let2(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "let*");
  return __let2(false, false, args, tail_end);
}

bool QoEvaluatorBase::_special_export_let2(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "special-let*");
  return __let2(false, true, args, tail_end);
}

bool QoEvaluatorBase::_special_blind_let2(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "blind-let*");
  return __let2(true, false, args, tail_end);
}

bool QoEvaluatorBase::__let(bool blind, bool permeable, qo_cons_t* args, bool tail_end) {
  Environment* env = get_environ();
  int level = env->get_current_lexical_level();
  if (!args || args->part_car.nullp()) {
    if (blind) {
      // As the fixing pass did: lookups done at run time stop here too.
      env->localdef_begin();
      env->create_null_var()->blind();
      env->localdef_end();
    }
    return _let_body(level, args ? args->next_cons() : nullptr, tail_end);
  }
  qo_cons_t* inits = nullptr;
  qo_cons_t* names = nullptr;
  if (!fixed_spec(args->part_car, inits, names))
    return error(true, "%s: list of variable specifications expected",
                 let_name(false, blind, permeable));
  int count = 0;
  if (!_eval_list(inits, &count)) return false;
  env->localdef_begin();
  if (blind) env->create_null_var()->blind();
  // The names are last first, as the values come off the stack.
  for (qo_cons_t* name = names; name; name = name->next_cons())
    env->create_local_var(name->part_car.symbol(), nullptr, permeable)->set(stack.pop());
  env->localdef_end();
  return _let_body(level, args->next_cons(), tail_end);
}

bool QoEvaluatorBase::__let2(bool blind, bool permeable, qo_cons_t* args, bool tail_end) {
  Environment* env = get_environ();
  int level = env->get_current_lexical_level();
  if (!args || args->part_car.nullp()) {
    if (blind) {
      env->localdef_begin();
      env->create_null_var()->blind();
      env->localdef_end();
    }
    return _let_body(level, args ? args->next_cons() : nullptr, tail_end);
  }
  qo_cons_t* inits = nullptr;
  qo_cons_t* names = nullptr;
  if (!fixed_spec(args->part_car, inits, names))
    return error(true, "%s: list of variable specifications expected",
                 let_name(true, blind, permeable));
  env->localdef_begin();
  if (blind) env->create_null_var();  // made blind once the inits have run
  for (qo_cons_t* name = names; inits; inits = inits->next_cons(), name = name->next_cons()) {
    if (!_eval(inits->part_car, false)) {
      env->localdef_end();
      env->reduce(level);
      return false;
    }
    env->create_local_var(name->part_car.symbol(), nullptr, permeable)->set(stack.pop());
  }
  env->localdef_end();
  if (blind) env->lexical_vars[level].blind();
  return _let_body(level, args->next_cons(), tail_end);
}

// ---- re-binding and importing existing variables

bool QoEvaluatorBase::_special_dynamic_let(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "dynamic-let");
  if (!args) return error(true, "too fer arg");
  Environment* env = get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  for (qo_cons_t* cell = args->part_car.get_cons(); cell; cell = cell->next_cons()) {
    qo_element_t const& name = cell->part_car;
    qo_var_t* var =
        name.is_symbol() ? env->fetch_local_var(name.symbol(), nullptr, nullptr) : nullptr;
    if (!var) {
      env->localdef_end();
      env->reduce(level);
      return error(true, "could not find lexical variable `%s'", qo_show_code(name).c_str());
    }
    env->create_local_var(name.symbol(), var, false);
  }
  env->localdef_end();
  return _let_body(level, args->next_cons(), tail_end);
}

bool QoEvaluatorBase::_special_import_let(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "import-let");
  if (!args) return error(true, "list of imported variable specifications expected");
  Environment* env = get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  // The fixing pass put each name's variable right after it.
  for (qo_cons_t* cell = args->part_car.get_cons(); cell;) {
    qo_cons_t* held = cell->next_cons();
    if (!cell->part_car.is_symbol() || !held || !held->part_car.is_var()) {
      env->localdef_end();
      env->reduce(level);
      return error(true, "could not find free variable %s", qo_show_code(cell->part_car).c_str());
    }
    env->create_local_var(cell->part_car.symbol(), held->part_car.var(), false);
    cell = held->next_cons();
  }
  env->localdef_end();
  return _let_body(level, args->next_cons(), tail_end);
}

// ---- scopes

bool QoEvaluatorBase::_special_scope(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "scope");
  return __scope(false, args, tail_end);
}

bool QoEvaluatorBase::_special_scope2(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "scope'");
  return __scope(true, args, tail_end);
}

bool QoEvaluatorBase::__scope(bool copy, qo_cons_t* args, bool tail_end) {
  if (!args) return error(true, "too few arg");
  if (!_eval(args->part_car, false)) return false;
  qo_element_t object = stack.pop();
  qo_base_t* o = object.get_dynamic();
  QoSmartGuardedPointer<qo_scope_object_t> scope(o ? dynamic_cast<qo_scope_object_t*>(o) : nullptr);
  if (!scope) return error(true, "scope object required");
  // The depth stack counts a scope's records in 16 bits.
  if (scope->entries.size() > USHRT_MAX)
    return error(true, "illegal size: %d", static_cast<int>(scope->entries.size()));
  Environment* env = get_environ();
  int level = env->add_scope(scope, copy);
  bool ok = _progn(args->next_cons(), tail_end);
  env->reduce(level);
  env->pop_dynamic_local_scope_depth();
  return ok;
}
