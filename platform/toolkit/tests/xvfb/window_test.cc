// Window tests of the model's windows on a private X server: each builds a model, shows it
// through the FLTK backend and checks what the X server shows (pixels, geometry) and what the
// model got from real input (xdotool).
#include <FL/Fl.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/drawing_area.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/widget.h"
#include "toolkit_xvfb_support.h"
// Xlib after GoogleTest: its None macro would break GoogleTest's headers.
#include <FL/x.H>

namespace fltk = platform::toolkit::fltk;
namespace fs = std::filesystem;
using toolkit_xvfb::on_screen;
using toolkit_xvfb::Rgb;

namespace {

template <class T>
T* make(WSCbase* parent, const char* name, int x, int y, int w, int h) {
  auto* widget = new T(parent, name);
  widget->setPropertyV("x", x);
  widget->setPropertyV("y", y);
  widget->setPropertyV("width", w);
  widget->setPropertyV("height", h);
  return widget;
}

void bind(WSCbase* widget, long trigger, WSCprocedureFunction function) {
  auto* procedure = new WSCprocedure("test", trigger);
  procedure->setFunction(function, "test");
  widget->addProcedure(procedure);
}

// Shows `window` and waits until the model knows its native window; answers its peer.
Fl_Window* show(WSCwindow* window) {
  window->setVisible(true);
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return window->getNativeId() != 0; }));
  return fltk::window_peer(window);
}

// How many pixels of the rectangle are within `tolerance` of `c`.
int count_near(const toolkit_xvfb::Image& image, const Rgb& c, int tolerance, int x, int y, int w,
               int h) {
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += toolkit_xvfb::near(image.at(i, j), c, tolerance);
  return n;
}

TEST(XvfbWindow, FormsAndLabels) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = make<WSCmainWindow>(nullptr, "main", 100, 100, 400, 300);
  window->setPropertyV("titleString", "labels");
  auto* form = make<WSCform>(window, "form", 0, 0, 400, 300);
  form->setPropertyV("backColor", "#000040");
  auto* latin = make<WSCvlabel>(form, "latin", 20, 20, 120, 24);
  latin->setPropertyV("labelString", "abc");
  latin->setPropertyV("foreColor", "white");
  auto* kana = make<WSCvlabel>(form, "kana", 20, 60, 120, 24);
  kana->setPropertyV("labelString", "\x82\xa0\x82\xa2");  // あい in Shift_JIS
  kana->setPropertyV("foreColor", "white");
  Fl_Window* peer = show(window);
  ASSERT_NE(peer, nullptr);

  EXPECT_TRUE(toolkit_xvfb::stands_at(peer, 100, 100, 400, 300));
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(shot, "FormsAndLabels");
  const Rgb back{0, 0, 0x40};
  EXPECT_EQ(shot.at(3, 3), back) << toolkit_xvfb::to_string(shot.at(3, 3));
  EXPECT_GE(shot.count_unlike(back, 20, 20, 120, 24), 10);
  EXPECT_GE(shot.count_unlike(back, 20, 60, 120, 24), 10);
  // The text is drawn in its colour: some of its pixels are (nearly) white.
  EXPECT_GE(count_near(shot, {255, 255, 255}, 0x40, 20, 20, 120, 24), 3);
  EXPECT_GE(count_near(shot, {255, 255, 255}, 0x40, 20, 60, 120, 24), 3);

  // Boxes for missing glyphs would pass the counts: the face drawn must hold both characters,
  // and their cells must differ.
  const WSDfont& font = *WSGIappFontSet()->getFont(0);
  const char* family = fltk::family_of(fltk::face_of(font));
  EXPECT_TRUE(toolkit_xvfb::face_covers(family, {0x3042, 0x3044})) << family;
  int first = fltk::measure("\x82\xa0", font).w;
  ASSERT_GT(first, 4);
  EXPECT_GT(shot.count_unlike(back, 22, 60, first, 24), 10);
  EXPECT_FALSE(shot.same(22, 60, 22 + first, 60, first, 24));
  WSGFdestroyWindow(window);
}

