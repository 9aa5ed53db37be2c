/*
 * Implements the widget model: geometry, visibility, native windows, cursors, hit testing and the
 * behaviour of the standard controls. Showing a window asks the backend for a native one, or posts
 * a made-up id when there is no backend; realized then sets up the devices and exposes the tree.
 * Changes of state are stored first, then told to the backend, and then run as event procedures.
 * Such procedures may delete widgets, so handles are kept across many of these calls. The tables
 * shared here have no lock of their own.
 */
#include "platform/toolkit/widget.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "internal.h"
#include "platform/toolkit/backend.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window_state.h"

// What the model's own files may touch of a widget beyond its interface.
struct WidgetAccess {
  static void propertyChanged(WSCbase* w, const std::string& name) { w->propertyChanged(name); }
  // Returns a reference, so the property code can read and write the same member. A letter other
  // than x, y or w means the height.
  static short& geometry(WSCbase* w, char which) {
    switch (which) {
      case 'x':
        return w->x_;
      case 'y':
        return w->y_;
      case 'w':
        return w->width_;
      default:
        return w->height_;
    }
  }
  static bool ownVisible(const WSCbase* w) { return w->vis_; }
  static bool ownSensitive(const WSCbase* w) { return w->det_; }
  static void setNativeId(WSCwindow* w, long id) { w->native_id_ = id; }
};

