/*
 * Turns what the user enters in two grids into MIDI messages. The message rows have no store but
 * the text of their cells: the dialogs write it, firing a row parses it back into bytes, and
 * saving and loading pass it on as fields. A pedal's cells are read into a record at the first
 * slider move, and later moves use that record until it is dropped. The timer only moves sliders;
 * the slider's value handler does the sending. Nothing is sent from a slider before `ctl_reset`
 * has set `ready`.
 */
#include "control.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "form.h"
#include "midi_out.h"
#include "monitor.h"
#include "platform/toolkit/input.h"
#include "settings.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-wrapper.h"

namespace {

bool ready = false;

// Rows and pedals count from 0 in the code but lie one lower in the grid: row 7 is grid row 8.
constexpr int kRows = 8;
// Column c holds message byte c - 1, so the status in column 1 is byte 0 and column 16 is byte 15.
constexpr int kStatus = 1, kFirstData = 2, kLastData = 16, kName = 17;
constexpr int kPedals = 3;
// These must stay consecutive and in this order: `read_pedal` finds the field for a column by c -
// kCtrlNo.
constexpr int kCtrlNo = 3, kMin = 4, kMax = 5;
// Used for both text and background, which hides the "X" of a closed cell.
constexpr const char* kClosed = "#cccccc";

// The pedals' settings as last read from their cells.
struct ExpInfo {
  // Both flags false means the cells are still to be read; `valid` means the record can be used;
  // `invalid` means the last reading failed, and slider moves are ignored until the flag is
  // cleared.
  bool valid = false;
  bool invalid = false;
  int channel = 0;
  int ctrl_no = 0;
  int min = 0;
  int max = 0;
  // -1 equals no controller value, so the first move after a reading is sent.
  int last_value = -1;
};
ExpInfo exp_infos[kPedals];

// The pedals' sweeps.
struct AutoInfo {
  bool running = false;
  // Stays within 0 to 200 between ticks. Patterns 0 and 1 run up or down and jump back; pattern 2
  // goes back and forth and is the only one to use `direction`.
  int position = 0;
  int speed = 0;
  int pattern = 0;
  int direction = 0;
};
AutoInfo auto_infos[kPedals];
// Equals the number of records with `running` set; the timer is switched on when it leaves 0 and
// off when it returns there.
int timer_using_count = 0;

WSCvslider* slider(int p) {
  WSCvslider* const sliders[kPedals] = {exp_slider_1, exp_slider_2, exp_slider_3};
  return sliders[p];
}
WSCoption* auto_opt(int p) {
  WSCoption* const options[kPedals] = {exp_auto_opt_1, exp_auto_opt_2, exp_auto_opt_3};
  return options[p];
}
WSCoption* channel_opt(int p) {
  WSCoption* const options[kPedals] = {exp_channel_1, exp_channel_2, exp_channel_3};
  return options[p];
}

// The pedal a widget belongs to, by its `userValue`; -1 for none.
int pedal_of(WSCbase* w) {
  // The range is checked on the long, before narrowing could turn a large value into a valid
  // index.
  const long p = w->getPropertyV("userValue").getLong();
  return p >= 0 && p < kPedals ? static_cast<int>(p) : -1;
}

int value_of(WSCbase* w) { return w->getPropertyV("value").getInt(); }

std::string cell(WSCgrid* grid, int c, int r) { return grid->getItem(c, r).getString(); }

void open_cell(WSCgrid* grid, int c, int r, const std::string& text) {
  grid->setItem(c, r, text);
  grid->setCellForeColor(c, r, "black");
  grid->setCellBackColor(c, r, "white");
}

void close_cell(int c, int r) {
  // The "X" is data, not decoration: sending and saving a row stop at the first one, and
  // `set_data_byte` refuses to edit it.
  ctl_grid->setItem(c, r, "X");
  ctl_grid->setCellForeColor(c, r, kClosed);
  ctl_grid->setCellBackColor(c, r, kClosed);
}

// A byte as the data dialog writes it.
std::string byte_text(int v, bool decimal) {
  // Either form has three characters, and the final 'h' tells them apart: 5 gives "  5" or "05h",
  // 200 gives "200" or "C8h".
  char text[8];
  std::snprintf(text, sizeof text, decimal ? "%3d" : "%02Xh", v & 0xFF);
  return text;
}

// Runs the data dialog near the pointer; the byte's text, or false when it was cancelled.
bool ask_data_byte(std::string* text) {
  WindowWrapper(ddlg).move_near_mouse();
  if (DialogWrapper(ddlg).exec() == 0) return false;
  *text = byte_text(ddlg->getVariantData("dbyte").getInt(), ddlg->getVariantData("dec?").getInt());
  return true;
}

void set_status(int r) {
  const int y = r + 1;
  WindowWrapper(stdlg).move_near_mouse();
  if (DialogWrapper(stdlg).exec() == 0) return;
  const int s = stdlg->getVariantData("stbyte").getInt() & 0xFF;
  _show_note(s, r);
  ctl_grid->setCellBackColor(kStatus, y, "white");
  ctl_grid->setItem(kStatus, y, byte_text(s, false));
  // With the status in column 1, the message length is also the last column used: status 90h gives
  // n = 3, so columns 2 and 3 open and 4 to 16 close. For F0 the length comes from the dialog, and
  // column n takes the closing F7h.
  const int n = s == 0xF0 ? std::clamp(stdlg->getVariantData("sysex_len").getInt(), 4, 16)
                          : get_msg_len(static_cast<unsigned char>(s));
  const bool clear = stdlg->getVariantData("clear_data_bytes?").getInt() != 0;
  for (int c = kFirstData; c <= n; ++c) {
    // Data already entered survives a change of status unless clearing was asked for. An old "F7h"
    // that now falls inside the message is emptied, since `set_data_byte` would not let the user
    // replace it.
    const std::string old = cell(ctl_grid, c, y);
    std::string text = old;
    if (s == 0xF0 && c == n)
      text = "F7h";
    else if (clear || old == "X" || old == "F7h")
      text = "";
    open_cell(ctl_grid, c, y, text);
  }
  // A length of 0 would start this loop at the status cell; the lower bound keeps it to the data
  // columns.
  for (int c = std::max(n + 1, kFirstData); c <= kLastData; ++c) close_cell(c, y);
  ctl_grid->update();
}

void erase_status(int r) {
  const int y = r + 1;
  if (messagebox_OkCancel("", "Erase status byte", "Ok", "Cancel") != 1) return;
  ctl_grid->setItem(kStatus, y, "");
  for (int c = kFirstData; c <= kLastData; ++c) close_cell(c, y);
  ctl_grid->update();
}

void set_data_byte(int x, int y) {
  const std::string old = cell(ctl_grid, x, y);
  // Closed cells and the end mark follow from the status, so only `set_status` changes them.
  if (old == "X" || old == "F7h") return;
  std::string text;
  if (!ask_data_byte(&text)) return;
  // Also takes away the red that `_exebtn_activate_op` leaves on an empty cell.
  ctl_grid->setCellBackColor(x, y, "white");
  ctl_grid->setItem(x, y, text);
  ctl_grid->update();
}

// Reads pedal p's cells into its record: false, with the faulty cells red, when a cell is empty
// or holds no data byte, or min is not below max.
bool read_pedal(int p) {
  ExpInfo& e = exp_infos[p];
  const int y = p + 1;
  // Forgetting the last value makes the next one go out even if its number is the same, as the
  // channel or controller may have changed.
  e.last_value = -1;
  e.channel = value_of(channel_opt(p)) & 0x0F;
  int* const fields[3] = {&e.ctrl_no, &e.min, &e.max};
  bool present = true;
  for (int c = kCtrlNo; c <= kMax; ++c) {
    const std::string text = cell(exp_grid, c, y);
    const int v = cell_number(text.c_str());
    // An empty cell needs its own test because `cell_number` reads it as 0. The result is never
    // negative, so only the upper end is checked.
    if (text.empty() || v > 127) {
      exp_grid->setCellBackColor(c, y, "red");
      present = false;
    } else {
      *fields[c - kCtrlNo] = v;
    }
  }
  bool ok = present;
  if (present && e.min >= e.max) {
    exp_grid->setCellBackColor(kMin, y, "red");
    exp_grid->setCellBackColor(kMax, y, "red");
    ok = false;
  }
  // A bad range paints both cells red, but editing one whitens only that one. With min 100 and max
  // 50, correcting max to 120 leaves min red until this point.
  if (ok) {
    exp_grid->setCellBackColor(kMin, y, "white");
    exp_grid->setCellBackColor(kMax, y, "white");
  }
  exp_grid->update();
  return ok;
}

void stop_timer_if_unused() {
  if (timer_using_count == 0) exp_timer->setPropertyV("running", 0);
}

}  // namespace

