#include "platform/toolkit/input.h"

#include <algorithm>
#include <climits>

#include "internal.h"
#include "platform/toolkit/backend.h"
#include "platform/toolkit/widget.h"

namespace {

WSDmouse mouse;
WSDkeyboard keyboard;
WSDappDev app_dev;

// The widget that got the press while buttons are held; the widget under the pointer; the grab.
WSChandle<WSCbase> capture, hover, grab;
// Whether the buttons held went down on a widget: its events stay its own, also once deleted.
bool capturing = false;
WSChandle<WSCbase> focus, special_focus;
// Widgets that have asked for outside-mouse delivery at some time.
std::vector<WSChandle<WSCbase>> outside_askers;

}  // namespace

struct InputState {
  static long x() { return mouse.x_; }
  static long y() { return mouse.y_; }
  static void move(long x, long y) {
    mouse.x_ = x;
    mouse.y_ = y;
  }
};

namespace {

short clamp_short(long v) { return static_cast<short>(std::clamp<long>(v, SHRT_MIN, SHRT_MAX)); }

bool within(const WSCbase* widget, const WSCbase* ancestor) {
  for (const WSCbase* o = widget; o; o = o->getParent())
    if (o == ancestor) return true;
  return false;
}

bool pointer_inside(const WSCbase* w) {
  return w->getAbsoluteRect().contains(InputState::x(), InputState::y());
}

WSCbase* hit() { return platform::toolkit::detail::widget_at(InputState::x(), InputState::y()); }

// Whether the modal client lets input reach `w`.
bool allowed(const WSCbase* w) {
  WSCbase* modal = app_dev.getModalClient();
  return !modal || within(w, modal);
}

bool holds_device_grab(const WSCbase* w) {
  bool on = false;
  WSDdev* dev = w->getowndev();
  return dev && dev->getValue(WSD_MOUSE_GRAB, &on) && on;
}

// Whether `w` wants a pointer event of `trigger` that happens outside it.
bool wants_outside(const WSCbase* w, long trigger) {
  switch (trigger) {
    case WSEV_MOUSE_PRESS:
      return w->getOutSideMousePress();
    case WSEV_MOUSE_MOVE:
      return w->getOutSideMouseMove();
    case WSEV_MOUSE_RELEASE:
      return w->getOutSideMouseRelease();
    default:
      return false;
  }
}

// Runs the hook of `trigger` on `w` when it is shown, sensitive and takes that event.
void deliver(WSCbase* w, long trigger) {
  if (!w || w->isDying() || !(w->getObjectType() & WS_OBJECT_VISUAL)) return;
  if (!w->getVisible() || !w->getSensitive()) return;
  if (WSDdev* dev = w->getowndev(); dev && !(dev->getEnableEventBit() & (1L << trigger))) return;
  WSCrect r = w->getAbsoluteRect();
  WSCpoint p{clamp_short(InputState::x() - r.x), clamp_short(InputState::y() - r.y)};
  switch (trigger) {
    case WSEV_MOUSE_PRESS:
      w->onMousePress(p);
      break;
    case WSEV_MOUSE_RELEASE:
      w->onMouseRelease(p);
      break;
    case WSEV_MOUSE_MOVE:
      w->onMouseMove(p);
      break;
    case WSEV_MOUSE_IN:
      w->onMouseIn(p);
      break;
    case WSEV_MOUSE_OUT:
      w->onMouseOut(p);
      break;
  }
}

// Where a pointer event goes: the grab, else the capture while a button is held, else the
// widget under the pointer when the modal client allows it.
WSCbase* target() {
  if (grab) return grab.get();
  if (WSCbase* modal = app_dev.getModalClient(); modal && holds_device_grab(modal)) return modal;
  if (capturing && mouse.getMouseStatus() != 0) return capture.get();
  WSCbase* h = hit();
  return h && allowed(h) ? h : nullptr;
}

// The event also goes to each widget that wants it from outside, when the pointer is outside.
void deliver_outside(long trigger, const WSCbase* delivered_to) {
  std::erase_if(outside_askers, [](const WSChandle<WSCbase>& h) { return !h; });
  if (outside_askers.empty()) return;
  std::vector<WSChandle<WSCbase>> askers = outside_askers;
  for (auto& h : askers) {
    WSCbase* w = h.get();
    if (!w || w == delivered_to || !wants_outside(w, trigger) || pointer_inside(w) ||
        !allowed(w))
      continue;
    deliver(w, trigger);
  }
}

// Runs WSEV_MOUSE_OUT and WSEV_MOUSE_IN when the widget under the pointer changed. While a
// button is held only the capturing widget is entered and left.
void update_hover() {
  WSCbase* now;
  if (capturing && mouse.getMouseStatus() != 0) {
    now = capture && pointer_inside(capture.get()) ? capture.get() : nullptr;
  } else {
    now = hit();
    if (now && !allowed(now)) now = nullptr;
  }
  if (now == hover.get()) return;
  WSChandle<WSCbase> was = hover;
  hover = WSChandle<WSCbase>(now);
  WSChandle<WSCbase> next = hover;
  if (was) deliver(was.get(), WSEV_MOUSE_OUT);
  if (next) deliver(next.get(), WSEV_MOUSE_IN);
}

void note_outside_asker(WSCbase* w) {
  for (auto& h : outside_askers)
    if (h.get() == w) return;
  outside_askers.emplace_back(w);
}

// Sets one of the two focus slots, running WSEV_FOCUS_CH on the widget losing it, then on the
// one getting it.
void set_focus_slot(WSChandle<WSCbase>& slot, WSCbase* w, bool on) {
  if (on) {
    if (slot.get() == w || w->isDying() || !w->getVisible() || !w->getSensitive()) return;
    WSChandle<WSCbase> was = slot;
    slot = WSChandle<WSCbase>(w);
    WSChandle<WSCbase> self(w);
    if (was) was->execProcedure(WSEV_FOCUS_CH);
    if (self) self->execProcedure(WSEV_FOCUS_CH);
  } else if (slot.get() == w) {
    slot.reset();
    w->execProcedure(WSEV_FOCUS_CH);
  }
}

}  // namespace

