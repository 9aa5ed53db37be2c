#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "command_line.h"

namespace host {

void keep_standard_descriptors() {
  // A descriptor opened with O_PATH refuses read, write and poll as a closed one does. In this
  // order the lowest free descriptor, which open takes, is the one found closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (open("/", O_PATH | O_CLOEXEC) < 0) return;
  }
}

namespace {

// What route_signals was given.
void (*take_one)(int, sigset_t const&) = nullptr;
sigset_t taken_set;

// Sent to the process by settle_signals, blocked in every thread and taken by the signal thread
// alone. The kernel hands a thread its pending signals lowest number first, and SIGURG's is above
// the three: the thread takes each of them that is pending before it takes this one.
constexpr int settle_signal = SIGURG;

// How often the signal thread has settled the signals: taken a settle signal, or been told by its
// `take` (signals_settled).
std::atomic<unsigned> settles_taken{0};

// Whether the signal thread runs.
bool signal_thread = false;

void take_signals(sigset_t waited) {
  for (;;) {
    int signal = 0;
    if (sigwait(&waited, &signal) != 0) continue;
    if (signal != settle_signal) {
      take_one(signal, taken_set);
      continue;
    }
    signals_settled();
  }
}

}  // namespace

bool take_pending_signal() {
  if (!take_one) return false;
  const timespec now = {0, 0};
  const int pending = sigtimedwait(&taken_set, nullptr, &now);
  if (pending <= 0) return false;
  take_one(pending, taken_set);
  return true;
}

void route_signals(void (*take)(int signal, sigset_t const& taken)) {
  sigset_t taken;
  sigemptyset(&taken);
  bool any = false;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action = {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&taken, signal);
    any = true;
  }
  if (!any) return;
  sigset_t waited = taken;
  sigaddset(&waited, settle_signal);
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  take_one = take;
  taken_set = taken;
  take_pending_signal();
  try {
    std::thread(take_signals, waited).detach();
    signal_thread = true;
  } catch (std::system_error const&) {
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
  }
}

void signals_settled() {
  settles_taken.fetch_add(1);
  settles_taken.notify_all();
}

void settle_signals() {
  if (!signal_thread) return;
  const unsigned seen = settles_taken.load();
  if (kill(getpid(), settle_signal) == 0) settles_taken.wait(seen);
}

namespace {

std::atomic<unsigned long long> bytes_written{0};

bool sighup_ignored() {
  struct sigaction action = {};
  return sigaction(SIGHUP, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

void say_if_output_failed() {
  static std::atomic<bool> said{false};
  if (!std::ferror(stdout) || said.load()) return;
  if (hung_up_terminal(STDOUT_FILENO) && !sighup_ignored()) return;
  // As report() says it, without an allocation: this also runs when a signal ends the run.
  if (!said.exchange(true)) std::fputs("error: could not write standard output\n", stderr);
}

// A terminal that hung up answers isatty no more; poll tells it by POLLHUP, which no other
// character device (/dev/null) answers.
bool hung_up_terminal(int fd) {
  struct stat st;
  pollfd at = {fd, 0, 0};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::poll(&at, 1, 0) > 0 &&
         (at.revents & POLLHUP);
}

void count_written(unsigned long long n) { bytes_written.fetch_add(n, std::memory_order_relaxed); }

unsigned long long written() { return bytes_written.load(std::memory_order_relaxed); }

int finish_output(int status) {
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  say_if_output_failed();
  return written || status != OK ? status : USAGE_ERROR;
}

}  // namespace host
