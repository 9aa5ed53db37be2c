/*
 * Detects a stalled GUI loop through two counters under one lock: ticks raise one, and the checker
 * thread compares it with the other before copying it there. Hooks have to be set before the first
 * tick, since that tick chooses between a joinable and a detached thread, and the thread copies
 * its wait and abort as it starts.
 */
#include "watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/sys.h"
#include "platform/toolkit/thread.h"

namespace {

// Shared with the watchdog thread. Never destroyed: the thread of the program is never stopped
// and may still wake after the process has begun to exit.
struct Shared {
  wsthread_mutex lock;
  std::uint64_t timer_count = 1;
  std::uint64_t last_timer_count = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

WatchdogHooks hooks;
bool first = true;
std::thread checker;  // joinable only with a test's hooks

void real_wait(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void set_watchdog_hooks(WatchdogHooks given) { hooks = std::move(given); }

bool watchdog_running() { return shared().running; }

void active_checker_thread(void*) {
  Shared& s = shared();
  const auto wait = hooks.wait ? hooks.wait : real_wait;
  const auto abort = hooks.abort ? hooks.abort : [] { std::abort(); };
  while (!s.stopping) {
    for (int i = 0; i < 5 && !s.stopping; ++i) wait(1000);
    if (s.stopping) break;
    std::lock_guard<wsthread_mutex> held(s.lock);
    if (s.timer_count == s.last_timer_count) {
      abort();
      break;
    }
    s.last_timer_count = s.timer_count;
  }
  s.running = false;
}

void active_timer_activate(WSCbase*) {
  Shared& s = shared();
  if (first) {
    first = false;
    // Set before the thread exists, so that the thread's own clearing at its end cannot be
    // overwritten here.
    s.running = true;
    std::thread t = platform::sys::start_thread(active_checker_thread, nullptr);
    if (hooks.wait)
      checker = std::move(t);
    else
      t.detach();
  }
  std::lock_guard<wsthread_mutex> held(s.lock);
  ++s.timer_count;
}

void active_timer_initialized(WSCbase*) {}

void stop_watchdog() {
  Shared& s = shared();
  if (checker.joinable()) {
    // Set before the wake, so that the woken thread finds it and leaves; cleared only after the
    // join, or the thread could miss it and go on waiting.
    s.stopping = true;
    if (hooks.wake) hooks.wake();
    checker.join();
  }
  s.stopping = false;
  std::lock_guard<wsthread_mutex> held(s.lock);
  s.timer_count = 1;
  s.last_timer_count = 0;
  first = true;
}
