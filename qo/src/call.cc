// Evaluation of fixed forms and the call protocol, in one unit so that the
// path of a call form compiles into few calls. Each kind of form is told
// apart by its tag and the annotation bits of its first cell; what a lookup
// finds is stored back into the form, so that a body evaluated again skips
// the lookup. Every call path consumes its arguments and leaves exactly one
// result, none on failure, whatever fails on the way.
#include "call.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <new>
#include <stdexcept>

#include "eval_forms.h"
#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/promise.h"
#include "qo/symbol.h"

// The call path of a list form is compiled flat, inlined into one frame.
// Under AddressSanitizer, with a red zone around every local, that frame
// would grow too large for deep recursion: it stays layered there.
#if defined(__SANITIZE_ADDRESS__)
#define QO_FLAT_CALL_PATH
#else
#define QO_FLAT_CALL_PATH __attribute__((flatten))
#endif

namespace {

char const* const ANONYMOUS = "<closure anonymous>";

// The instance a method runs on, as its first argument.
qo_element_t instance_of(qo_method_closure_t const* m) {
  qo_element_t v;
  if (m->instance) v.set_dynamic(m->instance);
  return v;
}

}  // namespace

// ---- forms

bool QoEvaluatorBase::_eval(qo_element_t& form, bool tail_end) {
  // A list form with room on the stack, no collection due and the native
  // stack deep enough goes on at once, and so does a local variable or a
  // constant with room for its value: the checks of _eval_other, in their
  // order, would find nothing else to do. This path saves no registers.
  if (form.elem_type == QO_DYNAMIC) {
    if (form.data.dynamic_object->is_cons() && stack.has_free_slot() &&
        !QoAllocatorBase::gc_required() && !native_stack.exhausted()) {
      qo_cons_t* cons = static_cast<qo_cons_t*>(form.data.dynamic_object);
      // A special form goes straight to its handler, without the large frame
      // of the call path; a lambda form that may become its closure does not.
      if (cons->attr.__cons_has_special_func && !cons->attr.__maybe_static) {
        special_func_t handler = static_cast<special_entry_t*>(cons->part_car.voidptr())->second;
        return handler(this, cons->next_cons(), tail_end);
      }
      return Calls::_eval_cons(this, form, cons, tail_end);
    }
  } else if (form.elem_type == QO_LOCALVAR) {
    if (stack.has_free_slot() && form.localvar_index().level == 0)
      if (qo_var_t* var = get_environ()->get_local_var(form.localvar_index())) {
        stack.push_free(var->get());
        return true;
      }
  } else if (form.elem_type != QO_SYMBOL && stack.has_free_slot()) {
    stack.push_free(form);
    return true;
  }
  return Calls::_eval_other(this, form, tail_end);
}

bool QoEvaluatorBase::Calls::_eval_other(QoEvaluatorBase* ev, qo_element_t& form, bool tail_end) {
  if (!ev->stack.room(1)) return ev->error(true, "value stack overflow");
  switch (form.elem_type) {
    case QO_LOCALVAR: {
      qo_var_t* var = ev->get_environ()->get_local_var(form.localvar_index());
      // The fixing pass and the special forms disagree on the records.
      if (!var) return ev->error(true, "INTERNAL-ERROR: ?? eval");
      ev->stack.push(var->get());
      return true;
    }
    case QO_SYMBOL:
    case QO_DYNAMIC:
      break;
    default:
      ev->stack.push(form);
      return true;
  }
  // Here every live value is reachable from the stack, the environment and
  // the locked code. A local variable or a constant allocates nothing: a
  // collection that is due waits for the next form that may.
  if (QoAllocatorBase::gc_required()) GCAdmin.gc_start();
  if (form.elem_type == QO_SYMBOL) return _eval_symbol(ev, form);
  qo_base_t* object = form.get_dynamic();
  if (object->is_var()) {
    ev->stack.push(static_cast<qo_var_t*>(object)->get());
    return true;
  }
  if (!object->is_cons()) {
    ev->stack.push(form);
    return true;
  }
  if (ev->native_stack.exhausted()) return ev->error(true, "nesting too deep");
  return _eval_cons(ev, form, static_cast<qo_cons_t*>(object), tail_end);
}

