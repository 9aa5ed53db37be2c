// The fixing pass over lambda lists and over the forms that bind through
// them or define and call macros. A lambda list's parameters are defined at
// fix time in the order the binder makes them at run time, so that an index
// resolved in a default form designates the same variable when it runs.
#include <memory>

#include "eval_forms.h"
#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/lambdalist.h"
#include "qo/symbol.h"

namespace {

using Environment = QoEvaluatorBase::Environment;

void define_parameter(Environment* env, char const* name) {
  env->create_local_var(name, nullptr, false)->__this_is_lambdalist_parameter();
}

bool expand_entries(QoEvaluatorBase* ev, llstruct_t* chain, bool fix, bool* uses_outer) {
  Environment* env = ev->get_environ();
  bool keys_defined = false;
  for (llstruct_t* e = chain; e; e = e->next_struc) {
    switch (e->type) {
      case llstruct_t::NESTED:
        if (qo_stack_exhausted()) return ev->error(false, "nesting too deep");
        if (!expand_entries(ev, e->nested, fix, uses_outer)) return false;
        break;
      case llstruct_t::KEY:
        // The binder makes every key variable of the section before it
        // evaluates the first default.
        if (!keys_defined) {
          keys_defined = true;
          for (llstruct_t* k = e; k && k->type == llstruct_t::KEY; k = k->next_struc)
            define_parameter(env, k->var_sym);
        }
        if (!ev->_expand_and_fix(e->expr, fix, uses_outer)) return false;
        break;
      case llstruct_t::EMPTY:
        break;
      default:
        if (!ev->_expand_and_fix(e->expr, fix, uses_outer)) return false;
        define_parameter(env, e->var_sym);
        break;
    }
  }
  return true;
}

}  // namespace

bool QoEvaluatorBase::Forms::_ll_expand(QoEvaluatorBase* ev, llstruct_t* chain, bool fix,
                                        bool* uses_outer, bool new_region) {
  Environment* env = ev->get_environ();
  if (new_region) env->localdef_begin();
  bool ok = expand_entries(ev, chain, fix, uses_outer);
  if (new_region) env->localdef_end();
  return ok;
}

// (list-bind lambda-list expr body ...): when fixing, the lambda list is
// replaced by its parsed chain, which the form binds through at run time.
bool QoEvaluatorBase::Forms::_expand_in_list_bind(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                                  bool* uses_outer) {
  __condition_pusher__ condition(ev, "Expanding list-bind syntax");
  if (!args || !args->part_car.is_a_list())
    return ev->error(false, "lambda list was not specified");
  qo_cons_t* source = args->part_car.get_cons();
  qo_cons_t* expr = args->next_cons();
  std::unique_ptr<llstruct_t> chain;
  if (source) {
    // Without fixing the code keeps its lambda list: the defaults expanded
    // below are a copy's.
    QoSmartPointer<qo_cons_t> copy(fix ? source : source->copy_form());
    if (!copy) return ev->error(false, "nesting too deep");
    chain.reset(parse_lambdalist(copy, nullptr));
    if (!chain) return ev->error(false, "invalid lambda list");
  }
  if (!expr) return ev->error(false, "too few arg");
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  bool ok = ev->_expand_and_fix(expr->part_car, fix, uses_outer) &&
            _ll_expand(ev, chain.get(), fix, uses_outer, true);
  if (ok && fix && chain)
    args->part_car.set_dynamic(new QoDynamicObjectForPointer<llstruct_t>(chain.release()));
  ok = ok && _expand_args(ev, expr->next_cons(), fix, uses_outer);
  env->reduce(level);
  return ok;
}

bool QoEvaluatorBase::Forms::_expand_in_macrocall(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                                  bool* uses_outer) {
  if (!args) return ev->error(false, "too few arg");
  return ev->_expand_and_fix(args->part_car, fix, uses_outer);
}

// A macro that this very expansion defines is expanded only when its call
// runs (_expand_list turns the call into one through _sys::eval).
bool QoEvaluatorBase::Forms::_expand_in_macro_definition(QoEvaluatorBase* ev, char const* form,
                                                         qo_cons_t* args, bool fix,
                                                         bool* uses_outer) {
  if (!args) return true;
  if (form == SYM_REGISTER_MACRO && !_expand_args(ev, args->next_cons(), fix, uses_outer))
    return false;
  if (args->part_car.is_symbol()) {
    char const* name = args->part_car.symbol();
    if (form == SYM_REGISTER_MACRO)
      ev->_current_defined_macronames.insert(name);
    else
      ev->_current_defined_symbol_macronames.insert(name);
  }
  return true;
}
