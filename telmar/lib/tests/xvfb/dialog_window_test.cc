// Window tests of the calendar, the numeric keypad and the resizer on a private X server: the
// dialogs as the X server shows them, answered by real clicks, and a form laid out again at a
// new window size, checked by its pixels.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit.h"
#include "platform/toolkit/fltk.h"
#include "telmar/KAV-numlabel.h"
#include "telmar/KAV-resizer.h"
#include "telmar/calendardial.h"
#include "toolkit_test_support.h"
#include "toolkit_xvfb_support.h"

#include <FL/x.H>

namespace fltk = platform::toolkit::fltk;
using toolkit_xvfb::Rgb;

namespace {

void place(WSCbase* w, long x, long y, long width, long height) {
  w->setPropertyV("x", x);
  w->setPropertyV("y", y);
  w->setPropertyV("width", width);
  w->setPropertyV("height", height);
}

// The window of `window` once the backend has mapped it, everything due drawn.
Fl_Window* shown_peer(WSCwindow* window) {
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return window->getNativeId() != 0; }));
  toolkit_xvfb::flush();
  return fltk::window_peer(window);
}

// Clicks the middle of `widget` on the screen.
bool click_middle(const WSCbase* widget) {
  const WSCrect r = widget->getRect();
  const toolkit_xvfb::Point p = toolkit_xvfb::on_screen(widget, r.width / 2, r.height / 2);
  return toolkit_xvfb::click(p.x, p.y);
}

// Deletes every top-level object (windows, dialogs, timers still armed, which free their data)
// and waits for the pending work to end.
void clean_up() {
  std::vector<WSCbase*> top = WSGIappObjectList()->getTopLevel();
  for (WSCbase* o : top) WSGFdestroyWindow(o);
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return toolkit_test::model_leftovers().work == 0; }));
}

// Whether some pixel of the rectangle is within 60 of `c` in each channel.
bool any_near(const toolkit_xvfb::Image& shot, const Rgb& c, const WSCrect& r) {
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      if (toolkit_xvfb::near(shot.at(x, y), c, 60)) return true;
  return false;
}

// The smallest rectangle holding every pixel of colour `c`; empty when there is none.
WSCrect bounds_of(const toolkit_xvfb::Image& shot, const Rgb& c) {
  int left = shot.w, top = shot.h, right = -1, bottom = -1;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w; ++x)
      if (shot.at(x, y) == c) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return {};
  return {static_cast<short>(left), static_cast<short>(top), static_cast<short>(right - left + 1),
          static_cast<short>(bottom - top + 1)};
}

