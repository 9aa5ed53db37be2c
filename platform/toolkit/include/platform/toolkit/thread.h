// The toolkit's threads: its recursive mutex.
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

#endif  // PLATFORM_TOOLKIT_THREAD_H
