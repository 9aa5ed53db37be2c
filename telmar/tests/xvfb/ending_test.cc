// SIGTERM while a modal dialog is up (the status or data dialog, the erase question, the Save
// chooser): the dialog closes as cancelled, telmar's loop stops, its status is 0 and its socket
// is gone.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "form.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/object.h"
#include "programs.h"
#include "startup.h"
#include "telmar_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using toolkit_xvfb::Point;

// The shown FLTK window titled `title`, else null.
Fl_Window* shown_window(const char* title) {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->shown() && w->label() && std::strcmp(w->label(), title) == 0) return w;
  return nullptr;
}

bool model_dialog_up() { return WSCbaseDialog::nesting() > 0; }

// Checks every 50 ms, from the loop of whatever dialog runs, whether it is up; then raises
// SIGTERM. A dialog still up 5 s later fails the test and is closed, so the test ends. The
// checks go with the main window.
struct Watch {
  std::function<bool()> up;
  bool raised = false;
};

void check(const std::shared_ptr<Watch>& watch) {
  if (!watch->up()) {
    platform::toolkit::post_after(50ms, [watch] { check(watch); }, mainwin);
    return;
  }
  watch->raised = true;
  std::raise(SIGTERM);
  platform::toolkit::post_after(5s, [watch] {
    if (!watch->up()) return;
    ADD_FAILURE() << "the dialog stayed up after SIGTERM";
    for (WSCbase* top : WSGIappObjectList()->getTopLevel())
      if (top->cast("WSCbaseDialog")) top->setVisible(false);
    if (Fl_Window* chooser = shown_window("Save settings")) chooser->hide();
  }, mainwin);
}

// Starts telmar with its link in a fresh folder, opens a dialog with `open` (real pointer input),
// and sends SIGTERM once `up` holds.
void end_with_dialog_up(const std::function<void()>& open, const std::function<bool()>& up) {
  telmar_xvfb::Folder folder;
  std::string name = "telmar", option = "--vdev-dir";
  char* argv[] = {name.data(), option.data(), folder.link.data(), nullptr};
  auto watch = std::make_shared<Watch>();
  watch->up = up;
  const int status = telmar_main(3, argv, [&] {
    EXPECT_EQ(telmar_xvfb::sockets_in(folder.link), 1);
    platform::toolkit::post_after(50ms, [watch] { check(watch); }, mainwin);
    open();
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::ending(); }, 20s));
  });
  EXPECT_TRUE(watch->raised);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(telmar_xvfb::sockets_in(folder.link), 0);
  for (WSCbase* top : WSGIappObjectList()->getTopLevel())
    if (std::string(top->getInstanceName()).rfind("msgdlg", 0) == 0) WSGFdestroyWindow(top);
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::pending_work() == 0; }));
  stop_watchdog();
}

void click_cell(long col, long row, int button) {
  const Point p = toolkit_xvfb::on_screen(ctl_grid, col, row, 3, 3);
  EXPECT_TRUE(toolkit_xvfb::click(p.x, p.y, button));
}

TEST(XvfbTelmar, SignalWithTheStatusDialogUp) {
  TOOLKIT_XVFB_ONLY();
  end_with_dialog_up([] { click_cell(1, 1, 1); }, [] { return stdlg->getVisible(); });
}

TEST(XvfbTelmar, SignalWithTheDataDialogUp) {
  TOOLKIT_XVFB_ONLY();
  end_with_dialog_up(
      [] {
        ctl_grid->setItem(2, 1, "");
        click_cell(2, 1, 1);
      },
      [] { return ddlg->getVisible(); });
}

TEST(XvfbTelmar, SignalWithTheEraseQuestionUp) {
  TOOLKIT_XVFB_ONLY();
  end_with_dialog_up([] { click_cell(1, 1, 3); }, model_dialog_up);
}

TEST(XvfbTelmar, SignalWithTheSaveChooserUp) {
  TOOLKIT_XVFB_ONLY();
  end_with_dialog_up(
      [] {
        const Point p = toolkit_xvfb::on_screen(maivbtn_009, 3, 3);
        EXPECT_TRUE(toolkit_xvfb::click(p.x, p.y));
      },
      [] { return shown_window("Save settings") != nullptr; });
}

}  // namespace
