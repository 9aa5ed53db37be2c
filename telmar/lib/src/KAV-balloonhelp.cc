/*
 * Shows a widget's label text in a small window once the pointer has stayed on the widget for 750
 * ms. The way goes from the mouse-in handler through a timer step to MyBalloon::show(), where
 * MyDrawingArea::set() breaks the text into lines and gives the size needed to place the window.
 * One window and one drawing area serve all owners, so one balloon at most is up. It goes when the
 * pointer leaves, on a mouse or key press, when the owner is deleted, or after 3.5 seconds. While
 * a popup menu cycle runs, none appears.
 */
#include "telmar/KAV-balloonhelp.h"

#include <memory>

#include "platform/toolkit/color.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/text.h"
#include "telmar/KAV-PirolPopupMenu.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-mapper.h"
#include "telmar/KAV-wrapper.h"

namespace {

// Held by handle, so balloonhelp() makes a new window if the old one was deleted.
WSChandle<WSCwindow> balloon_window;
WSChandle<MyDrawingArea> balloon_area;
// The owner of the pending balloon, and the number of its wait: a later wait makes an older
// one's step do nothing.
WSChandle<WSCbase> pending_owner;
long pending_serial = 0;
// The widget whose balloon is up, or null. hide_for() compares with it so that one widget can't
// hide another's balloon.
WSChandle<WSCbase> shown_owner;

// A pending timer step of a balloon.
struct BalloonStep {
  WSChandle<WSCbase> owner;
  // Only the showing step compares this; the hiding step carries 0.
  long serial;
};

MyBalloon* balloon_of(WSCbase* widget) {
  return widget ? static_cast<MyBalloon*>(widget->getUserData("MyBalloon")) : nullptr;
}

void create_balloon_window() {
  auto* window = new WSCwindow(nullptr, "_MyBalloon_popupwnd_");
  window->initialize();
  window->setPropertyV("titleBar", static_cast<unsigned char>(6));
  window->setPropertyV("indicatorOn", false);
  window->setPropertyV("backColor", WSGIappColorSet()->getColorNo("#0000ff"));
  // Runs each time the window's visibility changes.
  auto* always_top = new WSCprocedure("alwaystopep", WSEV_VISIBLE_CH);
  always_top->setFunction(mapper_push, "always_top");
  always_top->setInternal(true);
  window->addProcedure(always_top);
  auto* area = new MyDrawingArea(window, "_MyBaloon_popupwnd_darea_");
  area->initialize();
  area->setVisible(true);
  for (const char* anchor : {"anchorTopFlag", "anchorBottomFlag", "anchorLeftFlag",
                             "anchorRightFlag"})
    area->setPropertyV(anchor, true);
  balloon_window = WSChandle<WSCwindow>(window);
  balloon_area = WSChandle<MyDrawingArea>(area);
}

void add_internal(WSCbase* owner, const char* name, long trigger, const char* function_name,
                  WSCprocedureFunction function) {
  auto* p = new WSCprocedure(name, trigger);
  p->setFunction(function, function_name);
  p->setInternal(true);
  owner->addProcedure(p);
}

}  // namespace

void balloonhelp(WSCbase* widget) {
  // A second call for the same widget is ignored, so its handlers aren't added twice.
  if (widget->getVariantData("_has_MyBalloon").getShort() == 1) return;
  // The balloon belongs to its widget: init() puts it into the user data, and _delete_callback()
  // frees it with the widget.
  auto* balloon = new MyBalloon(widget);
  if (!balloon_window) create_balloon_window();
  balloon->init();
  widget->setVariantData("_has_MyBalloon", static_cast<short>(1));
}

void balloonhelp_close() { MyBalloon::hide(); }

// Both results are null without a balloon window, and the owner is null too while no balloon is
// up. The owner is the root that show() stored, not the widget under the pointer.
void get_balloonhelp_info(WSCwindow** window, WSCwindow** owner) {
  *window = balloon_window.get();
  *owner = nullptr;
  if (!*window) return;
  auto* current = static_cast<WSCbase*>((*window)->getUserData("currentowner"));
  if (current) *owner = dynamic_cast<WSCwindow*>(current->cast("WSCwindow"));
}

MyBalloon::MyBalloon(WSCbase* owner) : owner_(owner) {
  // Found out once, so the widget must already be in its list when balloonhelp() is called.
  is_list_label_ = is_list_label(owner, &list_);
}

