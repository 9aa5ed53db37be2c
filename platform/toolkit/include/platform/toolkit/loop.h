// The toolkit's loop and time: the time source (real, or one a test injects), posts of functions
// onto the GUI thread, the schedule of timers and delayed posts, and the loop that runs them.
//
// The GUI thread runs the loop; every item it runs (a post, a timer tick) runs holding the GUI
// lock (`wsthread_sync`). `post` may be called from any thread; everything else here belongs to
// the GUI thread or to a thread holding the GUI lock.
#ifndef PLATFORM_TOOLKIT_LOOP_H
#define PLATFORM_TOOLKIT_LOOP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/sys.h"

class WSCbase;

// Milliseconds since local midnight, by the time source.
long WSGFclocktime();

namespace platform::toolkit {

using sys::Duration;
using sys::TimePoint;

// Where the toolkit takes its time from. The real one is the steady clock for deadlines and the
// local wall clock for `WSGFclocktime`; a test injects one it moves by hand.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // The time deadlines are measured on.
  virtual TimePoint now() = 0;
  // Milliseconds since local midnight; by default, by the local wall clock.
  virtual long clock_ms();
  // Called by a nested loop with nothing to run; `next_due` is the earliest scheduled item.
  // Returns after waiting for work (the real source sleeps until a post or `next_due`). Also
  // called after each run of work with `next_due` now: a turn that does not wait for work, in
  // which a backend handles its input.
  virtual void idle(std::optional<TimePoint> next_due) = 0;
};

// Injects a time source; null restores the real one. The caller keeps it alive while injected.
void set_time_source(TimeSource* source);
TimePoint now();

// Appends `f` to the GUI thread's queue: posts run in posting order, each thread's in the order it
// posted. Any thread may post. With a `target`, the post is dropped if the target is deleted
// first (the GUI thread, or a thread holding the GUI lock, posts with a target).
void post(std::function<void()> f, WSCbase* target = nullptr);
// Schedules `f` to run `delay` after now, like a one-shot timer; dropped if `target` is deleted
// first. GUI thread (or GUI lock) only.
void post_after(Duration delay, std::function<void()> f, WSCbase* target = nullptr);
// Called, on the posting thread, after each post: the drawing backend wakes its loop with it.
void set_wake_hook(void (*hook)());

// Runs what is due now: the posts queued when it starts, in order, and between two of them and
// after the last the scheduled items due by then, earliest first (equal times in creation order),
// so a long run of posts never holds back a timer by more than one post. Answers how many ran.
std::size_t run_pending();
// The earliest scheduled item's due time; none when nothing is scheduled.
std::optional<TimePoint> next_due();
// Waits on the real clock until a post is queued or `deadline` passes (no deadline: until a post).
void wait_for_post(std::optional<TimePoint> deadline);
// A (nested) loop: runs pending work while `keep_going()` holds, idling through the time source
// when there is none and giving it a turn after each run, so that a stream of posts from other
// threads never holds the backend's input back. Timers tick and posts run inside it.
void run_while(const std::function<bool()>& keep_going);

// The program is ending (a signal asked it to): every modal loop ends as cancelled, a dialog
// up is hidden and answers 0, a file dialog none, and no new one starts, so that the program's
// own loop is reached and stops. Off until set; a program (or a test) that goes on sets it off.
void set_ending(bool on);
bool ending();

// How many posts are queued and items scheduled (timers armed, delayed posts).
std::size_t pending_work();
// Drops every queued post and scheduled delayed post (the model's reset).
void clear_pending();

}  // namespace platform::toolkit

#endif  // PLATFORM_TOOLKIT_LOOP_H
