// sm_thread: the execution lock and the scheduling of the threads that run script code.
#include "sm_thread.h"

#include <condition_variable>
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

bool script_thread::listed_here() {
  script_threads& all = threads();
  std::lock_guard lk(all.m);
  for (script_thread* t = all.first; t; t = t->next_)
    if (pthread_equal(t->thread_, pthread_self())) return true;
  return false;
}

mutex_t& exec_mutex() {
  // Made on first use, so that a static object of the library that takes the lock while the
  // library is being loaded finds it made, whatever the order of initialisation.
  static never_destroyed<mutex_t> _exec_mutex;
  return _exec_mutex.value;
}

namespace {

// The let-go holds of the execution lock that are out, and the ends of the evaluator waiting
// for them.
struct exec_let_gos {
  std::mutex m;
  std::condition_variable back;  // notified when a let-go ends
  unsigned out = 0;
  unsigned enders = 0;
};

exec_let_gos& let_gos() {
  static never_destroyed<exec_let_gos> state;
  return state.value;
}

}  // namespace

bool begin_exec_let_go() {
  exec_let_gos& state = let_gos();
  std::lock_guard lk(state.m);
  if (state.enders > 0) return false;
  ++state.out;
  return true;
}

void end_exec_let_go() {
  exec_let_gos& state = let_gos();
  {
    std::lock_guard lk(state.m);
    --state.out;
  }
  state.back.notify_all();
}

void wait_for_exec_let_gos() {
  exec_let_gos& state = let_gos();
  std::unique_lock lk(state.m);
  if (state.out == 0) return;
  // No let-go starts from here on: each needs the execution lock while `enders` counts this
  // wait, so once `out` is 0 it stays 0 until the lock is taken back and the count drops.
  ++state.enders;
  lk.unlock();
  mutex_t& exec = exec_mutex();
  const unsigned depth = exec.native().depth();
  for (unsigned i = 0; i < depth; ++i) exec.unlock();
  lk.lock();
  state.back.wait(lk, [&] { return state.out == 0; });
  lk.unlock();
  for (unsigned i = 0; i < depth; ++i) exec.lock();
  lk.lock();
  --state.enders;
}

namespace {
// ... and made when the library is loaded at the latest.
[[maybe_unused]] const bool made_at_load = (exec_mutex(), true);
}  // namespace

}  // namespace sm_thread

void vesmor::exec_lock() { sm_thread::exec_mutex().lock(); }
void vesmor::exec_unlock() { sm_thread::exec_mutex().unlock(); }