void MyBalloon::init() {
  add_internal(owner_, "_on_mouse_in", WSEV_MOUSE_IN, "_show_callback", _show_callback);
  add_internal(owner_, "_on_mouse_out", WSEV_MOUSE_OUT, "_hide_callback", _hide_callback);
  add_internal(owner_, "_on_mouse_press", WSEV_MOUSE_PRESS, "_hide_callback", _hide_callback);
  // The hiding procedure is added before the one that deletes the balloon.
  add_internal(owner_, "_on_delete", WSEV_DELETE, "_hide_callback", _hide_callback);
  add_internal(owner_, "_on_delete", WSEV_DELETE, "_delete_callback", _delete_callback);
  owner_->setUserData("MyBalloon", this);
}

bool MyBalloon::is_list_label(WSCbase* widget, WSClist** list) {
  for (WSCbase* o = widget; o; o = o->getParent())
    if (auto* l = dynamic_cast<WSClist*>(o)) {
      *list = l;
      return true;
    }
  *list = nullptr;
  return false;
}

void MyBalloon::_show_callback(WSCbase* widget) {
  if (MyPopupMenu::now_popuped() || !balloon_of(widget)) return;
  pending_owner = widget->handle();
  // Each entry takes a new number. In at 0 ms, out at 300 and in again at 500: the step at 750
  // carries the old number and does nothing, and the one at 1250 shows the balloon.
  set_timer(_timer_callback, new BalloonStep{pending_owner, ++pending_serial}, 750);
}

void MyBalloon::_timer_callback(void* data) {
  std::unique_ptr<BalloonStep> step(static_cast<BalloonStep*>(data));
  WSCbase* owner = step->owner.get();
  // The wait is void if the owner was deleted or left, a menu cycle began, or a newer wait was
  // started.
  if (!owner || MyPopupMenu::now_popuped() || pending_owner.get() != owner ||
      step->serial != pending_serial)
    return;
  pending_owner.reset();
  MyBalloon* balloon = balloon_of(owner);
  if (!balloon) return;
  balloon->show();
  set_timer(_hide_callback_this, new BalloonStep{step->owner, 0}, 3500);
}

void MyBalloon::_hide_callback(WSCbase* widget) { hide_for(widget); }

void MyBalloon::_hide_callback_this(void* data) {
  std::unique_ptr<BalloonStep> step(static_cast<BalloonStep*>(data));
  if (WSCbase* owner = step->owner.get()) hide_for(owner);
}

void MyBalloon::hide_for(WSCbase* owner) {
  // Cancels a wait as well, so leaving before the 750 ms are over shows nothing.
  if (pending_owner.get() == owner) pending_owner.reset();
  if (shown_owner.get() == owner) hide();
}

void MyBalloon::_delete_callback(WSCbase* widget) {
  MyBalloon* balloon = balloon_of(widget);
  // Cleared first, so that balloon_of() can't return the deleted balloon.
  widget->setUserData("MyBalloon", nullptr);
  delete balloon;
}

void MyBalloon::hide() {
  shown_owner.reset();
  WSCwindow* window = balloon_window.get();
  if (window && window->getVisible()) {
    window->setUserData("currentowner", nullptr);
    window->setVisible(false);
  }
}

long MyBalloon::globalkeyhook(long, unsigned char pressed) {
  if (pressed && shown_owner) {
    hide();
    // The balloon's hook is needed only while one is shown.
    WSGIappKeyboard()->setGlobalKeyHook(get_default_keyhook());
  }
  return 1;
}

