// Functions and macros: the "lambda" form and the compilation of a closure's
// source into fixed code, "list-bind", and the forms that define and call
// macros.
#include <algorithm>
#include <memory>
#include <set>

#include "eval_forms.h"
#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/lambdalist.h"
#include "qo/printer.h"
#include "qo/symbol.h"

namespace {

using Environment = QoEvaluatorBase::Environment;

// The closures whose compilation is under way: one that a macro of its own
// body needs compiled can never be.
thread_local std::set<qo_closure_t*> compiling;

class compiling_mark {
 public:
  explicit compiling_mark(qo_closure_t* c) : c(c) { compiling.insert(c); }
  compiling_mark(compiling_mark const&) = delete;
  compiling_mark& operator=(compiling_mark const&) = delete;
  ~compiling_mark() { compiling.erase(c); }

 private:
  qo_closure_t* c;
};

// Points the evaluator's note of what keeps a body its own at one
// compilation's flag while that compilation runs.
class body_unshareable_mark {
 public:
  body_unshareable_mark(bool*& slot, bool* flag) : slot(slot), previous(slot) { slot = flag; }
  body_unshareable_mark(body_unshareable_mark const&) = delete;
  body_unshareable_mark& operator=(body_unshareable_mark const&) = delete;
  ~body_unshareable_mark() { slot = previous; }

 private:
  bool*& slot;
  bool* previous;
};

int count_args(qo_cons_t* args, int limit) {
  int n = 0;
  for (; args && n < limit; args = args->next_cons()) ++n;
  return n;
}

}  // namespace

bool QoEvaluatorBase::allow_lazy_definition(bool allow) {
  bool previous = _allow_lazy_definition_flag;
  _allow_lazy_definition_flag = allow;
  return previous;
}

// ---- closures

bool QoEvaluatorBase::Forms::_compile_closure(QoEvaluatorBase* ev, qo_closure_t* closure,
                                              bool* shareable) {
  if (compiling.count(closure)) return ev->error(false, "nesting too deep");
  compiling_mark mark(closure);
  bool unshareable = false;
  body_unshareable_mark note(ev->_body_unshareable, &unshareable);
  Environment* env = ev->get_environ();
  // A failed compilation of a lazy closure leaves nothing behind for the next,
  // not even one that running out of memory cut short half way.
  closure->captured.clear();
  closure->lexical = false;
  delete closure->lambda_list;
  closure->lambda_list = nullptr;
  closure->local_count = 0;
  closure->required_count = -1;
  closure->body.clear();
  if (env->seem_to_exist_permeable_var()) {
    for (char const* name : env->get_permeable_var_syms())
      closure->captured[name] = env->fetch_local_var(name, nullptr, nullptr);
    closure->lexical = !closure->captured.empty();
  }
  // The expansion rewrites its source in place. A lazy closure keeps its code
  // pristine for the next attempt and compiles a copy; any other compiles its
  // code itself, which no one reads again: it goes once compiled.
  QoSmartGuardedPointer<qo_cons_t> source;
  if (closure->code) {
    source =
        closure->not_compiled ? closure->code->copy_form() : static_cast<qo_cons_t*>(closure->code);
    if (!source) return ev->error(false, "nesting too deep");
  }
  qo_element_t lambda_list = source ? source->part_car : qo_element_t();
  if (!lambda_list.is_a_list())
    return ev->error(false, "%s is not a list", qo_show_code(lambda_list).c_str());
  short count = 0;
  std::unique_ptr<llstruct_t> chain;
  if (qo_cons_t* list = lambda_list.get_cons()) {
    chain.reset(parse_lambdalist(list, &count));
    if (!chain)
      return ev->error(false, "invalid lambda list %s", qo_show_code(lambda_list).c_str());
  }

  // One expansion held open over the whole closure, so that a macro one
  // body form registers is known to the forms after it.
  __expansion_scope__ context(ev);
  env->enter_closure(false, true);
  env->localdef_begin();
  for (auto& [name, var] : closure->captured) env->create_local_var(name, var, true);
  env->localdef_end();
  bool outer = false;
  bool ok = _ll_expand(ev, chain.get(), true, &outer, true);
  if (ok) {
    closure->lambda_list = chain.release();
    closure->local_count = count;
    closure->required_count = _required_only_count(closure->lambda_list);
    for (qo_cons_t* cell = source ? source->next_cons() : nullptr; cell; cell = cell->next_cons()) {
      if (!ev->_expand_and_fix(cell->part_car, true, &outer)) {
        ok = false;
        break;
      }
      closure->body.push_back(cell->part_car);
    }
  }
  env->leave_closure();
  if (!ok) {
    delete closure->lambda_list;
    closure->lambda_list = nullptr;
    closure->local_count = 0;
    closure->body.clear();
    return false;
  }
  closure->lexical = closure->lexical || outer;
  closure->not_compiled = false;
  closure->code = nullptr;
  closure->tables = ev->code_tables;
  if (shareable) *shareable = !outer && !unshareable;
  return true;
}

