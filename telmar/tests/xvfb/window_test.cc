// What a user meets at telmar's window on a private X server: monitor lines shown whole, the
// window's class, the dialogs beside the pointer. Checked by pixels, X properties and the texts
// of fields after real xdotool input.
#include <FL/Fl.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Window.H>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "form.h"
#include "midi_out.h"
#include "monitor.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/loop.h"
#include "startup.h"
#include "telmar/KAV-common.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"
// Last: Xlib's macros (None, Status) would clash with the test framework's names.
#include <FL/x.H>
#include <X11/Xutil.h>

namespace {

using toolkit_xvfb::Point;
using toolkit_xvfb::Rgb;

// Runs telmar's own start-up and `body` once its window shows; then closes the window.
void with_telmar(const std::function<void(Fl_Window*)>& body) {
  char name[] = "telmar";
  char* argv[] = {name, nullptr};
  bool ran = false;
  const int status = telmar_main(1, argv, [&] {
    ran = true;
    Fl_Window* peer = platform::toolkit::fltk::window_peer(mainwin);
    EXPECT_NE(peer, nullptr);
    if (peer) body(peer);
    toolkit_test::on_modal(nullptr);
    mainwin->setVisible(false);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(status, 0);
  // The message boxes stay made once shown.
  for (WSCbase* top : WSGIappObjectList()->getTopLevel())
    if (std::string(top->getInstanceName()).rfind("msgdlg", 0) == 0) WSGFdestroyWindow(top);
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::pending_work() == 0; }));
  stop_watchdog();
}

std::string text(const WSCbase* w) { return w->getPropertyV("labelString").getString(); }

// Each line on its row is drawn to its last character: the columns of that character, where the
// label's face puts them, hold pixels of the text's colour, and lie inside the label and the
// window.
TEST(XvfbTelmar, MonitorLinesWhole) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window* peer) {
    const char* const forty = "1234567890abcdefghij1234567890ABCDEFGHIJ";
    const unsigned char six[] = {0xF0, 0x01, 0x02, 0x03, 0x7E, 0xF7};
    show(forty);
    midi_out_sysex(six, sizeof six);
    show("ERR: Btn(1): Fill red cell(s)!");
    ASSERT_EQ(text(mon1), forty);
    ASSERT_EQ(text(mon2), "OUT(sysex): F0 01 02 03 7E F7");
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(shot, "MonitorLinesWhole");
    const WSCrect window = mainwin->getAbsoluteRect();
    for (WSCvlabel* row : {mon1, mon2, mon3}) {
      const std::string line = text(row);
      SCOPED_TRACE(line);
      const WSDfont& font = *WSGIappFontSet()->getFont(row->getPropertyV("font").getLong());
      const WSCrect r = row->getAbsoluteRect();
      const int from = r.x + 2;  // a label's text starts 2 px inside it
      const int end = from + platform::toolkit::fltk::measure(line, font).w;
      const int last = platform::toolkit::fltk::measure(line.substr(line.size() - 1), font).w;
      EXPECT_LE(end, r.x + r.width) << "the label cuts the line";
      EXPECT_LE(end, window.x + window.width);
      const int drawn = shot.count_unlike({0xFF, 0xFF, 0xFF}, end - last - window.x, r.y - window.y,
                                          last, r.height);
      EXPECT_GT(drawn, 0) << "nothing drawn in the last character's columns";
    }
  });
}

// The window's class (WM_CLASS) names the program, so desktops group its windows under it.
TEST(XvfbTelmar, WindowClass) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window* peer) {
    toolkit_xvfb::flush();
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(fl_display, fl_xid(peer), &hint), 0);
    const std::string res_name = hint.res_name ? hint.res_name : "";
    const std::string res_class = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(res_name, "telmar");
    EXPECT_EQ(res_class, "Telmar");  // the class capitalised, as X has it
  });
}

Point middle(const WSCbase* w) {
  const WSCrect r = w->getAbsoluteRect();
  return toolkit_xvfb::on_screen(w, r.width / 2, r.height / 2);
}

Point interior(const WSCgrid* grid, long col, long row) {
  return toolkit_xvfb::on_screen(grid, col, row, 3, 3);
}

std::string item(const WSCgrid* grid, long col, long row) {
  return grid->getItem(col, row).getString();
}

