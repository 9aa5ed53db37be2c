// The evaluator: the value stack and the call protocol, the environment, the
// function table with the names of the built-ins, the pending interruption
// and the four top-level handlers, the class registry. `QoEvaluator` adds the
// built-in library. The special forms, the fixing pass and the call path are
// private, declared under qo/src (eval_forms.h, call.h).
//
// Protocol: evaluating a form pushes exactly one value; a call consumes its
// arguments, the topmost values, and pushes exactly one result; a failure
// pushes none and leaves exactly one pending interruption. A built-in that
// calls a script function pushes the arguments with `set_argument` and calls
// `funcall(fn, count, false)`; an answer of none means the callee failed with
// its interruption pending.
#ifndef QO_EVAL_H
#define QO_EVAL_H

#include <atomic>
#include <cstdarg>
#include <deque>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qo/builtin.h"
#include "qo/data.h"
#include "qo/depth.h"
#include "qo/gc.h"
#include "qo/iexp.h"
#include "qo/interrupt.h"
#include "qo/stack.h"

// Parses a lambda list (null for the empty list) into a chain the caller
// owns; `count`, when given, receives the number of distinct names. Null for
// a malformed list and for one that names no parameter (qo/lambdalist.h).
llstruct_t* parse_lambdalist(qo_cons_t* list, short* count);

struct func_register_t;  // qo/builtin.h
class qo_promise_t;       // qo/promise.h
class qo_scope_object_t;  // qo/scope_object.h

class QoEvaluatorBase {
 public:
  using Stack = QoValueStack;
  using interrupt_t = qo_interrupt_t;
  class Environment;  // qo/environ.h

  // The stack of environments; an evaluator pushes exactly one, when it is made.
  class _environ_manager_class {
   public:
    _environ_manager_class() = default;
    _environ_manager_class(_environ_manager_class const&) = delete;
    _environ_manager_class& operator=(_environ_manager_class const&) = delete;
    ~_environ_manager_class();
    Environment* push_environ(QoEvaluatorBase* evaluator);
    Environment* get_environ() const { return env; }
    // Destroys the current environment; the next one becomes current.
    void __delete_environ();

   private:
    std::deque<Environment*> environs;
    Environment* env = nullptr;
  };

  // One entry of the call stack: a running built-in, or a text (a closure's
  // name, "<closure anonymous>" or a condition).
  struct call_entry_t {
    qo_sysfunc_t builtin;  // null for a text
    char const* text;
    bool closure = false;  // the text names a running closure
  };

  // One entry of the function table. The table is node-based and entries are
  // never removed, so call forms may keep pointers to them.
  struct func_t {
    unsigned _is_macro : 1;
    QoSmartGuardedPointer<qo_var_t> var;  // the function cell; null until first bound
    char const* function_symbol;

    func_t() : _is_macro(0), function_symbol(nullptr) {}
    // Each makes the cell when missing.
    void bind_builtin_func(qo_sysfunc_t f);
    void bind_closure(qo_closure_t* c);  // null unbinds: the cell holds nil
    qo_var_t* get_variable() const { return var; }
    void set_macro_flag(bool on) {
      _is_macro = on;
      ++code_generation;
    }
    bool is_macro() const { return _is_macro; }
    // What the cell holds of that kind; null when something else or no cell.
    qo_sysfunc_t builtin_func() const;
    qo_closure_t* closure() const;
    qo_method_closure_t* method_closure() const;
    // Whether the cell holds a built-in, a closure or a method closure.
    bool fboundp() const;
    // The cell's value; nil without a cell.
    qo_element_t get_value() const;
    // The direct call of the built-in f, looked up when the cell holds
    // another built-in than at the last call.
    qo_direct_call_t direct_call(qo_sysfunc_t f) {
      if (f != direct_of) {
        direct = qo_direct_call(f);
        direct_of = f;
      }
      return direct;
    }

   private:
    qo_sysfunc_t direct_of = nullptr;
    qo_direct_call_t direct = nullptr;
  };

  // One class made by define-class: the member records and the indexes of
  // the members that play the special roles (-1 for none). The instances
  // share the index map, which outlives a redefinition or the evaluator.
  struct class_def_t {
    int16_t n_members = 0;
    int16_t initializer_ind = -1;
    int16_t finalizer_ind = -1;
    int16_t indexer_ind = -1;
    int16_t writer_ind = -1;
    int16_t formatter_ind = -1;
    int16_t hasher_ind = -1;
    int16_t equal_comparer_ind = -1;
    std::unique_ptr<qo_method_closure_t[]> members;
    std::shared_ptr<std::map<char const*, int16_t> const> index_map;
  };

