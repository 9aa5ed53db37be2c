// The built-ins of the processor module, registered by processor_funcs.cc in binding order.
#ifndef VESMOR_PROCESSOR_FUNCS_H
#define VESMOR_PROCESSOR_FUNCS_H

#include "callbacks.h"
#include "qo/element.h"

class QoEvaluatorBase;

namespace vesmor {

// output.cc: text through the host, standard output as a stream, the platform.
qo_element_t _print(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _princ(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _get_stdout(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _unixp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _windowsp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);

// "midi::continue-dispatching" and its three siblings: set one flag of the current message's
// dispatch, ignoring their arguments; nil.
template <bool& Flag, bool Value>
qo_element_t _set_dispatch_flag(int, qo_element_t*, QoEvaluatorBase*, bool) {
  Flag = Value;
  return qo_element_t();
}

}  // namespace vesmor

#endif