void MyBalloon::show() {
  WSCwindow* window = balloon_window.get();
  MyDrawingArea* area = balloon_area.get();
  if (!window || !area || shown_owner.get() == owner_) return;
  // A list row is measured by the list's width, other owners by their own.
  WSCbase* measure = is_list_label_ ? static_cast<WSCbase*>(list_) : owner_;
  int width = measure->getPropertyV("width").getInt();
  long font_number = owner_->getPropertyV("font").getLong();
  std::string text = owner_->getPropertyV("labelString").getString();
  if (is_list_label_)
    text = chr_escape(text, list_->getPropertyV("separator").getString().c_str(), " , ");
  // width goes in as the limit for a line and comes back as the width really used.
  int height = area->set(WSGIappFontSet()->getFont(font_number), static_cast<int>(font_number),
                         WSCstring(text), width);
  // Text that fits on one line can be read in the widget itself. List rows get their balloon
  // regardless.
  if (!is_list_label_ && area->lines().size() <= 1) return;

  long owner_height = owner_->getPropertyV("height").getLong();
  short x = 0, y = 0, screen_x = 0, screen_y = 0;
  WSDmouse* mouse = WSGIappMouse();
  mouse->getMousePosition(&x, &y, owner_);
  mouse->getMousePosition(&screen_x, &screen_y);
  // For a row the horizontal position is taken from the list and corrected by its scroll bar
  // value.
  if (is_list_label_) {
    short list_y = 0;
    mouse->getMousePosition(&x, &list_y, list_);
    x = static_cast<short>(x - list_->getPropertyV("hbarValue").getLong());
  }
  // Below the owner the pointer is within it; above it, an owner without height never comes
  // level with the pointer: no balloon.
  long py = y;
  if (py < 0 && owner_height <= 0) return;
  while (py < 0) py += owner_height;
  // The owner's top left corner on the screen, from the pointer's position on the screen less that
  // within the owner.
  long left = screen_x - x, top = screen_y - py;
  long screen_width = WSGIappDev()->getWidth(), screen_height = WSGIappDev()->getHeight();
  long bx = left + 20;
  if (bx < 0) bx = 0;
  // Keeps the balloon on the screen: with width 200 on a screen 1000 wide, 920 becomes 800.
  if (bx + width > screen_width) bx = screen_width - width;
  long by = top + owner_height;
  // Without room below the owner the balloon goes above it: top 780, height 40 gives 740.
  if (by + height > screen_height) by = top - height;

  window->setPropertyV("width", width);
  window->setPropertyV("height", height);
  // The area is inset by one pixel on each side, so the window's background shows as a frame.
  area->setPropertyV("x", 1);
  area->setPropertyV("y", 1);
  area->setPropertyV("width", std::max(0, width - 2));
  area->setPropertyV("height", std::max(0, height - 2));
  window->setPropertyV("x", bx);
  window->setPropertyV("y", by);
  window->setVisible(true);
  area->redraw();
  shown_owner = owner_->handle();
  window->setUserData("currentowner", Wrapper(owner_).root().object());
  WSGIappKeyboard()->setGlobalKeyHook(globalkeyhook);
}

int MyDrawingArea::set(const WSDfont* font, int font_number, const WSCstring& text, int& width) {
  font_number_ = font_number;
  lines_.clear();
  line_count_ = 0;
  int limit = width;
  // onExpose() works out the same line height and the same step of 6 more; the two must change
  // together or the text won't fit the window.
  long line_height = font->getFontHeight() + 2;
  std::string s = text.getString();
  std::string line;
  long widest = 0, height = 0;
  auto store = [&] {
    // The 8 pixels are the margins of 4 on each side that onExpose() leaves.
    widest = std::max(widest, font->getStringWidth(line.c_str()) + 8);
    height += line_height + 6;
    ++line_count_;
    lines_.push_back(std::move(line));
    line.clear();
  };
  for (std::size_t pos = 0; pos < s.size();) {
    // Goes on by whole characters, so a multi-byte character is never split between lines.
    std::size_t n = platform::toolkit::char_length(s, pos);
    std::string next = line + s.substr(pos, n);
    // An empty line takes its first character even if that is wider than the limit; otherwise the
    // loop would never advance. After store() the same character is tried again on the new line.
    if (!line.empty() && font->getStringWidth(next.c_str()) + 8 > limit) {
      store();
      continue;
    }
    line = std::move(next);
    pos += n;
  }
  if (!line.empty()) store();
  width = static_cast<int>(widest);
  // With a font height of 14, two lines give 2 * (16 + 6) + 2 = 46. Empty text gives no lines,
  // width 0 and height 2.
  return static_cast<int>(height + 2);
}

void MyDrawingArea::onExpose(const WSCrect& rect) {
  beginDraw();
  long aw = getPropertyV("width").getLong();
  long line_height = WSGIappFontSet()->getFont(font_number_)->getFontHeight() + 2;
  setBackColor("#e5e55e");
  long y = 0;
  for (const std::string& line : lines_) {
    fillRect(2, static_cast<short>(y + 2), static_cast<short>(aw - 4),
             static_cast<short>(line_height + 4), "#e5e55e");
    drawString(4, static_cast<short>(y + 6), static_cast<short>(aw - 8),
               static_cast<short>(line_height), font_number_, "#000000", line.c_str());
    y += line_height + 6;
  }
  endDraw();
  WSCvdrawingArea::onExpose(rect);
}