  // The class registry; it owns the records and keeps their member variables
  // alive through collections.
  class ClassManager : public QoGCWorker {
   public:
    void gc_work() override;
    std::map<char const*, class_def_t> classes;
  };

  // A special form's handler: it receives the argument forms unevaluated.
  using special_func_t = bool (*)(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);

  explicit QoEvaluatorBase(int stack_capacity = QO_STACK_CAPACITY);
  QoEvaluatorBase(QoEvaluatorBase const&) = delete;
  QoEvaluatorBase& operator=(QoEvaluatorBase const&) = delete;

  // ---- running scripts: reading and evaluating at top level

  // Reads every form of in and evaluates it at top level; a failing form
  // stops the run unless `continue_on_failure`. A syntax error is reported
  // through the error handler and stops the run. True when every form
  // succeeded and the text was read to its end.
  virtual bool _interpret(std::istream* in, bool continue_on_failure);

  // Handlers a host overrides to report what reaches the top level uncaught.
  virtual void system_error_handler(char const* message, qo_cons_t* conditions);
  virtual void system_exception_handler(qo_element_t tag, qo_element_t value);
  virtual qo_element_t system_break_handler(qo_cons_t* conditions);  // nil
  virtual void system_exit_handler(qo_element_t value);
  virtual ~QoEvaluatorBase();
  // Called once, after the host has registered its built-ins.
  virtual bool prepare();

  // ---- running scripts: the interpret family and top-level evaluation

  // _interpret over a stream or a text; no file is being interpreted meanwhile.
  virtual bool interpret(std::istream* in, bool continue_on_failure);
  // _interpret over the file make_absolute_path(file) names, which relative
  // names met meanwhile are resolved against. A file that is no readable
  // regular file answers false with "could not open file %s" pending and no
  // handler called.
  virtual bool interpret(char const* file, bool continue_on_failure);
  virtual bool interpret_strings(char const* text, bool continue_on_failure);
  // Expands, fixes and evaluates a copy of form; true when its value is not
  // none, and the value goes to *result_out when given. At top level the
  // form runs in a frame of its own and what fails it is reported: an error
  // or a non-local exit that found no target through the error handler, an
  // uncaught throw through the exception handler; the interruption is
  // cleared. Otherwise the value's extra values stay for the caller.
  bool evaluate(qo_element_t& form, bool top_level, qo_element_t* result_out, bool tail_end);
  // A name that begins with "./" or "../" is taken relative to the folder of
  // the file being interpreted (unchanged outside a file); any other name is
  // looked up on the search list, as Qo::find_file rewrites it.
  std::string make_absolute_path(char const* name);
  // The same made absolute against the working folder; empty when the
  // working folder cannot be read.
  std::string make_full_path(char const* name);
  // That path in plain form (Qo::plain_path); empty likewise.
  std::string make_complete_path(char const* name);

  // ---- value stack and calls

  void set_argument(qo_element_t const& v) { stack.push(v); }
  // Adds an extra value to the current result; false when 16 are set.
  bool set_aux_value(qo_element_t const& v) { return stack.aux_value_push(v); }
  // Call fn, not in tail position, with the values of a list, of an array,
  // or with the argc values pushed last. `keep_values` keeps the callee's
  // extra values. A value that is no function answers none and records
  // nothing; a failed call answers none with its interruption pending.
  qo_element_t funcall(qo_element_t fn, QoSmartGuardedPointer<qo_cons_t> args, bool keep_values) {
    return _funcall(false, fn, args, keep_values);
  }
  qo_element_t funcall(qo_element_t fn, int argc, qo_element_t* argv, bool keep_values) {
    return _funcall(false, fn, argc, argv, keep_values);
  }
  qo_element_t funcall(qo_element_t fn, int argc, bool keep_values) {
    return _funcall(false, fn, argc, keep_values);
  }
  // The same; a failure leaves nothing pending.
  qo_element_t protect_funcall(qo_element_t fn, int argc, bool keep_values);
  // A function value that a built-in calls many times (a sort's predicate, a
  // map's function), taken apart once. A method closure is taken apart at
  // each call, since its member may be rebound meanwhile. The value must stay
  // where it is, among the calling built-in's arguments, while in use.
  class caller_t {
   public:
    caller_t(QoEvaluatorBase* ev, qo_element_t const& fn)
        : ev(ev), fn(fn), builtin(fn.get_sysfunc()), closure(fn.get_closure()) {}
    // As funcall(fn, argc, false).
    qo_element_t operator()(int argc) const { return call(false, argc, false); }
    qo_element_t call(bool tail_end, int argc, bool keep_values) const;

