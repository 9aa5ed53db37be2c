// device_funcs: the built-ins that register, re-register and unregister logical devices, open
// and close them, ask whether one is open, switch the bits of its flag words and set its note-off
// rules. Every check reads a number whole, so no integer names another device or channel than
// its own value.
#include <optional>

#include "midi_funcs.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace vesmor {

namespace {

qo_element_t nil() { return qo_element_t(); }
qo_element_t none() { return qo_element_t().none(); }

// The device number argument of the table built-ins: an integer from 0 to 63. Null after
// recording the error.
std::optional<int> table_device(QoEvaluatorBase* ev, qo_element_t* argv) {
  if (!argv[0].is_integer()) {
    qo_arg_error(ev, argv, 0, "integer");
    return std::nullopt;
  }
  const long long n = argv[0].integer();
  if (n < 0 || n >= max_devices) {
    ev->return_error("invalid device number %lld", n);
    return std::nullopt;
  }
  return static_cast<int>(n);
}

// The record of a registered, closed device; null after recording why there is none.
DeviceInfo* closed_device(QoEvaluatorBase* ev, int n) {
  DeviceInfo* info = get_device_info(n);
  if (!info)
    ev->return_error("device %d wasn't registered", n);
  else if (info->device()->ready())
    ev->return_error("device %d is opened", n);
  else
    return info;
  return nullptr;
}

}  // namespace

bool channel_span(QoEvaluatorBase* ev, qo_element_t* argv, int i, int& first, int& last) {
  if (argv[i].nullp()) {
    first = 0, last = midi_channels - 1;
    return true;
  }
  if (!argv[i].is_integer()) {
    qo_arg_error(ev, argv, i, "integer");
    return false;
  }
  const long long c = argv[i].integer();
  if (c < 0 || c >= midi_channels) {
    ev->return_error("out of MIDI channel %lld", c);
    return false;
  }
  first = last = static_cast<int>(c);
  return true;
}

namespace {

// Port ids: nil, or an integer of which the low 32 bits count.
struct port_ids_t {
  std::optional<std::uint32_t> input, output;
};

// One or two port-id arguments; one serves both directions. False after recording the error.
bool port_ids(QoEvaluatorBase* ev, int argc, qo_element_t* argv, port_ids_t& ids) {
  if (argc < 1 || argc > 2) {
    qo_argc_error(ev, argc, 1);
    return false;
  }
  std::optional<std::uint32_t> given[2];
  for (int i = 0; i < argc; ++i) {
    if (argv[i].nullp()) continue;
    if (!argv[i].is_integer()) {
      qo_arg_error(ev, argv, i, "integer");
      return false;
    }
    given[i] = static_cast<std::uint32_t>(argv[i].integer());
  }
  ids.input = given[0];
  ids.output = argc == 2 ? given[1] : given[0];
  return true;
}

}  // namespace

DeviceInfo* registered_device(QoEvaluatorBase* ev, long long n, char const* unregistered) {
  if (n < 0 || n >= max_devices) {
    ev->return_error("out of device-ID %lld", n);
    return nullptr;
  }
  DeviceInfo* info = get_device_info(n);
  if (!info) ev->return_error(unregistered, n);
  return info;
}

qo_element_t _midi_openedp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  std::optional<int> n = table_device(ev, argv);
  if (!n) return none();
  DeviceInfo* info = get_device_info(*n);
  return info && info->device()->ready() ? qo_element_t().t() : qo_element_t().f();
}

qo_element_t _midi_unregister_device(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  std::optional<int> n = table_device(ev, argv);
  if (!n || !closed_device(ev, *n)) return none();
  unregister_device(*n);
  return argv[0];
}

// A full table is refused before the arguments are read.
qo_element_t _midi_register_device(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  const int n = free_device_number();
  if (n < 0) return ev->return_error("too many registered devices");
  port_ids_t ids;
  if (!port_ids(ev, argc, argv, ids)) return none();
  register_device(n, ids.input, ids.output);
  return qo_element_t().integer(n);
}