int button_runs = 0;
void count_button(WSCbase*) { ++button_runs; }
void hide_dialog(WSCbase* dialog) { dialog->setVisible(false); }

TEST(XvfbWindow, ModalDialog) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  button_runs = 0;
  auto* window = make<WSCmainWindow>(nullptr, "main", 50, 50, 300, 200);
  window->setPropertyV("backColor", "#204060");
  auto* button = make<WSCvbtn>(window, "button", 20, 20, 100, 30);
  button->setPropertyV("labelString", "press");
  bind(button, WSEV_ACTIVATE, count_button);
  // Over the main window's right half, clear of its button.
  auto* dialog = make<WSCdialog>(nullptr, "dialog", 250, 100, 300, 150);
  dialog->setPropertyV("modal", 1);
  dialog->setPropertyV("titleString", "dialog");
  bind(dialog, WSEV_ACTIVATE, hide_dialog);
  // Its field keeps the model's focus after the dialog is hidden.
  auto* field = make<WSCvifield>(dialog, "field", 20, 20, 200, 26);
  show(window);

  Fl_Window* peer = nullptr;
  bool main_refused = false;
  WSCbaseDialog::setOnModal([&](WSCbaseDialog* d) {
    ASSERT_TRUE(toolkit_xvfb::wait_until([&] { return d->getNativeId() != 0; }));
    peer = fltk::window_peer(d);
    toolkit_xvfb::Geometry g = toolkit_xvfb::geometry(peer);
    EXPECT_TRUE(g.viewable);
    EXPECT_EQ(g.x, 250);
    toolkit_xvfb::save_shot(toolkit_xvfb::read_window(peer), "ModalDialog");
    auto [bx, by] = on_screen(button, 50, 15);
    ASSERT_TRUE(toolkit_xvfb::click(bx, by));
    toolkit_xvfb::flush();
    main_refused = button_runs == 0;
    auto [fx, fy] = on_screen(field, 10, 13);
    ASSERT_TRUE(toolkit_xvfb::click(fx, fy));
    EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return field->getFocus(); }));
    WSCbase* ok = d->getCmdFormObject()->getChildInstance("bd-ok-btn");
    auto [ox, oy] = on_screen(ok, 40, 13);
    ASSERT_TRUE(toolkit_xvfb::click(ox, oy));
  });
  long status = dialog->popup();
  WSCbaseDialog::setOnModal({});
  EXPECT_TRUE(main_refused);
  EXPECT_EQ(status, 1);
  ASSERT_NE(peer, nullptr);
  EXPECT_FALSE(toolkit_xvfb::geometry(peer).viewable);
  // What the dialog covered shows the main window again.
  toolkit_xvfb::Image uncovered = toolkit_xvfb::read_root(50, 50, 300, 200);
  toolkit_xvfb::save_shot(uncovered, "ModalDialogClosed");
  const Rgb back{0x20, 0x40, 0x60};
  EXPECT_EQ(uncovered.count_unlike(back, 200, 50, 100, 150), 0)
      << toolkit_xvfb::to_string(uncovered.at(250, 100));
  // With the dialog gone, the main window takes clicks again.
  auto [bx, by] = on_screen(button, 50, 15);
  ASSERT_TRUE(toolkit_xvfb::click(bx, by));
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return button_runs == 1; }));
  WSGFdestroyWindow(dialog);
  WSGFdestroyWindow(window);
}

void destroy_window(WSCbase* button) { WSGFdestroyWindow(button->getParent()); }

