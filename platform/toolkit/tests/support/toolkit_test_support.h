// What the toolkit's test programs share: the injected clock, the reset of the model between
// tests, and the isolation listener that fails a test after which something of the model remains.
// A program registers the listener itself (`install_isolation`); this library registers nothing
// when it loads.
#ifndef TOOLKIT_TEST_SUPPORT_H
#define TOOLKIT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/backend.h"
#include "platform/toolkit/loop.h"

class WSCbase;
class WSCbaseDialog;
class WSCoption;

namespace toolkit_test {

// A clock moved by hand. Local time starts at 0 ms, local midnight.
class ManualClock : public platform::toolkit::TimeSource {
 public:
  platform::toolkit::TimePoint now() override { return now_; }
  long clock_ms() override;
  // A nested loop with nothing to run moves on to its next timer. With nothing scheduled, or
  // once loops have moved time on by 10 minutes with no input from the test driver (a repeating
  // timer in a modal loop nobody answers), it waits for another thread's post, at most 5 s of
  // real time; then it fails the test and hides every dialog that is up, so that the loop ends.
  void idle(std::optional<platform::toolkit::TimePoint> next_due) override;
  // The test driver gave input: loops may move time on by another 10 minutes.
  void driven();

  // Sets local time to `ms` since midnight; deadlines are not moved.
  void set_clock_ms(long ms);
  // Moves time on by `ms`, running timers and delayed posts at the times they fall due, and the
  // posts queued meanwhile.
  void advance(long ms);
  // Back to 0 ms local midnight.
  void restart();

 private:
  static constexpr platform::toolkit::Duration kIdleBound = std::chrono::minutes(10);
  platform::toolkit::TimePoint now_{};
  platform::toolkit::TimePoint midnight_{};
  platform::toolkit::Duration idled_{};  // moved on by loops since the driver's last input
};

// The clock the model uses while a test runs.
ManualClock& clock();

// Deletes every object (the newest top-level one first), drops queued and delayed posts, sets
// the program's ending off (loop.h), empties the font set, sets the default encoding back to
// Shift_JIS, forgets the input's state (pointer at 0, 0, no button, no focus, no hooks, screen
// 1280 x 1024, GUI policy 0), the on-modal hook and the application window, sets the arrow
// cursor, and injects `clock()` restarted at local midnight.
void reset();

// ---- The test driver -------------------------------------------------------------------------
// Input as a user gives it, at screen coordinates or at coordinates relative to a widget's
// top-left corner; each call then runs the posts it caused (`run_until_idle`). Texts are
// measured by the headless metrics (font.h: 8 px a byte, fonts 12 px high).

// The pointer to (x, y) on the screen, or relative to `widget`.
void move(long x, long y);
void move(const WSCbase* widget, long x, long y);
// Press, release, or both, of a button (WS_MOUSE_BTN1 left, WS_MOUSE_BTN3 right) where the
// pointer is, or after moving it to (x, y) of `widget` (its middle when no point is given).
void press(long button = 0x100);
void release(long button = 0x100);
void click(long button = 0x100);
void press_at(const WSCbase* widget, long button = 0x100);
void click_at(const WSCbase* widget, long button = 0x100);
void click_at(const WSCbase* widget, long x, long y, long button = 0x100);
// A key pressed and released; a text typed, each byte as the key of its character.
void key(long code);
void type(const char* text);
// Chooses the item labelled `label` of `option` as a user does; false when it has none.
bool choose(WSCoption* option, const char* label);
// The window system asks `window` to close.
void close(WSCbase* window);
// Clicks the dialog's button for `status` (1 OK, 2 No, 0 Cancel) on its command form.
void answer(WSCbaseDialog* dialog, long status);

// Runs the posts and what is due until nothing is left to run now (at most 100,000 rounds);
// answers how many items ran.
std::size_t run_until_idle();
// Runs the loop until `condition` holds, at most 5 s of real time, sleeping until a post from
// any thread arrives (timers move only with the clock); answers whether the condition came to
// hold.
bool run_until(const std::function<bool()>& condition);

// The on-modal hook: runs inside the loop of each `popup()` once the dialog shows, so a test
// answers a dialog from inside. Empty: none (the reset clears it).
void on_modal(std::function<void(WSCbaseDialog*)> hook);

// A backend that only listens: it records each change the model tells it as "instance.name" and
// makes no window.
struct ChangeLog : platform::toolkit::Backend {
  std::vector<std::string> log;
  void realize(WSCbase*) override {}
  void changed(WSCbase* widget, const char* name) override;
  void destroyed(WSCbase*) override {}
};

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
