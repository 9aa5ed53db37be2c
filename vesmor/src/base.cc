// base: the embedding interface: the application object, start-up, evaluation entry points,
// text output, verbose tracing and the version.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common.h"
#include "midi.h"
#include "platform/link.h"
#include "platform/midi.h"
#include "processor.h"
#include "qo/qo.h"
#include "sm_thread.h"
#include "timer.h"

namespace vesmor {

namespace {

// The application object. Output may come from any runtime thread, also without the execution
// lock: each write holds `app_m` shared around its use of the object, which is changed under the
// execution lock with `app_m` held exclusively, so that once it is withdrawn no write is still
// inside it.
std::atomic<AppBase*> appbase{nullptr};
std::shared_mutex app_m;

// Makes `app` the application object (null: none).
void set_appbase(AppBase* app) {
  std::unique_lock lock(app_m);
  appbase = app;
}
std::atomic<bool> __verbose_mode{false};

// Holds the execution lock for its own lifetime.
using exec_guard = std::lock_guard<sm_thread::mutex_t>;

}  // namespace

AppBase::AppBase() {
  exec_guard lock(sm_thread::exec_mutex());
  set_appbase(this);
}

// The application is withdrawn before the evaluator goes, so that nothing the evaluator's
// teardown reports reaches an object whose derived part is already destroyed; the whole
// teardown runs under the lock, so no other thread is in script code meanwhile.
AppBase::~AppBase() {
  exec_guard lock(sm_thread::exec_mutex());
  if (appbase == this) set_appbase(nullptr);
  delete Processor::processor;
  Processor::processor = nullptr;
}

void shutdown() {
  exec_guard lock(sm_thread::exec_mutex());
  __close_all_devices();
  set_appbase(nullptr);
}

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
    if (!qo_lib_dir || !appbase || Processor::processor) return;
  }
  init_timer(&sm_thread::exec_mutex());
  // The port layer's and the link's lines join the verbose trace; a backend whose server went
  // away closes the devices on its ports.
  platform::midi::set_log_hook([](std::string_view line) {
    VESMOR_TRACE("midi", "%.*s", static_cast<int>(line.size()), line.data());
  });
  platform::midi::set_failure_hook(&ports_failed);
  platform::link::set_log_hook(
      [](std::string const& line) { VESMOR_TRACE("link", "%s\n", line.c_str()); });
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
    AppBase* app = appbase;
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
      delete processor;
      Processor::processor = nullptr;
      throw;
    }
  }
  if (AppBase* app = appbase) {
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
    AppBase* app = appbase;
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

QoEvaluatorBase* get_evaluator() {
  exec_guard lock(sm_thread::exec_mutex());
  return Processor::processor;
}

AppBase* _get_appbase() { return appbase; }

bool work_pending() {
  exec_guard lock(sm_thread::exec_mutex());
  return timer_pending() || open_device_count() > 0;
}

namespace {
// Never destroyed: callback records clear themselves, and note a change, while the process ends.
std::mutex& work_m = *new std::mutex;  // guards `work_change_count`
std::condition_variable& work_changed = *new std::condition_variable;
unsigned long long work_change_count = 0;
}  // namespace

unsigned long long work_changes() {
  std::lock_guard lk(work_m);
  return work_change_count;
}

void note_work_change() {
  {
    std::lock_guard lk(work_m);
    ++work_change_count;
  }
  work_changed.notify_all();
}

void wait_for_work_change(unsigned long long seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(work_m);
  const auto changed = [&] { return work_change_count != seen; };
  if (deadline == std::chrono::steady_clock::time_point::max())
    work_changed.wait(lk, changed);
  else
    work_changed.wait_until(lk, deadline, changed);
}

#define VESMOR_VPRINTF(fmt, writer)             \
  do {                                          \
    std::shared_lock lock(app_m);               \
    AppBase* app = appbase;                     \
    if (!app) return;                           \
    va_list ap;                                 \
    va_start(ap, fmt);                          \
    app->writer(fmt, ap);                       \
    va_end(ap);                                 \
  } while (0)

void std_printf(char const* fmt, ...) { VESMOR_VPRINTF(fmt, std_vprintf); }

void trace_line(char const* module, int line, char const* fmt, ...) {
  char head[64];
  const int length = std::snprintf(head, sizeof head, "%s:%d - ", module, line);
  std::string text(head, length > 0 ? std::min<std::size_t>(length, sizeof head - 1) : 0);
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int size = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (size > 0) {
    const std::size_t from = text.size();
    text.resize(from + size + 1);
    std::vsnprintf(text.data() + from, size + 1, fmt, again);
    text.resize(from + size);
  }
  va_end(again);
  std_printf("%s", text.c_str());
}
void err_printf(char const* fmt, ...) { VESMOR_VPRINTF(fmt, err_vprintf); }
void warn_printf(char const* fmt, ...) { VESMOR_VPRINTF(fmt, warn_vprintf); }

void verbose_mode(bool v) { __verbose_mode = v; }
bool verbosep() { return __verbose_mode; }

void get_version(int& major_r, int& minor_r) {
  major_r = 0;
  minor_r = 0;
}

void exec_lock() { sm_thread::exec_mutex().lock(); }
void exec_unlock() { sm_thread::exec_mutex().unlock(); }

}  // namespace vesmor
