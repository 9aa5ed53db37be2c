/*
 * Holds shared services of the user interface: one-shot timers, task messages, saving and
 * restoring widget state, a busy cursor, an exit guard, message boxes and a brief message window.
 * A task message goes to a label if one is set and alive, else as a datagram to a local socket.
 * Message boxes are made on first use and reused; reform_text sizes them and _messagebox_popup
 * runs them, remembering where the last one closed. The message window stays up until the last of
 * its timers has fired. The message targets and the exit count have locks of their own; the dialog
 * state has none.
 */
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

#include "forms.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/procedure.h"
#include "platform/toolkit/string.h"
#include "platform/toolkit/thread.h"
#include "telmar/KAV-logger.h"
#include "telmar/KAV-mapper.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/KAV-wrapper.h"
#include "telmar/texts.h"

// ---- Timers ---------------------------------------------------------------------------------

Mytimer::~Mytimer() {
  // Once the timer has fired, the argument is the callback's to release; free_arg_ runs only for a
  // timer deleted before its tick.
  if (!fired_ && free_arg_) free_arg_(arg_);
}

void Mytimer::onActivate() {
  // The flag is set before the callback runs, so a second tick arriving from a nested loop inside
  // the callback is turned away here.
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

void set_timer(void (*fn)(void*), void* arg, int ms, void (*free_arg)(void*)) {
  Mytimer* timer = start_timer(ms);
  timer->kind_ = 1;
  timer->fn_arg_ = fn;
  timer->arg_ = arg;
  timer->free_arg_ = free_arg;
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
  // The length counts the closing null byte: "abc" gives length 4 and a datagram of 12 bytes, 4 of
  // tag, 4 of length and 4 of text.
  const std::size_t length = std::strlen(text) + 1;
  std::vector<char> message;
  put_le32(message, kTaskMessageTag);
  put_le32(message, static_cast<std::uint32_t>(length));
  message.insert(message.end(), text, text + length);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // With MSG_DONTWAIT a receiver whose queue is full makes the send fail at once instead of
  // holding up the task; the message is then dropped, not retried.
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace

// A null label switches task messages off altogether, so a socket path that is to stay must be set
// after such a call. Setting a real label keeps the path, which serves again should the label be
// deleted.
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
    // With no target the call returns at once, without the wait. The block ends the lock before
    // _taskmessage, which takes the same non-recursive mutex again.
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

// Returns 1 only when the text went out whole as a datagram and wait is below 1. Text shown in the
// label gives 0, and so does every call that waits, whether or not the sending worked.
long _taskmessage(long wait, const char* text) {
  WSChandle<WSCbase> label;
  std::string path;
  {
    // Both targets are copied so that this lock is released before wsthread_sync is entered; this
    // function holds only one of the two at a time.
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

// Only the descendants change, not the widget itself. Each old flag is read before setSensitive
// and kept under sensbk, a single slot: a second call before restoreSensitive_recursive saves the
// already changed flags over the first ones, so saves do not nest.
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
  // Listed before the widget's own procedure runs, because that may delete the widget. Children it
  // creates are therefore not in the list and do not get the procedure run.
  std::vector<WSChandle<WSCbase>> rest = descendants(widget);
  widget->execProcedure(name);
  for (const WSChandle<WSCbase>& h : rest)
    if (WSCbase* w = h.get()) w->execProcedure(name);
}

WSCbase* loadwindow(const char*) { return nullptr; }

// ---- Log, busy scope, exit guard ------------------------------------------------------------

Logger* log() {
  // Made on the first call and never deleted, so it outlives the static objects destroyed at exit.
  // The data directory is asked for only that once; a later change does not move the log.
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

// Scopes nest: an inner one remembers the wait cursor and puts it back, and the outermost restores
// the original. They must therefore end in the reverse order of their making.
_Class_SysNowWorking_::_Class_SysNowWorking_() : previous_(platform::toolkit::mouse_cursor()) {
  ++sys_now_working_cnt;
  platform::toolkit::set_cursor(platform::toolkit::Cursor::wait);
}

_Class_SysNowWorking_::~_Class_SysNowWorking_() {
  --sys_now_working_cnt;
  platform::toolkit::set_cursor(previous_);
}

bool _Class_SysNowWorking_::is_sys_now_working() { return sys_now_working_cnt > 0; }

// Calls are counted, and each needs its own allow_application_exit. can_application_exit asks for
// exactly 0: after two calls here and one allow the count is 1 and exit stays barred, and an
// unpaired allow brings it to -1, which bars it too.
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

// ---- Message dialogs and the message window ----------------------------------------------------

namespace {

// A handle tests false once its object is deleted, which is how ensure notices that a form must be
// made again.
WSChandle<WSCdialog> msgdlg1, msgdlg2, msgdlg3;
WSChandle<WSCbase> msgdlg1_text, msgdlg2_text, msgdlg3_text;
WSChandle<WSCwindow> messagewnd;
WSChandle<WSCbase> newfrm0, messagewnd_text;

// Where and when the last message dialog closed.
int prev_clock = 0;
// The right and lower edges of that dialog, its x + width and y + height.
int bottom_x = 0, bottom_y = 0;

int msgwnd_count = 0;

using telmar::forms::bind;
using telmar::forms::set_all;

// One of the three message dialogs: its buttons beyond OK, its place and width.
void create_msgdlg(WSChandle<WSCdialog>& dialog_global, WSChandle<WSCbase>& text_global,
                   const char* name, const char* text_name, bool no, bool cancel, short x, short y,
                   short width) {
  auto* dialog = new WSCdialog(nullptr, name);
  dialog_global = WSChandle<WSCdialog>(dialog);
  dialog->initialize();
  set_all(dialog, {{"workBackColor", "#ffffff"}});
  if (!no) dialog->setPropertyV("no", 0);
  if (!cancel) dialog->setPropertyV("cancel", 0);
  set_all(dialog, {{"modal", 1},
                   {"name", name},
                   {"titleString", "MessageDialog"},
                   {"x", x},
                   {"y", y},
                   {"width", width},
                   {"height", 179},
                   {"backColor", "#ffffff"},
                   {"topShadowColor", "#ffffff"},
                   {"bottomShadowColor", "#ffc0ff"},
                   {"titleBar", 2}});
  bind(dialog, WSEV_ACTIVATE, KAV_object_hide, "KAV_object_hide");
  bind(dialog, WSEV_VISIBLE_CH, mapper_push, "mapper_push");
  auto* label = new WSCvlabel(dialog, text_name);
  text_global = label->handle();
  label->initialize();
  // The height of 141 and the 38 of anchorBottom make up the dialog's 179. _messagebox_popup sets
  // the text, the width and both heights again before each showing.
  set_all(label, {{"shadowType", 0},
                  {"backColor", "#fff4e4"},
                  {"labelString", "Message Text"},
                  {"gradation", 6},
                  {"name", text_name},
                  {"vis", 1},
                  {"width", width},
                  {"height", 141},
                  {"foreColor", "#323232"},
                  {"anchorBottom", 38},
                  {"anchorTopFlag", 1},
                  {"anchorBottomFlag", 1},
                  {"anchorLeftFlag", 1},
                  {"anchorRightFlag", 1}});
}

void _create_win_msgdlg1() {
  create_msgdlg(msgdlg1, msgdlg1_text, "msgdlg1", "msgdlg1_text", false, false, 342, 59, 476);
}
void _create_win_msgdlg2() {
  create_msgdlg(msgdlg2, msgdlg2_text, "msgdlg2", "msgdlg2_text", false, true, 332, 49, 476);
}
void _create_win_msgdlg3() {
  create_msgdlg(msgdlg3, msgdlg3_text, "msgdlg3", "msgdlg3_text", true, true, 342, 59, 287);
}

void _create_win_messagewnd() {
  auto* window = new WSCwindow(nullptr, "messagewnd");
  messagewnd = WSChandle<WSCwindow>(window);
  window->initialize();
  set_all(window, {{"name", "messagewnd"},
                   {"titleString", "title8"},
                   {"x", 299},
                   {"y", 37},
                   {"width", 345},
                   {"height", 67},
                   {"shadowThickness", 2},
                   {"backColor", "#f0f0f0"},
                   {"topShadowColor", "#ffffff"},
                   {"bottomShadowColor", "#c8c8c8"},
                   {"titleBar", 6},
                   {"indicatorOn", 0},
                   {"margin", 0},
                   {"marginLeft", 0}});
  auto* form = new WSCform(window, "newfrm0");
  newfrm0 = form->handle();
  form->initialize();
  set_all(form, {{"name", "newfrm0"},
                 {"x", 0},
                 {"y", 0},
                 {"width", 345},
                 {"height", 67},
                 {"foreColor", "#808080"},
                 {"backColor", "#f0f0f0"},
                 {"topShadowColor", "#ffffff"},
                 {"bottomShadowColor", "#c8c8c8"},
                 {"shadowType", 4},
                 {"vis", 1},
                 {"gradation", 5},
                 {"anchorTopFlag", 1},
                 {"anchorBottomFlag", 1},
                 {"anchorLeftFlag", 1},
                 {"anchorRightFlag", 1}});
  auto* label = new WSCvlabel(form, "messagewnd_text");
  messagewnd_text = label->handle();
  label->initialize();
  set_all(label, {{"shadowType", -1},
                  {"labelString", "message"},
                  {"font", 3},
                  {"name", "messagewnd_text"},
                  {"vis", 1},
                  {"x", 5},
                  {"y", 6},
                  {"width", 333},
                  {"height", 56},
                  {"foreColor", "#800000"}});
}

// Makes a form on first use (or again after it was deleted).
template <class T>
T* ensure(const WSChandle<T>& global, void (*create)()) {
  // create must store its new object in this same global, since the result is read back from it
  // after the call.
  if (!global) {
    create();
    WSGIappObjectList()->execInitialize();
  }
  return global.get();
}

void report_log_open_failure(const char* path) {
  messagebox_Ok(path, "failed", telmar::texts::understood);
}

}  // namespace

void connect_log_report() { set_logger_open_failure(report_log_open_failure); }

int messagebox_Ok(const char* title, const char* text, const char* ok) {
  WSCdialog* dialog = ensure(msgdlg1, _create_win_msgdlg1);
  dialog->setPropertyV("okString", ok);
  return _messagebox_popup(dialog, msgdlg1_text.get(), 1, title, text);
}

// Borrows the dialog of messagebox_OkCancel, its cancel button carrying the text for no. Status 0
// is turned into 2, so callers never get 0 from here; a dialog deleted while it was up also comes
// back as 2.
int messagebox_OkNo(const char* title, const char* text, const char* ok, const char* no) {
  WSCdialog* dialog = ensure(msgdlg2, _create_win_msgdlg2);
  dialog->setPropertyV("okString", ok);
  dialog->setPropertyV("cancelString", no);
  const int status = _messagebox_popup(dialog, msgdlg2_text.get(), 2, title, text);
  return status == 0 ? 2 : status;
}

int messagebox_OkCancel(const char* title, const char* text, const char* ok, const char* cancel) {
  WSCdialog* dialog = ensure(msgdlg2, _create_win_msgdlg2);
  dialog->setPropertyV("okString", ok);
  dialog->setPropertyV("cancelString", cancel);
  return _messagebox_popup(dialog, msgdlg2_text.get(), 2, title, text);
}

int messagebox_OkNoCancel(const char* title, const char* text, const char* ok, const char* no,
                          const char* cancel) {
  WSCdialog* dialog = ensure(msgdlg3, _create_win_msgdlg3);
  dialog->setPropertyV("okString", ok);
  dialog->setPropertyV("noString", no);
  dialog->setPropertyV("cancelString", cancel);
  return _messagebox_popup(dialog, msgdlg3_text.get(), 3, title, text);
}

int _messagebox_popup(WSCdialog* dialog, WSCbase* label, int buttons, const char* title,
                      const char* text) {
  dialog->setPropertyV("titleString", title ? title : "");
  const short font = label->getPropertyV("font").getShort();
  int width, height;
  Wrapper(label).labelstring(reform_text(title, text, buttons, font, width, height));
  dialog->setPropertyV("width", width);
  dialog->setPropertyV("height", height);
  // The label fills the dialog above the strip of its buttons.
  label->setPropertyV("width", width);
  label->setPropertyV("height", height - WSCbaseDialog::kCmdHeight);
  // A dialog opened soon after the last one closed gets its lower right corner where the last one
  // had its own. Closed at 100: at 101 the test 100 < 100 fails and the corner is used; at 102 it
  // holds and the dialog goes near the mouse.
  if (prev_clock < WSGFclocktime() - 1) {
    WindowWrapper(dialog).move_near_mouse();
  } else {
    dialog->setPropertyV("x", static_cast<short>(bottom_x - dialog->getPropertyV("width").getLong()));
    dialog->setPropertyV("y", static_cast<short>(bottom_y - dialog->getPropertyV("height").getLong()));
  }
  // Code run while the dialog is up may delete it. Then it must not be touched again, the
  // remembered corner and time stay as they were, and the result is 0.
  WSChandle<WSCdialog> alive(dialog);
  const long status = dialog->popup();
  if (!alive) return 0;
  prev_clock = static_cast<int>(WSGFclocktime());
  bottom_x = dialog->getPropertyV("x").getShort() + dialog->getPropertyV("width").getInt();
  bottom_y = dialog->getPropertyV("y").getShort() + dialog->getPropertyV("height").getInt();
  return static_cast<int>(status);
}

std::string reform_text(const char* title, const char* text, int buttons, short font, int& width,
                        int& height) {
  // Room for the buttons: one gives 130 and two give 220, both raised to 250, while three give
  // 310. A title 300 wide raises the minimum to 390.
  int minimum = 90 * buttons + 40;
  if (minimum <= 249) minimum = 250;
  const int title_width = static_cast<int>(WSGIappFontSet()->getStringWidth(1, title ? title : ""));
  if (title_width + 90 > minimum) minimum = title_width + 90;
  const WSDfont* label_font = WSGIappFontSet()->getFont(font);
  const std::string all = text ? text : "";
  std::vector<std::string> lines;
  split(lines, all, "\n");
  const int line_height = static_cast<int>(label_font->getFontHeight());
  // Three lines of height 16 give 118; a single one gives 86, which is raised to 100.
  height = static_cast<int>(lines.size()) * line_height + 70;
  if (height <= 99) height = 100;
  std::string result;
  if (lines.size() <= 1) {
    result = all;
    width = static_cast<int>(label_font->getStringWidth(all.c_str())) + 26;
  } else {
    // Shorter lines are padded with spaces to the longest, counted in bytes: "ab" above "abcd"
    // gets two spaces. The first longest bytes of the result are then exactly the padded first
    // line, and its width is taken for the whole text.
    std::size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) result += '\n';
      result += lines[i] + std::string(longest - lines[i].size(), ' ');
    }
    width = static_cast<int>(label_font->getStringWidth(result.substr(0, longest).c_str())) + 26;
  }
  if (width < minimum) width = minimum;
  return result;
}

// Each call starts a timer of its own. With two calls of 3000 ms one second apart, the tick at
// 3000 takes the count from 2 to 1 and the one at 4000 takes it to 0 and hides the window. A
// later, shorter message thus also stays until the earlier timer has fired.
void show_messagewnd(const char* text, long ms, WSCbase* near) {
  WSCwindow* window = ensure(messagewnd, _create_win_messagewnd);
  ++msgwnd_count;
  // Hidden while it is moved and given its new text, so that neither change shows at the old
  // place.
  Wrapper(window).visible(false);
  WindowWrapper(window).move_center_from(near);
  messagewnd_text->setPropertyV("labelString", text ? text : "");
  Wrapper(window).visible(true);
  set_timer(_hidemsgwnd, static_cast<int>(ms));
}

void _hidemsgwnd() {
  // The count drops first, whether or not the window still exists, so deleting the window does not
  // upset it. Each call must match one show_messagewnd, or the count passes 0 too early.
  if (--msgwnd_count == 0 && messagewnd) messagewnd->setVisible(false);
}

// A message window not made yet is not showing: asking makes none.
bool messagewnd_now_showing() {
  return msgwnd_count > 0 || (messagewnd && Wrapper(messagewnd.get()).visible());
}
