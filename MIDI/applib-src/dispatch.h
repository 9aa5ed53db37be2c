// dispatch: how the runtime calls the closures of callbacks and timers. Every call runs on the
// evaluator of the Processor, under the execution lock, with its arguments already pushed.
#ifndef VESMOR_DISPATCH_H
#define VESMOR_DISPATCH_H

class qo_closure_t;

// Calls the closure with the argc arguments pushed last, which the call consumes, tracing it in
// verbose mode; a failure is reported once through Processor::call_error_handler. True when
// dispatching must stop: the closure cleared continue_dispatching, or it exited (the exit hook
// has had its value).
bool call(qo_closure_t* closure, int argc);

#endif