   private:
    QoEvaluatorBase* ev;
    qo_element_t const& fn;
    qo_sysfunc_t builtin;
    qo_closure_t* closure;
  };
  // A built-in with own_argc arguments that has pushed argc new ones calls fn
  // with them as its own last act, and returns the answer as its own. In tail
  // position its frame ends first, so the call does not deepen the stack.
  qo_element_t tail_end_funcall(bool tail_end, int own_argc, qo_element_t const& fn, int argc);

  qo_element_t _funcall(bool tail_end, qo_element_t fn, QoSmartGuardedPointer<qo_cons_t> args,
                        bool keep_values);
  qo_element_t _funcall(bool tail_end, qo_element_t fn, int argc, qo_element_t* argv,
                        bool keep_values);
  qo_element_t _funcall(bool tail_end, qo_element_t fn, int argc, bool keep_values);
  // Calls a built-in (fn) or a closure with the top argc values and replaces
  // them by the result; true when it is not none.
  bool _fcall(bool tail_end, int argc, qo_sysfunc_t fn, qo_closure_t* closure);
  // Pushes the arguments of a call form, evaluated unless `args_evaluated`,
  // after the method's instance when a method is called, and calls.
  bool _call(bool tail_end, qo_cons_t* args, qo_sysfunc_t fn, qo_closure_t* closure,
             qo_method_closure_t* method, bool args_evaluated);
  // Pushes the value of each form; on a failure only one none is left.
  bool _eval_list(qo_cons_t* forms, int* count);

  // ---- forms: evaluation, macro expansion and the fixing pass

  // Pushes the value of a fixed form (exactly one; none after a failure,
  // with the interruption pending). `tail_end`: the form is in tail position
  // of a closure body. Evaluation caches what it finds in the form: a symbol
  // may become its variable, a lambda form its closure, so the form's old
  // object may be released; a caller that holds that object counts it.
  bool _eval(qo_element_t& form, bool tail_end);
  // Expands the macros of a form in place and, when `fix`, annotates it for
  // `_eval`: heads become their function-table entries or special-form
  // handlers, quotes their datum, local variables their index or variable.
  // The form's old object may be released. `uses_outer`, when not null, is
  // set when the form refers to a variable of an enclosing closure. False
  // after a failure, with the error pending and nothing pushed.
  bool _expand_and_fix(qo_element_t& form, bool fix, bool* uses_outer);
  // The form with its macros expanded (its conses are rewritten in place);
  // none after a failure.
  qo_element_t expand(qo_element_t form);
  // A new list of (name . special) for every special form, then (name . lisp)
  // and (name . native) for every name bound to a closure or a built-in.
  qo_element_t current_operators();

  // ---- lambda lists and closures

  // Binds the topmost argc values to the chain's parameters in one
  // local-definition group of the current frame; the values stay on the
  // stack. False with the reason recorded by error(false, ...).
  bool ll_op(llstruct_t* chain, int argc);
  // The same for a chain of `count` distinct required parameters, which
  // needs neither a group nor a search for names met before; the values
  // move into the variables, leaving nil in their slots.
  bool ll_op_required(llstruct_t* chain, int count, int argc);
  // The same over the n values just below end, in an open group.
  bool _ll_op(llstruct_t* chain, qo_element_t* end, int n);
  // The same over the elements of a list (null: empty), in an open group.
  bool _ll_op(llstruct_t* chain, qo_cons_t* list);
  // Stores the flag and answers its previous value.
  bool allow_lazy_definition(bool allow);

  // ---- environment

  Environment* get_environ() const { return environ_manager.get_environ(); }
  // Whether a global variable of that name exists.
  bool global_variable_bound(char const* name);
  // A new scope object of the locals visible here (qo/scope_object.h),
  // sharing their cells or holding copies; `without` names those left out.
  qo_scope_object_t* make_current_lexical_scope_object(bool share);
  qo_scope_object_t* make_current_lexical_scope_object(bool share,
                                                       std::set<char const*> const& without);

  // ---- promises

  // The promise's value, its kept extra values set as the current ones; the
  // first forcing evaluates its expression. False, the promise unchanged and
  // nothing pushed, when that evaluation fails.
  bool force(qo_promise_t* promise, qo_element_t& value);

