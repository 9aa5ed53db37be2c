// Window-procedure hooks and the application window.
#include "telmar/KAV-winsys.h"

#include <list>
#include <map>
#include <set>
#include <string>

#include "platform/toolkit/backend.h"
#include "platform/toolkit/services.h"
#include "platform/toolkit/window_state.h"
#include "telmar/KAV-wrapper.h"

namespace {

using TrigMap = std::map<unsigned, Trigger>;
std::map<long, TrigMap> TrigMapMap;
std::list<Trigger> missing;
// Widgets whose deletion drops their handlers.
std::set<const WSCbase*> watched;

// The window handle of widget: its top-level window's native id for a window, else the native
// id of the window it is drawn in; 0 while there is none.
long handle_of(WSCbase* widget) {
  if (dynamic_cast<WSCwindow*>(widget)) return WindowWrapper(widget).get_toplevel_hwnd();
  return Wrapper(widget).get_hwnd();
}

void forget(WSCbase* widget) {
  watched.erase(widget);
  std::erase_if(missing, [&](const Trigger& t) { return t.widget == widget; });
  for (auto it = TrigMapMap.begin(); it != TrigMapMap.end();) {
    std::erase_if(it->second, [&](const auto& entry) { return entry.second.widget == widget; });
    it = it->second.empty() ? TrigMapMap.erase(it) : std::next(it);
  }
}

void watch(WSCbase* widget) {
  if (watched.insert(widget).second) widget->addDeleteNotification(forget);
}

bool hook(long native_id, unsigned message, long* result) {
  return execute_WndProc(native_id, message, result);
}

const bool installed = [] {
  platform::toolkit::set_window_proc_hook(hook);
  return true;
}();

}  // namespace

void overwrite_WndProc(WSCbase* widget, unsigned message, long (*f)(WSCbase*)) {
  overwrite(widget, message, 0, reinterpret_cast<void*>(f));
}

void overwrite_WndProc(WSCbase* widget, unsigned message, void (*f)(WSCbase*)) {
  overwrite(widget, message, 1, reinterpret_cast<void*>(f));
}

void overwrite(WSCbase* widget, unsigned message, int kind, void* f) {
  if (!widget) return;
  watch(widget);
  const Trigger trigger{message, widget, kind, f};
  if (long id = handle_of(widget))
    TrigMapMap[id][message] = trigger;
  else
    missing.push_back(trigger);
}

bool execute_WndProc(long window, unsigned message, long* result) {
  for (auto it = missing.begin(); it != missing.end();) {
    if (long id = handle_of(it->widget)) {
      TrigMapMap[id][it->message] = *it;
      it = missing.erase(it);
    } else {
      ++it;
    }
  }
  auto table = TrigMapMap.find(window);
  if (table == TrigMapMap.end()) return false;
  auto entry = table->second.find(message);
  if (entry == table->second.end()) return false;
  const Trigger trigger = entry->second;
  if (trigger.kind == 0) {
    *result = reinterpret_cast<long (*)(WSCbase*)>(trigger.function)(trigger.widget);
  } else if (trigger.kind == 1) {
    reinterpret_cast<void (*)(WSCbase*)>(trigger.function)(trigger.widget);
    *result = 0;
  }
  return true;
}

void set_application_window(WSCwindow* window) { platform::toolkit::set_application_window(window); }

WSCwindow* get_application_window() { return platform::toolkit::application_window(); }

void test(long window) { platform::toolkit::alert(std::to_string(window), ""); }
