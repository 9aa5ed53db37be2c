/*
 * Drives pointer and key input through the test helpers and checks which widgets receive it, in
 * what order and with which button state. A fixture shows one window with a form and two labels;
 * bind_inputs attaches a procedure that adds one line to input_ran per event, and each test
 * compares that log with the sequence it expects. The log is shared, so tests clear it after
 * preparatory moves. The later parts send keys to entry fields, through the global hook and the
 * key hook, and then check editing, selection, focus and out-of-range or stray input.
 */
#include "platform/toolkit/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/widget.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::click;
using toolkit_test::move;
using toolkit_test::press;
using toolkit_test::release;

// What ran, in input_ran: "instance:trigger button status" per procedure run.
std::vector<std::string> input_ran;

// Writes for example "A:14 1024 256": A got trigger 14, a release of button 1024, while button 256
// was still down. The mouse is read while the procedure runs, so the line shows the state that the
// procedure itself sees.
void record_input(WSCbase* o) {
  input_ran.push_back(std::string(o->getInstanceName()) + ":" + std::to_string(o->getLastEvent()) +
                      " " + std::to_string(WSGIappMouse()->getTargetBtn()) + " " +
                      std::to_string(WSGIappMouse()->getMouseStatus()));
}

// Adds one procedure per trigger. A trigger that is not bound leaves no line, so a missing entry
// in a log means something only for the triggers bound in that test.
void bind_inputs(WSCbase* o, std::initializer_list<long> triggers) {
  for (long trigger : triggers) {
    auto* p = new WSCprocedure("rec", trigger);
    p->setFunction(record_input, "record");
    o->addProcedure(p);
  }
}

// Positions are relative to the parent: a label at 10 in a window at 100 stands at 110 on the
// screen.
void place(WSCbase* w, long x, long y, long width, long height) {
  w->setPropertyV("x", x);
  w->setPropertyV("y", y);
  w->setPropertyV("width", width);
  w->setPropertyV("height", height);
}

// A window at (100, 100), 400 x 300, with a form filling it and two labels A at (10, 10) and B
// at (100, 10), each 50 x 20.
class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ran.clear();
    window = new WSCwindow(nullptr, "w");
    place(window, 100, 100, 400, 300);
    form = new WSCform(window, "f");
    place(form, 0, 0, 400, 300);
    a = new WSCvlabel(form, "A");
    place(a, 10, 10, 50, 20);
    b = new WSCvlabel(form, "B");
    place(b, 100, 10, 50, 20);
    // The window is shown and the loop run to idle before a test starts, so that pointer input
    // finds the widgets in place.
    window->setVisible(true);
    toolkit_test::run_until_idle();
  }
  void TearDown() override { delete window; }

  WSCwindow* window;
  WSCform* form;
  WSCvlabel* a;
  WSCvlabel* b;
};

TEST_F(Input, APressCapturesThePointerUntilTheRelease) {
  bind_inputs(a, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE, WSEV_MOUSE_MOVE});
  bind_inputs(b, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE, WSEV_MOUSE_MOVE});
  move(a, 5, 5);
  // Drops the move onto A, so the log starts with the press.
  input_ran.clear();
  press();
  move(b, 5, 5);  // off A, onto B
  release();
  // All three go to A although the pointer is over B for the last two. The status falls to 0
  // already in the release.
  EXPECT_EQ(input_ran, (std::vector<std::string>{"A:13 256 256", "A:15 256 256", "A:14 256 0"}));
  input_ran.clear();
  move(b, 6, 6);
  EXPECT_EQ(input_ran, (std::vector<std::string>{"B:15 0 0"})) << "after the release B gets moves";
}