// Names beginning with "*" may be rebound dynamically: they are looked up
// every time. Any other name is replaced by the variable it found.
bool QoEvaluatorBase::Calls::_eval_symbol(QoEvaluatorBase* ev, qo_element_t& form) {
  char const* name = form.symbol();
  qo_var_t* var = ev->get_environ()->fetch_dynamic_var(name);
  if (!var) return ev->error(true, "unbound variable %s\n", name);
  ev->stack.push(var->get());
  if (name[0] != '*') Forms::_resolve(form, var);
  return true;
}

QO_FLAT_CALL_PATH bool QoEvaluatorBase::Calls::_eval_cons(QoEvaluatorBase* ev, qo_element_t& form,
                                                          qo_cons_t* cons, bool tail_end) {
  qo_cons_t* args = cons->next_cons();
  qo_element_t& head = cons->part_car;
  if (cons->attr.__cons_has_special_func) {
    special_func_t handler = static_cast<special_entry_t*>(head.voidptr())->second;
    if (!cons->attr.__maybe_static) return handler(ev, args, tail_end);
    if (!handler(ev, args, tail_end)) return false;
    // A lambda form whose closure captures nothing is that closure from now on.
    qo_closure_t* closure = ev->stack.peep()->get_closure();
    if (!closure) return true;
    if (closure->is_lexical())
      cons->attr.__maybe_static = 0;
    else
      form = *ev->stack.peep();
    return true;
  }
  if (cons->attr.__cons_has_func)
    return _call_entry(ev, static_cast<func_t*>(head.voidptr()), args, tail_end);
  if (cons->attr.__cons_return_car) {
    ev->stack.push(head);
    return true;
  }
  if (cons->attr.__cons_has_closure)
    return ev->_call(tail_end, args, nullptr, head.get_closure(), nullptr, false);
  if (cons->attr.__cons_has_lambda_expr) {
    auto lambda = ev->special_func_map.find(SYM_LAMBDA);
    if (lambda == ev->special_func_map.end())
      return ev->error(true, "function not found %s\n", SYM_LAMBDA);
    if (!lambda->second(ev, head.get_cons()->next_cons(), false)) return false;
    qo_element_t fn = ev->stack.pop();
    qo_closure_t* closure = fn.get_closure();
    if (!closure) return ev->error(true, "INTERNAL-ERROR: ?? eval");
    QoGuardedPointer<qo_closure_t> lock(closure);  // the arguments may collect garbage
    if (!closure->is_lexical()) {
      cons->attr.__cons_has_lambda_expr = 0;
      cons->attr.__cons_has_closure = 1;
      head = fn;
    }
    return ev->_call(tail_end, args, nullptr, closure, nullptr, false);
  }
  if (cons->attr.__cons_has_closure_returner) {
    if (!ev->_eval(head, false)) return false;
    qo_element_t fn = ev->stack.pop();
    QoGuardedPointer<qo_base_t> lock(fn.owned());
    if (!fn.is_a_function())
      return ev->error(true, "INTERNAL-ERROR: %s is not a function", fn.show(false).c_str());
    return ev->_call(tail_end, args, fn.get_sysfunc(), fn.get_closure(), fn.get_method_closure(),
                     false);
  }
  if (!head.is_symbol()) return ev->error(true, "not a symbol %s\n", qo_show_code(head).c_str());
  func_t* entry = ev->fetch_func(head.symbol());
  if (!entry) return ev->error(true, "function not found %s\n", head.symbol());
  // The code may outlive this evaluator: it keeps the entry's tables.
  if (qo_code_tables_set* tables = _running_code_tables(ev)) tables->add(ev->code_tables.get());
  cons->attr.__cons_has_func = 1;
  head.voidptr(entry);
  return _call_entry(ev, entry, args, tail_end);
}

qo_code_tables_set* QoEvaluatorBase::Calls::_running_code_tables(QoEvaluatorBase* ev) {
  auto const& frames = ev->get_environ()->traceinfos;
  for (auto t = frames.rbegin(); t != frames.rend(); ++t) {
    if (t->is_promise) return &t->promise->tables;
    if (t->is_closure && t->closure)
      return t->closure->shares ? &t->closure->shares->tables : &t->closure->tables;
  }
  return nullptr;
}

