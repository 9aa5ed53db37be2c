// Ending telmar with something open: SIGTERM, SIGINT or a close request to the main window while
// a modal dialog (the status or data dialog, the erase question, the "Value field is empty" box),
// the Load or Save chooser, the Load chooser's "choose an existing file" alert or an option menu
// is up. What is open closes as cancelled, telmar's
// loop stops, its status is 0 and its socket is gone, with no further input. Escape over the main
// window ends nothing.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Window.H>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "form.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/object.h"
#include "programs.h"
#include "startup.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using toolkit_xvfb::Point;

// The shown FLTK window titled `title`, else null.
Fl_Window* shown_window(const char* title) {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->shown() && w->label() && std::strcmp(w->label(), title) == 0) return w;
  return nullptr;
}

bool model_dialog_up() { return WSCbaseDialog::nesting() > 0; }

// Whether `group` or a widget inside it is labelled `label`.
bool holds_label(Fl_Group* group, const char* label) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* w = group->child(i);
    if (w->label() && std::strcmp(w->label(), label) == 0) return true;
    if (Fl_Group* inner = w->as_group(); inner && holds_label(inner, label)) return true;
  }
  return false;
}

// FLTK's alert that the Load chooser shows for a name of no file.
bool existing_file_alert_up() {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->shown() && holds_label(w, Fl_File_Chooser::existing_file_label)) return true;
  return false;
}

// Types a name of no file and Enter into the Load chooser once it is mapped; looks every 50 ms,
// from the loop the chooser runs.
void answer_load_with_no_file() {
  platform::toolkit::post_after(50ms, [] {
    if (!shown_window("Load settings") ||
        !toolkit_xvfb::xdotool({"search", "--onlyvisible", "--name", "^Load settings$"})) {
      answer_load_with_no_file();
      return;
    }
    EXPECT_TRUE(toolkit_xvfb::type("no-such-settings-" + std::to_string(getpid())));
    EXPECT_TRUE(toolkit_xvfb::key("Return"));
  });
}

// How telmar is asked to end.
enum class End { sigterm, sigint, close };

const char* name_of(End end) {
  switch (end) {
    case End::sigterm: return "SIGTERM";
    case End::sigint: return "SIGINT";
    default: return "close request";
  }
}

void ask_to_end(End end) {
  if (end == End::close)
    telmar_xvfb::close_window(mainwin->getNativeId());
  else
    kill(getpid(), end == End::sigterm ? SIGTERM : SIGINT);
}

// Checks every 50 ms, from the loop of whatever is open, whether it is up; then asks telmar to
// end. The checks go with the main window.
struct Watch {
  std::function<bool()> up;
  End end = End::sigterm;
  std::atomic<bool> asked{false};
  Clock::time_point asked_at;
};

void check(const std::shared_ptr<Watch>& watch) {
  if (!watch->up()) {
    platform::toolkit::post_after(50ms, [watch] { check(watch); }, mainwin);
    return;
  }
  watch->asked_at = Clock::now();
  watch->asked = true;
  ask_to_end(watch->end);
}

// Once telmar was asked to end, waits 5 s for it; should it still run, the test has failed, and
// this gives it, every 2 s, what a user would: Escape, a click on the monitor and a close request
// to the main window, so that the test ends.
class Rescue {
 public:
  Rescue(const Watch& watch, Point harmless, unsigned long main_xid)
      : thread_([this, &watch, harmless, main_xid] {
          Clock::time_point next{};
          while (!done_) {
            std::this_thread::sleep_for(50ms);
            if (!watch.asked || Clock::now() < watch.asked_at + 5s || Clock::now() < next) continue;
            rescued_ = true;
            next = Clock::now() + 2s;
            toolkit_xvfb::xdotool({"key", "Escape"});
            toolkit_xvfb::xdotool({"mousemove", std::to_string(harmless.x),
                                   std::to_string(harmless.y), "click", "1"});
            telmar_xvfb::close_window(main_xid);
          }
        }) {}
  ~Rescue() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool rescued() const { return rescued_; }

