#include "midi_out.h"

#include <cstdio>

#include "monitor.h"

namespace {

MidiOutPort* out_port = nullptr;
bool out_valid = false;

std::uint32_t pack(unsigned status, unsigned data1, unsigned data2) {
  return (status & 0xFF) | (data1 & 0xFF) << 8 | (data2 & 0xFF) << 16;
}

constexpr const char* kNoAck = "ERR: no ack from runtime";

// Sends through the port while connected, then writes `text`, and after it the line of a missed
// acknowledgement. Events that came in during the wait are applied after this returns.
template <typename Send>
void send_and_show(const char* text, Send send) {
  const bool acknowledged = !out_valid || send();
  show(text);
  if (!acknowledged) show(kNoAck);
}

// A channel message: its line is written once the word is posted, before the wait.
void post_and_show(const char* text, std::uint32_t word) {
  bool shown = false;
  const bool acknowledged = !out_valid || out_port->send_short(word, [text, &shown] {
    show(text);
    shown = true;
  });
  if (!shown) show(text);
  if (!acknowledged) show(kNoAck);
}

}  // namespace

void _validate_midi_out(MidiOutPort* port) {
  out_port = port;
  out_valid = port != nullptr;
}

void _invalidate_midi_out() { out_valid = false; }

bool midi_out_valid() { return out_valid; }

void reset_midi_out() {
  out_port = nullptr;
  out_valid = false;
}

void midi_out_chmsg(unsigned char channel, unsigned char command, unsigned char data1,
                    unsigned char data2) {
  const unsigned status = (command << 4 | channel) & 0xFF;
  char text[44];
  std::uint32_t word;
  switch (command) {
    case 8: case 9: case 10: case 11: case 14:
      std::snprintf(text, sizeof text, "OUT(chmsg): %02X %02X %02X", status, data1, data2);
      word = pack(status, data1, data2);
      break;
    default:
      std::snprintf(text, sizeof text, "OUT(chmsg): %02X %X", status, data1);
      word = pack(status, data1, 0);
      break;
  }
  post_and_show(text, word);
}

void midi_out_sysmsg(unsigned char status, unsigned char data1, unsigned char data2) {
  char text[44];
  std::uint32_t word;
  switch (status) {
    case 0xF2:
      std::snprintf(text, sizeof text, "OUT(sysmsg): %02X %02X %02X", status, data1, data2);
      word = pack(status, data1, data2);
      break;
    case 0xF1: case 0xF3:
      std::snprintf(text, sizeof text, "OUT(sysmsg): %X %X", status, data1);
      word = pack(status, data1, 0);
      break;
    case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE:
      std::snprintf(text, sizeof text, "OUT(sysmsg): %02X", status);
      word = status;
      break;
    default:
      // No system message of this status exists to send (F0 is sent whole by midi_out_sysex).
      std::snprintf(text, sizeof text, "ERR: cannot send %02Xh", status);
      show(text);
      return;
  }
  send_and_show(text, [word] { return out_port->send_short(word, {}); });
}

void midi_out_sysex(const unsigned char* message, std::size_t length) {
  std::size_t end = 0;  // bytes up to and including the first F7
  if (message && length > 0 && message[0] == 0xF0)
    for (std::size_t i = 1; i < length && !end; ++i)
      if (message[i] == 0xF7) end = i + 1;
  if (!end) {
    show("ERR: cannot send F0h");
    return;
  }
  const bool acknowledged = !out_valid || out_port->send_sysex(message, end);
  show_sysex_out(message, end);
  if (!acknowledged) show(kNoAck);
}
