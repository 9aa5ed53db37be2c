// Numeric labels and the keypad form "numinput_dialog".
#include "telmar/KAV-numlabel.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "forms.h"
#include "platform/toolkit/input.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-cursor.h"
#include "telmar/KAV-mapper.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/KAV-wrapper.h"
#include "telmar/texts.h"

namespace {

using telmar::forms::bind;
using telmar::forms::set_all;

// One dialog is shared by the labels that use numlabel(). The handles are filled in by
// _create_obj_numinput_dialog and tested by the entry points, since the widgets may be gone.
WSChandle<WSCdialog> numinput_dialog;
WSChandle<WSCvifield> numinputdlg_display;
WSChandle<WSCbase> numinputdlg_togglesign_btn;

// The text being edited, at most kMaxText bytes.
constexpr std::size_t kMaxText = 127;
// Edits are built here from the text on display, and update() shows the result. __cpos holds the
// wanted cursor position until the timer calls _set_cpos.
std::string tmp;
int __cpos = 0;
bool allow_minus = false;

const WSCfunctionRegister numlabel_register(numlabel, "numlabel");
const WSCfunctionRegister exec_register(numinputdlg_exec, "numinputdlg_exec");

// The text as a 64-bit number; beyond its range it saturates (so it is out of any int range).
long long to_number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

std::string display_text() { return numinputdlg_display->getPropertyV("labelString").getString(); }

void set_display(const std::string& text) { Wrapper(numinputdlg_display.get()).labelstring(text); }

bool in_range(long long v) {
  return v >= numinput_dialog->getVariantData("min_value").getInt() &&
         v <= numinput_dialog->getVariantData("max_value").getInt();
}

// Ends an edit: shows tmp and sets "ok" by whether it is a complete number in range. With limits 1
// and 100, "57" turns it on, while "", "-", "0" and "101" turn it off.
void update() {
  set_display(tmp);
  numinput_dialog->setPropertyV("ok", !tmp.empty() && tmp != "-" && in_range(to_number(tmp)));
}

// Second half of set_cursor_pos, run from a timer; the display may have been destroyed in between,
// hence the test.
void _set_cpos() {
  if (!numinputdlg_display) return;
  numinputdlg_display->setPropertyV("cursorPos", __cpos);
  numinputdlg_display->setSensitive(true);
}

// A null user marks a digit key, which enters the first character of its label.
struct Button {
  const char* instance;
  const char* label;
  const char* user;
  short x, y, width, height;
};

}  // namespace

WSCdialog* numinput_dialog_object() { return numinput_dialog.get(); }
WSCbase* numinputdlg_display_object() { return numinputdlg_display.get(); }