namespace platform::toolkit {
namespace {

// Not owned and may be null; the calls to it are guarded, so the model also works without a
// backend.
Backend* backend_ = nullptr;
// Source of ids when there is no backend. It is raised before use, so the first id is 1; 0 means
// that a window has no native window yet.
long next_native_id = 0;
// Windows in stacking order, the bottom one first.
std::vector<WSChandle<WSCbase>> stack;
// Windows whose native window the backend has been asked to make.
std::set<const WSCbase*> realizing;
// A key is present once a choice has been made, even the choice "closed". That is why
// input_method_chosen looks for the key while input_method reads the value.
std::map<const WSCbase*, bool> input_method_state;
WSChandle<WSCwindow> application_window_;
MouseCursor cursor_;
std::map<long, Cursor> cursor_table;
std::string application_name_;
WindowProcHook window_proc_hook = nullptr;

// Starts with the widget itself, so a window is its own answer. Null when neither the widget nor a
// parent is a window.
WSCwindow* window_of(const WSCbase* widget) {
  for (const WSCbase* o = widget; o; o = o->getParent())
    if (auto* w = dynamic_cast<const WSCwindow*>(o)) return const_cast<WSCwindow*>(w);
  return nullptr;
}

void restack(WSCbase* window, bool top) {
  // Takes out the window's old entry, so that it is listed at most once, and clears entries of
  // deleted windows on the way.
  std::erase_if(stack, [&](const WSChandle<WSCbase>& h) { return !h || h.get() == window; });
  if (top)
    stack.emplace_back(window);
  else
    stack.insert(stack.begin(), WSChandle<WSCbase>(window));
}

// WSEV_EXPOSE on `widget` and its shown descendants, while it is shown.
void expose_tree(WSCbase* widget) {
  // Handles are collected before the first onExpose, because drawing code may delete widgets that
  // are still to come.
  WSChandle<WSCbase> h(widget);
  std::vector<WSChandle<WSCbase>> all{h};
  for (WSCbase* d : widget->getAllChildren()) all.emplace_back(d);
  for (auto& w : all) {
    if (!w || !w->getVisible()) continue;
    WSCrect r = w->getRect();
    // The area is in the widget's own coordinates, which is why it starts at 0, 0 and not at the
    // widget's position.
    w->onExpose({0, 0, r.width, r.height});
  }
}

// Widgets whose `redraw` waits for the loop.
std::set<const WSCbase*> redraw_pending;

// `widget` has just become shown: its window is made, or it is drawn when the loop next runs.
void became_shown(WSCbase* widget) {
  WSCwindow* window = window_of(widget);
  if (!window) return;
  if (window->getNativeId() != 0) {
    post([h = widget->handle()] {
      if (h && h->getVisible()) expose_tree(h.get());
    }, widget);
    return;
  }
  // A child shown inside a window that has no native window yet needs nothing now: realized
  // exposes the whole tree later. The set stops a second request while the first is still under
  // way.
  if (window != widget || realizing.count(window)) return;
  realizing.insert(window);
  if (backend_) {
    backend_->realize(window);
  } else {
    // Posted, so that the id appears when the loop runs and not in the middle of the caller's
    // setVisible. The handle covers a window deleted before then.
    post([h = widget->handle()] {
      if (h) realized(h.get(), ++next_native_id);
    }, window);
  }
}

// Goes to the nearest end instead of wrapping: 40000 becomes 32767, where a plain cast would give
// -25536.
short to_short(long v) { return static_cast<short>(std::clamp<long>(v, SHRT_MIN, SHRT_MAX)); }

// "x", "y", "width" and "height" (which: 'x', 'y', 'w', 'h'). A size is at least 0; a change of
// size runs WSEV_RESIZE.
template <char Which>
void set_geometry(WSCbase* o, const WSCvariant& v) {
  constexpr bool size = Which == 'w' || Which == 'h';
  constexpr const char* name = Which == 'x' ? "x" : Which == 'y' ? "y" : size && Which == 'w' ? "width" : "height";
  short n = to_short(size ? std::max(0L, v.getLong()) : v.getLong());
  // Stores the new number and compares it with the old one in a single step. Setting the same
  // value again ends here, with no notice and no resize event. The comparison uses the clamped
  // number, so a width of -5 on a widget of width 0 is no change.
  if (std::exchange(WidgetAccess::geometry(o, Which), n) == n) return;
  detail::tell_changed(o, name);
  WidgetAccess::propertyChanged(o, name);
  if (size) o->execProcedure(WSEV_RESIZE);
}

template <char Which>
WSCvariant get_geometry(WSCbase* o) {
  return WSCvariant(WidgetAccess::geometry(o, Which));
}

}  // namespace

void set_window_proc_hook(WindowProcHook hook) { window_proc_hook = hook; }

bool window_message(WSCbase* window, unsigned message) {
  auto* w = dynamic_cast<WSCwindow*>(window);
  // False when no hook is set or the window has no native id yet, so the message counts as not
  // handled.
  if (!window_proc_hook || !w || w->getNativeId() == 0) return false;
  long result = 0;
  return window_proc_hook(w->getNativeId(), message, &result);
}

void set_backend(Backend* b) { backend_ = b; }
Backend* backend() { return backend_; }

void realized(WSCbase* window, long native_id) {
  auto* w = dynamic_cast<WSCwindow*>(window);
  // A window takes one id for its lifetime: a second report is ignored, as are an id of 0 and a
  // window that is being deleted.
  if (!w || w->isDying() || native_id == 0 || w->getNativeId() != 0) return;
  realizing.erase(w);
  WidgetAccess::setNativeId(w, native_id);
  WSChandle<WSCbase> h(w);
  std::vector<WSChandle<WSCbase>> all{h};
  for (WSCbase* d : w->getAllChildren()) all.emplace_back(d);
  // The devices are set up for the whole tree before anything is exposed, as redraw and drawing
  // count on a ready device.
  for (auto& o : all)
    if (o) o->_device_initialize();
  if (h && h->getVisible()) expose_tree(h.get());
}

void set_input_method(WSCbase* widget, bool open) {
  if (!widget) return;
  input_method_state[widget] = open;
  detail::tell_changed(widget, "inputMethod");
}

bool input_method(const WSCbase* widget) {
  auto it = input_method_state.find(widget);
  return it != input_method_state.end() && it->second;
}

bool input_method_chosen(const WSCbase* widget) { return input_method_state.count(widget) != 0; }

void set_application_window(WSCwindow* window) {
  // Kept as a handle, so that application_window gives null once the window has been deleted.
  application_window_ = WSChandle<WSCwindow>(window);
}

WSCwindow* application_window() { return application_window_.get(); }

MouseCursor standard_cursor(Cursor cursor) {
  // Indexed by the numeric value of Cursor, so the order must follow that enumeration.
  static const char* const names[] = {"arrow", "wait", "ibeam", "cross", "sizewe", "help"};
  // An image cursor has no standard name and would index the table wrongly, so it becomes the
  // arrow.
  if (cursor == Cursor::image) cursor = Cursor::arrow;
  return {names[static_cast<int>(cursor)], cursor, "", 0, 0};
}

void set_cursor(Cursor cursor) { set_cursor(standard_cursor(cursor)); }

void set_cursor(const MouseCursor& shape) {
  // An equal shape stops here, so setting the same cursor on each mouse move does not trouble the
  // backend.
  if (cursor_ == shape) return;
  cursor_ = shape;
  if (backend_) backend_->cursor_changed();
}

Cursor cursor() { return cursor_.kind; }
const MouseCursor& mouse_cursor() { return cursor_; }

// A number that the loaded table does not hold gives the arrow.
MouseCursor table_cursor(long number) {
  auto it = cursor_table.find(number);
  return standard_cursor(it == cursor_table.end() ? Cursor::arrow : it->second);
}

void set_application_name(std::string name) { application_name_ = std::move(name); }
const std::string& application_name() { return application_name_; }

namespace {

// One entry of a cursor table: a number and a system cursor's name, nothing after them.
bool parse_cursor_entry(const char* entry, long& number, Cursor& shape) {
  static const std::pair<const char*, Cursor> names[] = {
      {"IDC_ARROW", Cursor::arrow}, {"IDC_WAIT", Cursor::wait},     {"IDC_IBEAM", Cursor::ibeam},
      {"IDC_CROSS", Cursor::cross}, {"IDC_SIZEWE", Cursor::size_we}, {"IDC_HELP", Cursor::help}};
  if (!entry) return false;
  char name[16];
  int end = 0;
  // %15s leaves room for the closing zero in name. %n does not add to the result, so 2 means that
  // number and name were read. The blank before %n skips trailing spaces, and a byte left at
  // entry[end] refuses the entry: "7 IDC_WAIT " passes, "7 IDC_WAIT x" does not.
  if (std::sscanf(entry, "%ld %15s %n", &number, name, &end) != 2 || entry[end]) return false;
  for (const auto& [n, c] : names)
    if (std::strcmp(n, name) == 0) {
      shape = c;
      return true;
    }
  return false;
}

int load_cursor_table(const char* const* table, int count) {
  // The old table goes even when the new one is null or holds no usable entry.
  cursor_table.clear();
  int accepted = 0;
  for (int i = 0; table && i < count; ++i) {
    long number;
    Cursor shape;
    if (!parse_cursor_entry(table[i], number, shape)) continue;
    // A repeated number replaces the earlier entry, yet both are counted as accepted.
    cursor_table[number] = shape;
    ++accepted;
  }
  return accepted;
}

}  // namespace

namespace detail {

namespace {

// The deepest shown visual widget at (x, y) below `w`, whose top-left corner is at (ox, oy).
WSCbase* deepest(WSCbase* w, long ox, long oy, long x, long y) {
  const auto& children = w->getChildren();
  // Goes from the last child to the first, so that the later of two overlapping siblings is found.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    WSCbase* c = *it;
    long type = c->getObjectType();
    // The own flag is enough here: widget_at has checked the window, and each level down has
    // checked its own widget. Top-level children are left out because they have their own place in
    // the stack.
    if (!(type & WS_OBJECT_VISUAL) || (type & WS_OBJECT_TOPLEVEL) || !WidgetAccess::ownVisible(c))
      continue;
    WSCrect r = c->getRect();
    long cx = ox + r.x, cy = oy + r.y;
    // The right and bottom edges lie outside: a child at 10 with width 5 covers 10 to 14. The
    // first child hit settles the search, so siblings beneath it are not tried.
    if (x >= cx && y >= cy && x < cx + r.width && y < cy + r.height)
      return deepest(c, cx, cy, x, y);
  }
  return w;
}

}  // namespace

WSCbase* widget_at(long x, long y) {
  // Goes from the top of the stack down, and the first shown window that contains the point
  // decides. A window covered at that point is not considered.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    WSCbase* w = it->get();
    if (!w || !w->getVisible()) continue;
    WSCrect r = w->getAbsoluteRect();
    if (r.contains(x, y)) return deepest(w, r.x, r.y, x, y);
  }
  return nullptr;
}

