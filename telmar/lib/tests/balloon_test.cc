/*
 * Tests balloon help with a simulated pointer and clock. label() makes a label and equips it
 * through balloonhelp; a test then moves the pointer onto it and advances the clock to just before
 * or onto the 750 ms step that shows the balloon and the 3500 ms step that hides it. What came of
 * it is read from the balloon window that get_balloonhelp_info gives. The last tests cover steps
 * left pending by a deleted owner, and the mapper, which can close the balloon early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_support.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-mapper.h"

namespace {

using toolkit_test::clock;

class Balloon : public ListTest {
 protected:
  // A label in window at (x, y), width x 20, showing text, equipped with balloon help.
  WSCvlabel* label(const char* text, long x = 10, long y = 240, long width = 50,
                   WSCbase* parent = nullptr) {
    auto* l = new WSCvlabel(parent ? parent : window, "label");
    place(l, x, y, width, 20);
    l->setPropertyV("labelString", text);
    l->initialize();
    balloonhelp(l);
    return l;
  }
  static WSCwindow* balloon() {
    WSCwindow *window = nullptr, *owner = nullptr;
    get_balloonhelp_info(&window, &owner);
    return window;
  }
  static bool shown() { return balloon() && balloon()->getVisible(); }
  // Needs a balloon window: balloon() is used here without a test for null.
  static MyDrawingArea* area() {
    return dynamic_cast<MyDrawingArea*>(balloon()->getChildInstance("_MyBaloon_popupwnd_darea_"));
  }
  static long get(WSCbase* w, const char* name) { return w->getPropertyV(name).getLong(); }
};

TEST_F(Balloon, ShowsAfter750MsWrappedAndHidesAfter3500Ms) {
  WSCvlabel* l = label("abcdefghij");
  toolkit_test::move(l, 5, 5);
  clock().advance(749);
  // Leaving one millisecond early must drop the wait, or the balloon would be up at 849 ms.
  toolkit_test::move(window, 5, 5);  // leaves at 749 ms
  clock().advance(100);
  EXPECT_FALSE(shown());

  toolkit_test::move(l, 5, 5);
  clock().advance(749);
  EXPECT_FALSE(shown());
  clock().advance(1);
  ASSERT_TRUE(shown());
  EXPECT_EQ(area()->lines(), (std::vector<std::string>{"abcde", "fghij"}));
  EXPECT_EQ(get(balloon(), "width"), 48);
  // Two lines of 20 plus 2, the same sum as 3 * 20 + 2 in WrappingEndsForEveryText.
  EXPECT_EQ(get(balloon(), "height"), 42);
  // Below the owner, 20 px right of its left edge.
  EXPECT_EQ(get(balloon(), "x"), 100 + 10 + 20);
  // The window's y, the label's y inside it and the label's height: 360.
  EXPECT_EQ(get(balloon(), "y"), 100 + 240 + 20);
  EXPECT_EQ(get(balloon(), "titleBar"), 6);
  EXPECT_EQ(get(balloon(), "backColor"), WSGIappColorSet()->getColorNo("#0000ff"));
  WSCwindow *window_out = nullptr, *owner = nullptr;
  get_balloonhelp_info(&window_out, &owner);
  EXPECT_EQ(owner, window);
  clock().advance(3499);
  EXPECT_TRUE(shown());
  clock().advance(1);
  EXPECT_FALSE(shown());
  get_balloonhelp_info(&window_out, &owner);
  EXPECT_EQ(owner, nullptr);
}

// "abc" fits its 50 px label and gets no balloon; the row "ab" is shorter still and gets one.
TEST_F(Balloon, AShortTextGetsNoneButAListRowAlways) {
  WSCvlabel* l = label("abc");
  toolkit_test::move(l, 5, 5);
  clock().advance(800);
  EXPECT_FALSE(shown());
  toolkit_test::move(window, 300, 5);

  list->setPropertyV("separator", ",");
  fill(list, {"ab", "c,d"});
  toolkit_test::move(list->getLabel(0), 5, 5);
  clock().advance(750);
  ASSERT_TRUE(shown());
  EXPECT_EQ(area()->lines(), std::vector<std::string>{"ab"});
  toolkit_test::move(list->getLabel(1), 5, 5);  // out of the first: hidden
  EXPECT_FALSE(shown());
  clock().advance(750);
  ASSERT_TRUE(shown());
  // The row is split at the separator and its fields are shown joined by " , ".
  EXPECT_EQ(area()->lines(), std::vector<std::string>{"c , d"});
}

TEST_F(Balloon, KeepsToTheScreen) {
  // The usual place is 20 right of the owner and just below it. At 1230 that would end at 1230 +
  // 20 + 48 = 1298, so x is pulled back to 1232; at the bottom the balloon goes above the owner;
  // at -40 it would start at -20, so x becomes 0.
  struct Case {
    const char* what;
    long window_x, window_y;
    long want_x, want_y;
  } cases[] = {
      {"right edge", 1230, 100, 1280 - 48, 100 + 20},
      {"bottom edge", 100, 1000, 120, 1000 - 42},
      {"left of the screen", -40, 100, 0, 120},
  };
  for (const Case& c : cases) {
    auto* w = new WSCwindow(nullptr, "edge");
    place(w, c.window_x, c.window_y, 60, 20);
    w->setVisible(true);
    toolkit_test::run_until_idle();
    WSCvlabel* l = label("abcdefghij", 0, 0, 50, w);
    // 45 keeps the pointer on the screen in each case: 1230 + 45 = 1275 and -40 + 45 = 5.
    toolkit_test::move(l, 45, 5);
    clock().advance(750);
    ASSERT_TRUE(shown()) << c.what;
    EXPECT_EQ(get(balloon(), "x"), c.want_x) << c.what;
    EXPECT_EQ(get(balloon(), "y"), c.want_y) << c.what;
    // The pointer leaves before the window goes, and the second that follows lets pending steps
    // run out before the next case.
    toolkit_test::move(window, 5, 5);
    WSGFdestroyWindow(w);
    clock().advance(1000);
  }
}

TEST_F(Balloon, AKeyPressHidesItAndPutsBackTheDefaultHook) {
  WSCvlabel* l = label("abcdefghij");
  toolkit_test::move(l, 5, 5);
  clock().advance(750);
  ASSERT_TRUE(shown());
  // The balloon holds the global key hook only while it is shown; the key press must give it back.
  EXPECT_EQ(WSGIappKeyboard()->getGlobalKeyHook(), MyBalloon::globalkeyhook);
  toolkit_test::key(WSK_CHAR + 'a');
  EXPECT_FALSE(shown());
  EXPECT_EQ(WSGIappKeyboard()->getGlobalKeyHook(), get_default_keyhook());
  EXPECT_EQ(_default_keyhook(WSK_Return, 1), 1);
}

TEST_F(Balloon, APressHidesItAndEquippingTwiceChangesNothing) {
  WSCvlabel* l = label("abcdefghij");
  // Counted after label() has already equipped it once, so the second call must add no procedure.
  std::size_t procedures = l->getProcedureCount();
  balloonhelp(l);
  EXPECT_EQ(l->getProcedureCount(), procedures);
  toolkit_test::move(l, 5, 5);
  clock().advance(750);
  ASSERT_TRUE(shown());
  toolkit_test::press();
  EXPECT_FALSE(shown());
  toolkit_test::release();
}

TEST_F(Balloon, WrappingEndsForEveryText) {
  WSCvlabel* l = label("x");
  // Nothing has been shown yet in this test; set() is called directly to check the wrapping alone.
  MyDrawingArea* a = area();
  // Two-byte characters of 16 px against a limit of 20: one a line.
  int width = 20;
  int height =
      a->set(WSGIappFontSet()->getFont(0), 0, WSCstring("\x82\xA0\x82\xA2\x82\xA4"), width);
  EXPECT_EQ(a->lines(), (std::vector<std::string>{"\x82\xA0", "\x82\xA2", "\x82\xA4"}));
  // width goes in as the limit and comes back as the width needed, here 16 plus 8.
  EXPECT_EQ(width, 24);
  EXPECT_EQ(height, 3 * 20 + 2);
  width = 0;
  a->set(WSGIappFontSet()->getFont(0), 0, WSCstring(""), width);
  EXPECT_EQ(width, 0);
  EXPECT_TRUE(a->lines().empty());

  std::string big(1 << 20, 'm');
  l->setPropertyV("labelString", big);
  toolkit_test::move(l, 5, 5);
  clock().advance(750);
  ASSERT_TRUE(shown());
  // Rounded up: 1048576 characters at five a line make 209716 lines, the last holding one.
  EXPECT_EQ(a->lines().size(), (big.size() + 4) / 5);
  EXPECT_EQ(a->lines().front(), "mmmmm");
}

TEST_F(Balloon, AnOwnerWithoutHeightBelowThePointerGetsNone) {
  WSCvlabel* l = label("abcdefghij");
  l->setPropertyV("height", 0);
  toolkit_test::move(l, 5, -3);
  // Calls show() directly, without the 750 ms wait, while the pointer is 3 px above the label.
  static_cast<MyBalloon*>(l->getUserData("MyBalloon"))->show();
  EXPECT_FALSE(shown());
}

TEST_F(Balloon, DeletingTheOwnerLeavesItsPendingStepsIdle) {
  WSCvlabel* l = label("abcdefghij");
  toolkit_test::move(l, 5, 5);
  clock().advance(750);
  ASSERT_TRUE(shown());
  WSGFdestroyWindow(l);  // the 3500 ms step is pending
  EXPECT_FALSE(shown());
  WSCvlabel* again = label("abcdefghij", 10, 270);
  toolkit_test::move(again, 5, 5);
  WSGFdestroyWindow(again);  // the 750 ms step is pending
  // Long enough for both the 750 ms and the 3500 ms step to come due after their owners are gone.
  clock().advance(4000);
  EXPECT_FALSE(shown());
}

// A window bound to the mapper, shown at (x, y).
WSCwindow* mapped_window(const char* name, long x, long y) {
  auto* w = new WSCwindow(nullptr, name);
  ListTest::place(w, x, y, 100, 100);
  auto* p = new WSCprocedure("m", WSEV_VISIBLE_CH);
  p->setFunction(mapper_push, "mapper_push");
  w->addProcedure(p);
  w->setVisible(true);
  // Lets the visibility change reach mapper_push before the test goes on.
  toolkit_test::run_until_idle();
  return w;
}

TEST_F(Balloon, MapperClosesItUnderANewWindow) {
  WSCvlabel* l = label("abcdefghij");
  toolkit_test::move(l, 5, 5);
  clock().advance(750);
  ASSERT_TRUE(shown());
  clock().advance(200);
  EXPECT_TRUE(shown());
  // Far from the balloon, so it is the new window itself and not an overlap that closes it.
  WSCwindow* third = mapped_window("third", 600, 600);
  clock().advance(200);
  EXPECT_FALSE(shown());
  WSGFdestroyWindow(third);
}

TEST_F(Balloon, MapperClosesItOnceThePointerMovesAfter750Ms) {
  WSCvlabel* l = label("abcdefghij");
  toolkit_test::move(l, 5, 5);
  clock().advance(750);
  ASSERT_TRUE(shown());
  toolkit_test::move(l, 6, 5);  // within 750 ms of the owner: stays
  clock().advance(400);
  EXPECT_TRUE(shown());
  clock().advance(600);
  EXPECT_TRUE(shown());  // still, beyond 750 ms
  // The pointer moves 1000 ms after the balloon appeared and the check comes at 1200 ms, well
  // before the 3500 ms step could have hidden it.
  toolkit_test::move(l, 7, 5);
  clock().advance(200);
  EXPECT_FALSE(shown());
}

}  // namespace
