// The byte dialogs on a private X server: a click on a message row's cell opens the status or
// data dialog next to the pointer as a window of its own; its buttons and typed text are real
// X input.
#include <FL/Fl_Window.H>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "form.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/loop.h"
#include "startup.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"

namespace {

using toolkit_xvfb::Point;

// The interior pixel of cell (col, row) of `grid`.
Point interior(const WSCgrid* grid, long col, long row) {
  return toolkit_xvfb::on_screen(grid, col, row, 3, 3);
}

Point middle(const WSCbase* w) {
  WSCrect r = w->getAbsoluteRect();
  return toolkit_xvfb::on_screen(w, r.width / 2, r.height / 2);
}

std::string item(long col, long row) { return ctl_grid->getItem(col, row).getString(); }

// What a dialog's window showed.
struct Seen {
  std::string title;
  toolkit_xvfb::Geometry geometry;
  long model_x = -1, model_y = -1;  // where the model placed it
};

// Waits until the dialog's window is mapped, records it and saves its picture as `shot`.
Seen look_at(WSCbaseDialog* d, const char* shot) {
  Seen seen;
  Fl_Window* peer = platform::toolkit::fltk::window_peer(d);
  EXPECT_NE(peer, nullptr);
  if (!peer) return seen;
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return toolkit_xvfb::geometry(peer).viewable; }));
  toolkit_xvfb::flush();
  seen.title = peer->label() ? peer->label() : "";
  seen.geometry = toolkit_xvfb::geometry(peer);
  seen.model_x = d->getPropertyV("x").getLong();
  seen.model_y = d->getPropertyV("y").getLong();
  toolkit_xvfb::save_shot(toolkit_xvfb::read_window(peer), shot);
  return seen;
}

// Runs telmar's own start-up and `body` once its window shows; then closes the window.
void with_telmar(const std::function<void()>& body) {
  char name[] = "telmar";
  char* argv[] = {name, nullptr};
  bool ran = false;
  const int status = telmar_main(1, argv, [&] {
    ran = true;
    body();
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

// Row 1 of the control grid: a Note On, its data cells open and empty.
void open_note_on_row() {
  for (long col = 1; col <= 3; ++col) {
    ctl_grid->setItem(col, 1, col == 1 ? "90h" : "");
    ctl_grid->setCellBackColor(col, 1, "white");
  }
  ctl_grid->update();
  toolkit_xvfb::flush();
}

// Waits until the dialog's window is mapped.
bool mapped(WSCbaseDialog* d) {
  Fl_Window* peer = platform::toolkit::fltk::window_peer(d);
  return peer && toolkit_xvfb::wait_until([&] { return toolkit_xvfb::geometry(peer).viewable; });
}

// The keys a user gives a dialog act as its buttons: Return as its default button (OK, "Dec"),
// Escape as Cancel, in the status and data dialogs and in the error box a bad entry brings up.
TEST(XvfbTelmar, DialogKeys) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([] {
    struct Case {
      WSCdialog* dialog;
      long col;
      const char* typed;
      // The keys, one by one; each "Return" or "Escape" after the first goes to the error box.
      std::vector<const char*> keys;
      long status;
      const char* cell;  // what the cell holds afterwards
      int boxes;         // error boxes that came up
    };
    const Case cases[] = {
        {stdlg, 1, "", {"Escape"}, 0, "90h", 0},
        {stdlg, 1, "", {"Return"}, 1, "C0h", 0},
        {ddlg, 2, "60", {"Return"}, 1, " 60", 0},
        {ddlg, 2, "7", {"Escape"}, 0, " 60", 0},
        {ddlg, 2, "", {"Return", "Return", "Return", "Escape", "Escape"}, 0, " 60", 2},
    };
    open_note_on_row();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.dialog->getInstanceName()) + " " + c.typed + " " + c.keys.back());
      int boxes = 0;
      bool opened = false;
      std::string box_text;
      toolkit_test::on_modal([&](WSCbaseDialog* d) {
        opened = true;
        EXPECT_TRUE(mapped(d));
        if (d != c.dialog) {
          // The error box: closed by the key that follows the one that opened it.
          ++boxes;
          box_text =
              d->getChildInstance("msgdlg1_text")
                  ? d->getChildInstance("msgdlg1_text")->getPropertyV("labelString").getString()
                  : "";
          EXPECT_TRUE(toolkit_xvfb::key(c.keys[2 * boxes - 1]));
          EXPECT_TRUE(toolkit_xvfb::wait_until([d] { return !d->getVisible(); }));
          return;
        }
        if (*c.typed) {
          EXPECT_TRUE(toolkit_xvfb::type(c.typed));
        }
        EXPECT_TRUE(toolkit_xvfb::wait_until(
            [&] { return d != ddlg || std::string(ddlg_val->getString()) == c.typed; }));
        for (std::size_t k = 0; k < c.keys.size() && d->getVisible(); k += 2) {
          const int before = boxes;
          // The error box gone from the screen before the key.
          toolkit_xvfb::flush();
          EXPECT_TRUE(toolkit_xvfb::key(c.keys[k]));
          EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return !d->getVisible() || boxes > before; }));
        }
        EXPECT_TRUE(toolkit_xvfb::wait_until([d] { return !d->getVisible(); }))
            << "still up after the keys";
        if (d->getVisible()) d->setVisible(false);
      });
      const Point cell = interior(ctl_grid, c.col, 1);
      ASSERT_TRUE(toolkit_xvfb::click(cell.x, cell.y));
      EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return opened && !c.dialog->getVisible(); }));
      EXPECT_EQ(c.dialog->getStatus(), c.status);
      EXPECT_EQ(item(c.col, 1), c.cell);
      EXPECT_EQ(boxes, c.boxes);
      if (c.boxes) {
        EXPECT_EQ(box_text, "Value field is empty");
      }
    }
  });
}

