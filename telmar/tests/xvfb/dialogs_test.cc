// The byte dialogs on a private X server: a click on a message row's cell opens the status or
// data dialog next to the pointer as a window of its own; its buttons and typed text are real
// X input.
#include <FL/Fl_Window.H>

#include <string>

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