// The port ids are counted from 1 in messages, after the device.
qo_element_t _midi_reregister_device(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  std::optional<int> n = table_device(ev, argv);
  if (!n || !closed_device(ev, *n)) return none();
  port_ids_t ids;
  if (!port_ids(ev, argc - 1, argv + 1, ids)) return none();
  register_device(*n, ids.input, ids.output);
  return qo_element_t().integer(*n);
}

namespace {

// The record of the device argument of "midi::open" and "midi::close", if it is open as `open`
// asks; null after recording the error.
DeviceInfo* device_to_switch(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool open) {
  if (argc != 1) {
    qo_argc_error(ev, argc, 1);
    return nullptr;
  }
  if (!argv[0].is_integer()) {
    qo_arg_error(ev, argv, 0, "integer");
    return nullptr;
  }
  DeviceInfo* info = registered_device(ev, argv[0].integer());
  if (info && info->device()->ready() == open) {
    ev->return_error(open ? "device %d is already opened" : "device %d is not opened",
                     info->device_number);
    return nullptr;
  }
  return info;
}

}  // namespace

qo_element_t _midi_open(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  DeviceInfo* info = device_to_switch(argc, argv, ev, true);
  if (!info) return none();
  std::string error;
  if (!open_device(*info, error))
    return ev->return_error("logical device %d: %s", info->device_number, error.c_str());
  return argv[0];
}

qo_element_t _midi_close(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  DeviceInfo* info = device_to_switch(argc, argv, ev, false);
  if (!info) return none();
  close_device(*info);
  return argv[0];
}

qo_element_t _midi_translate_noteoff(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 3) return qo_argc_error(ev, argc, 3);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  DeviceInfo* info = registered_device(ev, argv[0].integer());
  int first, last;
  if (!info || !channel_span(ev, argv, 1, first, last)) return none();
  std::uint16_t rule = NOTEOFF_KEEP;
  if (!argv[2].nullp()) {
    if (!argv[2].is_integer()) return qo_arg_error(ev, argv, 2, "integer");
    const long long destination = argv[2].integer();
    if (destination == 8)
      rule = NOTEOFF_TO_NOTEOFF;
    else if (destination == 9)
      rule = NOTEOFF_TO_NOTEON;
    else
      return ev->return_error("wrong destination %lld", destination);
  }
  for (int c = first; c <= last; ++c) info->noteoff_rules[c].set(rule);
  return nil();
}

namespace {

// Sets or clears the mask bits of a flag word, leaving the others.
void switch_bits(shared_word_t& word, std::uint16_t mask, bool enable) {
  const std::uint16_t old = word.get();
  word.set(static_cast<std::uint16_t>(enable ? old | mask : old & ~mask));
}

}  // namespace

// The channel is checked before the device.
qo_element_t InterfaceMIDI::set_io_status(std::uint16_t mask, int argc, qo_element_t* argv,
                                          QoEvaluatorBase* ev) {
  if (argc < 2 || argc > 3) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  int first, last;
  if (!channel_span(ev, argv, 1, first, last)) return none();
  DeviceInfo* info = registered_device(ev, argv[0].integer());
  if (!info) return none();
  const bool enable = argc < 3 || argv[2].truep();
  for (int c = first; c <= last; ++c) switch_bits(info->chmsg_status[c], mask, enable);
  return nil();
}

qo_element_t InterfaceMIDI::set_sys_io_status(bool for_sysex, std::uint16_t mask, int argc,
                                              qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc < 1 || argc > 2) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  DeviceInfo* info = registered_device(ev, argv[0].integer());
  if (!info) return none();
  const bool enable = argc < 2 || argv[1].truep();
  switch_bits(for_sysex ? info->sysex_status : info->sysmsg_status, mask, enable);
  return nil();
}

}  // namespace vesmor
