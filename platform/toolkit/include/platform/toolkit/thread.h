// The toolkit's threads: its recursive mutex, the GUI lock, and threads started and waited for.
#ifndef PLATFORM_TOOLKIT_THREAD_H
#define PLATFORM_TOOLKIT_THREAD_H

#include "platform/sys.h"

// The kit mutex: recursive, so the thread that holds it may lock it again and unlocks it as
// often. Usable with std::lock_guard and std::unique_lock.
class wsthread_mutex {
 public:
  wsthread_mutex() = default;
  wsthread_mutex(const wsthread_mutex&) = delete;
  wsthread_mutex& operator=(const wsthread_mutex&) = delete;

  // Takes the mutex, waiting while another thread holds it.
  void lock();
  // Leaves one level; false, and nothing changes, when the calling thread does not hold it.
  bool unlock();
  // Takes the mutex when that needs no wait.
  bool try_lock();

 private:
  platform::sys::RecursiveLock lock_;
};

// The GUI lock: recursive. The GUI thread holds it while it runs procedures, timer ticks and
// posts; another thread enters it to touch a widget and leaves it as often as it entered.
class wsthread_sync {
 public:
  static void enter();
  static void leave();
};

// A started thread that can be waited for.
struct wsthread;

// Starts `f(arg)` on a new thread. With `joinable` the answer is waited for (and freed) with
// `wsthread_join`; without, the thread runs on its own and the answer is null.
wsthread* wsthread_create(void (*f)(void*), void* arg, bool joinable);
// Waits for a joinable thread to end and frees its record; null does nothing.
void wsthread_join(wsthread* thread);
// Sleeps `ms` milliseconds (on the real clock); 0 or less returns at once.
void wsthread_wait(long ms);

#endif  // PLATFORM_TOOLKIT_THREAD_H