// A procedure that deletes its own window from inside the FLTK event that ran it: the window's
// FLTK peer goes with it, and the rest of the event touches nothing of either.
TEST(XvfbWindow, WindowDeletedByItsOwnButton) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = make<WSCmainWindow>(nullptr, "main", 50, 50, 200, 100);
  auto* button = make<WSCvbtn>(window, "close", 20, 20, 100, 30);
  make<WSCvifield>(window, "field", 20, 60, 100, 24);
  bind(button, WSEV_ACTIVATE, destroy_window);
  WSChandle<WSCbase> alive(window);
  show(window);
  auto [bx, by] = on_screen(button, 50, 15);
  ASSERT_TRUE(toolkit_xvfb::click(bx, by));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return !alive; }));
  EXPECT_EQ(fltk::window_peer(window), nullptr);
  // The FLTK window is gone from the screen too, once FLTK's loop has turned.
  toolkit_xvfb::flush();
  EXPECT_EQ(Fl::first_window(), nullptr);
}

// The window manager's close request goes to the model: a window hides unless closing is
// disabled. A window without its minimise and maximise controls keeps its size: the window
// manager is told one size as its least and its greatest.
TEST(XvfbWindow, CloseRequestGoesToTheModel) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = make<WSCmainWindow>(nullptr, "main", 50, 50, 200, 100);
  window->setCloseDisabled(true);
  window->setMinimizeDisabled(true);
  window->setMaximizeDisabled(true);
  Fl_Window* peer = show(window);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(fl_display, fl_xid(peer), &hints, &supplied), 0);
  EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
  EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(200, 100));
  EXPECT_EQ(std::make_pair(hints.max_width, hints.max_height), std::make_pair(200, 100));
  toolkit_xvfb::send_close_request(peer);
  toolkit_xvfb::flush();
  EXPECT_TRUE(window->getPropertyV("vis").getBool());
  EXPECT_TRUE(toolkit_xvfb::geometry(peer).viewable);
  window->setCloseDisabled(false);
  toolkit_xvfb::send_close_request(peer);
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return !window->getPropertyV("vis").getBool(); }));
  EXPECT_FALSE(toolkit_xvfb::geometry(peer).viewable);
  WSGFdestroyWindow(window);
}

// The controls a window has disabled are gone from the Motif hints its X window carries, as
// functions and as decorations, whether disabled before the window is shown or after, also once
// the window's size changed (FLTK writes its hints anew then); enabled again, the window has the
// hints it had at first.
TEST(XvfbWindow, DisabledControlsAreTakenFromTheMotifHints) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  using H = toolkit_xvfb::WmHints;
  auto* window = make<WSCmainWindow>(nullptr, "main", 50, 50, 200, 100);
  Fl_Window* peer = show(window);
  const H first = toolkit_xvfb::wm_hints(peer);
  EXPECT_NE(first.functions & H::close, 0);
  EXPECT_NE(first.functions & H::minimize, 0);
  const struct {
    bool close, minimize, maximize;
  } rows[] = {{false, true, false}, {false, true, true}, {true, false, false}, {true, true, true}};
  for (const auto& row : rows) {
    window->setCloseDisabled(row.close);
    window->setMinimizeDisabled(row.minimize);
    window->setMaximizeDisabled(row.maximize);
    for (int width : {200, 240}) {
      window->setPropertyV("width", width);
      const H now = toolkit_xvfb::wm_hints(peer);
      const std::string what = std::to_string(row.close) + std::to_string(row.minimize) +
                               std::to_string(row.maximize) + " at width " +
                               std::to_string(width);
      EXPECT_TRUE(now.present) << what;
      EXPECT_EQ(now.functions & H::close, row.close ? 0 : first.functions & H::close) << what;
      EXPECT_EQ(now.functions & H::minimize, row.minimize ? 0 : first.functions & H::minimize)
          << what;
      EXPECT_EQ(now.functions & H::maximize, row.maximize ? 0 : first.functions & H::maximize)
          << what;
      EXPECT_EQ(now.decorations & H::minimize_box,
                row.minimize ? 0 : first.decorations & H::minimize_box) << what;
      EXPECT_EQ(now.decorations & H::maximize_box,
                row.maximize ? 0 : first.decorations & H::maximize_box) << what;
      // What the hints said of the rest stays.
      const long others = ~(H::close | H::minimize | H::maximize);
      EXPECT_EQ(now.functions & others, first.functions & others) << what;
    }
  }
  window->setCloseDisabled(false);
  window->setMinimizeDisabled(false);
  window->setMaximizeDisabled(false);
  EXPECT_EQ(toolkit_xvfb::wm_hints(peer), first);
  WSGFdestroyWindow(window);
  // Disabled before the window is first shown; a window without a frame keeps no decoration.
  auto* bare = make<WSCmainWindow>(nullptr, "bare", 50, 50, 200, 100);
  bare->setMinimizeDisabled(true);
  bare->setPropertyV("titleBar", 6);
  const H hints = toolkit_xvfb::wm_hints(show(bare));
  EXPECT_EQ(hints.functions & H::minimize, 0);
  EXPECT_NE(hints.functions & H::close, 0);
  EXPECT_EQ(hints.decorations, 0);
  WSGFdestroyWindow(bare);
}

