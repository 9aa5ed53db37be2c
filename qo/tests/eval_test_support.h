// Fixtures of the evaluator tests: a minimal form evaluator and binder, so
// that closures can run, and makers of closures and built-in values.
#ifndef QO_EVAL_TEST_SUPPORT_H
#define QO_EVAL_TEST_SUPPORT_H

#include <initializer_list>
#include <string>

#include "qo/environ.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace qotest {

inline char const* sym(std::string const& text) { return qo_symbol_get(text.c_str()); }

// A symbol evaluates to the visible local variable of that name; a list whose
// head is a function value calls it with its evaluated arguments; any other
// value evaluates to itself.
inline bool mini_eval(QoEvaluatorBase* ev, qo_element_t& form, bool tail_end) {
  if (!ev->stack->room(1)) return ev->error(true, "value stack overflow");
  if (form.is_symbol()) {
    qo_var_t* var = ev->get_environ()->fetch_local_var(form.symbol(), nullptr, nullptr);
    if (!var) return ev->error(true, "unbound variable %s", form.symbol());
    ev->stack->push(var->get());
    return true;
  }
  qo_cons_t* call = form.get_cons();
  if (!call) {
    ev->stack->push(form);
    return true;
  }
  qo_element_t head = call->part_car;
  if (!head.is_a_function()) return ev->error(true, "not a function");
  return ev->_call(tail_end, call->next_cons(), head.get_sysfunc(), head.get_closure(),
                   head.get_method_closure(), false);
}

// Binds the arguments to locals a0, a1, ... of the closure being entered;
// more arguments than it has locals fail.
inline bool mini_bind(QoEvaluatorBase* ev, llstruct_t*, int argc) {
  QoEvaluatorBase::Environment* env = ev->get_environ();
  if (argc > env->backtrace(0).get_closure()->local_count)
    return ev->error(false, "too many args");
  qo_element_t* argv = ev->stack->peep(argc);
  env->localdef_begin();
  for (int i = 0; i < argc; ++i)
    env->create_local_var(sym("a" + std::to_string(i)), nullptr, false)->set(argv[i]);
  env->localdef_end();
  return true;
}

// Installs the two for its lifetime.
struct MiniEvaluation {
  qo_evaluation_ops_t saved = qo_evaluation_ops;
  MiniEvaluation() { qo_evaluation_ops = {mini_eval, mini_bind, nullptr}; }
  ~MiniEvaluation() { qo_evaluation_ops = saved; }
};

inline qo_element_t builtin(qo_sysfunc_t fn) { return qo_element_t().sysfunc(fn); }

// A closure with `locals` parameters and the body forms given; uncounted.
inline qo_closure_t* make_closure(short locals, std::initializer_list<qo_element_t> body,
                                  char const* name = nullptr) {
  qo_closure_t* c = new qo_closure_t;
  c->local_count = locals;
  c->name = name ? qo_symbol_get(name) : nullptr;
  for (qo_element_t const& form : body) c->body.push_back(form);
  return c;
}

inline std::string text_of(qo_element_t const& v) {
  qo_base_t* o = v.get_dynamic();
  qo_string_t* s = o ? dynamic_cast<qo_string_t*>(o) : nullptr;
  return s ? s->c_str() : "(not a string)";
}

// The texts of a condition list, innermost first, joined by blanks.
inline std::string conditions_text(qo_cons_t* list) {
  std::string out;
  for (qo_cons_t* c = list; c; c = c->next_cons()) {
    if (!out.empty()) out += ' ';
    out += text_of(c->part_car);
  }
  return out;
}

}  // namespace qotest

#endif
