// timer: the timer thread. It starts once per process and is never stopped; each pass of its
// loop holds the execution lock except while it waits.
#include <chrono>
#include <mutex>

#include "thread.h"
#include "vesmor/vesmor.h"

namespace {

using namespace std::chrono_literals;

// How long one pass waits when nothing wakes it.
constexpr auto timer_pass = 10ms;

// The timer thread's condition variable. Never destroyed: the thread may be waiting on it while
// the process ends.
sm_thread::cond_t& timer_cond() {
  static sm_thread::cond_t* cond = new sm_thread::cond_t;
  return *cond;
}

void timer_loop(sm_thread::mutex_t* lock) {
  sm_thread::cond_t& cond = timer_cond();
  for (;;) {
    lock->lock();
    cond.timedwait(*lock, platform::sys::now() + timer_pass);
    lock->unlock();
  }
}

}  // namespace

namespace vesmor {

void init_timer(sm_thread::mutex_t* p) {
  if (!p) return;
  static std::once_flag started;
  std::call_once(started, [p] { platform::sys::start_thread(timer_loop, p).detach(); });
}

}  // namespace vesmor