// ---- WSCbase's input part --------------------------------------------------------------------

void WSCbase::setFocus(bool on) { set_focus_slot(focus, this, on); }
bool WSCbase::getFocus() const { return focus.get() == this; }
void WSCbase::setSpecialFocus(bool on) { set_focus_slot(special_focus, this, on); }
bool WSCbase::getSpecialFocus() const { return special_focus.get() == this; }

void WSCbase::getMouseAddr(short* x, short* y) const { WSGIappMouse()->getMousePosition(x, y, this); }

void WSCbase::setOutSideMousePress(bool on) {
  outside_press_ = on;
  if (on) note_outside_asker(this);
}

void WSCbase::setOutSideMouseMove(bool on) {
  outside_move_ = on;
  if (on) note_outside_asker(this);
}

void WSCbase::setOutSideMouseRelease(bool on) {
  outside_release_ = on;
  if (on) note_outside_asker(this);
}

void WSCbase::setMouseGrabed(bool on) {
  if (on)
    grab = handle();
  else if (grab.get() == this)
    grab.reset();
}

bool WSCbase::getMouseGrabed() const { return grab.get() == this; }

// ---- Devices ---------------------------------------------------------------------------------

bool WSDdev::setValue(long key, const void* value) {
  if (key != WSD_MOUSE_GRAB || !value) return false;
  grab_ = *static_cast<const bool*>(value);
  return true;
}

bool WSDdev::getValue(long key, void* value) const {
  if (key != WSD_MOUSE_GRAB || !value) return false;
  *static_cast<bool*>(value) = grab_;
  return true;
}

void WSDmouse::getMousePosition(short* x, short* y, const WSCbase* widget) const {
  long ox = 0, oy = 0;
  if (widget) {
    WSCrect r = widget->getAbsoluteRect();
    ox = r.x;
    oy = r.y;
  }
  if (x) *x = clamp_short(x_ - ox);
  if (y) *y = clamp_short(y_ - oy);
}

void WSDappDev::setScreenSize(long width, long height) {
  width_ = std::max(1L, width);
  height_ = std::max(1L, height);
}

WSDmouse* WSGIappMouse() { return &mouse; }
WSDkeyboard* WSGIappKeyboard() { return &keyboard; }
WSDappDev* WSGIappDev() { return &app_dev; }

// ---- Delivery ---------------------------------------------------------------------------------

