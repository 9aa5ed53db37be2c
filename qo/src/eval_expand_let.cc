// The fixing pass over the binding forms. Each expander defines, in the same
// order and in the same definition regions, exactly the records its form's
// handler defines at run time, so that an index resolved in the body finds
// the same variable when the body runs. Every expander drops the records it
// made before it returns, on success and on failure.
#include "eval_forms.h"
#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/symbol.h"

namespace {

bool is_parallel(char const* form) {
  return form == SYM_LET || form == SYM_EXPORT_LET || form == SYM_BLIND_LET;
}
bool is_blind(char const* form) { return form == SYM_BLIND_LET || form == SYM_BLIND_LET2; }
bool is_export(char const* form) { return form == SYM_EXPORT_LET || form == SYM_EXPORT_LET2; }

// Nil, or a list that ends in nil without turning back on itself.
bool proper_list(qo_element_t const& v) {
  if (v.nullp()) return true;
  qo_cons_t* list = v.get_cons();
  if (!list) return false;
  qo_list_shape shape = list->shape();
  return !shape.circular && list->last()->part_cdr.nullp();
}

// A binding (name init) or a bare name; false when it is neither,
// with name null when the name is no symbol.
bool read_spec(qo_element_t const& spec, char const*& name, qo_element_t& init) {
  init.nil();
  qo_element_t const* head = &spec;
  if (qo_cons_t* pair = spec.get_cons()) {
    qo_cons_t* second = pair->next_cons();
    if (!second || !second->part_cdr.nullp()) return false;
    head = &pair->part_car;
    init = second->part_car;
  }
  name = head->is_symbol() ? head->symbol() : nullptr;
  return true;
}

qo_element_t list_of(qo_cons_t* cells) {
  return cells ? qo_element_t().set_dynamic(cells) : qo_element_t();
}

}  // namespace

bool QoEvaluatorBase::Forms::_expand_skipping(QoEvaluatorBase* ev, int skip, qo_cons_t* args,
                                              bool fix, bool* uses_outer) {
  while (args && skip-- > 0) args = args->next_cons();
  return _expand_args(ev, args, fix, uses_outer);
}

bool QoEvaluatorBase::Forms::_expand_in_lets(QoEvaluatorBase* ev, char const* form, qo_cons_t* args,
                                             bool fix, bool* uses_outer) {
  __condition_pusher__ condition(ev, "Expanding let(or let*) syntax...");
  if (!args || !args->part_car.is_a_list())
    return ev->error(false, "%s: list of variable specifications expected", form);
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  qo_element_t& specs = args->part_car;
  qo_cons_t* body = args->next_cons();
  bool blind = is_blind(form);
  if (specs.nullp()) {
    if (blind) {
      env->localdef_begin();
      env->create_null_var()->blind();
      env->localdef_end();
    }
    bool ok = _expand_args(ev, body, fix, uses_outer);
    env->reduce(level);
    return ok;
  }
  if (!proper_list(specs))
    return ev->error(false, "%s: illegal variable specification %s", form,
                     qo_show_code(specs).c_str());
  if (!fix) {
    for (qo_cons_t* cell = specs.get_cons(); cell; cell = cell->next_cons()) {
      qo_cons_t* pair = cell->part_car.get_cons();
      qo_cons_t* second = pair ? pair->next_cons() : nullptr;
      if (second && second->part_cdr.nullp() &&
          !ev->_expand_and_fix(second->part_car, false, uses_outer))
        return false;
    }
    return _expand_args(ev, body, false, uses_outer);
  }

  // (spec ...) becomes ((init ...) (name ...)): the names of a parallel form
  // last first, as its handler takes the values off the stack.
  bool parallel = is_parallel(form);
  qo_cons_t* inits = nullptr;
  qo_cons_t* names = nullptr;
  qo_element_t hold_inits, hold_names;  // counted while they grow
  for (qo_cons_t* cell = specs.get_cons(); cell; cell = cell->next_cons()) {
    char const* name = nullptr;
    qo_element_t init;
    if (!read_spec(cell->part_car, name, init))
      return ev->error(false, "%s: illegal variable specification %s", form,
                       qo_show_code(cell->part_car).c_str());
    if (!name) {
      qo_cons_t* pair = cell->part_car.get_cons();
      qo_element_t const& bad = pair ? pair->part_car : cell->part_car;
      return ev->error(false, "%s: %s is not a symbol", form, qo_show_code(bad).c_str());
    }
    inits = qo_cons_t::conc_back(inits, init);
    hold_inits = list_of(inits);
    qo_element_t symbol = qo_element_t().symbol(name);
    names = parallel ? qo_cons_t::conc_front(names, symbol) : qo_cons_t::conc_back(names, symbol);
    hold_names = list_of(names);
  }
  specs = list_of(new qo_cons_t(hold_inits, list_of(new qo_cons_t(hold_names))));

  bool permeable = is_export(form);
  bool ok = true;
  if (parallel) {
    for (qo_cons_t* init = inits; ok && init; init = init->next_cons())
      ok = ev->_expand_and_fix(init->part_car, true, uses_outer);
    if (ok) {
      env->localdef_begin();
      if (blind) env->create_null_var()->blind();
      for (qo_cons_t* name = names; name; name = name->next_cons())
        env->create_local_var(name->part_car.symbol(), nullptr, permeable);
      env->localdef_end();
    }
  } else {
    env->localdef_begin();
    if (blind) env->create_null_var();
    qo_cons_t* name = names;
    for (qo_cons_t* init = inits; ok && init; init = init->next_cons(), name = name->next_cons()) {
      ok = ev->_expand_and_fix(init->part_car, true, uses_outer);
      if (ok) env->create_local_var(name->part_car.symbol(), nullptr, permeable);
    }
    env->localdef_end();
    if (blind) env->lexical_vars[level].blind();
  }
  ok = ok && _expand_args(ev, body, true, uses_outer);
  env->reduce(level);
  return ok;
}

