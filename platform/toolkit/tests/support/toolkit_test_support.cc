/*
 * Drives the toolkit's loop and input from tests, in simulated time. The driver functions feed
 * input and then run pending work until a round finds none. Simulated time moves through
 * `advance`, or through `idle` when a nested loop has nothing to run. `reset` puts the shared
 * state back to a known start, and the isolation listener calls it by default around a test, after
 * counting what the test left.
 */
#include "toolkit_test_support.h"

#include <chrono>

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/object.h"
#include "platform/toolkit/string.h"
#include "platform/toolkit/widget.h"
#include "platform/toolkit/window_state.h"

namespace toolkit_test {

using std::chrono::milliseconds;

long ManualClock::clock_ms() {
  long ms = std::chrono::duration_cast<milliseconds>(now_ - midnight_).count();
  constexpr long day = 24L * 3600 * 1000;
  // The second modulo handles a midnight that lies ahead of now: -1 ms reads as 86,399,999. Times
  // past a day wrap, so 90,000,000 ms reads as 3,600,000.
  return ((ms % day) + day) % day;
}

void ManualClock::idle(std::optional<platform::toolkit::TimePoint> next_due) {
  if (next_due && idled_ < kIdleBound) {
    // A due time that has already passed leaves the clock alone; the loop just goes back and runs
    // it.
    if (*next_due > now_) {
      idled_ += *next_due - now_;
      now_ = *next_due;
    }
    return;
  }
  // Only another thread's post can move the loop on now.
  const auto deadline = platform::sys::now() + std::chrono::seconds(5);
  platform::toolkit::wait_for_post(deadline);
  // Cleared on both outcomes, so loops get a fresh allowance after a post and also after the
  // failure below.
  idled_ = {};
  if (platform::sys::now() < deadline) return;
  ADD_FAILURE() << (next_due ? "the loop ran only its timers for 10 minutes"
                             : "the loop waits with nothing to run")
                << ": a dialog nobody answers?";
  // Handles are collected before anything is hidden, so a dialog that goes away while the others
  // are being hidden is skipped.
  std::vector<WSChandle<WSCbase>> dialogs;
  for (WSCbase* top : WSGIappObjectList()->getTopLevel()) {
    dialogs.emplace_back(top);
    for (WSCbase* below : top->getAllChildren()) dialogs.emplace_back(below);
  }
  for (auto& d : dialogs)
    if (d && d->cast("WSCbaseDialog")) d->setVisible(false);
}

// Moves midnight and leaves `now_` alone, so timers keep their distance.
void ManualClock::set_clock_ms(long ms) { midnight_ = now_ - milliseconds(ms); }

void ManualClock::advance(long ms) {
  idled_ = {};
  auto end = now_ + milliseconds(ms);
  // Asks for the next due time again after each step, because what just ran may have scheduled
  // more within the span. With work due at 10 and 30, advance(20) stops at 10, runs it, and ends
  // at 20. Work due exactly at the end still runs.
  while (auto due = platform::toolkit::next_due()) {
    if (*due > end) break;
    if (*due > now_) now_ = *due;
    platform::toolkit::run_pending();
  }
  now_ = end;
  platform::toolkit::run_pending();
}

void ManualClock::restart() {
  // `now_` is kept, so time does not jump back; only the local time of day returns to 0.
  midnight_ = now_;
  idled_ = {};
}

void ManualClock::driven() { idled_ = {}; }

ManualClock& clock() {
  static ManualClock c;
  return c;
}

void reset() {
  // The loop below asks for the list afresh each time, since destroying one window may take others
  // with it.
  WSCappObjectList* list = WSGIappObjectList();
  while (!list->getTopLevel().empty()) WSGFdestroyWindow(list->getTopLevel().back());
  list->execInitialize();
  // Comes after the objects are destroyed, so that work queued by their destruction is dropped
  // too.
  platform::toolkit::clear_pending();
  platform::toolkit::set_ending(false);
  WSGIappFontSet()->clear();
  WSCstring::setDefaultEncoding(WS_EN_SJIS);
  platform::toolkit::input::reset();
  WSCbaseDialog::setOnModal({});
  platform::toolkit::set_application_window(nullptr);
  platform::toolkit::set_cursor(platform::toolkit::Cursor::arrow);
  WSGFloadMouseCursorData(nullptr, 0);
  platform::toolkit::set_application_name("");
  clock().restart();
  platform::toolkit::set_time_source(&clock());
}

void ChangeLog::changed(WSCbase* widget, const char* name) {
  log.push_back(std::string(widget->getInstanceName()) + "." + name);
}

// ---- The test driver -------------------------------------------------------------------------

namespace input = platform::toolkit::input;

void move(long x, long y) {
  input::pointer_move(x, y);
  run_until_idle();
}

void move(const WSCbase* widget, long x, long y) {
  WSCrect r = widget->getAbsoluteRect();
  move(r.x + x, r.y + y);
}

void press(long button) {
  input::pointer_press(button);
  run_until_idle();
}

void release(long button) {
  input::pointer_release(button);
  run_until_idle();
}

void click(long button) {
  press(button);
  release(button);
}

void press_at(const WSCbase* widget, long button) {
  // Used for the size alone: a 128 x 20 widget is pressed at (64, 10) relative to its corner.
  WSCrect r = widget->getRect();
  move(widget, r.width / 2, r.height / 2);
  press(button);
}

void click_at(const WSCbase* widget, long button) {
  WSCrect r = widget->getRect();
  click_at(widget, r.width / 2, r.height / 2, button);
}

void click_at(const WSCbase* widget, long x, long y, long button) {
  move(widget, x, y);
  click(button);
}

void key(long code) {
  input::key_press(code);
  // Press and release are both fed before the loop runs, unlike `click`, which lets it run in
  // between.
  input::key_release(code);
  run_until_idle();
}

void type(const char* text) {
  // 'a' (0x61) becomes 0x161. Without the unsigned cast, bytes from 0x80 up could be negative and
  // give a code below 0x100.
  for (const char* p = text; *p; ++p) key(0x100 + static_cast<unsigned char>(*p));
}

bool choose(WSCoption* option, const char* label) {
  bool chosen = option->choose(option->findItem(label));
  run_until_idle();
  return chosen;
}

void close(WSCbase* window) {
  input::close_request(window);
  run_until_idle();
}

void answer(WSCbaseDialog* dialog, long status) {
  // A status other than 1 or 2 falls to the end button.
  const char* name = status == 1 ? "bd-ok-btn" : status == 2 ? "bd-no-btn" : "bd-end-btn";
  click_at(dialog->getCmdFormObject()->getChildInstance(name));
}

std::size_t run_until_idle() {
  // Input from the driver renews the 10 minutes that nested loops may move time on.
  clock().driven();
  std::size_t ran = 0;
  // The bound catches work that keeps posting itself again, which would otherwise hang the test.
  for (int round = 0; round < 100000; ++round) {
    std::size_t now = platform::toolkit::run_pending();
    if (now == 0) return ran;
    ran += now;
  }
  ADD_FAILURE() << "the loop never went idle";
  return ran;
}

bool run_until(const std::function<bool()>& condition) {
  auto end = platform::sys::now() + std::chrono::seconds(5);
  while (!condition()) {
    // Something ran, so the condition may have changed: test it again before sleeping.
    if (platform::toolkit::run_pending() > 0) continue;
    if (platform::sys::now() >= end) return false;
    platform::toolkit::wait_for_post(end);
  }
  return true;
}

void on_modal(std::function<void(WSCbaseDialog*)> hook) { WSCbaseDialog::setOnModal(std::move(hook)); }

Leftovers model_leftovers() {
  return {WSGIappObjectList()->size(), platform::toolkit::pending_work()};
}

// Cleaning here as well gives the first test the same start as the later ones.
void Isolation::OnTestStart(const ::testing::TestInfo&) { clean_(); }

// Runs before the result is printed (end events reach the listeners added last first), so a
// failure here counts for the test.
void Isolation::OnTestEnd(const ::testing::TestInfo&) {
  // Must come before the cleaning, which would remove what is to be counted. The expectations do
  // not return early, so the cleaning still happens after a failure.
  Leftovers left = probe_();
  EXPECT_EQ(left.objects, 0u) << "the test left toolkit objects (widgets or timers) behind";
  EXPECT_EQ(left.work, 0u) << "the test left armed timers or queued posts behind";
  clean_();
}

// GoogleTest's listener list takes ownership of the appended object.
void install_isolation() { ::testing::UnitTest::GetInstance()->listeners().Append(new Isolation); }

}  // namespace toolkit_test
