// The window peers: an Fl_Double_Window for each shown top-level window of the model, drawn from
// the model's state (paint.cc), with an Fl_Input for each input field. Raw pointer and key
// events go to the model, which picks their target; the peers only mirror what it decides.
//
// A peer never outlives its model widget: it holds a weak handle, and the model's deletion of
// the widget deletes the peer (through FLTK's deferred deletion, so a peer whose own event
// deleted its widget is not freed under its feet). A callback for a deleted widget does nothing.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <map>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/toolkit/backend.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/string.h"
#include "platform/toolkit/window_state.h"

// FLTK's X input context for its fields: null while it has none (no input method on the
// display, or switched off). FLTK 1.3 exports it without declaring it in its headers.
extern XIC fl_xim_ic;

namespace platform::toolkit::fltk {
namespace {

class WindowPeer;
class InputPeer;

std::map<const WSCbase*, WindowPeer*> windows;
std::map<const WSCbase*, InputPeer*> inputs;

WSCwindow* window_of(WSCbase* widget) {
  for (WSCbase* o = widget; o; o = o->getParent())
    if (auto* w = dynamic_cast<WSCwindow*>(o)) return w;
  return nullptr;
}

// ---- Input delivered to the model ----------------------------------------------------------

long button_of(int fltk_button) {
  switch (fltk_button) {
    case FL_LEFT_MOUSE:
      return WS_MOUSE_BTN1;
    case FL_MIDDLE_MOUSE:
      return WS_MOUSE_BTN2;
    default:
      return WS_MOUSE_BTN3;
  }
}

// The pointer event `event` to the model, in screen coordinates.
void deliver_pointer(int event) {
  input::pointer_move(Fl::event_x_root(), Fl::event_y_root());
  if (event == FL_PUSH) input::pointer_press(button_of(Fl::event_button()));
  if (event == FL_RELEASE) input::pointer_release(button_of(Fl::event_button()));
  rearm();
}

// The model's code of the key of the current FLTK key event; 0 for a key it has no code for.
long key_code() {
  int key = Fl::event_key();
  switch (key) {
    case FL_BackSpace:
      return WSK_BackSpace;
    case FL_Enter:
    case FL_KP_Enter:
      return WSK_Return;
    case FL_Escape:
      return WSK_Escape;
    case FL_Left:
      return WSK_Left;
    case FL_Right:
      return WSK_Right;
    default:
      break;
  }
  if (key >= FL_KP + '0' && key <= FL_KP + '9') return WSK_KP_0 + (key - FL_KP - '0');
  const char* text = Fl::event_text();
  if (Fl::event_length() != 1) return 0;
  auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x20 || byte >= 0x7F) return 0;
  return WSK_CHAR + byte;
}

// Codes of the keys down, by FLTK key, so a release carries the code its press had.
std::map<int, long> keys_down;

// A key press or release to the model; false when the model has no code for it.
bool deliver_key(int event) {
  if (event == FL_KEYUP) {
    auto it = keys_down.find(Fl::event_key());
    if (it == keys_down.end()) return false;
    long code = it->second;
    keys_down.erase(it);
    input::key_release(code);
    rearm();
    return true;
  }
  long code = key_code();
  if (!code) return false;
  keys_down[Fl::event_key()] = code;
  input::key_press(code);
  rearm();
  return true;
}

// The window message of FLTK event `event`; 0 for one the hook is not asked about.
unsigned message_of(int event) {
  auto button = [](unsigned left, unsigned middle, unsigned right) {
    switch (Fl::event_button()) {
      case FL_LEFT_MOUSE:
        return left;
      case FL_MIDDLE_MOUSE:
        return middle;
      default:
        return right;
    }
  };
  switch (event) {
    case FL_PUSH:
      return button(WS_MSG_LBUTTONDOWN, WS_MSG_MBUTTONDOWN, WS_MSG_RBUTTONDOWN);
    case FL_RELEASE:
      return button(WS_MSG_LBUTTONUP, WS_MSG_MBUTTONUP, WS_MSG_RBUTTONUP);
    case FL_MOVE:
    case FL_DRAG:
      return WS_MSG_MOUSEMOVE;
    case FL_KEYBOARD:
      return WS_MSG_KEYDOWN;
    case FL_KEYUP:
      return WS_MSG_KEYUP;
    default:
      return 0;
  }
}

// Whether the window-procedure hook handled `event` of the model's window `window`.
bool hooked(WSCbase* window, int event) {
  unsigned message = message_of(event);
  return message && window_message(window, message);
}

// Pictures of the cursors, read once by path.
ImageCache cursor_images;

// The cursor each window was last given, by window: the backend's record.
std::map<const WSCbase*, MouseCursor> cursors_set;

// FLTK's keyboard focus follows the model's: onto the peer of the focused field, else onto the
// window the field's peer is in.
void follow_focus();

// FLTK 1.3 lets a program switch the desktop's input method off and on again for the window
// with the keyboard focus (Fl::disable_im, Fl::enable_im), not open or close its conversion. While
// the focused field's input method is closed in the model, it is switched off; a field whose
// input method is open, or was never set, has the desktop's as the user left it.
void apply_input_method();

// ---- Input fields ----------------------------------------------------------------------------

// The number of characters of UTF-8 `text` before byte `offset`.
long chars_before(const char* text, int offset) {
  long n = 0;
  for (int i = 0; i < offset && text[i]; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

// The byte offset of character `index` of UTF-8 `text`.
int offset_of(const char* text, long index) {
  int i = 0;
  for (long n = 0; text[i] && n < index; ++n) {
    ++i;
    while ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

class InputPeer : public Fl_Input {
 public:
  explicit InputPeer(WSCvifield* field) : Fl_Input(0, 0, 1, 1), field_(field) {
    if (field->classInformation()->isA("WSCvpifield")) input_type(FL_SECRET_INPUT);
    box(FL_DOWN_BOX);
    when(FL_WHEN_NEVER);
  }

  WSCvifield* field() const { return field_.get(); }

  // Mirrors the field: place, text, cursor, colours, font, shown and sensitive.
  void mirror(int window_x, int window_y) {
    WSCvifield* f = field();
    if (!f) return;
    WSCrect r = f->getAbsoluteRect();
    if (x() != r.x - window_x || y() != r.y - window_y || w() != r.width || h() != r.height)
      resize(r.x - window_x, r.y - window_y, r.width, r.height);
    std::string text = to_utf8(f->getString());
    if (text != value()) value(text.c_str());
    // FLTK's selection runs from the mark to the cursor: a selection the cursor is not at an end
    // of is shown with the cursor at its end.
    int at = offset_of(value(), f->getCursorPos()), mark = at;
    if (f->getSelectStart() < f->getSelectEnd()) {
      int start = offset_of(value(), f->getSelectStart());
      int end = offset_of(value(), f->getSelectEnd());
      if (at == start) {
        mark = end;
      } else {
        at = end;
        mark = start;
      }
    }
    if (at != position() || mark != this->mark()) position(at, mark);
    color(color_or(f, "backColor", FL_WHITE));
    textcolor(color_or(f, "foreColor", FL_BLACK));
    Face face = face_of(*WSGIappFontSet()->getFont(f->getPropertyV("font").getLong()));
    textfont(face.font);
    textsize(face.size);
    if (f->getVisible()) show(); else hide();
    if (f->getSensitive()) activate(); else deactivate();
  }

  int handle(int event) override {
    WSChandle<WSCvifield> f = field_;
    if (f && hooked(window_of(f.get()), event)) return 1;
    switch (event) {
      case FL_PUSH:
      case FL_DRAG:
      case FL_RELEASE:
        deliver_pointer(event);
        // The model decides whether the press reached the field; only then does the cursor move.
        if (f && f->getFocus()) {
          Fl_Input::handle(event);
          write_back();
        }
        follow_focus();
        return 1;
      case FL_KEYBOARD:
      case FL_KEYUP: {
        // Keys with a code go to the model, whose field edits itself; other typing (characters
        // beyond ASCII, deleting forward, moving home and end) is FLTK's, written back.
        if (deliver_key(event)) {
          follow_focus();
          return 1;
        }
        if (event == FL_KEYUP || !f || !f->getFocus()) return 0;
        int used = Fl_Input::handle(event);
        write_back();
        return used;
      }
      case FL_PASTE: {
        int used = Fl_Input::handle(event);
        write_back();
        return used;
      }
      default:
        return Fl_Input::handle(event);
    }
  }

 private:
  // What FLTK's editing changed goes back to the field: its text (WSEV_VALUE_CH), cursor and
  // selection. They are read first: the field's changes mirror back onto this peer.
  void write_back() {
    WSChandle<WSCvifield> f = field_;
    if (!f) return;
    std::string text = from_utf8(value());
    long cursor = chars_before(value(), position());
    long mark = chars_before(value(), this->mark());
    if (text != f->getString()) f->setString(text);
    if (f) f->setCursorPos(cursor);
    long start = std::min(cursor, mark), end = std::max(cursor, mark);
    if (start == end) start = end = 0;
    if (f && (start != f->getSelectStart() || end != f->getSelectEnd())) f->setSelect(start, end);
    rearm();
  }

  static Fl_Color color_or(WSCbase* widget, const char* name, Fl_Color otherwise) {
    WSCvariant v = widget->getPropertyV(name);
    return v.kind() == WSCvariant::NONE ? otherwise : color_of(v.getShort());
  }

  WSChandle<WSCvifield> field_;
};

// ---- Windows -----------------------------------------------------------------------------------

void close_requested(Fl_Widget* widget, void*);

class WindowPeer : public Fl_Double_Window {
 public:
  explicit WindowPeer(WSCwindow* model)
      : Fl_Double_Window(model->getRect().x, model->getRect().y,
                         std::max<int>(1, model->getRect().width),
                         std::max<int>(1, model->getRect().height)),
        model_(model) {
    end();
    callback(close_requested);
    title_ = to_utf8(model->getPropertyV("titleString").getString());
    label(title_.c_str());
    border(model->hasFrame());
    if (!application_name().empty()) xclass(application_name().c_str());
    // A modal dialog stays above the other windows; the model, not FLTK, refuses the input
    // meant for them (FLTK's own modal windows would swallow what the model lets through, such
    // as a modal client's outside-mouse events).
    if (dynamic_cast<WSCbaseDialog*>(model) && model->getPropertyV("modal").getBool())
      set_non_modal();
    // A popup menu stands above everything, untouched by a window manager.
    if (dynamic_cast<WSCpulldownMenuPopup*>(model)) set_override();
    mirror_inputs();
  }

  WSCwindow* model() const { return model_.get(); }

  // The model's window is gone: the peer forgets it and its fields, then goes.
  void detach() {
    for (int i = 0; i < children(); ++i)
      if (auto* in = dynamic_cast<InputPeer*>(child(i))) std::erase_if(inputs, [&](auto& e) {
          return e.second == in;
        });
    model_.reset();
    Fl::delete_widget(this);
  }

  // Place, size, title and shown state from the model.
  void mirror() {
    WSCwindow* m = model();
    if (!m) return;
    WSCrect r = m->getAbsoluteRect();
    int rw = std::max<int>(1, r.width), rh = std::max<int>(1, r.height);
    if (!following_ && (x() != r.x || y() != r.y || w() != rw || h() != rh)) {
      mirroring_ = true;
      resize(r.x, r.y, rw, rh);
      mirroring_ = false;
    }
    std::string title = to_utf8(m->getPropertyV("titleString").getString());
    if (title != title_) {
      title_ = title;
      label(title_.c_str());
    }
    // A window of no width or height is not mapped (an empty dialog that only holds the input).
    const bool mapped = m->getVisible() && r.width > 0 && r.height > 0;
    if (mapped && !shown()) map();
    if (!mapped && shown()) {
      // FLTK drops the keyboard focus that was in the window: it goes where the model has it.
      hide();
      follow_focus();
    }
    redraw();
  }

  // The model's current cursor over this window; a picture that cannot be read shows the arrow.
  void show_cursor() {
    WSCwindow* m = model();
    if (!m || !shown()) return;
    MouseCursor shape = mouse_cursor();
    if (shape.kind == Cursor::image) {
      auto* picture = dynamic_cast<Fl_RGB_Image*>(cursor_images.get(shape.image));
      if (picture) {
        cursor(picture, shape.hot_x, shape.hot_y);
      } else {
        shape = standard_cursor(Cursor::arrow);
        cursor(FL_CURSOR_DEFAULT);
      }
    } else {
      cursor(standard(shape.kind));
    }
    cursors_set[m] = shape;
  }

  // Maps the window. The model learns the native window when its loop next runs, as it does
  // headless (a window shown before keeps its native id).
  void map() {
    show();
    apply_controls();
    show_cursor();
    follow_focus();
    post([h = model_] {
      auto it = h ? windows.find(h.get()) : windows.end();
      if (it != windows.end()) realized(h.get(), static_cast<long>(fl_xid(it->second)));
    }, model_.get());
  }

  // The close, minimise and maximise controls the model's window keeps, told to the window
  // manager.
  void apply_controls() {
    if (WSCwindow* m = model()) apply_window_controls(this, *m, controls_);
  }

  // "mapStatus" 3 raises the window above the others, 4 lowers it below them.
  void restack() {
    WSCwindow* m = model();
    if (!m || !shown()) return;
    long status = m->getMapStatus();
    if (status == 3) XRaiseWindow(fl_display, fl_xid(this));
    if (status == 4) XLowerWindow(fl_display, fl_xid(this));
  }

  // One input peer per field of the window (not of a window inside it), each mirrored.
  void mirror_inputs() {
    WSCwindow* m = model();
    if (!m) return;
    WSCrect at = m->getAbsoluteRect();
    for (WSCbase* o : m->getAllChildren()) {
      auto* field = dynamic_cast<WSCvifield*>(o);
      if (!field || window_of(field) != m) continue;
      InputPeer*& peer = inputs[field];
      if (!peer) {
        Fl_Group::current(nullptr);
        peer = new InputPeer(field);
        add(peer);
      }
      peer->mirror(at.x, at.y);
    }
  }

  void draw() override {
    WSCwindow* m = model();
    if (!m) return;
    // An expose from the X server (mapping, uncovering) runs WSEV_EXPOSE on the window and its
    // shown widgets, once the drawing is over.
    if (damage() & FL_DAMAGE_EXPOSE) post([h = m->handle()] {
        if (h && !window_message(h.get(), WS_MSG_PAINT)) expose(h.get());
      }, m);
    paint_window(m, images_, w(), h());
    // The painting covers the fields too, also when FLTK draws the window only for a field's
    // change (a focus, a cursor): each field is drawn again whole, not only one that changed.
    for (int i = 0; i < children(); ++i) draw_child(*child(i));
  }

  // A change of size, made by the model or by the window system, is told to the
  // window-procedure hook once the loop runs again (never inside the model's property change
  // that caused it, nor inside FLTK's event handling, where the model's procedures could delete
  // the window). A size the window system gave (a user dragging an edge) goes to the model
  // first, before the hook hears of it.
  void resize(int X, int Y, int W, int H) override {
    const bool sized = W != w() || H != h();
    const bool from_system = !mirroring_;
    Fl_Double_Window::resize(X, Y, W, H);
    // FLTK fixes the new size in its window-manager hints, written anew.
    if (sized) apply_controls();
    if (WSCwindow* m = model(); m && sized) post([h = m->handle(), from_system] {
        if (auto it = windows.find(h.get()); h && from_system && it != windows.end())
          it->second->follow_size();
        if (h) window_message(h.get(), WS_MSG_SIZE);
      }, m);
  }

  // The model takes the peer's size as if its "width" and "height" were set (each change runs
  // its WSEV_RESIZE); meanwhile the peer, already at that size, is not resized from the model.
  void follow_size() {
    following_ = true;
    if (WSCwindow* m = model(); m && m->getPropertyV("width").getInt() != w())
      m->setPropertyV("width", w());
    if (WSCwindow* m = model(); m && m->getPropertyV("height").getInt() != h())
      m->setPropertyV("height", h());
    following_ = false;
  }

  int handle(int event) override {
    if (WSCwindow* m = model(); m && hooked(m, event)) return 1;
    switch (event) {
      case FL_PUSH: {
        // An input peer under the pointer takes its own press.
        if (Fl_Group::handle(event)) return 1;
        // The press's own place and button: a modal loop run by its procedures handles other
        // events meanwhile, and FLTK's event state then tells of the last of them.
        const int x = Fl::event_x_root(), y = Fl::event_y_root();
        const bool left = Fl::event_button() == FL_LEFT_MOUSE;
        deliver_pointer(event);
        // An option's menu opens for a press still held: not once a dialog opened by the
        // press has taken its release and closed.
        if (left && (WSGIappMouse()->getMouseStatus() & WS_MOUSE_BTN1)) choose_option(x, y);
        follow_focus();
        return 1;
      }
      case FL_DRAG:
      case FL_RELEASE:
        deliver_pointer(event);
        follow_focus();
        return 1;
      case FL_MOVE:
      case FL_ENTER:
      case FL_LEAVE:
        input::pointer_move(Fl::event_x_root(), Fl::event_y_root());
        rearm();
        Fl_Group::handle(event);
        return 1;
      case FL_FOCUS:
        // FLTK would hand the focus to the window's first input (as when a menu closes): the
        // model says which field has it, if any.
        follow_focus();
        return 1;
      case FL_UNFOCUS:
        Fl_Group::handle(event);
        return 1;
      case FL_KEYBOARD:
      case FL_KEYUP:
        deliver_key(event);
        follow_focus();
        return 1;
      default:
        return Fl_Double_Window::handle(event);
    }
  }

 private:
  static void expose(WSCbase* window) {
    std::vector<WSChandle<WSCbase>> all{window->handle()};
    for (WSCbase* d : window->getAllChildren()) all.emplace_back(d->handle());
    for (auto& w : all) {
      if (!w || !w->getVisible()) continue;
      WSCrect r = w->getRect();
      w->onExpose({0, 0, r.width, r.height});
    }
  }

  // A left press at (x, y) on the screen on an option that the model let through pops up its
  // items; the one chosen is the option's new value. The menu takes the button's release, so
  // the model is given one.
  void choose_option(int x, int y) {
    WSCwindow* m = model();
    if (!m) return;
    WSCrect at = m->getAbsoluteRect();
    auto* option = dynamic_cast<WSCoption*>(widget_at(m, x - at.x, y - at.y));
    if (!option || !option->getSensitive()) return;
    WSCbase* modal = WSGIappDev()->getModalClient();
    if (modal && window_of(option) != window_of(modal)) return;
    WSChandle<WSCoption> h = option->handle<WSCoption>();
    std::vector<std::string> labels;
    for (const auto& item : option->getItems()) labels.push_back(to_utf8(item.first));
    std::vector<Fl_Menu_Item> menu(labels.size() + 1, Fl_Menu_Item{});
    for (std::size_t i = 0; i < labels.size(); ++i) menu[i].text = labels[i].c_str();
    // The menu drops below the option, at least as wide as it.
    WSCrect r = option->getAbsoluteRect();
    const Fl_Menu_Item* picked =
        menu.front().pulldown(r.x - at.x, r.y - at.y, r.width, r.height, nullptr, nullptr, nullptr);
    int mx, my;
    Fl::get_mouse(mx, my);
    input::pointer_move(mx, my);
    input::pointer_release(WS_MOUSE_BTN1);
    if (picked && h) h->choose(picked - menu.data());
    rearm();
  }

  static Fl_Cursor standard(Cursor kind) {
    switch (kind) {
      case Cursor::wait:
        return FL_CURSOR_WAIT;
      case Cursor::ibeam:
        return FL_CURSOR_INSERT;
      case Cursor::cross:
        return FL_CURSOR_CROSS;
      case Cursor::size_we:
        return FL_CURSOR_WE;
      case Cursor::help:
        return FL_CURSOR_HELP;
      default:
        return FL_CURSOR_DEFAULT;
    }
  }

  WSChandle<WSCwindow> model_;
  // Set while the peer resizes itself to the model's size, and while the model follows the
  // peer's: no change of size then goes back the way it came.
  bool mirroring_ = false, following_ = false;
  std::string title_;
  ImageCache images_;
  WindowControls controls_;
};

// FLTK calls a window's callback for the window system's close request, and for an Escape that
// no widget took. Escape cancels a dialog and closes a popup menu, as their close would; any other
// window only the window system's close request closes.
void close_requested(Fl_Widget* widget, void*) {
  WSCwindow* m = static_cast<WindowPeer*>(widget)->model();
  if (!m) return;
  const bool escape = Fl::event() != FL_CLOSE;
  if (escape && !dynamic_cast<WSCbaseDialog*>(m) && !dynamic_cast<WSCpulldownMenuPopup*>(m)) return;
  input::close_request(m);
  end_fltk_loops();
  rearm();
}

void keyboard_follows_model() {
  // A modal dialog up has the keyboard unless a field of its own has: the model hands the dialog
  // the keys nothing in it has the focus for.
  WSCbase* dialog = WSGIappDev()->getDialogFocus();
  if (auto it = dialog ? windows.find(dialog) : windows.end();
      it != windows.end() && it->second->shown()) {
    WindowPeer* peer = it->second;
    bool field_inside = false;
    for (auto& [field, input] : inputs)
      if (WSCvifield* f = input->field(); f && f->getFocus() && input->window() == peer)
        field_inside = true;
    if (!field_inside) {
      if (Fl::focus() != peer) Fl::focus(peer);
      return;
    }
  }
  for (auto& [field, peer] : inputs) {
    WSCvifield* f = peer->field();
    if (f && f->getFocus()) {
      // The model keeps the focus on a field of a window it hid (a dialog closed by its
      // button); FLTK would map that window again to give the field its focus.
      Fl_Window* window = peer->window();
      if (Fl::focus() != peer && window && window->shown()) peer->take_focus();
      return;
    }
  }
  if (auto* in = dynamic_cast<InputPeer*>(Fl::focus())) {
    if (Fl_Window* w = in->window()) w->take_focus();
  }
}

void follow_focus() {
  keyboard_follows_model();
  // After FLTK's own change of focus, which switches its input method on again.
  apply_input_method();
}

// The model closed the focused field's input method, as last applied.
bool held_off = false;
// This backend switched FLTK's input method off.
bool switched_off = false;

void apply_input_method() {
  WSCvifield* focused = nullptr;
  for (auto& [field, peer] : inputs)
    if (WSCvifield* f = peer->field(); f && f->getFocus()) focused = f;
  held_off = focused && input_method_chosen(focused) && !input_method(focused);
  if (held_off && fl_xim_ic) {
    Fl::disable_im();
    switched_off = true;
  } else if (!held_off && switched_off) {
    // An input context was there to switch off, so the display has an input method: FLTK's
    // enabling needs one (it hands its new context to Xlib unchecked).
    if (!fl_xim_ic) Fl::enable_im();
    switched_off = false;
  }
}

// ---- The backend -------------------------------------------------------------------------------

class FltkBackend : public Backend {
 public:
  void realize(WSCbase* widget) override {
    auto* model = dynamic_cast<WSCwindow*>(widget);
    if (!model || windows.count(model)) return;
    // A top-level FLTK window: no group being built may adopt it.
    Fl_Group::current(nullptr);
    auto* peer = new WindowPeer(model);
    windows[model] = peer;
    peer->mirror();
  }

  void changed(WSCbase* widget, const char* name) override {
    if (auto it = windows.find(widget); it != windows.end()) {
      WindowPeer* peer = it->second;
      if (std::string_view(name) == "titleBar") {
        auto* m = peer->model();
        if (m && m->hasFrame() != (peer->border() != 0)) {
          bool was = peer->shown();
          if (was) peer->hide();
          peer->border(m->hasFrame());
          if (was) peer->show();
        }
      }
      peer->mirror();
      const std::string_view property = name;
      if (property == "mapStatus") peer->restack();
      if (property == "titleBar" || property == "closeDisabled" ||
          property == "minimizeDisabled" || property == "maximizeDisabled")
        peer->apply_controls();
    }
    if (std::string_view(name) == "inputMethod") apply_input_method();
    // Showing or hiding a window shows or hides the windows inside it.
    if (std::string_view(name) == "vis")
      for (auto& [model, peer] : windows) peer->mirror();
    WSCwindow* window = window_of(widget);
    if (!window || window == widget) return;
    if (auto it = windows.find(window); it != windows.end()) {
      it->second->mirror_inputs();
      it->second->redraw();
    }
  }

  void cursor_changed() override {
    for (auto& [model, peer] : windows) peer->show_cursor();
    // Shown now, also when the loop does not run until the busy work is over.
    if (fl_display) XFlush(fl_display);
  }

  void destroyed(WSCbase* widget) override {
    if (auto it = windows.find(widget); it != windows.end()) {
      WindowPeer* peer = it->second;
      windows.erase(it);
      cursors_set.erase(widget);
      peer->detach();
      apply_input_method();
    }
    if (auto it = inputs.find(widget); it != inputs.end()) {
      InputPeer* peer = it->second;
      inputs.erase(it);
      if (Fl_Group* group = peer->parent()) group->remove(peer);
      Fl::delete_widget(peer);
      apply_input_method();
    }
  }
};

}  // namespace

Backend& window_backend() {
  static FltkBackend backend;
  return backend;
}

MouseCursor window_cursor(const WSCbase* window) {
  auto it = cursors_set.find(window);
  return it == cursors_set.end() ? MouseCursor{} : it->second;
}

bool input_method_held_off() { return held_off; }

bool is_peer(const Fl_Window* window) {
  for (const auto& [model, peer] : windows)
    if (peer == window) return true;
  return false;
}

Fl_Window* window_peer(const WSCbase* window) {
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : it->second;
}

}  // namespace platform::toolkit::fltk