// A window manager that honours the decorations of the Motif hints draws only the controls that do
// something: a window of one size has no maximise control, a modal dialog neither minimise nor
// maximise; both keep their close control, and a plain window its minimise control.
TEST(XvfbWindow, OnlyTheControlsAWindowAllowsAreDecorated) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  using H = toolkit_xvfb::WmHints;
  auto* window = make<WSCmainWindow>(nullptr, "main", 50, 50, 200, 100);
  auto* dialog = make<WSCdialog>(window, "dialog", 300, 200, 200, 100);
  dialog->setPropertyV("modal", 1);
  const H main_hints = toolkit_xvfb::wm_hints(show(window));
  H dialog_hints;
  WSCbaseDialog::setOnModal([&](WSCbaseDialog* d) {
    EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return d->getNativeId() != 0; }));
    dialog_hints = toolkit_xvfb::wm_hints(fltk::window_peer(d));
    d->setVisible(false);
  });
  dialog->popup();
  WSCbaseDialog::setOnModal({});
  const struct {
    const char* name;
    H hints;
    bool minimize;
  } rows[] = {{"main", main_hints, true}, {"dialog", dialog_hints, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.hints.present);
    EXPECT_EQ(row.hints.functions & H::maximize, 0);
    EXPECT_EQ(row.hints.decorations & H::maximize_box, 0);
    EXPECT_NE(row.hints.functions & H::close, 0);
    EXPECT_EQ((row.hints.functions & H::minimize) != 0, row.minimize);
    EXPECT_EQ((row.hints.decorations & H::minimize_box) != 0, row.minimize);
  }
  WSGFdestroyWindow(window);
}

// "mapStatus" 3 raises a window above the others and 4 lowers it: the root window shows the top
// one where they overlap.
TEST(XvfbWindow, RaisingAndLowering) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* red = make<WSCmainWindow>(nullptr, "red", 300, 300, 100, 100);
  red->setPropertyV("backColor", "red");
  auto* blue = make<WSCwindow>(nullptr, "blue", 350, 350, 100, 100);
  blue->setPropertyV("backColor", "blue");
  show(red);
  show(blue);
  auto top = [] { return toolkit_xvfb::read_root(370, 370, 1, 1).at(0, 0); };
  EXPECT_EQ(top(), (Rgb{0, 0, 255}));
  red->setMapStatus(3);
  EXPECT_EQ(top(), (Rgb{255, 0, 0}));
  red->setMapStatus(4);
  EXPECT_EQ(top(), (Rgb{0, 0, 255}));
  toolkit_xvfb::save_shot(toolkit_xvfb::read_root(300, 300, 150, 150), "RaisingAndLowering");
  WSGFdestroyWindow(blue);
  WSGFdestroyWindow(red);
}

int value_changes = 0;
void count_value(WSCbase*) { ++value_changes; }

