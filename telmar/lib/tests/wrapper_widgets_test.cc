/*
 * Checks the wrappers around live widgets: click pairing, window placement, colour flashes, modal
 * dialogs, focus and cursor requests, delayed deletion and grid cells. Time comes from a test
 * clock that is advanced by hand, so the limits can be tested to the millisecond. Several requests
 * are carried out later, so those tests advance the clock, look at the widget, and then count the
 * toolkit's remaining objects to see that no helper was left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "telmar/KAV-wrapper.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::clock;

// A shown window at (100, 100), 400 x 300, realised.
struct Shown {
  WSCwindow window{nullptr, "w"};
  Shown() {
    window.setPropertyV("x", 100);
    window.setPropertyV("y", 100);
    window.setPropertyV("width", 400);
    window.setPropertyV("height", 300);
    window.setVisible(true);
    toolkit_test::run_until_idle();
  }
  // Position and size are set before initialize(), so the widget is realised with its final
  // geometry. Coordinates are relative to the window.
  template <class T>
  T* add(const char* name, short x = 10, short y = 10) {
    auto* w = new T(&window, name);
    w->setPropertyV("x", x);
    w->setPropertyV("y", y);
    w->setPropertyV("width", 50);
    w->setPropertyV("height", 20);
    w->initialize();
    return w;
  }
};

std::vector<bool> doubles;
// double_clicked() is asked exactly once per press, because asking also updates the stored press
// that the next one is compared with.
void on_press(WSCbase* w) { doubles.push_back(Wrapper(w).double_clicked()); }

// The limit is inclusive: 339 ms pairs and 340 does not. A pair uses up both presses, so with
// presses at 0, 100 and 200 ms the third starts afresh although it is only 100 ms after the
// second.
TEST(WidgetWrapper, DoubleClickPairsTwoLeftPressesWithin339Ms) {
  struct Case {
    std::vector<long> gaps;  // ms before each press after the first
    std::vector<bool> want;
  } cases[] = {
      {{339}, {false, true}},
      {{340}, {false, false}},
      {{100, 100}, {false, true, false}},  // a third quick press pairs with nothing
  };
  for (const Case& c : cases) {
    Shown s;
    auto* label = s.add<WSCvlabel>("l");
    auto* p = new WSCprocedure("p", WSEV_MOUSE_PRESS);
    p->setFunction(on_press, "on_press");
    label->addProcedure(p);
    // The clock starts far from 0, the value that the stored press time has when no press is
    // waiting for a partner.
    clock().set_clock_ms(50000);
    doubles.clear();
    toolkit_test::click_at(label);
    for (long gap : c.gaps) {
      clock().advance(gap);
      toolkit_test::click_at(label);
    }
    EXPECT_EQ(doubles, c.want) << c.gaps.front();
  }
}

TEST(WidgetWrapper, SingleClickIsALeftPressThatIsNoDoubleClick) {
  Shown s;
  auto* label = s.add<WSCvlabel>("l");
  clock().set_clock_ms(50000);
  // The button is set directly and no press is sent, so the two calls below are seen as presses at
  // the same moment.
  WSGIappMouse()->setTargetBtn(WS_MOUSE_BTN1);
  EXPECT_TRUE(Wrapper(label).single_clicked());
  EXPECT_FALSE(Wrapper(label).single_clicked());  // the second of a pair
  WSGIappMouse()->setTargetBtn(WS_MOUSE_BTN3);
  EXPECT_FALSE(Wrapper(label).single_clicked());
  // A stored time of 0 shows that the pair was used up and that the right button did not start a
  // new one.
  EXPECT_EQ(label->getVariantData("_w_dc_cltime").getLong(), 0);
}

TEST(WidgetWrapper, MoveNearMouseKeepsToTheScreenAndStaysWhenClose) {
  WSCwindow window(nullptr, "w");
  window.setPropertyV("width", 200);
  window.setPropertyV("height", 100);
  window.setPropertyV("x", 500);
  window.setPropertyV("y", 500);
  // The target lies 102 left of the pointer and 30 above it, here -102 and -30. The margins of 8
  // at the sides and 52 at top and bottom push it back onto the screen.
  toolkit_test::move(0, 0);
  WindowWrapper(&window).move_near_mouse();
  EXPECT_EQ(window.getPropertyV("x").getLong(), 8);
  EXPECT_EQ(window.getPropertyV("y").getLong(), 52);

  toolkit_test::move(640, 500);  // wants x 538, y 470
  // The axes are judged separately: x is 79 away from its target and stays, y is 80 away and
  // moves.
  window.setPropertyV("x", 538 + 79);
  window.setPropertyV("y", 470 - 80);
  WindowWrapper(&window).move_near_mouse();
  EXPECT_EQ(window.getPropertyV("x").getLong(), 617);
  EXPECT_EQ(window.getPropertyV("y").getLong(), 470);

  // At the far corner the limits count the window as 205 x 120, a little more than the 200 x 100
  // set above, and then take off the margins.
  toolkit_test::move(1279, 1023);
  WindowWrapper(&window).move_near_mouse();
  EXPECT_EQ(window.getPropertyV("x").getLong(), 1280 - 205 - 8);
  EXPECT_EQ(window.getPropertyV("y").getLong(), 1024 - 120 - 52);

  // A maximized window is left where it is, so x keeps the value from the step before.
  window.setMaximized(true);
  toolkit_test::move(0, 0);
  WindowWrapper(&window).move_near_mouse();
  EXPECT_EQ(window.getPropertyV("x").getLong(), 1280 - 205 - 8);
}

TEST(WidgetWrapper, MoveNearCenterAndCenterFrom) {
  WSCwindow window(nullptr, "w"), other(nullptr, "o");
  window.setPropertyV("width", 200);
  window.setPropertyV("height", 100);
  // With null the screen is the reference: x = (1280 - 200) / 2 = 540, while y comes out at 412,
  // above the exact middle of 462.
  WindowWrapper(&window).move_center_from(nullptr);
  EXPECT_EQ(window.getPropertyV("x").getLong(), 540);
  EXPECT_EQ(window.getPropertyV("y").getLong(), 412);
  // The middle of this window is at x 1250, which would put the left edge at 1150. The limit is
  // 1280 - 200 = 1080, and the negative y becomes 0.
  other.setPropertyV("x", 1200);
  other.setPropertyV("y", -40);
  other.setPropertyV("width", 100);
  other.setPropertyV("height", 40);
  WindowWrapper(&window).move_center_from(&other);
  EXPECT_EQ(window.getPropertyV("x").getLong(), 1080);  // kept on the screen
  EXPECT_EQ(window.getPropertyV("y").getLong(), 0);
  window.setMaximized(true);
  WindowWrapper(&window).move_near_center();
  EXPECT_EQ(window.getPropertyV("x").getLong(), 1080);
}

TEST(WidgetWrapper, BgflushFlashesUntilTheLastFlashEnds) {
  Shown s;
  auto* label = s.add<WSCvlabel>("l");
  Wrapper(label).bgcolor("white");
  Wrapper(label).fgcolor("black");
  auto color = [&](const char* property) { return label->getPropertyV(property).getShort(); };
  auto number = [](const char* name) { return WSGIappColorSet()->getColorNo(name); };
  Wrapper(label).bgflush();
  clock().advance(20);
  // The second flash begins while the first still shows, so it must not take the flash colours for
  // the ones to return to. Each flash lasts 51 ms: the first ends at 51, the second at 20 + 51 =
  // 71.
  Wrapper(label).bgflush();
  EXPECT_EQ(color("backColor"), number("#cccccc"));
  EXPECT_EQ(color("foreColor"), number("#333333"));
  clock().advance(50);  // at 70: the first restore ran, the second is due at 71
  EXPECT_EQ(color("backColor"), number("#cccccc"));
  clock().advance(1);
  EXPECT_EQ(color("backColor"), number("white"));
  EXPECT_EQ(color("foreColor"), number("black"));
  toolkit_test::run_until_idle();
}

long dialog_status = 0;
void finish(WSCbase* dialog) { DialogWrapper(dialog).done(dialog_status); }

// The activation procedure passes the status to done(), and exec() returns it once the modal loop
// has ended.
TEST(WidgetWrapper, ExecAnswersTheStatusGivenToDone) {
  WSCdialog dialog(nullptr, "d");
  dialog.setPropertyV("modal", 1);
  dialog.setPropertyV("width", 300);
  dialog.setPropertyV("height", 200);
  auto* p = new WSCprocedure("p", WSEV_ACTIVATE);
  p->setFunction(finish, "finish");
  dialog.addProcedure(p);
  dialog_status = 5;
  toolkit_test::on_modal([](WSCbaseDialog* d) { toolkit_test::answer(d, 1); });
  EXPECT_EQ(DialogWrapper(&dialog).exec(), 5);
  // The same dialog is now closed without an answer. The result must be 0 and not the 5 from the
  // run before.
  toolkit_test::on_modal([](WSCbaseDialog* d) { toolkit_test::close(d); });
  EXPECT_EQ(DialogWrapper(&dialog).exec(), 0);
}

TEST(WidgetWrapper, LabelstringWritesOnlyAChangeAndHomesAFieldsCursor) {
  Shown s;
  auto* field = s.add<WSCvifield>("f");
  field->setString("abc");
  field->setCursorPos(2);
  field->setSelect(1, 3);
  // The lambda is handed over as a plain function and cannot capture, so the counter is static. It
  // is reset in a separate statement because a static is initialised only once, even if the test
  // is repeated.
  static int value_changes;
  value_changes = 0;
  auto* p = new WSCprocedure("p", WSEV_VALUE_CH);
  p->setFunction([](WSCbase*) { ++value_changes; }, "count");
  field->addProcedure(p);
  // Writing the same text fires no value change, yet the cursor still goes to the start and the
  // selection is dropped.
  Wrapper(field).labelstring("abc");
  EXPECT_EQ(value_changes, 0);
  EXPECT_STREQ(field->getString(), "abc");
  EXPECT_EQ(field->getCursorPos(), 0);
  EXPECT_EQ(field->getSelectedString(), "");
  field->setSelect(0, 2);
  Wrapper(field).labelstring("xy");
  EXPECT_EQ(field->getPropertyV("labelString").getString(), "xy");
  EXPECT_EQ(value_changes, 1);
  EXPECT_EQ(field->getSelectedString(), "");  // the new text has no selection
}

// The newer request for b cancels the one for a, even while b cannot take the focus. The request
// for b keeps trying until b becomes sensitive.
TEST(WidgetWrapper, FocusGoesToTheLatestRequestOnceReady) {
  Shown s;
  auto* a = s.add<WSCvifield>("a");
  auto* b = s.add<WSCvifield>("b", 10, 40);
  b->setSensitive(false);
  Wrapper(a).focus(true);
  clock().advance(5);
  Wrapper(b).focus(true);
  clock().advance(30);
  EXPECT_FALSE(a->getFocus());
  EXPECT_FALSE(b->getFocus());  // not ready: retried
  b->setSensitive(true);
  clock().advance(20);
  EXPECT_TRUE(b->getFocus());
  clock().advance(20);
  // Only the window is left at top level, so no pending request object has stayed behind.
  EXPECT_EQ(WSGIappObjectList()->getTopLevel().size(), 1u);  // every request ended
}

TEST(WidgetWrapper, CursorPosCountsCharactersAndGivesUp) {
  Shown s;
  auto* field = s.add<WSCvifield>("f");
  // The text has five characters in eight bytes, so the position 10 asked for next is past the end
  // by either count and the cursor stays at 0.
  field->setString("\x82\xA0\x82\xA2\x82\xA4" "ab");  // three kana and two letters
  Wrapper(field).cursor_pos(10);
  clock().advance(100);
  EXPECT_EQ(field->getCursorPos(), 0);
  Wrapper(field).cursor_pos(2);  // no focus: five attempts, then dropped
  clock().advance(100);
  EXPECT_EQ(field->getCursorPos(), 0);
  EXPECT_EQ(WSGIappObjectList()->getTopLevel().size(), 1u);
  field->setFocus(true);
  field->setSelect(0, 1);  // a selection drops the request
  Wrapper(field).cursor_pos(2);
  clock().advance(10);
  EXPECT_EQ(field->getCursorPos(), 0);
  field->setSelect(0, 0);
  Wrapper(field).cursor_pos(2);
  clock().advance(10);
  EXPECT_EQ(field->getCursorPos(), 2);  // after the second kana
  // Backspace removes both bytes of the second kana, which shows that position 2 meant two
  // characters and not two bytes.
  toolkit_test::key(WSK_BackSpace);
  EXPECT_STREQ(field->getString(), "\x82\xA0\x82\xA4" "ab");
  toolkit_test::run_until_idle();
}

// Focus, cursor and colour steps are all still waiting when the field is deleted. They must notice
// that, do nothing and remove themselves, which leaves the window as the only object.
TEST(WidgetWrapper, PendingStepsOfADeletedWidgetDoNothing) {
  Shown s;
  auto* field = s.add<WSCvifield>("f");
  field->setSensitive(false);
  Wrapper(field).focus(true);
  Wrapper(field).special_focus(true);
  Wrapper(field).cursor_pos(0);
  Wrapper(field).bgflush();
  delete field;
  clock().advance(200);
  EXPECT_EQ(WSGIappObjectList()->size(), 1u);
}

// A child widget has no window of its own and reports the id of the dialog around it; before the
// dialog is shown, both calls answer 0.
TEST(WidgetWrapper, WindowIdsAndRaising) {
  WSCdialog dialog(nullptr, "d");
  auto* label = new WSCvlabel(&dialog, "l");
  EXPECT_EQ(Wrapper(label).get_hwnd(), 0);
  EXPECT_EQ(WindowWrapper(label).get_toplevel_hwnd(), 0);
  dialog.setVisible(true);
  // The dialog starts as an icon so that map_top() has to restore it as well as raise it.
  dialog.setIconic(true);
  toolkit_test::run_until_idle();
  EXPECT_NE(dialog.getNativeId(), 0);
  EXPECT_EQ(Wrapper(label).get_hwnd(), dialog.getNativeId());
  EXPECT_EQ(WindowWrapper(label).get_toplevel_hwnd(), dialog.getNativeId());
  WindowWrapper(&dialog).map_top();
  EXPECT_FALSE(dialog.getIconic());
  EXPECT_EQ(dialog.getMapStatus(), 3);
  WindowWrapper(&dialog).map_bottom();
  EXPECT_EQ(dialog.getMapStatus(), 4);
  EXPECT_EQ(Wrapper(label).root().object(), &dialog);
}

// The label spans x from 110 to 110 + 50 = 160 and y from 110 to 130. The far edges count as
// inside, so 161 is the first x outside.
TEST(WidgetWrapper, MouseInsideIncludesBothEdges) {
  Shown s;
  auto* label = s.add<WSCvlabel>("l", 10, 10);  // 50 x 20 at (110, 110) on the screen
  struct Case {
    long x, y;
    bool inside;
  } cases[] = {{110, 110, true}, {160, 130, true}, {161, 120, false}, {109, 120, false}};
  for (const Case& c : cases) {
    toolkit_test::move(c.x, c.y);
    EXPECT_EQ(Wrapper(label).mouse_inside(), c.inside) << c.x << "," << c.y;
    EXPECT_EQ(Wrapper(label).mouse_outside(), !c.inside);
  }
}

std::vector<std::string> cleaned;
void clean(WSCbase* w) { cleaned.push_back(w->getInstanceName()); }

// Clean-up procedures run inside destroy(), the parent's before the child's, while the objects
// themselves live until 5000 ms have passed.
TEST(WidgetWrapper, DestroyCleansNowAndDeletesAtTheFifthTick) {
  cleaned.clear();
  auto* window = new WSCwindow(nullptr, "w");
  auto* label = new WSCvlabel(window, "l");
  for (WSCbase* w : {static_cast<WSCbase*>(window), static_cast<WSCbase*>(label)}) {
    auto* p = new WSCprocedure("clean", WSEV_NONE);
    p->setFunction(clean, "clean");
    w->addProcedure(p);
  }
  // The handle turns false when the window is deleted, so the test can ask about it without
  // touching a dangling pointer.
  WSChandle<WSCbase> handle = window->handle();
  destroy(window);
  EXPECT_EQ(cleaned, (std::vector<std::string>{"w", "l"}));
  clock().advance(4999);
  EXPECT_TRUE(handle);
  clock().advance(1);
  EXPECT_FALSE(handle);

  auto* early = new WSCwindow(nullptr, "e");
  destroy(early);
  // The waiting entry has to notice this deletion, or the window would be deleted a second time.
  delete early;  // deleted before its time: the entry is dropped
  clock().advance(1000);
  toolkit_test::run_until_idle();
  EXPECT_EQ(WSGIappObjectList()->size(), 0u);  // the timer went with the last entry
}

}  // namespace

namespace {

// A grid of 3 x 3 cells, 20 px each, at (10, 10) of a shown window.
struct GridFixture {
  // This member must stay above the grid: members are initialised in the order of declaration, and
  // the grid needs the window as its parent.
  Shown s;
  WSCgrid* grid = new WSCgrid(&s.window, "g");
  GridFixture() {
    grid->setPropertyV("x", 10);
    grid->setPropertyV("y", 10);
    grid->setPropertyV("width", 60);
    grid->setPropertyV("height", 60);
    grid->initialize();
  }
  void point(long x, long y) { toolkit_test::move(grid, x, y); }
};

// Column 0 reaches up to and including x = 20, so 21 is the first pixel of column 1. In the same
// way y = 41 falls in row 2. The value 7 is no valid index and shows whether an output was
// written.
TEST(GridWrapperTest, CellUnderThePointer) {
  GridFixture f;
  struct Case {
    long x, y;
    bool in;
    int column, row;
  } cases[] = {
      {20, 5, true, 0, 0},   // a shared border: the lower column
      {21, 41, true, 1, 2},
      {59, 59, true, 2, 2},
      {61, 10, false, 7, 7},  // over no cell: outputs untouched
  };
  for (const Case& c : cases) {
    f.point(c.x, c.y);
    int column = 7, row = 7;
    EXPECT_EQ(GridWrapper(f.grid).mouseptr_is_in(&column, &row), c.in) << c.x << "," << c.y;
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(row, c.row);
  }
}

std::vector<bool> grid_doubles;
void on_grid_press(WSCbase* w) { grid_doubles.push_back(GridWrapper(w).double_clicked()); }

// The second press comes 300 ms after the first in the same cell and pairs with it. The fourth is
// only 100 ms after the third, but the column changed from 1 to 2, so it does not count.
TEST(GridWrapperTest, DoubleClickOnlyWithinOneCell) {
  GridFixture f;
  auto* p = new WSCprocedure("p", WSEV_MOUSE_PRESS);
  p->setFunction(on_grid_press, "on_grid_press");
  f.grid->addProcedure(p);
  clock().set_clock_ms(50000);
  toolkit_test::click_at(f.grid, 30, 30);
  clock().advance(300);
  toolkit_test::click_at(f.grid, 30, 30);  // the same cell
  clock().advance(1000);
  toolkit_test::click_at(f.grid, 30, 30);
  clock().advance(100);
  toolkit_test::click_at(f.grid, 50, 30);  // (1, 1) then (2, 1)
  EXPECT_EQ(grid_doubles, (std::vector<bool>{false, true, false, false}));

  // Off the grid the remembered cell becomes -1,-1. The first call differs from the last cell and
  // answers false; the second finds the same -1,-1 and answers true.
  f.point(200, 200);
  EXPECT_FALSE(GridWrapper(f.grid).can_double_click_test());
  EXPECT_EQ(f.grid->getVariantData("__inner_lastxy").getString(), "-1,-1");
  EXPECT_TRUE(GridWrapper(f.grid).can_double_click_test());
}

}  // namespace
