// route_signals and settle_signals, each case in a child process of its own: the signal thread
// and the blocked signals last for the process's life.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "process.h"

namespace {

// What the signal thread's take has finished with: the last signal, 0 before any.
std::atomic<int> taken{0};

// A take that acts on a signal slowly, as one that a busy machine leaves unscheduled a while
// between taking the signal out of the pending set and acting on it.
void slow_take(int signal, sigset_t const&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  taken.store(signal);
}

struct settle_case {
  char const* name;
  bool all_ignored;  // SIGINT, SIGTERM and SIGHUP ignored at start: no signal thread
  int sent;          // sent to the process before settle_signals, 0 for none
  int taken_after;   // what the take has finished with when settle_signals returns
};

// Runs `body` in a child, which exits with what it answers; answers its exit status, or -1 when
// it did not end within 10 s.
template <typename Body>
int run_in_child(Body body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  for (int tenths = 0; tenths < 100; ++tenths) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// Sends the case's signal and settles: 0 when the take had finished with what the case says.
int settle(settle_case const& c) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, c.all_ignored ? SIG_IGN : SIG_DFL);
  host::route_signals(slow_take);
  if (c.sent) kill(getpid(), c.sent);
  host::settle_signals();
  return taken.load() == c.taken_after ? 0 : 1;
}

TEST(Signals, SettlingReturnsOnceEachSignalSentBeforeIsActedOn) {
  const settle_case cases[] = {
      {"a signal sent before, acted on slowly", false, SIGTERM, SIGTERM},
      {"the lowest of the three", false, SIGHUP, SIGHUP},
      {"no signal sent", false, 0, 0},
      {"no signal thread", true, 0, 0},
  };
  for (settle_case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_in_child([&] { return settle(c); }), 0);
  }
}

// A take that knows of its signal, says so, and then never returns (a further signal, whose end
// waits on output): settle_signals returns all the same.
void stuck_take(int signal, sigset_t const&) {
  taken.store(signal);
  host::signals_settled();
  for (;;) pause();
}

TEST(Signals, SettlingReturnsOnceATakeThatNeverReturnsHasSaidSo) {
  EXPECT_EQ(run_in_child([] {
              for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
              host::route_signals(stuck_take);
              kill(getpid(), SIGTERM);
              host::settle_signals();
              return taken.load() == SIGTERM ? 0 : 1;
            }),
            0);
}

}  // namespace