bool QoEvaluatorBase::Calls::_call_entry(QoEvaluatorBase* ev, func_t* entry, qo_cons_t* args,
                                         bool tail_end) {
  qo_var_t* cell = entry->get_variable();
  // A built-in is no object: it needs neither a count nor a lock.
  if (qo_sysfunc_t builtin = cell ? cell->get().get_sysfunc() : nullptr) {
    if (qo_direct_call_t direct = entry->direct_call(builtin))
      return _call_direct(ev, tail_end, args, builtin, direct);
    return ev->_call(tail_end, args, builtin, nullptr, nullptr, false);
  }
  if (!cell || !cell->get().is_a_function()) {
    cell = _entry_here(ev, entry)->get_variable();
    if (!cell || !cell->get().is_a_function())
      return ev->error(true, "function not found: %s", entry->function_symbol);
  }
  // The function is read in place; what owns it is counted and locked, since
  // the arguments may rebind the name or collect garbage.
  qo_element_t const& fn = cell->get();
  QoSmartGuardedPointer<qo_base_t> hold(fn.owned());
  return ev->_call(tail_end, args, fn.get_sysfunc(), fn.get_closure(), fn.get_method_closure(),
                   false);
}

qo_element_t const* QoEvaluatorBase::Calls::_operand(QoEvaluatorBase* ev, qo_element_t& form) {
  switch (form.elem_type) {
    case QO_LOCALVAR: {
      qo_var_t* var = ev->get_environ()->get_local_var(form.localvar_index());
      return var ? &var->get() : nullptr;
    }
    case QO_SYMBOL:
    case QO_DYNAMIC:
      return nullptr;
    default:
      return &form;
  }
}

bool QoEvaluatorBase::Calls::_call_direct(QoEvaluatorBase* ev, bool tail_end, qo_cons_t* args,
                                          qo_sysfunc_t fn, qo_direct_call_t direct) {
  // Two operands read in place need not be pushed either; the stack must
  // have had room for them, as when they are pushed.
  if (qo_cons_t* second = args ? args->next_cons() : nullptr; second && !second->next_cons()) {
    qo_element_t const* a = _operand(ev, args->part_car);
    qo_element_t const* b = a ? _operand(ev, second->part_car) : nullptr;
    if (b && ev->stack.room(2) && !ev->native_stack.exhausted()) {
      qo_element_t result = direct(*a, *b);
      if (result.is_not_none()) {
        ev->stack.clear_aux_values();
        ev->stack.push(std::move(result));
        return true;
      }
    }
  }
  int n = 0;
  if (!ev->_eval_list(args, &n)) return false;
  // Nothing runs while the direct call answers: no frame, name or mark is
  // seen. A stack too deep fails in the call as it would for any built-in.
  if (n == 2 && !ev->native_stack.exhausted()) {
    qo_element_t* argv = ev->stack.peep(2);
    qo_element_t result = direct(argv[0], argv[1]);
    if (result.is_not_none()) {
      ev->stack.replace(2, std::move(result));
      return true;
    }
  }
  return ev->_fcall(tail_end, n, fn, nullptr);
}

// ---- calling a built-in or a closure

bool QoEvaluatorBase::_fcall(bool tail_end, int argc, qo_sysfunc_t fn, qo_closure_t* closure) {
  if (native_stack.exhausted()) {
    stack.pop(argc);
    return error(true, "nesting too deep");
  }
  if (argc == 0 && !stack.room(1)) return error(true, "value stack overflow");
  if (Calls::_exit_requested(this, argc)) return false;
  // An allocation failure anywhere inside the call fails this call alone:
  // the frames, names and values it left behind are dropped. A standard
  // container asked to grow past its maximum size fails the same way.
  qo_entry_marks_t marks(this, argc);
  try {
    return closure ? Calls::_fcall_closure(this, tail_end, argc, closure)
                   : Calls::_fcall_builtin(this, tail_end, argc, fn);
  } catch (std::bad_alloc const&) {
  } catch (std::length_error const&) {
  }
  marks.unwind();
  Calls::_out_of_memory(
      this, closure ? call_entry_t{nullptr, closure->name ? closure->name : ANONYMOUS, true}
                    : call_entry_t{fn, nullptr});
  stack.push_failure();
  return false;
}

qo_entry_marks_t::qo_entry_marks_t(QoEvaluatorBase* ev, int arguments)
    : ev(ev),
      frames(ev->get_environ()->mark()),
      names(ev->call_stack.size()),
      values(ev->stack.size() - arguments) {}

void qo_entry_marks_t::unwind() const {
  while (ev->call_stack.size() > names) ev->call_stack.pop_back();
  ev->get_environ()->restore(frames);
  ev->stack.pop(ev->stack.size() - values);
}