TEST(XvfbWindow, TypingIntoAField) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  value_changes = 0;
  auto* window = make<WSCmainWindow>(nullptr, "main", 80, 80, 300, 100);
  auto* field = make<WSCvifield>(window, "field", 20, 20, 200, 26);
  bind(field, WSEV_VALUE_CH, count_value);
  Fl_Window* peer = show(window);
  auto [fx, fy] = on_screen(field, 10, 13);
  ASSERT_TRUE(toolkit_xvfb::click(fx, fy));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return field->getFocus(); }));
  ASSERT_TRUE(toolkit_xvfb::type("ab"));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return std::string(field->getString()) == "ab"; }));
  EXPECT_EQ(value_changes, 2);
  EXPECT_EQ(field->getCursorPos(), 2);
  // The model's own change shows in the field.
  field->setString("xyz");
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(shot, "TypingIntoAField");
  EXPECT_GE(shot.count_unlike({255, 255, 255}, 24, 24, 40, 18), 10);
  WSGFdestroyWindow(window);
}

// The input method is held off while the field clicked into has it closed, from the click on and
// as the state changes while the field keeps the focus; a field never set, or opened, leaves it.
TEST(XvfbWindow, TheFocusedFieldsInputMethodState) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  using platform::toolkit::set_input_method;
  auto* window = make<WSCmainWindow>(nullptr, "main", 80, 80, 300, 100);
  auto* closed = make<WSCvifield>(window, "closed", 20, 20, 200, 26);
  auto* unset = make<WSCvifield>(window, "unset", 20, 60, 200, 26);
  set_input_method(closed, false);
  show(window);
  auto focus = [](WSCvifield* field) {
    auto [x, y] = on_screen(field, 10, 13);
    EXPECT_TRUE(toolkit_xvfb::click(x, y));
    EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return field->getFocus(); }));
  };
  EXPECT_FALSE(fltk::input_method_held_off()) << "no field has the focus";
  focus(closed);
  EXPECT_TRUE(fltk::input_method_held_off());
  focus(unset);
  EXPECT_FALSE(fltk::input_method_held_off());
  set_input_method(unset, false);
  EXPECT_TRUE(fltk::input_method_held_off());
  set_input_method(unset, true);
  EXPECT_FALSE(fltk::input_method_held_off());
  // A change to a field without the focus changes nothing.
  set_input_method(closed, false);
  EXPECT_FALSE(fltk::input_method_held_off());
  focus(closed);
  EXPECT_TRUE(fltk::input_method_held_off());
  WSChandle<WSCbase> alive(window);
  WSGFdestroyWindow(window);
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return !alive; }));
  EXPECT_FALSE(fltk::input_method_held_off()) << "the field holding it off is gone";
}

// A selection made in the input reaches the model, which types over it; one the model sets
// shows in the input.
TEST(XvfbWindow, SelectingInAField) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = make<WSCmainWindow>(nullptr, "main", 80, 80, 300, 100);
  auto* field = make<WSCvifield>(window, "field", 20, 20, 200, 26);
  Fl_Window* peer = show(window);
  auto [fx, fy] = on_screen(field, 10, 13);
  ASSERT_TRUE(toolkit_xvfb::click(fx, fy));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return field->getFocus(); }));
  ASSERT_TRUE(toolkit_xvfb::type("abcd"));
  // The keys arrive when the loaded machine's X server and loop have passed them on.
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return std::string(field->getString()) == "abcd"; },
                                       std::chrono::seconds(30)))
      << "the field holds \"" << std::string(field->getString()) << "\"";
  ASSERT_TRUE(toolkit_xvfb::key("shift+Home"));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return field->getSelectedString() == "abcd"; }));
  EXPECT_EQ(field->getCursorPos(), 0);
  ASSERT_TRUE(toolkit_xvfb::type("X"));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return std::string(field->getString()) == "X"; }));
  EXPECT_EQ(field->getSelectedString(), "");
  field->setString("wxyz");
  field->setCursorPos(1);
  field->setSelect(1, 3);
  auto* input = peer->children() == 1 ? dynamic_cast<Fl_Input*>(peer->child(0)) : nullptr;
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->position(), 1);
  EXPECT_EQ(input->mark(), 3);
  toolkit_xvfb::save_shot(toolkit_xvfb::read_window(peer), "SelectingInAField");
  WSGFdestroyWindow(window);
}

