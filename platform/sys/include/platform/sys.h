// platform/sys: the thread layer of the MIDI runtime and the device program: threads,
// recursive locks, semaphores and per-thread message queues, on Linux with a monotonic clock. This header is the layer's whole contract; libplatform_sys.so implements it.
//
// Time: every deadline is a steady-clock time point, waited on as it is (never turned into a
// relative count of milliseconds), so a step of the wall clock neither stalls nor wakes a waiter
// and a wait of minutes is waited in full.
#ifndef PLATFORM_SYS_H
#define PLATFORM_SYS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::sys {

// ---- Clock -------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

inline TimePoint now() noexcept { return Clock::now(); }

// ---- Thread start ------------------------------------------------------------------------

// Starts a thread running `f(args...)` at once, with the default stack size (the interpreter's
// depth guard measures each thread's own stack). Join or detach the answer.
template <class F, class... Args>
std::thread start_thread(F&& f, Args&&... args) {
  return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
}

// ---- Recursive lock ----------------------------------------------------------------------

// A recursive lock with an owner and a depth (a critical section). The thread that holds it may
// take it again and must release it as often; a thread that does not hold it cannot release it.
class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  // Takes the lock, waiting while another thread holds it; the owner goes one level deeper.
  void lock();
  // Leaves one level. False, and nothing changes, when the calling thread is not the owner.
  bool unlock();
  // Takes the lock when that needs no wait (free, or held by the caller).
  bool try_lock();
  // Takes the lock like `lock()` unless `give_up` is (or becomes) true: then answers false without
  // the lock. The flag is tested first, so a set flag answers false even when the lock is free or
  // held by the caller. Whoever sets the flag of a waiting thread calls `wake_waiters()` after.
  bool lock_unless(const std::atomic<bool>& give_up);
  // Wakes every waiting thread so that `lock_unless` waiters re-test their flags; the others wait on.
  void wake_waiters();

  // Whether the calling thread holds the lock.
  bool held() const;
  // The calling thread's depth: how many unlocks it owes; 0 when it does not hold the lock.
  unsigned depth() const;
  // How many threads wait in `lock` or `lock_unless` now (a snapshot, for tests and measures).
  std::size_t waiters() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;  // no thread while free
  unsigned depth_ = 0;
  std::size_t waiters_ = 0;
};

// ---- Binary semaphore --------------------------------------------------------------------

// A semaphore of initial count 0 and maximum 1: a signal given while nobody waits is remembered
// once, not counted, and consumed by the wait that sees it. A remembered signal may belong to an
// earlier event, so every waiter re-tests its own condition after waking.
class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Raises the count to 1 (it stays 1 when already signalled) and wakes one waiter.
  void signal();
  // Leaves `lock` once (the caller holds it), waits for a signal without time limit, enters
  // `lock` again. A caller that did not hold `lock` waits without touching it.
  void wait(RecursiveLock& lock);
  // Like `wait`, until a signal or `deadline`: 0 when the deadline came without a signal, nonzero
  // when a signal was consumed (also when one was pending and the deadline had passed).
  int timedwait(RecursiveLock& lock, TimePoint deadline);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// Test seam: when set, called on the waiting thread by `Semaphore::wait` and `timedwait` with the
// exact time point then handed to the underlying wait (TimePoint::max() for `wait`), after the
// caller's lock has been left and before the wait begins. Null (the default) turns it off.
using WaitObserver = void (*)(TimePoint deadline);
void set_wait_observer(WaitObserver observer);

// ---- Thread message queue ----------------------------------------------------------------

// An owned byte payload. Derive from it to carry more, or to observe when a payload is freed.
struct Payload {
  Payload() = default;
  explicit Payload(std::vector<unsigned char> b) : bytes(std::move(b)) {}
  virtual ~Payload() = default;
  std::vector<unsigned char> bytes;
};

// How many routing hops a message may still take; full when it enters the runtime.
inline constexpr int full_hop_budget = 64;

// One thread message: a code with its two parameters, an owned
// payload (freed with the message, wherever it ends), the message's hop budget and the time a
// MIDI message carries (a mark of platform/midi; 0 for none).
struct Message {
  std::uint32_t code = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  std::unique_ptr<Payload> payload;
  int hops = full_hop_budget;
  std::uint64_t time = 0;
};

// The message queue of one worker thread: any number of posting threads, one or more getters.
class ThreadQueue {
 public:
  ThreadQueue() = default;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  ~ThreadQueue();  // frees what is still queued

  // Appends `m`, waking a getter if the queue was empty (one waits only then); never waits for
  // room or for a getter. Once the queue is closed the post is refused: false, and `m` with its
  // payload is freed.
  bool post(Message m);
  // Waits until a message is queued and takes the oldest into `out`: true. False, `out`
  // untouched, once the queue is closed (at once, or when it closes during the wait).
  bool get(Message& out);
  // Takes the oldest message when there is one, without waiting; false when there is none or the
  // queue is closed.
  bool try_get(Message& out);
  // Refuses every later post, frees every queued message and wakes every getter. Idempotent;
  // allocates nothing.
  void close();

  bool closed() const;
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  bool closed_ = false;
};

}  // namespace platform::sys

#endif  // PLATFORM_SYS_H
