// The built-ins of the midi module, registered by midi_funcs.cc in binding order.
#ifndef VESMOR_MIDI_FUNCS_H
#define VESMOR_MIDI_FUNCS_H

#include <cstdint>

#include "midi.h"

namespace vesmor {

// device_funcs.cc: the device table and the note-off rules.
qo_element_t _midi_openedp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _midi_unregister_device(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _midi_register_device(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _midi_reregister_device(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _midi_translate_noteoff(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);

// The channels the channel argument i names, from first to last: nil all 16, an integer 0 to 15
// that one. False after recording the error.
bool channel_span(QoEvaluatorBase* ev, qo_element_t* argv, int i, int& first, int& last);

// device_funcs.cc: opening and closing.
qo_element_t _midi_open(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);
qo_element_t _midi_close(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);

// send_funcs.cc: a channel, system exclusive or system message sent out of a device, or with
// `raise` into it; each pair of built-ins is one instance of _midi_send.
qo_element_t chmsg_to(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool raise);
qo_element_t sysex_to(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool raise);
qo_element_t sysmsg_to(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool raise);
template <qo_element_t (*To)(int, qo_element_t*, QoEvaluatorBase*, bool), bool Raise>
qo_element_t _midi_send(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return To(argc, argv, ev, Raise);
}

// The chain built-ins: one instance per class and entry.
template <int Index>
qo_element_t _midi_chmsg_chain(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return InterfaceMIDI::define_chain(Index, argc, argv, ev);
}
template <bool ForSysex, int Index>
qo_element_t _midi_sys_chain(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return InterfaceMIDI::define_sys_chain(ForSysex, Index, argc, argv, ev);
}

// The flag built-ins: one instance per flag word and bit.
template <std::uint16_t Mask>
qo_element_t _midi_enable_chmsg(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return InterfaceMIDI::set_io_status(Mask, argc, argv, ev);
}
template <bool ForSysex, std::uint16_t Mask>
qo_element_t _midi_enable_sys(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return InterfaceMIDI::set_sys_io_status(ForSysex, Mask, argc, argv, ev);
}

}  // namespace vesmor

#endif
