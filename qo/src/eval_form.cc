// Evaluation of fixed forms. Each kind of form is told apart by its tag and
// the annotation bits of its first cell; what a lookup finds is stored back
// into the form, so that a body evaluated again skips the lookup.
#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/promise.h"
#include "qo/symbol.h"

bool QoEvaluatorBase::_eval(qo_element_t& form, bool tail_end) {
  // Here every live value is reachable from the stack, the environment and
  // the locked code.
  if (QoAllocatorBase::gc_required()) GCAdmin.gc_start();
  if (!stack->room(1)) return error(true, "value stack overflow");
  switch (form.elem_type) {
    case QO_LOCALVAR: {
      qo_var_t* var = get_environ()->get_local_var(form.localvar_index());
      // The fixing pass and the special forms disagree on the records.
      if (!var) return error(true, "INTERNAL-ERROR: ?? eval");
      stack->push(var->get());
      return true;
    }
    case QO_SYMBOL:
      return _eval_symbol(form);
    case QO_DYNAMIC:
      break;
    default:
      stack->push(form);
      return true;
  }
  qo_base_t* object = form.get_dynamic();
  if (object->is_var()) {
    stack->push(static_cast<qo_var_t*>(object)->get());
    return true;
  }
  if (!object->is_cons()) {
    stack->push(form);
    return true;
  }
  if (native_stack.exhausted()) return error(true, "nesting too deep");
  return _eval_cons(form, static_cast<qo_cons_t*>(object), tail_end);
}

// Names beginning with "*" may be rebound dynamically: they are looked up
// every time. Any other name is replaced by the variable it found.
bool QoEvaluatorBase::_eval_symbol(qo_element_t& form) {
  char const* name = form.symbol();
  qo_var_t* var = get_environ()->fetch_dynamic_var(name);
  if (!var) return error(true, "unbound variable %s\n", name);
  stack->push(var->get());
  if (name[0] != '*') _resolve(form, var);
  return true;
}

bool QoEvaluatorBase::_eval_cons(qo_element_t& form, qo_cons_t* cons, bool tail_end) {
  qo_cons_t* args = cons->next_cons();
  qo_element_t& head = cons->part_car;
  if (cons->attr.__cons_has_special_func) {
    special_func_t handler = static_cast<special_entry_t*>(head.voidptr())->second;
    if (!cons->attr.__maybe_static) return (this->*handler)(args, tail_end);
    if (!(this->*handler)(args, tail_end)) return false;
    // A lambda form whose closure captures nothing is that closure from now on.
    qo_closure_t* closure = stack->peep()->get_closure();
    if (!closure) return true;
    if (closure->is_lexical())
      cons->attr.__maybe_static = 0;
    else
      form = *stack->peep();
    return true;
  }
  if (cons->attr.__cons_has_func)
    return _call_entry(static_cast<func_t*>(head.voidptr()), args, tail_end);
  if (cons->attr.__cons_return_car) {
    stack->push(head);
    return true;
  }
  if (cons->attr.__cons_has_closure)
    return _call(tail_end, args, nullptr, head.get_closure(), nullptr, false);
  if (cons->attr.__cons_has_lambda_expr) {
    auto lambda = special_func_map.find(SYM_LAMBDA);
    if (lambda == special_func_map.end()) return error(true, "function not found %s\n", SYM_LAMBDA);
    if (!(this->*lambda->second)(head.get_cons()->next_cons(), false)) return false;
    qo_element_t fn = stack->pop();
    qo_closure_t* closure = fn.get_closure();
    if (!closure) return error(true, "INTERNAL-ERROR: ?? eval");
    QoGuardedPointer<qo_closure_t> lock(closure);  // the arguments may collect garbage
    if (!closure->is_lexical()) {
      cons->attr.__cons_has_lambda_expr = 0;
      cons->attr.__cons_has_closure = 1;
      head = fn;
    }
    return _call(tail_end, args, nullptr, closure, nullptr, false);
  }
  if (cons->attr.__cons_has_closure_returner) {
    if (!_eval(head, false)) return false;
    qo_element_t fn = stack->pop();
    QoGuardedPointer<qo_base_t> lock(fn.owned());
    if (!fn.is_a_function())
      return error(true, "INTERNAL-ERROR: %s is not a function", fn.show(false).c_str());
    return _call(tail_end, args, fn.get_sysfunc(), fn.get_closure(), fn.get_method_closure(),
                 false);
  }
  if (!head.is_symbol()) return error(true, "not a symbol %s\n", qo_show_code(head).c_str());
  func_t* entry = fetch_func(head.symbol());
  if (!entry) return error(true, "function not found %s\n", head.symbol());
  // The code may outlive this evaluator: it keeps the entry's tables.
  if (qo_code_tables_set* tables = _running_code_tables()) tables->add(code_tables.get());
  cons->attr.__cons_has_func = 1;
  head.voidptr(entry);
  return _call_entry(entry, args, tail_end);
}

qo_code_tables_set* QoEvaluatorBase::_running_code_tables() {
  auto const& frames = get_environ()->traceinfos;
  for (auto t = frames.rbegin(); t != frames.rend(); ++t) {
    if (t->is_promise) return &t->promise->tables;
    if (t->is_closure && t->closure)
      return t->closure->shares ? &t->closure->shares->tables : &t->closure->tables;
  }
  return nullptr;
}

bool QoEvaluatorBase::_call_entry(func_t* entry, qo_cons_t* args, bool tail_end) {
  qo_var_t* cell = entry->get_variable();
  // A built-in is no object: it needs neither a count nor a lock.
  if (qo_sysfunc_t builtin = cell ? cell->get().get_sysfunc() : nullptr)
    return _call(tail_end, args, builtin, nullptr, nullptr, false);
  // Counted and locked: the arguments may rebind the name or collect garbage.
  qo_element_t fn = entry->get_value();
  if (!fn.is_a_function()) {
    fn = _entry_here(entry)->get_value();
    if (!fn.is_a_function()) return error(true, "function not found: %s", entry->function_symbol);
  }
  QoGuardedPointer<qo_base_t> lock(fn.owned());
  return _call(tail_end, args, fn.get_sysfunc(), fn.get_closure(), fn.get_method_closure(), false);
}
