// telmar's window under the window managers a user may run (openbox, xfwm4), each started on the
// test's own X server: what the window shows while a dialog or the file chooser is up.
#include <FL/Fl_Window.H>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "form.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/loop.h"
#include "programs.h"
#include "startup.h"
#include "telmar/KAV-common.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"
// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using toolkit_xvfb::Point;

// Whether a window manager has said it runs (_NET_SUPPORTING_WM_CHECK on the root window);
// waits at most 5 s.
bool window_manager_runs() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool runs = false;
  for (int i = 0; i < 100 && !runs; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    runs = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                              &format, &count, &after, &data) == Success &&
           count == 1;
    if (data) XFree(data);
    if (!runs) usleep(50000);
  }
  XCloseDisplay(d);
  return runs;
}

// Root coordinates of (dx, dy) in the main window's widget `w`, where the window manager put
// the window.
Point on_screen(const WSCbase* w, int dx, int dy) {
  const toolkit_xvfb::Geometry g =
      toolkit_xvfb::geometry(platform::toolkit::fltk::window_peer(mainwin));
  const WSCrect window = mainwin->getAbsoluteRect(), r = w->getAbsoluteRect();
  return {g.x + r.x - window.x + dx, g.y + r.y - window.y + dy};
}

Point middle(const WSCbase* w) {
  const WSCrect r = w->getAbsoluteRect();
  return on_screen(w, r.width / 2, r.height / 2);
}

// The pixels of the device-name field `field` on the main window, by root coordinates.
toolkit_xvfb::Image field_pixels(const WSCbase* field) {
  toolkit_xvfb::flush();
  toolkit_xvfb::wait_until([] { return false; }, std::chrono::milliseconds(300));
  const Point at = on_screen(field, 0, 0);
  const WSCrect r = field->getAbsoluteRect();
  return toolkit_xvfb::read_root(at.x, at.y, r.width, r.height);
}

// Whether `now` shows the field as `focused` does, frame and text, leaving out the columns of
// the text cursor a focused field draws after its text (its rightmost dark column).
bool drawn_as(const toolkit_xvfb::Image& now, const toolkit_xvfb::Image& focused) {
  if (now.w != focused.w || now.h != focused.h || now.w < 4) return false;
  int cursor = -1;
  for (int x = 2; x < focused.w - 2; ++x)
    for (int y = 2; y < focused.h - 2; ++y) {
      const toolkit_xvfb::Rgb c = focused.at(x, y);
      if (c.r < 0x80 && c.g < 0x80 && c.b < 0x80) cursor = x;
    }
  for (int x = 0; x < now.w; ++x) {
    if (x >= cursor - 1 && x <= cursor + 1) continue;
    for (int y = 0; y < now.h; ++y)
      if (!(now.at(x, y) == focused.at(x, y))) return false;
  }
  return true;
}

// The focused device-name field stays drawn, frame and text, while the status dialog is up and
// after Save's chooser was cancelled, under each window manager.
TEST(XvfbTelmarWm, TheFocusedFieldStaysDrawn) {
  TOOLKIT_XVFB_ONLY();
  for (const char* wm : {"/usr/bin/openbox", "/usr/bin/xfwm4"}) {
    SCOPED_TRACE(wm);
    if (access(wm, X_OK) != 0) {
      ADD_FAILURE() << wm << " is not installed";
      continue;
    }
    const std::string shot = std::string("FocusedField-") + (wm + std::string(wm).rfind('/') + 1);
    telmar_xvfb::Child manager({wm}, "/dev/null", "/dev/null");
    telmar_xvfb::RealTimeWatchdog watchdog;
    ASSERT_TRUE(window_manager_runs());
    char name[] = "telmar";
    char* argv[] = {name, nullptr};
    const int status = telmar_main(1, argv, [&] {
      // Once the window manager has placed the window, a click gives the field the focus.
      for (int i = 0; i < 10 && !input_devname->getFocus(); ++i) {
        toolkit_xvfb::wait_until([] { return false; }, std::chrono::milliseconds(300));
        const Point field = middle(input_devname);
        EXPECT_TRUE(toolkit_xvfb::click(field.x, field.y));
        toolkit_xvfb::wait_until([] { return input_devname->getFocus(); },
                                 std::chrono::milliseconds(500));
      }
      EXPECT_TRUE(input_devname->getFocus());
      const toolkit_xvfb::Image before = field_pixels(input_devname);
      toolkit_xvfb::save_shot(before, shot + "-Before");
      toolkit_xvfb::Image under_dialog;
      toolkit_test::on_modal([&](WSCbaseDialog* d) {
        Fl_Window* peer = platform::toolkit::fltk::window_peer(d);
        // A window manager may take its time to map the dialog.
        toolkit_xvfb::wait_until([&] { return toolkit_xvfb::geometry(peer).viewable; });
        under_dialog = field_pixels(input_devname);
        d->setVisible(false);
      });
      short cx = 0, cy = 0, cw = 0, ch = 0;
      ctl_grid->getCellGeometry(1, 1, cx, cy, cw, ch);
      const Point cell = on_screen(ctl_grid, cx + 3, cy + 3);
      EXPECT_TRUE(toolkit_xvfb::click(cell.x, cell.y));
      EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return under_dialog.w > 0; }));
      toolkit_test::on_modal(nullptr);
      toolkit_xvfb::save_shot(under_dialog, shot + "-UnderADialog");
      EXPECT_TRUE(drawn_as(under_dialog, before)) << "drawn otherwise while the dialog is up";

      std::atomic<bool> cancelled{false};
      std::thread canceller([&] {
        for (int i = 0; i < 100 && !cancelled; ++i) {
          if (toolkit_xvfb::xdotool({"search", "--onlyvisible", "--name", "^Save settings$"})) {
            toolkit_xvfb::key("Escape");
            cancelled = true;
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }
      });
      const Point save = middle(maivbtn_009);
      EXPECT_TRUE(toolkit_xvfb::click(save.x, save.y));
      toolkit_xvfb::wait_until([&] { return cancelled.load(); });
      canceller.join();
      EXPECT_TRUE(cancelled.load());
      const toolkit_xvfb::Image after_chooser = field_pixels(input_devname);
      toolkit_xvfb::save_shot(after_chooser, shot + "-AfterTheChooser");
      EXPECT_TRUE(drawn_as(after_chooser, before)) << "drawn otherwise after the chooser";
      mainwin->setVisible(false);
    });
    EXPECT_EQ(status, 0);
    reset_fileselect();
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::pending_work() == 0; }));
    stop_watchdog();
  }
}

}  // namespace
