// The built-ins of the processor module, registered by processor_funcs.cc in binding order.
#ifndef VESMOR_PROCESSOR_FUNCS_H
#define VESMOR_PROCESSOR_FUNCS_H

#include "callbacks.h"
#include "qo/element.h"

class QoEvaluatorBase;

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

// callback_funcs.cc: callback setters and their clearing.
qo_element_t _set_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_device_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_chmsg_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_chmsg_callback_0(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_chmsg_callback_1(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_chmsg_callback_2(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_chmsg_callback_3(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_chmsg_callback_4(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_sysmsg_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_sysmsg_callback_0(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_sysmsg_callback_1(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_sysmsg_callback_2(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_sysmsg_callback_3(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_sysex_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_sysex_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_timer_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _clear_callbacks(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);

#endif
