// send_funcs: the built-ins that build a channel, system exclusive or system message and send it
// out of a logical device or raise it into the device as if it had been received. Each pair
// shares one implementation. Every check a port or device program would make of the message is
// made here, before the answer, and a device that is not open is an error, so that no message
// is lost behind an answer of t.
#include <vector>

#include "midi_funcs.h"
#include "platform/midi.h"
#include "qo/data.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace vesmor {

namespace {

qo_element_t none() { return qo_element_t().none(); }

// The record of the device argument (an integer already); null after recording the error.
DeviceInfo* activated_device(QoEvaluatorBase* ev, long long n) {
  return registered_device(ev, n, "device %lld wasn't activated");
}

// Hands the message to the open device and answers t; an error when it is closed.
qo_element_t hand_on(QoEvaluatorBase* ev, DeviceInfo& info, std::vector<unsigned char>& bytes,
                     bool raise) {
  if (!info.device()->ready()) return ev->return_error("device %d is not opened", info.device_number);
  info.device()->send(static_cast<unsigned>(bytes.size()), bytes, raise, platform::sys::full_hop_budget);
  return qo_element_t().t();
}

}  // namespace

// (device channel command value1 [value2])
qo_element_t chmsg_to(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool raise) {
  if (argc < 4 || argc > 5) return qo_argc_error(ev, argc, 4);
  for (int i = 0; i < 4; ++i)
    if (!argv[i].is_integer()) return qo_arg_error(ev, argv, i, "integer");
  const bool has_value2 = argc == 5 && !argv[4].nullp();
  DeviceInfo* info = activated_device(ev, argv[0].integer());
  if (!info) return none();
  const long long channel = argv[1].integer(), command = argv[2].integer();
  if (channel < 0 || channel > 15) return ev->return_error("out of MIDI channel %lld", channel);
  if (command < 8 || command > 14) return ev->return_error("invalid command %lld", command);
  std::vector<unsigned char> bytes = {static_cast<unsigned char>(command << 4 | channel),
                                      static_cast<unsigned char>(argv[3].integer() & 0x7F)};
  if (command != 12 && command != 13) {
    if (!has_value2) return ev->return_error("value-2 required");
    if (!argv[4].is_integer()) return qo_arg_error(ev, argv, 4, "integer");
    bytes.push_back(static_cast<unsigned char>(argv[4].integer() & 0x7F));
  }
  return hand_on(ev, *info, bytes, raise);
}

// (device bytes): the list's bytes up to its first 0xF7.
qo_element_t sysex_to(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool raise) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  DeviceInfo* info = activated_device(ev, argv[0].integer());
  if (!info) return none();
  std::vector<unsigned char> bytes;
  qo_cons_t* cells = argv[1].get_cons();
  if (cells && cells->shape().circular) return ev->return_error("circular list");
  for (qo_cons_t* c = cells; c; c = c->next_cons()) {
    if (!c->part_car.is_integer())
      return ev->return_error("%s is not a integer", c->part_car.show(false).c_str());
    if (bytes.size() == platform::midi::max_sysex)
      return ev->return_error("system exclusive longer than %zu bytes", platform::midi::max_sysex);
    bytes.push_back(static_cast<unsigned char>(c->part_car.integer() & 0xFF));
    if (bytes.back() == 0xF7) break;
  }
  if (bytes.empty() || bytes.front() != 0xF0)
    return ev->return_error("first byte of system exclusive must be 0xF0");
  if (bytes.back() != 0xF7) return ev->return_error("terminator (0xF7) not found");
  const std::uint16_t out = IO_OUTPUT | IO_PHYSICAL_OUTPUT;
  const std::size_t longest = info->device()->longest_out();
  if (!raise && (info->sysex_status.get() & out) == out && bytes.size() > longest)
    return ev->return_error(
        "system exclusive of %zu bytes is longer than device %lld's output takes (%zu bytes)",
        bytes.size(), argv[0].integer(), longest);
  // The ports and device programs take only data bytes between the two: a message that one of
  // them refused later would be lost behind the answer.
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i)
    if (bytes[i] > 0x7F)
      return ev->return_error("byte %zu of system exclusive must be 0 to 127, not %d", i + 1,
                              bytes[i]);
  return hand_on(ev, *info, bytes, raise);
}

namespace {

// The length of a system message by its status byte (status included); 0 for none.
int sysmsg_length(long long status) {
  switch (status) {
    case 0xF1: case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 1;
    default: return 0;
  }
}

}  // namespace

// (device status [data1 [data2]])
qo_element_t sysmsg_to(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool raise) {
  if (argc < 2 || argc > 4) return qo_argc_error(ev, argc, 2);
  for (int i = 0; i < 2; ++i)
    if (!argv[i].is_integer()) return qo_arg_error(ev, argv, i, "integer");
  DeviceInfo* info = activated_device(ev, argv[0].integer());
  if (!info) return none();
  int given = argc;
  if (given == 4 && argv[3].nullp()) --given;
  if (given == 3 && argv[2].nullp()) --given;
  const long long status = argv[1].integer();
  const int length = sysmsg_length(status);
  if (length == 0) return ev->return_error("unknown status byte %llX", status);
  if (given - 1 != length)
    return ev->return_error("too %s data length (%d bytes required)",
                            given - 1 < length ? "short" : "long", length);
  std::vector<unsigned char> bytes = {static_cast<unsigned char>(status)};
  for (int i = 2; i < given; ++i) {
    if (!argv[i].is_integer()) return qo_arg_error(ev, argv, i, "integer");
    bytes.push_back(static_cast<unsigned char>(argv[i].integer() & 0x7F));
  }
  return hand_on(ev, *info, bytes, raise);
}

}  // namespace vesmor
