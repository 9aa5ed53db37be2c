/*
 * Runs programs as children for telmar's window tests and observes them from outside, through
 * their exit status, output files and link folder. A test makes a Folder, starts a Child on it,
 * waits on the folder's contents or on the child, and then reads the output. The waits for a child
 * or a folder have deadlines, so a hung program makes a test fail rather than block. The watchdog
 * hooks and signal guard act on the test process itself, for tests that run telmar_main in it.
 */
#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/link.h"
#include "watchdog.h"

// Last: its macros would clash with the names above.
#include <X11/Xlib.h>

namespace telmar_xvfb {

using namespace std::chrono_literals;

Folder::Folder() {
  // A writable array, because mkdtemp replaces the X's in place.
  char name[] = "/tmp/telmar-runtime-XXXXXX";
  EXPECT_NE(mkdtemp(name), nullptr);
  path = name;
  link = path + "/link";
  EXPECT_EQ(mkdir(link.c_str(), 0700), 0);
}

Folder::~Folder() { std::filesystem::remove_all(path); }

Child::Child(const std::vector<std::string>& args, const std::string& out, const std::string& err,
             int ignored, const std::vector<int>& blocked)
    : out_(out), err_(err) {
  pid_ = fork();
  if (pid_ == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    // Ignored signals and the blocked mask survive execv, so both are set here rather than
    // inherited from the test process. With `ignored` 0 no signal matches, and all get the default
    // action.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int sig : blocked) sigaddset(&mask, sig);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
}

Child::~Child() {
  // A negative status_ means not yet reaped, so the pid still belongs to this child and cannot
  // have been reused.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Child::ended() {
  int raw = 0;
  // Reaps at most once; later calls answer from status_. An exit with 2 gives 2, a death by
  // SIGKILL (9) gives 1009.
  if (status_ < 0 && pid_ > 0 && waitpid(pid_, &raw, WNOHANG) == pid_)
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
  return status_ >= 0;
}

int Child::wait() {
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Asks again, since the child may have ended during the last sleep.
  if (!ended()) {
    ADD_FAILURE() << "pid " << pid_ << " still running " << kWaitLimit.count() << " s later: killed";
    kill(pid_, SIGKILL);
    int raw = 0;
    if (waitpid(pid_, &raw, 0) == pid_) status_ = 1000 + SIGKILL;
  }
  return status_;
}

void Child::signal(int sig) { kill(pid_, sig); }

namespace {

// Gives what has been written so far if the child still runs, and an empty string if the file
// cannot be opened.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string Child::out() const { return read_file(out_); }
std::string Child::err() const { return read_file(err_); }

DefaultStopSignals::DefaultStopSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &had_[i]);
}

DefaultStopSignals::~DefaultStopSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &had_[i], nullptr);
}

// The load test erases "--wait" together with the item after it, so the two must stay adjacent.
// The first item is the path that Child executes.
std::vector<std::string> vesmor_run(const std::string& link, const std::string& script) {
  return {VESMOR_RUN_PATH, "-L", SCRIPTS_LIB, "--wait", "20", "--vdev-dir", link, "--midi",
          "loopback", "-e", script};
}

int sockets_in(const std::string& dir) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename();
    // Counts "vdev-1.sock" but not "vdev-1.lock" or "vdev-1.title".
    n += file.rfind("vdev-", 0) == 0 && file.size() > 5 && file.ends_with(".sock");
  }
  return n;
}

namespace {

// Waits, at most 10 s, until `done` holds, looking again at each change of folder `dir`.
bool folder_becomes(const std::string& dir, const std::function<bool()>& done) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch is in place before the first check, so a change between that check and poll still
  // wakes the loop.
  inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {watch, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) == 1) {
      char events[4096];
      // Drains the queued events until the non-blocking read finds none; any left would make the
      // next poll return at once.
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    met = done();
  }
  close(watch);
  return met;
}

}  // namespace

bool sockets_become(const std::string& dir, int count) {
  return folder_becomes(dir, [&] { return sockets_in(dir) == count; });
}

bool listed_become(const std::string& dir, std::size_t count) {
  return folder_becomes(dir, [&] { return platform::link::enumerate(dir).size() == count; });
}

void close_window(unsigned long xid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. XCloseDisplay
  // then flushes it out.
  XSendEvent(display, xid, False, NoEventMask, &e);
  XCloseDisplay(display);
}

RealTimeWatchdog::RealTimeWatchdog() {
  // The hooks capture `this`, so they must not be called after this object is gone. woken_ is
  // never reset: a wake that comes before the wait still ends it, and later waits return
  // immediately.
  set_watchdog_hooks({[this](long ms) {
                        std::unique_lock<std::mutex> held(m_);
                        woken_cv_.wait_for(held, std::chrono::milliseconds(ms), [this] { return woken_; });
                      },
                      [this] { ++fired_; },
                      [this] {
                        {
                          std::lock_guard<std::mutex> held(m_);
                          woken_ = true;
                        }
                        woken_cv_.notify_all();
                      }});
}

}  // namespace telmar_xvfb
