// The test driver itself: waiting for another thread, running until idle, a dialog nobody
// answers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/timer.h"
#include "platform/toolkit/widget.h"
#include "toolkit_test_support.h"

namespace {

// The other thread blocks until the loop runs the function that sets go, so its own post arrives
// while run_until is already waiting. The flag done needs no atomic, as it is written and read on
// the thread that runs the loop.
TEST(Driver, RunUntilSleepsUntilAnotherThreadsPostArrives) {
  std::atomic<bool> go{false};
  bool done = false;
  std::thread other([&] {
    go.wait(false);
    platform::toolkit::post([&done] { done = true; });
  });
  platform::toolkit::post([&go] {
    go = true;
    go.notify_all();
  });
  EXPECT_TRUE(toolkit_test::run_until([&] { return done; }));
  other.join();
}

TEST(Driver, RunUntilIdleRunsWhatPostsPost) {
  int depth = 0;
  // Captures itself by reference in order to post itself again: runs 1 to 4 post another, run 5
  // does not, which makes five.
  std::function<void()> again = [&] {
    if (++depth < 5) platform::toolkit::post(again);
  };
  platform::toolkit::post(again);
  EXPECT_EQ(toolkit_test::run_until_idle(), 5u);
}

TEST(Driver, ClicksAtAWidgetLandInItsMiddle) {
  WSCwindow window(nullptr, "w");
  window.setPropertyV("x", 40);
  window.setPropertyV("width", 100);
  window.setPropertyV("height", 100);
  auto* label = new WSCvlabel(&window, "l");
  label->setPropertyV("x", 10);
  label->setPropertyV("width", 20);
  label->setPropertyV("height", 10);
  window.setVisible(true);
  toolkit_test::press_at(label);
  // Relative to the label: half of 20 and half of 10, wherever the label and window stand.
  short x, y;
  label->getMouseAddr(&x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(WSGIappMouse()->getMouseStatus(), 0x100);
  toolkit_test::release();
}

long tick_count = 0;
void count_tick(WSCbase*) { ++tick_count; }

// A repeating timer keeps the loop busy, but time moved on with no input ends the wait.
TEST(Driver, AModalDialogNobodyAnswersFailsTheTestWhileATimerRepeats) {
  tick_count = 0;
  WSCvtimer timer(nullptr, "t");
  auto* p = new WSCprocedure("p", WSEV_ACTIVATE);
  p->setFunction(count_tick, "tick");
  timer.addProcedure(p);
  timer.setPropertyV("interval", 100);
  timer.setPropertyV("cont", true);
  timer.setPropertyV("running", true);
  WSCdialog dialog(nullptr, "d");
  dialog.setPropertyV("modal", 1);
  dialog.setPropertyV("width", 200);
  dialog.setPropertyV("height", 100);
  // The macro catches the failure that the driver reports, so this test passes only if popup
  // returns with that message.
  EXPECT_NONFATAL_FAILURE(dialog.popup(), "a dialog nobody answers?");
  EXPECT_FALSE(dialog.getVisible());
  // Ticks of 100 up to a wait of 600000 in the timer's unit.
  EXPECT_EQ(tick_count, 6000);
  // Giving up on the dialog ends its wait, not the timer.
  EXPECT_TRUE(timer.getPropertyV("running").getBool());
}

}  // namespace