int option_runs = 0;
void count_option(WSCbase*) { ++option_runs; }

// The controls are drawn from the model's state, and an option's menu sets its value.
TEST(XvfbWindow, ControlsFromModelState) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  option_runs = 0;
  auto* window = make<WSCmainWindow>(nullptr, "main", 120, 120, 320, 200);
  auto* frame = make<WSCtform>(window, "frame", 5, 5, 310, 190);
  frame->setPropertyV("labelString", "controls");
  frame->setPropertyV("foreColor", "#c00000");
  auto* button = make<WSCvbtn>(frame, "button", 10, 25, 90, 26);
  button->setPropertyV("labelString", "Center");
  auto* toggle = make<WSCvtoggle>(frame, "toggle", 110, 25, 90, 22);
  toggle->setPropertyV("labelString", "hold");
  toggle->setPropertyV("foreColor", "#0000ff");
  auto* radio = make<WSCvradio>(frame, "radio", 210, 25, 90, 22);
  radio->setPropertyV("labelString", "one");
  radio->setPropertyV("status", 1);
  auto* option = make<WSCoption>(frame, "option", 10, 65, 120, 24);
  option->setPropertyV("menuItems", "ch 0:0,ch 1:1,ch 2:2");
  option->setPropertyV("value", "0");
  bind(option, WSEV_ACTIVATE, count_option);
  auto* slider = make<WSCvslider>(frame, "slider", 10, 105, 290, 16);
  slider->setPropertyV("foreColor", "#008000");
  Fl_Window* peer = show(window);

  // The toggle's box fills with its colour when its status is set from code.
  toolkit_xvfb::Image off = toolkit_xvfb::read_window(peer);
  toggle->setStatus(true);
  slider->setValue(100);
  toolkit_xvfb::Image on = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(on, "ControlsFromModelState");
  WSCrect t = toggle->getAbsoluteRect();
  int box_x = t.x - 120 + 2 + 6, box_y = t.y - 120 + 11;
  EXPECT_EQ(off.at(box_x, box_y), (Rgb{255, 255, 255}));
  EXPECT_EQ(on.at(box_x, box_y), (Rgb{0, 0, 255}));
  // The slider's thumb stands at its value: the left end at 0, the right end at the maximum.
  WSCrect s = slider->getAbsoluteRect();
  int sx = s.x - 120, sy = s.y - 120 + 3;
  const Rgb green{0, 0x80, 0};
  EXPECT_EQ(off.at(sx + 3, sy), green);
  EXPECT_NE(off.at(sx + s.width - 4, sy), green);
  EXPECT_NE(on.at(sx + 3, sy), green);
  EXPECT_EQ(on.at(sx + s.width - 4, sy), green);

  // A click on the option pops its items up; the keys pick the second.
  platform::toolkit::post_after(std::chrono::milliseconds(100), [] {
    toolkit_xvfb::key("Down");
    toolkit_xvfb::key("Down");
    toolkit_xvfb::key("Return");
  }, option);
  auto [ox, oy] = on_screen(option, 20, 12);
  ASSERT_TRUE(toolkit_xvfb::click(ox, oy));
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return option_runs == 1; }));
  EXPECT_EQ(option->getPropertyV("value").getString(), "1");
  EXPECT_EQ(option->getPropertyV("labelString").getString(), "ch 1");
  // Below the option, where its items stood, the window shows what it showed before.
  toolkit_xvfb::Image chosen = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(chosen, "ControlsOptionChosen");
  WSCrect o = option->getAbsoluteRect();
  int changed = 0;
  for (int y = o.y - 120 + o.height; y < on.h; ++y)
    for (int x = o.x - 120; x < o.x - 120 + o.width; ++x)
      changed += !(chosen.at(x, y) == on.at(x, y));
  EXPECT_EQ(changed, 0);
  WSGFdestroyWindow(window);
}

