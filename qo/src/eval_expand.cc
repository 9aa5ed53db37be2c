// Macro expansion and the fixing pass. The pass walks a form once before it
// is evaluated: it expands macro calls and infix expressions, and, when
// fixing, annotates the conses so that `_eval` looks nothing up by name:
// function heads become their function-table entries, special-form heads
// their handlers, quotes their datum, local variables an index into the
// environment's records (or the variable itself, for a variable of an
// enclosing closure). The expanders of the forms that define locals make the
// same records at fix time that the forms make when they run, so that an
// index resolved here designates the same variable at run time.
#include <cstdint>

#include "eval_forms.h"
#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(SYM_SYS_EVAL_, "_sys::eval");
QO_SYMREGISTER(SYM_BACK_QUOTE_HANDLER_, ";back-quote");
QO_SYMREGISTER(SYM_VALUES_BIND_, "values::bind");
QO_SYMREGISTER(SYM_VALUES_LIST_, "values::list");

qo_element_t list2(qo_element_t const& a, qo_element_t const& b) {
  return qo_element_t().set_dynamic(new qo_cons_t(a, qo_element_t().set_dynamic(new qo_cons_t(b))));
}

qo_element_t symbol(char const* name) { return qo_element_t().symbol(name); }

bool is_symbol(qo_element_t const& v, char const* name) {
  return v.is_symbol() && v.symbol() == name;
}

// The reader's nesting-level markers: pseudo-symbols inside one name.
bool is_marker(qo_element_t const& v) {
  if (!v.is_symbol()) return false;
  auto at = reinterpret_cast<uintptr_t>(v.symbol());
  auto begin = reinterpret_cast<uintptr_t>(SYM_SYS_BACKSLASH_BEGIN);
  return at >= begin && at < begin + 19;
}

bool is_lambda_expr(qo_element_t const& v) {
  qo_cons_t* c = v.get_cons();
  return c && is_symbol(c->part_car, SYM_LAMBDA);
}

// Whether the list after a head holds exactly one element.
bool one_operand(qo_cons_t* args) { return args && args->part_cdr.nullp(); }

// The macro and symbol-macro expansions that a form may come out of, one
// inside or after another: as many as the value stack lets calls nest. A
// macro whose expansion holds a call of itself fails here, soon and in little
// memory, rather than once the native stack (a gigabyte of it in a host) is
// used up, or never when it expands into itself in place.
constexpr int max_expansion_depth = QO_STACK_CAPACITY;

// Counts one more expansion that the form being expanded came out of; false,
// with the error, past the bound.
bool count_expansion(QoEvaluatorBase* ev) {
  return ++ev->_expansion_depth <= max_expansion_depth || ev->error(false, "nesting too deep");
}

bool already_fixed(qo_cons_t const* c) {
  auto const& a = c->attr;
  return a.__cons_return_car || a.__cons_has_special_func || a.__cons_has_func ||
         a.__cons_has_lambda_expr || a.__cons_has_closure || a.__cons_has_closure_returner;
}

}  // namespace

char const* qo_written_name(qo_cons_t const* list, qo_element_t const& element) {
  using func_t = QoEvaluatorBase::func_t;
  qo_element_t const& head = list->part_car;
  if (!head.is_voidptr()) return nullptr;
  if (list->attr.__cons_has_func)
    return &element == &head ? static_cast<func_t*>(head.voidptr())->function_symbol : nullptr;
  if (!list->attr.__cons_has_special_func) return nullptr;
  char const* form = static_cast<QoEvaluatorBase::special_entry_t*>(head.voidptr())->first;
  if (&element == &head) return form == SYM_BACK_QUOTE_HANDLER_ ? SYM_SYS_BACK_QUOTE : form;
  // (function name) keeps the entry of a global function in place of the name.
  if (form == SYM_FUNCTION && element.is_voidptr())
    return static_cast<func_t*>(element.voidptr())->function_symbol;
  return nullptr;
}

bool QoEvaluatorBase::_expand_and_fix(qo_element_t& form, bool fix, bool* uses_outer) {
  if (qo_stack_exhausted()) return error(false, "nesting too deep");
  __expansion_scope__ scope(this);
  for (bool again = true; again;) {
    again = false;
    if (form.is_cons()) {
      // Counted and locked: a macro may release or collect the old form.
      QoSmartGuardedPointer<qo_base_t> hold(form.get_dynamic());
      if (!Forms::_expand_list(this, form, fix, uses_outer, again)) return false;
    } else if (form.is_symbol()) {
      if (!Forms::_expand_symbol(this, form, fix, uses_outer, again)) return false;
    }
  }
  return true;
}