 private:
  std::atomic<bool> done_{false}, rescued_{false};
  std::thread thread_;
};

// Starts telmar with its link in a fresh folder, opens something with `open` (real pointer
// input) and, once `up` holds, asks it to end by `end`. It must end by itself with status 0 and
// its socket gone.
void end_with_up(const char* what, const std::function<void()>& open,
                 const std::function<bool()>& up, End end) {
  SCOPED_TRACE(std::string(name_of(end)) + " with " + what + " up");
  telmar_xvfb::DefaultStopSignals default_actions;
  telmar_xvfb::Folder folder;
  telmar_xvfb::RealTimeWatchdog watchdog;
  std::string name = "telmar", option = "--vdev-dir";
  char* argv[] = {name.data(), option.data(), folder.link.data(), nullptr};
  auto watch = std::make_shared<Watch>();
  watch->up = up;
  watch->end = end;
  std::unique_ptr<Rescue> rescue;
  const int status = telmar_main(3, argv, [&] {
    EXPECT_EQ(telmar_xvfb::sockets_in(folder.link), 1);
    rescue = std::make_unique<Rescue>(*watch, toolkit_xvfb::on_screen(mon1, 3, 3),
                                      mainwin->getNativeId());
    platform::toolkit::post_after(50ms, [watch] { check(watch); }, mainwin);
    open();
  });
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - watch->asked_at);
  ASSERT_TRUE(rescue);
  rescue->stop();
  EXPECT_TRUE(watch->asked);
  EXPECT_FALSE(rescue->rescued()) << "telmar went on running after it was asked to end";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(telmar_xvfb::sockets_in(folder.link), 0);
  EXPECT_EQ(platform::toolkit::fltk::window_peer(mainwin), nullptr);
  std::printf("%s with %s up: status %d, ended %lld ms after\n", name_of(end), what, status,
              static_cast<long long>(took.count()));
  std::fflush(stdout);
  toolkit_test::on_modal(nullptr);
  for (WSCbase* top : WSGIappObjectList()->getTopLevel())
    if (std::string(top->getInstanceName()).rfind("msgdlg", 0) == 0) WSGFdestroyWindow(top);
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::pending_work() == 0; }));
  stop_watchdog();
  EXPECT_EQ(watchdog.fired(), 0);
}

void click_cell(long col, long row, int button) {
  const Point p = toolkit_xvfb::on_screen(ctl_grid, col, row, 3, 3);
  EXPECT_TRUE(toolkit_xvfb::click(p.x, p.y, button));
}

void click(const WSCbase* w) {
  const Point p = toolkit_xvfb::on_screen(w, 3, 3);
  EXPECT_TRUE(toolkit_xvfb::click(p.x, p.y));
}

// What can be up when telmar is asked to end, and how the test opens it.
struct Opened {
  const char* what;
  std::function<void()> open;
  std::function<bool()> up;
};

const Opened status_dialog{"the status dialog", [] { click_cell(1, 1, 1); },
                           [] { return stdlg->getVisible(); }};
const Opened data_dialog{"the data dialog",
                         [] {
                           ctl_grid->setItem(2, 1, "");
                           click_cell(2, 1, 1);
                         },
                         [] { return ddlg->getVisible(); }};
const Opened erase_question{"the erase question", [] { click_cell(1, 1, 3); }, model_dialog_up};
const Opened load_chooser{"the Load chooser", [] { click(maivbtn_008); },
                          [] { return shown_window("Load settings") != nullptr; }};
const Opened save_chooser{"the Save chooser", [] { click(maivbtn_009); },
                          [] { return shown_window("Save settings") != nullptr; }};
const Opened existing_file_alert{"the \"choose an existing file\" alert",
                                [] {
                                  answer_load_with_no_file();
                                  click(maivbtn_008);
                                },
                                existing_file_alert_up};
