/*
 * Drives the toolkit's loop on a clock that the test moves and checks what runs, when and in which
 * order. Timers made by make_timer append their name and the clock time to loop_ran, posted
 * functions append marks of their own, and a test then compares the whole list. Two tests install
 * a time source of their own and put the shared clock back before they delete it, so that the loop
 * is not left with a deleted source.
 */
#include "platform/toolkit/loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/timer.h"
#include "platform/toolkit/widget.h"
#include "toolkit_test_support.h"

namespace {

using std::chrono::milliseconds;
using toolkit_test::clock;

std::vector<std::string> loop_ran;

void tick(WSCbase* o) {
  loop_ran.push_back(std::string(o->getInstanceName()) + "@" + std::to_string(WSGFclocktime()));
}

// The timer is started last, with its interval and repeat mode already in place. It has no parent,
// so the caller deletes it.
WSCvtimer* make_timer(const char* name, long interval, bool cont) {
  auto* t = new WSCvtimer(nullptr, name);
  auto* p = new WSCprocedure("tick", WSEV_ACTIVATE);
  p->setFunction(tick, "tick");
  t->addProcedure(p);
  t->setPropertyV("interval", interval);
  t->setPropertyV("cont", cont);
  t->setPropertyV("running", true);
  return t;
}

class Loop : public ::testing::Test {
 protected:
  // The list is global and keeps its entries from test to test, so it is emptied before each one.
  void SetUp() override { loop_ran.clear(); }
};

TEST_F(Loop, ARepeatingTimerKeepsExactIntervals) {
  WSCvtimer* t = make_timer("t", 100, true);
  // 1050 ms hold ten whole intervals, so the ticks come at 100, 200 and so on up to 1000, and the
  // remaining 50 ms add none. Any drift would show in the recorded times.
  clock().advance(1050);
  std::vector<std::string> want;
  for (int i = 1; i <= 10; ++i) want.push_back("t@" + std::to_string(i * 100));
  EXPECT_EQ(loop_ran, want);
  EXPECT_TRUE(t->getPropertyV("running").getBool());
  t->setPropertyV("running", false);
  clock().advance(1000);
  EXPECT_EQ(loop_ran.size(), 10u);
  delete t;
}

TEST_F(Loop, AOneShotTimerFiresOnceAndStops) {
  WSCvtimer* t = make_timer("once", 30, false);
  clock().advance(500);
  EXPECT_EQ(loop_ran, (std::vector<std::string>{"once@30"}));
  EXPECT_FALSE(t->getPropertyV("running").getBool());
  EXPECT_EQ(toolkit_test::model_leftovers().work, 0u);
  delete t;
}

TEST_F(Loop, DueTimersRunInDueOrderThenCreationOrder) {
  WSCvtimer* late = make_timer("late", 20, false);
  WSCvtimer* b = make_timer("b", 10, false);
  WSCvtimer* a = make_timer("a", 10, false);
  // Re-armed after the others, b still runs first at the shared time: it was created first.
  b->setPropertyV("running", true);
  clock().advance(100);
  EXPECT_EQ(loop_ran, (std::vector<std::string>{"b@10", "a@10", "late@20"}));
  delete late;
  delete a;
  delete b;
}

TEST_F(Loop, IntervalsOutOfRangeAreBounded) {
  struct Case {
    long interval;
    // Zero and negative intervals tick ten times in 10 ms, as an interval of 1 would. LONG_MAX
    // must give no tick, which a due time wrapped round into the past would break.
    std::size_t ticks_in_10ms;
  } cases[] = {{0, 10}, {-5, 10}, {LONG_MAX, 0}, {LONG_MIN, 10}};
  for (const Case& c : cases) {
    loop_ran.clear();
    WSCvtimer* t = make_timer("t", c.interval, true);
    clock().advance(10);
    EXPECT_EQ(loop_ran.size(), c.ticks_in_10ms) << c.interval;
    delete t;
  }
}

TEST_F(Loop, TickRunsOnActivateWhichAClassMayReplace) {
  struct Counter : WSCvtimer {
    using WSCvtimer::WSCvtimer;
    // No procedure is attached, so the count comes from this override alone: 50 ms at an interval
    // of 5 give 10 calls.
    void onActivate() override { ++count; }
    int count = 0;
  } counter(nullptr, "c");
  counter.setPropertyV("interval", 5);
  counter.setPropertyV("cont", true);
  counter.setPropertyV("running", true);
  clock().advance(50);
  EXPECT_EQ(counter.count, 10);
}

TEST_F(Loop, ClockTimeIsMillisecondsSinceLocalMidnight) {
  EXPECT_EQ(WSGFclocktime(), 0);
  // 13 hours are 46800000 ms, and 250 more give 46800250. The 750 ms added below complete the
  // second, giving 46801000.
  clock().set_clock_ms(13 * 3600 * 1000L + 250);
  EXPECT_EQ(WSGFclocktime(), 46800250);
  clock().advance(750);
  EXPECT_EQ(WSGFclocktime(), 46801000);
}

TEST_F(Loop, PostsRunInOrderAndATargetsDeletionDropsThem) {
  auto* label = new WSCvlabel(nullptr, "l");
  platform::toolkit::post([] { loop_ran.push_back("1"); });
  platform::toolkit::post([] { loop_ran.push_back("2"); }, label);
  platform::toolkit::post([] { loop_ran.push_back("3"); });
  platform::toolkit::post([] { loop_ran.push_back("4"); }, label);
  EXPECT_EQ(platform::toolkit::pending_work(), 4u);
  // Deleting the label takes posts 2 and 4 out of the queue at once, before any run, so the
  // pending count falls from 4 to 2 and the others keep their order.
  delete label;
  EXPECT_EQ(platform::toolkit::pending_work(), 2u);
  EXPECT_EQ(platform::toolkit::run_pending(), 2u);
  EXPECT_EQ(loop_ran, (std::vector<std::string>{"1", "3"}));
}

TEST_F(Loop, AStepPendingForADeletedLabelNeverRuns) {
  auto* label = new WSCvlabel(nullptr, "l");
  WSChandle<WSCvlabel> h = label->handle<WSCvlabel>();
  // The step falls due at 10 ms and the label goes at 5. Were the step merely run with an empty
  // handle, it would record "gone" and the list would not stay empty.
  platform::toolkit::post_after(
      milliseconds(10), [h] { loop_ran.push_back(h ? h->getInstanceName() : "gone"); }, label);
  clock().advance(5);
  WSGFdestroyWindow(label);
  clock().advance(5);
  EXPECT_TRUE(loop_ran.empty());
  EXPECT_FALSE(h);
  EXPECT_EQ(platform::toolkit::pending_work(), 0u);
}

TEST_F(Loop, TimersTickInsideANestedLoop) {
  WSCvtimer* t = make_timer("t", 100, true);
  int passes = 0;
  // Nothing here advances the clock, so time has to move from within run_while. The limit on
  // passes ends the test with a failed comparison if the timer never ticks.
  platform::toolkit::run_while([&] { return loop_ran.size() < 3 && ++passes < 100; });
  EXPECT_EQ(loop_ran, (std::vector<std::string>{"t@100", "t@200", "t@300"}));
  delete t;
}

// A clock that only the test moves, from inside its posts.
struct SteppedClock : platform::toolkit::TimeSource {
  platform::toolkit::TimePoint now() override { return at; }
  long clock_ms() override {
    return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
  }
  // Waiting does not move the time, so a timer can fall due only through what a post adds to the
  // clock.
  void idle(std::optional<platform::toolkit::TimePoint>) override {}
  platform::toolkit::TimePoint at{};
};

TEST_F(Loop, TimersFallingDueWhilePostsRunTickBetweenThem) {
  auto* slow = new SteppedClock;
  platform::toolkit::set_time_source(slow);
  WSCvtimer* t = make_timer("t", 600, true);
  for (int i = 0; i < 4; ++i)
    platform::toolkit::post([slow, i] {
      slow->at += milliseconds(400);
      loop_ran.push_back("post" + std::to_string(i));
    });
  EXPECT_EQ(platform::toolkit::run_pending(), 6u);
  // Each post takes 400 ms. The timer, due at 600, first gets its turn at 800, after post1. Its
  // next due time is still 1200, counted from 600 and not from the late tick, so it runs right
  // after post2. The one after that is 1800, beyond the 1600 at which post3 ends. Four posts and
  // two ticks make the 6 returned above.
  EXPECT_EQ(loop_ran,
            (std::vector<std::string>{"post0", "post1", "t@800", "post2", "t@1200", "post3"}));
  delete t;
  platform::toolkit::set_time_source(&clock());
  delete slow;
}

// A stream of posts (each posting the next, as a thread that hands events over one by one does)
// leaves the time source a turn after each run of them, due at once: a backend reads its input
// there, so the stream never holds input back.
TEST_F(Loop, AStreamOfPostsLeavesTheSourceATurnBetweenRuns) {
  struct Turns : SteppedClock {
    void idle(std::optional<platform::toolkit::TimePoint> due) override { dues.push_back(due); }
    std::vector<std::optional<platform::toolkit::TimePoint>> dues;
  };
  auto* turns = new Turns;
  platform::toolkit::set_time_source(turns);
  int ran = 0;
  // The function captures itself and the counter by reference, so both must outlive the last post.
  std::function<void()> next = [&] {
    if (++ran < 10) platform::toolkit::post(next);
  };
  platform::toolkit::post(next);
  platform::toolkit::run_while([&] { return ran < 10; });
  // Ten posts have nine gaps between them, and after the tenth the condition ends the loop without
  // another wait. Each due time equals the unmoved clock, meaning that the source is asked not to
  // wait.
  EXPECT_EQ(turns->dues, std::vector<std::optional<platform::toolkit::TimePoint>>(9, turns->at));
  platform::toolkit::set_time_source(&clock());
  delete turns;
}

TEST_F(Loop, AThrowingPostIsReportedAndTheLoopGoesOn) {
  platform::toolkit::post([] { throw std::runtime_error("bad"); });
  platform::toolkit::post([] { loop_ran.push_back("after"); });
  ::testing::internal::CaptureStderr();
  // The exception must not leave run_pending: it is written to stderr, and the post queued behind
  // it still runs.
  platform::toolkit::run_pending();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "procedure (posted): bad\n");
  EXPECT_EQ(loop_ran, (std::vector<std::string>{"after"}));
}

}  // namespace
