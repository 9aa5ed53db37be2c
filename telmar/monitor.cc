#include "monitor.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "form.h"
#include "telmar/KAV-wrapper.h"

namespace {

constexpr int kLines = 16;
constexpr int kWidth = 40;

// The lines, a ring whose newest is `texts[newest]`, each at most 40 characters and its
// terminating zero.
char texts[kLines][kWidth + 1];
int newest = 0;
std::atomic<unsigned long> lines_written{0};

WSCvlabel* row(int i) {
  WSCvlabel* const rows[kLines] = {mon1, mon2,  mon3,  mon4,  mon5,  mon6,  mon7,  mon8,
                                   mon9, mon10, mon11, mon12, mon13, mon14, mon15, mon16};
  return rows[i];
}

void store(const char* line) {
  newest = (newest + 1) % kLines;
  const std::size_t n = line ? strnlen(line, kWidth) : 0;
  if (n) std::memcpy(texts[newest], line, n);
  texts[newest][n] = 0;
  ++lines_written;
}

// Sets and redraws the rows that hold a line: only the last 16 lines can show, so the lines of
// one message cost one refresh, however many there are.
void refresh() {
  const int k = lines_written < kLines ? static_cast<int>(lines_written) : kLines;
  for (int i = 0; i < k; ++i) {
    WSCvlabel* label = row(k - 1 - i);
    if (!label) continue;
    label->setPropertyV("labelString", texts[(newest - i + kLines) % kLines]);
    label->redraw();
  }
}

}  // namespace

void reset_monitor() {
  std::memset(texts, 0, sizeof texts);
  newest = 0;
  lines_written = 0;
}

void show(const char* line) {
  store(line);
  refresh();
}

void show_shortmsg_in(unsigned long message) {
  const unsigned status = message & 0xFF, data1 = message >> 8 & 0xFF, data2 = message >> 16 & 0xFF;
  const char* kind = "chmsg";
  int shown = 3;
  if (status < 0x80 || (status >= 0xC0 && status <= 0xDF)) {
    shown = 2;
  } else if (status >= 0xF0) {
    kind = "sysmsg";
    switch (status) {
      case 0xF1: case 0xF3: shown = 2; break;
      case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: shown = 1; break;
      default: shown = 3; break;
    }
  }
  char text[44];
  if (shown == 1)
    std::snprintf(text, sizeof text, "IN(%s): %02X", kind, status);
  else if (shown == 2)
    std::snprintf(text, sizeof text, "IN(%s): %02X %02X", kind, status, data1);
  else
    std::snprintf(text, sizeof text, "IN(%s): %02X %02X %02X", kind, status, data1, data2);
  show(text);
}

void _show_sysex(const unsigned char* message, std::size_t length, bool in) {
  // The digits come from a table: a message of the largest size has 65,535 bytes to write, and a
  // formatting call for each cost the GUI thread some 100 ns a byte (1 µs under the sanitizers),
  // so that the monitor fell seconds behind a stream of them.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char line[44];
  std::size_t used = std::snprintf(line, sizeof line, "%s", in ? "IN(sysex): " : "OUT(sysex): ");
  std::size_t room = 6, in_line = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (in_line) line[used++] = ' ';
    line[used++] = kDigits[message[i] >> 4];
    line[used++] = kDigits[message[i] & 0xF];
    line[used] = 0;
    ++in_line;
    const bool last = message[i] == 0xF7 || i + 1 == length;
    if (in_line == room || last) {
      store(line);
      if (message[i] == 0xF7) break;
      used = 0;
      line[0] = 0;
      room = 10;
      in_line = 0;
    }
  }
  refresh();
}

void show_sysex_in(const unsigned char* message, std::size_t length) {
  _show_sysex(message, length, true);
}

void show_sysex_out(const unsigned char* message, std::size_t length) {
  _show_sysex(message, length, false);
}

unsigned long lines_shown() { return lines_written; }

void mon_initialized(WSCbase* label) { Wrapper(label).labelstring(""); }
