// common: the registration lists of the runtime's modules, the application object as the
// runtime's threads reach it, text output, verbose tracing and the count of work changes.
#include "common.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace vesmor {

std::list<func_register_t>& vesmor_funcs(vesmor_module_t module) {
  static std::list<func_register_t> lists[VESMOR_FUNCS_MODULES];
  return lists[module];
}

namespace {

// The application object. Output may come from any runtime thread, also without the execution
// lock: each write holds `app_m` shared around its use of the object, which is changed under the
// execution lock with `app_m` held exclusively, so that once it is withdrawn no write is still
// inside it.
std::atomic<AppBase*> appbase{nullptr};
std::shared_mutex app_m;

std::atomic<bool> __verbose_mode{false};

// Never destroyed: callback records clear themselves, and note a change, while the process ends.
std::mutex& work_m = *new std::mutex;  // guards `work_change_count`
std::condition_variable& work_changed = *new std::condition_variable;
unsigned long long work_change_count = 0;

}  // namespace

void set_appbase(AppBase* app) {
  std::unique_lock lock(app_m);
  appbase = app;
}

bool withdraw_appbase_now(AppBase* app) { return appbase.compare_exchange_strong(app, nullptr); }

AppBase* _get_appbase() { return appbase; }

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

#define VESMOR_VPRINTF(fmt, writer) \
  do {                              \
    std::shared_lock lock(app_m);   \
    AppBase* app = appbase;         \
    if (!app) return;               \
    va_list ap;                     \
    va_start(ap, fmt);              \
    app->writer(fmt, ap);           \
    va_end(ap);                     \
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

}  // namespace vesmor