// Dec pressed in the data dialog with its field empty.
const Opened empty_value_box{
    "the \"Value field is empty\" box",
    [] {
      toolkit_test::on_modal([](WSCbaseDialog* d) {
        if (d != ddlg) return;
        WSCbase* dec = d->getCmdFormObject()->getChildInstance("bd-ok-btn");
        const WSCrect r = dec->getAbsoluteRect();
        const Point p = toolkit_xvfb::on_screen(dec, r.width / 2, r.height / 2);
        EXPECT_TRUE(toolkit_xvfb::click(p.x, p.y));
      });
      data_dialog.open();
    },
    [] { return WSCbaseDialog::nesting() == 2; }};
// The keyboard's channel option, its menu popped up by a click.
const Opened option_menu{"an option menu", [] { click(kbd_channel); },
                         [] { return Fl::grab() != nullptr; }};

void end_with_up(const Opened& opened, End end) {
  end_with_up(opened.what, opened.open, opened.up, end);
}

TEST(XvfbTelmar, SignalWithTheStatusDialogUp) {
  TOOLKIT_XVFB_ONLY();
  end_with_up(status_dialog, End::sigterm);
}

TEST(XvfbTelmar, SignalWithTheDataDialogUp) {
  TOOLKIT_XVFB_ONLY();
  end_with_up(data_dialog, End::sigterm);
}

TEST(XvfbTelmar, SignalWithTheEraseQuestionUp) {
  TOOLKIT_XVFB_ONLY();
  end_with_up(erase_question, End::sigterm);
}

TEST(XvfbTelmar, SignalWithTheSaveChooserUp) {
  TOOLKIT_XVFB_ONLY();
  end_with_up(save_chooser, End::sigterm);
}

// The window manager's close button on the main window ends telmar as SIGTERM does, whatever is
// open.
TEST(XvfbTelmar, CloseRequestWithSomethingUp) {
  TOOLKIT_XVFB_ONLY();
  for (const Opened* opened : {&status_dialog, &data_dialog, &erase_question, &load_chooser,
                               &save_chooser, &existing_file_alert})
    end_with_up(*opened, End::close);
}

// The alert runs a loop of FLTK's own, inside the chooser's: both end as cancelled.
TEST(XvfbTelmar, SignalWithTheExistingFileAlertUp) {
  TOOLKIT_XVFB_ONLY();
  for (End end : {End::sigterm, End::sigint}) end_with_up(existing_file_alert, end);
}

TEST(XvfbTelmar, EndingWithTheEmptyValueBoxUp) {
  TOOLKIT_XVFB_ONLY();
  for (End end : {End::sigterm, End::sigint, End::close}) end_with_up(empty_value_box, end);
}

TEST(XvfbTelmar, EndingWithAnOptionMenuOpen) {
  TOOLKIT_XVFB_ONLY();
  for (End end : {End::sigterm, End::sigint, End::close}) end_with_up(option_menu, end);
}

// With no window manager, Escape typed over the main window (after a click on it, as a user's
// would come) leaves it open: the key played after it sounds, and only the close request ends
// telmar.
TEST(XvfbTelmar, EscapeOverTheMainWindowEndsNothing) {
  TOOLKIT_XVFB_ONLY();
  char name[] = "telmar";
  char* argv[] = {name, nullptr};
  bool open_after_escape = false;
  const int status = telmar_main(1, argv, [&] {
    click(mon1);
    EXPECT_TRUE(toolkit_xvfb::key("Escape"));
    const Point key = toolkit_xvfb::on_screen(kbd_white_grid, 0, 0, 3, 3);
    EXPECT_TRUE(toolkit_xvfb::mouse_down(key.x, key.y));
    EXPECT_TRUE(toolkit_xvfb::wait_until([] {
      return std::string(mon1->getPropertyV("labelString").getString()) == "OUT(chmsg): 90 24 40";
    }));
    EXPECT_TRUE(toolkit_xvfb::mouse_up());
    open_after_escape = mainwin->getVisible() && !platform::toolkit::ending();
    telmar_xvfb::close_window(mainwin->getNativeId());
  });
  EXPECT_TRUE(open_after_escape);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::pending_work() == 0; }));
  stop_watchdog();
}

}  // namespace
