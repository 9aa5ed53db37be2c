// platform/sys: recursive lock, binary semaphore and thread message queue (see platform/sys.h).
#include "platform/sys.h"

namespace platform::sys {

// ---- RecursiveLock -----------------------------------------------------------------------
//
// State (owner, depth, waiters) is kept under one small mutex; waiters sleep on one condition
// variable. Every release to depth 0 with waiters wakes one of them; a `lock_unless` waiter that
// gives up passes that wake on, so a release is never lost.

void RecursiveLock::lock() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(m_);
  if (owner_ == self) {
    ++depth_;
    return;
  }
  if (depth_ != 0) {
    ++waiters_;
    cv_.wait(lk, [this] { return depth_ == 0; });
    --waiters_;
  }
  owner_ = self;
  depth_ = 1;
}

bool RecursiveLock::unlock() {
  std::lock_guard lk(m_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    if (waiters_ != 0) cv_.notify_one();
  }
  return true;
}

bool RecursiveLock::try_lock() {
  const auto self = std::this_thread::get_id();
  std::lock_guard lk(m_);
  if (owner_ == self) {
    ++depth_;
    return true;
  }
  if (depth_ != 0) return false;
  owner_ = self;
  depth_ = 1;
  return true;
}

bool RecursiveLock::lock_unless(const std::atomic<bool>& give_up) {
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(m_);
  if (give_up.load(std::memory_order_acquire)) return false;
  if (owner_ == self) {
    ++depth_;
    return true;
  }
  if (depth_ != 0) {
    ++waiters_;
    for (;;) {
      cv_.wait(lk);
      if (give_up.load(std::memory_order_acquire)) {
        --waiters_;
        // This thread may have taken the wake of a release: hand it to another waiter.
        if (depth_ == 0 && waiters_ != 0) cv_.notify_one();
        return false;
      }
      if (depth_ == 0) break;
    }
    --waiters_;
  }
  owner_ = self;
  depth_ = 1;
  return true;
}

void RecursiveLock::wake_waiters() {
  // Taking the state mutex orders this wake after any waiter's test of its flag: a waiter that
  // saw the flag clear is already asleep on the condition variable and receives the wake.
  std::lock_guard lk(m_);
  cv_.notify_all();
}

bool RecursiveLock::held() const {
  std::lock_guard lk(m_);
  return depth_ != 0 && owner_ == std::this_thread::get_id();
}

unsigned RecursiveLock::depth() const {
  std::lock_guard lk(m_);
  return owner_ == std::this_thread::get_id() ? depth_ : 0;
}

std::size_t RecursiveLock::waiters() const {
  std::lock_guard lk(m_);
  return waiters_;
}

// ---- Semaphore ---------------------------------------------------------------------------

namespace {
std::atomic<WaitObserver> wait_observer{nullptr};

void observe(TimePoint deadline) {
  if (WaitObserver observer = wait_observer.load(std::memory_order_acquire)) observer(deadline);
}
}  // namespace

void set_wait_observer(WaitObserver observer) {
  wait_observer.store(observer, std::memory_order_release);
}

void Semaphore::signal() {
  // Notified under the mutex: a waiter that wakes and destroys the semaphore cannot run before
  // this call is done with it.
  std::lock_guard lk(m_);
  signalled_ = true;
  cv_.notify_one();
}

void Semaphore::wait(RecursiveLock& lock) {
  const bool left = lock.unlock();
  observe(TimePoint::max());
  {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return signalled_; });
    signalled_ = false;
  }
  if (left) lock.lock();
}

int Semaphore::timedwait(RecursiveLock& lock, TimePoint deadline) {
  const bool left = lock.unlock();
  observe(deadline);
  int signalled;
  {
    std::unique_lock lk(m_);
    // The steady-clock time point goes to the wait as it is (pthread_cond_clockwait on
    // CLOCK_MONOTONIC): no wall clock, no relative count that a narrow type could cut.
    signalled = cv_.wait_until(lk, deadline, [this] { return signalled_; }) ? 1 : 0;
    signalled_ = false;
  }
  if (left) lock.lock();
  return signalled;
}

// ---- ThreadQueue -------------------------------------------------------------------------

ThreadQueue::~ThreadQueue() { close(); }

bool ThreadQueue::post(Message m) {
  {
    std::lock_guard lk(m_);
    if (!closed_) {
      // Getters wait only while the queue is empty: a post to a queue that holds messages
      // found its getter woken already, and a burst of posts costs one wake.
      const bool was_empty = queue_.empty();
      queue_.push_back(std::move(m));
      if (was_empty) cv_.notify_one();
      return true;
    }
  }
  return false;  // `m` and its payload are freed on return, outside the lock
}

// Both take the message into a fresh one under the lock and hand it to `out` after: whatever
// `out` held before is freed outside the lock.
bool ThreadQueue::get(Message& out) {
  Message taken;
  {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return closed_ || !queue_.empty(); });
    if (closed_) return false;
    taken = std::move(queue_.front());
    queue_.pop_front();
    if (!queue_.empty()) cv_.notify_one();  // another getter, if one waits, takes the rest
  }
  out = std::move(taken);
  return true;
}

bool ThreadQueue::try_get(Message& out) {
  Message taken;
  {
    std::lock_guard lk(m_);
    if (closed_ || queue_.empty()) return false;
    taken = std::move(queue_.front());
    queue_.pop_front();
  }
  out = std::move(taken);
  return true;
}

// Allocates nothing, so that it may run in destructors and when memory is short. Each message
// is freed outside the lock, so that a payload's destructor may use the queue (a refused post)
// without deadlock.
void ThreadQueue::close() {
  for (;;) {
    Message drained;
    {
      std::lock_guard lk(m_);
      if (!closed_) {
        closed_ = true;
        cv_.notify_all();
      }
      if (queue_.empty()) return;
      drained = std::move(queue_.front());
      queue_.pop_front();
    }
  }
}

bool ThreadQueue::closed() const {
  std::lock_guard lk(m_);
  return closed_;
}

std::size_t ThreadQueue::size() const {
  std::lock_guard lk(m_);
  return queue_.size();
}

}  // namespace platform::sys