void tell_changed(WSCbase* widget, const char* name) {
  if (backend_) backend_->changed(widget, name);
}

// Clears what is stored under the widget's address. A widget made later may get the same address
// and would otherwise inherit a pending redraw or an input method state.
void widget_destroyed(WSCbase* widget) {
  if (backend_) backend_->destroyed(widget);
  realizing.erase(widget);
  redraw_pending.erase(widget);
  input_method_state.erase(widget);
  input_forget(widget);
}

void add_widget_properties(WSCclassInformation* base) {
  base->addProperty(new WSCproperty("x", "short", "x", WSCvariant(0), set_geometry<'x'>,
                                    get_geometry<'x'>));
  base->addProperty(new WSCproperty("y", "short", "y", WSCvariant(0), set_geometry<'y'>,
                                    get_geometry<'y'>));
  base->addProperty(new WSCproperty("width", "short", "width", WSCvariant(0),
                                    set_geometry<'w'>, get_geometry<'w'>));
  base->addProperty(new WSCproperty("height", "short", "height", WSCvariant(0),
                                    set_geometry<'h'>, get_geometry<'h'>));
  // Reads and sets the widget's own flag. Under a hidden parent it can therefore read true while
  // getVisible gives false.
  base->addProperty(new WSCproperty(
      "vis", "bool", "shown (own flag)", WSCvariant(true),
      [](WSCbase* o, const WSCvariant& v) { o->setVisible(v.getBool()); },
      [](WSCbase* o) { return WSCvariant(WidgetAccess::ownVisible(o)); }));
  base->addProperty(new WSCproperty(
      "det", "bool", "sensitive (own flag)", WSCvariant(true),
      [](WSCbase* o, const WSCvariant& v) { o->setSensitive(v.getBool()); },
      [](WSCbase* o) { return WSCvariant(WidgetAccess::ownSensitive(o)); }));
}

}  // namespace detail
}  // namespace platform::toolkit

int WSGFloadMouseCursorData(const char* const* table, int count) {
  return platform::toolkit::load_cursor_table(table, count);
}

using platform::toolkit::detail::tell_changed;

// ---- WSCbase: geometry, visibility, sensitivity, devices ---------------------------------------

WSCrect WSCbase::getAbsoluteRect() const {
  WSCrect r = getRect();
  long x = r.x, y = r.y;
  // Adds the parents' offsets up to the nearest top-level widget. A button at 5, 6 in a form at
  // 10, 20 in a window at 100, 200 comes out at 115, 226.
  for (const WSCbase* o = this; o->parent_ && !(o->getObjectType() & WS_OBJECT_TOPLEVEL);
       o = o->parent_) {
    x += o->parent_->x_;
    y += o->parent_->y_;
  }
  // The sum is kept in long and clamped once at the end, so deep nesting cannot wrap it on the
  // way.
  r.x = platform::toolkit::to_short(x);
  r.y = platform::toolkit::to_short(y);
  return r;
}

