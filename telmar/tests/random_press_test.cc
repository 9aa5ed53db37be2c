// Random presses, moves and releases of both buttons over the whole window: every note started
// is stopped at most once, with its own note and channel, and what still sounds at the end is
// exactly what is latched.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "form.h"
#include "guitar.h"
#include "keyboard.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/input.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"

namespace {

TEST(RandomPresses, EveryStopMatchesAStart) {
  telmar_test::start();
  // The dialogs the presses open are cancelled; message boxes are answered with their first
  // button.
  telmar_test::on_dialog([](WSCbaseDialog* d) { toolkit_test::answer(d, 0); });
  telmar_test::Recorder port;
  _validate_midi_out(&port);
  std::mt19937 random(20261214);
  const WSCrect window = mainwin->getRect();
  std::uniform_int_distribution<int> x(0, window.width - 1), y(0, window.height - 1);
  std::uniform_int_distribution<int> what(0, 3);
  std::map<std::pair<int, int>, int> sounding;  // (channel, note) → how many times
  long stops = 0;
  long held = 0;
  // Presses on the velocity sliders are left out: a start of velocity 0 would read as a stop.
  auto on_velocity = [](int px, int py) {
    for (const WSCbase* slider : {static_cast<WSCbase*>(kbd_vol), static_cast<WSCbase*>(gk_vol)}) {
      WSCrect r = slider->getAbsoluteRect(), w = mainwin->getAbsoluteRect();
      if (r.contains(w.x + px, w.y + py)) return true;
    }
    return false;
  };
  for (int i = 0; i < 1000; ++i) {
    int px, py;
    do {
      px = x(random);
      py = y(random);
    } while (on_velocity(px, py));
    toolkit_test::move(mainwin, px, py);
    const long button = what(random) % 2 ? WS_MOUSE_BTN3 : WS_MOUSE_BTN1;
    if (held) {
      toolkit_test::release(held);
      held = 0;
    } else if (what(random) == 0) {
      toolkit_test::click(button);
    } else {
      toolkit_test::press(button);
      held = button;
    }
  }
  if (held) toolkit_test::release(held);
  for (std::uint32_t word : port.words) {
    if ((word & 0xF0) != 0x90) continue;
    const std::pair<int, int> key{static_cast<int>(word & 0x0F), static_cast<int>(word >> 8 & 0xFF)};
    if (word >> 16 & 0xFF) {
      ++sounding[key];
    } else {
      ++stops;
      ASSERT_GT(sounding[key], 0) << std::hex << word;
      --sounding[key];
    }
  }
  int still = 0;
  for (const auto& [key, count] : sounding) still += count;
  EXPECT_EQ(still, kbd_hold_count() + gk_hold_count());
  EXPECT_GT(stops, 50);
  telmar_test::finish();
}

}  // namespace