qo_element_t QoEvaluatorBase::expand(qo_element_t form) {
  return _expand_and_fix(form, false, nullptr) ? form : qo_element_t().none();
}

bool QoEvaluatorBase::Forms::_expand_list(QoEvaluatorBase* ev, qo_element_t& form, bool fix,
                                          bool* uses_outer, bool& again) {
  qo_cons_t* cons = form.get_cons();
  if (already_fixed(cons)) return true;
  qo_element_t& head = cons->part_car;
  qo_cons_t* args = cons->next_cons();
  if (head.is_cons()) {
    if (is_lambda_expr(head)) {
      _note_unshareable(ev);
      cons->attr.__cons_has_lambda_expr = 1;
    } else {
      if (!ev->_expand_and_fix(head, fix, uses_outer)) return false;
      cons->attr.__cons_has_closure_returner = 1;
    }
    return _expand_args(ev, args, fix, uses_outer);
  }
  if (!head.is_symbol()) return _expand_args(ev, args, fix, uses_outer);

  char const* name = head.symbol();
  if (name[0] == '%') return ev->error(false, "unusable form: (%s ..)", name);
  if (name == SYM_QUOTE) {
    if (!one_operand(args)) return ev->error(false, "quote: operand required");
    // Each closure has its own copy of a quoted list.
    if (args->part_car.is_cons()) _note_unshareable(ev);
    if (fix) {
      cons->attr.__cons_return_car = 1;
      head = args->part_car;
      cons->part_cdr.nil();
    }
    return true;
  }
  if (name == SYM_SYS_BACK_QUOTE) {
    if (!one_operand(args)) return ev->error(false, "quasiquote: operand required");
    _note_unshareable(ev);
    auto handler = ev->special_func_map.find(SYM_BACK_QUOTE_HANDLER_);
    if (fix && handler != ev->special_func_map.end()) {
      cons->attr.__cons_has_special_func = 1;
      head.voidptr(&*handler);
    }
    return _expand_in_back_quoted(ev, 0, args, fix, uses_outer);
  }
  if (ev->_current_defined_macronames.count(name)) {
    _note_unshareable(ev);
    // Defined by this very form: expand when it runs, after the definition.
    __do_syseval_quote(form);
    return again = true;
  }
  if (fix) {
    char const* var_name = nullptr;
    if (ev->get_environ()->fetch_local_funcvar(name, &var_name, nullptr, nullptr)) {
      _note_unshareable(ev);
      char const* call = var_name[1] == '%' ? SYM_MACROCALL : SYM_FUNCALL;
      qo_element_t rest = cons->part_cdr;
      qo_cons_t* fn = new qo_cons_t(symbol(var_name), rest);
      form.set_dynamic(new qo_cons_t(symbol(call), qo_element_t().set_dynamic(fn)));
      return again = true;
    }
  }
  if (name == SYM_IEXPR) {
    qo_element_t prefix = ev->iexp_generator.generate(args);
    if (prefix.is_none())
      return ev->error(false, "iexpr: %s", ev->iexp_generator.last_error().c_str());
    form = prefix;
    return again = true;
  }
  if (func_t* entry = ev->fetch_func(name)) {
    if (!entry->is_macro()) {
      if (fix) {
        cons->attr.__cons_has_func = 1;
        head.voidptr(entry);
      }
      return _expand_args(ev, args, fix, uses_outer);
    }
    _note_unshareable(ev);
    if (!count_expansion(ev)) return false;
    qo_element_t fn = entry->get_value();
    QoGuardedPointer<qo_base_t> lock(fn.owned());
    bool ok =
        ev->_call(false, args, fn.get_sysfunc(), fn.get_closure(), fn.get_method_closure(), true);
    qo_element_t expansion = ev->stack.pop();
    if (!ok) return false;
    if (qo_cons_t* list = expansion.get_cons()) {
      qo_cons_t* copy = list->copy_form();
      if (!copy) return ev->error(false, "nesting too deep");
      form.set_dynamic(copy);
    } else {
      form = expansion;
    }
    return again = true;
  }
  if (name == SYM_FUNCTION && args && is_lambda_expr(args->part_car)) {
    form = args->part_car;
    return again = true;
  }
  auto special = ev->special_func_map.find(name);
  if (special == ev->special_func_map.end()) return _expand_args(ev, args, fix, uses_outer);
  if (fix) {
    cons->attr.__cons_has_special_func = 1;
    if (name == SYM_LAMBDA) cons->attr.__maybe_static = 1;
    head.voidptr(&*special);
  }
  return _expand_special(ev, name, args, fix, uses_outer);
}

