#include "toolkit_test_support.h"

#include <chrono>

#include "platform/toolkit/font.h"
#include "platform/toolkit/object.h"
#include "platform/toolkit/string.h"

namespace toolkit_test {

using std::chrono::milliseconds;

long ManualClock::clock_ms() {
  long ms = std::chrono::duration_cast<milliseconds>(now_ - midnight_).count();
  constexpr long day = 24L * 3600 * 1000;
  return ((ms % day) + day) % day;
}

void ManualClock::idle(std::optional<platform::toolkit::TimePoint> next_due) {
  if (next_due) {
    if (*next_due > now_) now_ = *next_due;
  } else {
    platform::toolkit::wait_for_post(std::nullopt);
  }
}

void ManualClock::set_clock_ms(long ms) { midnight_ = now_ - milliseconds(ms); }

void ManualClock::advance(long ms) {
  auto end = now_ + milliseconds(ms);
  while (auto due = platform::toolkit::next_due()) {
    if (*due > end) break;
    if (*due > now_) now_ = *due;
    platform::toolkit::run_pending();
  }
  now_ = end;
  platform::toolkit::run_pending();
}

void ManualClock::restart() { midnight_ = now_; }

ManualClock& clock() {
  static ManualClock c;
  return c;
}

void reset() {
  WSCappObjectList* list = WSGIappObjectList();
  while (!list->getTopLevel().empty()) WSGFdestroyWindow(list->getTopLevel().back());
  list->execInitialize();
  platform::toolkit::clear_pending();
  WSGIappFontSet()->clear();
  WSCstring::setDefaultEncoding(WS_EN_SJIS);
  clock().restart();
  platform::toolkit::set_time_source(&clock());
}

Leftovers model_leftovers() {
  return {WSGIappObjectList()->size(), platform::toolkit::pending_work()};
}

void Isolation::OnTestStart(const ::testing::TestInfo&) { clean_(); }

// Runs before the result is printed (end events reach the listeners added last first), so a
// failure here counts for the test.
void Isolation::OnTestEnd(const ::testing::TestInfo&) {
  Leftovers left = probe_();
  EXPECT_EQ(left.objects, 0u) << "the test left toolkit objects (widgets or timers) behind";
  EXPECT_EQ(left.work, 0u) << "the test left armed timers or queued posts behind";
  clean_();
}

void install_isolation() { ::testing::UnitTest::GetInstance()->listeners().Append(new Isolation); }

}  // namespace toolkit_test