// Reports the failure as the failed call's own, naming it innermost.
void QoEvaluatorBase::Calls::_out_of_memory(QoEvaluatorBase* ev, call_entry_t const& failed) {
  size_t names = ev->call_stack.size();
  try {
    ev->call_stack.push_back(failed);
    ev->raise_error("out of memory");
  } catch (std::bad_alloc const&) {
    ev->interruption.error_msg = "out of memory";  // fits the string's own buffer
    ev->interruption.conditions = nullptr;
    ev->interruption.place = qo_error_place_t();
    ev->interruption.interrupt_type = QO_INT_ERROR;
  }
  if (ev->call_stack.size() > names) ev->call_stack.pop_back();
}

bool QoEvaluatorBase::Calls::_fcall_builtin(QoEvaluatorBase* ev, bool tail_end, int argc,
                                            qo_sysfunc_t fn) {
  call_entry_t const entry{fn, nullptr};  // an lvalue: its push_back inlines
  ev->call_stack.push_back(entry);
  size_t depth = ev->call_stack.size();
  ev->get_environ()->enter(fn);
  qo_element_t result = fn(argc, ev->stack.peep(argc), ev, tail_end);
  // A built-in that handed its call on with tail_end_funcall has ended its
  // frame and removed its arguments itself.
  if (ev->call_stack.size() == depth) {
    ev->get_environ()->leave();
    ev->call_stack.pop_back();
    ev->stack.pop(argc);
  }
  if (result.is_none() && ev->interruption.interrupt_type == QO_INT_RETURN_SYSFUNC &&
      ev->interruption.return_from_sysfunc == fn) {
    result = ev->interruption.result;
    ev->capture_interruption();
  }
  bool ok = result.is_not_none();
  ev->stack.push(std::move(result));
  return ok;
}

bool QoEvaluatorBase::Calls::_fcall_closure(QoEvaluatorBase* ev, bool tail_end, int argc,
                                            qo_closure_t* closure) {
  QoSmartGuardedPointer<qo_closure_t> running(closure);  // whatever the body rebinds
  if (closure->not_compiled) {
    __condition_pusher__ condition(ev, "compiling lazy function...");
    if (!Forms::_compile_closure(ev, closure)) {
      ev->stack.pop(argc);
      ev->stack.push_failure();
      return false;
    }
  }
  Environment* env = ev->get_environ();
  qo_element_t result;
  for (;;) {
    if (closure->local_count == 0 && argc > 0) {
      ev->stack.pop(argc);
      return ev->error(true, "too many args for %s (takes 0, got %d)", closure->show(false).c_str(),
                       argc);
    }
    env->enter_closure(closure, tail_end);
    int captured_level = -1;
    if (!closure->captured.empty()) {
      captured_level = env->get_current_lexical_level();
      env->localdef_begin();
      for (auto& [name, var] : closure->captured) env->create_local_var(name, var, true);
      env->localdef_end();
    }
    call_entry_t const entry{nullptr, closure->name ? closure->name : ANONYMOUS, true};
    ev->call_stack.push_back(entry);
    if (closure->local_count != 0) {
      // Required parameters alone take their arguments over by moving them.
      bool moved = closure->required_count >= 0;
      bool bound = moved ? ev->ll_op_required(closure->lambda_list, closure->required_count, argc)
                         : ev->ll_op(closure->lambda_list, argc);
      if (!bound) {
        if (captured_level >= 0) env->reduce(captured_level);
        ev->call_stack.pop_back();
        env->leave_closure();
        ev->stack.pop(argc);
        ev->stack.push_failure();
        return false;
      }
      if (moved)
        ev->stack.drop_moved(argc);
      else
        ev->stack.pop(argc);
    }
    result.nil();
    // A closure that shares its compiled body runs its owner's.
    std::list<qo_element_t>& body = closure->shares ? closure->shares->body : closure->body;
    for (auto form = body.begin(); form != body.end();) {
      bool last = std::next(form) == body.end();
      ev->_eval(*form, last);
      result = last ? ev->stack.pop_without_clear_aux_values() : ev->stack.pop();
      if (result.is_none()) break;
      ++form;
    }
    if (captured_level >= 0) env->reduce(captured_level);
    ev->call_stack.pop_back();
    env->leave_closure();
    if (result.is_not_none()) break;
    if (ev->interruption.interrupt_type == QO_INT_TAIL_CALL &&
        ev->interruption.tail_recursion.closure == closure) {
      argc = ev->interruption.tail_recursion.argc;  // the new arguments are on top
      ev->capture_interruption();
      if (_exit_requested(ev, argc)) return false;
      continue;
    }
    if (ev->interruption.interrupt_type == QO_INT_RETURN_CLOSURE &&
        ev->interruption.return_from_closure == closure) {
      result = ev->interruption.result;
      ev->capture_interruption();
    }
    break;
  }
  bool ok = result.is_not_none();
  ev->stack.push(std::move(result));
  return ok;
}

