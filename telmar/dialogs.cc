/*
 * Turns the choices made in two dialogs into MIDI bytes for the caller. Each option handler of
 * `stdlg` overwrites the shared `stval`, so the last option touched decides the status, and
 * `stdlg_activate` copies it out on Ok. `ddlg` keeps no state here: its text is parsed when one of
 * its buttons is pressed. `stval` and `sysex_len` outlive a showing, until `reset_dialogs` clears
 * them.
 */
#include "dialogs.h"

#include <cstdio>
#include <string>

#include "form.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-wrapper.h"

namespace {

int stval = 0;
int sysex_len = 0;
bool not_inited = true;

void error_box(const char* text) { messagebox_Ok("Error", text, "Ok"); }

int value_of(WSCbase* w) { return w->getPropertyV("value").getInt(); }

void caption(const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  Wrapper(stdlg_text).labelstring(text);
}

}  // namespace

void _chmsg_changed() {
  const int ch = value_of(stdlg_chmsg_ch) & 0x0F;
  const int cmd = value_of(stdlg_chmsg_cmd);
  // The command is the high nibble and the channel the low one: command 9 on channel 3 gives 93h.
  stval = (cmd << 4 | ch) & 0xFF;
  caption("%02Xh ChMsg", stval);
}

void stdlg_chmsg_cmd_changed(WSCbase*) { _chmsg_changed(); }
void stdlg_chmsg_ch_changed(WSCbase*) { _chmsg_changed(); }

void stdlg_sysmsg_changed(WSCbase* w) {
  stval = value_of(w) & 0xFF;
  caption("%02Xh SysMsg", stval);
}

void stdlg_sysex_changed(WSCbase* w) {
  stval = 0xF0;
  sysex_len = value_of(w);
  caption("F0h SysEx(%dBytes)", sysex_len);
}

void stdlg_visible_changed(WSCbase* w) {
  if (!w->getVisible() || !not_inited) return;
  // Later showings return above, so the dialog reopens with the choices it was left with.
  not_inited = false;
  stdlg_chmsg_cmd->setPropertyV("value", 12);
  stdlg_chmsg_ch->setPropertyV("value", 0);
  stdlg_sysmsg_opt->setPropertyV("value", 240);
  stdlg_sysex_len_opt->setPropertyV("value", 4);
  stdlg_clear_data_bytes->setStatus(false);
  // The length an F0 chosen as a system message takes, before the length option is touched.
  sysex_len = 4;
  // Running the option's own handler composes the status from the values just set, 12 << 4 | 0 =
  // C0h, and writes the caption to match.
  stdlg_chmsg_cmd->execProcedure(WSEV_ACTIVATE);
}

void stdlg_activate(WSCbase* w) {
  const long s = static_cast<WSCbaseDialog*>(w)->getStatus();
  if (s == 1) {
    w->setVariantData("stbyte", stval);
    w->setVariantData("clear_data_bytes?",
                      static_cast<unsigned char>(stdlg_clear_data_bytes->getStatus()));
    if (stval == 0xF0) w->setVariantData("sysex_len", sysex_len);
  }
  DialogWrapper(w).done(s);
}

// The field starts empty and has the keyboard, so that a value can be typed at once.
void ddlg_visible_changed(WSCbase* w) {
  if (!w->getVisible()) return;
  Wrapper(ddlg_val).labelstring("");
  ddlg_val->setFocus(true);
}

bool _check_data_value(int radix, int* value) {
  const std::string t = ddlg_val->getString();
  if (t.empty()) {
    error_box("Value field is empty");
    return false;
  }
  int v = 0;
  for (const char c : t) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else {
      char text[32];
      std::snprintf(text, sizeof text, "Illegal character '%c'", c);
      error_box(text);
      return false;
    }
    v = v * radix + digit;
    // Testing after each digit keeps `v` from overflowing: it is at most 127 before the next step,
    // so 127 * 16 + 15 = 2047 is the most it can reach.
    if (v > 127) {
      error_box("Value must be less than 7Fh(127)");
      return false;
    }
  }
  *value = v;
  return true;
}

void ddlg_activate(WSCbase* w) {
  const long s = static_cast<WSCbaseDialog*>(w)->getStatus();
  int v = 0;
  if (s == 1 || s == 2) {
    if (!_check_data_value(s == 1 ? 10 : 16, &v)) return;
    w->setVariantData("dec?", s == 1 ? 1 : 0);
    w->setVariantData("dbyte", v);
  }
  DialogWrapper(w).done(s);
}

void reset_dialogs() {
  stval = 0;
  sysex_len = 0;
  not_inited = true;
}