bool control_ready() { return ready; }

int _chrval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

int cell_number(const char* text) {
  const std::size_t n = std::strlen(text);
  // "7Fh" gives 7 * 16 + 15 = 127. In the decimal branch a padding blank counts as digit 0, so "
  // 7" is 7, and the cut at each step keeps long texts from overflowing: "300" becomes 44.
  if (n == 3 && text[2] == 'h') return (_chrval(text[0]) << 4 | _chrval(text[1])) & 0xFF;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v * 10 + _chrval(text[i])) & 0xFF;
  return static_cast<int>(v);
}

int get_msg_len(unsigned char status) {
  if (status < 0x80) return 0;
  // The order of the tests matters: once 80 to BF and E0 to EF are gone, what is left below E0 is
  // C0 to DF.
  if (status < 0xC0 || (status >= 0xE0 && status <= 0xEF)) return 3;
  if (status < 0xE0) return 2;
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
      return 1;
    default:
      return 0;
  }
}

void _show_note(int status, int r) {
  static const char* const channel_names[7] = {
      "Note Off (ch%02d)",       "Note On (ch%02d)",           "Poly Aftertouch (ch%02d)",
      "Control Change (ch%02d)", "Program Change (ch%02d)",    "Channel Aftertouch (ch%02d)",
      "Pitch Bend (ch%02d)"};
  char text[40] = "";
  status &= 0xFF;
  if (status >= 0x80 && status <= 0xEF) {
    // The high digit picks the name and the low one is the channel, counted from 0: 93h gives
    // index 1 and "Note On (ch03)".
    std::snprintf(text, sizeof text, channel_names[(status >> 4) - 8], status & 0x0F);
  } else {
    const char* name = "";
    switch (status) {
      case 0xF0: name = "System Exclusive"; break;
      case 0xF1: name = "MTC Quater Frame"; break;
      case 0xF2: name = "Song Position Pointer"; break;
      case 0xF3: name = "Song Select"; break;
      case 0xF6: name = "Tune Request"; break;
      case 0xF8: name = "MIDI Timing Clock"; break;
      case 0xFA: name = "Start"; break;
      case 0xFB: name = "Continue"; break;
      case 0xFC: name = "Stop"; break;
      case 0xFE: name = "Active Sensing"; break;
      default: break;
    }
    std::snprintf(text, sizeof text, "%s", name);
  }
  ctl_grid->setItem(kName, r + 1, text);
}

