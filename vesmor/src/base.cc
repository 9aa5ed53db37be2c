// base: the embedding interface: the application object, start-up, evaluation entry points,
// shutdown and the version. Text output, verbose tracing, the count of work changes and the
// execution lock are the processor layer's (common.cc, sm_thread.cc).
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "callbacks.h"
#include "common.h"
#include "list_info.h"
#include "midi.h"
#include "platform/link.h"
#include "platform/midi.h"
#include "processor.h"
#include "qo/qo.h"
#include "sm_thread.h"
#include "timer.h"

namespace vesmor {

namespace {

// Holds the execution lock for its own lifetime.
using exec_guard = std::lock_guard<sm_thread::mutex_t>;

// Ends the process's evaluator, under the execution lock: its callbacks are cleared, then the
// devices, whose workers call into it, are closed, then it goes, and with it any exit it took.
void end_processor() {
  exec_guard lock(sm_thread::exec_mutex());
  clear_callbacks();
  __close_all_devices();
  delete Processor::processor;
  Processor::processor = nullptr;
  Processor::exit_taken = false;
}

// Ends the runtime's work with `app` when it is the application, or with whichever is when it is
// null: the evaluator and the devices go under the execution lock, then the closed devices'
// output to their device programs ends, while the application is still set so that what those
// ends say (a delivery given up) reaches it, and then no application is set.
void end_runtime(AppBase* app) {
  {
    exec_guard lock(sm_thread::exec_mutex());
    AppBase* const current = _get_appbase();
    if (app && app != current) return;
    app = current;
    end_processor();
  }
  // All devices at once, while no other runtime work waits for the lock.
  wait_closed_devices();
  exec_guard lock(sm_thread::exec_mutex());
  if (app && _get_appbase() == app) set_appbase(nullptr);
}

// Deletes an application object: the runtime's work with it ends, as shutdown ends it, before any
// of its destructors runs, while it is whole, so that what the teardown reports still reaches it
// and no runtime thread reaches it afterwards. An object that is no longer the application (a
// later one replaced it) leaves the runtime to the one that replaced it. `align` is the
// allocation's alignment when it was over-aligned.
template <class... Align>
void delete_app(AppBase* app, Align... align) {
  void* whole = dynamic_cast<void*>(app);
  end_runtime(app);
  app->~AppBase();
  ::operator delete(whole, align...);
}

// Ends the process: an application object was destroyed, without being deleted, while the
// runtime still ran with it. Its derived part is gone already and runtime threads may write into
// it at any moment, so going on would crash in some runs and not in others.
[[noreturn]] void destroyed_while_running() {
  std::fputs(
      "vesmor: the application object was destroyed while the runtime ran with it; call "
      "vesmor::shutdown() before destroying an application object that is not deleted (a local, "
      "a static or a std::make_shared one)\n",
      stderr);
  std::abort();
}

}  // namespace

AppBase::AppBase() {
  exec_guard lock(sm_thread::exec_mutex());
  set_appbase(this);
}

void* AppBase::operator new(std::size_t size) { return ::operator new(size); }
void* AppBase::operator new(std::size_t size, std::align_val_t align) {
  return ::operator new(size, align);
}
void AppBase::operator delete(void* p) { ::operator delete(p); }
void AppBase::operator delete(void* p, std::align_val_t align) { ::operator delete(p, align); }

void AppBase::operator delete(AppBase* app, std::destroying_delete_t) { delete_app(app); }

void AppBase::operator delete(AppBase* app, std::destroying_delete_t, std::align_val_t align) {
  delete_app(app, align);
}

// Only a delete or shutdown ends the runtime's work, while the object is whole; an object that a
// later one replaced leaves the runtime to it. One that is still the application here was
// destroyed in place without shutdown: it is withdrawn at once, before anything waits, so that
// no write starts on what is left of it, and when the runtime runs with it the process ends.
AppBase::~AppBase() {
  if (!withdraw_appbase_now(this)) return;
  exec_guard lock(sm_thread::exec_mutex());
  if (Processor::processor) destroyed_while_running();
}

void shutdown() { end_runtime(nullptr); }

void AppBase::err_vprintf(char const* fmt, va_list ap) { std_vprintf(fmt, ap); }
void AppBase::warn_vprintf(char const* fmt, va_list ap) { std_vprintf(fmt, ap); }
void AppBase::on_evaluator_ready(QoEvaluatorBase*) {}
void AppBase::on_app_ready() {}
void AppBase::register_sysfuncs(QoEvaluatorBase*) {}
void AppBase::on_success_interpreting(qo_element_t) {}
void AppBase::on_error(char const*, std::list<std::string> const&) {}
qo_element_t AppBase::on_break(QoEvaluatorBase*, std::list<std::string> const&) {
  return qo_element_t();
}
void AppBase::on_capture_excepstion(qo_element_t, qo_element_t) {}
void AppBase::on_exit(qo_element_t) {}

void boot(char const* qo_lib_dir) {
  {
    exec_guard lock(sm_thread::exec_mutex());
    if (!qo_lib_dir || !_get_appbase() || Processor::processor) return;
  }
  init_timer(&sm_thread::exec_mutex());
  // The port layer's and the link's lines join the verbose trace; the port layer's warnings
  // (input it lost) and a refused link folder are said at once; a backend whose server went away
  // closes the devices on its ports.
  platform::midi::set_log_hook([](std::string_view line) {
    VESMOR_TRACE("midi", "%.*s", static_cast<int>(line.size()), line.data());
  });
  platform::midi::set_warning_hook([](std::string_view line) {
    vesmor::warn_printf("%.*s", static_cast<int>(line.size()), line.data());
  });
  platform::midi::set_failure_hook(&ports_failed);
  platform::link::set_log_hook(&link_said);
  VESMOR_TRACE("base", "Qo::initialize()\n");
  Qo::initialize();
  Qo::add_search_path(qo_lib_dir, false);
  VESMOR_TRACE("base", "building Processor");
  Processor* processor;
  {
    // From here the runtime's threads may find the evaluator: it is built and prepared under
    // the lock, which is let go before the hooks, so that a host whose on_app_ready runs its
    // own loop does not starve them.
    exec_guard lock(sm_thread::exec_mutex());
    AppBase* app = _get_appbase();
    if (!app || Processor::processor) return;
    processor = Processor::processor = new Processor;
    try {
      app->register_sysfuncs(processor);
      if (verbosep()) std_printf(" ...DONE\n");
      VESMOR_TRACE("base", "Processor::prepare() begins\n");
      processor->prepare();
      VESMOR_TRACE("base", "Processor::prepare() done\n");
    } catch (...) {
      // An evaluator is there whole or not at all.
      end_processor();
      throw;
    }
  }
  if (AppBase* app = _get_appbase()) {
    app->on_evaluator_ready(processor);
    app->on_app_ready();
  }
}

bool interpret(qo_element_t sexp) {
  exec_guard lock(sm_thread::exec_mutex());
  Processor* processor = Processor::processor;
  bool ok = false;
  if (processor) {
    qo_element_t result;
    ok = processor->evaluate(sexp, true, &result, false);
    AppBase* app = _get_appbase();
    if (ok && app) app->on_success_interpreting(result);
  }
  sexp.nil();  // the caller's copy is dropped under the lock
  return ok;
}

void _set_argument(qo_element_t arg) {
  exec_guard lock(sm_thread::exec_mutex());
  if (Processor* processor = Processor::processor) processor->set_argument(arg);
  arg.nil();
}

bool _funcall(qo_closure_t* closure, int n_arg, qo_element_t* retval_r) {
  exec_guard lock(sm_thread::exec_mutex());
  Processor* processor = Processor::processor;
  qo_element_t fn;  // nil, no function, for a null closure
  if (closure) fn.set_dynamic(closure);
  qo_element_t value;
  value.none();
  if (processor) {
    VESMOR_TRACE("base", "call %s\n", fn.show(false).c_str());
    value = processor->funcall(fn, n_arg, false);
  }
  if (retval_r) *retval_r = value;
  if (!processor) return false;
  if (value.is_none()) {
    VESMOR_TRACE("base", "Error detected: call error handler\n");
    processor->call_error_handler();
    return false;
  }
  VESMOR_TRACE("base", "returned from %s\n", fn.show(false).c_str());
  return true;
}

void set_exit_ends_work(bool on) { Processor::exit_ends_work = on; }

QoEvaluatorBase* get_evaluator() {
  exec_guard lock(sm_thread::exec_mutex());
  return Processor::processor;
}

bool work_pending() {
  exec_guard lock(sm_thread::exec_mutex());
  return timer_pending() || open_device_count() > 0;
}

void get_version(int& major_r, int& minor_r) {
  major_r = 0;
  minor_r = 0;
}

}  // namespace vesmor