TEST_F(Input, TheTargetButtonIsTheEventsAndTheStatusHoldsTheButtonsDown) {
  bind_inputs(a, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE});
  move(a, 5, 5);
  press(WS_MOUSE_BTN3);
  EXPECT_EQ(WSGIappMouse()->getTargetBtn(), WS_MOUSE_BTN3);
  EXPECT_EQ(WSGIappMouse()->getMouseStatus(), WS_MOUSE_BTN3);
  press(WS_MOUSE_BTN1);
  EXPECT_EQ(WSGIappMouse()->getMouseStatus(), WS_MOUSE_BTN1 | WS_MOUSE_BTN3);
  release(WS_MOUSE_BTN3);
  release(WS_MOUSE_BTN1);
  EXPECT_EQ(WSGIappMouse()->getMouseStatus(), 0);
  // With both buttons down the status is 256 + 1024 = 1280. Releasing the first leaves 256, while
  // the target is the button just released.
  EXPECT_EQ(input_ran, (std::vector<std::string>{"A:13 1024 1024", "A:13 256 1280", "A:14 1024 256",
                                                 "A:14 256 0"}));
}

TEST_F(Input, EnteringAndLeavingRunMouseInAndOut) {
  bind_inputs(a, {WSEV_MOUSE_IN, WSEV_MOUSE_OUT});
  bind_inputs(form, {WSEV_MOUSE_IN, WSEV_MOUSE_OUT});
  // This point of the window lies on the form, which is therefore the first to be entered.
  move(window, 200, 200);
  move(a, 1, 1);
  move(a, 2, 2);
  move(b, 1, 1);
  // The second move within A adds nothing. Going on to A also counts as leaving the form, although
  // A is its child.
  EXPECT_EQ(input_ran, (std::vector<std::string>{"f:11 0 0", "f:12 0 0", "A:11 0 0", "A:12 0 0"}));
}

TEST_F(Input, PositionsOnTheScreenAndRelativeToAWidget) {
  move(a, 7, 9);
  short x, y;
  WSGIappMouse()->getMousePosition(&x, &y);
  // The window's 100, the label's 10 and the 7 within it; likewise 100 + 10 + 9 down.
  EXPECT_EQ(x, 117);
  EXPECT_EQ(y, 119);
  WSGIappMouse()->getMousePosition(&x, &y, b);
  // B starts 90 px to the right of A, so a point left of B gives a negative position.
  EXPECT_EQ(x, 7 - 90);
  EXPECT_EQ(y, 9);
  a->getMouseAddr(&x, &y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);
}

TEST_F(Input, InputReachesOnlyWidgetsSensitiveWithTheirAncestors) {
  auto* button = new WSCvbtn(form, "btn");
  place(button, 10, 50, 60, 20);
  bind_inputs(button, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE, WSEV_ACTIVATE});
  bind_inputs(form, {WSEV_MOUSE_PRESS});
  button->setSensitive(false);
  toolkit_test::click_at(button);
  button->setSensitive(true);
  form->setSensitive(false);
  toolkit_test::click_at(button);
  // The form is bound to presses as well, so an empty log also shows that a click on an
  // insensitive button is not handed on to its parent.
  EXPECT_TRUE(input_ran.empty());
  form->setSensitive(true);
  toolkit_test::click_at(button);
  // Activation (2) comes after the release, not with the press.
  EXPECT_EQ(input_ran, (std::vector<std::string>{"btn:13 256 256", "btn:14 256 0", "btn:2 256 0"}));
}

TEST_F(Input, AButtonActivatesOnALeftClickReleasedOnIt) {
  auto* button = new WSCvbtn(form, "btn");
  place(button, 10, 50, 60, 20);
  bind_inputs(button, {WSEV_ACTIVATE});
  toolkit_test::click_at(button, WS_MOUSE_BTN3);
  toolkit_test::press_at(button);
  // Off the button, which spans 10 to 70 across and 50 to 70 down.
  move(window, 300, 250);
  release();
  EXPECT_TRUE(input_ran.empty()) << "right click, or released off the button";
  toolkit_test::click_at(button);
  EXPECT_EQ(input_ran.size(), 1u);
}

TEST_F(Input, OutsideMouseSettingsDeliverEventsOutsideTheWidget) {
  bind_inputs(a, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE, WSEV_MOUSE_MOVE});
  bind_inputs(b, {WSEV_MOUSE_PRESS});
  a->setOutSideMousePress(true);
  a->setOutSideMouseRelease(true);
  move(b, 5, 5);
  click();
  // B, under the pointer, gets the press first and then A, which asked for presses outside itself.
  // B's release is missing only because it is not bound.
  EXPECT_EQ(input_ran, (std::vector<std::string>{"B:13 256 256", "A:13 256 256", "A:14 256 0"}));
  input_ran.clear();
  a->setOutSideMousePress(false);
  a->setOutSideMouseRelease(false);
  click();
  EXPECT_EQ(input_ran, (std::vector<std::string>{"B:13 256 256"}));
}