// How many pixels of the window images `a` and `b` differ within the widget `w`.
int differing(const toolkit_xvfb::Image& a, const toolkit_xvfb::Image& b, const WSCbase* w) {
  const WSCrect window = mainwin->getAbsoluteRect(), r = w->getAbsoluteRect();
  int n = 0;
  for (int y = r.y - window.y; y < r.y - window.y + r.height; ++y)
    for (int x = r.x - window.x; x < r.x - window.x + r.width; ++x) n += !(a.at(x, y) == b.at(x, y));
  return n;
}

// Where a dialog stood when it showed, and where the pointer was.
struct Opened {
  toolkit_xvfb::Geometry at;
  Point pointer;
  bool contains_pointer() const {
    return pointer.x >= at.x && pointer.x < at.x + at.w && pointer.y >= at.y &&
           pointer.y < at.y + at.h;
  }
};

Opened opened(WSCbaseDialog* d, Point pointer, const char* shot) {
  Fl_Window* peer = platform::toolkit::fltk::window_peer(d);
  EXPECT_NE(peer, nullptr);
  if (!peer) return {};
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return toolkit_xvfb::geometry(peer).viewable; }));
  toolkit_xvfb::flush();
  toolkit_xvfb::save_shot(toolkit_xvfb::read_window(peer), shot);
  return {toolkit_xvfb::geometry(peer), pointer};
}

// A click on a message row's status cell, then on its first data cell: each dialog opens with
// the pointer over it, and the data dialog's field has the keyboard at once, so "60" typed
// straight away and "Dec" give the byte.
TEST(XvfbTelmar, ByteDialogsBesideThePointerWithTheField) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window*) {
    Point pointer;
    Opened status_dialog, data_dialog;
    toolkit_test::on_modal([&](WSCbaseDialog* d) {
      if (d == stdlg) {
        status_dialog = opened(d, pointer, "ByteDialogsStatus");
        const Point ok = middle(d->getCmdFormObject()->getChildInstance("bd-ok-btn"));
        EXPECT_TRUE(toolkit_xvfb::click(ok.x, ok.y));
      } else if (d == ddlg) {
        data_dialog = opened(d, pointer, "ByteDialogsData");
        EXPECT_TRUE(toolkit_xvfb::type("60"));
        EXPECT_TRUE(toolkit_xvfb::wait_until([] { return std::string(ddlg_val->getString()) == "60"; }))
            << ddlg_val->getString();
        const Point dec = middle(d->getCmdFormObject()->getChildInstance("bd-ok-btn"));
        EXPECT_TRUE(toolkit_xvfb::click(dec.x, dec.y));
      } else {
        ADD_FAILURE() << "unexpected dialog " << d->getInstanceName();
        d->setVisible(false);
      }
      EXPECT_TRUE(toolkit_xvfb::wait_until([d] { return !d->getVisible(); }));
    });
    pointer = interior(ctl_grid, 1, 3);
    ASSERT_TRUE(toolkit_xvfb::click(pointer.x, pointer.y));
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return item(ctl_grid, 1, 3) == "C0h"; }));
    EXPECT_TRUE(status_dialog.contains_pointer())
        << status_dialog.at.x << "," << status_dialog.at.y;
    pointer = interior(ctl_grid, 2, 3);
    ASSERT_TRUE(toolkit_xvfb::click(pointer.x, pointer.y));
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return item(ctl_grid, 2, 3) == " 60"; }))
        << item(ctl_grid, 2, 3);
    EXPECT_TRUE(data_dialog.contains_pointer()) << data_dialog.at.x << "," << data_dialog.at.y;
  });
}

// An option's menu dismissed by a click outside it leaves every widget as it was drawn: the
// device-name fields keep their text on screen, pixel for pixel.
TEST(XvfbTelmar, AMenuDismissedLeavesTheWindowAsItWas) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window* peer) {
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image before = toolkit_xvfb::read_window(peer);
    // The menu runs a loop of its own from the press: both clicks are queued before it starts.
    const Point option = middle(kbd_channel);
    const Point outside = toolkit_xvfb::on_screen(maiform_005, 700, 545);
    ASSERT_TRUE(toolkit_xvfb::click(option.x, option.y));
    ASSERT_TRUE(toolkit_xvfb::click(outside.x, outside.y));
    toolkit_xvfb::wait_until([] { return false; }, std::chrono::milliseconds(500));
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image after = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(after, "AMenuDismissed");
    EXPECT_EQ(input_devname->getString(), std::string("telmar"));
    for (WSCbase* w : {static_cast<WSCbase*>(input_devname), static_cast<WSCbase*>(output_devname),
                       static_cast<WSCbase*>(kbd_channel)}) {
      EXPECT_EQ(differing(before, after, w), 0) << w->getInstanceName();
    }
  });
}