namespace {

constexpr long long GRACE_NS = 1'000'000'000;

long long steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Measured here, on the path a request takes, so that the step that meets no
// request stays one load and a branch.
bool QoEvaluatorBase::Calls::_in_cleanup_grace(QoEvaluatorBase* ev) {
  std::atomic_thread_fence(std::memory_order_acquire);  // sees the reset of a new request
  const long long now = steady_ns();
  long long first = 0;
  if (ev->request_met_at.compare_exchange_strong(first, now, std::memory_order_relaxed))
    first = now;
  return ev->cleanups_running.load(std::memory_order_relaxed) > 0 && now - first < GRACE_NS;
}

bool QoEvaluatorBase::in_exit_request_grace() noexcept {
  if (!exit_requested() || cleanups_running.load(std::memory_order_relaxed) == 0) return false;
  // Cleanup code that waits where the request found it (a read, a long call) takes no step: its
  // grace starts at this look, as it would at its first step.
  const long long now = steady_ns();
  long long first = 0;
  if (request_met_at.compare_exchange_strong(first, now, std::memory_order_relaxed)) first = now;
  return now - first < GRACE_NS;
}

bool QoEvaluatorBase::Calls::_take_requested_exit(QoEvaluatorBase* ev, int argc) {
  ev->request_steps.fetch_add(1, std::memory_order_relaxed);
  if (_in_cleanup_grace(ev)) return false;
  ev->stack.pop(argc);
  ev->interruption.interrupt_type = QO_INT_EXIT;
  ev->interruption.requested = true;
  ev->stack.push_failure();
  return true;
}

// ---- call forms

bool QoEvaluatorBase::Calls::_method_function(QoEvaluatorBase* ev, qo_method_closure_t* m,
                                              qo_sysfunc_t& fn, qo_closure_t*& closure) {
  qo_element_t value = m->var ? m->var->get() : qo_element_t();
  fn = value.get_sysfunc();
  closure = value.get_closure();
  if (fn || closure) return true;
  return ev->error(false, "%s is not a function", value.show(false).c_str());
}

void QoEvaluatorBase::Calls::_record_tail_call(QoEvaluatorBase* ev, int argc,
                                               qo_closure_t* closure) {
  ev->interruption.interrupt_type = QO_INT_TAIL_CALL;
  ev->interruption.tail_recursion.argc = argc;
  ev->interruption.tail_recursion.closure = closure;
}

bool QoEvaluatorBase::_call(bool tail_end, qo_cons_t* args, qo_sysfunc_t fn, qo_closure_t* closure,
                            qo_method_closure_t* method, bool args_evaluated) {
  int n = 0;
  if (method) {
    if (!Calls::_method_function(this, method, fn, closure)) {
      stack.push_failure();
      return false;
    }
    if (!stack.room(1)) return error(true, "value stack overflow");
    stack.push(instance_of(method));
    n = 1;
  }
  if (!args_evaluated) {
    int k = 0;
    if (!_eval_list(args, &k)) {
      stack.left_shift(1, n);
      return false;
    }
    n += k;
  } else if (args) {
    qo_list_shape shape = args->shape();
    if (shape.circular || !stack.room(shape.cells)) {
      stack.pop(n);
      return error(true, shape.circular ? "circular list" : "value stack overflow");
    }
    for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) stack.push(cell->part_car);
    n += shape.cells;
  }
  if (tail_end && closure && get_environ()->can_tail_end_recursive_call(closure)) {
    Calls::_record_tail_call(this, n, closure);
    stack.push_failure();
    return false;
  }
  return _fcall(tail_end, n, fn, closure);
}

bool QoEvaluatorBase::_eval_list(qo_cons_t* forms, int* count) {
  int n = 0;
  for (qo_cons_t* cell = forms; cell; cell = cell->next_cons()) {
    ++n;
    if (!_eval(cell->part_car, false)) {
      stack.pop(n);
      stack.push_failure();
      return false;
    }
    // An argument is one value: its extra values must not reach the next
    // argument or the callee's result.
    stack.clear_aux_values();
  }
  *count = n;
  return true;
}

