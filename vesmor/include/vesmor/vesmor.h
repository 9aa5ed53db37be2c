// The embedding interface of the MIDI runtime: a host derives its application class from
// vesmor::AppBase, makes one application object with new, calls vesmor::boot with its script
// folder, then has forms evaluated (interpret) or script closures called (_set_argument,
// _funcall), and finally deletes the application object, which ends the runtime's work first;
// shutdown ends it earlier.
//
// Threads: one process-wide execution lock (exec_lock / exec_unlock, recursive) serialises every
// entry into script code. interpret, _set_argument and _funcall take it themselves; a host that
// pushes arguments holds it from its first _set_argument to its _funcall, and holds it around
// whatever it does with the evaluator get_evaluator() gives. Without an application object or
// an evaluator every call here answers false or does nothing.
#ifndef VESMOR_VESMOR_H
#define VESMOR_VESMOR_H

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <list>
#include <new>
#include <string>

#include "qo/element.h"

class QoEvaluatorBase;
class qo_closure_t;
namespace sm_thread {
class mutex_t;
}

// The runtime builds with hidden symbols; what this header declares is what it exports.
#pragma GCC visibility push(default)

namespace vesmor {

class AppBase;
void std_printf(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_printf(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
void warn_printf(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

// The application object. Its constructor makes it the runtime's application (a later one
// replaces an earlier one). The text functions and hooks may be called from any runtime thread.
//
// Deleting it (delete, std::unique_ptr, a std::shared_ptr made from new) first ends the runtime's
// work with it, as shutdown does, while the object is whole, and only then runs its destructors,
// so that no runtime thread reaches the object once they have begun. An object destroyed without
// being deleted (a local, a static, one made by std::make_shared) is past that point before
// AppBase learns of it: call shutdown before such an object goes. One destroyed while the runtime
// still runs with it ends the process (SIGABRT) with a message that names shutdown, or, when a
// runtime thread was writing through it as it went, with the C++ runtime's pure virtual call
// report. Deleting or destroying an object that a later one replaced leaves the runtime to that
// one.
class AppBase {
 public:
  AppBase();
  AppBase(AppBase const&) = delete;
  AppBase& operator=(AppBase const&) = delete;
  virtual ~AppBase();

  // The deletion described above; `align` for an over-aligned class.
  static void operator delete(AppBase* app, std::destroying_delete_t);
  static void operator delete(AppBase* app, std::destroying_delete_t, std::align_val_t align);
  // The global allocation, and its release when a constructor throws.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, std::align_val_t align);
  static void operator delete(void* p);
  static void operator delete(void* p, std::align_val_t align);

 protected:
  friend void std_printf(char const*, ...);
  friend void err_printf(char const*, ...);
  friend void warn_printf(char const*, ...);
  // Write text formatted like vprintf: ordinary text, errors, warnings. The last two write
  // through std_vprintf unless overridden.
  virtual void std_vprintf(char const* fmt, va_list ap) = 0;
  virtual void err_vprintf(char const* fmt, va_list ap);
  virtual void warn_vprintf(char const* fmt, va_list ap);

 public:
  virtual void on_evaluator_ready(QoEvaluatorBase* evaluator);
  virtual void on_app_ready();
  // Registers the host's built-ins (set_builtin_function); a name registered here replaces
  // the runtime's, and the standard library script already sees it.
  virtual void register_sysfuncs(QoEvaluatorBase* evaluator);
  // The value of a form that interpret evaluated without failure.
  virtual void on_success_interpreting(qo_element_t result);
  // A script error reached the top level: its message and one condition line per active call,
  // innermost first.
  virtual void on_error(char const* error_message, std::list<std::string> const& condition);
  // A script called break; the answer (nil by default) is the break's value.
  virtual qo_element_t on_break(QoEvaluatorBase* evaluator, std::list<std::string> const& condition);
  // A throw no script caught: its tag and value.
  virtual void on_capture_excepstion(qo_element_t type, qo_element_t value);
  // A script exited with a value. What ends with it is the host's choice (set_exit_ends_work,
  // and the evaluator's set_exit_ends_interpreting).
  virtual void on_exit(qo_element_t value);
};

// Starts the runtime with qo_lib_dir as the only script folder: the timer thread, the
// evaluator with every built-in, the host's register_sysfuncs, the standard library script
// "stdlib.qo", then on_evaluator_ready and on_app_ready. Does nothing without a folder, without
// an application object or while an evaluator exists. An allocation that fails while the
// evaluator is built throws std::bad_alloc and leaves no evaluator.
void boot(char const* qo_lib_dir);
// Evaluates one form at top level; true when it succeeded, and on_success_interpreting has
// had its value. A failure has been reported through the hooks.
bool interpret(qo_element_t sexp);
// Pushes one argument for the next _funcall.
void _set_argument(qo_element_t arg);
// Calls the closure with the n_arg arguments pushed last; its value goes to *retval_r when
// given (none after a failure). False when the call failed, which has been reported once.
bool _funcall(qo_closure_t* closure, int n_arg, qo_element_t* retval_r);

// Ends the runtime's work with the application object: under the execution lock, every callback
// and pending timer is cleared, every logical device is closed (its number freed) and its worker
// threads are joined, the evaluator is deleted and then the object is withdrawn. From then on no
// script code runs, no device opens, and text, traces and hooks reach the object no more; the
// object may be destroyed. Then, without the lock, it waits for the device programs of the
// closed devices to take what was sent to them, all at once: one that takes nothing for two
// seconds is given up. Called from the host's thread, outside script code. Deleting the
// application object does the same.
void shutdown();

// Whether a script's exit ends the runtime's work, as a host that ends its run there wants. On,
// from an exit on no callback or timer closure is called and no device sends, until shutdown
// (a send still answers as it would have). Off, as it starts, an exit reaches on_exit alone and
// callbacks, timers and sends go on. It holds for the process; an exit taken while it was off
// ends nothing. While the host requests an exit of the evaluator (set_exit_request) no callback
// or timer closure starts and a closure under way stops; off, each timer stays and runs again
// once the request is withdrawn, and a message passes on as one no callback takes; on, a timer
// that the request meets ends and a message is not passed on.
void set_exit_ends_work(bool on);

// The runtime's evaluator; null before boot and after shutdown.
QoEvaluatorBase* get_evaluator();
AppBase* _get_appbase();

void verbose_mode(bool v);
bool verbosep();
void get_version(int& major_r, int& minor_r);

void exec_lock();
void exec_unlock();
// Starts the timer thread with the given lock, once per process; boot calls it.
void init_timer(sm_thread::mutex_t* p);
// The folder where device programs listen; null or empty: VESMOR_VDEV_DIR, else the link
// layer's default. Set it before the first listing.
void set_vdev_dir(char const* dir);

// Whether the runtime has work pending that may still call scripts: a timer whose record is
// valid, or an open logical device. A host that lets the runtime run on waits while this holds.
bool work_pending();

// The changes of pending work, counted: each moment when pending work may have ended (the timer
// thread is left with no timer, callbacks were cleared, a device closed) or a host asked its
// waiter to look again (note_work_change); a repeating timer that goes on changes nothing.
// wait_for_work_change waits, without the execution lock, until the count is no longer `seen` or
// `deadline` (a steady-clock time) passes. A host reads the count, then work_pending, then waits: a
// change between the two is not missed, and nothing wakes it while nothing changes.
unsigned long long work_changes();
void note_work_change();
void wait_for_work_change(unsigned long long seen, std::chrono::steady_clock::time_point deadline);

}  // namespace vesmor

#pragma GCC visibility pop

#endif