TEST_F(Input, TheGrabTakesEveryPointerEvent) {
  bind_inputs(a, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE});
  bind_inputs(b, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE});
  a->setMouseGrabed(true);
  EXPECT_TRUE(a->getMouseGrabed());
  move(b, 5, 5);
  click(WS_MOUSE_BTN3);
  // Neither label is here; the grab still brings the click to A.
  move(window, 390, 290);
  click();
  EXPECT_EQ(input_ran, (std::vector<std::string>{"A:13 1024 1024", "A:14 1024 0", "A:13 256 256",
                                                 "A:14 256 0"}));
  a->setMouseGrabed(false);
  input_ran.clear();
  toolkit_test::click_at(b);
  // With the grab gone, B gets its own press and release.
  EXPECT_EQ(input_ran.size(), 2u);
}

TEST_F(Input, AModalClientRefusesInputToOtherWindows) {
  auto* other = new WSCwindow(nullptr, "other");
  place(other, 600, 100, 100, 100);
  auto* button = new WSCvbtn(other, "btn");
  place(button, 0, 0, 100, 100);
  bind_inputs(button, {WSEV_MOUSE_PRESS, WSEV_ACTIVATE});
  bind_inputs(a, {WSEV_MOUSE_PRESS});
  other->setVisible(true);
  button->setOutSideMousePress(true);  // refused too while the modal client holds input
  // A lies inside this window and keeps its input, while the other window loses clicks and close
  // requests.
  WSGIappDev()->setModalClient(window);
  toolkit_test::click_at(button);
  toolkit_test::close(other);
  EXPECT_TRUE(other->getVisible()) << "the close request is refused too";
  toolkit_test::click_at(a);
  EXPECT_EQ(input_ran, (std::vector<std::string>{"A:13 256 256"}));
  WSGIappDev()->setModalClient(nullptr);
  toolkit_test::click_at(button);
  // One line from A, then the button's press and its activation.
  EXPECT_EQ(input_ran.size(), 3u);
  delete other;
}

TEST_F(Input, AModalClientWithTheDeviceGrabTakesEveryPointerEvent) {
  auto* field = new WSCvifield(form, "i");
  place(field, 10, 100, 100, 20);
  bind_inputs(field, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE});
  WSGIappDev()->setModalClient(field);
  // The device takes and returns the setting through a pointer to a bool; an id it does not take
  // is refused with false.
  bool on = true;
  ASSERT_TRUE(field->getowndev()->setValue(WSD_MOUSE_GRAB, &on));
  bool read = false;
  EXPECT_TRUE(field->getowndev()->getValue(WSD_MOUSE_GRAB, &read));
  EXPECT_TRUE(read);
  EXPECT_FALSE(field->getowndev()->setValue(0x21, &on));
  // The click is on A, outside the field, yet the field gets both events while the grab is on.
  toolkit_test::click_at(a);
  EXPECT_EQ(input_ran, (std::vector<std::string>{"i:13 256 256", "i:14 256 0"}));
  on = false;
  field->getowndev()->setValue(WSD_MOUSE_GRAB, &on);
  input_ran.clear();
  toolkit_test::click_at(a);
  // Without the grab the field is still the modal client, so the click goes to nobody: neither to
  // A nor to the field.
  EXPECT_TRUE(input_ran.empty()) << "A stands outside the modal client";
}

TEST_F(Input, TheTopmostWindowTakesThePress) {
  auto* over = new WSCwindow(nullptr, "over");
  // Placed at the first window's corner, it covers A, which stands at 110, 110 on the screen.
  place(over, 100, 100, 100, 100);
  bind_inputs(over, {WSEV_MOUSE_PRESS});
  bind_inputs(a, {WSEV_MOUSE_PRESS});
  over->setVisible(true);
  toolkit_test::click_at(a);
  EXPECT_EQ(input_ran, (std::vector<std::string>{"over:13 256 256"}));
  // With status 4 the window no longer takes the click and A below gets it; status 3 puts it in
  // front again.
  over->setMapStatus(4);
  EXPECT_EQ(over->getMapStatus(), 4);
  toolkit_test::click_at(a);
  EXPECT_EQ(input_ran.back(), "A:13 256 256");
  over->setMapStatus(3);
  toolkit_test::click_at(a);
  EXPECT_EQ(input_ran.back(), "over:13 256 256");
  delete over;
}

