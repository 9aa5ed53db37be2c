#include "telmar/KAV-common.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/toolkit/loop.h"
#include "platform/toolkit/procedure.h"
#include "platform/toolkit/thread.h"
#include "telmar/KAV-logger.h"
#include "telmar/KAV-sysdep.h"

// ---- Timers ---------------------------------------------------------------------------------

void Mytimer::onActivate() {
  if (fired_) return;
  fired_ = true;
  setPropertyV("running", false);
  if (kind_ == 0 && fn_)
    fn_();
  else if (kind_ == 1 && fn_arg_)
    fn_arg_(arg_);
  WSCvtimer::onActivate();
  // Deleted from the loop once this tick has returned: the callback may have run a nested loop,
  // so the deletion is queued only now.
  platform::toolkit::post([this] { delete this; }, this);
}

namespace {

Mytimer* start_timer(int ms) {
  auto* timer = new Mytimer(nullptr, "Mytimer");
  timer->initialize();
  timer->setPropertyV("interval", ms);
  timer->setPropertyV("cont", false);
  return timer;
}

}  // namespace

void set_timer(void (*fn)(void*), void* arg, int ms) {
  Mytimer* timer = start_timer(ms);
  timer->kind_ = 1;
  timer->fn_arg_ = fn;
  timer->arg_ = arg;
  timer->setPropertyV("running", true);
}

void set_timer(void (*fn)(), int ms) {
  Mytimer* timer = start_timer(ms);
  timer->kind_ = 0;
  timer->fn_ = fn;
  timer->setPropertyV("running", true);
}

// ---- Task messages --------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kTaskMessageTag = 0x4B544D47;
constexpr std::size_t kTaskMessageMax = 1023;

// The targets, read and written under their lock by any thread.
struct TaskTargets {
  std::mutex lock;
  WSChandle<WSCbase> label;
  std::string socket_path;
};

TaskTargets& targets() {
  static TaskTargets t;
  return t;
}

void put_le32(std::vector<char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One datagram to the socket at path; true when the whole of it was delivered.
bool send_datagram(const std::string& path, const char* text) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const std::size_t length = std::strlen(text) + 1;
  std::vector<char> message;
  put_le32(message, kTaskMessageTag);
  put_le32(message, static_cast<std::uint32_t>(length));
  message.insert(message.end(), text, text + length);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace

void taskmessage_setdisplay(WSCbase* label) {
  TaskTargets& t = targets();
  std::lock_guard guard(t.lock);
  t.label = WSChandle<WSCbase>(label);
  if (!label) t.socket_path.clear();
}

void taskmessage_setdisplay_anotherwindow(const char* socket_path) {
  TaskTargets& t = targets();
  std::lock_guard guard(t.lock);
  t.socket_path = socket_path ? socket_path : "";
}

long taskmessage(long wait, const char* format, ...) {
  {
    TaskTargets& t = targets();
    std::lock_guard guard(t.lock);
    if (!t.label && t.socket_path.empty()) return 0;
  }
  char text[kTaskMessageMax + 1];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);  // cut to 1023 bytes
  va_end(args);
  return _taskmessage(wait, text);
}

long _taskmessage(long wait, const char* text) {
  WSChandle<WSCbase> label;
  std::string path;
  {
    TaskTargets& t = targets();
    std::lock_guard guard(t.lock);
    label = t.label;
    path = t.socket_path;
  }
  long result = 0;
  wsthread_sync::enter();
  WSCbase* shown = label.get();
  if (shown) shown->setPropertyV("labelString", text);
  wsthread_sync::leave();
  if (!shown) result = send_datagram(path, text) ? 1 : 0;
  if (wait >= 1) {
    wsthread_wait(wait);
    return 0;
  }
  return result;
}

// ---- Widget state ---------------------------------------------------------------------------

namespace {

// The descendants of widget that are not internal objects, in the toolkit's order, held weakly
// so that a procedure run on one of them may delete others.
std::vector<WSChandle<WSCbase>> descendants(WSCbase* widget) {
  std::vector<WSChandle<WSCbase>> out;
  for (WSCbase* child : widget->getAllChildren())
    if (!child->getInternalObject()) out.emplace_back(child);
  return out;
}

template <class F>
void for_each_descendant(WSCbase* widget, F f) {
  for (const WSChandle<WSCbase>& h : descendants(widget))
    if (WSCbase* w = h.get()) f(w);
}

}  // namespace

void setSensitive_recursive(WSCbase* widget, unsigned char sensitivity) {
  for_each_descendant(widget, [&](WSCbase* w) {
    const auto old = static_cast<unsigned char>(w->getPropertyV("det").getLong());
    w->setSensitive(sensitivity != 0);
    w->setVariantData("sensbk", old);
  });
}

void restoreSensitive_recursive(WSCbase* widget) {
  for_each_descendant(widget, [](WSCbase* w) {
    w->setSensitive(static_cast<unsigned char>(w->getVariantData("sensbk").getLong()) != 0);
  });
}

// The own flag is saved, not whether the widget is shown: a child of a hidden form keeps its
// own state through a save and restore.
void setVisible_recursive(WSCbase* widget, unsigned char visibility) {
  for_each_descendant(widget, [&](WSCbase* w) {
    w->setVariantData("visibk", static_cast<unsigned char>(w->getPropertyV("vis").getLong()));
    w->setVisible(visibility != 0);
  });
}

void restoreVisible_recursive(WSCbase* widget) {
  for_each_descendant(widget, [](WSCbase* w) {
    w->setVisible(static_cast<unsigned char>(w->getVariantData("visibk").getLong()) != 0);
  });
}

void exec_ep(WSCbase* widget, const char* name) {
  std::vector<WSChandle<WSCbase>> rest = descendants(widget);
  widget->execProcedure(name);
  for (const WSChandle<WSCbase>& h : rest)
    if (WSCbase* w = h.get()) w->execProcedure(name);
}

WSCbase* loadwindow(const char*) { return nullptr; }

// ---- Log, busy scope, exit guard ------------------------------------------------------------

Logger* log() {
  static Logger* const logger = new Logger(get_datadir() + "syslog");
  return logger;
}

namespace {

int sys_now_working_cnt = 0;

wsthread_mutex& ae_lock() {
  static wsthread_mutex lock;
  return lock;
}
int application_exit_sem = 0;

}  // namespace

_Class_SysNowWorking_::_Class_SysNowWorking_() { ++sys_now_working_cnt; }

_Class_SysNowWorking_::~_Class_SysNowWorking_() { --sys_now_working_cnt; }

bool _Class_SysNowWorking_::is_sys_now_working() { return sys_now_working_cnt > 0; }

void disallow_application_exit() {
  std::lock_guard guard(ae_lock());
  ++application_exit_sem;
}

void allow_application_exit() {
  std::lock_guard guard(ae_lock());
  --application_exit_sem;
}

bool can_application_exit() {
  std::lock_guard guard(ae_lock());
  return application_exit_sem == 0;
}

void KAV_object_hide(WSCbase* widget) { widget->setVisible(false); }

namespace {

const WSCfunctionRegister register_object_hide(KAV_object_hide, "KAV_object_hide");

}  // namespace
