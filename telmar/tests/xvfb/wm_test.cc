// telmar's window under the window managers a user may run (openbox, xfwm4), each started on the
// test's own X server: what the window shows while a dialog or the file chooser is up.
#include <FL/Fl_Window.H>


#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using toolkit_xvfb::Image;
using toolkit_xvfb::Point;

// How long a window manager may take to come up or to go, on a loaded machine (xfwm4 takes some
// 4 s to come up on a quiet one), and the Save chooser to show and go after a key.
constexpr auto kManagerLimit = 30s;
constexpr auto kChooserLimit = 20s;
// How long telmar's window may take to draw what the test waits for, on a loaded machine.
constexpr auto kDrawLimit = 10s;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The window that the property `check` of the window `w` names; None when it names none, or
// when `w` is gone.
Window named_window(Display* d, Window w, Atom check) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window named = None;
  if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1)
    named = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return named;
}

// The name (_NET_WM_NAME) of the window manager that runs on the display, "" when none does. A
// manager names its check window in _NET_SUPPORTING_WM_CHECK on the root window, and the check
// window names itself; one that died leaves the root's property naming a window that is gone.
std::string running_manager(Display* d) {
  const XErrorHandler before = XSetErrorHandler(ignore_x_error);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const Window w = named_window(d, DefaultRootWindow(d), check);
  std::string name;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (w != None && named_window(d, w, check) == w &&
      XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 64, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      format == 8)
    name.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  XSync(d, False);
  XSetErrorHandler(before);
  return name;
}

// Whether the window manager takes a new window in: maps a window and waits, at most `limit`,
// until the manager has put it in a frame of its own. A manager that has only just come up may
// have read the window's map request during its start-up and wait for its next event before it
// looks at it (openbox does); a change of a root property, which managers watch, is that event.
bool takes_windows_in(Display* d, Clock::duration limit) {
  const Window root = DefaultRootWindow(d);
  const Window probe = XCreateSimpleWindow(d, root, 0, 0, 16, 16, 0, 0, 0);
  XMapWindow(d, probe);
  const Atom wake = XInternAtom(d, "TELMAR_TEST_WAKE", False);
  const Clock::time_point deadline = Clock::now() + limit;
  bool framed = false;
  for (long n = 0; !framed && Clock::now() < deadline; ++n) {
    XChangeProperty(d, root, wake, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&n), 1);
    XSync(d, False);
    std::this_thread::sleep_for(50ms);
    Window r = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, probe, &r, &parent, &children, &count)) framed = parent != root;
    if (children) XFree(children);
  }
  XDeleteProperty(d, root, wake);
  XDestroyWindow(d, probe);
  XSync(d, False);
  return framed;
}

// A window manager on the test's X server, leading a process group of its own, so that ending it
// also ends what it started (xfwm4's D-Bus session and the services the session started). Its
// output is kept to say why it did not come up. The test keeps a connection of its own to the
// server meanwhile: Xvfb resets when its last client leaves, and refuses clients while it does.
class WindowManager {
 public:
  // `args`: the program to run and its arguments; `name`: the name its check window gives.
  WindowManager(const std::vector<std::string>& args, std::string name);
  // Ends the group and waits until no manager runs on the display; then kills what is left of
  // the group and reaps the leader.
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Waits until the manager runs on the display and takes windows in; fails when it ends first
  // or is not up in time.
  ::testing::AssertionResult comes_up();

 private:
  bool ended();
  std::string errors() const;

  std::string program_, name_;
  Display* display_ = nullptr;
  std::string err_path_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

WindowManager::WindowManager(const std::vector<std::string>& args, std::string name)
    : program_(args.at(0)), name_(std::move(name)), display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  char path[] = "/tmp/telmar-wm-XXXXXX";
  const int err = mkostemp(path, O_CLOEXEC);
  if (err < 0) return;
  err_path_ = path;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, err, 1);
  posix_spawn_file_actions_adddup2(&files, err, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Every signal with its default action and unblocked, whatever this process was started with.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), environ) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  close(err);
}