void ctl_grid_mouse_pressed(WSCbase*) {
  int x = 0, y = 0;
  if (!GridWrapper(ctl_grid).mouseptr_is_in(&x, &y)) return;
  // Leaves out the heading row 0 and the name column 17.
  if (y < 1 || y > kRows || x < kStatus || x > kLastData) return;
  if (x == kStatus) {
    if (WSGIappMouse()->getTargetBtn() == WS_MOUSE_BTN1)
      set_status(y - 1);
    else
      erase_status(y - 1);
  } else {
    set_data_byte(x, y);
  }
}

void ctl_exebtn_activate(WSCbase* w) {
  _exebtn_activate_op(static_cast<int>(w->getPropertyV("userValue").getLong()));
}

void _exebtn_activate_op(int r) {
  if (r < 0 || r >= kRows) return;
  const int y = r + 1;
  char line[48];
  const std::string status = cell(ctl_grid, kStatus, y);
  if (status.empty()) {
    ctl_grid->setCellBackColor(kStatus, y, "red");
    ctl_grid->update();
    std::snprintf(line, sizeof line, "ERR: Btn(%d): No ST set!", r + 1);
    show(line);
    return;
  }
  // One byte for each of columns 1 to 16. Starting from zeros gives a message without a third
  // byte, such as Program Change, a defined m[2] of 0.
  unsigned char m[16] = {};
  m[0] = static_cast<unsigned char>(cell_number(status.c_str()));
  bool missing = false;
  for (int c = kFirstData; c <= kLastData; ++c) {
    const std::string t = cell(ctl_grid, c, y);
    if (t == "X") break;
    // The loop goes on after an empty cell so that all the gaps turn red at once; the 0 stored for
    // it is not sent, because `missing` ends the call below.
    if (t.empty()) {
      ctl_grid->setCellBackColor(c, y, "red");
      missing = true;
    }
    m[c - 1] = static_cast<unsigned char>(cell_number(t.c_str()));
  }
  if (missing) {
    ctl_grid->update();
    std::snprintf(line, sizeof line, "ERR: Btn(%d): Fill red cell(s)!", r + 1);
    show(line);
    return;
  }
  // Channel messages are passed in two halves: 93h goes out as channel 3 and type 9.
  if (m[0] <= 0xEF)
    midi_out_chmsg(m[0] & 0x0F, m[0] >> 4, m[1], m[2]);
  else if (m[0] == 0xF0)
    midi_out_sysex(m, sizeof m);
  else
    midi_out_sysmsg(m[0], m[1], m[2]);
}

