// The definition and binding forms: global definitions ("defvar",
// "defconst"), the let family, re-binding ("dynamic-let"), importing free
// variables ("import-let") and bringing a scope object into view ("scope",
// "scope'"). Each defines exactly the records its expander defined when the
// code was fixed, and drops them when it ends, successfully or not.
#include <climits>

#include "eval_forms.h"
#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/scope_object.h"
#include "qo/symbol.h"

namespace {

// Gives __let and __let2 the form's name for their error text. Blind is tested before permeable,
// so a call with both set would be named as a blind form.
char const* let_name(bool sequential, bool blind, bool permeable) {
  if (blind) return sequential ? "blind-let*" : "blind-let";
  if (permeable) return sequential ? "export-let*" : "export-let";
  return sequential ? "let*" : "let";
}

// The two lists of a fixed binding list, of the same length.
bool fixed_spec(qo_element_t const& spec, qo_cons_t*& inits, qo_cons_t*& names) {
  // The spec holds two parallel lists, inits first and names second, as in ((1 2) (b a)). An empty
  // list yields a null cons and is refused, so callers must deal with a nil spec before coming
  // here.
  qo_cons_t* first = spec.get_cons();
  qo_cons_t* second = first ? first->next_cons() : nullptr;
  if (!second) return false;
  inits = first->part_car.get_cons();
  names = second->part_car.get_cons();
  // Equal lengths let the callers walk both lists together, or pop one value per name, without
  // testing for a short one.
  if (!inits || !names || inits->length() != names->length()) return false;
  for (qo_cons_t* name = names; name; name = name->next_cons())
    if (!name->part_car.is_symbol()) return false;
  return true;
}

}  // namespace

// Shared ending of the let forms. The level must be read before the form adds its first record,
// since reduce() takes the environment back to it. That happens whether or not the body succeeded,
// and the body's outcome is answered afterwards.
bool QoEvaluatorBase::Forms::_let_body(QoEvaluatorBase* ev, int level, qo_cons_t* body,
                                       bool tail_end) {
  bool ok = _progn(ev, body, tail_end);
  ev->get_environ()->reduce(level);
  return ok;
}

// ---- global definitions

bool QoEvaluatorBase::Forms::_special_defvar(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "defvar");
  return __special_defvar(ev, false, args);
}

bool QoEvaluatorBase::Forms::_special_defconst(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "defconst");
  return __special_defvar(ev, true, args);
}

// Takes a name, a value form and a redefine form, the last two optional. Each successful path
// leaves exactly one value on the stack as the form's result: the newly assigned value, or the
// present one if the variable is kept.
bool QoEvaluatorBase::Forms::__special_defvar(QoEvaluatorBase* ev, bool is_const, qo_cons_t* args) {
  if (!args) return ev->error(true, "too few arg");
  if (!args->part_car.is_symbol())
    return ev->error(true, "%s is not a symbol", qo_show_code(args->part_car).c_str());
  char const* name = args->part_car.symbol();
  qo_element_t absent;
  qo_cons_t* rest = args->next_cons();
  // A missing form is stood in for by an empty element, so the branches below can evaluate it
  // without testing for its absence.
  qo_element_t& value_form = rest ? rest->part_car : absent;
  qo_cons_t* last = rest ? rest->next_cons() : nullptr;
  qo_element_t& redefine_form = last ? last->part_car : absent;

  Environment* env = ev->get_environ();
  // The guarded pointer holds the variable while the value and redefine forms run, as they can be
  // arbitrary code.
  QoSmartGuardedPointer<qo_var_t> var(env->fetch_global_var(name));
  if (var && name[0] == '%' && !ev->fetch_func(qo_symbol_get(name + 1))) {
    // The function cell of a name with no function yet.
    if (!ev->_eval(value_form, false)) return false;
    // The redefine form isn't consulted on this path. Peeping rather than popping leaves the value
    // as the result.
    var->set(*ev->stack.peep());
  } else if (var && var->is_constant() == is_const) {
    // A variable of the same kind keeps its value unless the redefine form comes out true. The
    // value form is evaluated only in that case, so its side effects don't happen otherwise.
    if (!ev->_eval(redefine_form, false)) return false;
    if (ev->stack.pop().truep()) {
      if (!ev->_eval(value_form, false)) return false;
      // With defconst the variable is already constant here, hence set_force() rather than set().
      var->set_force(*ev->stack.peep());
    } else {
      ev->stack.push(var->get());
    }
  } else if (var) {
    // Asking for a plain variable x where a constant exists gives "x is not a non-const variable".
    return ev->error(true, "%s is not a %sconst variable", name, is_const ? "" : "non-");
  } else {
    if (!ev->_eval(value_form, false)) return false;
    // Created only after the value form has succeeded, so a failing form doesn't leave a valueless
    // variable behind from here.
    var = env->create_global_var(name);
    var->set(*ev->stack.peep());
  }
  var->constant(is_const);
  return true;
}