  // ---- errors, interruptions and handlers

  // Formats the message (cut at 1023 bytes), raises it and answers none.
  qo_element_t return_error(char const* format, ...) __attribute__((format(printf, 2, 3)));
  // The same, after pushing none when asked; answers false.
  bool error(bool push_failure, char const* format, ...) __attribute__((format(printf, 3, 4)));
  // Makes the error pending with the current condition list and its place.
  void raise_error(char const* message);
  // A fresh list of strings naming the call stack, innermost first; null
  // when it is empty.
  qo_cons_t* make_conditions();
  // Records the running calls and the top-level form being interpreted.
  void record_place(qo_error_place_t& place) const;
  // The registered name of a built-in; null when it was never registered.
  char const* voidptr_to_name(qo_sysfunc_t f) const;
  // The text a call-stack entry stands for.
  std::string call_entry_name(call_entry_t const& entry) const;
  void push_condition(char const* text) {
    call_entry_t const entry{nullptr, text};  // an lvalue: its push_back inlines
    call_stack.push_back(entry);
  }
  void pop_condition() {
    if (!call_stack.empty()) call_stack.pop_back();
  }
  int get_interrupt_type() const { return interruption.interrupt_type; }
  void capture_interruption() { interruption.interrupt_type = 0; }

  void set_user_error_handler(qo_closure_t* c) { user_error_handler = c; }
  void set_user_exception_handler(qo_closure_t* c) { user_exception_handler = c; }
  void set_user_break_handler(qo_closure_t* c) { user_break_handler = c; }
  void set_user_exit_handler(qo_closure_t* c) { user_exit_handler = c; }
  // On, an exit ends the run at once, as a host that ends its run there
  // wants: the file or text being interpreted stops at the form that an exit
  // ended, and "load" passes the exit on to the form that called it, up to
  // the outermost text. Off (the default), every form of a loaded file is
  // evaluated at top level, where an exit is cleared, and the next one runs.
  void set_exit_ends_interpreting(bool on) { exit_ends_interpreting = on; }
  // A stop of the script asked from outside, on any thread or in a signal
  // handler (it loads and stores lock-free atomics and nothing else). On,
  // each step of the evaluator (a call, a pass of repeat, a walk of tagbody)
  // fails as an exit does, without calling the exit handler: the script ends
  // as after an exit, whatever it is doing, also in a callback another
  // thread runs with this evaluator. The cleanup forms of unwind-protect and
  // try, and finalizers, still run for a grace of a second from the first
  // step that met the request; after it the request stops them too, so that
  // a cleanup that loops cannot outlive it. A form that takes the exit
  // (protect) meets it again at its next step. A text or top-level form that
  // a host starts while the request holds is not run: it fails with the
  // error "not run: an exit is requested". The request holds until it is
  // withdrawn (off); a new one has a new grace.
  void set_exit_request(bool on) noexcept {
    if (on && !exit_request.load(std::memory_order_relaxed))
      request_met_at.store(0, std::memory_order_relaxed);
    exit_request.store(on, std::memory_order_release);
  }
  bool exit_requested() const noexcept { return exit_request.load(std::memory_order_relaxed); }
  // How many steps have met a request so far, cleanup steps that it lets run
  // included: a host that asked for a stop tells by it whether the script
  // still takes steps, or waits in a native call (a read) that no step ends.
  unsigned long long exit_request_steps() const noexcept {
    return request_steps.load(std::memory_order_relaxed);
  }
  // Whether cleanup code runs now within the grace of the request, on any
  // thread: a host that steps in when no step comes leaves it its grace. The
  // grace of cleanup code that takes no step (a read) starts at this call.
  bool in_exit_request_grace() noexcept;
  // The error of a text that a host starts while the request holds.
  static constexpr char const REFUSED_BY_REQUEST[] = "not run: an exit is requested";
  // Whether the exit pending now was taken by a request rather than by an
  // exit form.
  bool requested_exit_pending() const noexcept {
    return interruption.interrupt_type == QO_INT_EXIT && interruption.requested;
  }
  // Each calls the user's closure when one is set, else the system handler.
  // The error handler receives a new string of the message and the condition
  // list (nil for none); the break handler's answer is the break's value.
  void call_error_handler(char const* message, qo_cons_t* conditions);
  void call_exception_handler(qo_element_t tag, qo_element_t value);
  qo_element_t call_break_handler(qo_cons_t* conditions);
  void call_exit_handler(qo_element_t value);
  // Reports the pending interruption as a failed top-level form does and
  // clears it: an error through the error handler, an uncaught throw through
  // the exception handler, an exit silently (the exit form has run its
  // handler; a requested exit has none); a non-local exit that found no
  // target is an error. Nothing when none is pending.
  void report_interruption();
  // While the error handler reports an error of a top-level form or a
  // callback: where that error was raised. Null at any other time.
  qo_error_place_t const* reported_place() const { return reporting_place; }