// One hidden ancestor hides everything below it, whatever the own flags say.
bool WSCbase::getVisible() const {
  for (const WSCbase* o = this; o; o = o->parent_)
    if (!o->vis_) return false;
  return true;
}

bool WSCbase::getSensitive() const {
  for (const WSCbase* o = this; o; o = o->parent_)
    if (!o->det_) return false;
  return true;
}

void WSCbase::setVisible(bool visible) {
  changeFlag(&WSCbase::vis_, visible, WSEV_VISIBLE_CH, WSEV_PARENT_VISIBLE_CH);
}

void WSCbase::setSensitive(bool sensitive) {
  changeFlag(&WSCbase::det_, sensitive, WSEV_SENSITIVE_CH, WSEV_PARENT_SENSITIVE_CH);
}

// Sets an own flag; on a change, tells the backend, then runs `own_trigger` on the object and
// `descendant_trigger` on each descendant (those deleted meanwhile are skipped).
void WSCbase::changeFlag(bool WSCbase::*flag, bool value, long own_trigger,
                         long descendant_trigger) {
  // Setting the value it already has does nothing, so no event runs twice for one state. A widget
  // being deleted no longer changes.
  if (this->*flag == value || isDying()) return;
  this->*flag = value;
  bool visibility = flag == &WSCbase::vis_;
  tell_changed(this, visibility ? "vis" : "det");
  // The own flag may be on while a parent is still hidden. In that case there is nothing to make
  // or draw yet.
  if (visibility && value && getVisible()) {
    // A window that is shown again comes to the top of the stack, also when it was there before.
    if (getObjectType() & WS_OBJECT_TOPLEVEL) platform::toolkit::restack(this, true);
    platform::toolkit::became_shown(this);
  }
  // Collected before the own trigger runs, because that procedure may add or delete children. The
  // descendants get their trigger whether or not their effective state has changed.
  std::vector<WSChandle<WSCbase>> below;
  for (WSCbase* d : getAllChildren()) below.emplace_back(d);
  execProcedure(own_trigger);
  for (auto& d : below)
    if (d) d->execProcedure(descendant_trigger);
}

void WSCbase::redraw() {
  if (isDying()) return;
  tell_changed(this, "redraw");
  // The insert fails when a redraw is already queued, so ten calls before the loop runs lead to
  // one expose. The backend is told of each call all the same.
  if (!platform::toolkit::redraw_pending.insert(this).second) return;
  platform::toolkit::post([h = handle()] {
    if (!h) return;
    // Taken out before drawing, so that a redraw asked for inside onExpose is queued anew and not
    // swallowed. If the widget is gone, widget_destroyed has already removed its entry.
    platform::toolkit::redraw_pending.erase(h.get());
    WSDdev* dev = h->getdev();
    // Visibility and device are checked now and not at the call, as both may have changed while
    // the post was waiting.
    if (!h->getVisible() || !dev || !dev->getReady()) return;
    WSCrect r = h->getRect();
    h->onExpose({0, 0, r.width, r.height});
  }, this);
}

// Starts at the parent, so a widget's own device is not the answer even if it has one.
WSDdev* WSCbase::getParentDev() const {
  for (const WSCbase* o = parent_; o; o = o->parent_)
    if (o->own_dev_) return o->own_dev_.get();
  return nullptr;
}

void WSCbase::makeOwnDevice() { own_dev_ = std::make_unique<WSDdev>(this); }

long WSDdev::getWindowResource() const {
  // The id belongs to the enclosing window, so all devices in one window share it. It is 0 until
  // the window has been realized.
  WSCwindow* w = platform::toolkit::window_of(owner_);
  return w ? w->getNativeId() : 0;
}

// ---- Class records -------------------------------------------------------------------------------

namespace {

template <class T>
WSCbase* create(WSCbase* parent, const char* name) {
  return new T(parent, name);
}

// The variable exists for its initialiser, which registers the factories by class name while
// static variables are set up. A new widget class that should be created by name needs a line
// here.
const bool registered = [] {
  WSCbase::setCreateHandler("WSCform", create<WSCform>);
  WSCbase::setCreateHandler("WSCtform", create<WSCtform>);
  WSCbase::setCreateHandler("WSCwindow", create<WSCwindow>);
  WSCbase::setCreateHandler("WSCmainWindow", create<WSCmainWindow>);
  WSCbase::setCreateHandler("WSCnwbase", create<WSCnwbase>);
  WSCbase::setCreateHandler("WSCvlabel", create<WSCvlabel>);
  WSCbase::setCreateHandler("WSCvklabel", create<WSCvklabel>);
  WSCbase::setCreateHandler("WSCvkflabel", create<WSCvkflabel>);
  WSCbase::setCreateHandler("WSCvbtn", create<WSCvbtn>);
  WSCbase::setCreateHandler("WSCvfbtn", create<WSCvfbtn>);
  WSCbase::setCreateHandler("WSCvifield", create<WSCvifield>);
  WSCbase::setCreateHandler("WSCvpifield", create<WSCvpifield>);
  WSCbase::setCreateHandler("WSCvtoggle", create<WSCvtoggle>);
  WSCbase::setCreateHandler("WSCvradio", create<WSCvradio>);
  WSCbase::setCreateHandler("WSCoption", create<WSCoption>);
  WSCbase::setCreateHandler("WSCvslider", create<WSCvslider>);
  return true;
}();

}  // namespace