// ---- calling function values

qo_element_t QoEvaluatorBase::_funcall(bool tail_end, qo_element_t fn, int argc, bool keep_values) {
  return caller_t(this, fn).call(tail_end, argc, keep_values);
}

qo_element_t QoEvaluatorBase::caller_t::call(bool tail_end, int argc, bool keep_values) const {
  Stack& stack = ev->stack;
  int lost = stack.take_dropped();
  if (lost > 0 || argc < 0 || argc > stack.size()) {
    // Arguments were refused by a full stack: drop the ones that made it.
    stack.pop(lost > 0 ? argc - lost : 0);
    return ev->return_error("value stack overflow");
  }
  qo_sysfunc_t f = builtin;
  qo_closure_t* c = closure;
  if (!f && !c) {
    qo_method_closure_t* m = fn.get_method_closure();
    if (!m || !Calls::_method_function(ev, m, f, c)) {
      stack.pop(argc);
      return qo_element_t().none();
    }
    if (!stack.room(1)) {
      stack.pop(argc);
      return ev->return_error("value stack overflow");
    }
    stack.insert(argc, instance_of(m));
    ++argc;
  }
  ev->_fcall(tail_end, argc, f, c);
  return keep_values ? stack.pop_without_clear_aux_values() : stack.pop();
}

qo_element_t QoEvaluatorBase::_funcall(bool tail_end, qo_element_t fn, int argc, qo_element_t* argv,
                                       bool keep_values) {
  if (!fn.is_a_function()) return qo_element_t().none();
  qo_sysfunc_t f = fn.get_sysfunc();
  qo_closure_t* closure = fn.get_closure();
  qo_method_closure_t* m = fn.get_method_closure();
  if (m && !Calls::_method_function(this, m, f, closure)) return qo_element_t().none();
  int n = argc + (m ? 1 : 0);
  if (argc < 0 || !stack.room(n)) return return_error("value stack overflow");
  if (m) stack.push(instance_of(m));
  for (int i = 0; i < argc; ++i) stack.push(argv[i]);
  _fcall(tail_end, n, f, closure);
  return keep_values ? stack.pop_without_clear_aux_values() : stack.pop();
}

qo_element_t QoEvaluatorBase::_funcall(bool tail_end, qo_element_t fn,
                                       QoSmartGuardedPointer<qo_cons_t> args, bool keep_values) {
  if (!fn.is_a_function()) return qo_element_t().none();
  qo_sysfunc_t f = fn.get_sysfunc();
  qo_closure_t* closure = fn.get_closure();
  qo_method_closure_t* m = fn.get_method_closure();
  if (m && !Calls::_method_function(this, m, f, closure)) return qo_element_t().none();
  qo_list_shape shape = args ? args->shape() : qo_list_shape{0, false, 0};
  if (shape.circular) return return_error("circular list");
  int n = shape.cells + (m ? 1 : 0);
  if (!stack.room(n)) return return_error("value stack overflow");
  if (m) stack.push(instance_of(m));
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) stack.push(cell->part_car);
  _fcall(tail_end, n, f, closure);
  return keep_values ? stack.pop_without_clear_aux_values() : stack.pop();
}

qo_element_t QoEvaluatorBase::protect_funcall(qo_element_t fn, int argc, bool keep_values) {
  qo_element_t result = _funcall(false, fn, argc, keep_values);
  if (result.is_none()) capture_interruption();
  return result;
}

qo_element_t QoEvaluatorBase::tail_end_funcall(bool tail_end, int own_argc, qo_element_t const& fn,
                                               int argc) {
  if (!tail_end) return _funcall(false, fn, argc, true);
  qo_element_t callee = fn;  // fn may be one of the arguments about to go
  get_environ()->leave();
  call_stack.pop_back();
  stack.left_shift(argc, own_argc);
  qo_closure_t* closure = callee.get_closure();
  if (closure && get_environ()->can_tail_end_recursive_call(closure)) {
    Calls::_record_tail_call(this, argc, closure);
    return qo_element_t().none();
  }
  return _funcall(true, callee, argc, true);
}

bool QoEvaluatorBase::global_variable_bound(char const* name) {
  return get_environ()->fetch_global_var(name) != nullptr;
}