// While a key is latched the page slider and the channel option take no input, and look it:
// drawn dimmed, then as before once the key is let go.
TEST(XvfbTelmar, InsensitiveWidgetsAreDimmed) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window* peer) {
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image before = toolkit_xvfb::read_window(peer);
    const Point key = interior(kbd_white_grid, 0, 0);
    ASSERT_TRUE(toolkit_xvfb::click(key.x, key.y, 3));
    ASSERT_TRUE(toolkit_xvfb::wait_until([] { return !kbd_page->getSensitive(); }));
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image latched = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(latched, "InsensitiveWidgetsAreDimmed");
    ASSERT_TRUE(toolkit_xvfb::click(key.x, key.y, 3));
    ASSERT_TRUE(toolkit_xvfb::wait_until([] { return kbd_page->getSensitive(); }));
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image released = toolkit_xvfb::read_window(peer);
    for (WSCbase* w : {static_cast<WSCbase*>(kbd_page), static_cast<WSCbase*>(kbd_channel)}) {
      EXPECT_GT(differing(before, latched, w), 20) << w->getInstanceName();
      EXPECT_EQ(differing(before, released, w), 0) << w->getInstanceName();
    }
  });
}

// Every white key's note number shows below the black keys: each key's strip under them holds
// dark text pixels (the lines between the keys left out).
TEST(XvfbTelmar, WhiteKeyNumbersShowBelowTheBlackKeys) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window* peer) {
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(shot, "WhiteKeyNumbers");
    const WSCrect window = mainwin->getAbsoluteRect(), black = maigrid_001->getAbsoluteRect();
    const WSCrect grid = kbd_white_grid->getAbsoluteRect();
    for (long key = 0; key < kbd_white_grid->getHColumns(); ++key) {
      SCOPED_TRACE(key);
      ASSERT_FALSE(item(kbd_white_grid, key, 0).empty());
      short x = 0, y = 0, w = 0, h = 0;
      ASSERT_TRUE(kbd_white_grid->getCellGeometry(key, 0, x, y, w, h));
      int dark = 0;
      for (int py = black.y + black.height; py < grid.y + y + h - 1; ++py)
        for (int px = grid.x + x + 2; px < grid.x + x + w - 2; ++px) {
          const Rgb c = shot.at(px - window.x, py - window.y);
          dark += c.r < 0x80 && c.g < 0x80 && c.b < 0x80;
        }
      EXPECT_GT(dark, 5);
    }
  });
}

// A click anywhere on a foot switch fires it, under its panel's label too: switches 1 to 3 each
// clicked 3 px below their top edge report their empty rows.
TEST(XvfbTelmar, FootSwitchesFireUnderTheirLabel) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window*) {
    for (long c = 0; c < 3; ++c) {
      const Point top = interior(maigrid_000, c, 0);
      ASSERT_TRUE(toolkit_xvfb::click(top.x, top.y));
      const std::string line = "ERR: Btn(" + std::to_string(c + 1) + "): No ST set!";
      EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return text(mon1) == line || text(mon2) == line ||
                                                         text(mon3) == line; }))
          << line;
    }
    EXPECT_EQ(lines_shown(), 3u);
  });
}

// The grids' texts fit their cells: each is drawn to its last character, whose columns lie inside
// the cell and hold pixels of the text.
TEST(XvfbTelmar, TextsFitTheirCells) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window* peer) {
    // A row of a Note On: its status and two data cells, open as the status dialog leaves them.
    const char* const row[] = {"90h", "7Fh", "127"};
    for (long c = 1; c <= 3; ++c) {
      ctl_grid->setItem(c, 1, row[c - 1]);
      ctl_grid->setCellForeColor(c, 1, "black");
      ctl_grid->setCellBackColor(c, 1, "white");
    }
    ctl_grid->update();
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(shot, "TextsFitTheirCells");
    const WSCrect window = mainwin->getAbsoluteRect();
    struct Cell {
      const WSCgrid* grid;
      long col, row;
    };
    const Cell cells[] = {{ctl_grid, 0, 0}, {ctl_grid, 1, 1}, {ctl_grid, 2, 1}, {ctl_grid, 3, 1},
                          {exp_grid, 3, 0}, {exp_grid, 4, 0}, {exp_grid, 5, 0},
                          {maigrid_006, 0, 0}};
    for (const Cell& c : cells) {
      const std::string t = item(c.grid, c.col, c.row);
      SCOPED_TRACE(t);
      const WSDfont& font = *WSGIappFontSet()->getFont(c.grid->getPropertyV("font").getLong());
      short x = 0, y = 0, w = 0, h = 0;
      ASSERT_TRUE(c.grid->getCellGeometry(c.col, c.row, x, y, w, h));
      const WSCrect g = c.grid->getAbsoluteRect();
      const int line = std::max(1, c.grid->getPropertyV("lineWidth").getInt());
      const int width = platform::toolkit::fltk::measure(t, font).w;
      const int last = platform::toolkit::fltk::measure(t.substr(t.size() - 1), font).w;
      EXPECT_LE(width, w - line) << "wider than its cell";
      const int end = g.x + x + (w - std::min<int>(w, width)) / 2 + std::min<int>(w, width);
      int dark = 0;
      for (int py = g.y + y; py < g.y + y + h; ++py)
        for (int px = end - last; px < end; ++px) {
          const Rgb p = shot.at(px - window.x, py - window.y);
          dark += p.r < 0x80 && p.g < 0x80 && p.b < 0x80;
        }
      EXPECT_GT(dark, 0) << "its last character not drawn";
    }
  });
}