// Each class gets one record, built on the first call and then shared. Building it asks for the
// parent's record, so the parents are ready first.
#define CLASS_RECORD(CLASS, PARENT)                                                \
  WSCclassInformation* CLASS::getClassInformation() {                              \
    static WSCclassInformation info(#CLASS, PARENT::getClassInformation());        \
    return &info;                                                                  \
  }

CLASS_RECORD(WSCform, WSCbase)
CLASS_RECORD(WSCtform, WSCform)
CLASS_RECORD(WSCwindow, WSCform)
CLASS_RECORD(WSCmainWindow, WSCwindow)
CLASS_RECORD(WSCnwbase, WSCbase)
CLASS_RECORD(WSCvklabel, WSCvlabel)
CLASS_RECORD(WSCvkflabel, WSCvklabel)
CLASS_RECORD(WSCvfbtn, WSCvbtn)
CLASS_RECORD(WSCvpifield, WSCvifield)
CLASS_RECORD(WSCvradio, WSCvtoggle)

namespace {

// Labels and buttons show a picture: "labelPixmap", the path of a PNG or JPEG file.
WSCclassInformation* with_pixmap(WSCclassInformation* info) {
  // Declared without a setter or getter, unlike "x" or "vis", since no member of the widget stands
  // behind it.
  info->addProperty(new WSCproperty("labelPixmap", "string", "image file", WSCvariant("")));
  return info;
}

}  // namespace

WSCclassInformation* WSCvlabel::getClassInformation() {
  static WSCclassInformation info("WSCvlabel", WSCnwbase::getClassInformation());
  // The static pointer makes the property get added once, although this method may be called many
  // times.
  static WSCclassInformation* const record = with_pixmap(&info);
  return record;
}

WSCclassInformation* WSCvbtn::getClassInformation() {
  static WSCclassInformation info("WSCvbtn", WSCnwbase::getClassInformation());
  static WSCclassInformation* const record = with_pixmap(&info);
  return record;
}

#undef CLASS_RECORD

// ---- Forms and windows -----------------------------------------------------------------------------

WSCform::WSCform(WSCbase* parent, const char* name) : WSCbase(parent, name) { makeOwnDevice(); }

// Starts hidden, so that a later setVisible(true) counts as a change and leads to the native
// window. The window joins the stack at once; widget_at skips it while it is hidden.
WSCwindow::WSCwindow(WSCbase* parent, const char* name) : WSCform(parent, name) {
  setInitialVisible(false);
  platform::toolkit::restack(this, true);
}

WSCwindow::~WSCwindow() {
  std::erase_if(platform::toolkit::stack,
                [&](const WSChandle<WSCbase>& h) { return !h || h.get() == this; });
}

// Closing only hides the window; the object lives on and can be shown again. With closing disabled
// the request has no effect.
void WSCwindow::onCloseRequest() {
  if (!getCloseDisabled()) setVisible(false);
}

void WSCwindow::setMapStatus(long status) {
  // 3 puts the window on top of the stack and 4 at the bottom. Other numbers are only stored in
  // the property.
  if (status == 3 || status == 4) platform::toolkit::restack(this, status == 3);
  setPropertyV("mapStatus", status);
}

// ---- Buttons -----------------------------------------------------------------------------------------

namespace {

// The point is relative to the widget's own corner, so only the size matters. In a width of 10, x
// from 0 to 9 is inside.
bool inside(const WSCbase& w, const WSCpoint& p) {
  WSCrect r = w.getRect();
  return p.x >= 0 && p.y >= 0 && p.x < r.width && p.y < r.height;
}

bool left_button() { return WSGIappMouse()->getTargetBtn() == WS_MOUSE_BTN1; }

}  // namespace

void WSCvbtn::onMousePress(const WSCpoint& p) {
  // Assigned and not just set, so pressing another button afterwards takes the arming back.
  armed_ = left_button();
  WSCnwbase::onMousePress(p);
}

// Activates only if the left button went down here and comes up inside, so dragging off the button
// before letting go cancels the click.
void WSCvbtn::onMouseRelease(const WSCpoint& p) {
  bool fire = armed_ && left_button() && inside(*this, p);
  armed_ = false;
  // The base class's handler may run procedures that delete this button; the handle shows that
  // before onActivate is called.
  WSChandle<WSCbase> self = handle();
  WSCnwbase::onMouseRelease(p);
  if (fire && self) onActivate();
}

// ---- Input fields --------------------------------------------------------------------------------------

namespace {

WSCvifield* as_field(WSCbase* o) { return dynamic_cast<WSCvifield*>(o); }

// Byte offset of character `index` of `s` (the end when past it).
std::size_t byte_offset(const std::string& s, long index) {
  std::size_t pos = 0;
  // Steps by whole characters: in a text of one two-byte character followed by "a", index 1 is
  // byte 2.
  for (long i = 0; i < index && pos < s.size(); ++i) pos += platform::toolkit::char_length(s, pos);
  return pos;
}

}  // namespace

WSCclassInformation* WSCvifield::getClassInformation() {
  static WSCclassInformation info("WSCvifield", WSCbase::getClassInformation());
  // The initialiser of this static adds the properties on the first call only. Their functions
  // check the type of the object and ignore one that is not a field.
  static const bool with_properties = [] {
    info.addProperty(new WSCproperty(
        "labelString", "string", "the text", WSCvariant(""),
        [](WSCbase* o, const WSCvariant& v) {
          if (WSCvifield* f = as_field(o)) f->setString(v.getString());
        },
        [](WSCbase* o) { return WSCvariant(as_field(o) ? as_field(o)->getString() : ""); }));
    info.addProperty(new WSCproperty(
        "cursorPos", "long", "cursor, in characters", WSCvariant(0),
        [](WSCbase* o, const WSCvariant& v) {
          if (WSCvifield* f = as_field(o)) f->setCursorPos(v.getLong());
        },
        [](WSCbase* o) { return WSCvariant(as_field(o) ? as_field(o)->getCursorPos() : 0L); }));
    return true;
  }();
  (void)with_properties;
  return &info;
}

WSCvifield::WSCvifield(WSCbase* parent, const char* name) : WSCbase(parent, name) {
  makeOwnDevice();
}

// Equal text returns early, without an event and with cursor and selection as they were. New text
// drops the selection, whose positions belonged to the old text.
void WSCvifield::setString(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  // The cursor stays where it was unless the new text is shorter: at 5 in "hello", it goes to 3
  // for "abc".
  cursor_ = std::min<long>(cursor_, static_cast<long>(platform::toolkit::char_count(text_)));
  select_start_ = select_end_ = 0;
  tell_changed(this, "labelString");
  execProcedure(WSEV_VALUE_CH);
}

void WSCvifield::setCursorPos(long pos) {
  // Counted in characters, not bytes, like the selection ends; byte_offset turns such a position
  // into a place in the text.
  long n = static_cast<long>(platform::toolkit::char_count(text_));
  cursor_ = std::clamp(pos, 0L, n);
  tell_changed(this, "cursorPos");
}

// Takes the ends in either order: in a text of 5 characters, 9 and 2 become 2 and 5. An empty
// range is stored as 0, 0.
void WSCvifield::setSelect(long start, long end) {
  long n = static_cast<long>(platform::toolkit::char_count(text_));
  start = std::clamp(start, 0L, n);
  end = std::clamp(end, 0L, n);
  if (start > end) std::swap(start, end);
  if (start == end) start = end = 0;
  select_start_ = start;
  select_end_ = end;
  tell_changed(this, "selection");
}

std::string WSCvifield::getSelectedString() const {
  // The end is not included: 1 to 3 of "abcd" gives "bc". Without a selection both offsets are 0
  // and the result is empty.
  std::size_t from = byte_offset(text_, select_start_);
  return text_.substr(from, byte_offset(text_, select_end_) - from);
}

void WSCvifield::onKey(long key, bool pressed) {
  if (pressed) {
    // The edit is worked out on copies and stored further down. Until then text_ and cursor_ keep
    // the old state, from which the offsets are taken.
    std::string edited = text_;
    long cursor = cursor_;
    const bool selected = select_start_ < select_end_;
    // Takes the selection out of the text, the cursor going to where it began.
    auto cut_selection = [&] {
      std::size_t from = byte_offset(text_, select_start_);
      edited.erase(from, byte_offset(text_, select_end_) - from);
      cursor = select_start_;
    };
    // -1 means that the key types nothing. Codes from 0x20 to 0xFF other than 0x7F count as text,
    // and the keypad digits become '0' to '9'.
    long typed = -1;
    if (key >= WSK_CHAR + 0x20 && key < WSK_CHAR + 0x100 && key != WSK_CHAR + 0x7F)
      typed = key - WSK_CHAR;
    else if (key >= WSK_KP_0 && key <= WSK_KP_0 + 9)
      typed = '0' + (key - WSK_KP_0);
    bool ends_selection = key == WSK_Left || key == WSK_Right;
    if (typed >= 0) {
      long max = getPropertyV("maxLength").getLong();
      // Counts what remains once the selection is replaced. With a maxLength of 10, a full field
      // with 3 characters selected keeps 7 and takes the key; with nothing selected the key is
      // dropped.
      long kept = static_cast<long>(platform::toolkit::char_count(text_)) -
                  (select_end_ - select_start_);
      if (max <= 0 || kept < max) {
        if (selected) cut_selection();
        edited.insert(byte_offset(edited, cursor), 1, static_cast<char>(typed));
        ++cursor;
        ends_selection = true;
      }
    } else if (key == WSK_BackSpace && selected) {
      // Takes out the selection and nothing more; the character before it stays.
      cut_selection();
      ends_selection = true;
    } else if (key == WSK_BackSpace && cursor_ > 0) {
      // Removes the whole character before the cursor, which may be two bytes long.
      std::size_t at = byte_offset(text_, cursor_);
      std::size_t from = byte_offset(text_, cursor_ - 1);
      edited.erase(from, at - from);
      --cursor;
    } else if (key == WSK_Left) {
      cursor = std::max(0L, cursor_ - 1);
    } else if (key == WSK_Right) {
      cursor = std::min<long>(cursor_ + 1, platform::toolkit::char_count(text_));
    }
    // Taken before the first notice goes out. The value procedure below may delete the field, and
    // only this handle can tell afterwards.
    WSChandle<WSCbase> self = handle();
    // The selection and cursor are settled before the text's event, so a procedure that reads them
    // finds positions that fit the new text.
    if (selected && ends_selection) {
      select_start_ = select_end_ = 0;
      tell_changed(this, "selection");
    }
    if (cursor != cursor_) {
      cursor_ = cursor;
      tell_changed(this, "cursorPos");
    }
    // Compares the result and not the key, so typing "a" over a selected "a" runs no value event.
    if (edited != text_) {
      text_ = std::move(edited);
      tell_changed(this, "labelString");
      execProcedure(WSEV_VALUE_CH);
    }
    if (self && key == WSK_Return) onActivate();
    // Checked again because onActivate may have deleted the field as well.
    if (!self) return;
  }
  WSCbase::onKey(key, pressed);
}

// ---- Toggles -------------------------------------------------------------------------------------------

WSCclassInformation* WSCvtoggle::getClassInformation() {
  static WSCclassInformation info("WSCvtoggle", WSCbase::getClassInformation());
  static const bool with_properties = [] {
    info.addProperty(new WSCproperty(
        "status", "bool", "on or off", WSCvariant(false),
        [](WSCbase* o, const WSCvariant& v) {
          if (auto* t = dynamic_cast<WSCvtoggle*>(o)) t->setStatus(v.getBool());
        },
        [](WSCbase* o) {
          auto* t = dynamic_cast<WSCvtoggle*>(o);
          return WSCvariant(t && t->getStatus());
        }));
    return true;
  }();
  (void)with_properties;
  return &info;
}

WSCvtoggle::WSCvtoggle(WSCbase* parent, const char* name) : WSCbase(parent, name) {
  makeOwnDevice();
}

// With run false the state changes and the backend is told, but no value procedure runs.
void WSCvtoggle::setStatus(bool status, bool run) {
  if (status == status_) return;
  status_ = status;
  tell_changed(this, "status");
  if (run) execProcedure(WSEV_VALUE_CH);
}

void WSCvtoggle::onMousePress(const WSCpoint& p) {
  armed_ = left_button();
  WSCbase::onMousePress(p);
}

void WSCvtoggle::onMouseRelease(const WSCpoint& p) {
  bool fire = armed_ && left_button() && inside(*this, p);
  // Cleared before any handler runs, so that a release is used up even if a handler leads to
  // another mouse event.
  armed_ = false;
  WSChandle<WSCbase> self = handle();
  WSCbase::onMouseRelease(p);
  if (!fire || !self) return;
  clicked();
  // The handle is tested a second time, as clicked can run value procedures that delete the
  // toggle.
  if (self) onActivate();
}

// Turning a unique radio on turns off the others that have the same "group" text. This one goes on
// first, so its value procedure can still find the previous one on.
void WSCvradio::setStatus(bool status, bool run) {
  WSCvtoggle::setStatus(status, run);
  if (!status || !getPropertyV("unique").getBool()) return;
  std::string group = getPropertyV("group").getString();
  // The search starts from the topmost parent, so a group reaches across all forms of the tree and
  // not just the siblings.
  WSCbase* top = this;
  while (top->getParent()) top = top->getParent();
  std::vector<WSChandle<WSCvradio>> others;
  for (WSCbase* o : top->getAllChildren())
    if (auto* r = dynamic_cast<WSCvradio*>(o); r && r != this) others.emplace_back(r);
  // Handles are needed because each switch-off can run a procedure that deletes one of the rest.
  // The base version is enough here, as a radio that goes off has no group to clear.
  for (auto& r : others)
    if (r && r->getPropertyV("group").getString() == group) r->WSCvtoggle::setStatus(false, run);
}

void WSCvradio::clicked() {
  // A click on a unique radio can only turn it on, so clicking the chosen one again leaves it on.
  // Without "unique" it works like an ordinary toggle.
  setStatus(getPropertyV("unique").getBool() ? true : !getStatus());
}

// ---- Options ---------------------------------------------------------------------------------------------

WSCclassInformation* WSCoption::getClassInformation() {
  static WSCclassInformation info("WSCoption", WSCbase::getClassInformation());
  return &info;
}

WSCoption::WSCoption(WSCbase* parent, const char* name) : WSCbase(parent, name) {
  makeOwnDevice();
}

void WSCoption::propertyChanged(const std::string& name) {
  if (name == "menuItems") {
    // Rebuilds the list from text such as "Red:1,Blue:2,Other", which gives Red with value 1, Blue
    // with 2, and Other with itself as value. Only the first colon divides: "a:b:c" has label "a"
    // and value "b:c".
    items_.clear();
    std::string all = getPropertyV("menuItems").getString();
    std::size_t start = 0;
    // The test includes the end position, so "a," gives a second, empty item, and an empty text
    // gives one empty item.
    while (start <= all.size()) {
      std::size_t comma = all.find(',', start);
      std::string item = all.substr(start, comma == std::string::npos ? comma : comma - start);
      std::size_t colon = item.find(':');
      if (colon == std::string::npos)
        items_.emplace_back(item, item);
      else
        items_.emplace_back(item.substr(0, colon), item.substr(colon + 1));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // The value may have been set before the items were, so its label is looked up again with each
    // new list.
    showValue();
  } else if (name == "value") {
    showValue();
  }
}

void WSCoption::showValue() {
  std::string value = getPropertyV("value").getString();
  // The first item with this value gives the label. If none has it, the label shown before stays.
  for (const auto& item : items_)
    if (item.second == value) {
      setPropertyV("labelString", item.first);
      return;
    }
}

// Compares the full label and gives the first match, or -1, which choose refuses.
long WSCoption::findItem(const std::string& label) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].first == label) return static_cast<long>(i);
  return -1;
}

