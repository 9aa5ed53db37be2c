/*
 * Wraps locks, thread start and join, and sleeping, and holds one recursive lock shared by the
 * whole process. A handle from wsthread_create must go to wsthread_join exactly once, which also
 * frees it.
 */
#include "platform/toolkit/thread.h"

#include <chrono>
#include <thread>

void wsthread_mutex::lock() { lock_.lock(); }

bool wsthread_mutex::unlock() { return lock_.unlock(); }

bool wsthread_mutex::try_lock() { return lock_.try_lock(); }

namespace {

platform::sys::RecursiveLock& gui_lock() {
  // Built on first use, so it is ready even for static initialisers in other source files.
  static platform::sys::RecursiveLock lock;
  return lock;
}

}  // namespace

void wsthread_sync::enter() { gui_lock().lock(); }

void wsthread_sync::leave() { gui_lock().unlock(); }

struct wsthread {
  std::thread thread;
};

wsthread* wsthread_create(void (*f)(void*), void* arg, bool joinable) {
  if (!f) return nullptr;
  std::thread t = platform::sys::start_thread(f, arg);
  if (!joinable) {
    t.detach();
    // A detached thread has no handle, so null here does not mean that the start failed.
    return nullptr;
  }
  return new wsthread{std::move(t)};
}

void wsthread_join(wsthread* thread) {
  if (!thread) return;
  thread->thread.join();
  delete thread;
}

void wsthread_wait(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