::testing::AssertionResult within_1px(const WSCrect& got, const WSCrect& want) {
  if (std::abs(got.x - want.x) <= 1 && std::abs(got.y - want.y) <= 1 &&
      std::abs(got.width - want.width) <= 1 && std::abs(got.height - want.height) <= 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "drawn at " << got.x << "," << got.y << " " << got.width << "x" << got.height
         << ", expected " << want.x << "," << want.y << " " << want.width << "x" << want.height;
}

TEST(XvfbSupport, CalendarColoursItsWeekendAndTakesADayClick) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  _create_win_calendardial();
  WSGIappObjectList()->execInitialize();
  WSCdialog* dialog = calendardial_object();
  dialog->setVariantData("date", "2008/05/13");
  dialog->setVariantData("caller", "c");
  Fl_Window* peer = nullptr;
  bool checked = false;
  WSCbaseDialog::setOnModal([&](WSCbaseDialog* d) {
    peer = shown_peer(d);
    ASSERT_NE(peer, nullptr);
    const WSCrect model = d->getAbsoluteRect();
    EXPECT_TRUE(toolkit_xvfb::stands_at(peer, model.x, model.y, model.width, model.height));
    const toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(shot, "CalendarColoursItsWeekendAndTakesADayClick");

    // The header cells of Sunday and Saturday show their letters in red and in blue.
    WSCgrid* grid = calendardial_days_grid_object();
    const WSCrect g = grid->getAbsoluteRect();
    auto cell = [&](long col, long row) {
      WSCrect c;
      EXPECT_TRUE(grid->getCellGeometry(col, row, c.x, c.y, c.width, c.height));
      c.x += g.x - model.x;
      c.y += g.y - model.y;
      return c;
    };
    EXPECT_TRUE(any_near(shot, {0xff, 0, 0}, cell(0, 0)));
    EXPECT_TRUE(any_near(shot, {0, 0, 0xff}, cell(6, 0)));
    EXPECT_FALSE(any_near(shot, {0xff, 0, 0}, cell(6, 0)));

    // A real click on the cell of day 7 chooses it and closes the dialog.
    long seven_col = -1, seven_row = -1;
    for (long row = 1; row < grid->getVColumns(); ++row)
      for (long col = 0; col < grid->getHColumns(); ++col)
        if (grid->getItem(col, row).getString() == "7") {
          seven_col = col;
          seven_row = row;
        }
    ASSERT_GE(seven_col, 0);
    const WSCrect seven = cell(seven_col, seven_row);
    const toolkit_xvfb::Point at =
        toolkit_xvfb::on_screen(grid, seven_col, seven_row, seven.width / 2, seven.height / 2);
    ASSERT_TRUE(toolkit_xvfb::click(at.x, at.y));
    checked = true;
    // Should the click not reach the dialog, it is closed without a choice.
    if (!toolkit_xvfb::wait_until([&] { return !d->getVisible(); })) d->setVisible(false);
  });
  dialog->popup();
  WSCbaseDialog::setOnModal({});
  EXPECT_TRUE(checked);
  EXPECT_EQ(dialog->getVariantData("date").getString(), "2008/05/07");
  ASSERT_NE(peer, nullptr);
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return !toolkit_xvfb::geometry(peer).viewable; }));
  clean_up();
}

int activations = 0;
void on_activate(WSCbase*) { ++activations; }

TEST(XvfbSupport, KeypadTakesClicksOnItsButtons) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  auto* window = new WSCwindow(nullptr, "w");
  place(window, 100, 100, 300, 200);
  auto* label = new WSCvklabel(window, "n");
  place(label, 20, 20, 80, 24);
  label->setPropertyV("userString", "Level,0,100");
  label->setPropertyV("labelString", "");
  label->initialize();
  auto* p = new WSCprocedure("a", WSEV_ACTIVATE);
  p->setFunction(on_activate, "on_activate");
  label->addProcedure(p);
  window->setVisible(true);
  ASSERT_NE(shown_peer(window), nullptr);
  // The keypad opens for the focused label under the pointer.
  label->setFocus(true);
  ASSERT_TRUE(toolkit_xvfb::xdotool({"mousemove", "--sync", "160", "132"}));
  ASSERT_TRUE(toolkit_xvfb::wait_until([&] {
    short x, y;
    label->getMouseAddr(&x, &y);
    return x == 40 && y == 12;
  }));
  activations = 0;
  bool checked = false;
  WSCbaseDialog::setOnModal([&](WSCbaseDialog* d) {
    Fl_Window* peer = shown_peer(d);
    ASSERT_NE(peer, nullptr);
    const WSCrect model = d->getAbsoluteRect();
    EXPECT_TRUE(toolkit_xvfb::stands_at(peer, model.x, model.y, model.width, model.height));
    const toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(shot, "KeypadTakesClicksOnItsButtons");
    // The digit buttons in their grey, with their digits drawn: "1" and "2" differ.
    WSCbase* one = d->getChildInstance("newvfbt_017");
    WSCbase* two = d->getChildInstance("newvfbt_016");
    ASSERT_TRUE(one && two);
    const WSCrect r1 = one->getAbsoluteRect(), r2 = two->getAbsoluteRect();
    const Rgb grey{0xaa, 0xaa, 0xaa};
    EXPECT_EQ(shot.at(r1.x - model.x + 3, r1.y - model.y + 3), grey);
    EXPECT_GT(shot.count_unlike(grey, r1.x - model.x + 3, r1.y - model.y + 3, r1.width - 6,
                                r1.height - 6), 0);
    EXPECT_FALSE(shot.same(r1.x - model.x + 3, r1.y - model.y + 3, r2.x - model.x + 3,
                           r2.y - model.y + 3, r1.width - 6, r1.height - 6));
    auto shows = [](const char* text) {
      return toolkit_xvfb::wait_until([&] {
        return numinputdlg_display_object()->getPropertyV("labelString").getString() == text;
      });
    };
    ASSERT_TRUE(click_middle(one));
    EXPECT_TRUE(shows("1"));
    ASSERT_TRUE(click_middle(two));
    EXPECT_TRUE(shows("12"));
    WSCbase* ok = d->getCmdFormObject()->getChildInstance("bd-ok-btn");
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(toolkit_xvfb::wait_until([&] { return ok->getVisible(); }));
    ASSERT_TRUE(click_middle(ok));
    checked = true;
    if (!toolkit_xvfb::wait_until([&] { return !d->getVisible(); })) d->setVisible(false);
  });
  numlabel(label);
  WSCbaseDialog::setOnModal({});
  EXPECT_TRUE(checked);
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "12");
  EXPECT_EQ(activations, 1);
  clean_up();
}