bool QoEvaluatorBase::Forms::_expand_symbol(QoEvaluatorBase* ev, qo_element_t& form, bool fix,
                                            bool* uses_outer, bool& again) {
  char const* name = form.symbol();
  Environment* env = ev->get_environ();
  if (char const* var_name = env->is_local_symbolmacrovar(name)) {
    _note_unshareable(ev);
    form = list2(symbol(SYM_SYS_EVAL_), symbol(var_name));
    return again = true;
  }
  if (ev->_current_defined_symbol_macronames.count(name)) {
    _note_unshareable(ev);
    form = list2(symbol(SYM_SYS_EVAL_), list2(symbol(SYM_QUOTE), form));
    return again = true;
  }
  if (env->is_a_symbol_macro(name)) {
    _note_unshareable(ev);
    if (!count_expansion(ev)) return false;
    qo_element_t expansion = env->generate_new_symbol_macro_sexp(name);
    if (expansion.is_none()) return ev->error(false, "nesting too deep");
    form = expansion;
    return again = true;
  }
  if (name[0] == '*') return true;
  bool outer = false;
  qo_localvar_index_t index;
  qo_var_t* var = env->fetch_local_var(name, &outer, &index);
  if (!var) {
    if (name[0] == '@' && uses_outer) *uses_outer = true;
    return true;
  }
  if (!outer) {
    if (fix) form.localvar(index);
    return true;
  }
  // A variable of an enclosing closure is reached by its cell, since the
  // closure may run anywhere; only those of the same region or named "@..."
  // are visible.
  if (!index.is_closure_local && name[0] != '@') return true;
  if (uses_outer) *uses_outer = true;
  if (fix) {
    var->import();
    _resolve(form, var);
  }
  return true;
}

// Walks every element of a list. A circular list is no form: evaluating it
// would never end.
bool QoEvaluatorBase::Forms::_expand_args(QoEvaluatorBase* ev, qo_cons_t* list, bool fix,
                                          bool* uses_outer) {
  if (!list) return true;
  qo_list_shape shape = list->shape();
  if (shape.circular) return ev->error(false, "circular list");
  int n = shape.cells;
  for (qo_cons_t* cell = list; cell && n-- > 0; cell = cell->next_cons())
    if (!ev->_expand_and_fix(cell->part_car, fix, uses_outer)) return false;
  return true;
}

void QoEvaluatorBase::Forms::__do_syseval_quote(qo_element_t& form) {
  form = list2(symbol(SYM_SYS_EVAL_), list2(symbol(SYM_QUOTE), form));
}

// ---- the syntax of the special forms

bool QoEvaluatorBase::Forms::_expand_special(QoEvaluatorBase* ev, char const* name, qo_cons_t* args,
                                             bool fix, bool* uses_outer) {
  if (name == SYM_COND) return _expand_in_cond(ev, args, fix, uses_outer);
  if (name == SYM_FUNCTION) return _expand_in_function(ev, args, fix, uses_outer);
  if (name == SYM_GOTP) return _expand_in_gotp(ev, args, fix, uses_outer);
  if (name == SYM_LIST_BIND) return _expand_in_list_bind(ev, args, fix, uses_outer);
  if (name == SYM_MACROCALL) return _expand_in_macrocall(ev, args, fix, uses_outer);
  if (name == SYM_REGISTER_MACRO || name == SYM_DEFINE_SYMBOL_MACRO)
    return _expand_in_macro_definition(ev, name, args, fix, uses_outer);
  if (name == SYM_LET || name == SYM_LET2 || name == SYM_EXPORT_LET || name == SYM_EXPORT_LET2 ||
      name == SYM_BLIND_LET || name == SYM_BLIND_LET2)
    return _expand_in_lets(ev, name, args, fix, uses_outer);
  if (name == SYM_DYNAMIC_LET) return _expand_in_dynamic_let(ev, args, fix, uses_outer);
  if (name == SYM_IMPORT_LET) return _expand_in_import_let(ev, args, fix, uses_outer);
  if (name == SYM_SCOPE || name == SYM_SCOPE2) return _expand_in_scope(ev, args, fix, uses_outer);
  if (name == SYM_VALUES_BIND_ || name == SYM_VALUES_LIST_)
    return _expand_in_values(ev, name, args, fix, uses_outer);
  if (name == SYM_DEFVAR || name == SYM_DEFCONST)
    return _expand_skipping(ev, 1, args, fix, uses_outer);
  // The class and member names are names, even where a local has the name.
  if (name == SYM_DEFINE_MEMBER) return _expand_skipping(ev, 2, args, fix, uses_outer);
  if (name == SYM_GO || name == SYM_BLOCK || name == SYM_RETURN_FROM)
    return _expand_skipping(ev, 1, args, fix, uses_outer);
  if (name == SYM_TRY) return _expand_in_try(ev, args, fix, uses_outer);
  if (name == SYM_TAGBODY) return _expand_in_tagbody(ev, args, fix, uses_outer);
  if (name == SYM_EXIT) return _expand_in_exit(ev, args, fix, uses_outer);
  // A closure's code is fixed when the closure is compiled.
  if (name == SYM_LAMBDA || name == SYM_UNIQUE || name == SYM_DEFINE_CLASS || name == SYM_DELAY) {
    _note_unshareable(ev);
    return true;
  }
  return _expand_args(ev, args, fix, uses_outer);
}

