// The test driver itself: waiting for another thread, running until idle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/widget.h"
#include "toolkit_test_support.h"

namespace {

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
  short x, y;
  label->getMouseAddr(&x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(WSGIappMouse()->getMouseStatus(), 0x100);
  toolkit_test::release();
}

}  // namespace
