// What the toolkit's own files share and nothing outside them sees.
#ifndef PLATFORM_TOOLKIT_INTERNAL_H
#define PLATFORM_TOOLKIT_INTERNAL_H

#include <cstdint>
#include <exception>
#include <functional>

#include "platform/sys.h"

class WSCbase;
class WSCclassInformation;
class WSCvariant;

namespace platform::toolkit::detail {

// Declares the widget properties every object has ("x", "y", "width", "height", "vis", "det")
// on the record of `WSCbase`.
void add_widget_properties(WSCclassInformation* base);
// A widget is being deleted: the backend and the model's slots (focus, capture, windows)
// forget it.
void widget_destroyed(WSCbase* widget);
// Tells the backend, if there is one, that a property of `widget` changed.
void tell_changed(WSCbase* widget, const char* name);
// The topmost shown widget at (x, y) on the screen: the deepest shown visual child of the
// topmost shown window there (later children lie above earlier ones); null over no window.
WSCbase* widget_at(long x, long y);
// The input's part of deleting a widget.
void input_forget(WSCbase* widget);

// The colour number of `color`: a name or "#rrggbb" (given a number when new), or a number a
// colour has; 0 stays 0 (no colour of its own). -1 for anything else.
short color_number(const WSCvariant& color);

// Drops the queued and delayed posts whose target has been deleted.
void drop_work_of_deleted();

// A serial number for ordering: timers take one when created, delayed posts when posted.
std::uint64_t next_serial();
// Puts a timer's tick `f` on the schedule at (due, serial); the timer removes it when it stops.
void schedule(sys::TimePoint due, std::uint64_t serial, std::function<void()> f);
void unschedule(sys::TimePoint due, std::uint64_t serial);

// Writes "procedure %s: %s" and a line feed to standard error.
void report_exception(const char* name, const char* what);

// Runs `f()` as the procedure named `name`: an exception it throws is reported and goes no
// further.
template <class F>
void guarded(const char* name, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    report_exception(name, e.what());
  } catch (...) {
    report_exception(name, "unknown exception");
  }
}

}  // namespace platform::toolkit::detail

#endif  // PLATFORM_TOOLKIT_INTERNAL_H