TEST_F(Input, TheEventMaskOfADeviceFiltersItsEvents) {
  auto* field = new WSCvifield(form, "i");
  place(field, 10, 100, 100, 20);
  bind_inputs(field, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE});
  // Bit n of the mask stands for trigger n. Here all bits but that of the press are set, so only
  // the release comes through.
  field->getowndev()->setEnableEventBit(~(1L << WSEV_MOUSE_PRESS));
  toolkit_test::click_at(field);
  EXPECT_EQ(input_ran, (std::vector<std::string>{"i:14 256 0"}));
}

// ---- Keys and focus --------------------------------------------------------------------------

std::vector<long> hook_saw;
// The return value decides: 1 lets the key go on, 0 swallows it, as swallow_all does. Releases are
// not recorded, so each key appears once.
long global_hook(long key, unsigned char pressed) {
  if (pressed) hook_saw.push_back(key);
  return 1;
}
long swallow_all(long, unsigned char) { return 0; }

std::vector<long> key_hook_saw;
// Setting the key to 0 from within the hook swallows it. What lies in the range from '0' to '9' is
// left as it is and reaches the field.
void digits_only(WSCbase*) {
  long key = WSGIappKeyboard()->getKey();
  key_hook_saw.push_back(key);
  if (key < WSK_CHAR + '0' || key > WSK_CHAR + '9') WSGIappKeyboard()->setKey(0);
}

TEST_F(Input, AKeyHookSwallowsKeysAfterTheGlobalHookSawThem) {
  hook_saw.clear();
  key_hook_saw.clear();
  auto* field = new WSCvifield(form, "i");
  place(field, 10, 100, 100, 20);
  auto* p = new WSCprocedure("keys", WSEV_KEY_HOOK);
  p->setFunction(digits_only, "digits_only");
  field->addProcedure(p);
  WSGIappKeyboard()->setGlobalKeyHook(global_hook);
  // The click gives the field the focus, without which the typed keys would not reach it.
  toolkit_test::click_at(field);
  EXPECT_TRUE(field->getFocus());
  toolkit_test::type("a5");
  EXPECT_STREQ(field->getString(), "5");
  // A character key is WSK_CHAR, 0x100, plus its code: 0x61 for 'a' and 0x35 for '5'. The hook saw
  // both, but only '5' got into the text.
  EXPECT_EQ(key_hook_saw, (std::vector<long>{0x161, 0x135}));
  EXPECT_EQ(hook_saw, (std::vector<long>{0x161, 0x135}));
  WSGIappKeyboard()->setGlobalKeyHook(swallow_all);
  toolkit_test::type("7");
  EXPECT_STREQ(field->getString(), "5");
  EXPECT_EQ(key_hook_saw.size(), 2u) << "the global hook swallowed it first";
}