  // ---- function table

  // Interns name and binds f as its function; f reports under that name.
  void set_builtin_function(char const* name, qo_sysfunc_t f);
  // Names below are interned.
  // The entry when its cell holds a function.
  func_t* fetch_func(char const* name);
  // The entry, made when missing; `make_cell` also gives it a cell (nil).
  func_t* get_func(char const* name, bool make_cell);
  // The function value; nil when there is none.
  qo_element_t fetch_function(char const* name);
  // The closure, built-in or method closure of the name; none when it has
  // none.
  qo_element_t symbol_function(char const* name);
  bool is_function_name(char const* name);
  bool is_macro_name(char const* name);
  // Null, or a value that is no function, unbinds the name (its cell holds nil).
  void bind_function(char const* name, qo_closure_t* c);
  void bind_function(char const* name, qo_element_t const& value);
  // The name of the entry f was last registered for; null when never.
  char const* fetch_sysfunc_symbol(qo_sysfunc_t f);
  // Stores a script's sharp-list decoder under an interned name.
  void register_decoder(char const* name, qo_closure_t* decoder);
  // Decodes (name args...) with the script decoder of that name; false, and
  // nothing pending, when there is none or it fails or answers none.
  bool _decode_sharplist(qo_element_t list, qo_element_t& out);
  // Define an infix operator in iexp_generator; the names are interned here,
  // and a null function stands for the operator's own name. False when the
  // generator refuses (its last_error() tells why).
  bool binary(char const* op, char const* function, bool nary, int priority, bool lock);
  bool unary(char const* op, char const* function, bool lock);

  // ---- state