// ---- the let family

bool QoEvaluatorBase::Forms::_special_let(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "let");
  return __let(ev, false, false, args, tail_end);
}

bool QoEvaluatorBase::Forms::_special_export_let(QoEvaluatorBase* ev, qo_cons_t* args,
                                                 bool tail_end) {
  __condition_pusher__ condition(ev, "export-let");
  return __let(ev, false, true, args, tail_end);
}

bool QoEvaluatorBase::Forms::_special_blind_let(QoEvaluatorBase* ev, qo_cons_t* args,
                                                bool tail_end) {
  __condition_pusher__ condition(ev, "blind-let");
  return __let(ev, true, false, args, tail_end);
}

bool QoEvaluatorBase::Forms::_special_let2(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "let*");
  return __let2(ev, false, false, args, tail_end);
}

bool QoEvaluatorBase::Forms::_special_export_let2(QoEvaluatorBase* ev, qo_cons_t* args,
                                                  bool tail_end) {
  __condition_pusher__ condition(ev, "special-let*");
  return __let2(ev, false, true, args, tail_end);
}

bool QoEvaluatorBase::Forms::_special_blind_let2(QoEvaluatorBase* ev, qo_cons_t* args,
                                                 bool tail_end) {
  __condition_pusher__ condition(ev, "blind-let*");
  return __let2(ev, true, false, args, tail_end);
}

// Evaluates all the inits before making any record, so no init sees a name of its own form. With
// inits (1 2) and names (b a), 2 comes off the stack first and goes to b, then 1 to a.
bool QoEvaluatorBase::Forms::__let(QoEvaluatorBase* ev, bool blind, bool permeable, qo_cons_t* args,
                                   bool tail_end) {
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  if (!args || args->part_car.nullp()) {
    if (blind) {
      // As the fixing pass did: lookups done at run time stop here too.
      env->localdef_begin();
      env->create_null_var()->blind();
      env->localdef_end();
    }
    return _let_body(ev, level, args ? args->next_cons() : nullptr, tail_end);
  }
  qo_cons_t* inits = nullptr;
  qo_cons_t* names = nullptr;
  if (!fixed_spec(args->part_car, inits, names))
    return ev->error(true, "%s: list of variable specifications expected",
                     let_name(false, blind, permeable));
  int count = 0;
  // No record exists yet, so a failure can return without reducing.
  if (!ev->_eval_list(inits, &count)) return false;
  env->localdef_begin();
  if (blind) env->create_null_var()->blind();
  // The names are last first, as the values come off the stack.
  for (qo_cons_t* name = names; name; name = name->next_cons())
    env->create_local_var(name->part_car.symbol(), nullptr, permeable)->set(ev->stack.pop());
  env->localdef_end();
  return _let_body(ev, level, args->next_cons(), tail_end);
}

// Makes each record right after its init, so later inits run with the earlier names bound. Names
// therefore stand in the same order as the inits, unlike in __let: inits (1 (+ a 1)) with names (a
// b) give a 1 and then b 2.
bool QoEvaluatorBase::Forms::__let2(QoEvaluatorBase* ev, bool blind, bool permeable,
                                    qo_cons_t* args, bool tail_end) {
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  if (!args || args->part_car.nullp()) {
    if (blind) {
      env->localdef_begin();
      env->create_null_var()->blind();
      env->localdef_end();
    }
    return _let_body(ev, level, args ? args->next_cons() : nullptr, tail_end);
  }
  qo_cons_t* inits = nullptr;
  qo_cons_t* names = nullptr;
  if (!fixed_spec(args->part_car, inits, names))
    return ev->error(true, "%s: list of variable specifications expected",
                     let_name(true, blind, permeable));
  env->localdef_begin();
  // Has to be the first record made, as it is found again by its index below.
  if (blind) env->create_null_var();  // made blind once the inits have run
  for (qo_cons_t* name = names; inits; inits = inits->next_cons(), name = name->next_cons()) {
    // _let_body isn't reached from here, so the open region and the records made for earlier names
    // must be undone by hand.
    if (!ev->_eval(inits->part_car, false)) {
      env->localdef_end();
      env->reduce(level);
      return false;
    }
    env->create_local_var(name->part_car.symbol(), nullptr, permeable)->set(ev->stack.pop());
  }
  env->localdef_end();
  // The level read at the start is the index of the first record added since. If it was 7, the
  // null record is number 7 and the names follow from 8.
  if (blind) env->lexical_vars[level].blind();
  return _let_body(ev, level, args->next_cons(), tail_end);
}

