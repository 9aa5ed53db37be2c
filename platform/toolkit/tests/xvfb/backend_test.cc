// Window tests of the drawing backend's loop on a private X server: the model's timers in FLTK's
// loop, the file chooser with the loop running, and X errors that end nothing.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/toolkit/fltk.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/services.h"
#include "platform/toolkit/timer.h"
#include "toolkit_xvfb_support.h"

namespace tk = platform::toolkit;

namespace {

int ticks = 0;
void count_tick(WSCbase*) { ++ticks; }

WSCvtimer* start_timer(long interval, WSCprocedureFunction function) {
  auto* timer = new WSCvtimer(nullptr, "timer");
  auto* procedure = new WSCprocedure("tick", WSEV_ACTIVATE);
  procedure->setFunction(function, "tick");
  timer->addProcedure(procedure);
  timer->setPropertyV("interval", interval);
  timer->setPropertyV("cont", true);
  timer->setPropertyV("running", true);
  return timer;
}

TEST(XvfbBackend, TimerRateInTheRealLoop) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  ticks = 0;
  WSCvtimer* timer = start_timer(1, count_tick);
  // A repeating timer of 1 ms steps at most every 10 ms: no more than 100 ticks in a second.
  toolkit_xvfb::wait_until([] { return false; }, std::chrono::milliseconds(1000));
  WSGFdestroyWindow(timer);
  EXPECT_LE(ticks, 100);
  EXPECT_GE(ticks, 20);
}

// With nothing due the loop sleeps until the next timer or event: a post made by a timer, so
// right after a step, and a timer half a second later take a handful of turns, not one a step.
// A loop that spun would use up its 400 turns long before the half second; the bound leaves
// room for what earlier windows of the same process still deliver and for late wake-ups on a
// loaded machine.
TEST(XvfbBackend, AnIdleLoopSleeps) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  bool done = false;
  tk::post_after(std::chrono::milliseconds(20), [] { tk::post([] {}); });
  tk::post_after(std::chrono::milliseconds(500), [&] { done = true; });
  int turns = 0;
  tk::run_while([&] { return ++turns < 400 && !done; });
  EXPECT_TRUE(done);
  EXPECT_LE(turns, 100);
}

// The chooser is dismissed by Escape typed over it once the model's timer has ticked 3 times.
Fl_Window* chooser = nullptr;
void tick_then_escape(WSCbase*) {
  if (++ticks != 3) return;
  chooser = Fl::first_window();
  if (!chooser) return;
  toolkit_xvfb::save_shot(toolkit_xvfb::read_root(chooser->x(), chooser->y(), chooser->w(),
                                                  chooser->h()),
                          "FileChooserKeepsTimersRunning");
  toolkit_xvfb::xdotool({"mousemove", "--sync", std::to_string(chooser->x() + 20),
                         std::to_string(chooser->y() + 20), "key", "Escape"});
}

TEST(XvfbBackend, FileChooserKeepsTimersRunning) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  ticks = 0;
  chooser = nullptr;
  WSCvtimer* timer = start_timer(50, tick_then_escape);
  tk::FileRequest request;
  request.title = "\x83\x74\x83\x40\x83\x43\x83\x8b";  // ファイル
  request.folder = "/tmp";
  request.pattern = "*.csv";
  std::optional<std::string> chosen = tk::choose_file(request);
  WSGFdestroyWindow(timer);
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(chooser != nullptr);
  EXPECT_EQ(chosen, std::nullopt);
}

std::vector<std::string> logged;
void log_line(const char* line) { logged.emplace_back(line); }

// A window manager died and left _NET_SUPPORTING_WM_CHECK naming a window that is gone: a request
// about that window, and FLTK's own look at it as the chooser shows, fail with an X error that is
// reported once, and the program goes on (Xlib's default would end it).
TEST(XvfbBackend, AnXErrorEndsNothing) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  logged.clear();
  platform::toolkit::fltk::set_log_hook(log_line);
  const unsigned long gone = toolkit_xvfb::leave_dead_wm_check();
  toolkit_xvfb::ask_about_window(gone);
  toolkit_xvfb::ask_about_window(gone);
  for (int round = 0; round < 2; ++round) {
    ticks = 0;
    chooser = nullptr;
    WSCvtimer* timer = start_timer(50, tick_then_escape);
    tk::FileRequest request;
    request.title = "Load settings";
    request.folder = "/tmp";
    EXPECT_EQ(tk::choose_file(request), std::nullopt);
    WSGFdestroyWindow(timer);
    EXPECT_TRUE(chooser != nullptr);
  }
  toolkit_xvfb::clear_wm_check();
  platform::toolkit::fltk::set_log_hook(nullptr);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", gone);
  int reports = 0;
  for (const std::string& line : logged) reports += line.find(id) != std::string::npos;
  EXPECT_EQ(reports, 1) << (logged.empty() ? "nothing logged" : logged.front());
}

}  // namespace