int _compute_exp_val(int v, int min, int max) {
  // Spreads 201 slider positions over max - min + 1 values, rounding down. For 0 to 127, position
  // 100 gives 63 and position 200 gives 127; dividing by 200 instead would make the last position
  // 128.
  return min + static_cast<int>(v / 201.0 * (max - min + 1));
}

void exp_value_changed(WSCbase* w) {
  const int p = pedal_of(w);
  if (p < 0 || !ready || exp_infos[p].invalid) return;
  ExpInfo& e = exp_infos[p];
  // Reading is put off to the first move, so a drag uses one consistent set of cells. A failed
  // reading is remembered, which saves reading and painting the cells again at each further move.
  if (!e.valid) {
    if (!read_pedal(p)) {
      e.invalid = true;
      return;
    }
    e.valid = true;
  }
  const int c = _compute_exp_val(std::clamp(value_of(w), 0, 200), e.min, e.max) & 0xFF;
  // Neighbouring positions often share a value, and repeating it would only add traffic. The 11
  // below is the high digit of a Control Change status, Bh.
  if (c == e.last_value) return;
  midi_out_chmsg(static_cast<unsigned char>(e.channel), 11, static_cast<unsigned char>(e.ctrl_no),
                 static_cast<unsigned char>(c));
  e.last_value = c;
}

void exp_value_activate(WSCbase* w) {
  const int p = pedal_of(w);
  if (p < 0) return;
  exp_infos[p].valid = false;
  exp_infos[p].invalid = false;
}

void exp_ch_activate(WSCbase* w) {
  const int p = pedal_of(w);
  if (p < 0) return;
  // Stored at once because a record that is still valid would not read the option again.
  exp_infos[p].channel = value_of(w) & 0x0F;
  _stop_slider_if_needed(p);
}

void exp_auto_opt_activate(WSCbase* w) {
  const int p = pedal_of(w);
  if (p < 0) return;
  AutoInfo& a = auto_infos[p];
  const int v = value_of(w);
  // Items 1 to 21 are seven speeds with three patterns each: item 8 gives speed 7 / 3 + 1 = 3 and
  // pattern 7 % 3 = 1, item 21 gives speed 7 and pattern 2.
  if (v <= 0 || v > 21) {
    exp_infos[p].valid = false;
    exp_infos[p].invalid = false;
    // Only a running sweep was counted, so choosing "OFF" twice must not lower the count again.
    if (a.running) {
      a.running = false;
      --timer_using_count;
      stop_timer_if_unused();
    }
    Wrapper(slider(p)).sensitive(true);
    return;
  }
  Wrapper(slider(p)).sensitive(false);
  // Restarting a running sweep skips the increment through the short circuit; otherwise the count
  // would never get back to 0.
  if (!a.running && ++timer_using_count == 1) exp_timer->setPropertyV("running", 1);
  a.running = true;
  a.speed = (v - 1) / 3 + 1;
  a.pattern = (v - 1) % 3;
  a.position = 0;
  a.direction = 1;
}

