// timer: timed callbacks. A timer is a chain of intervals; the closure runs after the first,
// then after each following one, and after the last one again and again until the closure
// calls "midi::terminate-dispatching", exits, or its record is cleared. One timer thread keeps
// every timer in one queue ordered by due time and calls the closures under the execution lock.
//
// Every interval of a pending timer holds a registered callback record (the queue entry and
// the rest of its chain), so clearing callbacks counts and stops each. The request list and
// the queue are used only under the execution lock.
#ifndef VESMOR_TIMER_H
#define VESMOR_TIMER_H

#include <climits>
#include <list>
#include <map>
#include <memory>

#include "callbacks.h"
#include "sm_thread.h"

namespace vesmor {

// One interval of a timer that is not yet in the queue, with the intervals after it.
struct timer_request_info_t {
  timer_request_info_t(double real_sec, int msec) : real_sec(real_sec), msec(msec) {}
  timer_request_info_t(timer_request_info_t const&) = delete;
  timer_request_info_t& operator=(timer_request_info_t const&) = delete;
  // Frees the rest of the chain one link at a time, however long it is.
  ~timer_request_info_t();

  double real_sec;  // the interval as the script gave it
  int msec;         // the same in whole milliseconds
  callback_info_t cb_info;
  std::unique_ptr<timer_request_info_t> next;
};

// A timer waiting in the queue: its running interval and the rest of its chain.
struct timer_callback_info_t {
  timer_callback_info_t(double real_sec, int msec, sm_thread::time_point timeout)
      : real_sec(real_sec), msec(msec), timeout(timeout) {}
  timer_callback_info_t(timer_callback_info_t const&) = delete;
  timer_callback_info_t& operator=(timer_callback_info_t const&) = delete;

  double real_sec;
  int msec;
  callback_info_t cb_info;
  sm_thread::time_point timeout;  // the due time
  std::unique_ptr<timer_request_info_t> req;  // the next interval; null after the last one
};

// Due times are steady-clock ticks; equal keys keep their order of insertion.
using timer_key_t = sm_thread::time_point::rep;
using timer_queue_t = std::multimap<timer_key_t, std::unique_ptr<timer_callback_info_t>>;
using timer_requests_t = std::list<std::unique_ptr<timer_request_info_t>>;

extern timer_queue_t& timer_callback_que;
// Intervals to be put into the queue at the next pass.
extern timer_requests_t& timer_request_que;

// Wakes the timer thread when a request was added; used with the execution lock.
extern sm_thread::cond_t& __timer_cond;

// The largest interval in milliseconds.
constexpr int timer_msec_max = INT_MAX;

// Appends a chain to the request list and wakes the timer thread; under the execution lock.
void request_timer(std::unique_ptr<timer_request_info_t> chain);
// Whether a timer with a valid record is pending; under the execution lock.
bool timer_pending();

}  // namespace vesmor

#endif
