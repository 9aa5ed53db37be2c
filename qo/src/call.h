// The call path behind QoEvaluatorBase: how _eval takes a fixed form apart,
// how a call reaches a built-in or a closure, and how script code is entered
// from outside. Static functions of a class nested in the evaluator, which
// has a member's access, taking the evaluator first.
#ifndef QO_SRC_CALL_H
#define QO_SRC_CALL_H

#include "qo/eval.h"

struct QoEvaluatorBase::Calls {
  // ---- calls (call.cc)

  static bool _fcall_builtin(QoEvaluatorBase* ev, bool tail_end, int argc, qo_sysfunc_t fn);
  static bool _fcall_closure(QoEvaluatorBase* ev, bool tail_end, int argc, qo_closure_t* closure);
  // The function a method closure runs; false when its member holds none.
  static bool _method_function(QoEvaluatorBase* ev, qo_method_closure_t* m, qo_sysfunc_t& fn,
                               qo_closure_t*& closure);
  static void _record_tail_call(QoEvaluatorBase* ev, int argc, qo_closure_t* closure);
  // Whether a step fails here by a requested exit (set_exit_request): it
  // does unless cleanup code runs within the request's grace, and then the
  // argc values on top are dropped and one none is pushed, the exit pending.
  static bool _exit_requested(QoEvaluatorBase* ev, int argc) {
    return ev->exit_request.load(std::memory_order_relaxed) && _take_requested_exit(ev, argc);
  }
  [[gnu::cold, gnu::noinline]] static bool _take_requested_exit(QoEvaluatorBase* ev, int argc);
  // Whether cleanup code runs now within the grace of the request, which
  // starts at the first step that meets it.
  static bool _in_cleanup_grace(QoEvaluatorBase* ev);

  // ---- evaluation of fixed forms (call.cc; _entry_here in functions.cc)

  // _eval of every form its quick paths leave: all checks in their order.
  [[gnu::noinline]] static bool _eval_other(QoEvaluatorBase* ev, qo_element_t& form, bool tail_end);
  static bool _eval_symbol(QoEvaluatorBase* ev, qo_element_t& form);
  static bool _eval_cons(QoEvaluatorBase* ev, qo_element_t& form, qo_cons_t* cons, bool tail_end);
  // Calls the function an entry's cell holds with the forms of args.
  static bool _call_entry(QoEvaluatorBase* ev, func_t* entry, qo_cons_t* args, bool tail_end);
  // A call of a built-in that has a direct call: two arguments it answers
  // make no frame; any others call it.
  static bool _call_direct(QoEvaluatorBase* ev, bool tail_end, qo_cons_t* args, qo_sysfunc_t fn,
                           qo_direct_call_t direct);
  // The value of a form that evaluates to it with nothing else happening, a
  // local variable or a constant, read in place; null for any other form.
  static qo_element_t const* _operand(QoEvaluatorBase* ev, qo_element_t& form);
  // The entry itself, but for one without a cell (the entry of an evaluator
  // that is gone, in code it compiled) this evaluator's entry of the name
  // when it has a function.
  static func_t* _entry_here(QoEvaluatorBase* ev, func_t* entry);
  // The tables of the code now running: the innermost closure's or promise's;
  // null for top-level code, which is this evaluator's own.
  static qo_code_tables_set* _running_code_tables(QoEvaluatorBase* ev);

  // ---- entries into script code from outside (interpret.cc)

  static void _out_of_memory(QoEvaluatorBase* ev, call_entry_t const& failed);
  // Runs body, an entry into script code from outside. When an allocation
  // fails inside it, what it left behind is dropped, "out of memory" is
  // raised as the failure of `name` and, when `report`, handed to the error
  // handler; the answer is then false. A reported entry that is the
  // outermost one is refused while an exit is requested.
  template <class Body>
  static bool _entry(QoEvaluatorBase* ev, call_entry_t const& name, bool report, Body const& body);
  static bool _evaluate(QoEvaluatorBase* ev, qo_element_t& form, bool top_level,
                        qo_element_t* result_out, bool tail_end);
  // Whether the entry is refused (see _entry); the refusal is reported.
  static bool _refused_by_request(QoEvaluatorBase* ev, bool report);
};

#endif
