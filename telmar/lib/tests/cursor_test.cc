/*
 * Moves a simulated pointer over a label and its window and checks which cursor the toolkit then
 * shows. A test attaches a cursor to the label, moves or presses, and reads the result through
 * current(). Attached cursors leave two traces that the tests count or compare: procedures named
 * "cursor-ep" and the user data "CursorRes". The shown cursor is one state for the whole toolkit,
 * so a check depends on the moves made before it and their order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "list_support.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-cursor.h"

namespace {

std::string current() { return platform::toolkit::mouse_cursor().name; }

class CursorTest : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    label = new WSCvlabel(window, "label");
    place(label, 250, 10, 100, 20);
    label->initialize();
    toolkit_test::run_until_idle();
  }
  static long procedures_named(WSCbase* w, const char* name) {
    long n = 0;
    for (WSCprocedure* p : w->getProcedures()) n += std::string(p->getProcedureName()) == name;
    return n;
  }
  WSCvlabel* label = nullptr;
};

TEST_F(CursorTest, InOverAndOut) {
  cursor_WAIT(label);
  toolkit_test::move(label, 5, 5);
  EXPECT_EQ(current(), "wait");
  // The label spans x from 250 to 350, so 390 is over the bare window.
  toolkit_test::move(window, 390, 290);
  EXPECT_EQ(current(), "arrow");
  cursor_CROSS(label);  // its procedures come after the first ones: they win
  toolkit_test::move(label, 5, 5);
  EXPECT_EQ(current(), "cross");
}

TEST_F(CursorTest, AFileCursorWithItsPressedPictureAndTheNoCursor) {
  cursor_HAND(label);
  // Kept to compare with the second label below: equal pointers show that both share one loaded
  // cursor.
  const void* hand = label->getUserData("CursorRes");
  ASSERT_NE(hand, nullptr);
  toolkit_test::move(label, 5, 5);
  EXPECT_EQ(current(), "hand");
  const platform::toolkit::MouseCursor& shown = platform::toolkit::mouse_cursor();
  EXPECT_EQ(shown.kind, platform::toolkit::Cursor::image);
  EXPECT_TRUE(shown.image.ends_with("/image/hand.png")) << shown.image;
  EXPECT_EQ(shown.hot_x, 13);
  EXPECT_EQ(shown.hot_y, 1);
  toolkit_test::press();
  EXPECT_EQ(current(), "hand-clicked");
  toolkit_test::release();
  EXPECT_EQ(current(), "hand");
  // Loaded once: a second call gives the same cursors.
  WSCvlabel* second = new WSCvlabel(window, "second");
  cursor_HAND(second);
  EXPECT_EQ(second->getUserData("CursorRes"), hand);
  label->setSensitive(false);
  change(label);
  EXPECT_EQ(current(), "no");
}

TEST_F(CursorTest, ABusyScopeKeepsTheWaitCursor) {
  cursor_HAND(label);
  // Needs a name: the object has to live through both moves, while an unnamed temporary would end
  // on this line.
  _Class_SysNowWorking_ busy;
  toolkit_test::move(label, 5, 5);
  EXPECT_EQ(current(), "wait");
  toolkit_test::move(window, 390, 290);
  EXPECT_EQ(current(), "wait");
}

TEST_F(CursorTest, ProceduresAndTheParentsWatch) {
  cursor_UPARROW(label);
  cursor_DOWNARROW(label);
  // The second call adds its procedures to those of the first instead of replacing them. Only the
  // user data moves on to the newer cursor.
  EXPECT_EQ(procedures_named(label, "cursor-ep"), 10);
  EXPECT_EQ(label->getUserData("CursorRes"), win_LoadCursorFromFile("downarrow.cur"));
  EXPECT_EQ(procedures_named(window, "cursor-ep"), 1);  // the watch, once
  auto* other = new WSCvlabel(window, "other");
  cursor_LR(other);
  EXPECT_EQ(procedures_named(window, "cursor-ep"), 1);
  EXPECT_EQ(window->getVariantData("has_nwbase_watch").getLong(), 1);
  // The watch shows a child's cursor from a move over the parent.
  platform::toolkit::set_cursor(platform::toolkit::Cursor::arrow);
  // Covers 300 to 320 across and 200 to 220 down, so the move to 20, 20 inside it lands on window
  // point 320, 220, its far corner.
  place(other, 300, 200, 20, 20);
  toolkit_test::move(other, 20, 20);  // its bottom-right edge: inside for the watch
  _nwbase_watch(window);
  EXPECT_EQ(current(), "sizewe");
}

TEST_F(CursorTest, AMissingPictureLeavesTheArrow) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(win_LoadCursorFromFile("not-drawn.cur"), nullptr);
  EXPECT_EQ(win_LoadCursorFromFile("not-drawn.cur"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // Two failed loads of the same name may print one line between them.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("not-drawn.png"), std::string::npos);
  set(label, win_LoadCursorFromFile("not-drawn.cur"), nullptr);
  // A null cursor attaches nothing, so moving over the label has no procedure to run.
  EXPECT_EQ(procedures_named(label, "cursor-ep"), 0);
  toolkit_test::move(label, 5, 5);
  EXPECT_EQ(current(), "arrow");
}

}  // namespace
