// dispatch: the one routine through which callbacks and timers call script closures.
#include "dispatch.h"

#include "callbacks.h"
#include "common.h"
#include "processor.h"
#include "qo/interrupt.h"

bool call(qo_closure_t* closure, int argc) {
  Processor* processor = Processor::processor;
  qo_element_t fn;
  fn.set_dynamic(closure);
  VESMOR_TRACE("processor", "call %s\n", fn.show(false).c_str());
  qo_element_t result = processor->funcall(fn, argc, false);
  if (result.is_none()) {
    // Reporting clears an exit as well; an exit ends what the closure was called for.
    const bool exited = processor->get_interrupt_type() == QO_INT_EXIT;
    VESMOR_TRACE("processor", "Error detected: call error handler\n");
    processor->call_error_handler();
    return exited;
  }
  VESMOR_TRACE("processor", "returned from %s\n", fn.show(false).c_str());
  return !continue_dispatching;
}
