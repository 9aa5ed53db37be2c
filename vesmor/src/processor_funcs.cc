// The processor module's built-ins, in the order they are bound: all of them stand here, since
// the order of static initialisation across files is not fixed. The list names built-ins of
// both layers (the callback setters reach the device table), so it is filled from the layer
// that sees both.
#include "callback_funcs.h"
#include "callbacks.h"
#include "common.h"
#include "output.h"

namespace vesmor {

namespace {

// "midi::continue-dispatching" and its three siblings: set one flag of the current message's
// dispatch, ignoring their arguments; nil.
template <bool& Flag, bool Value>
qo_element_t _set_dispatch_flag(int, qo_element_t*, QoEvaluatorBase*, bool) {
  Flag = Value;
  return qo_element_t();
}

std::list<func_register_t>& funcs = vesmor_funcs(VESMOR_FUNCS_PROCESSOR);

__func_register__ __fr__print("print", _print, funcs);
__func_register__ __fr__princ("princ", _princ, funcs);
__func_register__ __fr__get_stdout("_get-stdout", _get_stdout, funcs);
__func_register__ __fr__dispatch_flags[] = {
    {"midi::continue-dispatching", _set_dispatch_flag<continue_dispatching, true>, funcs},
    {"midi::terminate-dispatching", _set_dispatch_flag<continue_dispatching, false>, funcs},
    {"midi::continue-routing", _set_dispatch_flag<continue_routing, true>, funcs},
    {"midi::terminate-routing", _set_dispatch_flag<continue_routing, false>, funcs},
};
__func_register__ __fr__set_global_callback("midi::set-global-callback", _set_global_callback, funcs);
__func_register__ __fr__set_device_callback("midi::set-device-callback", _set_device_callback, funcs);
__func_register__ __fr__set_chmsg_global_callback("midi::set-chmsg-global-callback",
                                                  _set_chmsg_global_callback, funcs);
__func_register__ __fr__set_chmsg_callback_0("midi::set-chmsg-callback/0", _set_chmsg_callback_0, funcs);
__func_register__ __fr__set_chmsg_callback_1("midi::set-chmsg-callback/1", _set_chmsg_callback_1, funcs);
__func_register__ __fr__set_chmsg_callback_2("midi::set-chmsg-callback/2", _set_chmsg_callback_2, funcs);
__func_register__ __fr__set_chmsg_callback_3("midi::set-chmsg-callback/3", _set_chmsg_callback_3, funcs);
__func_register__ __fr__set_chmsg_callback_4("midi::set-chmsg-callback/4", _set_chmsg_callback_4, funcs);
__func_register__ __fr__set_sysmsg_global_callback("midi::set-sysmsg-global-callback",
                                                   _set_sysmsg_global_callback, funcs);
__func_register__ __fr__set_sysmsg_callback_0("midi::set-sysmsg-callback/0", _set_sysmsg_callback_0, funcs);
__func_register__ __fr__set_sysmsg_callback_1("midi::set-sysmsg-callback/1", _set_sysmsg_callback_1, funcs);
__func_register__ __fr__set_sysmsg_callback_2("midi::set-sysmsg-callback/2", _set_sysmsg_callback_2, funcs);
__func_register__ __fr__set_sysmsg_callback_3("midi::set-sysmsg-callback/3", _set_sysmsg_callback_3, funcs);
__func_register__ __fr__set_sysex_callback("midi::set-sysex-callback", _set_sysex_callback, funcs);
__func_register__ __fr__set_sysex_global_callback("midi::set-sysex-global-callback",
                                                  _set_sysex_global_callback, funcs);
__func_register__ __fr__set_timer_callback("midi::set-timer-callback", _set_timer_callback, funcs);
__func_register__ __fr__clear_callbacks("midi::clear-callbacks", _clear_callbacks, funcs);
__func_register__ __fr__unixp("unix?", _unixp, funcs);
__func_register__ __fr__windowsp("windows?", _windowsp, funcs);

}  // namespace

}  // namespace vesmor