bool WSCoption::choose(long index) {
  if (index < 0 || index >= static_cast<long>(items_.size())) return false;
  // The value is stored before onActivate, so a procedure run by it reads the new choice. Choosing
  // the current item again still activates.
  setPropertyV("value", items_[index].second);
  onActivate();
  return true;
}

// ---- Sliders ---------------------------------------------------------------------------------------------

WSCclassInformation* WSCvslider::getClassInformation() {
  static WSCclassInformation info("WSCvslider", WSCbase::getClassInformation());
  static const bool with_properties = [] {
    info.addProperty(new WSCproperty(
        "value", "long", "the value", WSCvariant(0),
        [](WSCbase* o, const WSCvariant& v) {
          if (auto* s = dynamic_cast<WSCvslider*>(o)) s->setValue(v.getLong());
        },
        [](WSCbase* o) {
          auto* s = dynamic_cast<WSCvslider*>(o);
          return WSCvariant(s ? s->getValue() : 0L);
        }));
    info.addProperty(new WSCproperty("maximum", "long", "the largest value", WSCvariant(100)));
    return true;
  }();
  (void)with_properties;
  return &info;
}

WSCvslider::WSCvslider(WSCbase* parent, const char* name) : WSCbase(parent, name) {
  makeOwnDevice();
}

