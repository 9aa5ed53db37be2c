#include "platform/toolkit/loop.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "internal.h"
#include "platform/toolkit/object.h"
#include "platform/toolkit/thread.h"

namespace platform::toolkit {

long TimeSource::clock_ms() {
  auto wall = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(wall);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()) %
            std::chrono::seconds(1);
  return (local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec) * 1000L + ms.count();
}

namespace {

class RealTime : public TimeSource {
 public:
  TimePoint now() override { return sys::now(); }
  void idle(std::optional<TimePoint> next_due) override { wait_for_post(next_due); }
};

RealTime real_time;
TimeSource* source = &real_time;

struct Queued {
  std::function<void()> f;
  bool targeted = false;
  WSChandle<WSCbase> target;
};

// Posts: any thread, under `m`.
std::mutex m;
std::condition_variable posted;
std::deque<Queued> queue;
std::atomic<void (*)()> wake_hook{nullptr};
bool ending_ = false;

// The schedule: GUI thread (or GUI lock) only.
struct Scheduled {
  std::function<void()> f;
  bool targeted = false;
  WSChandle<WSCbase> target;
  bool timer = false;  // a timer's tick, removed by the timer itself
};
std::map<std::pair<TimePoint, std::uint64_t>, Scheduled> schedule_;
std::size_t targeted_scheduled = 0;
std::atomic<std::uint64_t> serial{0};

// Runs one item holding the GUI lock; an item whose target is gone is dropped unrun.
template <class Item>
bool run_item(Item& item) {
  if (item.targeted && !item.target) return false;
  wsthread_sync::enter();
  detail::guarded("(posted)", item.f);
  wsthread_sync::leave();
  return true;
}

}  // namespace

void set_time_source(TimeSource* s) { source = s ? s : &real_time; }

TimePoint now() { return source->now(); }

void post(std::function<void()> f, WSCbase* target) {
  {
    std::lock_guard<std::mutex> hold(m);
    queue.push_back({std::move(f), target != nullptr, WSChandle<WSCbase>(target)});
  }
  posted.notify_one();
  if (void (*hook)() = wake_hook.load()) hook();
}

void post_after(Duration delay, std::function<void()> f, WSCbase* target) {
  if (target) ++targeted_scheduled;
  schedule_.emplace(std::make_pair(now() + delay, detail::next_serial()),
                    Scheduled{std::move(f), target != nullptr, WSChandle<WSCbase>(target), false});
}

void set_wake_hook(void (*hook)()) { wake_hook = hook; }

// Runs the scheduled items due by now, earliest first; an item scheduled meanwhile for now waits
// for the next call.
std::size_t run_due() {
  std::size_t ran = 0;
  const TimePoint t = now();
  while (!schedule_.empty() && schedule_.begin()->first.first <= t) {
    auto node = schedule_.extract(schedule_.begin());
    Scheduled& item = node.mapped();
    if (item.targeted) --targeted_scheduled;
    ran += run_item(item);
  }
  return ran;
}

std::size_t run_pending() {
  std::size_t ran = 0;
  std::deque<Queued> batch;
  {
    std::lock_guard<std::mutex> hold(m);
    batch.swap(queue);
  }
  // Timers that fall due while a long batch runs tick between its posts, so queued work never
  // holds back the loop's timers (a liveness tick among them) for longer than one post takes.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) ran += run_due();
    ran += run_item(batch[i]);
  }
  return ran + run_due();
}

std::optional<TimePoint> next_due() {
  if (schedule_.empty()) return std::nullopt;
  return schedule_.begin()->first.first;
}

void wait_for_post(std::optional<TimePoint> deadline) {
  std::unique_lock<std::mutex> hold(m);
  if (deadline)
    posted.wait_until(hold, *deadline, [] { return !queue.empty(); });
  else
    posted.wait(hold, [] { return !queue.empty(); });
}

void run_while(const std::function<bool()>& keep_going) {
  while (keep_going()) {
    // After work the source gets a turn due at once (a backend reads its input in it), so that a
    // stream of posts from other threads never holds input back; with none it waits for work.
    const bool ran = run_pending() != 0;
    if (keep_going()) source->idle(ran ? std::optional<TimePoint>(now()) : next_due());
  }
}

void set_ending(bool on) { ending_ = on; }

bool ending() { return ending_; }

std::size_t pending_work() {
  std::lock_guard<std::mutex> hold(m);
  return queue.size() + schedule_.size();
}

void clear_pending() {
  std::deque<Queued> dropped;
  {
    std::lock_guard<std::mutex> hold(m);
    dropped.swap(queue);
  }
  std::erase_if(schedule_, [](const auto& entry) { return !entry.second.timer; });
  targeted_scheduled = 0;
}

namespace detail {

std::uint64_t next_serial() { return ++serial; }

void schedule(TimePoint due, std::uint64_t s, std::function<void()> f) {
  schedule_.emplace(std::make_pair(due, s), Scheduled{std::move(f), false, {}, true});
}

void unschedule(TimePoint due, std::uint64_t s) { schedule_.erase(std::make_pair(due, s)); }

void drop_work_of_deleted() {
  {
    std::lock_guard<std::mutex> hold(m);
    std::erase_if(queue, [](const Queued& q) { return q.targeted && !q.target; });
  }
  if (targeted_scheduled == 0) return;
  std::erase_if(schedule_, [](const auto& entry) {
    if (!entry.second.targeted || entry.second.target) return false;
    --targeted_scheduled;
    return true;
  });
}

}  // namespace detail
}  // namespace platform::toolkit

long WSGFclocktime() { return platform::toolkit::source->clock_ms(); }
