// output: the built-ins of text output and of the platform, defined by output.cc and registered
// in binding order by the device layer's processor_funcs.cc.
#ifndef VESMOR_OUTPUT_H
#define VESMOR_OUTPUT_H

#include "qo/element.h"

class QoEvaluatorBase;

namespace vesmor {

qo_element_t _print(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _princ(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _get_stdout(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _unixp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _windowsp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);

}  // namespace vesmor

#endif
