// The liveness watchdog against the form's 600 ms timer. The watchdog's one-second waits are the
// test's: each simulated second moves the toolkit's clock by 1000 ms (unless the GUI thread is
// meant to stall) and then lets one wait of the watchdog end, in step.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "form.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"
#include "watchdog.h"

namespace {

class Seconds {
 public:
  Seconds() {
    set_watchdog_hooks({[this](long) { wait(); }, [this] { abort(); }, [this] { wake(); }});
  }

  // One second: the loop runs (its timer ticks) unless it stalls; then the watchdog's pending
  // wait ends and the test waits until the watchdog is in its next wait or has aborted.
  void second(bool loop_runs) {
    if (loop_runs) toolkit_test::clock().advance(1000);
    if (!watchdog_running()) return;
    std::unique_lock<std::mutex> held(mutex_);
    ++granted_;
    changed_.notify_all();
    changed_.wait(held, [this] { return entered_ > granted_ || aborts_ > 0; });
  }
  void seconds(int n, bool loop_runs) {
    for (int i = 0; i < n; ++i) second(loop_runs);
  }
  int aborts() {
    std::lock_guard<std::mutex> held(mutex_);
    return aborts_;
  }

 private:
  void wait() {
    std::unique_lock<std::mutex> held(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(held, [this] { return granted_ >= entered_ || stopping_; });
  }
  void abort() {
    std::lock_guard<std::mutex> held(mutex_);
    ++aborts_;
    changed_.notify_all();
  }
  void wake() {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  long entered_ = 0, granted_ = 0;
  int aborts_ = 0;
  bool stopping_ = false;
};

// Ends the test: the form goes, then the watchdog thread (its waits are this test's).
void finish_with_watchdog() {
  telmar_test::finish();
  stop_watchdog();
}

TEST(Watchdog, StartsOnTheFirstTick) {
  Seconds s;
  telmar_test::start();
  EXPECT_FALSE(watchdog_running());
  toolkit_test::clock().advance(599);
  EXPECT_FALSE(watchdog_running());
  toolkit_test::clock().advance(1);
  EXPECT_TRUE(watchdog_running());
  finish_with_watchdog();
}

TEST(Watchdog, ATickingLoopIsNeverAborted) {
  Seconds s;
  telmar_test::start();
  s.seconds(31, true);
  EXPECT_EQ(s.aborts(), 0);
  EXPECT_TRUE(watchdog_running());
  finish_with_watchdog();
}

TEST(Watchdog, AShortStallSurvives) {
  Seconds s;
  telmar_test::start();
  s.seconds(7, true);
  s.seconds(3, false);  // the check after the tenth wait falls into the stall
  s.seconds(12, true);
  EXPECT_EQ(s.aborts(), 0);
  finish_with_watchdog();
}

TEST(Watchdog, ALongStallAbortsOnce) {
  Seconds s;
  telmar_test::start();
  s.seconds(3, true);
  s.seconds(11, false);
  EXPECT_EQ(s.aborts(), 1);
  s.seconds(10, false);
  EXPECT_EQ(s.aborts(), 1);
  finish_with_watchdog();
}

TEST(Watchdog, AStoppedTimerAbortsWithinTwoChecks) {
  Seconds s;
  telmar_test::start();
  s.seconds(6, true);
  maivtim_000->setPropertyV("running", 0);
  s.seconds(10, true);
  EXPECT_EQ(s.aborts(), 1);
  finish_with_watchdog();
}

}  // namespace
