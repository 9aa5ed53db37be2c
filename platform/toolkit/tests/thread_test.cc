/*
 * Checks who may take and release the toolkit's mutex, going by what try_lock and unlock return,
 * and that it keeps two threads' increments apart.
 */
#include "platform/toolkit/thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

TEST(KitMutex, IsRecursiveAndOwned) {
  wsthread_mutex m;
  m.lock();
  {
    std::lock_guard<wsthread_mutex> again(m);  // the owner takes it again
  }
  bool other_took = true, other_unlocked = true;
  std::thread([&] {
    other_took = m.try_lock();
    other_unlocked = m.unlock();
  }).join();
  EXPECT_FALSE(other_took);
  EXPECT_FALSE(other_unlocked);
  EXPECT_TRUE(m.unlock());
  // The guard gave back its own lock, so one unlock freed the mutex and a second has nothing to
  // release and returns false.
  EXPECT_FALSE(m.unlock());
  std::thread([&] {
    other_took = m.try_lock();
    if (other_took) m.unlock();
  }).join();
  EXPECT_TRUE(other_took);
}

TEST(KitMutex, SerialisesThreads) {
  wsthread_mutex m;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      std::lock_guard<wsthread_mutex> hold(m);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
