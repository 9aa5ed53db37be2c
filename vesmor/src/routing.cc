// routing: the way of a message through an open logical device. What enters the device runs the
// input routing on its input worker; what leaves it runs the output routing on the sending
// thread. Flag words decide what is taken in, dispatched, passed thru and written; chain entries
// pass the message on to other devices or channels, each such step taking one hop of the
// message's budget.
#include <string>

#include "common.h"
#include "midi_device.h"
#include "processor.h"

namespace vesmor {

namespace {

// Traces `head` and the message's bytes: "dev 0: RECEIVE {0x90,0x3C,0x64}".
void trace_bytes(int line, int device, char const* head, unsigned char const* bytes, unsigned len) {
  if (!vesmor::verbosep()) return;
  std::string text = "{";
  char byte[8];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, "0x%X%c", bytes[i], i + 1 < len ? ',' : '}');
    text += byte;
  }
  vesmor::trace_line("midi", line, "dev %d: %s %s\n", device, head, text.c_str());
}

void set_channel(unsigned char* bytes, int channel) {
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0xF0) | (channel & 0x0F));
}

std::uint32_t pack(unsigned char const* bytes, unsigned len) {
  std::uint32_t packed = 0;
  for (unsigned i = 0; i < len && i < 3; ++i) packed |= std::uint32_t(bytes[i]) << (8 * i);
  return packed;
}

char const* const sysex_names[CHAIN_DIRECTIONS] = {"SYSEX IN-IN", "SYSEX IN-OUT", "SYSEX OUT-IN",
                                                   "SYSEX OUT-OUT"};
char const* const sysmsg_names[CHAIN_DIRECTIONS] = {"IN-IN", "IN-OUT", "OUT-IN", "OUT-OUT"};

}  // namespace

void MIDI::_enter_message(std::vector<unsigned char>& message, int len, int hops) {
  trace_bytes(__LINE__, _device_id, "RECEIVE", message.data(), len);
  if (message[0] < 0xF0) return _enter_channel_message(message, len, hops);
  const bool sysex = message[0] == 0xF0;
  shared_word_t const& status = sysex ? device_info->sysex_status : device_info->sysmsg_status;
  if (!(status.get() & IO_INPUT)) {
    VESMOR_TRACE("midi", sysex ? "dev %d: DROP SysEx\n" : "dev %d: DROP\n", _device_id);
    return;
  }
  if (status.get() & IO_DISPATCHING) Processor::dispatch(device_info, len, message, &closing);
  if (closing) return;
  if (status.get() & IO_THRU) {
    VESMOR_TRACE("midi", sysex ? "dev %d: THRU SysEx\n" : "dev %d: THRU\n", _device_id);
    send(len, message, false, hops);
  }
  _follow_sys_chains(len, message.data(), sysex ? device_info->sysex_chain : device_info->sysmsg_chain,
                     CHAIN_IN_OUT, CHAIN_IN_IN, sysex ? sysex_names : sysmsg_names, hops);
}

// A local in>in chain routes the message again as a message of the channel it names.
void MIDI::_enter_channel_message(std::vector<unsigned char>& message, int len, int hops) {
  for (;;) {
    const int ch = message[0] & 0x0F;
    std::uint16_t status = device_info->chmsg_status[ch].get();
    if (!(status & IO_INPUT)) {
      VESMOR_TRACE("midi", "dev %d: DROP\n", _device_id);
      return;
    }
    const std::uint16_t rule = device_info->noteoff_rules[ch].get();
    const unsigned char command = message[0] >> 4;
    if (rule == NOTEOFF_TO_NOTEOFF && command == 9 && len == 3 && message[2] == 0) {
      message[0] = static_cast<unsigned char>(0x80 | ch);
    } else if (rule == NOTEOFF_TO_NOTEON && command == 8 && len == 3) {
      message[0] = static_cast<unsigned char>(0x90 | ch);
      message[2] = 0;
    }
    if (status & IO_DISPATCHING) {
      if (!Processor::dispatch(device_info, len, message, &closing) || closing) return;
      status = device_info->chmsg_status[ch].get();
    }
    if (status & IO_THRU) {
      VESMOR_TRACE("midi", "dev %d: THRU\n", _device_id);
      send(len, message, false, hops);
    }
    chain_t const& chain = device_info->chmsg_chains[ch];
    do_chain(len, message.data(), chain, CHAIN_IN_OUT, "IN-OUT", hops);
    set_channel(message.data(), ch);
    if (do_chain(len, message.data(), chain, CHAIN_IN_IN, "IN-IN", hops)) return;
  }
}

void MIDI::logical_write(unsigned int len, unsigned char* bytes, bool raise, int hops) {
  // After an exit that ended the runtime's work nothing more is sent or raised, be it a
  // script's send, a thru or a chain.
  if (closing || len == 0 || Processor::exit_taken) return;
  trace_bytes(__LINE__, _device_id, raise ? "RAISE" : "LOGICAL OUT", bytes, len);
  if (raise) {
    if (bytes[0] >= 0xF0)
      raise_message(new std::vector<unsigned char>(bytes, bytes + len), len, hops);
    else if (len == 2 || len == 3)
      in_queue.post(short_post(MM_MIM_DATA, pack(bytes, len), hops, routing_time()));
    return;
  }
  if (bytes[0] < 0xF0) return _write_channel_message(len, bytes, hops);
  const bool sysex = bytes[0] == 0xF0;
  const std::uint16_t status = (sysex ? device_info->sysex_status : device_info->sysmsg_status).get();
  if (!(status & IO_OUTPUT)) return;
  if (status & IO_PHYSICAL_OUTPUT) physical_write(bytes, len);
  _follow_sys_chains(len, bytes, sysex ? device_info->sysex_chain : device_info->sysmsg_chain,
                     CHAIN_OUT_IN, CHAIN_OUT_OUT, sysex ? sysex_names : sysmsg_names, hops);
}

