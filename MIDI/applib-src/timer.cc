// timer: the timer thread and its queues. The thread starts once per process and is never
// stopped; each pass of its loop holds the execution lock except while it waits.
#include "timer.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "dispatch.h"
#include "processor.h"
#include "qo/eval.h"
#include "vesmor/vesmor.h"

namespace vesmor {

// The queues, the condition and the lock are never destroyed: the timer thread may use them
// while the process ends.
timer_queue_t& timer_callback_que = *new timer_queue_t;
timer_requests_t& timer_request_que = *new timer_requests_t;
sm_thread::cond_t& __timer_cond = *new sm_thread::cond_t;

namespace {

using namespace std::chrono_literals;

sm_thread::mutex_t* __exec_mutex = nullptr;

timer_key_t key_of(sm_thread::time_point t) { return t.time_since_epoch().count(); }
sm_thread::time_point time_of(timer_key_t key) {
  return sm_thread::time_point(sm_thread::time_point::duration(key));
}

// Calls the closure of a due entry with the interval that ran out; true when the timer stops.
// After an exit that ended the runtime's work the closure is not called and the timer stops.
// While the host requests an exit the closure is not called either: the timer skips the beat
// and goes on, to run again once the request is withdrawn, unless the host ends the work at an
// exit.
bool call_for_timer(callback_info_t const& cb_info, double real_sec) {
  if (Processor::exit_taken) return true;
  if (Processor::processor->exit_requested()) return Processor::exit_ends_work;
  callback_t holder(cb_info.get(nullptr, nullptr));  // survives the record's clearing
  Processor::processor->set_argument(qo_element_t().floatnum(real_sec));
  continue_dispatching = true;
  return call(holder, 1, "<timer callback>");
}

// The request that follows a due entry whose timer goes on: the rest of its chain, or a copy of
// the last interval, which repeats.
std::unique_ptr<timer_request_info_t> next_request(timer_callback_info_t& entry) {
  if (entry.req) return std::move(entry.req);
  auto repeat = std::make_unique<timer_request_info_t>(entry.real_sec, entry.msec);
  repeat->cb_info.assign(entry.cb_info);
  return repeat;
}

// Walks the queue from its first entry: drops the cleared ones, calls the due ones and stops at
// the first that is not due. Nothing is called while there is no evaluator.
void call_due_entries(sm_thread::time_point now) {
  const timer_key_t now_key = key_of(now);
  for (auto it = timer_callback_que.begin(); it != timer_callback_que.end();) {
    timer_callback_info_t& entry = *it->second;
    if (entry.cb_info.valid()) {
      if (it->first >= now_key || !Processor::processor) break;
      // Only this thread changes the queue, so the entry stays while its closure runs.
      const bool stops = call_for_timer(entry.cb_info, entry.real_sec);
      if (!stops && entry.cb_info.valid()) timer_request_que.push_back(next_request(entry));
    }
    it = timer_callback_que.erase(it);
  }
}

// Moves every request, in list order, into the queue, due one interval after now.
void queue_requests(sm_thread::time_point now) {
  for (std::unique_ptr<timer_request_info_t>& request : timer_request_que) {
    const auto due = now + std::chrono::milliseconds(request->msec);
    auto entry = std::make_unique<timer_callback_info_t>(request->real_sec, request->msec, due);
    entry->cb_info.assign(request->cb_info);
    entry->req = std::move(request->next);
    timer_callback_que.emplace(key_of(due), std::move(entry));
  }
  timer_request_que.clear();
}

// One pass. Every pass walks the due entries: a signal only ends the wait early, so a steady
// stream of new timers cannot keep due ones from running. With nothing queued, or no evaluator
// to call, the pass waits for a signal alone: an idle runtime's timer thread never wakes. A
// pass that leaves no timer pending tells a host waiting for the work to end.
void timer_pass(sm_thread::mutex_t& lock) {
  std::lock_guard<sm_thread::mutex_t> guard(lock);
  if (timer_callback_que.empty() || !Processor::processor)
    __timer_cond.wait(lock);
  else
    __timer_cond.timedwait(lock, time_of(timer_callback_que.begin()->first));
  const sm_thread::time_point now = platform::sys::now();
  call_due_entries(now);
  queue_requests(now);
  if (!timer_pending()) vesmor::note_work_change();
}

void timer_loop() {
  static sm_thread::script_thread self;
  self.list();
  for (;;) timer_pass(*__exec_mutex);
}

// Whether the entry or request holds a valid record.
template <class Holder>
bool valid(std::unique_ptr<Holder> const& holder) {
  return holder->cb_info.valid();
}

}  // namespace

timer_request_info_t::~timer_request_info_t() {
  while (next) next = std::move(next->next);
}

void request_timer(std::unique_ptr<timer_request_info_t> chain) {
  timer_request_que.push_back(std::move(chain));
  __timer_cond.signal();
}

bool timer_pending() {
  for (auto const& request : timer_request_que)
    if (valid(request)) return true;
  for (auto const& queued : timer_callback_que)
    if (valid(queued.second)) return true;
  return false;
}

void init_timer(sm_thread::mutex_t* p) {
  if (!p) return;
  static std::once_flag started;
  std::call_once(started, [p] {
    __exec_mutex = p;
    platform::sys::start_thread(timer_loop).detach();
  });
}

}  // namespace vesmor