void exp_timer_activate(WSCbase*) {
  for (int p = 0; p < kPedals; ++p) {
    AutoInfo& a = auto_infos[p];
    if (!a.running) continue;
    // Normally the position before this tick's step, so a new sweep shows its start. At speed 3,
    // pattern 0 shows 0, 3 and so on to 198, then 0 again.
    int shown = a.position;
    if (a.pattern == 0) {
      a.position += a.speed;
      if (a.position > 200) a.position = 0;
    } else if (a.pattern == 1) {
      a.position -= a.speed;
      if (a.position < 0) a.position = 200;
    } else if (a.direction > 0) {
      a.position += a.speed;
      if (a.position > 200) {
        // Turning one short of the end avoids showing the end twice. At speed 3 the slider shows
        // 198, then 196 and on down to 1; the next step reaches -2, is shown as 0, and the climb
        // resumes from 1.
        a.position = 199;
        a.direction = -1;
      }
    } else {
      a.position -= a.speed;
      shown = std::max(a.position, 0);
      if (a.position < 0) {
        a.position = 1;
        a.direction = 1;
      }
    }
    slider(p)->setValue(shown);
  }
}

void exp_grid_mouse_pressed(WSCbase*) {
  int x = 0, y = 0;
  if (!GridWrapper(exp_grid).mouseptr_is_in(&x, &y)) return;
  if (y < 1 || y > kPedals || x < kCtrlNo || x > kMax) return;
  std::string text;
  if (!ask_data_byte(&text)) return;
  exp_grid->setItem(x, y, text);
  exp_grid->setCellBackColor(x, y, "white");
  exp_grid->update();
  // Stopping the sweep also drops the pedal's record, so the new cell is read at the next move.
  _stop_slider_if_needed(y - 1);
}

void foot_switch_grid_pressed(WSCbase* w) {
  int x = 0, y = 0;
  if (!GridWrapper(w).mouseptr_is_in(&x, &y)) return;
  const std::string text = static_cast<WSCgrid*>(w)->getItem(x, y).getString();
  // The cells count from 1, so "3" fires row 2. Text without a number becomes -1, which
  // `_exebtn_activate_op` turns away.
  _exebtn_activate_op(std::atoi(text.c_str()) - 1);
  Wrapper(w).bgflush();
}

void _stop_slider_if_needed(int p) {
  if (value_of(auto_opt(p)) == 0) return;
  // The value must be 0 before the procedure runs, because `exp_auto_opt_activate` reads it to
  // choose its "OFF" branch. Going through that handler keeps the count, the timer and the slider
  // in step.
  auto_opt(p)->setPropertyV("value", 0);
  auto_opt(p)->execProcedure(WSEV_ACTIVATE);
}

void ctl_save(std::FILE* f) {
  for (int p = 0; p < kPedals; ++p)
    std::fprintf(f, "ctl,exp,%d,ctrl#,%s,min,%s,max,%s\n", p,
                 settings_field(cell(exp_grid, kCtrlNo, p + 1)).c_str(),
                 settings_field(cell(exp_grid, kMin, p + 1)).c_str(),
                 settings_field(cell(exp_grid, kMax, p + 1)).c_str());
  for (int r = 0; r < kRows; ++r) {
    std::fprintf(f, "ctl,btn,%d", r);
    for (int c = kStatus; c <= kLastData; ++c) {
      const std::string text = cell(ctl_grid, c, r + 1);
      // The number of fields thus records the row's length, and `_btn_load` closes the columns
      // after them.
      if (text == "X") break;
      std::fprintf(f, ",%s", settings_field(text).c_str());
    }
    std::fputc('\n', f);
  }
}

void ctl_load(std::list<std::string>& fields) {
  // Drops the leading "ctl", so the list must not be empty on entry.
  fields.pop_front();
  if (fields.empty()) return;
  const std::string kind = fields.front();
  fields.pop_front();
  if (kind == "exp")
    _exp_load(fields);
  else if (kind == "btn")
    _btn_load(fields);
}

