// Fixtures of the tests of form evaluation, the fixing pass and the special
// forms: an evaluator with a few built-ins, a reader of forms, a printer of
// fixed code, and closures compiled the way the lambda form compiles them.
#ifndef QO_FORMS_TEST_SUPPORT_H
#define QO_FORMS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qo/environ.h"
#include "qo/parse.h"
#include "qo/symbol.h"
#include "test_support.h"

namespace qotest {

using Environment = QoEvaluatorBase::Environment;

inline char const* name_of(std::string const& text) { return qo_symbol_get(text.c_str()); }
inline qo_element_t symbol_of(std::string const& text) {
  return qo_element_t().symbol(name_of(text));
}

// The forms of a text.
inline std::vector<qo_element_t> read_all(std::string const& text) {
  std::istringstream in(text);
  QoParser reader(&in, nullptr);
  std::vector<qo_element_t> forms;
  for (qo_element_t form; reader.read(form);) forms.push_back(form);
  EXPECT_EQ(reader.syntax_error(), 0) << text;
  return forms;
}

inline qo_element_t read_one(std::string const& text) {
  std::vector<qo_element_t> forms = read_all(text);
  EXPECT_EQ(forms.size(), 1u) << text;
  return forms.empty() ? qo_element_t() : forms[0];
}

// ---- built-ins

inline qo_element_t f_list(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  qo_cons_t* list = nullptr;
  for (int i = argc - 1; i >= 0; --i) list = qo_cons_t::conc_front(list, argv[i]);
  return list ? qo_element_t().set_dynamic(list) : qo_element_t();
}

inline qo_element_t f_add(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  long long sum = 0;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i].is_integer())
      return ev->return_error("not a number %s", argv[i].show(false).c_str());
    sum += argv[i].integer();
  }
  return num(sum);
}

inline qo_element_t f_mul(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  long long product = 1;
  for (int i = 0; i < argc; ++i) product *= argv[i].integer();
  return num(product);
}

inline qo_element_t f_zerop(int, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return argv[0].is_integer() && argv[0].integer() == 0 ? qo_element_t().t() : qo_element_t().f();
}

inline qo_element_t f_fail(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->return_error("failed");
}

// Counts its calls and answers the count.
inline int calls = 0;
inline qo_element_t f_count(int, qo_element_t*, QoEvaluatorBase*, bool) { return num(++calls); }

// Answers 1 with the extra values 2 and 3.
inline qo_element_t f_values(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->set_aux_value(num(2));
  ev->set_aux_value(num(3));
  return num(1);
}

// Runs a whole collection and answers nil.
inline qo_element_t f_collect(int, qo_element_t*, QoEvaluatorBase*, bool) {
  GCAdmin.gc_start();
  return qo_element_t();
}

// Asks for a collection at the next evaluation step.
inline qo_element_t f_request_gc(int, qo_element_t*, QoEvaluatorBase*, bool) {
  QoAllocatorBase::need_gc = true;
  return qo_element_t();
}

// Calls its first argument with the others.
inline qo_element_t f_funcall(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end) {
  for (int i = 1; i < argc; ++i) ev->set_argument(argv[i]);
  return ev->tail_end_funcall(tail_end, argc, argv[0], argc - 1);
}

// The current function (?), to tell calls apart.
inline qo_element_t f_self(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->get_environ()->backtrace(0);
}

// ---- printing fixed code

// Shows what the fixing pass made of a form: "fn:" a function-table entry,
// "sf:" a special form, "'" a fixed quote, "L:" a lambda head, "R:" a head
// that returns the function, "C:" a cached closure, "<-2>" a local index
// (with "/level" when it crosses imported scopes), "<cell>" a variable.
inline std::string render(QoEvaluatorBase& ev, qo_element_t const& v) {
  if (v.is_localvar()) {
    qo_localvar_index_t ix = const_cast<qo_element_t&>(v).localvar_index();
    std::string text = "<" + std::to_string(ix.location);
    if (ix.level) text += "/" + std::to_string(ix.level);
    return text + ">";
  }
  if (v.is_var()) return "<cell>";
  qo_cons_t* c = v.get_cons();
  if (!c) return v.show(false);
  auto const& a = c->attr;
  if (a.__cons_return_car) return "'" + render(ev, c->part_car);
  std::string text = "(";
  if (a.__cons_has_func) {
    text += "fn:";
    text += static_cast<QoEvaluatorBase::func_t*>(c->part_car.voidptr())->function_symbol;
  } else if (a.__cons_has_special_func) {
    text += a.__maybe_static ? "sf*:" : "sf:";
    text += static_cast<QoEvaluatorBase::special_entry_t*>(c->part_car.voidptr())->first;
  } else {
    if (a.__cons_has_lambda_expr) text += "L:";
    if (a.__cons_has_closure_returner) text += "R:";
    if (a.__cons_has_closure) text += "C:";
    text += render(ev, c->part_car);
  }
  for (qo_cons_t* cell = c; cell; cell = cell->next_cons()) {
    if (cell != c) text += " " + render(ev, cell->part_car);
    if (!cell->part_cdr.is_cons() && !cell->part_cdr.nullp())
      text += " . " + render(ev, cell->part_cdr);
  }
  return text + ")";
}

// ---- the evaluator

class TestEvaluator : public QoEvaluatorBase {
 public:
  // A stand-in for the lambda form: (lambda (names...) body...) compiled
  // like a closure, lexical when its code refers to an enclosing closure.
  static bool _test_lambda(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
    auto* self = static_cast<TestEvaluator*>(ev);
    qo_closure_t* c = self->compile(args->part_car, args->next_cons());
    if (!c) return false;
    self->stack.push_dynamic(c);
    return true;
  }

