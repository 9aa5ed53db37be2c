/*
 * Checks the check for leftovers itself by calling OnTestEnd by hand on a scratch listener: once
 * with an armed timer still alive, where two failures must be reported, and once on an empty
 * model, where a report of leftovers would fail the test directly.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/toolkit/timer.h"
#include "toolkit_test_support.h"

namespace {

// The listener, pointed at a scratch model that holds one timer, fails the test it ends.
TEST(Isolation, ReportsATimerLeftBehind) {
  WSCvtimer* timer = new WSCvtimer(nullptr, "left");
  timer->setPropertyV("interval", 100);
  timer->setPropertyV("running", true);
  bool cleaned = false;
  toolkit_test::Isolation scratch(toolkit_test::model_leftovers, [&] { cleaned = true; });
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // Failures recorded here would fail this very test, so they are caught in the array. The
    // reporter ends with the block, before the assertions below, or their failures would land in
    // the array too.
    scratch.OnTestEnd(*info);
  }
  ASSERT_EQ(failures.size(), 2);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("objects"),
            std::string::npos);
  EXPECT_NE(std::string(failures.GetTestPartResult(1).message()).find("armed timers"),
            std::string::npos);
  EXPECT_TRUE(cleaned);
  delete timer;
  EXPECT_EQ(toolkit_test::model_leftovers().objects, 0u);
  EXPECT_EQ(toolkit_test::model_leftovers().work, 0u);
}

TEST(Isolation, FindsNothingOnAnEmptyModel) {
  toolkit_test::Isolation scratch(toolkit_test::model_leftovers, [] {});
  scratch.OnTestEnd(*::testing::UnitTest::GetInstance()->current_test_info());
}

}  // namespace
