// sm_thread: the runtime's small thread layer `sm_thread` over platform/sys, and the
// execution lock that serialises every entry into script code.
#ifndef VESMOR_SM_THREAD_H
#define VESMOR_SM_THREAD_H

#include <pthread.h>

#include <atomic>

#include "platform/sys.h"

namespace sm_thread {

using time_point = platform::sys::TimePoint;

// A recursive lock (a critical section): the thread that holds it may take it again and must
// release it as often. It has no destructor of its own: the execution lock lives as long
// as the process.
class mutex_t {
 public:
  mutex_t() = default;
  mutex_t(const mutex_t&) = delete;
  mutex_t& operator=(const mutex_t&) = delete;

  void lock() { lock_.lock(); }
  // Leaves one level; false (nothing changes) when the calling thread does not hold it.
  bool unlock() { return lock_.unlock(); }
  bool try_lock() { return lock_.try_lock(); }
  // Takes it unless `give_up` is or becomes true (then false, without it); see platform/sys.h.
  bool lock_unless(const std::atomic<bool>& give_up) { return lock_.lock_unless(give_up); }
  // To call after setting a flag that a `lock_unless` waiter watches.
  void wake_waiters() { lock_.wake_waiters(); }
  // Whether the calling thread holds it.
  bool held() const { return lock_.held(); }

  platform::sys::RecursiveLock& native() { return lock_; }

 private:
  platform::sys::RecursiveLock lock_;
};

// A semaphore of initial count 0 and maximum 1: signals given while nobody waits are remembered
// once, not counted. Every waiter re-tests its own condition after waking.
class cond_t {
 public:
  cond_t() = default;
  cond_t(const cond_t&) = delete;
  cond_t& operator=(const cond_t&) = delete;

  void signal() { sem_.signal(); }
  // Leaves `lock` once, waits for a signal without time limit, enters `lock` again.
  void wait(mutex_t& lock) { sem_.wait(lock.native()); }
  // The same until `target`, a steady-clock time point, so that no clock step stalls or hurries
  // it: 0 when the time came without a signal, nonzero when signalled; a pending signal is
  // consumed.
  int timedwait(mutex_t& lock, time_point target) { return sem_.timedwait(lock.native(), target); }

 private:
  platform::sys::Semaphore sem_;
};

// A thread that runs script code under the execution lock (a device's input worker, the timer
// thread), listed while it runs. Each holds the lock that all the others wait for, so one that
// other programs delay while it holds the lock delays them all. While a listed thread that the
// port layer raised to real time (the worker of a JACK input) leads, every listed thread runs
// with that thread's scheduling; once no leader is listed, they run with the normal one.
class script_thread {
 public:
  script_thread() = default;
  script_thread(const script_thread&) = delete;
  script_thread& operator=(const script_thread&) = delete;

  // Lists the calling thread, with the leaders' scheduling when there are leaders.
  void list();
  // The listed thread leads when it runs real time now: every listed thread takes its
  // scheduling, and the answer is true. False, nothing changed, when it does not, or is not
  // listed.
  bool lead();
  // Takes the thread off the list (it leads no more). From the thread itself, before it ends:
  // the list never holds a thread that was joined.
  void unlist();

 private:
  pthread_t thread_{};
  bool listed_ = false;
  bool leads_ = false;
  script_thread* next_ = nullptr;  // the next listed thread
};

// The execution lock `_exec_mutex`: made when the library is loaded (and on first use,
// whichever comes first), never destroyed. `vesmor::exec_lock` and `vesmor::exec_unlock`
// lock and unlock it; `boot` hands its address to the timer thread.
mutex_t& exec_mutex();

}  // namespace sm_thread

#endif  // VESMOR_SM_THREAD_H