  // Held in place: every push and pop reaches it without a load of its address.
  Stack stack;
  // The native stack guard of calls and forms, its bounds cached here.
  qo_stack_guard_t native_stack;
  _environ_manager_class environ_manager;
  // Newest at the back; a vector, so that a call allocates nothing once the
  // stack has been as deep before.
  std::vector<call_entry_t> call_stack;
  std::map<qo_sysfunc_t, char const*> voidptr_to_functionsymbol_map;
  // Held by the closures compiled here; the function table and the special
  // forms move there when the evaluator goes (qo_code_tables_t, qo/src/eval.cc).
  qo_code_tables_ref code_tables;
  std::map<char const*, func_t> functions;
  std::map<qo_sysfunc_t, func_t*> sysfunc_map;
  int _current_expanding = 0;
  // The macro and symbol-macro expansions that the form being expanded came out of, one inside
  // or after another; bounded (qo/src/eval_expand.cc).
  int _expansion_depth = 0;
  std::set<char const*> _current_defined_macronames;
  std::set<char const*> _current_defined_symbol_macronames;
  bool _allow_lazy_definition_flag = true;
  QoIExpGenerator iexp_generator;
  char const* current_interpreting_filename = nullptr;
  // The line of the top-level form of that file (or text) being evaluated; 0
  // while none is.
  int current_form_line = 0;
  qo_error_place_t const* reporting_place = nullptr;  // reported_place()
  QoSmartGuardedPointer<qo_closure_t> user_error_handler;
  QoSmartGuardedPointer<qo_closure_t> user_exception_handler;
  QoSmartGuardedPointer<qo_closure_t> user_break_handler;
  QoSmartGuardedPointer<qo_closure_t> user_exit_handler;
  ClassManager classes;
  std::map<char const*, QoSmartGuardedPointer<qo_closure_t> > _sharplist_decoder_map;
  // A fixed special form's head points to its entry (name and handler).
  using special_entry_t = std::map<char const*, special_func_t>::value_type;
  std::map<char const*, special_func_t> special_func_map;
  // The compiled bodies that the closures of one lambda form share, by the
  // form's code (qo/src/eval_forms.h).
  struct shared_body_t;
  std::unique_ptr<std::map<qo_cons_t const*, shared_body_t> > shared_bodies;
  // Bumped whenever what a body compiles to may change: a name becomes or
  // stops being a macro, a symbol macro or an infix operator is defined.
  static inline uint64_t code_generation = 0;
  // While a closure compiles: where the passes note what keeps its body its own.
  bool* _body_unshareable = nullptr;
  interrupt_t interruption;
  // Whether an exit ends the interpreting at once (set_exit_ends_interpreting).
  bool exit_ends_interpreting = false;
  // Whether the last form evaluated at top level failed by an exit that
  // reached it there; "load" takes it when it passes the exit on.
  bool exit_ended_form = false;
  // set_exit_request; read at each step, and so kept to one load and a branch.
  std::atomic<bool> exit_request{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");
  // exit_request_steps; counted only on the path a request takes.
  std::atomic<unsigned long long> request_steps{0};
  // When a step first met the request, in nanoseconds of the steady clock
  // (0: none has yet); the grace of cleanup code runs from it.
  std::atomic<long long> request_met_at{0};
  static_assert(std::atomic<long long>::is_always_lock_free, "reset from signal handlers");
  // The cleanup code running now (qo_cleanup_scope_t), which a requested
  // exit lets run during its grace. Changed by the thread that runs the
  // evaluator only; atomic since a host reads it from another.
  std::atomic<int> cleanups_running{0};
  // The interpret family and top-level evaluations under way, nested: a
  // request is said to a host only at the outermost one.
  int entries_running = 0;

 protected:
  // Calls the user's error or exception handler with its `argc` arguments,
  // which are on the stack.
  void call_reporting_handler(int argc, qo_closure_t* handler);
  // Binds every entry of a registration list, in order.
  void _install(std::list<func_register_t> const& list);
  void register_primary_functions();

 private:
  // raise_error of the message the format and arguments make.
  void raise_formatted(char const* format, va_list ap);
  // The call path: evaluation of fixed forms, calls and the entries into
  // script code from outside (qo/src/call.h).
  struct Calls;
  // The special forms and the fixing pass (qo/src/eval_forms.h).
  struct Forms;

 public:
  // Evaluates the forms of a list in order and makes their values the
  // auxiliary values depth, depth + 1, ...; the slots below depth keep what
  // they held. False, with the interruption pending and the auxiliary values
  // as they were, when a form fails or the values would not fit.
  bool __value_set(qo_cons_t* list, int depth);
};

// The evaluator with the built-in library: its constructor installs every
// built-in group, in a fixed order (a later binding of a name wins).
class QoEvaluator : public QoEvaluatorBase {
 public:
  explicit QoEvaluator(int stack_capacity = QO_STACK_CAPACITY);
  ~QoEvaluator() override = default;
  // Loads "stdlib.qo" from the search list; false when it cannot be opened.
  bool prepare() override;

  void register_functions_1();
  void register_functions_for_utility();
  void register_functions_for_list();
  void register_functions_for_string();
  void register_functions_for_math();
  void register_functions_for_alist();
  void register_functions_for_plist();
  void register_functions_for_hash();
  void register_functions_for_integer();
  void register_functions_for_stream();
  void register_functions_for_container();
  void register_functions_for_buffer();
  void register_functions_for_directptr();
  void register_functions_for_array();
  void register_functions_for_struct();
  void register_functions_for_parser();
};

// Marks cleanup code as running for its own lifetime (the cleanup forms of
// unwind-protect and try, a finalizer run at a release): a requested exit
// lets it run.
class qo_cleanup_scope_t {
 public:
  explicit qo_cleanup_scope_t(QoEvaluatorBase* ev) : ev(ev) { add(1); }
  qo_cleanup_scope_t(qo_cleanup_scope_t const&) = delete;
  qo_cleanup_scope_t& operator=(qo_cleanup_scope_t const&) = delete;
  ~qo_cleanup_scope_t() { add(-1); }

 private:
  // A load and a store, no locked add: only the evaluator's thread changes it.
  void add(int n) {
    ev->cleanups_running.store(ev->cleanups_running.load(std::memory_order_relaxed) + n,
                               std::memory_order_relaxed);
  }
  QoEvaluatorBase* ev;
};

// Keeps a condition text on the call stack for its own lifetime.
class __condition_pusher__ {
 public:
  __condition_pusher__(QoEvaluatorBase* ev, char const* text) : ev(ev) { ev->push_condition(text); }
  __condition_pusher__(__condition_pusher__ const&) = delete;
  __condition_pusher__& operator=(__condition_pusher__ const&) = delete;
  ~__condition_pusher__() { ev->pop_condition(); }

 private:
  QoEvaluatorBase* ev;
};

#endif
