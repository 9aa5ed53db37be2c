// Window tests of the list rows, tree rows and the balloon as the FLTK backend draws them on a
// private X server, checked by their pixels and X geometry.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <string>

#include "platform/toolkit.h"
#include "platform/toolkit/fltk.h"
#include "telmar/KAV-balloonhelp.h"
#include "telmar/KAV-wrapper.h"
#include "toolkit_test_support.h"
#include "toolkit_xvfb_support.h"

namespace fltk = platform::toolkit::fltk;
using toolkit_xvfb::Rgb;

namespace {

const Rgb kWhite{0xff, 0xff, 0xff};
const Rgb kNavy{0x00, 0x00, 0x80};

// A shown 200 x 200 window at (100, 100) filled by a list of rows of 20 px.
struct ListWindow {
  ListWindow() {
    window = new WSCwindow(nullptr, "w");
    place(window, 100, 100, 200, 200);
    list = new WSClist(window, "list");
    place(list, 0, 0, 200, 200);
    list->initialize();
    window->setVisible(true);
  }
  ~ListWindow() {
    MyBalloon::hide();
    ListWrapperBase(list).clearall();
    WSGFdestroyWindow(window);
    WSCwindow *balloon = nullptr, *owner = nullptr;
    get_balloonhelp_info(&balloon, &owner);
    WSGFdestroyWindow(balloon);
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return toolkit_test::model_leftovers().work == 0; }));
  }
  static void place(WSCbase* w, long x, long y, long width, long height) {
    w->setPropertyV("x", x);
    w->setPropertyV("y", y);
    w->setPropertyV("width", width);
    w->setPropertyV("height", height);
  }
  Fl_Window* peer() {
    EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return window->getNativeId() != 0; }));
    toolkit_xvfb::flush();
    return fltk::window_peer(window);
  }
  WSCwindow* window;
  WSClist* list;
};

// Whether row `row` (0-based from the top of the window) holds pixels other than `back`.
bool row_drawn(const toolkit_xvfb::Image& shot, int row, const Rgb& back) {
  return shot.count_unlike(back, 0, row * 20, 200, 20) > 0;
}

// Whether the 20-px band at y = ya of a and the one at yb of b hold the same pixels.
bool same_rows(const toolkit_xvfb::Image& a, int ya, const toolkit_xvfb::Image& b, int yb) {
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 200; ++x)
      if (!(a.at(x, ya + y) == b.at(x, yb + y))) return false;
  return true;
}

TEST(XvfbSupport, ListRowsSelectionAndScrolling) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  ListWindow l;
  ListWrapper w(l.list);
  for (int i = 0; i < 20; ++i) w.add_item(("row " + std::to_string(i)).c_str(), -1);
  l.list->setSelectPos(3);
  Fl_Window* peer = l.peer();
  ASSERT_NE(peer, nullptr);
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(shot, "ListRowsSelectionAndScrolling");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(l.list->getLabel(i)->getVisible(), i < 10) << i;
  EXPECT_EQ(shot.at(3, 3 * 20 + 3), kNavy);
  EXPECT_EQ(shot.at(3, 4 * 20 + 3), kWhite);
  for (int row = 0; row < 10; ++row) EXPECT_TRUE(row_drawn(shot, row, row == 3 ? kNavy : kWhite));

  l.list->setSelectPos(-1);
  l.list->setPropertyV("vbarValue", 5);
  toolkit_xvfb::flush();
  toolkit_xvfb::Image scrolled = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(scrolled, "ListRowsSelectionAndScrolled");
  EXPECT_EQ(l.list->getTopPos(), 5);
  EXPECT_EQ(l.list->getLabel(5)->getAbsoluteRect().y, 100);
  // Row 5's text stands in the first 20 px, drawn as it was drawn 100 px lower before.
  EXPECT_TRUE(row_drawn(scrolled, 0, kWhite));
  EXPECT_TRUE(same_rows(scrolled, 0, shot, 5 * 20));
  EXPECT_FALSE(same_rows(scrolled, 0, shot, 0));
}

TEST(XvfbSupport, TreeClosedFolderTakesNoRows) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  ListWindow l;
  l.list->setPropertyV("type", 1);
  TreeWrapper t(l.list);
  t.append_rootfolder(nullptr);
  t.append_document(0, nullptr);
  t.append_document(0, nullptr);
  t.append_rootfolder(nullptr);
  for (long i = 0; i < 4; ++i) t.labelstring(i, "item");
  t.open(0, false);
  t.update();
  Fl_Window* peer = l.peer();
  ASSERT_NE(peer, nullptr);
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(shot, "TreeClosedFolderTakesNoRows");
  EXPECT_EQ(l.list->getLabel(3)->getAbsoluteRect().y - 100, 20);  // the next sibling, row 1
  EXPECT_TRUE(row_drawn(shot, 0, kWhite));
  EXPECT_TRUE(row_drawn(shot, 1, kWhite));
  EXPECT_FALSE(row_drawn(shot, 2, kWhite));
}

TEST(XvfbSupport, BalloonStandsWhereTheModelSays) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  ListWindow l;
  auto* label = new WSCvlabel(l.window, "label");
  ListWindow::place(label, 10, 10, 50, 20);
  label->setPropertyV("labelString", "abcdefghij");
  label->initialize();
  balloonhelp(label);
  l.peer();
  ASSERT_TRUE(toolkit_xvfb::xdotool({"mousemove", "--sync", "115", "115"}));
  WSCwindow *balloon = nullptr, *owner = nullptr;
  ASSERT_TRUE(toolkit_xvfb::wait_until([&] {
    get_balloonhelp_info(&balloon, &owner);
    return balloon && balloon->getVisible() && balloon->getNativeId() != 0;
  }));
  toolkit_xvfb::flush();
  Fl_Window* peer = fltk::window_peer(balloon);
  ASSERT_NE(peer, nullptr);
  const WSCrect model = balloon->getAbsoluteRect();
  EXPECT_TRUE(toolkit_xvfb::stands_at(peer, model.x, model.y, model.width, model.height));
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
  toolkit_xvfb::save_shot(shot, "BalloonStandsWhereTheModelSays");
  EXPECT_EQ(shot.at(0, 0), (Rgb{0x00, 0x00, 0xff}));
  EXPECT_EQ(shot.at(model.width / 2, model.height / 2 - 10), (Rgb{0xe5, 0xe5, 0x5e}));
}

}  // namespace