// A dialog opened by a press on the main window and closed by a click whose place is over an
// option of the main window leaves no menu behind: the next click, on Save, opens the chooser.
TEST(XvfbTelmar, NoClickLostAfterADialog) {
  TOOLKIT_XVFB_ONLY();
  with_telmar([] {
    open_note_on_row();
    for (const char* button : {"bd-ok-btn", "bd-no-btn"}) {
      SCOPED_TRACE(button);
      toolkit_test::on_modal([&](WSCbaseDialog* d) {
        EXPECT_TRUE(mapped(d));
        // The dialog moves so that its button lies over the keyboard's channel option.
        WSCbase* b = d->getCmdFormObject()->getChildInstance(button);
        const Point at = middle(b), over = middle(kbd_channel);
        const long x = d->getPropertyV("x").getLong() + over.x - at.x;
        const long y = d->getPropertyV("y").getLong() + over.y - at.y;
        d->setPropertyV("x", x);
        d->setPropertyV("y", y);
        Fl_Window* peer = platform::toolkit::fltk::window_peer(d);
        EXPECT_TRUE(toolkit_xvfb::wait_until([&] {
          const toolkit_xvfb::Geometry g = toolkit_xvfb::geometry(peer);
          return g.x == x && g.y == y;
        }));
        EXPECT_TRUE(toolkit_xvfb::type("60"));
        EXPECT_TRUE(
            toolkit_xvfb::wait_until([] { return std::string(ddlg_val->getString()) == "60"; }));
        const Point press = middle(b);
        EXPECT_TRUE(toolkit_xvfb::click(press.x, press.y));
        EXPECT_TRUE(toolkit_xvfb::wait_until([d] { return !d->getVisible(); }));
        // Once the dialog is gone, a click on Save: it opens the chooser, which the watcher
        // cancels; a menu left open would take the click instead.
        platform::toolkit::post_after(std::chrono::milliseconds(300), [] {
          const Point save = middle(maivbtn_009);
          toolkit_xvfb::click(save.x, save.y);
        });
      });
      std::atomic<bool> chooser{false};
      std::thread watcher([&] {
        for (int i = 0; i < 80 && !chooser; ++i) {
          if (toolkit_xvfb::xdotool({"search", "--onlyvisible", "--name", "^Save settings$"})) {
            chooser = true;
            toolkit_xvfb::key("Escape");
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }
      });
      const Point cell = interior(ctl_grid, 2, 1);
      ASSERT_TRUE(toolkit_xvfb::click(cell.x, cell.y));
      toolkit_xvfb::wait_until([&] { return chooser.load(); });
      watcher.join();
      EXPECT_TRUE(chooser.load()) << "the click on Save was lost";
    }
  });
}

TEST(XvfbTelmar, Dialogs) {
  TOOLKIT_XVFB_ONLY();
  char name[] = "telmar";
  char* argv[] = {name, nullptr};
  bool ran = false;
  int status = telmar_main(1, argv, [&] {
    ran = true;
    Seen status_dialog, data_dialog;
    toolkit_test::on_modal([&](WSCbaseDialog* d) {
      if (d == stdlg) {
        status_dialog = look_at(d, "DialogsStatus");
        const Point ok = middle(d->getCmdFormObject()->getChildInstance("bd-ok-btn"));
        EXPECT_TRUE(toolkit_xvfb::click(ok.x, ok.y));
      } else if (d == ddlg) {
        data_dialog = look_at(d, "DialogsData");
        const Point field = middle(ddlg_val);
        EXPECT_TRUE(toolkit_xvfb::click(field.x, field.y));
        EXPECT_TRUE(toolkit_xvfb::type("60"));
        EXPECT_TRUE(toolkit_xvfb::wait_until([] { return std::string(ddlg_val->getString()) == "60"; }));
        const Point dec = middle(d->getCmdFormObject()->getChildInstance("bd-ok-btn"));
        EXPECT_TRUE(toolkit_xvfb::click(dec.x, dec.y));
      }
      EXPECT_TRUE(toolkit_xvfb::wait_until([d] { return !d->getVisible(); }));
    });

    Fl_Window* main_peer = platform::toolkit::fltk::window_peer(mainwin);
    ASSERT_NE(main_peer, nullptr);
    const toolkit_xvfb::Image before = toolkit_xvfb::read_window(main_peer);
    const Point status_cell = interior(ctl_grid, 1, 1);
    ASSERT_TRUE(toolkit_xvfb::click(status_cell.x, status_cell.y));
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return item(1, 1) == "C0h"; })) << item(1, 1);
    EXPECT_EQ(status_dialog.title, "STATUS BYTE");
    EXPECT_EQ(status_dialog.geometry.w, 395);
    EXPECT_EQ(status_dialog.geometry.h, 180);
    // On the screen where the model placed it near the pointer.
    EXPECT_EQ(status_dialog.geometry.x, status_dialog.model_x);
    EXPECT_EQ(status_dialog.geometry.y, status_dialog.model_y);
    EXPECT_FALSE(stdlg->getVisible());

    const Point data_cell = interior(ctl_grid, 2, 1);
    ASSERT_TRUE(toolkit_xvfb::click(data_cell.x, data_cell.y));
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return item(2, 1) == " 60"; })) << item(2, 1);
    EXPECT_EQ(data_dialog.title, "DATA BYTE");
    EXPECT_EQ(data_dialog.geometry.w, 276);
    EXPECT_EQ(data_dialog.geometry.h, 83);
    toolkit_test::on_modal(nullptr);
    // Both windows are gone, and what the data dialog covered shows the main window again.
    EXPECT_FALSE(toolkit_xvfb::geometry(platform::toolkit::fltk::window_peer(stdlg)).viewable);
    EXPECT_FALSE(toolkit_xvfb::geometry(platform::toolkit::fltk::window_peer(ddlg)).viewable);
    const toolkit_xvfb::Image after = toolkit_xvfb::read_window(main_peer);
    toolkit_xvfb::save_shot(after, "DialogsRow");
    const WSCrect main_at = mainwin->getAbsoluteRect();
    const Point covered{data_dialog.geometry.x + 3 - main_at.x,
                        data_dialog.geometry.y + 3 - main_at.y};
    const toolkit_xvfb::Rgb outside{-1, -1, -1};
    EXPECT_NE(before.at(covered.x, covered.y), outside) << "not on the main window";
    EXPECT_EQ(after.at(covered.x, covered.y), before.at(covered.x, covered.y))
        << toolkit_xvfb::to_string(after.at(covered.x, covered.y));
    mainwin->setVisible(false);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(status, 0);
  // The window mapper's timer goes with its last window.
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::pending_work() == 0; }));
  stop_watchdog();
}

}  // namespace
