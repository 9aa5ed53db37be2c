#include "startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "form.h"
#include "link.h"
#include "platform/link.h"
#include "platform/toolkit/backend.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/object.h"
#include "platform/toolkit/string.h"
#include "platform/toolkit/window_state.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-winsys.h"

namespace {

constexpr const char* kUsage = "usage: telmar [--vdev-dir DIR]\n";

struct Options {
  bool help = false;
  std::optional<std::string> vdev_dir;
};

// The options: --help, --vdev-dir DIR (the device link's folder), whose value may also follow
// it after "=", as the runtime's hosts take it. False for anything else, after a line on
// standard error that names what is wrong.
bool parse_options(int argc, char** argv, Options& options) {
  constexpr std::string_view vdev_dir_equals = "--vdev-dir=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      options.help = true;
    } else if (arg.starts_with("--help=")) {
      std::fputs("telmar: --help takes no value\n", stderr);
      return false;
    } else if (arg == "--vdev-dir" || arg.starts_with(vdev_dir_equals)) {
      const char* value = arg == "--vdev-dir" ? (i + 1 < argc ? argv[++i] : nullptr)
                                              : argv[i] + vdev_dir_equals.size();
      if (!value || !*value) {
        std::fputs("telmar: --vdev-dir needs a folder\n", stderr);
        return false;
      }
      options.vdev_dir = value;
    } else {
      std::fprintf(stderr, "telmar: unknown option %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

// SIGINT, SIGTERM and SIGHUP write a byte to a pipe; a thread reads it and asks the loop to stop,
// so the handler does nothing else and the loop wakes at once. The toolkit's modal loops (a dialog,
// the file chooser, a settings load, an option's menu) end as cancelled, so the loop below is
// reached whatever is open.
int signal_pipe[2] = {-1, -1};
bool stop_requested = false;

void request_stop() {
  stop_requested = true;
  platform::toolkit::set_ending(true);
}

// A close request to the main window (its close control) stops telmar as the signals do, also
// while a dialog, the file chooser or a menu keeps the window from other input.
void main_window_closed(WSCbase*) { request_stop(); }

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

void watch_signals() {
  char byte;
  while (read(signal_pipe[0], &byte, 1) == 1 && byte == 's') platform::toolkit::post(request_stop);
}

// What the stop signals do from the program's start until `telmar_main` takes them for its loop,
// and again after: end it at once with status 0. Nothing is made then that would be left behind
// (the device link is served only while the loop's handlers are in place), and a display that
// does not answer holds nothing up.
void end_at_once(int) { _exit(0); }

// Gives `sig` `action` unless it is ignored: a signal ignored when the program started (a shell
// starts a script's background jobs with SIGINT ignored) stays ignored. `old`, when given,
// receives the action it had.
void take_unless_ignored(int sig, const struct sigaction& action, struct sigaction* old = nullptr) {
  struct sigaction had = {};
  sigaction(sig, nullptr, &had);
  if (old) *old = had;
  if (had.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
}

// The signals that stop telmar: an interrupt from the terminal, a request to end, a closed
// terminal.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Takes the stop signals while `telmar_main` runs its loop; puts the old handlers back after.
class StopSignals {
 public:
  StopSignals() {
    stop_requested = false;
    if (pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    watcher_ = platform::sys::start_thread(watch_signals);
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      take_unless_ignored(kStopSignals[i], action, &old_[i]);
  }
  ~StopSignals() {
    if (!watcher_.joinable()) return;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &old_[i], nullptr);
    const char quit = 'q';
    [[maybe_unused]] ssize_t n = write(signal_pipe[1], &quit, 1);
    watcher_.join();
    close(signal_pipe[0]);
    close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
  }

 private:
  std::thread watcher_;
  struct sigaction old_[std::size(kStopSignals)] = {};
};

}  // namespace

void take_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = end_at_once;
  sigemptyset(&action.sa_mask);
  // Unblocked too: a parent may have started the program with them blocked, and the threads
  // made from here on keep this thread's mask.
  sigset_t stop;
  sigemptyset(&stop);
  for (const int sig : kStopSignals) {
    take_unless_ignored(sig, action);
    sigaddset(&stop, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

int telmar_main(int argc, char** argv, const std::function<void()>& started) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    std::fputs("  --vdev-dir DIR  serve the device link in the folder DIR (created, mode 0700, when\n"
               "                  missing) instead of the default: $VESMOR_VDEV_DIR, else\n"
               "                  $XDG_RUNTIME_DIR/vesmor-vdev, else vesmor-vdev-<uid> in $TMPDIR\n"
               "                  or /tmp; vesmor-run finds the device with the same option\n",
               stdout);
    return 0;
  }
  if (!platform::toolkit::fltk::open_display()) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
      std::fprintf(stderr, "telmar: cannot open display %s\n", display);
    else
      std::fputs("telmar: cannot open display (DISPLAY is not set)\n", stderr);
    return 1;
  }
  StopSignals signals;
  platform::toolkit::set_ending(false);
  reset_telmar_state();
  set_link_folder(options.vdev_dir ? *options.vdev_dir : platform::link::default_folder());
  _font_init_();
  _mouse_init_();
  WSCstring::setDefaultEncoding(WS_EN_SINGLE_BYTE);
  platform::toolkit::set_application_name("telmar");
  connect_log_report();
  connect_database_hooks();
  _create_win_mainwin();
  overwrite_WndProc(mainwin, platform::toolkit::WS_MSG_CLOSE, main_window_closed);
  WSGIappObjectList()->execInitialize();
  // Once the link has started (or said why it could not): what it refuses or drops from now on.
  platform::link::set_log_hook(
      [](const std::string& line) { std::fprintf(stderr, "telmar: %s\n", line.c_str()); });

  if (started)
    platform::toolkit::post([&started] {
      platform::toolkit::run_while([] { return mainwin->getNativeId() == 0; });
      started();
    });
  platform::toolkit::run_while([] { return mainwin->getVisible() && !stop_requested; });
  stop_link();
  platform::link::set_log_hook(nullptr);
  WSGFdestroyWindow(mainwin);
  // Flashes and the window mapper's last tick run on timers of their own: let them end (a second
  // or so), so that nothing the form started outlives the program.
  const platform::sys::TimePoint until = platform::sys::now() + std::chrono::seconds(3);
  platform::toolkit::run_while(
      [&] { return platform::toolkit::pending_work() != 0 && platform::sys::now() < until; });
  platform::toolkit::set_ending(false);
  return 0;
}
