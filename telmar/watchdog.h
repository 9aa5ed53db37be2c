// The liveness watchdog: the 600 ms timer `maivtim_000` counts its ticks on the GUI thread, and a
// thread of its own, started by the first tick, checks after every five waits of 1000 ms that the
// count has moved since the previous check; when it has not, the GUI thread has stopped running
// the loop and the process is aborted.
#ifndef TELMAR_WATCHDOG_H
#define TELMAR_WATCHDOG_H

#include <functional>

class WSCbase;

// The WSEV_ACTIVATE procedure of `maivtim_000`: starts the watchdog on the first tick, then counts.
void active_timer_activate(WSCbase*);
// Its WSEV_INITIALIZE procedure: nothing to do.
void active_timer_initialized(WSCbase*);
// The watchdog thread's function.
void active_checker_thread(void*);

// What the watchdog waits with and how it ends the process: by default a sleep and std::abort.
// A test gives its own; `wake` ends a wait in progress so that `stop_watchdog` can end the
// thread. An abort that returns ends the watchdog thread.
struct WatchdogHooks {
  std::function<void(long ms)> wait;
  std::function<void()> abort;
  std::function<void()> wake;
};
void set_watchdog_hooks(WatchdogHooks hooks);
// Whether the watchdog thread runs.
bool watchdog_running();
// Ends the watchdog thread (waking it through the hooks) and waits for it; puts the counters and
// the first-tick flag back to how the process starts.
void stop_watchdog();

#endif  // TELMAR_WATCHDOG_H