bool QoEvaluatorBase::Forms::_expand_in_cond(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                             bool* uses_outer) {
  __condition_pusher__ condition(ev, "Expanding let(or let*) syntax...");
  if (!args) return true;
  int n = args->length();
  for (qo_cons_t* cell = args; cell && n-- > 0; cell = cell->next_cons()) {
    qo_cons_t* clause = cell->part_car.get_cons();
    if (!clause) return ev->error(false, "%s", qo_show_code(cell->part_car).c_str());
    if (!_expand_args(ev, clause, fix, uses_outer)) return false;
  }
  return true;
}

bool QoEvaluatorBase::Forms::_expand_in_function(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                                 bool* uses_outer) {
  __condition_pusher__ condition(ev, "Expanding function syntax...");
  int n = args ? args->length() : 0;
  if (n != 1) return ev->error(false, "wrong number of arguments %d", n);
  qo_element_t& name = args->part_car;
  if (!name.is_symbol()) return ev->error(false, "%s is not a symbol", qo_show_code(name).c_str());
  if (!fix) return true;
  bool outer = false;
  qo_localvar_index_t index;
  if (qo_var_t* var =
          ev->get_environ()->fetch_local_funcvar(name.symbol(), nullptr, &outer, &index)) {
    _note_unshareable(ev);
    if (!outer) {
      name.localvar(index);
      return true;
    }
    if (uses_outer) *uses_outer = true;
    var->import();
    _resolve(name, var);
    return true;
  }
  if (func_t* entry = ev->fetch_func(name.symbol())) name.voidptr(entry);
  return true;
}

bool QoEvaluatorBase::Forms::_expand_in_gotp(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                             bool* uses_outer) {
  __condition_pusher__ condition(ev, "expanding got? syntax");
  if (!args) return ev->error(false, "illegal syntax");
  if (!fix) return true;
  int n = args->length();
  for (qo_cons_t* cell = args; cell && n-- > 0; cell = cell->next_cons()) {
    if (!ev->_expand_and_fix(cell->part_car, true, uses_outer)) return false;
    qo_var_t* var = _resolved_variable(ev, cell->part_car);
    if (!var || !var->__is_lambdalist_parameter())
      return ev->error(false, "not a lambda-list parameter");
  }
  return true;
}

// Fixes what a template evaluates: the operands of the unquotes that stand
// at depth 0.
bool QoEvaluatorBase::Forms::_expand_in_back_quoted(QoEvaluatorBase* ev, int depth, qo_cons_t* list,
                                                    bool fix, bool* uses_outer) {
  if (!list) return true;
  if (qo_stack_exhausted()) return ev->error(false, "nesting too deep");
  int n = list->length();
  for (qo_cons_t* cell = list; cell && n-- > 0; cell = cell->next_cons()) {
    qo_cons_t* element = cell->part_car.get_cons();
    if (!element) continue;
    qo_element_t const& head = element->part_car;
    qo_cons_t* rest = element->next_cons();
    bool ok;
    if (is_symbol(head, SYM_SYS_BACK_QUOTE)) {
      ok = _expand_in_back_quoted(ev, depth + 1, rest, fix, uses_outer);
    } else if (is_symbol(head, SYM_SYS_UNQUOTE) || is_symbol(head, SYM_SYS_SPLICE)) {
      if (depth > 0)
        ok = _expand_in_back_quoted(ev, depth - 1, rest, fix, uses_outer);
      else
        ok = !rest || ev->_expand_and_fix(rest->part_car, fix, uses_outer);
    } else if (is_marker(head)) {
      if (depth == 0) return ev->error(false, "too much backslashes");
      ok = _expand_in_back_quoted(ev, depth - 1, rest, fix, uses_outer);
    } else {
      ok = _expand_in_back_quoted(ev, depth, element, fix, uses_outer);
    }
    if (!ok) return false;
  }
  return true;
}
