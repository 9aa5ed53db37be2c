// Window tests of the popup menu, the cursors and the window-procedure hooks as the FLTK backend
// shows them on a private X server.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "platform/toolkit/fltk.h"
#include "telmar/KAV-PirolPopupMenu.h"
#include "telmar/KAV-cursor.h"
#include "telmar/KAV-winsys.h"
#include "toolkit_test_support.h"
#include "toolkit_xvfb_support.h"

namespace fltk = platform::toolkit::fltk;
using toolkit_xvfb::Rgb;

namespace {

int rule_runs = 0;
int other_presses = 0;
int close_handled = 0;
int sizes_told = 0;

void rule_b() { ++rule_runs; }
void other_pressed(WSCbase*) { ++other_presses; }
long keep_open(WSCbase*) {
  ++close_handled;
  return 1;
}
void size_told(WSCbase*) { ++sizes_told; }

void place(WSCbase* w, long x, long y, long width, long height) {
  w->setPropertyV("x", x);
  w->setPropertyV("y", y);
  w->setPropertyV("width", width);
  w->setPropertyV("height", height);
}

WSCvlabel* label(WSCbase* parent, const char* name, long x, long y) {
  auto* l = new WSCvlabel(parent, name);
  place(l, x, y, 120, 24);
  l->setPropertyV("labelString", name);
  l->initialize();
  return l;
}

Fl_Window* shown_peer(WSCwindow* window) {
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return window->getNativeId() != 0; }));
  toolkit_xvfb::flush();
  return fltk::window_peer(window);
}

// Deletes every top-level object (the window, the menu, the check timer) and waits for the
// pending work to end.
void clean_up() {
  std::vector<WSCbase*> rest = WSGIappObjectList()->getTopLevel();
  for (WSCbase* o : rest) WSGFdestroyWindow(o);
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return toolkit_test::model_leftovers().work == 0; }));
}

TEST(XvfbSupport, PopupMenuChoosesAndTheHandCursorShows) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = new WSCwindow(nullptr, "w");
  place(window, 100, 100, 400, 200);
  WSCvlabel* client = label(window, "client", 20, 20);
  WSCvlabel* other = label(window, "other", 20, 120);
  auto* p = new WSCprocedure("press", WSEV_MOUSE_PRESS);
  p->setFunction(other_pressed, "other_pressed");
  other->addProcedure(p);
  auto* menu = new PirolPopupMenu(nullptr);
  menu->setmenu("Alpha:a,SEP,Beta:b");
  menu->addrule("b", rule_b);
  menu->regist(client);
  cursor_HAND(client);
  window->setVisible(true);
  Fl_Window* peer = shown_peer(window);
  ASSERT_NE(peer, nullptr);

  // A right click on the client: the menu's X window stands where the model put it.
  ASSERT_TRUE(toolkit_xvfb::click(100 + 20 + 60, 100 + 20 + 12, 3));
  ASSERT_TRUE(toolkit_xvfb::wait_until([&] {
    return menu->getVisible() && menu->getNativeId() != 0 && fltk::window_peer(menu);
  }));
  toolkit_xvfb::flush();
  Fl_Window* menu_peer = fltk::window_peer(menu);
  WSCrect r = menu->getAbsoluteRect();
  toolkit_xvfb::Geometry g = toolkit_xvfb::geometry(menu_peer);
  EXPECT_TRUE(g.viewable);
  EXPECT_EQ(g.x, r.x);
  EXPECT_EQ(g.y, r.y);
  EXPECT_EQ(g.w, r.width);
  EXPECT_EQ(g.h, r.height);
  EXPECT_EQ(r.x, 100 + 20 + 60 + 3);
  EXPECT_EQ(r.height, 20 + 0 + 20);
  toolkit_xvfb::Image shot = toolkit_xvfb::read_root(r.x, r.y, r.width, r.height);
  toolkit_xvfb::save_shot(shot, "PopupMenuChoosesAndTheHandCursorShows");
  const Rgb back{0xf2, 0xf2, 0xf2};
  EXPECT_EQ(shot.at(3, 3), back);  // interior pixel of item "Alpha"
  EXPECT_GT(shot.count_unlike(back, 0, 0, r.width, 20), 0);   // its label
  EXPECT_GT(shot.count_unlike(back, 0, 20, r.width, 20), 0);  // and Beta's
  EXPECT_TRUE(client->getMouseGrabed());

  // A left click in the middle of "Beta": its rule runs once, the menu goes, the grab too.
  const auto& beta = menu->getItems()[2];
  ASSERT_TRUE(toolkit_xvfb::click(r.x + r.width / 2, r.y + beta.top + beta.height / 2));
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return rule_runs == 1; }));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return !toolkit_xvfb::geometry(menu_peer).viewable; }));
  EXPECT_FALSE(menu->getVisible());
  EXPECT_FALSE(client->getMouseGrabed());
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return !MyPopupMenu::now_popuped(); }));
  ASSERT_TRUE(toolkit_xvfb::click(100 + 20 + 60, 100 + 120 + 12));
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return other_presses == 1; }));
  EXPECT_EQ(rule_runs, 1);

  // The pointer onto the client: the backend gives its window the hand picture.
  ASSERT_TRUE(toolkit_xvfb::xdotool({"mousemove", "--sync", "185", "130"}));
  ASSERT_TRUE(toolkit_xvfb::wait_until([&] { return fltk::window_cursor(window).name == "hand"; }));
  const platform::toolkit::MouseCursor set = fltk::window_cursor(window);
  EXPECT_EQ(set.kind, platform::toolkit::Cursor::image);
  EXPECT_TRUE(set.image.ends_with("/image/hand.png")) << set.image;
  EXPECT_EQ(set.hot_x, 13);
  EXPECT_EQ(set.hot_y, 1);
  clean_up();
}