// Every label an option can show is drawn whole beside its arrow: its pixels (what the label
// adds to the option drawn without it) reach the end its face measures and stop before the
// arrow's first column. Its menu is at least as wide as the option.
TEST(XvfbTelmar, OptionLabelsAndMenusFitTheirOptions) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([](Fl_Window* peer) {
    // The width of the menu that is up, -1 when none is.
    auto menu_width = [peer] {
      for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
        if (w != peer && w->shown()) return w->w();
      return -1;
    };
    for (WSCoption* option : {exp_auto_opt_1, exp_channel_1, gk_tuning, gk_transpose, gk_note_opt,
                              gk_channel, kbd_channel}) {
      SCOPED_TRACE(option->getInstanceName());
      const std::string shown = text(option);
      const WSCrect r = option->getAbsoluteRect();
      // The option's own pixels, read from the screen: a small part of the window's.
      const Point corner = toolkit_xvfb::on_screen(option, 0, 0);
      auto read_option = [&] {
        return toolkit_xvfb::read_root(corner.x, corner.y, r.width, r.height);
      };
      option->setPropertyV("labelString", "");
      const toolkit_xvfb::Image bare = read_option();
      // The arrow: the leftmost column of the label's colour in the bare option.
      int arrow = r.width;
      for (int x = 2; x < r.width - 1 && arrow == r.width; ++x)
        for (int y = 2; y < r.height - 1; ++y)
          if (bare.at(x, y) == Rgb{0, 0, 0}) {
            arrow = x;
            break;
          }
      ASSERT_LT(arrow, r.width) << "no arrow";
      const WSDfont& font = *WSGIappFontSet()->getFont(option->getPropertyV("font").getLong());
      for (const auto& [label, value] : option->getItems()) {
        SCOPED_TRACE(label);
        option->setPropertyV("labelString", label);
        const toolkit_xvfb::Image shot = read_option();
        int last = -1;
        for (int x = 0; x < r.width; ++x)
          for (int y = 0; y < r.height; ++y)
            if (!(shot.at(x, y) == bare.at(x, y))) last = x;
        const int end = 4 + platform::toolkit::fltk::measure(label, font).w;
        EXPECT_LT(last, arrow - 1) << "the label runs into the arrow";
        EXPECT_GE(last, end - 3) << "the label is cut";
      }
      option->setPropertyV("labelString", shown);
      toolkit_xvfb::flush();
      // The menu, looked at once it is up and closed with Escape.
      int width = -1, looks = 0;
      std::function<void()> look = [&] {
        width = menu_width();
        if (width >= 0 || ++looks == 50)
          toolkit_xvfb::key("Escape");
        else
          platform::toolkit::post_after(std::chrono::milliseconds(100), look);
      };
      platform::toolkit::post_after(std::chrono::milliseconds(100), look);
      const Point at = middle(option);
      ASSERT_TRUE(toolkit_xvfb::click(at.x, at.y));
      EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return width >= 0; }));
      EXPECT_GE(width, r.width);
      EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return menu_width() < 0; }))
          << "Escape left the menu up";
      EXPECT_EQ(text(option), shown) << "a menu cancelled changed the option";
    }
    toolkit_xvfb::flush();
    toolkit_xvfb::save_shot(toolkit_xvfb::read_window(peer), "OptionLabelsFit");
  });
}

