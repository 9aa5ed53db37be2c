// The device program's figures, headless on its own form: monitor lines and key presses.
#include <chrono>
#include <optional>

#include "figure.h"
#include "form.h"
#include "monitor.h"
#include "platform/toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Model time that stands still, so that no timer of the form ticks (the liveness timer would
// start the watchdog).
class StillClock : public platform::toolkit::TimeSource {
 public:
  platform::toolkit::TimePoint now() override { return {}; }
  long clock_ms() override { return 0; }
  void idle(std::optional<platform::toolkit::TimePoint>) override {}
};

// Builds the form as the program does and runs its first expose.
void start_form(StillClock& clock) {
  platform::toolkit::set_time_source(&clock);
  reset_telmar_state();
  _create_win_mainwin();
  WSGIappObjectList()->execInitialize();
  while (platform::toolkit::run_pending() != 0) {
  }
}

void end_form() {
  WSGFdestroyWindow(mainwin);
  platform::toolkit::set_time_source(nullptr);
}

}  // namespace

// telmar.monitor: 10,000 received short messages written on the monitor, µs per line.
Figure telmar_monitor() {
  Figure fig{{}, "us/line"};
  constexpr int kLines = 10000;
  StillClock clock;
  start_form(clock);
  for (int s = 0; s < 10; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < kLines; ++i) show_shortmsg_in(0x00403C90ul + (i & 0x7F) * 0x100);
    fig.samples.push_back(seconds_since(start) * 1e6 / kLines);
  }
  end_form();
  return fig;
}

// telmar.keys: 10,000 press and release pairs of the left button on the white keys (each pair
// after a move to the next key; each sends two notes and writes two monitor lines), µs per pair.
Figure telmar_keys() {
  Figure fig{{}, "us/pair"};
  constexpr int kPairs = 10000;
  StillClock clock;
  start_form(clock);
  const WSCrect grid = kbd_white_grid->getAbsoluteRect();
  for (int s = 0; s < 10; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
      platform::toolkit::input::pointer_move(grid.x + 3 + 23 * (i % 33), grid.y + grid.height - 10);
      platform::toolkit::input::pointer_press(WS_MOUSE_BTN1);
      platform::toolkit::input::pointer_release(WS_MOUSE_BTN1);
      platform::toolkit::run_pending();
    }
    fig.samples.push_back(seconds_since(start) * 1e6 / kPairs);
  }
  end_form();
  return fig;
}
