// The fixing pass over the exit forms. "try" defines, in the same order and
// regions as its handler does at run time, "__exctag__" and "__excval__" for
// the handler forms and "__interrupting__" for the cleanup forms.
#include "eval_forms.h"
#include "qo/environ.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(SYM_EXCTAG_, "__exctag__");
QO_SYMREGISTER(SYM_EXCVAL_, "__excval__");
QO_SYMREGISTER(SYM_INTERRUPTING_, "__interrupting__");

}  // namespace

// For (try a (b c) d), a and b are expanded before any variable is defined here, c sees the tag
// and value variables, and d sees only the interrupting one.
bool QoEvaluatorBase::Forms::_expand_in_try(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                            bool* uses_outer) {
  // The handler position must be present even without a handler: (try a) fails, while (try a ())
  // passes and skips the clause block below.
  if (!args || !args->next_cons()) return ev->error(false, "too few arg");
  if (!ev->_expand_and_fix(args->part_car, fix, uses_outer)) return false;
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  qo_cons_t* rest = args->next_cons();
  if (qo_cons_t* clause = rest->part_car.get_cons()) {
    if (!ev->_expand_and_fix(clause->part_car, fix, uses_outer)) return false;
    env->localdef_begin();
    env->create_local_var(SYM_EXCTAG_, nullptr, false);
    env->create_local_var(SYM_EXCVAL_, nullptr, false);
    env->localdef_end();
    bool ok = _expand_args(ev, clause->next_cons(), fix, uses_outer);
    // Reducing before the result is tested drops the handler's region on failure too, and keeps
    // its variables from shifting the indexes resolved in the cleanup forms.
    env->reduce(level);
    if (!ok) return false;
  }
  env->localdef_begin();
  env->create_local_var(SYM_INTERRUPTING_, nullptr, false);
  env->localdef_end();
  bool ok = _expand_args(ev, rest->next_cons(), fix, uses_outer);
  env->reduce(level);
  return ok;
}

// Only conses are expanded. A bare symbol is left as it stands, since expanding it could turn it
// into a variable index or a symbol macro's expansion.
bool QoEvaluatorBase::Forms::_expand_in_tagbody(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                                bool* uses_outer) {
  if (!args) return true;
  int n = args->length();
  for (qo_cons_t* cell = args; cell && n-- > 0; cell = cell->next_cons())
    if (cell->part_car.is_cons() && !ev->_expand_and_fix(cell->part_car, fix, uses_outer))
      return false;
  return true;
}

bool QoEvaluatorBase::Forms::_expand_in_exit(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                             bool* uses_outer) {
  __condition_pusher__ condition(ev, "expanding exit syntax");
  if (!args) return true;
  // At most one operand is accepted, and (exit) alone has nothing to expand.
  if (args->next_cons()) return ev->error(false, "too many arg");
  return ev->_expand_and_fix(args->part_car, fix, uses_outer);
}
