/*
 * Runs the message boxes, the timed message window and the mapper against a clock and pointer that
 * the tests drive themselves. A message box is answered by the callback given to on_modal, which
 * has to be set before the box is opened; the result is checked once the call returns. Timers and
 * mapper ticks run as the clock is advanced, so the steps and their lengths are part of what is
 * tested. The recorded dialogs in seen are shared between tests, and each test that reads them
 * clears them first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-mapper.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::clock;

// The library keeps its message forms for the run; a test deletes them when it ends, so that the
// next one finds the model empty.
class Message : public ::testing::Test {
 protected:
  void TearDown() override {
    toolkit_test::on_modal(nullptr);
    clock().advance(1000);  // the mapper's last tick
    // The windows are gathered first and destroyed in a second loop, so none leaves the top-level
    // list while it is being walked.
    std::vector<WSCbase*> kept;
    for (WSCbase* top : WSGIappObjectList()->getTopLevel()) {
      const std::string name = top->getInstanceName();
      if (name == "msgdlg1" || name == "msgdlg2" || name == "msgdlg3" || name == "messagewnd")
        kept.push_back(top);
    }
    for (WSCbase* top : kept) WSGFdestroyWindow(top);
    toolkit_test::run_until_idle();
  }
};

// Lines are padded with spaces to the longest one. One and two lines both give a height of 100,
// three give 106 and four 118. Three buttons alone need a width of 310, and a 28-character title
// raises it to 314.
TEST_F(Message, ReformTextPadsLinesAndSizesTheDialog) {
  // Both strings must outlive the table, which keeps only their c_str() pointers.
  const std::string title28(28, 't'), wide(30, 'w');
  struct Case {
    const char* title;
    const char* text;
    int buttons;
    std::string want;
    int width, height;
  } cases[] = {
      {"", "ab\nabcd", 1, "ab  \nabcd", 250, 100},
      {title28.c_str(), "a\nbb\nccc", 3, "a  \nbb \nccc", 314, 106},
      {nullptr, "x", 1, "x", 250, 100},
      {"", wide.c_str(), 1, wide, 266, 100},
      {"", "abc\n", 3, "abc\n   ", 310, 100},  // an empty last line counts and is padded
      {"", "1\n2\n3\n4", 2, "1\n2\n3\n4", 250, 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int w = 0, h = 0;
    EXPECT_EQ(reform_text(c.title, c.text, c.buttons, 0, w, h), c.want);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

// The same place can mean different statuses: place 0 gives 2 (No) in the two-button Ok/No box but
// 0 in the boxes that have a Cancel. A close request on the single-button box gives 0.
TEST_F(Message, ButtonsGiveTheirStatuses) {
  struct Case {
    int buttons;
    long press;  // 1 OK, 2 No, 0 Cancel place, -1 a close request
    int want;
  } cases[] = {
      {1, 1, 1}, {1, -1, 0}, {2, 0, 2}, {2, 1, 1}, {3, 2, 2}, {3, 0, 0}, {4, 0, 0}, {4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buttons << " " << c.press);
    // Static, so the lambda can read it without a capture; it is set again for each case before
    // the box opens.
    static long press;
    press = c.press;
    toolkit_test::on_modal([](WSCbaseDialog* d) {
      if (press < 0)
        toolkit_test::close(d);
      else
        toolkit_test::answer(d, press);
    });
    int got = -1;
    switch (c.buttons) {
      case 1: got = messagebox_Ok("T", "text", "ok"); break;
      case 2: got = messagebox_OkNo("T", "text", "yes", "no"); break;
      case 3: got = messagebox_OkNoCancel("T", "text", "yes", "no", "cancel"); break;
      case 4: got = messagebox_OkCancel("T", "text", "ok", "cancel"); break;
    }
    EXPECT_EQ(got, c.want);
    // Moves past the 1 ms within which the next box would take over this one's corner.
    clock().advance(10);
  }
}

struct Seen {
  std::string title, text, ok;
  short right = 0, bottom = 0;
};
std::vector<Seen> seen;

// Records the dialog while it is still up, then answers 1 so that the waiting call can return. The
// text is read from the last child, so this depends on the order in which the dialog's children
// are made.
void look_and_answer(WSCbaseDialog* d) {
  Seen s;
  s.title = d->getPropertyV("titleString").getString();
  s.ok = d->getPropertyV("okString").getString();
  s.text = d->getChildren().back()->getPropertyV("labelString").getString();
  // The lower right corner is kept rather than x and y, because boxes of different widths share
  // that one.
  s.right = static_cast<short>(d->getPropertyV("x").getLong() + d->getPropertyV("width").getLong());
  s.bottom = static_cast<short>(d->getPropertyV("y").getLong() + d->getPropertyV("height").getLong());
  seen.push_back(s);
  toolkit_test::answer(d, 1);
}

TEST_F(Message, ADialogWithin1MsOfTheLastSharesItsCorner) {
  seen.clear();
  toolkit_test::on_modal(look_and_answer);
  clock().set_clock_ms(10000);
  toolkit_test::move(600, 500);
  // The 60-character text makes this box wider than the next, so equal right edges cannot come
  // from equal sizes.
  messagebox_Ok("T", std::string(60, 'x').c_str(), "ok");
  clock().advance(1);
  messagebox_Ok("T", "short", "ok");  // 1 ms after: the same corner
  clock().advance(2);
  toolkit_test::move(100, 900);
  messagebox_Ok("T", "short", "ok");  // 2 ms after: near the pointer
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].right, seen[0].right);
  EXPECT_EQ(seen[1].bottom, seen[0].bottom);
  EXPECT_EQ(seen[2].right, 8 + 250);                 // kept 8 px from the left
  // The top edge comes to 1024 - 120 - 52 = 852 and the bottom to 952.
  EXPECT_EQ(seen[2].bottom, 1024 - 120 - 52 + 100);  // and 52 px from the foot
}

// A would end at 3000 ms and B, shown at 1000, at 2000. B's text replaces A's, yet the window
// stays for A's longer time: it is up at 2999 and gone at 3001.
TEST_F(Message, MessageWindowShowsTheNewestTextUntilTheLastTimerRunsOut) {
  show_messagewnd("A", 3000);
  clock().advance(1000);
  show_messagewnd("B", 1000);
  WSCbase* window = nullptr;
  for (WSCbase* top : WSGIappObjectList()->getTopLevel())
    if (std::string(top->getInstanceName()) == "messagewnd") window = top;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getChildInstance("messagewnd_text")->getPropertyV("labelString").getString(), "B");
  clock().advance(1999);
  EXPECT_TRUE(messagewnd_now_showing());
  EXPECT_TRUE(window->getVisible());
  clock().advance(2);
  EXPECT_FALSE(messagewnd_now_showing());
  EXPECT_FALSE(window->getVisible());
}

// A modal dialog that binds the mapper, shown without a modal loop of its own.
WSCdialog* mapped_dialog(const char* name) {
  auto* d = new WSCdialog(nullptr, name);
  // The mapper learns of the dialog through this visibility event, so setVisible is all a test
  // needs to call.
  auto* p = new WSCprocedure("new_ep", WSEV_VISIBLE_CH);
  p->setFunction(mapper_push, "mapper_push");
  d->addProcedure(p);
  return d;
}

// Counts the mapper's timer objects by instance name; the tests expect one while a window is
// mapped and none once the stack is empty.
std::size_t timers() {
  std::size_t n = 0;
  for (WSCbase* top : WSGIappObjectList()->getTopLevel())
    if (std::string(top->getInstanceName()) == "objname_tmp3928") ++n;
  return n;
}

TEST_F(Message, MapperKeepsTheNewestDialogModalAndClosesThoseAboveAHiddenOne) {
  WSCdialog* a = mapped_dialog("a");
  WSCdialog* b = mapped_dialog("b");
  a->setVisible(true);
  EXPECT_TRUE(mapper_has_window());
  EXPECT_EQ(timers(), 1u);
  clock().advance(200);
  EXPECT_EQ(WSGIappDev()->getModalClient(), a);
  b->setVisible(true);
  clock().advance(200);
  EXPECT_EQ(WSGIappDev()->getModalClient(), b);
  EXPECT_EQ(WSGIappDev()->getDialogFocus(), b);
  EXPECT_EQ(b->getMapStatus(), 3);
  a->setVisible(false);
  EXPECT_FALSE(b->getVisible());  // closed with the window below it
  clock().advance(200);
  EXPECT_FALSE(mapper_has_window());
  EXPECT_EQ(timers(), 0u);
  // Cleared before the deletes, so that the device keeps no pointer to a deleted dialog.
  WSGIappDev()->setModalClient(nullptr);
  delete a;
  delete b;
}

// The 200 ms that otherwise make a dialog modal leave the modal client null while the button is
// down. The push is only delayed: the dialog becomes modal after the release.
TEST_F(Message, MapperRaisesNothingWhileAButtonIsHeld) {
  WSCdialog* a = mapped_dialog("a");
  a->setVisible(true);
  toolkit_test::move(2000, 2000);
  toolkit_test::press(WS_MOUSE_BTN3);
  clock().advance(200);
  EXPECT_EQ(WSGIappDev()->getModalClient(), nullptr);
  toolkit_test::release(WS_MOUSE_BTN3);
  clock().advance(200);
  EXPECT_EQ(WSGIappDev()->getModalClient(), a);
  a->setVisible(false);
  EXPECT_FALSE(mapper_has_window());
  WSGIappDev()->setModalClient(nullptr);
  delete a;
}

TEST_F(Message, MapperRefusesAnObjectThatIsNoWindow) {
  seen.clear();
  toolkit_test::on_modal(look_and_answer);
  WSCform form(nullptr, "f");
  auto* label = new WSCvlabel(&form, "l");
  // Called directly, without an event. The refusal opens a message box, so on_modal must already
  // hold a callback that answers it.
  mapper_push(label);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "KAV-mapper");
  EXPECT_EQ(seen[0].text, "not a window");
  EXPECT_EQ(seen[0].ok, "\x97\xB9\x89\xF0");
  EXPECT_FALSE(mapper_has_window());
}

// Deletes first the lower window and then the top one, without hiding either. The remaining window
// must still reach map status 3, and the timer must go once both are gone.
TEST_F(Message, MapperSkipsAWindowDeletedOnTheStack) {
  WSCdialog* a = mapped_dialog("a");
  auto* plain = new WSCwindow(nullptr, "plain");
  auto* p = new WSCprocedure("new_ep", WSEV_VISIBLE_CH);
  p->setFunction(mapper_push, "mapper_push");
  plain->addProcedure(p);
  a->setVisible(true);
  plain->setVisible(true);
  delete a;  // below the top
  clock().advance(200);
  EXPECT_TRUE(mapper_has_window());
  EXPECT_EQ(plain->getMapStatus(), 3);
  delete plain;  // on top
  clock().advance(200);
  EXPECT_FALSE(mapper_has_window());
  EXPECT_EQ(timers(), 0u);
}

}  // namespace