// The chooser titled `title` answered as a user would: looked for from the loop the chooser runs,
// every 50 ms; once it is mapped, its proposal (the text of its name field) read, and `text` typed
// and Enter.
// A chooser still up 100 looks after Enter, or 200 looks after the first when nothing could be
// typed, is cancelled with Escape, as often as it takes. `over` once the chooser is gone, or when none showed in 200
// looks.
struct ChooserAnswer {
  std::string title, text, proposed;
  std::string last_seen;  // the name field's text at the last look that found the chooser
  bool typed = false, cancelled = false, over = false;
  bool field_focused = false;  // whether the name field had FLTK's focus when the keys were sent
  int looks = 0;
};

Fl_Window* shown_chooser(const std::string& title) {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->shown() && w->label() && w->label() == title) return w;
  return nullptr;
}

void look_for_chooser(const std::shared_ptr<ChooserAnswer>& answer) {
  platform::toolkit::post_after(std::chrono::milliseconds(50), [answer] {
    ChooserAnswer& a = *answer;
    Fl_Window* chooser = shown_chooser(a.title);
    Fl_File_Input* field = chooser ? toolkit_xvfb::first_child<Fl_File_Input>(chooser) : nullptr;
    if (field) a.last_seen = field->value();
    ++a.looks;
    if (!chooser && (a.typed || a.cancelled || a.looks > 200)) {
      a.over = true;
      return;
    }
    if (chooser && !a.typed && !a.cancelled &&
        toolkit_xvfb::xdotool({"search", "--onlyvisible", "--name", "^" + a.title + "$"})) {
      a.proposed = a.last_seen;
      a.field_focused = field && Fl::focus() == field;
      a.typed = toolkit_xvfb::type(a.text) && toolkit_xvfb::key("Return");
      a.looks = 0;
    } else if (chooser && a.looks >= (a.typed ? 100 : 200)) {
      // Again 100 looks later: an alert over the chooser ("choose an existing file") takes the
      // first Escape.
      a.cancelled = toolkit_xvfb::key("Escape");
      a.looks = 0;
    }
    look_for_chooser(answer);
  });
}

// A temporary folder as the working folder and the data folder (so the file history), for a test
// that saves through the chooser; everything put back at the end.
class SaveFolder {
 public:
  SaveFolder() {
    char name[] = "/tmp/telmar-xvfb-save-XXXXXX";
    if (!mkdtemp(name)) ADD_FAILURE() << "no temporary folder";
    dir = name;
    if (const char* home = std::getenv("XDG_DATA_HOME")) old_home_ = home;
    std::filesystem::create_directory(dir / "home");
    setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
    // An earlier test of this process that opened a chooser left the history open in the real
    // data folder, where an earlier run's last file, in a folder since removed, would be proposed.
    reset_fileselect();
    std::filesystem::current_path(dir);
  }
  ~SaveFolder() {
    reset_fileselect();
    std::filesystem::current_path(cwd_);
    if (old_home_)
      setenv("XDG_DATA_HOME", old_home_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
  }
  SaveFolder(const SaveFolder&) = delete;
  SaveFolder& operator=(const SaveFolder&) = delete;

  std::filesystem::path dir;

 private:
  const std::filesystem::path cwd_ = std::filesystem::current_path();
  std::optional<std::string> old_home_;
};

// Clicks Save (or Load) and answers its chooser with `text`; answers the chooser's proposal.
// Returns once the chooser is over and `done()` holds, or 10 s after the chooser.
std::string choose_typing(WSCbase* button, const std::string& title, const std::string& text,
                          const std::function<bool()>& done) {
  auto answer = std::make_shared<ChooserAnswer>();
  answer->title = title;
  answer->text = text;
  look_for_chooser(answer);
  const Point at = middle(button);
  EXPECT_TRUE(toolkit_xvfb::click(at.x, at.y));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return answer->over; }, std::chrono::seconds(30)))
      << "the chooser's answer never ended";
  EXPECT_TRUE(answer->typed) << "nothing typed into the chooser: " << text;
  EXPECT_TRUE(toolkit_xvfb::wait_until(done, std::chrono::seconds(10)))
      << text << ": not " << (button == maivbtn_009 ? "saved" : "loaded")
      << " as expected; the chooser proposed " << answer->proposed
      << ", its field last read " << answer->last_seen
      << (answer->cancelled ? ", and it was cancelled" : "")
      << (answer->field_focused ? "" : "; the name field did not have the focus");
  return answer->proposed;
}

