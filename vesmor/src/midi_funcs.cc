// The midi module's built-ins, in the order they are bound: all of them stand here, since the
// order of static initialisation across files is not fixed.
#include "common.h"
#include "midi_funcs.h"

namespace vesmor {

namespace {

// The reference is bound by a function call and the registrations below use it. Objects of one
// source file are initialised from top to bottom, so it has to stand before the first of them.
std::list<func_register_t>& funcs = vesmor_funcs(VESMOR_FUNCS_MIDI);

// Values for the ForSysex parameter of _midi_enable_sys and _midi_sys_chain, which serve both
// kinds of message. Exchanging the two would still compile and bind each script name to the other
// kind.
constexpr bool sysex = true, sysmsg = false;

__func_register__ __fr__openedp("midi::opened?", _midi_openedp, funcs);
__func_register__ __fr__unregister_device("midi::unregister-device", _midi_unregister_device, funcs);
__func_register__ __fr__register_device("midi::register-device", _midi_register_device, funcs);
__func_register__ __fr__reregister_device("midi::reregister-device", _midi_reregister_device, funcs);
__func_register__ __fr__open("midi::open", _midi_open, funcs);
__func_register__ __fr__close("midi::close", _midi_close, funcs);
// Both instances of a pair run the same checks and differ in the `raise` they hand on:
// midi::raise-sysex calls sysex_to with true, and the message is queued at the device's input
// instead of going through its output routing. Array elements are initialised in index order, so
// binding order holds inside the tables too.
__func_register__ __fr__send[] = {
    {"midi::send-chmsg", _midi_send<chmsg_to, false>, funcs},
    {"midi::raise-chmsg", _midi_send<chmsg_to, true>, funcs},
    {"midi::send-sysex", _midi_send<sysex_to, false>, funcs},
    {"midi::raise-sysex", _midi_send<sysex_to, true>, funcs},
    {"midi::send-sysmsg", _midi_send<sysmsg_to, false>, funcs},
    {"midi::raise-sysmsg", _midi_send<sysmsg_to, true>, funcs},
};
// The flag is a template argument, so each name gets a function of its own without a lookup at run
// time. Routing reads one channel flag word per channel but a single word each for system
// exclusive and system messages, hence two templates.
__func_register__ __fr__enable_flags[] = {
    {"midi::enable-chmsg-input", _midi_enable_chmsg<IO_INPUT>, funcs},
    {"midi::enable-chmsg-output", _midi_enable_chmsg<IO_OUTPUT>, funcs},
    {"midi::enable-chmsg-physical-output", _midi_enable_chmsg<IO_PHYSICAL_OUTPUT>, funcs},
    {"midi::enable-chmsg-dispatching", _midi_enable_chmsg<IO_DISPATCHING>, funcs},
    {"midi::enable-chmsg-thru", _midi_enable_chmsg<IO_THRU>, funcs},
    {"midi::enable-sysex-input", _midi_enable_sys<sysex, IO_INPUT>, funcs},
    {"midi::enable-sysex-output", _midi_enable_sys<sysex, IO_OUTPUT>, funcs},
    {"midi::enable-sysex-physical-output", _midi_enable_sys<sysex, IO_PHYSICAL_OUTPUT>, funcs},
    {"midi::enable-sysex-dispatching", _midi_enable_sys<sysex, IO_DISPATCHING>, funcs},
    {"midi::enable-sysex-thru", _midi_enable_sys<sysex, IO_THRU>, funcs},
    {"midi::enable-sysmsg-input", _midi_enable_sys<sysmsg, IO_INPUT>, funcs},
    {"midi::enable-sysmsg-output", _midi_enable_sys<sysmsg, IO_OUTPUT>, funcs},
    {"midi::enable-sysmsg-physical-output", _midi_enable_sys<sysmsg, IO_PHYSICAL_OUTPUT>, funcs},
    {"midi::enable-sysmsg-dispatching", _midi_enable_sys<sysmsg, IO_DISPATCHING>, funcs},
    {"midi::enable-sysmsg-thru", _midi_enable_sys<sysmsg, IO_THRU>, funcs},
};
__func_register__ __fr__translate_noteoff("midi::translate-noteoff", _midi_translate_noteoff, funcs);
// The index picks one entry of a chain. The word before > is the routing that follows the entry;
// the word after it tells whether the target gets the message raised into it (in) or sent out of
// it (out).
__func_register__ __fr__chains[] = {
    {"midi::chmsg-in>in", _midi_chmsg_chain<CHAIN_IN_IN>, funcs},
    {"midi::chmsg-in>out", _midi_chmsg_chain<CHAIN_IN_OUT>, funcs},
    {"midi::chmsg-out>in", _midi_chmsg_chain<CHAIN_OUT_IN>, funcs},
    {"midi::chmsg-out>out", _midi_chmsg_chain<CHAIN_OUT_OUT>, funcs},
    {"midi::sysex-in>in", _midi_sys_chain<sysex, CHAIN_IN_IN>, funcs},
    {"midi::sysex-in>out", _midi_sys_chain<sysex, CHAIN_IN_OUT>, funcs},
    {"midi::sysex-out>in", _midi_sys_chain<sysex, CHAIN_OUT_IN>, funcs},
    {"midi::sysex-out>out", _midi_sys_chain<sysex, CHAIN_OUT_OUT>, funcs},
    {"midi::sysmsg-in>in", _midi_sys_chain<sysmsg, CHAIN_IN_IN>, funcs},
    {"midi::sysmsg-in>out", _midi_sys_chain<sysmsg, CHAIN_IN_OUT>, funcs},
    {"midi::sysmsg-out>in", _midi_sys_chain<sysmsg, CHAIN_OUT_IN>, funcs},
    {"midi::sysmsg-out>out", _midi_sys_chain<sysmsg, CHAIN_OUT_OUT>, funcs},
};

}  // namespace

}  // namespace vesmor