// A new size of the window, given by the program (the model's "width" and "height") or by the
// window system (a user dragging an edge): the resizer lays the form out again either way.
TEST(XvfbSupport, ResizerLaysTheFormOutAtTheNewSize) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  const struct {
    const char* shot;
    void (*resize)(WSCwindow*, Fl_Window*);
  } cases[] = {
      {"ResizerLaysTheFormOutAtTheNewSize",
       [](WSCwindow* window, Fl_Window*) { place(window, 50, 50, 800, 600); }},
      {"ResizerLaysTheFormOutAtTheWindowSystemsSize",
       [](WSCwindow*, Fl_Window* peer) {
         XResizeWindow(fl_display, fl_xid(peer), 800, 600);
         XFlush(fl_display);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    auto* window = new WSCwindow(nullptr, "w");
    place(window, 50, 50, 400, 300);
    // A button drawn in one colour, and an index form with two pages along its top.
    auto* button = new WSCvbtn(window, "b");
    place(button, 40, 30, 100, 20);
    for (const char* colour : {"backColor", "topShadowColor", "bottomShadowColor"})
      button->setPropertyV(colour, "#0000ff");
    auto* index = new WSCindexForm(window, "index");
    place(index, 200, 150, 180, 120);
    const long strip = index->getIndexSize();
    for (const char* name : {"First", "Second"}) {
      auto* page = new WSCform(index, name);
      place(page, 0, strip, 180, 120 - strip);
      page->setPropertyV("labelString", name);
      page->setPropertyV("backColor", "#00c000");
    }
    resizer(window);
    window->setVisible(true);
    Fl_Window* peer = shown_peer(window);
    ASSERT_NE(peer, nullptr);
    // The second tab, clicked, shows its page.
    WSCrect tab;
    ASSERT_TRUE(index->getTabRect(1, tab));
    const toolkit_xvfb::Point second = toolkit_xvfb::on_screen(index, tab.x + 3, tab.y + 3);
    ASSERT_TRUE(toolkit_xvfb::click(second.x, second.y));
    ASSERT_TRUE(toolkit_xvfb::wait_until([&] { return index->getValue() == 1; }));

    c.resize(window, peer);
    ASSERT_TRUE(toolkit_xvfb::wait_until([&] {
      toolkit_xvfb::Geometry g = toolkit_xvfb::geometry(peer);
      return g.w == 800 && g.h == 600 && window->getPropertyV("width").getInt() == 800 &&
             window->getPropertyV("height").getInt() == 600 &&
             button->getPropertyV("width").getInt() == 200;
    }));
    toolkit_xvfb::flush();
    const toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(shot, c.shot);
    EXPECT_TRUE(within_1px(bounds_of(shot, {0, 0, 0xff}), {80, 60, 200, 40}));
    // The page shown keeps its offset below the tabs and fills the rest of the doubled form.
    EXPECT_TRUE(within_1px(bounds_of(shot, {0, 0xc0, 0}),
                           {400, static_cast<short>(300 + strip), 360, static_cast<short>(240 - strip)}));
    EXPECT_FALSE(index->getPages()[0]->getVisible());
    clean_up();
  }
}

}  // namespace
