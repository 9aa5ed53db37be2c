// Opening the display, FLTK's warnings and errors, X protocol errors, and the model's loop on
// FLTK's.
#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/x.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <tuple>
#include <vector>

#include "internal.h"
#include "platform/toolkit/backend.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/services.h"

static_assert(FL_MAJOR_VERSION == 1 && FL_MINOR_VERSION == 3, "the backend is written for FLTK 1.3");

namespace platform::toolkit::fltk {
namespace {

using namespace std::chrono_literals;

// The shortest step between two runs of the model's timers.
constexpr Duration kStep = 10ms;

void write_to_stderr(const char* message) { std::fprintf(stderr, "%s\n", message); }

LogHook log_hook = write_to_stderr;

void forward(const char* format, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  log_hook(line);
}

void on_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  forward(format, args);
  va_end(args);
}

// FLTK's default error handler exits; this one only reports.
void on_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  forward(format, args);
  va_end(args);
}

// FLTK reports through the hook from the moment the library is loaded: its image readers
// complain without a display.
const bool hooked = [] {
  Fl::warning = on_warning;
  Fl::error = on_error;
  return true;
}();

// Xlib's default handler ends the program at the first protocol error, such as one about a window
// another client has destroyed (a window manager that died leaves its check window named on the
// root window, and FLTK reads it when it shows a dialog). Each error is reported once, through
// the log hook, and the program goes on; a lost display still ends it (Xlib's I/O error handler).
int on_x_error(Display* display, XErrorEvent* e) {
  static std::set<std::tuple<int, int, unsigned long>> reported;
  if (!reported.emplace(e->error_code, e->request_code, e->resourceid).second) return 0;
  char text[128] = "", number[16], request[128] = "";
  XGetErrorText(display, e->error_code, text, sizeof text);
  std::snprintf(number, sizeof number, "%d", e->request_code);
  XGetErrorDatabaseText(display, "XRequest", number, number, request, sizeof request);
  char line[400];
  std::snprintf(line, sizeof line, "X error: %s, request %s, resource 0x%lx (ignored)", text,
                request, e->resourceid);
  log_hook(line);
  return 0;
}

// FLTK drops a close request to a window while its own modal window (a file chooser, an alert)
// or a menu is up. A peer's goes to the model, which refuses what its own modal dialog keeps from
// the window and hands the rest to the window-procedure hook and the window.
int dispatch(int event, Fl_Window* window) {
  if (event == FL_CLOSE && window && is_peer(window) && (Fl::grab() || Fl::modal())) {
    Fl::e_number = event;
    window->do_callback();
    return 1;
  }
  return Fl::handle_(event, window);
}

TimePoint last_step{};
std::atomic<bool> posted{false};
// A wake-up came less than a step after the last run: the next step is due as soon as a step
// allows, whatever arms the timeout meanwhile (posts are no timers: without this, rearming for
// the timers alone would leave them waiting for another wake-up).
bool wake_due = false;

void on_timeout(void*);

// Arms the one FLTK timeout for `due`, but not sooner than one step after the last run.
void arm(std::optional<TimePoint> due) {
  Fl::remove_timeout(on_timeout);
  if (wake_due) due = due ? std::min(*due, sys::now()) : sys::now();
  if (!due) return;
  TimePoint at = std::max(*due, last_step + kStep);
  double seconds = std::chrono::duration<double>(at - sys::now()).count();
  Fl::add_timeout(seconds > 0 ? seconds : 0, on_timeout);
}

void step() {
  wake_due = false;
  last_step = sys::now();
  run_pending();
  end_fltk_loops();
  arm(next_due());
}

// FLTK runs its timeouts as a turn of its loop begins and then waits on: a wake-up ends that
// wait, so a loop waiting for what the step changed (a dialog hidden by a timer) sees it.
void on_timeout(void*) {
  step();
  Fl::awake();
}

// Runs the posts queued since the last run, from FLTK's handling of a wake-up (so also inside
// FLTK's own loops: a file chooser, an alert); one step after the last run when that was less
// than a step ago.
void on_wake(void*) {
  posted = false;
  if (sys::now() - last_step >= kStep) {
    step();
  } else {
    wake_due = true;
    arm(sys::now());
  }
}

void wake() {
  // One wake-up in flight is enough: the flag is cleared when it is handled.
  if (!posted.exchange(true)) Fl::awake(on_wake, nullptr);
}

// The real clock, with idle time spent in FLTK's loop. A wait that ends is no step: counting it
// as one would push a due timeout a step further at every turn, so that it never ran and the
// loop woke every step with nothing to do.
class FltkTime : public TimeSource {
 public:
  TimePoint now() override { return sys::now(); }
  void idle(std::optional<TimePoint> next_due) override {
    arm(next_due);
    Fl::wait(1e20);
  }
};

FltkTime fltk_time;

}  // namespace

void rearm() { arm(next_due()); }

void end_fltk_loops() {
  if (!ending()) return;
  // Only FLTK's menus grab the pointer here; the one up takes Escape as from the keyboard.
  if (Fl_Window* menu = Fl::grab()) {
    const int key = Fl::e_keysym;
    Fl::e_keysym = FL_Escape;
    menu->handle(FL_KEYBOARD);
    Fl::e_keysym = key;
  }
  // FLTK's own modal windows (the file chooser, an alert such as the chooser's "choose an
  // existing file") each run a loop until they are hidden.
  std::vector<Fl_Window*> own;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->modal() && !is_peer(w)) own.push_back(w);
  for (Fl_Window* w : own) w->hide();
}

void set_log_hook(LogHook hook) { log_hook = hook ? hook : write_to_stderr; }

bool display_open() { return fl_display != nullptr; }

bool open_display(const char* name) {
  if (fl_display) return true;
  Display* display = XOpenDisplay(name);
  if (!display) return false;
  XSetErrorHandler(on_x_error);
  fl_open_display(display);
  Fl::event_dispatch(dispatch);
  Fl::lock();
  map_fonts();
  set_desktop_services(&desktop());
  set_backend(&window_backend());
  attach_loop();
  return true;
}

void attach_loop() {
  set_time_source(&fltk_time);
  set_wake_hook(wake);
  // Whatever was posted before runs on the loop's next turn.
  posted = false;
  wake();
}

}  // namespace platform::toolkit::fltk