namespace platform::toolkit::input {

void pointer_move(long x, long y) {
  InputState::move(x, y);
  mouse.setTargetBtn(mouse.getMouseStatus());
  update_hover();
  WSCbase* t = target();
  deliver(t, WSEV_MOUSE_MOVE);
  deliver_outside(WSEV_MOUSE_MOVE, t);
}

void pointer_press(long button) {
  if (mouse.getMouseStatus() & button) return;
  bool first = mouse.getMouseStatus() == 0;
  mouse.setStatus(mouse.getMouseStatus() | button);
  mouse.setTargetBtn(button);
  WSCbase* t = target();
  if (first) {
    capture = WSChandle<WSCbase>(t && t->getVisible() && t->getSensitive() ? t : nullptr);
    capturing = static_cast<bool>(capture);
  }
  WSChandle<WSCbase> h(t);
  if (t && t->takesFocusOnPress() && t->getSensitive()) t->setFocus(true);
  if (h) deliver(h.get(), WSEV_MOUSE_PRESS);
  deliver_outside(WSEV_MOUSE_PRESS, h.get());
}

void pointer_release(long button) {
  if (!(mouse.getMouseStatus() & button)) return;
  WSCbase* t = target();
  mouse.setStatus(mouse.getMouseStatus() & ~button);
  mouse.setTargetBtn(button);
  WSChandle<WSCbase> h(t);
  // The last release ends the capture before its procedures run: one that runs a modal loop
  // must not have the presses made inside it caught by the widget released.
  const bool last = mouse.getMouseStatus() == 0;
  if (last) {
    capture.reset();
    capturing = false;
  }
  deliver(t, WSEV_MOUSE_RELEASE);
  deliver_outside(WSEV_MOUSE_RELEASE, h.get());
  if (last && mouse.getMouseStatus() == 0) update_hover();
}

namespace {

// The focused widget when keys may reach it.
WSCbase* key_target() {
  WSCbase* f = focus.get();
  if (!f || !f->getVisible() || !f->getSensitive() || !allowed(f)) return nullptr;
  return f;
}

// The dialog up that takes the keys nothing inside it has the focus for, and Return and Escape
// after its focused widget: null when none is shown.
WSCbase* key_dialog() {
  WSCbase* d = app_dev.getDialogFocus();
  return d && !d->isDying() && d->getVisible() && allowed(d) ? d : nullptr;
}

}  // namespace

void key_press(long key) {
  keyboard.setKey(key);
  if (WSDkeyboard::KeyHook hook = keyboard.getGlobalKeyHook(); hook && hook(key, 1) == 0) return;
  WSCbase* f = key_target();
  WSChandle<WSCbase> dialog(key_dialog());
  if (f && dialog && !within(f, dialog.get())) f = nullptr;
  if (f) {
    WSChandle<WSCbase> h(f);
    keyboard.setKey(key);
    f->execProcedure(WSEV_KEY_HOOK);
    if (!h || keyboard.getKey() == 0) return;
    key = keyboard.getKey();
    f->onKey(key, true);
    if (key != WSK_Return && key != WSK_Escape) return;
  }
  // The focused widget may have closed the dialog.
  if (dialog && key_dialog() == dialog.get()) dialog->onKey(key, true);
}

void key_release(long key) {
  keyboard.setKey(key);
  if (WSDkeyboard::KeyHook hook = keyboard.getGlobalKeyHook(); hook && hook(key, 0) == 0) return;
  WSCbase* f = key_target();
  WSCbase* dialog = key_dialog();
  if (f && (!dialog || within(f, dialog)))
    f->onKey(key, false);
  else if (dialog)
    dialog->onKey(key, false);
}

void close_request(WSCbase* window) {
  auto* w = dynamic_cast<WSCwindow*>(window);
  if (!w || w->isDying() || window_message(w, WS_MSG_CLOSE)) return;
  if (allowed(w)) w->onCloseRequest();
}

void reset() {
  mouse = WSDmouse();
  keyboard = WSDkeyboard();
  app_dev = WSDappDev();
  capture.reset();
  capturing = false;
  hover.reset();
  grab.reset();
  focus.reset();
  special_focus.reset();
  outside_askers.clear();
}

}  // namespace platform::toolkit::input

namespace platform::toolkit::detail {

void input_forget(WSCbase* widget) {
  if (capture.get() == widget) capture.reset();
  if (hover.get() == widget) hover.reset();
  if (grab.get() == widget) grab.reset();
}

}  // namespace platform::toolkit::detail