bool QoEvaluatorBase::Forms::_share_compiled_body(QoEvaluatorBase* ev, qo_closure_t* closure,
                                                  qo_cons_t* source) {
  auto found = ev->shared_bodies->find(source);
  if (found == ev->shared_bodies->end()) return false;
  shared_body_t const& shared = found->second;
  Environment* env = ev->get_environ();
  if (shared.generation != code_generation || !env->seem_to_exist_permeable_var()) return false;
  std::set<char const*> const& names = env->get_permeable_var_syms();
  if (!std::equal(names.begin(), names.end(), shared.captured.begin(), shared.captured.end()))
    return false;
  for (char const* name : names) closure->captured[name] = env->fetch_local_var(name, nullptr, nullptr);
  qo_closure_t* compiled = shared.compiled;
  closure->lexical = true;
  closure->local_count = compiled->local_count;
  closure->required_count = compiled->required_count;
  closure->tables = compiled->tables;
  closure->lambda_list = compiled->lambda_list;
  closure->shares = compiled;
  return true;
}

void QoEvaluatorBase::Forms::_keep_compiled_body(QoEvaluatorBase* ev, qo_closure_t* closure,
                                                 qo_cons_t* source) {
  // Bounded: the forms kept stay alive, and most run once.
  constexpr size_t most_kept = 256;
  if (ev->shared_bodies->size() >= most_kept) ev->shared_bodies->clear();
  QoSmartGuardedPointer<qo_closure_t> compiled(new qo_closure_t);
  compiled->local_count = closure->local_count;
  compiled->required_count = closure->required_count;
  compiled->tables = closure->tables;
  std::vector<char const*> names;
  for (auto const& [name, var] : closure->captured) names.push_back(name);
  shared_body_t& kept = (*ev->shared_bodies)[source];
  kept = {source, std::move(names), code_generation, compiled};
  // Nothing throws from here: the body and lambda list change hands.
  compiled->body = std::move(closure->body);
  compiled->lambda_list = closure->lambda_list;
  closure->shares = compiled;
}

// (lambda [:name name] [:lazy] [keyword ...] lambda-list body ...)
bool QoEvaluatorBase::Forms::_special_lambda(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "lambda");
  char const* name = nullptr;
  bool lazy = false;
  qo_cons_t* cell = args;
  for (; cell && cell->part_car.is_keyword(); cell = cell->next_cons()) {
    char const* key = cell->part_car.keyword();
    if (key == KEY_LAMBDA_LAZY) {
      lazy = true;
    } else if (key == KEY_LAMBDA_NAME) {
      cell = cell->next_cons();
      if (!cell) break;
      if (!cell->part_car.is_symbol())
        return ev->error(true, "Wrong name: %s is not a symbol",
                         qo_show_code(cell->part_car).c_str());
      name = cell->part_car.symbol();
    }
  }
  if (!cell) return ev->error(true, "lambda list was not specified");
  if (!cell->part_car.is_a_list())
    return ev->error(true, "lambda list required, but %s not a list",
                     qo_show_code(cell->part_car).c_str());
  QoSmartGuardedPointer<qo_closure_t> closure(new qo_closure_t);
  closure->name = name;
  if (lazy || !_share_compiled_body(ev, closure, cell)) {
    closure->code = cell->copy_form();
    if (!closure->code) return ev->error(true, "nesting too deep");
    bool shareable = false;
    if (lazy) {
      closure->not_compiled = true;
    } else if (!_compile_closure(ev, closure, &shareable)) {
      ev->stack.push_failure();
      return false;
    } else if (shareable && !closure->captured.empty()) {
      // A closure that captures nothing is this form's only one already.
      _keep_compiled_body(ev, closure, cell);
    }
  }
  ev->stack.push_dynamic(closure);
  return true;
}

