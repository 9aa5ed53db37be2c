// The processor module's built-ins, in the order they are bound: all of them stand here, since
// the order of static initialisation across files is not fixed.
#include "common.h"
#include "processor_funcs.h"

namespace {

std::list<func_register_t>& funcs = vesmor_funcs(VESMOR_FUNCS_PROCESSOR);

__func_register__ __fr__print("print", _print, funcs);
__func_register__ __fr__princ("princ", _princ, funcs);
__func_register__ __fr__get_stdout("_get-stdout", _get_stdout, funcs);
__func_register__ __fr__unixp("unix?", _unixp, funcs);
__func_register__ __fr__windowsp("windows?", _windowsp, funcs);

}  // namespace