void WSCvslider::propertyChanged(const std::string& name) {
  // A lowered maximum must pull the value along: at 80, a new maximum of 50 makes it 50 and runs
  // the value event.
  if (name == "maximum") setValue(value_);
}

long WSCvslider::getMaximum() const {
  // The upper bound keeps the product in valueAt within a 64-bit long. A negative maximum counts
  // as 0, which leaves 0 as the one possible value.
  return std::clamp(getPropertyV("maximum").getLong(), 0L, static_cast<long>(INT_MAX));
}

void WSCvslider::setValue(long value) {
  // Clamped before the comparison, so pushing against either end counts as no change and runs no
  // event.
  value = std::clamp(value, 0L, getMaximum());
  if (value == value_) return;
  value_ = value;
  tell_changed(this, "value");
  execProcedure(WSEV_VALUE_CH);
}

long WSCvslider::valueAt(const WSCpoint& p) const {
  WSCrect r = getRect();
  bool vertical = getPropertyV("orientation").getLong() == 1;
  long span = (vertical ? r.height : r.width) - 1;
  // A slider one pixel long or less has no scale. Returning the current value also avoids a
  // division by zero.
  if (span <= 0) return value_;
  // A vertical slider has its zero at the bottom, while y grows downwards.
  long at = vertical ? span - p.y : p.x;
  at = std::clamp(at, 0L, span);
  // Adding half the span rounds to the nearest step. With a width of 101 the span is 100; for a
  // maximum of 10, x = 24 gives 290 / 100 = 2 and x = 26 gives 310 / 100 = 3.
  return (at * getMaximum() + span / 2) / span;
}