  // Fixes the body in a closure frame holding the parameters, as the
  // closure compiler does. Null after a failure, with one none pushed.
  qo_closure_t* compile(qo_element_t const& lambda_list, qo_cons_t* body) {
    QoSmartPointer<qo_closure_t> c(new qo_closure_t);
    // Every parameter optional: a missing argument binds nil, not supplied.
    std::vector<char const*> names;
    QoSmartPointer<qo_cons_t> optional(new qo_cons_t(symbol_of("&optional")));
    for (qo_cons_t* p = lambda_list.get_cons(); p; p = p->next_cons()) {
      names.push_back(p->part_car.symbol());
      qo_cons_t::conc_back(optional, p->part_car);
    }
    c->lambda_list = parse_lambdalist(optional, &c->local_count);
    Environment* env = get_environ();
    env->enter_closure(false, true);
    env->localdef_begin();
    for (char const* name : names)
      env->create_local_var(name, nullptr, false)->__this_is_lambdalist_parameter();
    env->localdef_end();
    bool uses_outer = false;
    bool ok = true;
    for (qo_cons_t* form = body; ok && form; form = form->next_cons()) {
      qo_cons_t* list = form->part_car.get_cons();
      c->body.push_back(list ? qo_element_t().set_dynamic(list->copy_tree(-1)) : form->part_car);
      ok = _expand_and_fix(c->body.back(), true, &uses_outer);
    }
    env->leave_closure();
    if (!ok) {
      stack.push_failure();
      return nullptr;
    }
    c->lexical = uses_outer;
    return c.grab();
  }
};

struct FormsTest : ::testing::Test {
  TestEvaluator ev;
  Environment* env = ev.get_environ();

  void SetUp() override {
    ev.set_builtin_function("list", f_list);
    ev.set_builtin_function("+", f_add);
    ev.set_builtin_function("*", f_mul);
    ev.set_builtin_function("zero?", f_zerop);
    ev.set_builtin_function("fail", f_fail);
    ev.set_builtin_function("count", f_count);
    ev.set_builtin_function("values3", f_values);
    ev.set_builtin_function("collect", f_collect);
    ev.set_builtin_function("request-gc", f_request_gc);
    ev.set_builtin_function("funcall", f_funcall);
    ev.set_builtin_function("self", f_self);
    ev.binary("+", nullptr, true, 9, true);
    ev.binary("*", nullptr, true, 10, true);
    ev.special_func_map[SYM_LAMBDA] = &TestEvaluator::_test_lambda;
    calls = 0;
    env->enter_closure(false, true);  // the frame of a top-level form
  }
  void TearDown() override {
    env->leave_closure();
    EXPECT_EQ(ev.stack.size(), 0) << "every form leaves the stack as it found it";
    EXPECT_TRUE(ev.call_stack.empty());
    EXPECT_TRUE(env->traceinfos.empty());
    EXPECT_TRUE(env->localdef_bases.empty());
    EXPECT_EQ(env->get_current_lexical_level(), 0);
    EXPECT_EQ(ev.get_interrupt_type(), 0);
  }

  // A global variable of that name holding v.
  qo_var_t* global(char const* name, qo_element_t const& v) {
    qo_var_t* var = env->create_global_var(name_of(name));
    var->set_force(v);
    var->constant(false);
    return var;
  }

  // Defines the locals of one definition group; answers the level before.
  int locals(std::initializer_list<std::pair<char const*, qo_element_t> > vars) {
    int level = env->get_current_lexical_level();
    env->localdef_begin();
    for (auto const& [name, value] : vars)
      env->create_local_var(name_of(name), nullptr, false)->set(value);
    env->localdef_end();
    return level;
  }

  // Evaluates each form of text in the current frame as `_sys::eval` does;
  // the last value printed, or "error: " and the message of the first
  // failure (which is then cleared).
  std::string run(std::string const& text) {
    qo_element_t value;
    for (qo_element_t& form : read_all(text)) {
      if (!ev.evaluate(form, false, &value, false)) return failure();
    }
    ev.stack.clear_aux_values();
    return value.show(false);
  }

  std::string failure() {
    std::string message = "error: " + ev.interruption.error_msg;
    ev.capture_interruption();
    ev.stack.clear_aux_values();
    return message;
  }

  // The form fixed (or only expanded) and printed by render, or the error.
  std::string fixed(std::string const& text, bool fix = true, bool* uses_outer = nullptr) {
    qo_element_t form = read_one(text);
    return fix_form(form, fix, uses_outer);
  }
  std::string fix_form(qo_element_t& form, bool fix = true, bool* uses_outer = nullptr) {
    int level = env->get_current_lexical_level();
    bool ok = ev._expand_and_fix(form, fix, uses_outer);
    EXPECT_EQ(env->get_current_lexical_level(), level) << "the pass leaves no records behind";
    return ok ? render(ev, form) : failure();
  }

  // Binds name to a closure compiled from "(params) body..." now.
  qo_closure_t* defun(char const* name, std::string const& text) {
    qo_element_t source = read_one(text);
    qo_cons_t* parts = source.get_cons();
    qo_closure_t* c = ev.compile(parts->part_car, parts->next_cons());
    EXPECT_NE(c, nullptr) << failure();
    if (c) ev.bind_function(name_of(name), c);
    return c;
  }
};

}  // namespace qotest

#endif