// ---- re-binding and importing existing variables

bool QoEvaluatorBase::Forms::_special_dynamic_let(QoEvaluatorBase* ev, qo_cons_t* args,
                                                  bool tail_end) {
  __condition_pusher__ condition(ev, "dynamic-let");
  if (!args) return ev->error(true, "too fer arg");
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  // An empty list binds nothing and the body still runs.
  for (qo_cons_t* cell = args->part_car.get_cons(); cell; cell = cell->next_cons()) {
    qo_element_t const& name = cell->part_car;
    // An element that isn't a symbol takes the same error path as a name that isn't found.
    qo_var_t* var =
        name.is_symbol() ? env->fetch_local_var(name.symbol(), nullptr, nullptr) : nullptr;
    if (!var) {
      env->localdef_end();
      env->reduce(level);
      return ev->error(true, "could not find lexical variable `%s'", qo_show_code(name).c_str());
    }
    // Passes the variable found, where the let forms pass nullptr, and sets no value.
    env->create_local_var(name.symbol(), var, false);
  }
  env->localdef_end();
  return _let_body(ev, level, args->next_cons(), tail_end);
}

bool QoEvaluatorBase::Forms::_special_import_let(QoEvaluatorBase* ev, qo_cons_t* args,
                                                 bool tail_end) {
  __condition_pusher__ condition(ev, "import-let");
  if (!args) return ev->error(true, "list of imported variable specifications expected");
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  // The fixing pass put each name's variable right after it.
  for (qo_cons_t* cell = args->part_car.get_cons(); cell;) {
    // The list reads name, variable, name, variable, so each turn consumes two cells. A name at
    // the end without its variable is an error.
    qo_cons_t* held = cell->next_cons();
    if (!cell->part_car.is_symbol() || !held || !held->part_car.is_var()) {
      env->localdef_end();
      env->reduce(level);
      return ev->error(true, "could not find free variable %s",
                       qo_show_code(cell->part_car).c_str());
    }
    // The variable comes from the list itself; unlike dynamic-let, nothing is looked up by name at
    // this point.
    env->create_local_var(cell->part_car.symbol(), held->part_car.var(), false);
    cell = held->next_cons();
  }
  env->localdef_end();
  return _let_body(ev, level, args->next_cons(), tail_end);
}

// ---- scopes

bool QoEvaluatorBase::Forms::_special_scope(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "scope");
  return __scope(ev, false, args, tail_end);
}

bool QoEvaluatorBase::Forms::_special_scope2(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "scope'");
  return __scope(ev, true, args, tail_end);
}

// Evaluates the first argument to a scope object, brings its entries into view and runs the rest
// as the body. All the error returns come before add_scope(), so they have nothing to undo.
bool QoEvaluatorBase::Forms::__scope(QoEvaluatorBase* ev, bool copy, qo_cons_t* args,
                                     bool tail_end) {
  if (!args) return ev->error(true, "too few arg");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t object = ev->stack.pop();
  qo_base_t* o = object.get_dynamic();
  // A value with no object behind it and an object of another type both end as null, and one test
  // refuses them. The guard holds the scope until the body is done.
  QoSmartGuardedPointer<qo_scope_object_t> scope(o ? dynamic_cast<qo_scope_object_t*>(o) : nullptr);
  if (!scope) return ev->error(true, "scope object required");
  // The depth stack counts a scope's records in 16 bits.
  if (scope->entries.size() > USHRT_MAX)
    return ev->error(true, "illegal size: %d", static_cast<int>(scope->entries.size()));
  Environment* env = ev->get_environ();
  // add_scope() itself answers the level to go back to.
  int level = env->add_scope(scope, copy);
  bool ok = _progn(ev, args->next_cons(), tail_end);
  env->reduce(level);
  // Adding a scope also takes an entry on the depth stack, which reduce(level) alone doesn't pair
  // off; _let_body would leave it there.
  env->pop_dynamic_local_scope_depth();
  return ok;
}
