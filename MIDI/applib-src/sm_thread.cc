// sm_thread: the execution lock and the scheduling of the threads that run script code.
#include "sm_thread.h"

#include <mutex>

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

// The list of script threads, and the scheduling its leaders give it. Made on first use and
// never destroyed: the timer thread is listed until the process ends.
struct script_threads {
  std::mutex m;
  script_thread* first = nullptr;
  int leaders = 0;
  int policy = SCHED_OTHER;
  sched_param param{};
};

script_threads& threads() {
  static never_destroyed<script_threads> list;
  return list.value;
}

}  // namespace

// A thread the system does not let change its scheduling runs as it is.
void script_thread::list() {
  script_threads& all = threads();
  std::lock_guard lk(all.m);
  if (listed_) return;
  thread_ = pthread_self();
  listed_ = true;
  next_ = all.first;
  all.first = this;
  if (all.leaders > 0) pthread_setschedparam(thread_, all.policy, &all.param);
}

bool script_thread::lead() {
  script_threads& all = threads();
  std::lock_guard lk(all.m);
  int policy = SCHED_OTHER;
  sched_param param{};
  if (!listed_ || leads_ || pthread_getschedparam(thread_, &policy, &param) != 0 ||
      (policy != SCHED_FIFO && policy != SCHED_RR))
    return leads_;
  leads_ = true;
  ++all.leaders;
  all.policy = policy;
  all.param = param;
  for (script_thread* t = all.first; t; t = t->next_)
    pthread_setschedparam(t->thread_, policy, &param);
  return true;
}

void script_thread::unlist() {
  script_threads& all = threads();
  std::lock_guard lk(all.m);
  if (!listed_) return;
  script_thread** at = &all.first;
  while (*at != this) at = &(*at)->next_;
  *at = next_;
  listed_ = false;
  if (leads_ && --all.leaders == 0) {
    all.policy = SCHED_OTHER;
    all.param = sched_param{};
    for (script_thread* t = all.first; t; t = t->next_)
      pthread_setschedparam(t->thread_, all.policy, &all.param);
  }
  leads_ = false;
}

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