TEST_F(Input, AFieldEditsAtItsCursor) {
  auto* field = new WSCvifield(form, "i");
  bind_inputs(field, {WSEV_VALUE_CH, WSEV_ACTIVATE});
  field->setFocus(true);
  toolkit_test::type("abd");
  toolkit_test::key(WSK_Left);
  // Left has moved the cursor from 3 to 2, so "c" goes in before "d" and leaves the cursor at 3.
  toolkit_test::type("c");
  EXPECT_STREQ(field->getString(), "abcd");
  EXPECT_EQ(field->getPropertyV("cursorPos").getLong(), 3);
  toolkit_test::key(WSK_BackSpace);
  toolkit_test::key(WSK_Right);
  // BackSpace removed the "c" and Right went past the "d", so the keypad's 7 lands at the end.
  toolkit_test::key(WSK_KP_0 + 7);
  EXPECT_STREQ(field->getString(), "abd7");
  input_ran.clear();
  hook_saw.clear();
  WSGIappKeyboard()->setGlobalKeyHook(global_hook);
  bind_inputs(field, {WSEV_KEY_PRESS});
  toolkit_test::key(WSK_Return);
  toolkit_test::key(0x7777);  // outside the table: delivered as it is, edits nothing
  toolkit_test::key(WSK_Escape);
  // For Return the activation (2) runs before the key press (16). No value change appears, as none
  // of the three keys edits the text.
  EXPECT_EQ(input_ran, (std::vector<std::string>{"i:2 0 0", "i:16 0 0", "i:16 0 0", "i:16 0 0"}));
  EXPECT_EQ(hook_saw, (std::vector<long>{WSK_Return, 0x7777, WSK_Escape}));
  WSGIappKeyboard()->setGlobalKeyHook(nullptr);
  field->setPropertyV("maxLength", 5);
  // Four characters stand in the field, so of the three typed only "x" fits.
  toolkit_test::type("xyz");
  EXPECT_STREQ(field->getString(), "abd7x");
}

TEST_F(Input, BackSpaceDeletesATwoByteCharacterWhole) {
  auto* field = new WSCvifield(form, "i");
  field->setString("a\x95\xb6");  // "a" and one two-byte character
  // Cursor positions count characters, not bytes: 2 is the end of this text of three bytes.
  field->setPropertyV("cursorPos", 2);
  EXPECT_EQ(field->getCursorPos(), 2);
  field->setFocus(true);
  toolkit_test::key(WSK_BackSpace);
  EXPECT_STREQ(field->getString(), "a");
}

TEST_F(Input, TypingReplacesTheSelection) {
  struct Case {
    const char* text;
    // Positions between characters: 1 to 3 in "abcdef" takes "bc". A key that types puts its
    // character there and leaves the cursor after it, at 2; BackSpace only removes, and the cursor
    // stays at the start.
    long from, to;  // the selection asked for
    long key;
    const char* want;
    long cursor;
  } cases[] = {
      {"abcdef", 1, 3, WSK_CHAR + 'X', "aXdef", 2},
      {"abcdef", 3, 1, WSK_KP_0 + 7, "a7def", 2},  // either order
      {"abcdef", 2, 5, WSK_BackSpace, "abf", 2},
      {"abcdef", 4, 99, WSK_BackSpace, "abcd", 4},  // kept within the text
      {"abcdef", 1, 3, WSK_Left, "abcdef", 4},      // the cursor moves from where it was
      {"abcdef", 2, 2, WSK_BackSpace, "abcdf", 4},  // nothing selected: the character before
      {"a\x95\xb6" "b", 1, 2, WSK_CHAR + 'X', "aXb", 2},
  };
  for (const Case& c : cases) {
    auto* field = new WSCvifield(form, "i");
    field->setString(c.text);
    // Set apart from the selection to tell the cases without a replacement: Left goes from 5 to 4
    // and edits nothing, and BackSpace with an empty selection removes the "e" before 5.
    field->setCursorPos(5);
    field->setSelect(c.from, c.to);
    field->setFocus(true);
    toolkit_test::key(c.key);
    EXPECT_STREQ(field->getString(), c.want) << c.text << " " << c.from << " " << c.to;
    EXPECT_EQ(field->getCursorPos(), c.cursor) << c.text << " " << c.from << " " << c.to;
    // No selection outlives a key, not even Left, which leaves the text alone.
    EXPECT_EQ(field->getSelectedString(), "");
    delete field;
  }
}