// The calendar's day grid: 7 x 7 cells of 35 x 25 on a 245 x 176 grid.
WSCgrid* day_grid(WSCbase* parent) {
  auto* grid = make<WSCgrid>(parent, "days", 10, 10, 245, 176);
  grid->setPropertyV("hcolumns", 7);
  grid->setPropertyV("vcolumns", 7);
  grid->setPropertyV("lineX", "35,70,105,140,175,210");
  grid->setPropertyV("lineY", "25,50,75,100,125,150");
  grid->setPropertyV("foreColor", "#400000");
  grid->setPropertyV("data", "\x93\xfa,\x8c\x8e,\x89\xce,\x90\x85,\x96\xd8,\x8b\xe0,\x93\x79,,,,,1,2");
  return grid;
}

// The interior pixel of cell (c, r) of `grid`, in its window.
std::pair<int, int> cell_pixel(const WSCgrid* grid, long c, long r) {
  short x, y, w, h;
  EXPECT_TRUE(grid->getCellGeometry(c, r, x, y, w, h));
  WSCrect g = grid->getRect();
  return {g.x + x + 3, g.y + y + 3};
}

TEST(XvfbWindow, GridCellColours) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = make<WSCmainWindow>(nullptr, "main", 200, 150, 265, 196);
  WSCgrid* grid = day_grid(window);
  grid->setCellBackColor(6, 0, "red");
  grid->setCellBackColor(5, 0, "blue");
  Fl_Window* peer = show(window);
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(shot, "GridCellColours");
  auto [rx, ry] = cell_pixel(grid, 6, 0);
  auto [bx, by] = cell_pixel(grid, 5, 0);
  EXPECT_EQ(shot.at(rx, ry), (Rgb{255, 0, 0})) << toolkit_xvfb::to_string(shot.at(rx, ry));
  EXPECT_EQ(shot.at(bx, by), (Rgb{0, 0, 255})) << toolkit_xvfb::to_string(shot.at(bx, by));
  // The items are drawn: the cell of "1" holds more than its background.
  auto [ox, oy] = cell_pixel(grid, 4, 1);
  EXPECT_GE(shot.count_unlike({255, 255, 255}, ox - 2, oy - 2, 31, 21), 5);

  grid->setCellBackColor(6, 0, "white");
  grid->update();
  shot = toolkit_xvfb::read_window(peer);
  EXPECT_EQ(shot.at(rx, ry), (Rgb{255, 255, 255})) << toolkit_xvfb::to_string(shot.at(rx, ry));
  EXPECT_EQ(shot.at(bx, by), (Rgb{0, 0, 255}));
  WSGFdestroyWindow(window);
}

void draw_area(WSCbase* widget) {
  auto* area = static_cast<WSCvdrawingArea*>(widget);
  area->beginDraw();
  area->setBackColor("#000040");
  area->fillRect(10, 10, 20, 20, "yellow");
  area->drawString(40, 5, 100, 30, 0, "white", "\x82\xa0 abc");
  area->endDraw();
}

// A drawing area shows what its expose procedure drew, replayed by the backend.
TEST(XvfbWindow, DrawingAreaReplaysItsDrawing) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = make<WSCmainWindow>(nullptr, "main", 200, 150, 200, 60);
  auto* area = make<WSCvdrawingArea>(window, "area", 10, 10, 160, 40);
  bind(area, WSEV_EXPOSE, draw_area);
  Fl_Window* peer = show(window);
  ASSERT_TRUE(toolkit_xvfb::wait_until([&] { return !area->getOperations().empty(); }));
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(shot, "DrawingAreaReplaysItsDrawing");
  EXPECT_EQ(shot.at(13, 13), (Rgb{0, 0, 0x40}));
  EXPECT_EQ(shot.at(23, 23), (Rgb{255, 255, 0}));
  EXPECT_GE(count_near(shot, {255, 255, 255}, 0x40, 50, 15, 100, 30), 3);
  // Outside the area the window's own background stays.
  EXPECT_NE(shot.at(5, 5), (Rgb{0, 0, 0x40}));
  WSGFdestroyWindow(window);
}

