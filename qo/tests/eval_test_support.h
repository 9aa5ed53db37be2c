// Fixtures of the evaluator tests: makers of closures and built-in values.
#ifndef QO_EVAL_TEST_SUPPORT_H
#define QO_EVAL_TEST_SUPPORT_H

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "qo/environ.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace qotest {

inline char const* sym(std::string const& text) { return qo_symbol_get(text.c_str()); }

// Turns a test form into the fixed code the evaluator runs, in place: a
// list whose head is a function value calls it with its evaluated
// arguments; a symbol a<i> with i below `locals` reads the closure's i-th
// local (the binder made them the last records).
inline void fix_test_form(qo_element_t& form, short locals) {
  if (form.is_symbol() && form.symbol()[0] == 'a') {
    char* end = nullptr;
    long i = std::strtol(form.symbol() + 1, &end, 10);
    if (end != form.symbol() + 1 && *end == 0 && i < locals)
      form.localvar({static_cast<int32_t>(i - locals), 0, true, nullptr});
    return;
  }
  qo_cons_t* call = form.get_cons();
  if (!call || !call->part_car.is_a_function()) return;
  call->attr.__cons_has_closure_returner = 1;
  for (qo_cons_t* arg = call->next_cons(); arg; arg = arg->next_cons())
    fix_test_form(arg->part_car, locals);
}

inline qo_element_t builtin(qo_sysfunc_t fn) { return qo_element_t().sysfunc(fn); }

// A closure with the optional parameters a0, a1, ... (`locals` of them) and
// copies of the body forms given, fixed by fix_test_form; uncounted.
inline qo_closure_t* make_closure(short locals, std::initializer_list<qo_element_t> body,
                                  char const* name = nullptr) {
  qo_closure_t* c = new qo_closure_t;
  QoSmartPointer<qo_cons_t> lambda_list(new qo_cons_t(qo_element_t().symbol(sym("&optional"))));
  for (short i = 0; i < locals; ++i)
    qo_cons_t::conc_back(lambda_list, qo_element_t().symbol(sym("a" + std::to_string(i))));
  c->lambda_list = parse_lambdalist(lambda_list, &c->local_count);
  c->name = name ? qo_symbol_get(name) : nullptr;
  for (qo_element_t const& form : body) {
    qo_cons_t* list = form.get_cons();
    c->body.push_back(list ? qo_element_t().set_dynamic(list->copy_tree(-1)) : form);
    fix_test_form(c->body.back(), locals);
  }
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