// Routed on a copy: the chains rewrite its channel, and the sender's bytes stay as they were.
void MIDI::_write_channel_message(unsigned int len, unsigned char* bytes, int hops) {
  if (len > 3) return;
  unsigned char message[3] = {};
  std::copy(bytes, bytes + len, message);
  for (;;) {
    const int ch = message[0] & 0x0F;
    const std::uint16_t status = device_info->chmsg_status[ch].get();
    if (!(status & IO_OUTPUT)) return;
    if (status & IO_PHYSICAL_OUTPUT) physical_write(message, len);
    chain_t const& chain = device_info->chmsg_chains[ch];
    do_chain(len, message, chain, CHAIN_OUT_IN, "OUT-IN", hops);
    set_channel(message, ch);
    if (do_chain(len, message, chain, CHAIN_OUT_OUT, "OUT-OUT", hops)) return;
  }
}

void MIDI::_follow_sys_chains(unsigned int len, unsigned char* bytes, chain_t const& chain,
                              int first, int second, char const* const* names, int hops) {
  do_chain(len, bytes, chain, first, names[first], hops);
  do_chain(len, bytes, chain, second, names[second], hops);
}

void MIDI::physical_write(unsigned char* bytes, unsigned int len) {
  if (!available_output) return;
  VESMOR_TRACE("midi", "dev %d: PHYSICAL OUT\n", _device_id);
  if (bytes[0] != 0xF0) {
    if (len >= 1 && len <= 3 && !_write_at_once(pack(bytes, len)))
      _post_out(short_post(MSG_SHORT_OUT, pack(bytes, len), platform::sys::full_hop_budget,
                           routing_time()));
    return;
  }
  // A send was refused such a message before its answer; one passed on (a thru, a chain, a
  // callback's send to another device) is dropped, and the first one said so.
  if (len > out_longest) {
    if (!told_too_long.exchange(true))
      vesmor::warn_printf(
          "dev %d: system exclusive of %u bytes not sent: its output takes at most %zu bytes\n",
          _device_id, len, out_longest);
    return;
  }
  _post_out(payload_post(outhwnd ? MSG_VDEV_LONG_OUT : MSG_LONG_OUT,
                         std::vector<unsigned char>(bytes, bytes + len),
                         platform::sys::full_hop_budget, routing_time()));
}

void MIDI::raise_message(std::vector<unsigned char>* message, int, int hops) {
  std::unique_ptr<std::vector<unsigned char>> owned(message);
  in_queue.post(payload_post(MSG_RAISED, std::move(*owned), hops, routing_time()));
}

// Entry `index` of the chain; a step into another device or onto another channel of this one
// takes a hop, and with none left the message goes no further there. False when the message
// now carries another channel of this device and the caller must route it again (in>in and
// out>out).
bool MIDI::do_chain(unsigned int len, unsigned char* bytes, chain_t const& chain, int index,
                    char const* ident, int& hops) {
  const std::uint16_t entry = chain.attr[index].get();
  const int target = entry >> 8, target_channel = entry & 0x0F;
  const bool raising = index == CHAIN_IN_IN || index == CHAIN_OUT_IN;
  const bool channel_message = bytes[0] < 0xF0;
  const int channel = bytes[0] & 0x0F;
  if (target == _device_id && (!channel_message || target_channel == channel)) return true;
  // The target's record and device object are held for the call: script code may close or
  // unregister the target meanwhile.
  std::shared_ptr<DeviceInfo> target_info = target == _device_id ? record : device_record(target);
  if (!target_info) return true;
  if (hops <= 0) {
    VESMOR_TRACE("midi", "dev %d: CHAIN LOOP\n", _device_id);
    return true;
  }
  if (!channel_message) {
    VESMOR_TRACE("midi", "dev %d: %s CHAIN -> dev %d\n", _device_id, ident, target);
    target_info->device()->send(len, bytes, raising, hops - 1);
    return true;
  }
  if (target != _device_id) {
    VESMOR_TRACE("midi", "dev %d: %s CHAIN ch %d -> dev %d ch %d\n", _device_id, ident, channel,
                 target, target_channel);
    set_channel(bytes, target_channel);
    target_info->device()->send(len, bytes, raising, hops - 1);
    return true;
  }
  VESMOR_TRACE("midi", "dev %d: LOCAL %s CHAIN ch %d -> ch %d\n", _device_id, ident, channel,
               target_channel);
  set_channel(bytes, target_channel);
  if (index == CHAIN_IN_IN || index == CHAIN_OUT_OUT) {
    --hops;
    return false;
  }
  send(len, bytes, raising, hops - 1);
  return true;
}

}  // namespace vesmor
