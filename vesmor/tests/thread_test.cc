// sm_thread and the execution lock over platform/sys. The layer's own behaviour is
// shown in platform/sys/tests; these cases show the runtime's names on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vesmor/internals.h"

using namespace std::chrono_literals;

namespace {

// Whether another thread can take the lock within 200 ms: the timer thread, once started by an
// earlier test of the process, holds the execution lock for a moment every 10 ms.
bool free_for_another_thread(sm_thread::mutex_t& m) {
  bool took = false;
  std::thread([&] {
    for (auto end = std::chrono::steady_clock::now() + 200ms;
         !(took = m.try_lock()) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    if (took) m.unlock();
  }).join();
  return took;
}

TEST(SmThread, TheExecutionLockIsOneRecursiveLock) {
  sm_thread::mutex_t& exec = sm_thread::exec_mutex();
  EXPECT_EQ(&exec, &sm_thread::exec_mutex());
  exec.lock();
  exec.lock();  // a host that wraps interpret, which locks again
  EXPECT_FALSE(free_for_another_thread(exec));
  exec.unlock();
  EXPECT_FALSE(free_for_another_thread(exec));
  exec.unlock();
  EXPECT_TRUE(free_for_another_thread(exec));
}

TEST(SmThread, OnlyTheOwnerReleasesIt) {
  sm_thread::mutex_t m;
  m.lock();
  bool released = true;
  std::thread([&] { released = m.unlock(); }).join();
  EXPECT_FALSE(released);
  EXPECT_TRUE(m.held());
  EXPECT_TRUE(m.unlock());
}

TEST(SmThread, CondTimedwaitAnswersAsSpecified) {
  sm_thread::mutex_t m;
  sm_thread::cond_t c;
  m.lock();
  EXPECT_EQ(c.timedwait(m, platform::sys::now() - 1s), 0);
  c.signal();
  c.signal();
  EXPECT_NE(c.timedwait(m, platform::sys::now() - 1s), 0);
  EXPECT_EQ(c.timedwait(m, platform::sys::now() - 1s), 0);
  EXPECT_TRUE(m.held());
  m.unlock();
}

// The frame of the timer thread: each pass takes the execution lock and waits in
// timedwait with it, so the host takes it meanwhile; a signal ends the pass's wait.
TEST(SmThread, AHostTakesTheExecutionLockWhileATimerThreadWaits) {
  sm_thread::mutex_t& exec = sm_thread::exec_mutex();
  sm_thread::cond_t timer_cond;
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0}, signalled{0};
  std::thread timer([&] {
    while (!stop) {
      exec.lock();
      if (timer_cond.timedwait(exec, platform::sys::now() + 10ms) != 0) ++signalled;
      ++passes;
      exec.unlock();
    }
  });
  for (int i = 0; i < 20; ++i) {
    exec.lock();
    timer_cond.signal();
    exec.unlock();
    std::this_thread::sleep_for(1ms);
  }
  const auto end = platform::sys::now() + 30s;
  while (signalled == 0 && platform::sys::now() < end) std::this_thread::sleep_for(1ms);
  stop = true;
  timer.join();
  EXPECT_GT(passes, 0);
  EXPECT_GT(signalled, 0);
  EXPECT_TRUE(free_for_another_thread(exec));
}

}  // namespace
