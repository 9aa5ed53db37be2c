// dispatch: how the runtime calls the closures of callbacks and timers. Every call runs on the
// evaluator of the Processor, under the execution lock, with its arguments already pushed.
#ifndef VESMOR_DISPATCH_H
#define VESMOR_DISPATCH_H

class qo_closure_t;

// How one call of a callback ended.
enum class call_result_t {
  went_on,  // returned, leaving continue_dispatching set
  stopped,  // returned after clearing continue_dispatching
  failed,   // failed; the failure has been reported once
  exited,   // ran an exit form, which the exit hook has had
};

// Calls the closure with the argc arguments pushed last, which the call consumes, tracing it in
// verbose mode; a failure is reported through Processor::call_error_handler.
call_result_t call_closure(qo_closure_t* closure, int argc);

// The same, true when dispatching must stop: the call succeeded and the closure cleared
// continue_dispatching.
inline bool call(qo_closure_t* closure, int argc) {
  return call_closure(closure, argc) == call_result_t::stopped;
}

#endif
