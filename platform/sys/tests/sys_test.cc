// The thread layer (platform/sys.h): one table of cases, named after what they exercise
// (timedwait, lock, lock_unless, queue, deadline) and misuse (bad). No case depends on how fast the machine is: waits that
// must end do so on a generous bound, "at once" means well within seconds, and "at least 10 ms"
// is only a lower bound. A check that something has not happened yet is one-sided (it cannot
// fail on a slow machine).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys.h"

using namespace std::chrono_literals;
using platform::sys::Message;
using platform::sys::now;
using platform::sys::Payload;
using platform::sys::RecursiveLock;
using platform::sys::Semaphore;
using platform::sys::ThreadQueue;
using platform::sys::TimePoint;

namespace {

// "At once": far below every deadline a case could otherwise reach, far above any scheduling
// delay of a loaded machine.
constexpr auto kPrompt = 5s;
// How long a case waits for another thread to reach a state before it fails.
constexpr auto kPatience = 30s;

// Polls `done` until it holds or `limit` passes; answers whether it held.
template <class Pred>
bool eventually(Pred done, std::chrono::nanoseconds limit = kPatience) {
  const TimePoint end = now() + limit;
  while (!done()) {
    if (now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A payload that counts how many of its kind were freed.
struct CountingPayload : Payload {
  static inline std::atomic<int> freed{0};
  CountingPayload() : Payload({1, 2, 3}) {}
  ~CountingPayload() override { freed.fetch_add(1); }
};

Message counted(std::uint32_t code) {
  Message m;
  m.code = code;
  m.payload = std::make_unique<CountingPayload>();
  return m;
}

// Records what the wait observer saw (set_wait_observer takes a plain function).
std::atomic<std::int64_t> observed_deadline{0};
std::atomic<int> observed_calls{0};
void record_deadline(TimePoint deadline) {
  observed_deadline.store(deadline.time_since_epoch().count());
  observed_calls.fetch_add(1);
}

// While a thread sits in a wait, the observer asks from a third thread whether the lock is free.
RecursiveLock* probed_lock = nullptr;
std::atomic<int> probe_answer{-1};
void probe_lock(TimePoint) {
  std::thread([] {
    const bool took = probed_lock->try_lock();
    if (took) probed_lock->unlock();
    probe_answer.store(took ? 1 : 0);
  }).join();
}

// Clears the observer when a case ends, however it ends.
struct ObserverScope {
  explicit ObserverScope(platform::sys::WaitObserver o) { platform::sys::set_wait_observer(o); }
  ~ObserverScope() { platform::sys::set_wait_observer(nullptr); }
};

// ---- timedwait ---------------------------------------------------------------------------

void timedwait_past_deadline_answers_0_at_once() {
  RecursiveLock lock;
  Semaphore sem;
  lock.lock();
  const TimePoint start = now();
  EXPECT_EQ(sem.timedwait(lock, start - 1s), 0);
  EXPECT_EQ(sem.timedwait(lock, start), 0);
  EXPECT_EQ(sem.timedwait(lock, TimePoint::min()), 0);
  EXPECT_LT(now() - start, kPrompt);
  EXPECT_EQ(lock.depth(), 1u);  // held again after each wait
  lock.unlock();
}

void timedwait_past_deadline_with_a_pending_signal_answers_nonzero() {
  RecursiveLock lock;
  Semaphore sem;
  lock.lock();
  sem.signal();
  EXPECT_NE(sem.timedwait(lock, now() - 1s), 0);
  EXPECT_EQ(sem.timedwait(lock, now() - 1s), 0);  // the signal was consumed
  lock.unlock();
}

void timedwait_two_signals_before_any_wait_are_remembered_once() {
  RecursiveLock lock;
  Semaphore sem;
  sem.signal();
  sem.signal();
  lock.lock();
  EXPECT_NE(sem.timedwait(lock, now() - 1s), 0);
  EXPECT_EQ(sem.timedwait(lock, now() - 1s), 0);
  lock.unlock();
}

void timedwait_a_signal_from_another_thread_ends_a_10s_wait() {
  RecursiveLock lock;
  Semaphore sem;
  lock.lock();
  // The signaller takes the lock first, which it gets only once the waiter has left it in the wait.
  std::thread signaller([&] {
    lock.lock();
    sem.signal();
    lock.unlock();
  });
  const TimePoint start = now();
  const int answer = sem.timedwait(lock, start + 10s);
  const auto took = now() - start;
  EXPECT_NE(answer, 0);
  EXPECT_LT(took, kPrompt);
  EXPECT_TRUE(lock.held());
  lock.unlock();
  signaller.join();
}

void timedwait_a_10ms_wait_without_signal_answers_0_after_at_least_10ms() {
  RecursiveLock lock;
  Semaphore sem;
  lock.lock();
  const TimePoint deadline = now() + 10ms;
  EXPECT_EQ(sem.timedwait(lock, deadline), 0);
  EXPECT_GE(now(), deadline);
  lock.unlock();
}

void timedwait_wait_without_limit_ends_on_a_signal() {
  RecursiveLock lock;
  Semaphore sem;
  lock.lock();
  std::thread signaller([&] {
    lock.lock();
    sem.signal();
    lock.unlock();
  });
  sem.wait(lock);
  EXPECT_EQ(lock.depth(), 1u);
  lock.unlock();
  signaller.join();
}

// ---- the lock while its owner waits; recursion -------------------------------------------

void lock_the_lock_is_free_while_its_owner_sleeps_in_timedwait() {
  RecursiveLock lock;
  Semaphore sem;
  std::atomic<bool> entered{false}, returned{false};
  int answer = -1;
  unsigned depth_after = 0;
  std::thread sleeper([&] {
    lock.lock();
    entered = true;
    answer = sem.timedwait(lock, now() + 60s);
    depth_after = lock.depth();
    returned = true;
    lock.unlock();
  });
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  const TimePoint start = now();
  lock.lock();  // free as soon as the sleeper is in its wait
  EXPECT_LT(now() - start, kPrompt);
  EXPECT_FALSE(returned);
  sem.signal();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned);  // signalled, but it must hold the lock again before it returns
  lock.unlock();
  sleeper.join();
  EXPECT_NE(answer, 0);
  EXPECT_EQ(depth_after, 1u);
}

// Whether another thread can take `lock` now (it lets go at once when it could).
bool free_for_another_thread(RecursiveLock& lock) {
  bool took = false;
  std::thread([&] {
    took = lock.try_lock();
    if (took) lock.unlock();
  }).join();
  return took;
}

void lock_a_lock_taken_twice_needs_two_unlocks() {
  RecursiveLock lock;
  lock.lock();
  EXPECT_TRUE(lock.try_lock());  // the owner may enter again
  EXPECT_EQ(lock.depth(), 2u);
  EXPECT_FALSE(free_for_another_thread(lock));
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(lock.depth(), 1u);
  EXPECT_FALSE(free_for_another_thread(lock));
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(lock.depth(), 0u);
  EXPECT_TRUE(free_for_another_thread(lock));
}

void lock_a_wait_leaves_the_callers_lock_once() {
  RecursiveLock lock;
  Semaphore sem;
  probed_lock = &lock;
  ObserverScope scope(probe_lock);

  lock.lock();
  lock.lock();
  probe_answer = -1;
  EXPECT_EQ(sem.timedwait(lock, now() - 1s), 0);
  EXPECT_EQ(probe_answer, 0);  // still held once during the wait
  EXPECT_EQ(lock.depth(), 2u);

  lock.unlock();
  probe_answer = -1;
  EXPECT_EQ(sem.timedwait(lock, now() - 1s), 0);
  EXPECT_EQ(probe_answer, 1);  // held once: free during the wait
  EXPECT_EQ(lock.depth(), 1u);

  sem.signal();
  probe_answer = -1;
  sem.wait(lock);
  EXPECT_EQ(probe_answer, 1);
  EXPECT_EQ(lock.depth(), 1u);
  lock.unlock();
}

// ---- lock_unless -------------------------------------------------------------------------

void lock_unless_gives_up_once_the_flag_is_set_and_waiters_woken() {
  RecursiveLock lock;
  std::atomic<bool> give_up{false};
  std::atomic<bool> done{false};
  bool answer = true, held_after = true;
  lock.lock();
  std::thread waiter([&] {
    answer = lock.lock_unless(give_up);
    held_after = lock.held();
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return lock.waiters() == 1; }));
  lock.wake_waiters();  // with the flag clear it waits on
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done);
  give_up = true;
  lock.wake_waiters();
  EXPECT_TRUE(eventually([&] { return done.load(); }));
  waiter.join();
  EXPECT_FALSE(answer);
  EXPECT_FALSE(held_after);
  EXPECT_EQ(lock.depth(), 1u);  // the owner kept it
  EXPECT_EQ(lock.waiters(), 0u);
  lock.unlock();
}

void lock_unless_takes_the_lock_when_the_owner_leaves() {
  RecursiveLock lock;
  std::atomic<bool> give_up{false};
  std::atomic<bool> done{false};
  bool answer = false;
  unsigned depth_after = 0;
  lock.lock();
  std::thread waiter([&] {
    answer = lock.lock_unless(give_up);
    depth_after = lock.depth();
    done = true;
    lock.unlock();
  });
  ASSERT_TRUE(eventually([&] { return lock.waiters() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done);
  lock.unlock();
  EXPECT_TRUE(eventually([&] { return done.load(); }));
  waiter.join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(depth_after, 1u);
  EXPECT_TRUE(free_for_another_thread(lock));
}

void lock_unless_with_the_flag_already_set_answers_false_at_once() {
  RecursiveLock lock;
  std::atomic<bool> give_up{true};
  EXPECT_FALSE(lock.lock_unless(give_up));  // free, but the flag is tested first
  EXPECT_FALSE(lock.held());
  lock.lock();
  EXPECT_FALSE(lock.lock_unless(give_up));  // held by the caller: no deeper
  EXPECT_EQ(lock.depth(), 1u);
  give_up = false;
  EXPECT_TRUE(lock.lock_unless(give_up));  // recursive like lock()
  EXPECT_EQ(lock.depth(), 2u);
  lock.unlock();
  lock.unlock();
}

void lock_unless_a_waiter_that_gives_up_passes_a_release_on() {
  // One thread waits in lock(), four in lock_unless(); the owner sets the flag and lets go, and
  // wakes the waiters only once the lock() waiter has the lock. The release's wake may reach a
  // lock_unless() waiter, which gives up: it must hand the wake on, or the lock() waiter would
  // sleep with the lock free.
  for (int round = 0; round < 50; ++round) {
    RecursiveLock lock;
    std::atomic<bool> give_up{false};
    std::atomic<bool> got{false};
    lock.lock();
    std::vector<std::thread> quitters;
    for (int i = 0; i < 4; ++i) quitters.emplace_back([&] { EXPECT_FALSE(lock.lock_unless(give_up)); });
    std::thread taker([&] {
      lock.lock();
      got = true;
      lock.unlock();
    });
    ASSERT_TRUE(eventually([&] { return lock.waiters() == 5; }));
    give_up = true;
    lock.unlock();
    const bool taken = eventually([&] { return got.load(); }, 10s);
    lock.wake_waiters();
    taker.join();
    EXPECT_TRUE(taken) << "round " << round;
    for (auto& t : quitters) t.join();
  }
}

// ---- queues ------------------------------------------------------------------------------

void queue_messages_come_out_in_posting_order() {
  ThreadQueue q;
  for (std::uint32_t i = 0; i < 100; ++i) {
    Message m;
    m.code = 0x400 + i;
    m.wparam = i * 2;
    m.lparam = -static_cast<std::intptr_t>(i);
    m.payload = std::make_unique<Payload>(std::vector<unsigned char>{static_cast<unsigned char>(i)});
    m.hops = static_cast<int>(i % 65);
    EXPECT_TRUE(q.post(std::move(m)));
  }
  EXPECT_EQ(q.size(), 100u);
  for (std::uint32_t i = 0; i < 100; ++i) {
    Message m;
    ASSERT_TRUE(q.get(m));
    EXPECT_EQ(m.code, 0x400 + i);
    EXPECT_EQ(m.wparam, i * 2);
    EXPECT_EQ(m.lparam, -static_cast<std::intptr_t>(i));
    ASSERT_NE(m.payload, nullptr);
    EXPECT_EQ(m.payload->bytes, std::vector<unsigned char>{static_cast<unsigned char>(i)});
    EXPECT_EQ(m.hops, static_cast<int>(i % 65));
  }
  Message none;
  EXPECT_FALSE(q.try_get(none));
  EXPECT_EQ(Message().hops, platform::sys::full_hop_budget);
}

void queue_get_blocks_until_a_post() {
  ThreadQueue q;
  std::atomic<bool> got{false};
  Message received;
  std::thread getter([&] {
    EXPECT_TRUE(q.get(received));
    got = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got);
  Message m;
  m.code = 0x404;
  EXPECT_TRUE(q.post(std::move(m)));
  EXPECT_TRUE(eventually([&] { return got.load(); }));
  getter.join();
  EXPECT_EQ(received.code, 0x404u);
}

void queue_close_frees_what_was_queued_and_refuses_later_posts() {
  CountingPayload::freed = 0;
  ThreadQueue q;
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(q.post(counted(i)));
  EXPECT_EQ(CountingPayload::freed, 0);
  q.close();
  EXPECT_TRUE(q.closed());
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(CountingPayload::freed, 3);  // close freed what was still queued
  EXPECT_FALSE(q.post(counted(9)));
  EXPECT_EQ(CountingPayload::freed, 4);  // the refused post's payload is freed too
  Message m;
  EXPECT_FALSE(q.get(m));  // at once: nothing more comes
  EXPECT_FALSE(q.try_get(m));
  q.close();  // again: nothing changes
  EXPECT_EQ(CountingPayload::freed, 4);
}

void queue_close_wakes_a_blocked_getter() {
  ThreadQueue q;
  std::atomic<bool> done{false};
  bool answer = true;
  std::thread getter([&] {
    Message m;
    answer = q.get(m);
    done = true;
  });
  std::this_thread::sleep_for(20ms);
  q.close();
  EXPECT_TRUE(eventually([&] { return done.load(); }));
  getter.join();
  EXPECT_FALSE(answer);
}

void queue_a_dropped_queue_frees_its_messages() {
  CountingPayload::freed = 0;
  {
    ThreadQueue q;
    EXPECT_TRUE(q.post(counted(1)));
    EXPECT_TRUE(q.post(counted(2)));
  }
  EXPECT_EQ(CountingPayload::freed, 2);
}

void queue_eight_threads_posting_100000_each_lose_none() {
  constexpr int kThreads = 8;
  constexpr std::uintptr_t kEach = 100000;
  ThreadQueue q;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&q, t] {
      for (std::uintptr_t i = 0; i < kEach; ++i) {
        Message m;
        m.code = static_cast<std::uint32_t>(t);
        m.wparam = i;
        if (!q.post(std::move(m))) return;
      }
    });
  }
  std::vector<std::uintptr_t> next(kThreads, 0);
  std::size_t received = 0, out_of_order = 0;
  for (std::size_t n = 0; n < kThreads * kEach; ++n) {
    Message m;
    if (!q.get(m)) break;
    ++received;
    // Each poster's messages come out in its own order.
    if (m.code >= kThreads || m.wparam != next[m.code]) ++out_of_order;
    if (m.code < kThreads) next[m.code] = m.wparam + 1;
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_EQ(out_of_order, 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
  EXPECT_EQ(q.size(), 0u);
}

// A post wakes a getter only when the queue was empty; a getter that leaves messages behind
// wakes the next. Four getters blocked on an empty queue take a burst of posts whole: none is
// left asleep with messages queued.
void queue_several_getters_take_every_burst() {
  constexpr int kGetters = 4, kRounds = 200, kBurst = 16;
  ThreadQueue q;
  std::atomic<int> taken{0};
  std::vector<std::thread> getters;
  for (int g = 0; g < kGetters; ++g)
    getters.emplace_back([&] {
      Message m;
      while (q.get(m)) ++taken;
    });
  for (int round = 1; round <= kRounds; ++round) {
    for (int i = 0; i < kBurst; ++i) EXPECT_TRUE(q.post(Message()));
    ASSERT_TRUE(eventually([&] { return taken.load() == round * kBurst; })) << "round " << round;
  }
  q.close();
  for (auto& t : getters) t.join();
  EXPECT_EQ(q.size(), 0u);
}

// ---- long deadlines ----------------------------------------------------------------------

void deadline_a_deadline_5_minutes_ahead_is_handed_to_the_wait_whole() {
  ObserverScope scope(record_deadline);
  RecursiveLock lock;
  Semaphore sem;
  lock.lock();
  sem.signal();  // the wait ends at once; what matters is what it was given
  observed_calls = 0;
  const TimePoint deadline = now() + 5min;
  EXPECT_NE(sem.timedwait(lock, deadline), 0);
  lock.unlock();
  ASSERT_EQ(observed_calls, 1);
  const TimePoint handed{TimePoint::duration(observed_deadline.load())};
  EXPECT_EQ(handed, deadline);
  // Beyond 2^31 units of 100 ns (214.7 s): a wait that counted in such units would cut it.
  EXPECT_GT(handed - now(), std::chrono::nanoseconds(std::int64_t{1} << 31) * 100);
}

void deadline_a_wait_with_no_end_ends_on_a_signal() {
  RecursiveLock lock;
  Semaphore sem;
  lock.lock();
  std::thread signaller([&] {
    lock.lock();
    sem.signal();
    lock.unlock();
  });
  EXPECT_NE(sem.timedwait(lock, TimePoint::max()), 0);
  EXPECT_TRUE(lock.held());
  lock.unlock();
  signaller.join();
}

// ---- Bad input ---------------------------------------------------------------------------

void bad_a_thread_that_never_took_the_lock_cannot_release_it() {
  RecursiveLock lock;
  EXPECT_FALSE(lock.unlock());  // free: nobody to release
  lock.lock();
  bool released = true;
  std::thread([&] { released = lock.unlock(); }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(lock.depth(), 1u);
  EXPECT_FALSE(free_for_another_thread(lock));
  EXPECT_TRUE(lock.unlock());
  EXPECT_FALSE(lock.unlock());  // one unlock too many
  EXPECT_TRUE(free_for_another_thread(lock));
}

void bad_a_wait_on_a_lock_not_held_leaves_it_alone() {
  RecursiveLock lock;
  Semaphore sem;
  EXPECT_EQ(sem.timedwait(lock, now() - 1s), 0);
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(free_for_another_thread(lock));
}

void bad_a_stale_signal_wakes_a_waiter_that_retests_its_condition() {
  // The worker threads' handshake: wait in a loop until the flag is set.
  RecursiveLock lock;
  Semaphore sem;
  bool flag = false;  // under `lock`
  sem.signal();       // stale: left from an earlier event
  lock.lock();
  std::thread setter([&] {
    lock.lock();
    flag = true;
    lock.unlock();
    sem.signal();
  });
  int wakes = 0;
  while (!flag) {
    sem.wait(lock);
    ++wakes;
  }
  lock.unlock();
  setter.join();
  EXPECT_TRUE(flag);
  EXPECT_GE(wakes, 1);
}

void thread_start_runs_at_once() {
  std::atomic<int> value{0};
  std::thread t = platform::sys::start_thread([&](int v) { value = v; }, 7);
  t.join();
  EXPECT_EQ(value, 7);
}

// ---- The table ---------------------------------------------------------------------------

struct Case {
  const char* name;
  void (*run)();
};

// Test listings show a case by its name rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"timedwait_past_deadline_answers_0_at_once", timedwait_past_deadline_answers_0_at_once},
    {"timedwait_past_deadline_with_a_pending_signal_answers_nonzero",
     timedwait_past_deadline_with_a_pending_signal_answers_nonzero},
    {"timedwait_two_signals_before_any_wait_are_remembered_once",
     timedwait_two_signals_before_any_wait_are_remembered_once},
    {"timedwait_a_signal_from_another_thread_ends_a_10s_wait",
     timedwait_a_signal_from_another_thread_ends_a_10s_wait},
    {"timedwait_a_10ms_wait_without_signal_answers_0_after_at_least_10ms",
     timedwait_a_10ms_wait_without_signal_answers_0_after_at_least_10ms},
    {"timedwait_wait_without_limit_ends_on_a_signal", timedwait_wait_without_limit_ends_on_a_signal},
    {"lock_the_lock_is_free_while_its_owner_sleeps_in_timedwait",
     lock_the_lock_is_free_while_its_owner_sleeps_in_timedwait},
    {"lock_a_lock_taken_twice_needs_two_unlocks", lock_a_lock_taken_twice_needs_two_unlocks},
    {"lock_a_wait_leaves_the_callers_lock_once", lock_a_wait_leaves_the_callers_lock_once},
    {"lock_unless_gives_up_once_the_flag_is_set_and_waiters_woken",
     lock_unless_gives_up_once_the_flag_is_set_and_waiters_woken},
    {"lock_unless_takes_the_lock_when_the_owner_leaves",
     lock_unless_takes_the_lock_when_the_owner_leaves},
    {"lock_unless_with_the_flag_already_set_answers_false_at_once",
     lock_unless_with_the_flag_already_set_answers_false_at_once},
    {"lock_unless_a_waiter_that_gives_up_passes_a_release_on", lock_unless_a_waiter_that_gives_up_passes_a_release_on},
    {"queue_messages_come_out_in_posting_order", queue_messages_come_out_in_posting_order},
    {"queue_get_blocks_until_a_post", queue_get_blocks_until_a_post},
    {"queue_close_frees_what_was_queued_and_refuses_later_posts",
     queue_close_frees_what_was_queued_and_refuses_later_posts},
    {"queue_close_wakes_a_blocked_getter", queue_close_wakes_a_blocked_getter},
    {"queue_a_dropped_queue_frees_its_messages", queue_a_dropped_queue_frees_its_messages},
    {"queue_eight_threads_posting_100000_each_lose_none",
     queue_eight_threads_posting_100000_each_lose_none},
    {"queue_several_getters_take_every_burst", queue_several_getters_take_every_burst},
    {"deadline_a_deadline_5_minutes_ahead_is_handed_to_the_wait_whole",
     deadline_a_deadline_5_minutes_ahead_is_handed_to_the_wait_whole},
    {"deadline_a_wait_with_no_end_ends_on_a_signal", deadline_a_wait_with_no_end_ends_on_a_signal},
    {"bad_a_thread_that_never_took_the_lock_cannot_release_it",
     bad_a_thread_that_never_took_the_lock_cannot_release_it},
    {"bad_a_wait_on_a_lock_not_held_leaves_it_alone", bad_a_wait_on_a_lock_not_held_leaves_it_alone},
    {"bad_a_stale_signal_wakes_a_waiter_that_retests_its_condition",
     bad_a_stale_signal_wakes_a_waiter_that_retests_its_condition},
    {"thread_start_runs_at_once", thread_start_runs_at_once},
};

class ThreadLayer : public testing::TestWithParam<Case> {};

TEST_P(ThreadLayer, Case) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Sys, ThreadLayer, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
