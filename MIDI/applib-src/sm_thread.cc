// sm_thread: the execution lock.
#include "sm_thread.h"

#include "vesmor/vesmor.h"

namespace sm_thread {

namespace {

// Storage whose object is constructed and never destroyed: the execution lock must outlive every
// thread of the runtime, including the timer thread, which is never stopped.
template <class T>
union never_destroyed {
  T value;
  never_destroyed() : value() {}
  ~never_destroyed() {}
};

}  // namespace

mutex_t& exec_mutex() {
  // Made on first use, so that a static object of the library that takes the lock while the
  // library is being loaded finds it made, whatever the order of initialisation.
  static never_destroyed<mutex_t> _exec_mutex;
  return _exec_mutex.value;
}

namespace {
// ... and made when the library is loaded at the latest.
[[maybe_unused]] const bool made_at_load = (exec_mutex(), true);
}  // namespace

}  // namespace sm_thread

void vesmor::exec_lock() { sm_thread::exec_mutex().lock(); }
void vesmor::exec_unlock() { sm_thread::exec_mutex().unlock(); }