void WSCvslider::onMousePress(const WSCpoint& p) {
  WSChandle<WSCbase> self = handle();
  WSCbase::onMousePress(p);
  if (!self) return;
  // Set before setValue, whose procedure may delete the slider; no member is touched after that
  // call.
  dragging_ = true;
  setValue(valueAt(p));
}

void WSCvslider::onMouseMove(const WSCpoint& p) {
  WSChandle<WSCbase> self = handle();
  WSCbase::onMouseMove(p);
  // A pointer that leaves the slider keeps dragging, with valueAt holding the position at the
  // nearer end.
  if (self && dragging_) setValue(valueAt(p));
}

void WSCvslider::onMouseRelease(const WSCpoint& p) {
  WSChandle<WSCbase> self = handle();
  WSCbase::onMouseRelease(p);
  if (!self || !dragging_) return;
  dragging_ = false;
  // Runs once at the end of a drag, wherever the pointer is by then, while the value event runs at
  // each change on the way.
  onActivate();
}

void WSCvslider::onKey(long key, bool pressed) {
  WSChandle<WSCbase> self = handle();
  if (pressed && (key == WSK_Left || key == WSK_Right)) {
    // At either end setValue changes nothing, yet the key still activates. Left lowers and Right
    // raises the value in both orientations.
    setValue(value_ + (key == WSK_Left ? -1 : 1));
    if (self) onActivate();
  }
  if (self) WSCbase::onKey(key, pressed);
}
