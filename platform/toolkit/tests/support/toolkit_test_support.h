// What the toolkit's test programs share: the injected clock, the reset of the model between
// tests, and the isolation listener that fails a test after which something of the model remains.
// A program registers the listener itself (`install_isolation`); this library registers nothing
// when it loads.
#ifndef TOOLKIT_TEST_SUPPORT_H
#define TOOLKIT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "platform/toolkit/loop.h"

namespace toolkit_test {

// A clock moved by hand. Local time starts at 0 ms, local midnight.
class ManualClock : public platform::toolkit::TimeSource {
 public:
  platform::toolkit::TimePoint now() override { return now_; }
  long clock_ms() override;
  // Steps to each due item in turn, running what is due there, then to the end, running the
  // posts; a nested loop with nothing to run thus moves on to its next timer.
  void idle(std::optional<platform::toolkit::TimePoint> next_due) override;

  // Sets local time to `ms` since midnight; deadlines are not moved.
  void set_clock_ms(long ms);
  // Moves time on by `ms`, running timers and delayed posts at the times they fall due, and the
  // posts queued meanwhile.
  void advance(long ms);
  // Back to 0 ms local midnight.
  void restart();

 private:
  platform::toolkit::TimePoint now_{};
  platform::toolkit::TimePoint midnight_{};
};

// The clock the model uses while a test runs.
ManualClock& clock();

// Deletes every object (the newest top-level one first), drops queued and delayed posts, empties
// the font set, sets the default encoding back to Shift_JIS, and injects `clock()` restarted at
// local midnight.
void reset();

// What a test left behind.
struct Leftovers {
  std::size_t objects = 0;
  std::size_t work = 0;  // armed timers, queued and delayed posts
};
// What the model holds now.
Leftovers model_leftovers();

// The isolation listener: resets the model before each test; after it, fails the test when
// `probe()` finds anything left, then resets again.
class Isolation : public ::testing::EmptyTestEventListener {
 public:
  explicit Isolation(std::function<Leftovers()> probe = model_leftovers,
                     std::function<void()> clean = reset)
      : probe_(std::move(probe)), clean_(std::move(clean)) {}
  void OnTestStart(const ::testing::TestInfo&) override;
  void OnTestEnd(const ::testing::TestInfo&) override;

 private:
  std::function<Leftovers()> probe_;
  std::function<void()> clean_;
};

// Appends an `Isolation` on the real model to GoogleTest's listeners.
void install_isolation();

}  // namespace toolkit_test

#endif  // TOOLKIT_TEST_SUPPORT_H