TEST_F(Input, TheSelectionOfAFieldFromCode) {
  auto* field = new WSCvifield(form, "i");
  field->setString("ab\x95\xb6" "cd");
  // Given end first; the field returns the two ends in ascending order.
  field->setSelect(3, 1);
  EXPECT_EQ(field->getSelectStart(), 1);
  EXPECT_EQ(field->getSelectEnd(), 3);
  EXPECT_EQ(field->getSelectedString(), "b\x95\xb6");
  field->setCursorPos(0);  // the cursor moves, the selection stays
  EXPECT_EQ(field->getSelectedString(), "b\x95\xb6");
  field->setString("xyz");  // a new text has no selection
  EXPECT_EQ(field->getSelectedString(), "");
  EXPECT_EQ(field->getSelectEnd(), 0);
  field->setString("abcdef");
  field->setPropertyV("maxLength", 6);
  field->setSelect(0, 2);
  field->setFocus(true);
  toolkit_test::type("X");  // a full field takes a character in place of the selection
  EXPECT_STREQ(field->getString(), "Xcdef");
  EXPECT_EQ(field->getSelectedString(), "");
  // Replacing "ab" by "X" left five characters of six, so "Y" fits and "Z" does not.
  toolkit_test::type("YZ");
  EXPECT_STREQ(field->getString(), "XYcdef");
}

TEST_F(Input, FocusChangesRunFocusChangeOnBothWidgets) {
  auto* one = new WSCvifield(form, "one");
  auto* two = new WSCvifield(form, "two");
  bind_inputs(one, {WSEV_FOCUS_CH});
  bind_inputs(two, {WSEV_FOCUS_CH});
  one->setFocus(true);
  two->setFocus(true);
  EXPECT_FALSE(one->getFocus());
  EXPECT_TRUE(two->getFocus());
  two->setFocus(false);
  // Each widget gets one event for gaining the focus and one for losing it; "one" hears of its
  // loss before "two" hears of its gain.
  EXPECT_EQ(input_ran,
            (std::vector<std::string>{"one:4 0 0", "one:4 0 0", "two:4 0 0", "two:4 0 0"}));
  input_ran.clear();
  one->setVisible(false);
  one->setFocus(true);
  EXPECT_FALSE(one->getFocus()) << "a hidden widget takes no focus";
  two->setSpecialFocus(true);
  EXPECT_TRUE(two->getSpecialFocus());
  // The special focus is kept apart from the ordinary one and does not bring it along.
  EXPECT_FALSE(two->getFocus());
}

// ---- Bad input -------------------------------------------------------------------------------

TEST_F(Input, StrayAndWildPointerInputIsHarmless) {
  bind_inputs(
      a, {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE, WSEV_MOUSE_MOVE, WSEV_MOUSE_IN, WSEV_MOUSE_OUT});
  release();  // no press
  release(WS_MOUSE_BTN3);
  move(10000, 10000);
  move(-50, -70000);
  short x, y;
  WSGIappMouse()->getMousePosition(&x, &y);
  EXPECT_EQ(x, -50);
  // Positions are shorts; a value out of range stops at the limit. Wrapping round would have given
  // -4464.
  EXPECT_EQ(y, -32768);
  click();  // over no window
  EXPECT_TRUE(input_ran.empty());
  move(a, 1, 1);
  press();
  move(a, 10000, -10000);
  release();
  // Far outside with the button down, A is told that the pointer left (12), yet still gets the
  // move and the release, as it captured the press.
  EXPECT_EQ(input_ran, (std::vector<std::string>{"A:11 0 0", "A:15 0 0", "A:13 256 256",
                                                 "A:12 256 256", "A:15 256 256", "A:14 256 0"}));
}

// Deletes the widget while its own procedure is still running, which is the case the next test is
// about.
void delete_self(WSCbase* o) { delete o; }

TEST_F(Input, AWidgetDeletedByItsOwnPressGetsNothingMore) {
  auto* button = new WSCvbtn(form, "btn");
  place(button, 10, 50, 60, 20);
  auto* p = new WSCprocedure("gone", WSEV_MOUSE_PRESS);
  p->setFunction(delete_self, "delete_self");
  button->addProcedure(p);
  bind_inputs(form, {WSEV_MOUSE_RELEASE});
  // The click sends a press and a release. The button is gone after the first, and the release is
  // not passed to the form under the pointer, although the form is bound to it.
  toolkit_test::click_at(button);
  EXPECT_EQ(form->getChildInstance("btn"), nullptr);
  EXPECT_TRUE(input_ran.empty()) << "the release was the deleted button's";
  // The capture ended with that release, so a new click on the form is delivered as usual.
  toolkit_test::click_at(form, 300, 200);
  EXPECT_EQ(input_ran.size(), 1u);
}

}  // namespace