int grid_presses = 0, grid_releases = 0;
short press_x = -1, press_y = -1;
void grid_pressed(WSCbase* grid) {
  ++grid_presses;
  grid->getMouseAddr(&press_x, &press_y);
}
void grid_released(WSCbase*) { ++grid_releases; }

TEST(XvfbWindow, GridTakesThePointer) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  grid_presses = grid_releases = 0;
  auto* window = make<WSCmainWindow>(nullptr, "main", 200, 150, 265, 196);
  WSCgrid* grid = day_grid(window);
  bind(grid, WSEV_MOUSE_PRESS, grid_pressed);
  bind(grid, WSEV_MOUSE_RELEASE, grid_released);
  show(window);
  short x, y, w, h;
  ASSERT_TRUE(grid->getCellGeometry(3, 2, x, y, w, h));
  auto [cx, cy] = on_screen(grid, x + w / 2, y + h / 2);
  ASSERT_TRUE(toolkit_xvfb::click(cx, cy));
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return grid_releases == 1; }));
  EXPECT_EQ(grid_presses, 1);
  EXPECT_TRUE(press_x >= x && press_x <= x + w && press_y >= y && press_y <= y + h)
      << press_x << "," << press_y;

  // The release 200 px off the grid still goes to it: the press captured the pointer.
  ASSERT_TRUE(toolkit_xvfb::mouse_down(cx, cy));
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return grid_presses == 2; }));
  ASSERT_TRUE(toolkit_xvfb::xdotool({"mousemove", "--sync", std::to_string(cx + 200),
                                     std::to_string(cy)}));
  ASSERT_TRUE(toolkit_xvfb::mouse_up());
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return grid_releases == 2; }));
  WSGFdestroyWindow(window);
}

TEST(XvfbWindow, PicturesOnLabels) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  char pattern[] = "/tmp/toolkit-xvfb-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path dir = pattern;
  toolkit_xvfb::Image green = toolkit_xvfb::filled(16, 16, {0, 255, 0});
  ASSERT_TRUE(toolkit_xvfb::write_png((dir / "g.png").string(), green));
  ASSERT_TRUE(toolkit_xvfb::write_jpeg((dir / "g.jpg").string(), green));
  ASSERT_TRUE(toolkit_xvfb::write_png((dir / "cut.png").string(), green));
  fs::resize_file(dir / "cut.png", fs::file_size(dir / "cut.png") / 2);

  auto* window = make<WSCmainWindow>(nullptr, "main", 60, 60, 200, 60);
  window->setPropertyV("backColor", "black");
  struct Case {
    const char* file;
    int x;
  };
  for (const Case& c : {Case{"g.png", 10}, Case{"g.jpg", 50}, Case{"cut.png", 90},
                        Case{"missing.png", 130}}) {
    auto* label = make<WSCvlabel>(window, c.file, c.x, 10, 16, 16);
    label->setPropertyV("labelPixmap", (dir / c.file).string());
  }
  Fl_Window* peer = show(window);
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  fs::remove_all(dir);
  toolkit_xvfb::save_shot(shot, "PicturesOnLabels");
  EXPECT_EQ(shot.at(13, 13), (Rgb{0, 255, 0})) << toolkit_xvfb::to_string(shot.at(13, 13));
  EXPECT_TRUE(toolkit_xvfb::near(shot.at(53, 13), {0, 255, 0}, 8))
      << toolkit_xvfb::to_string(shot.at(53, 13));
  // No picture for a cut or missing file: the labels stay black.
  EXPECT_EQ(shot.count_unlike({0, 0, 0}, 90, 10, 16, 16), 0);
  EXPECT_EQ(shot.count_unlike({0, 0, 0}, 130, 10, 16, 16), 0);
  WSGFdestroyWindow(window);
}

}  // namespace