// Accepts an optional leading minus and then digits only: "-12" passes, "1-2" and "+5" do not. An
// empty string and a lone "-" pass too, so callers that need a value must test for them. text must
// not be null.
bool _is_valid_number(const char* text) {
  if (*text == '-') ++text;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

WSCdialog* _create_obj_numinput_dialog(WSCbase* parent) {
  auto* dialog = new WSCdialog(parent, "numinput_dialog");
  numinput_dialog = dialog->handle<WSCdialog>();
  dialog->initialize();
  set_all(dialog, {{"workBackColor", "#ffffff"},
                   {"no", 0},
                   {"okString", telmar::texts::confirm},
                   {"cancelString", telmar::texts::cancel},
                   {"modal", 1},
                   {"name", "numinput_dialog"},
                   {"titleString", "title1"},
                   {"userString", "dialog_activate"},
                   {"x", 290},
                   {"y", 44},
                   {"width", 220},
                   {"height", 225},
                   {"backColor", "#ffffff"},
                   {"topShadowColor", "#ffffff"},
                   {"bottomShadowColor", "#c0c0c0"},
                   {"titleBar", 3}});
  // The dialog, the keys and the display share this handler, which tells them apart by
  // "userString"; a changed string here must be changed there as well.
  bind(dialog, WSEV_ACTIVATE, numinputdlg_exec, "numinputdlg_exec");
  bind(dialog, WSEV_VISIBLE_CH, mapper_push, "always_top");
  bind(dialog, WSEV_VISIBLE_CH, numinputdlg_exec_visible_changed, "numinputdlg_exec_visible_changed");

  static const Button buttons[] = {
      {"newvfbt_006", "7", nullptr, 43, 40, 32, 32},   {"newvfbt_009", "0", nullptr, 43, 141, 32, 32},
      {"newvfbt_010", "8", nullptr, 78, 41, 32, 32},   {"newvfbt_012", "6", nullptr, 114, 73, 32, 32},
      {"newvfbt_013", "5", nullptr, 80, 74, 32, 32},   {"newvfbt_014", "4", nullptr, 42, 73, 32, 32},
      {"newvfbt_015", "3", nullptr, 114, 106, 32, 32}, {"newvfbt_016", "2", nullptr, 79, 107, 32, 32},
      {"newvfbt_017", "1", nullptr, 43, 107, 32, 32},  {"newvfbt_018", "9", nullptr, 114, 40, 32, 32},
      {"newvfbt_019", "BS", "back_space", 78, 141, 32, 32},
      {"newvfbt_020", "C", "clear", 114, 141, 32, 32},
      {"numinputdlg_togglesign_btn", "+/-", "inv_sign", 155, 42, 36, 132},
  };
  for (const Button& b : buttons) {
    auto* button = new WSCvfbtn(dialog, b.instance);
    button->initialize();
    set_all(button, {{"enableFocusMove", 0},
                     {"backColor", "#aaaaaa"},
                     {"topShadowColor", "#d2d2d2"},
                     {"bottomShadowColor", "#828282"},
                     {"labelString", b.label}});
    if (b.user && std::string(b.user) == "inv_sign") {
      button->setPropertyV("orientation", 1);
      // Kept so that numinputdlg_exec_visible_changed can disable the key when negative values are
      // out of range.
      numinputdlg_togglesign_btn = button->handle();
    }
    set_all(button, {{"gradation", 5}, {"name", b.instance}});
    if (b.user) button->setPropertyV("userString", b.user);
    set_all(button, {{"vis", 1},
                     {"x", b.x},
                     {"y", b.y},
                     {"width", b.width},
                     {"height", b.height},
                     {"foreColor", "#400000"}});
    bind(button, WSEV_ACTIVATE, numinputdlg_exec, "numinputdlg_exec");
    bind(button, WSEV_INITIALIZE, cursor_HAND, "cursor_HAND");
  }

  auto* display = new WSCvifield(dialog, "numinputdlg_display");
  numinputdlg_display = display->handle<WSCvifield>();
  display->initialize();
  set_all(display, {{"returnKeyFocus", 1},
                    {"shadowType", 1},
                    {"backColor", "#f0f0f0"},
                    {"topShadowColor", "#ffffff"},
                    {"bottomShadowColor", "#b4b4b4"},
                    {"labelString", "10000"},
                    {"font", 2},
                    {"gradation", 5},
                    {"name", "numinputdlg_display"},
                    {"userString", "keyboard_input"},
                    {"vis", 1},
                    {"x", 42},
                    {"y", 8},
                    {"width", 147},
                    // Above the keys; without a height it would not show.
                    {"height", 28},
                    {"foreColor", "#000000"}});
  bind(display, WSEV_FOCUS_CH, fep_off_in_focused, "fep_off");
  bind(display, WSEV_PARENT_VISIBLE_CH, numinputdlg_exec_setfocus, "numinputdlg_exec_setfocus");
  bind(display, WSEV_KEY_HOOK, numinputdlg_exec, "numinputdlg_exec");
  bind(display, WSEV_INITIALIZE, cursor_IBEAM, "cursor_IBEAM");
  return dialog;
}

void _create_win_numinput_dialog() { _create_obj_numinput_dialog(nullptr); }

// Lets the user edit a label's number in the shared dialog. The label's "userString" holds title,
// minimum and maximum split by commas: "Count,1,100" gives the limits 1 and 100 and a title
// showing both. The limits and the current value travel to the dialog as variant data, and the
// result comes back through the display's text.
void numlabel(WSCbase* label) {
  if (!numinput_dialog || !numinputdlg_display || !numinputdlg_togglesign_btn) {
    // If one of the three widgets is missing, the whole dialog is rebuilt, so that the handles
    // refer to the same one.
    WSGFdestroyWindow(numinput_dialog.get());
    _create_win_numinput_dialog();
    WSGIappObjectList()->execInitialize();
  }
  if (!label->getFocus() || Wrapper(label).mouse_outside()) return;
  set_display("");
  std::vector<std::string> words;
  split(words, label->getPropertyV("userString").getString(), ",");
  // Missing words become empty strings, which atoi reads as 0.
  words.resize(std::max<std::size_t>(words.size(), 3));
  numinput_dialog->setPropertyV("titleString", words[0] + " (" + words[1] +
                                                   telmar::texts::fullwidth_tilde + words[2] + ")");
  numinput_dialog->setVariantData("min_value", std::atoi(words[1].c_str()));
  numinput_dialog->setVariantData("max_value", std::atoi(words[2].c_str()));
  std::string value = label->getPropertyV("labelString").getString();
  // A label text that is not a number starts the edit empty.
  numinput_dialog->setVariantData("cur_value", _is_valid_number(value.c_str()) ? value : "");
  // Stays off until an edit reaches update().
  numinput_dialog->setPropertyV("ok", false);
  WindowWrapper(numinput_dialog.get()).move_near_mouse();
  // The label may be destroyed while exec() runs, so a handle is tested afterwards instead of the
  // bare pointer.
  WSChandle<WSCbase> held = label->handle();
  long status = DialogWrapper(numinput_dialog.get()).exec();
  if (status != 1 || !held || !numinputdlg_display) return;
  // Only status 1 gets here, so a cancelled dialog leaves the label as it was. The label's own
  // activate procedure then runs with the new text already in place.
  Wrapper(label).labelstring(display_text());
  label->execProcedure(WSEV_ACTIVATE);
  Wrapper(label).bgflush();
}

void numinputdlg_exec_visible_changed(WSCbase* dialog) {
  // Called on hiding as well, when there is nothing to load.
  if (!dialog->getVisible() || !numinputdlg_display) return;
  allow_minus = dialog->getVariantData("min_value").getInt() < 0;
  if (numinputdlg_togglesign_btn) Wrapper(numinputdlg_togglesign_btn.get()).sensitive(allow_minus);
  set_display(dialog->getVariantData("cur_value").getString());
  // Read back from the display, so that tmp starts as the text shown there, cut to kMaxText.
  tmp = display_text().substr(0, kMaxText);
  set_cursor_pos(static_cast<int>(tmp.size()));
}

void numinputdlg_exec_setfocus(WSCbase* display) {
  if (display->getVisible()) Wrapper(display).focus(true);
}

// Stores the position and leaves the display insensitive until _set_cpos turns it on again. If it
// is called twice before the timer fires, the later position is used.
void set_cursor_pos(int position) {
  numinputdlg_display->setSensitive(false);
  __cpos = position;
  set_timer(_set_cpos, 1);
}

int get_cursor_pos() { return numinputdlg_display->getPropertyV("cursorPos").getInt(); }

void number(char digit) {
  std::string s = display_text();
  // substr throws when the start lies beyond the text, so the cursor is held within 0 and the
  // length.
  auto p = static_cast<std::size_t>(std::clamp<int>(get_cursor_pos(), 0, static_cast<int>(s.size())));
  // A digit in front of the minus sign would make the text invalid.
  if (p == 0 && !s.empty() && s[0] == '-') return;
  if (s.size() + 1 > kMaxText) return;
  // With "125", the cursor at 1 and digit 9, this gives "1925" and the cursor moves to 2. The
  // display changes only in update(), which numinputdlg_exec calls afterwards.
  tmp = s.substr(0, p) + digit + s.substr(p);
  set_cursor_pos(static_cast<int>(p) + 1);
}

void back_space() {
  std::string s = numinputdlg_display->getString();
  if (s.size() > kMaxText) return;
  tmp = s;
  int p = get_cursor_pos();
  if (tmp.empty() || p <= 0 || static_cast<std::size_t>(p) > tmp.size()) return;
  // Removes the character before the cursor: "125" with the cursor at 2 becomes "15" with the
  // cursor at 1.
  tmp.erase(static_cast<std::size_t>(p) - 1, 1);
  set_cursor_pos(p - 1);
}

void clear() { tmp.clear(); }

void inv_sign() {
  std::string s = display_text();
  if (!s.empty() && s[0] == '-') {
    tmp = s.substr(1);
    set_cursor_pos(get_cursor_pos() - 1);
  } else if (s.size() + 1 <= kMaxText) {
    // The cursor moves along with the text: "12" with the cursor at 1 becomes "-12" with the
    // cursor at 2, and a second call restores both.
    tmp = "-" + s;
    set_cursor_pos(get_cursor_pos() + 1);
  }
}

// Accepts the number and ends the dialog with status 1, the one numlabel() acts on. False leaves
// the dialog open. Writing the parsed value back drops leading zeros, so "007" is returned as "7".
bool enter() {
  if (tmp.empty()) return false;
  long long v = to_number(tmp);
  if (!in_range(v)) return false;
  set_display(lltoa(v));
  DialogWrapper(numinput_dialog.get()).done(1);
  return true;
}

void escape() { DialogWrapper(numinput_dialog.get()).done(0); }

// Handles both keyboard and button input. Branches that edit the text change tmp and fall through
// to update() at the end; those that close the dialog or change nothing return early.
void numinputdlg_exec(WSCbase* widget) {
  if (!numinput_dialog || !numinputdlg_display) return;
  const std::string command = widget->getPropertyV("userString").getString();
  if (command == "keyboard_input") {
    WSDkeyboard* keyboard = WSGIappKeyboard();
    long key = keyboard->getKey();
    if (key >= 0x130 && key <= 0x139) {
      // The low byte is already the digit's character: 0x135 gives 0x35, '5'.
      number(static_cast<char>(key & 0xFF));
    } else if (key >= 0x60 && key <= 0x69) {
      // Maps 0x60 to 0x69 onto '0' to '9': 0x65 - 0x30 is 0x35, '5'.
      number(static_cast<char>(key - 0x30));
    } else if (key == 0x12D) {
      if (allow_minus) inv_sign();
    } else if (key == 0x08) {
      back_space();
    } else if (key == 0x0D) {
      // On success the dialog is done; a refused number goes on to update() and stays open for
      // editing.
      if (enter()) return;
    } else if (key == 0x1B) {
      keyboard->setKey(0);
      escape();
      return;
    } else if (key == 0x25 || key == 0x27) {
      // These two keys keep their code and leave tmp alone.
      keyboard->setKey(key);
      return;
    } else {
      keyboard->setKey(0);
      return;
    }
    // The edit is already in tmp, so the key code is replaced by 0.
    keyboard->setKey(0);
    if (key == 0x12D && !allow_minus) return;
  } else if (command == "back_space" || command == "clear" || command == "inv_sign") {
    if (command == "back_space") back_space();
    if (command == "clear") clear();
    if (command == "inv_sign") inv_sign();
    Wrapper(numinputdlg_display.get()).focus(true);
  } else if (command == "dialog_activate") {
    // The range is not tested here; for this path update() has done so when setting "ok". The
    // status passed on is the dialog's own, so numlabel() can tell acceptance from cancelling.
    set_display(lltoa(to_number(tmp)));
    DialogWrapper(numinput_dialog.get()).done(numinput_dialog->getStatus());
    return;
  } else {
    std::string label = widget->getPropertyV("labelString").getString();
    // Digit buttons have no "userString" and end up here.
    if (!label.empty()) number(label[0]);
    Wrapper(numinputdlg_display.get()).focus(true);
  }
  update();
}
