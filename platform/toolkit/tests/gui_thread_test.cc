/*
 * Checks how other threads work with the thread that runs the toolkit's loop. Posted functions run
 * on that thread, in the order in which each thread posted them, and every post calls the wake
 * hook on the posting thread. A thread that touches widgets itself holds the lock between enter
 * and leave, which holds back procedures meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit/loop.h"
#include "platform/toolkit/thread.h"
#include "platform/toolkit/widget.h"

namespace {

TEST(GuiThread, PostsFromThreadsRunOnTheGuiThreadInEachThreadsOrder) {
  constexpr int kThreads = 4, kPosts = 1000;
  std::vector<std::vector<int>> seen(kThreads);
  // Needs no lock or atomic: posted functions and the condition of run_while run on this thread
  // alone.
  std::size_t total = 0;
  bool all_on_gui = true;
  const std::thread::id gui = std::this_thread::get_id();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Both t and i are copied into the posted function, which may run after the loop has moved
      // on.
      for (int i = 0; i < kPosts; ++i)
        platform::toolkit::post([&, t, i] {
          all_on_gui = all_on_gui && std::this_thread::get_id() == gui;
          seen[t].push_back(i);
          ++total;
        });
    });
  platform::toolkit::run_while([&] { return total < kThreads * kPosts; });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(all_on_gui);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(GuiThread, AThreadHoldingTheGuiLockDelaysTheNextProcedure) {
  // Static because neither lambda captures anything; so the log is cleared first and the flag
  // reset at the end for a repeated run.
  static std::vector<std::string> log;
  static std::atomic<bool> entered{false};
  log.clear();
  WSCvlabel label(nullptr, "l");
  auto* p = new WSCprocedure("p", WSEV_ACTIVATE);
  p->setFunction([](WSCbase*) { log.push_back("procedure"); }, "p");
  label.addProcedure(p);
  std::thread other([] {
    wsthread_sync::enter();
    entered = true;
    entered.notify_all();
    log.push_back("other touched the widget");
    wsthread_sync::leave();
  });
  // Wait until the other thread holds the lock; otherwise the procedure could run first.
  entered.wait(false);
  label.execProcedure(WSEV_ACTIVATE);
  other.join();
  EXPECT_EQ(log, (std::vector<std::string>{"other touched the widget", "procedure"}));
  entered = false;
}

std::atomic<int> wakes{0};

TEST(GuiThread, EachPostCallsTheWakeHookOnThePostingThread) {
  static std::thread::id woken_on;
  platform::toolkit::set_wake_hook([] {
    woken_on = std::this_thread::get_id();
    ++wakes;
  });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) platform::toolkit::post([] {});
  });
  t.join();
  platform::toolkit::set_wake_hook(nullptr);
  // Read after the join, so the hook's last write is visible here.
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(woken_on, poster);
  // Posting only queued the functions; they run here.
  EXPECT_EQ(platform::toolkit::run_pending(), 3u);
}

TEST(GuiThread, CreatedThreadsRunAndJoin) {
  std::atomic<int> value{0};
  wsthread* t = wsthread_create([](void* arg) { *static_cast<std::atomic<int>*>(arg) = 42; },
                                &value, true);
  ASSERT_NE(t, nullptr);
  wsthread_join(t);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(wsthread_create(nullptr, nullptr, true), nullptr);
  wsthread_wait(0);
}

}  // namespace