bool QoEvaluatorBase::Forms::_expand_in_dynamic_let(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                                    bool* uses_outer) {
  __condition_pusher__ condition(ev, "Expanding dynamic-let syntax...");
  if (!args) return ev->error(false, "too fer arg");
  qo_element_t const& names = args->part_car;
  if (!proper_list(names))
    return ev->error(false, "illegal variable specification %s", qo_show_code(names).c_str());
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  for (qo_cons_t* cell = names.get_cons(); cell; cell = cell->next_cons()) {
    if (!cell->part_car.is_symbol()) {
      env->localdef_end();
      env->reduce(level);
      return ev->error(false, "illegal variable name: %s is not a symbol",
                       qo_show_code(cell->part_car).c_str());
    }
    env->create_local_var(cell->part_car.symbol(), nullptr, false);
  }
  env->localdef_end();
  bool ok = _expand_args(ev, args->next_cons(), fix, uses_outer);
  env->reduce(level);
  return ok;
}

// With fix the list of names becomes name, cell, name, cell ...: each cell
// is the free variable the name finds now, a global or a local of an
// enclosing closure, and the form's handler shares it.
bool QoEvaluatorBase::Forms::_expand_in_import_let(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                                   bool* uses_outer) {
  __condition_pusher__ condition(ev, "Expanding import-let syntax...");
  if (!args || !proper_list(args->part_car))
    return ev->error(false, "list of imported variable specifications expected");
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  if (fix && args->part_car.is_cons()) {
    env->localdef_begin();
    for (qo_cons_t* cell = args->part_car.get_cons(); cell; cell = cell->next_cons()) {
      qo_element_t const& name = cell->part_car;
      bool failed = !name.is_symbol();
      qo_var_t* var = nullptr;
      if (!failed) {
        bool is_local = false;
        bool outer = false;
        var = env->fetch_var(name.symbol(), &is_local, &outer, nullptr);
        failed = !var || (is_local && !outer);
      }
      if (failed) {
        env->localdef_end();
        env->reduce(level);
        if (!name.is_symbol())
          return ev->error(false, "%s is not a symbol", qo_show_code(name).c_str());
        return ev->error(false, "could not find free variable %s", name.symbol());
      }
      if (uses_outer) *uses_outer = true;
      var->import();
      env->create_local_var(name.symbol(), var, false);
      cell->part_cdr = list_of(new qo_cons_t(qo_element_t().set_dynamic(var), cell->part_cdr));
      cell = cell->next_cons();
    }
    env->localdef_end();
  }
  bool ok = _expand_args(ev, args->next_cons(), fix, uses_outer);
  env->reduce(level);
  return ok;
}

// The variables of a scope object are known only when the form runs: the
// body is fixed behind an opener that stands for all of them, and an index
// that crosses it is corrected at run time by the scope's size.
bool QoEvaluatorBase::Forms::_expand_in_scope(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                              bool* uses_outer) {
  __condition_pusher__ condition(ev, "Expanding scope syntax...");
  if (!args) return ev->error(false, "too few arg");
  if (!ev->_expand_and_fix(args->part_car, fix, uses_outer)) return false;
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  env->create_null_var()->flag_for_dynamic_local_scope();
  env->localdef_end();
  bool ok = _expand_args(ev, args->next_cons(), fix, uses_outer);
  env->reduce(level);
  return ok;
}