std::string save_typing(const std::string& text, const std::function<bool()>& done) {
  return choose_typing(maivbtn_009, "Save settings", text, done);
}

std::string load_typing(const std::string& text, const std::function<bool()>& done) {
  return choose_typing(maivbtn_008, "Load settings", text, done);
}

// Save's chooser proposes the last file's name, selected: a name typed at once replaces it, and
// Enter saves under it in the same folder. The first time, with no last file, the name typed
// goes into the current folder.
TEST(XvfbTelmar, SaveTakesTheNameTypedAtOnce) {
  TOOLKIT_XVFB_ONLY();
  SaveFolder folder;
  const std::filesystem::path& dir = folder.dir;
  with_telmar([&](Fl_Window*) {
    for (const char* name : {"first", "second"}) {
      SCOPED_TRACE(name);
      const std::filesystem::path file = dir / (std::string(name) + ".conf");
      save_typing(name, [file] { return std::filesystem::exists(file); });
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"first.conf", "second.conf"}));
  });
}

// An absolute path typed over the proposed name is the file saved, and the next Save proposes it.
// A file that cannot be written is said so in the error box, and the next Save proposes the
// last file saved, not that one. A file saved under a relative path with ".." is proposed in
// plain form, and an absolute path typed over that proposal is the file saved, or loaded. A path
// with a symbolic link before ".." saves where the link leads.
TEST(XvfbTelmar, SaveTakesAPathTypedOverTheProposal) {
  TOOLKIT_XVFB_ONLY();
  SaveFolder folder;
  const std::filesystem::path& dir = folder.dir;
  std::filesystem::create_directory(dir / "sub");
  with_telmar([&](Fl_Window*) {
    std::vector<std::string> boxes;
    toolkit_test::on_modal([&](WSCbaseDialog* d) {
      boxes.push_back(d->getPropertyV("titleString").getString() + std::string(": ") +
                      d->getChildren().back()->getPropertyV("labelString").getString());
      Fl_Window* peer = platform::toolkit::fltk::window_peer(d);
      if (peer && toolkit_xvfb::wait_until([peer] { return toolkit_xvfb::geometry(peer).viewable; }))
        toolkit_xvfb::save_shot(toolkit_xvfb::read_window(peer), "SaveErrorBox");
      toolkit_test::answer(d, 1);
    });
    auto exists = [](const std::filesystem::path& file) {
      return [file] { return std::filesystem::exists(file); };
    };
    save_typing("first", exists(dir / "first.conf"));
    const std::filesystem::path typed = dir / "sub" / "typed.conf";
    EXPECT_EQ(save_typing(typed.string(), exists(typed)), (dir / "first.conf").string());
    EXPECT_EQ(save_typing("next", exists(dir / "sub" / "next.conf")), typed.string());
    const std::filesystem::path missing = dir / "missing" / "lost.conf";
    save_typing(missing.string(), [&] { return !boxes.empty(); });
    EXPECT_EQ(boxes, std::vector<std::string>{"Error: Could not open file: No such file or "
                                              "directory (" + missing.string() + ")"});
    EXPECT_EQ(save_typing("after", exists(dir / "sub" / "after.conf")),
              (dir / "sub" / "next.conf").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    const std::filesystem::path renamed = dir / "renamed.conf";
    std::ofstream(renamed) << "devid,Loaded in,Loaded out\n";
    save_typing("../rel", exists(dir / "rel.conf"));
    EXPECT_EQ(load_typing(renamed.string(), [] { return text(input_devname) == "Loaded in"; }),
              (dir / "rel.conf").string());
    EXPECT_EQ(text(output_devname), "Loaded out");
    save_typing("sub/./../rel2", exists(dir / "rel2.conf"));
    const std::filesystem::path over = dir / "sub" / "over.conf";
    EXPECT_EQ(save_typing(over.string(), exists(over)), (dir / "rel2.conf").string());
    // A symbolic link before "..": the file saved is the one the link leads to, proposed next.
    std::filesystem::create_directories(dir / "other" / "sub");
    std::filesystem::create_directory_symlink("../other/sub", dir / "sub" / "link");
    const std::filesystem::path linked = dir / "other" / "linked.conf";
    save_typing((dir / "sub" / "link" / ".." / "linked").string(), exists(linked));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "linked.conf"));
    EXPECT_EQ(save_typing("then", exists(dir / "other" / "then.conf")),
              std::filesystem::canonical(linked).string());
    EXPECT_EQ(boxes.size(), 1u);
  });
}

}  // namespace
