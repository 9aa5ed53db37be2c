// Window tests of the drawing backend's loop on a private X server: the model's timers in FLTK's
// loop, the file chooser with the loop running, and X errors that end nothing.
#include <FL/Fl.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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

// The tests' X server repeats no key (with-xvfb): typing held up by a loaded machine between a
// key's press and its release types the key once.
TEST(XvfbBackend, TheTestServerRepeatsNoKey) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  EXPECT_FALSE(toolkit_xvfb::keys_repeat());
}

// A path typed into the chooser's name field and Enter give exactly that path, to save or to
// load: typed into the emptied field, absolute or relative to the folder the chooser shows, with
// folders in it; typed over the proposed name (selected after its folder), a relative path in that
// folder and an absolute one from its root, also when the folder asked for is not in plain form
// (the chooser shows it plain).
TEST(XvfbBackend, FileChooserTakesThePathTyped) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  char dir_name[] = "/tmp/fc-XXXXXX";
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  const std::string dir = dir_name;
  std::filesystem::create_directories(dir + "/start/sub");
  std::filesystem::create_directories(dir + "/other/sub");
  std::fclose(std::fopen((dir + "/other/sub/old.conf").c_str(), "w"));
  const struct {
    std::string typed, chosen;
    bool over_proposal, save;
    std::string folder = "/start";
  } rows[] = {{dir + "/other/a.conf", dir + "/other/a.conf", false, true},
              {"sub/b.conf", dir + "/start/sub/b.conf", false, true},
              {"../other/sub/old.conf", dir + "/start/../other/sub/old.conf", false, false},
              {"sub/c.conf", dir + "/start/sub/c.conf", true, true},
              {dir + "/other/sub/d.conf", dir + "/other/sub/d.conf", true, true},
              {dir + "/other/e.conf", dir + "/other/e.conf", true, true, "/start/sub/.."},
              {dir + "/other/sub/old.conf", dir + "/other/sub/old.conf", true, false, "//start/./"},
              {"sub/f.conf", dir + "/start/sub/f.conf", true, true, "/start/sub/.."}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed + (row.over_proposal ? " over the proposal in " + row.folder : ""));
    tk::FileRequest request;
    request.title = "Save it";
    request.folder = dir + row.folder;
    request.file = "proposed.conf";
    request.save = row.save;
    std::atomic<bool> answered = false;
    std::thread typist([&] {
      for (int i = 0; i < 100; ++i) {
        // The chooser has the keyboard, wherever the pointer is.
        if (toolkit_xvfb::xdotool(
                {"search", "--onlyvisible", "--name", "^Save it$", "windowfocus", "--sync"}))
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Emptied: the whole text selected, so that what is typed replaces it.
      if (!row.over_proposal) toolkit_xvfb::key("ctrl+a");
      toolkit_xvfb::type(row.typed);
      toolkit_xvfb::key("Return");
      // A chooser that has not answered 10 s after Enter is cancelled, and 10 s later again: an
      // alert over it ("choose an existing file") takes the first Escape. (Whether its window is
      // still up tells nothing: the test's thread destroys it and waits here, with no loop
      // running to send that to the X server.)
      for (int escapes = 0; escapes < 2 && !answered; ++escapes) {
        for (int i = 0; i < 200 && !answered; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!answered) toolkit_xvfb::key("Escape");
      }
    });
    const std::optional<std::string> chosen = tk::choose_file(request);
    answered = true;
    typist.join();
    EXPECT_EQ(chosen.value_or("(cancelled)"), row.chosen);
  }
  std::filesystem::remove_all(dir);
}

// What the loop first found of the chooser up: whether its name field had the keyboard, and the
// text selected in it.
struct FirstLook {
  bool seen = false, name_focused = false;
  std::string selected;
};

// Each turn of the loop with the chooser up cancels it; the first one looks at it before. (A
// cancel from a loop run inside the chooser's showing would not hold: it goes on until one does.)
void look_then_cancel(void* data) {
  auto& look = *static_cast<FirstLook*>(data);
  Fl::repeat_timeout(0.02, look_then_cancel, data);
  Fl_Window* window = Fl::first_window();
  Fl_Input* name = window ? toolkit_xvfb::first_child<Fl_Input>(window) : nullptr;
  if (!name) return;
  if (!look.seen) {
    look.seen = true;
    look.name_focused = Fl::focus() == name;
    const int from = std::min(name->position(), name->mark());
    const int to = std::max(name->position(), name->mark());
    look.selected = std::string(name->value() + from, name->value() + to);
  }
  window->do_callback();
}

// A key typed as soon as the chooser is up goes over the proposed name: the loop never runs with
// the chooser up before its name field has the keyboard and the name selected (FLTK's preview of
// the proposed file, new or existing, would run it).
TEST(XvfbBackend, FileChooserIsReadyBeforeTheLoopRuns) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  char dir_name[] = "/tmp/fc-XXXXXX";
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  const std::string dir = dir_name;
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "the proposed file exists" : "a new file proposed");
    const std::string file = exists ? "old.conf" : "new.conf";
    if (exists) std::fclose(std::fopen((dir + "/" + file).c_str(), "w"));
    tk::FileRequest request;
    request.title = "Save it";
    request.folder = dir;
    request.file = file;
    request.save = true;
    FirstLook look;
    Fl::add_timeout(0, look_then_cancel, &look);
    EXPECT_EQ(tk::choose_file(request), std::nullopt);
    Fl::remove_timeout(look_then_cancel, &look);
    EXPECT_TRUE(look.seen);
    EXPECT_TRUE(look.name_focused) << "the name field did not have the keyboard";
    EXPECT_EQ(look.selected, file);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