int delta_runs = 0;
void rule_delta() { ++delta_runs; }

TEST(XvfbSupport, ASubmenuCascadesBesideItsEntry) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = new WSCwindow(nullptr, "w");
  place(window, 100, 100, 400, 200);
  WSCvlabel* client = label(window, "client", 20, 20);
  auto* menu = new PirolPopupMenu(nullptr);
  menu->setmenu("Alpha:a,More:{,Gamma:g,Delta:d}");
  menu->addrule("d", rule_delta);
  menu->regist(client);
  window->setVisible(true);
  ASSERT_NE(shown_peer(window), nullptr);

  // A right click on the client, the pointer onto "More": the submenu's X window stands
  // beside the entry, where the model put it, and the entry is highlighted.
  ASSERT_TRUE(toolkit_xvfb::click(100 + 20 + 60, 100 + 20 + 12, 3));
  ASSERT_TRUE(toolkit_xvfb::wait_until([&] { return fltk::window_peer(menu) && menu->getNativeId(); }));
  const WSCrect r = menu->getAbsoluteRect();
  const auto& more = menu->getItems()[1];
  ASSERT_TRUE(toolkit_xvfb::xdotool({"mousemove", "--sync", std::to_string(r.x + 10),
                                     std::to_string(r.y + more.top + more.height / 2)}));
  WSCpulldownMenuPopup* sub = nullptr;
  ASSERT_TRUE(toolkit_xvfb::wait_until([&] {
    sub = menu->getOpenSubmenu();
    return sub && sub->getNativeId() && fltk::window_peer(sub);
  }));
  toolkit_xvfb::flush();
  const WSCrect s = sub->getAbsoluteRect();
  EXPECT_EQ(s.x, r.x + r.width);
  EXPECT_EQ(s.y, r.y + more.top);
  EXPECT_EQ(s.height, 40);
  EXPECT_TRUE(toolkit_xvfb::stands_at(fltk::window_peer(sub), s.x, s.y, s.width, s.height));
  toolkit_xvfb::Image shot =
      toolkit_xvfb::read_root(r.x, r.y, r.width + s.width, s.y + s.height - r.y);
  toolkit_xvfb::save_shot(shot, "ASubmenuCascadesBesideItsEntry");
  const Rgb back{0xf2, 0xf2, 0xf2}, marked{0x00, 0x00, 0x80};
  EXPECT_EQ(shot.at(3, 3), back);               // interior pixel of "Alpha"
  EXPECT_EQ(shot.at(3, more.top + 3), marked);  // of "More", whose submenu is open
  EXPECT_EQ(shot.at(r.width + 3, 20 + 3), back);  // of "Gamma", first in the submenu
  EXPECT_EQ(shot.at(r.width + 3, 40 + 3), back);  // of "Delta"
  EXPECT_GT(shot.count_unlike(back, r.width, 20, s.width, 20), 0);  // their labels
  EXPECT_GT(shot.count_unlike(back, r.width, 40, s.width, 20), 0);
  EXPECT_FALSE(shot.same(r.width, 20, r.width, 40, s.width, 20));

  // A click on "Delta": its rule runs once; the menu and its submenu go.
  ASSERT_TRUE(toolkit_xvfb::click(s.x + s.width / 2, s.y + 20 + 10));
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return delta_runs == 1; }));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] {
    return !toolkit_xvfb::geometry(fltk::window_peer(sub)).viewable &&
           !toolkit_xvfb::geometry(fltk::window_peer(menu)).viewable;
  }));
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return !MyPopupMenu::now_popuped(); }));
  EXPECT_EQ(delta_runs, 1);
  clean_up();
}

TEST(XvfbSupport, ACloseHandlerKeepsTheWindowOpenAndSizesAreTold) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = new WSCwindow(nullptr, "w");
  place(window, 100, 100, 200, 100);
  overwrite_WndProc(window, platform::toolkit::WS_MSG_CLOSE, keep_open);
  overwrite_WndProc(window, platform::toolkit::WS_MSG_SIZE, size_told);
  window->setVisible(true);
  Fl_Window* peer = shown_peer(window);
  ASSERT_NE(peer, nullptr);
  toolkit_xvfb::send_close_request(peer);
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return close_handled == 1; }));
  toolkit_xvfb::flush();
  EXPECT_TRUE(window->getVisible());
  EXPECT_TRUE(toolkit_xvfb::geometry(peer).viewable);

  // The model makes the window wider, then the window system makes it taller: the size
  // handler hears of each; a move alone tells nothing.
  const int told = sizes_told;
  window->setPropertyV("width", 260);
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return sizes_told == told + 1; }));
  window->setPropertyV("x", 120);
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return toolkit_xvfb::geometry(peer).x == 120; }));
  toolkit_xvfb::flush();
  EXPECT_EQ(sizes_told, told + 1);
  ASSERT_TRUE(toolkit_xvfb::xdotool(
      {"windowsize", std::to_string(fl_xid(peer)), "260", "150"}));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return sizes_told == told + 2; }));
  const toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(shot, "ACloseHandlerKeepsTheWindowOpenAndSizesAreTold");
  // What the window system added below the model's height shows the window's background.
  EXPECT_EQ(shot.h, 150);
  EXPECT_EQ(shot.count_unlike(shot.at(3, 3), 0, 100, 260, 50), 0)
      << toolkit_xvfb::to_string(shot.at(3, 125));
  clean_up();
}

}  // namespace