namespace {

// The byte a whole field of a settings line stands for, as the dialogs write one ("%3d" or
// "%02Xh", or a plain decimal number): blanks, then one to three decimal digits; or two
// hexadecimal digits and 'h'. -1 for anything else, so that no other text reaches a cell, and
// every cell is saved as a field that reads back the same.
int field_byte(const std::string& text) {
  // The digits are checked here because `cell_number` would quietly read "zzh" as 0.
  if (text.size() == 3 && text[2] == 'h' && std::isxdigit(static_cast<unsigned char>(text[0])) &&
      std::isxdigit(static_cast<unsigned char>(text[1])))
    return cell_number(text.c_str());
  const std::size_t digits = text.find_first_not_of(' ');
  // Refuses empty and all-blank text. The limit of three digits keeps v at 999 or less, and 256 to
  // 999 are refused at the end rather than wrapped.
  if (digits == std::string::npos || text.size() - digits > 3) return -1;
  int v = 0;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v <= 255 ? v : -1;
}

// Whether a field may be a data cell: empty, or a data byte.
bool data_field(const std::string& text) {
  if (text.empty()) return true;
  const int v = field_byte(text);
  return v >= 0 && v <= 127;
}

// Whether the status dialog makes this status.
bool offered_status(int s) {
  return (s >= 0x80 && s <= 0xEF) || s == 0xF0 || get_msg_len(static_cast<unsigned char>(s)) > 0;
}

// Whether the cells of a row line (status first) make a row the panel can hold.
bool valid_row(const std::list<std::string>& cells) {
  // A row without a status may still hold data. The empty status cell is stepped over, while an
  // empty list has nothing to step over.
  if (cells.empty() || cells.front().empty())
    return std::all_of(std::next(cells.begin(), cells.empty() ? 0 : 1), cells.end(), data_field);
  const int s = field_byte(cells.front());
  if (s < 0 || !offered_status(s)) return false;
  const bool sysex = s == 0xF0;
  // Two cells are needed so that the last is not the status itself. The "F7h" is then left out of
  // the data check, which it would fail as 247.
  if (sysex && (cells.size() < 2 || cells.back() != "F7h")) return false;
  return std::all_of(std::next(cells.begin()), sysex ? std::prev(cells.end()) : cells.end(),
                     data_field);
}

}  // namespace

void _exp_load(std::list<std::string>& fields) {
  if (fields.empty()) return;
  const int p = decimal_field(fields.front());
  fields.pop_front();
  if (p < 0 || p >= kPedals) return;
  while (fields.size() >= 2) {
    const std::string key = fields.front();
    fields.pop_front();
    const std::string value = fields.front();
    fields.pop_front();
    // An unknown key gives column 0, and its pair is skipped without affecting the others.
    const int c = key == "ctrl#" ? kCtrlNo : key == "min" ? kMin : key == "max" ? kMax : 0;
    if (c != 0 && data_field(value)) open_cell(exp_grid, c, p + 1, value);
  }
  update_when_loaded(exp_grid);
}

void _btn_load(std::list<std::string>& fields) {
  if (fields.empty()) return;
  const int r = decimal_field(fields.front());
  fields.pop_front();
  // Everything is checked before the first cell is written, so a refused line cannot leave half a
  // row. The size limit keeps the cells out of the name column.
  if (r < 0 || r >= kRows || fields.size() > kLastData || !valid_row(fields)) return;
  const int y = r + 1;
  if (!fields.empty())
    _show_note(fields.front().empty() ? 0 : cell_number(fields.front().c_str()), r);
  int c = kStatus;
  // c carries on into the next loop: three fields fill columns 1 to 3, and 4 to 16 are closed.
  for (const std::string& text : fields) open_cell(ctl_grid, c++, y, text);
  for (; c <= kLastData; ++c) close_cell(c, y);
  update_when_loaded(ctl_grid);
}

void reset_control() {
  ready = false;
  for (int p = 0; p < kPedals; ++p) {
    exp_infos[p] = ExpInfo();
    auto_infos[p] = AutoInfo();
  }
  // Has to be cleared together with the sweep records it counts.
  timer_using_count = 0;
}

void ctl_reset() {
  for (int p = 0; p < kPedals; ++p) {
    // Left empty on purpose of the check in `read_pedal`: the pedal sends nothing until a
    // controller number is entered.
    exp_grid->setItem(kCtrlNo, p + 1, WSCvariant());
    exp_grid->setItem(kMin, p + 1, "0");
    exp_grid->setItem(kMax, p + 1, "127");
    exp_grid->update();
    slider(p)->setValue(0);
    auto_opt(p)->setPropertyV("value", 0);
    channel_opt(p)->setPropertyV("value", 0);
  }
  for (int r = 1; r <= kRows; ++r)
    for (int c = kFirstData; c <= kLastData; ++c) close_cell(c, r);
  ctl_grid->update();
  // Set last, so that on a first run the slider moves above send nothing.
  ready = true;
}