WindowManager::~WindowManager() {
  if (pid_ > 0) {
    killpg(pid_, SIGTERM);
    const Clock::time_point deadline = Clock::now() + kManagerLimit;
    while (!(ended() && running_manager(display_).empty()) && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (!ended()) ADD_FAILURE() << program_ << " did not end on SIGTERM";
    // The leader, not reaped yet, still holds the group's id: this reaches only what it started.
    killpg(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The X server destroys the windows of a client that is gone, its check window among them.
    EXPECT_EQ(running_manager(display_), "") << "a window manager still runs after " << program_;
  }
  if (!err_path_.empty()) unlink(err_path_.c_str());
  if (display_) XCloseDisplay(display_);
}

// Leaves the leader unreaped: as long as it is not, no other process can take its pid, and so
// the group's id, which the destructor signals.
bool WindowManager::ended() {
  siginfo_t info = {};
  if (!ended_ && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0)
    ended_ = info.si_pid == pid_;
  return ended_;
}

std::string WindowManager::errors() const {
  std::ifstream in(err_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

::testing::AssertionResult WindowManager::comes_up() {
  if (!display_) return ::testing::AssertionFailure() << "cannot open the display";
  if (pid_ <= 0) return ::testing::AssertionFailure() << program_ << " could not be started";
  const Clock::time_point deadline = Clock::now() + kManagerLimit;
  for (;;) {
    if (running_manager(display_) == name_) {
      if (takes_windows_in(display_, deadline - Clock::now()))
        return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << name_ << " puts no new window in a frame";
    }
    if (ended())
      return ::testing::AssertionFailure() << program_ << " ended at once:\n" << errors();
    if (Clock::now() >= deadline)
      return ::testing::AssertionFailure()
             << name_ << " did not come up within " << kManagerLimit.count() << " s:\n"
             << errors();
    std::this_thread::sleep_for(50ms);
  }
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

// Runs the loop until `done()` holds, looking again every 20 ms (what a window manager does to
// the window, or another thread, does not always send the loop an event), for at most `limit`;
// answers `done()`.
bool loop_until(const std::function<bool()>& done, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done())
    if (Clock::now() >= deadline || toolkit_xvfb::wait_until(done, 20ms)) return done();
  return true;
}

// Whether the window `peer` is mapped, with every ancestor (the window manager's frame).
bool viewable(Fl_Window* peer) { return toolkit_xvfb::geometry(peer).viewable; }

// The pixels of the device-name field on the screen, once what is due is drawn.
Image field_pixels() {
  toolkit_xvfb::flush();
  const Point at = on_screen(input_devname, 0, 0);
  const WSCrect r = input_devname->getAbsoluteRect();
  return toolkit_xvfb::read_root(at.x, at.y, r.width, r.height);
}

// Whether `now` shows the field as `focused` does, frame and text, leaving out the columns of
// the text cursor a focused field draws after its text (its rightmost dark column).
bool drawn_as(const Image& now, const Image& focused) {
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

// The field's pixels once they show as `focused` does, running the loop meanwhile: a window
// that another window uncovered draws again only once its loop has taken the exposure. After
// `kDrawLimit` without, the pixels read last.
Image field_once_drawn_as(const Image& focused) {
  Image now;
  loop_until([&] { return drawn_as(now = field_pixels(), focused); }, kDrawLimit);
  return now;
}

// Gives the device-name field the focus with a click, once the window manager has shown the
// window, trying again while a click finds the window still being placed.
bool focus_the_field() {
  Fl_Window* peer = platform::toolkit::fltk::window_peer(mainwin);
  const Clock::time_point deadline = Clock::now() + kDrawLimit;
  loop_until([&] { return viewable(peer); }, kDrawLimit);
  while (!input_devname->getFocus() && Clock::now() < deadline) {
    const Point field = middle(input_devname);
    toolkit_xvfb::click(field.x, field.y);
    toolkit_xvfb::wait_until([] { return input_devname->getFocus(); }, 1s);
  }
  return input_devname->getFocus();
}

// Presses Escape in the Save chooser once it shows, and again only while it stays up for long
// (a key after it went would reach the main window), until it is gone. When it never shows (a
// window manager that died before mapping it leaves it unmapped) or does not go, ends telmar's
// modal loops, the chooser's among them, so that the test goes on; false then.
bool cancel_the_chooser() {
  const Clock::time_point deadline = Clock::now() + kChooserLimit;
  std::optional<Clock::time_point> pressed;
  while (Clock::now() < deadline) {
    if (toolkit_xvfb::xdotool({"search", "--onlyvisible", "--name", "^Save settings$"})) {
      if (!pressed || Clock::now() - *pressed > kChooserLimit / 4) {
        toolkit_xvfb::key("Escape");
        pressed = Clock::now();
      }
    } else if (pressed) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  platform::toolkit::post([] { platform::toolkit::set_ending(true); });
  return false;
}

// The focused device-name field stays drawn, frame and text, while the status dialog is up and
// after Save's chooser was cancelled; the images are the shots `shot`-*. Runs in telmar's loop.
void check_the_focused_field(const std::string& shot) {
  ASSERT_TRUE(focus_the_field());
  const Image before = field_pixels();
  toolkit_xvfb::save_shot(before, shot + "-Before");

  Image under_dialog;
  toolkit_test::on_modal([&](WSCbaseDialog* d) {
    Fl_Window* peer = platform::toolkit::fltk::window_peer(d);
    EXPECT_TRUE(loop_until([&] { return viewable(peer); }, kDrawLimit))
        << "the status dialog did not show";
    under_dialog = field_once_drawn_as(before);
    d->setVisible(false);
  });
  short cx = 0, cy = 0, cw = 0, ch = 0;
  ctl_grid->getCellGeometry(1, 1, cx, cy, cw, ch);
  const Point cell = on_screen(ctl_grid, cx + 3, cy + 3);
  EXPECT_TRUE(toolkit_xvfb::click(cell.x, cell.y));
  // The hook's two waits, and time to open the dialog.
  toolkit_xvfb::wait_until([&] { return under_dialog.w > 0; }, 3 * kDrawLimit);
  toolkit_test::on_modal(nullptr);
  ASSERT_GT(under_dialog.w, 0) << "the status dialog did not open";
  toolkit_xvfb::save_shot(under_dialog, shot + "-UnderADialog");
  EXPECT_TRUE(drawn_as(under_dialog, before)) << "drawn otherwise while the dialog is up";

  std::atomic<bool> done{false}, cancelled{false};
  std::thread canceller([&] {
    cancelled = cancel_the_chooser();
    done = true;
  });
  const Point save = middle(maivbtn_009);
  EXPECT_TRUE(toolkit_xvfb::click(save.x, save.y));
  loop_until([&] { return done.load(); }, kChooserLimit + kDrawLimit);
  canceller.join();
  ASSERT_TRUE(cancelled.load()) << "the Save chooser did not show, or did not go on Escape";
  const Image after_chooser = field_once_drawn_as(before);
  toolkit_xvfb::save_shot(after_chooser, shot + "-AfterTheChooser");
  EXPECT_TRUE(drawn_as(after_chooser, before)) << "drawn otherwise after the chooser";
}

// Runs telmar under the window manager started by `args`, whose check window gives `name`, and
// checks its focused field there.
void the_focused_field_stays_drawn(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& program : args)
    if (program.front() == '/' && access(program.c_str(), X_OK) != 0)
      FAIL() << program << " is not installed";
  WindowManager manager(args, name);
  ASSERT_TRUE(manager.comes_up());
  telmar_xvfb::RealTimeWatchdog watchdog;
  char program[] = "telmar";
  char* argv[] = {program, nullptr};
  const int status = telmar_main(1, argv, [&] {
    check_the_focused_field("FocusedField-" + name);
    mainwin->setVisible(false);
  });
  EXPECT_EQ(status, 0);
  reset_fileselect();
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::pending_work() == 0; }));
  stop_watchdog();
}

TEST(XvfbTelmarWm, TheFocusedFieldStaysDrawnUnderOpenbox) {
  TOOLKIT_XVFB_ONLY();
  the_focused_field_stays_drawn({"/usr/bin/openbox"}, "Openbox");
}

// xfwm4 ends at once without a D-Bus session (it keeps its settings in a service on the session
// bus), so it runs in one of its own. The accessibility bridge would start another bus, which
// the test has no use for. Compositing is off: the screen would show what the window drew only
// once the compositor copied it, which no event tells, so a shot could show an older field.
TEST(XvfbTelmarWm, TheFocusedFieldStaysDrawnUnderXfwm4) {
  TOOLKIT_XVFB_ONLY();
  the_focused_field_stays_drawn({"/usr/bin/env", "NO_AT_BRIDGE=1", "/usr/bin/dbus-run-session",
                                 "--", "/usr/bin/xfwm4", "--compositor=off"},
                                "Xfwm4");
}

}  // namespace
