// The callback-setting built-ins, defined by callback_funcs.cc and registered by
// processor_funcs.cc in binding order.
#ifndef VESMOR_CALLBACK_FUNCS_H
#define VESMOR_CALLBACK_FUNCS_H

#include "qo/element.h"

// Built-ins that put a closure into a callback slot, or clear such slots. Positional arguments
// come first in argv, then :id and :level pairs. A failed check records its error in ev and leaves
// the slots unchanged.
class QoEvaluatorBase;

namespace vesmor {

qo_element_t _set_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_device_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_chmsg_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                        bool tail_end);
qo_element_t _set_chmsg_callback_0(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                   bool tail_end);
qo_element_t _set_chmsg_callback_1(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                   bool tail_end);
qo_element_t _set_chmsg_callback_2(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                   bool tail_end);
qo_element_t _set_chmsg_callback_3(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                   bool tail_end);
// Commands 12 and 13 are refused, since those messages carry only one data byte.
qo_element_t _set_chmsg_callback_4(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                   bool tail_end);
qo_element_t _set_sysmsg_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                         bool tail_end);
qo_element_t _set_sysmsg_callback_0(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                    bool tail_end);
qo_element_t _set_sysmsg_callback_1(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                    bool tail_end);
// The status must take at least one data byte: 0xF3 passes, 0xF8 is an error.
qo_element_t _set_sysmsg_callback_2(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                    bool tail_end);
qo_element_t _set_sysmsg_callback_3(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                    bool tail_end);
// Pattern integers keep their low 8 bits and zero becomes 0xFF, so (240 0 1) is keyed F0 FF 01 in
// the map for length 3.
qo_element_t _set_sysex_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _set_sysex_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                        bool tail_end);
// Leading numbers are seconds sharing one closure: 0.5 0.25 chains requests of 500 and 250 ms.
qo_element_t _set_timer_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
// Giving :id nil passes on a null id, whereas omitting both tags clears without a filter.
qo_element_t _clear_callbacks(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);

}  // namespace vesmor

#endif