// ---- destructuring

// (list-bind lambda-list expr body ...): the fixing pass left the parsed
// lambda list in place of the written one (nil for the empty list).
bool QoEvaluatorBase::Forms::_special_list_bind(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "list-bind");
  qo_cons_t* expr = args ? args->next_cons() : nullptr;
  if (!expr) return ev->error(true, "too few arg");
  auto* parsed = dynamic_cast<QoDynamicObjectForPointer<llstruct_t>*>(args->part_car.get_dynamic());
  llstruct_t* chain = parsed ? parsed->get() : nullptr;
  if (!ev->_eval(expr->part_car, false)) return false;
  qo_element_t value = ev->stack.pop();
  if (!value.is_a_list()) return ev->error(true, "%s is not a list", value.show(false).c_str());
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  env->localdef_begin();
  bool ok = ev->_ll_op(chain, value.get_cons());
  env->localdef_end();
  if (!ok) {
    env->reduce(level);
    ev->stack.push_failure();
    return false;
  }
  ok = _progn(ev, expr->next_cons(), false);
  env->reduce(level);
  return ok;
}

// ---- macros

bool QoEvaluatorBase::Forms::_special_register_macro(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "register-macro");
  if (count_args(args, 3) != 2) return ev->error(true, "wrong number of arguments");
  qo_element_t const& name = args->part_car;
  if (!name.is_symbol()) return ev->error(true, "%s is not symbol", qo_show_code(name).c_str());
  if (!ev->_eval(args->next_cons()->part_car, false)) return false;
  qo_element_t const& fn = *ev->stack.peep();
  if (!fn.nullp() && !fn.is_a_function())
    return ev->error(true, "%s is not a function (or nil)", ev->stack.pop().show(false).c_str());
  ev->bind_function(name.symbol(), fn);
  ev->get_func(name.symbol(), true)->set_macro_flag(true);
  return true;
}

bool QoEvaluatorBase::Forms::_special_define_symbol_macro(QoEvaluatorBase* ev, qo_cons_t* args,
                                                          bool) {
  __condition_pusher__ condition(ev, "register-macro");
  if (count_args(args, 3) != 2) return ev->error(true, "wrong number of arguments");
  qo_element_t const& name = args->part_car;
  if (!name.is_symbol()) return ev->error(true, "%s is not symbol", qo_show_code(name).c_str());
  ev->get_environ()->register_symbol_macro(name.symbol(), args->next_cons()->part_car);
  ++code_generation;
  ev->stack.push(name);
  return true;
}

// (macrocall function-expr form ...): calls the function with the forms
// unevaluated and evaluates what it answers here.
bool QoEvaluatorBase::Forms::_special_macrocall(QoEvaluatorBase* ev, qo_cons_t* args,
                                                bool tail_end) {
  __condition_pusher__ condition(ev, "macrocall");
  if (!args) return ev->error(true, "too few arg");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t fn = ev->stack.pop();
  if (!fn.is_a_function()) return ev->error(true, "%s is not a function", fn.show(false).c_str());
  QoGuardedPointer<qo_base_t> lock(fn.owned());
  qo_element_t expansion =
      ev->funcall(fn, QoSmartGuardedPointer<qo_cons_t>(args->next_cons()), false);
  if (expansion.is_none()) {
    ev->stack.push_failure();
    return false;
  }
  qo_element_t result;
  if (!ev->evaluate(expansion, false, &result, tail_end)) {
    ev->stack.push_failure();
    return false;
  }
  ev->stack.push(result);
  return true;
}
