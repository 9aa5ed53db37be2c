/*
 * Checks the modal text and password boxes by answering them from inside. A test arms the fixture
 * with answer_with and then calls the box. While that call waits, the armed handler looks at the
 * dialog, stores what it saw in seen, types if asked and ends the dialog. The test then compares
 * the returned status, the result string and seen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "telmar/KAV-common.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::clock;

// What the dialog showed when it came up, read 50 ms later (the focus and the cursor are placed
// by the loop).
struct InputSeen {
  bool text_shown = false, password_shown = false;
  bool text_focused = false, password_focused = false;
  long cursor = -1;
  bool cancel_sensitive = true;
  bool input_method = false;
  std::string title;
};

class Input : public ::testing::Test {
 protected:
  // Answers the next input box with status after looking at it; typed is typed first.
  void answer_with(long status, std::string typed = "") {
    // status and typed are captured by value because answer_with has returned by the time the
    // dialog comes up.
    toolkit_test::on_modal([this, status, typed](WSCbaseDialog* dialog) {
      clock().advance(50);
      WSCvifield* text = inputdial_field(false);
      WSCvifield* password = inputdial_field(true);
      seen.text_shown = text->getVisible();
      seen.password_shown = password->getVisible();
      seen.text_focused = text->getFocus();
      seen.password_focused = password->getFocus();
      seen.cursor = text->getCursorPos();
      seen.cancel_sensitive =
          dialog->getCmdFormObject()->getChildInstance("bd-end-btn")->getSensitive();
      seen.input_method = platform::toolkit::input_method(text);
      seen.title = dialog->getPropertyV("titleString").getString();
      // Typing comes after the snapshot, so seen.cursor tells where the box itself put the cursor.
      if (!typed.empty()) toolkit_test::type(typed.c_str());
      // Cancel may be greyed: the window's close control cancels too.
      if (status == 0)
        toolkit_test::close(dialog);
      else
        toolkit_test::answer(dialog, status);
    });
  }
  // The handler holds a pointer to this fixture, so it is removed first. The rest leaves no timer,
  // widget or post for the isolation check to find.
  void TearDown() override {
    toolkit_test::on_modal(nullptr);
    clock().advance(1000);  // the mapper's last tick
    WSGFdestroyWindow(inputdial_dialog());
    toolkit_test::run_until_idle();
  }
  InputSeen seen;
};

TEST_F(Input, TextIsShownWithTheCursorAtItsEndAndReturnedOnOk) {
  struct Case {
    std::string initial;
    long cursor;
  };
  // The cursor counts characters, not bytes: the four Shift_JIS bytes are two characters and give
  // 2.
  for (const Case& c : {Case{"abc", 3}, Case{"\x82\xA0\x82\xA2", 2},
                        Case{std::string(1 << 20, 'x'), 1 << 20}}) {
    // Starting from "old" shows that OK overwrites the string.
    std::string result = "old";
    answer_with(1);
    EXPECT_EQ(inputbox("Title", "message", result, true, c.initial.c_str()), 1);
    EXPECT_EQ(result, c.initial);
    EXPECT_EQ(seen.cursor, c.cursor);
    EXPECT_TRUE(seen.text_shown);
    EXPECT_FALSE(seen.password_shown);
    EXPECT_TRUE(seen.text_focused);
    EXPECT_EQ(seen.title, "Title");
  }
}

TEST_F(Input, PasswordOnlyThenTextAgain) {
  std::string result;
  answer_with(1, "pw");
  EXPECT_EQ(pwinputbox("P", "m", result, true, ""), 1);
  EXPECT_EQ(result, "pw");
  EXPECT_TRUE(seen.password_shown);
  EXPECT_TRUE(seen.password_focused);
  EXPECT_FALSE(seen.text_shown);
  // A text box after a password box must swap the visible fields back.
  answer_with(1);
  inputbox("T", "m", result, true, "t");
  EXPECT_TRUE(seen.text_shown);
  EXPECT_FALSE(seen.password_shown);
}

TEST_F(Input, CancelLeavesTheResultAndCanBeGreyed) {
  std::string result = "kept";
  // The typed text is dropped on cancel, so result stays "kept" although the field had changed.
  answer_with(0, "typed");
  EXPECT_EQ(inputbox("T", "m", result, false, "x"), 0);
  EXPECT_EQ(result, "kept");
  EXPECT_FALSE(seen.cancel_sensitive);
  answer_with(0);
  inputbox("T", "m", result, true, "x");
  EXPECT_TRUE(seen.cancel_sensitive);
}

// The kinds alternate so that a setting left over from the box before would be noticed.
TEST_F(Input, TheInputMethodFollowsTheKindOfBox) {
  std::string result;
  answer_with(1);
  inputbox_ascii("T", "m", result, true, "");
  EXPECT_FALSE(seen.input_method);
  answer_with(1);
  inputbox("T", "m", result, true, "");
  EXPECT_TRUE(seen.input_method);
  answer_with(1);
  inputbox_ascii("T", "m", result, true, "");
  EXPECT_FALSE(seen.input_method);
}

}  // namespace
