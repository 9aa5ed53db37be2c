/*
 * Checks the table of message handlers that overwrite_WndProc fills and execute_WndProc consults.
 * A handler is registered for a widget and a message, but looked up by the native id of a window,
 * which exists only once that window has been shown. The handlers, except the one that deletes its
 * window, note their widget in a shared vector that is emptied before each test. The remaining
 * test covers the application window and the alert raised by test().
 */
#include "telmar/KAV-winsys.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/toolkit.h"
#include "platform/toolkit/services.h"
#include "toolkit_test_support.h"

namespace {

using platform::toolkit::WS_MSG_CLOSE;
using platform::toolkit::WS_MSG_KEYDOWN;

std::vector<WSCbase*> called;

long answer_7(WSCbase* w) {
  called.push_back(w);
  return 7;
}
long answer_8(WSCbase* w) {
  called.push_back(w);
  return 8;
}
void no_answer(WSCbase* w) { called.push_back(w); }
void delete_window(WSCbase* w) { WSGFdestroyWindow(w); }

class WinSys : public ::testing::Test {
 protected:
  void SetUp() override { called.clear(); }
  // The queue is run after showing so that the window has its native id on return. The caller has
  // to destroy the window.
  static WSCwindow* shown_window() {
    auto* w = new WSCwindow(nullptr, "w");
    w->setVisible(true);
    toolkit_test::run_until_idle();
    return w;
  }
};

// The handler is registered on a label whose window has no id yet. Once shown, the window's id
// reaches it, and the handler is still given the label.
TEST_F(WinSys, AHandlerWaitsForItsWindowThenAnswers) {
  auto* window = new WSCwindow(nullptr, "w");
  auto* label = new WSCvlabel(window, "label");
  overwrite_WndProc(label, WS_MSG_KEYDOWN, answer_7);
  long result = -1;
  EXPECT_FALSE(execute_WndProc(1, WS_MSG_KEYDOWN, &result));
  window->setVisible(true);
  toolkit_test::run_until_idle();
  EXPECT_TRUE(execute_WndProc(window->getNativeId(), WS_MSG_KEYDOWN, &result));
  EXPECT_EQ(result, 7);
  EXPECT_EQ(called, (std::vector<WSCbase*>{label}));
  overwrite_WndProc(label, WS_MSG_KEYDOWN, answer_8);  // replaces
  EXPECT_TRUE(execute_WndProc(window->getNativeId(), WS_MSG_KEYDOWN, &result));
  EXPECT_EQ(result, 8);
  // A handler without a return value counts as having answered 0. Further down, a message without
  // a handler leaves the result variable at -1.
  overwrite_WndProc(window, WS_MSG_CLOSE, no_answer);
  EXPECT_TRUE(execute_WndProc(window->getNativeId(), WS_MSG_CLOSE, &result));
  EXPECT_EQ(result, 0);
  result = -1;
  EXPECT_FALSE(execute_WndProc(window->getNativeId(), 0x0200, &result));
  EXPECT_EQ(result, -1);
  WSGFdestroyWindow(window);
}

// The handler's answer of 7 keeps the window visible, and the handler runs just once for one
// close.
TEST_F(WinSys, AClosedWindowStaysWhenItsHandlerSaysSo) {
  WSCwindow* window = shown_window();
  overwrite_WndProc(window, WS_MSG_CLOSE, answer_7);
  toolkit_test::close(window);
  EXPECT_TRUE(window->getVisible());
  EXPECT_EQ(called.size(), 1u);
  WSGFdestroyWindow(window);
}

// The window is already gone when its handler returns, so whatever sent the close must not use it
// afterwards.
TEST_F(WinSys, AHandlerThatDeletesItsWindow) {
  WSCwindow* window = shown_window();
  overwrite_WndProc(window, WS_MSG_CLOSE, delete_window);
  toolkit_test::close(window);  // the model touches nothing after
  EXPECT_EQ(WSGIappObjectList()->size(), 0u);
}

TEST_F(WinSys, ADeletedWindowsHandlersGoWithIt) {
  WSCwindow* window = shown_window();
  // The id is saved now because the window cannot be asked for it once destroyed.
  const long id = window->getNativeId();
  auto* late = new WSCvlabel(nullptr, "late");  // never gets a window
  overwrite_WndProc(window, WS_MSG_KEYDOWN, answer_7);
  overwrite_WndProc(late, WS_MSG_KEYDOWN, answer_8);
  WSGFdestroyWindow(window);
  WSGFdestroyWindow(late);
  long result = -1;
  EXPECT_FALSE(execute_WndProc(id, WS_MSG_KEYDOWN, &result));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(called.empty());
}

// Creating a main window does not make it the application window; it has to be set. Destroying it
// resets the pointer to null.
TEST_F(WinSys, ApplicationWindowAndTest) {
  auto* window = new WSCmainWindow(nullptr, "main");
  EXPECT_EQ(get_application_window(), nullptr);
  set_application_window(window);
  EXPECT_EQ(get_application_window(), window);
  platform::toolkit::ScriptedDesktop desktop;
  platform::toolkit::set_desktop_services(&desktop);
  test(4242);
  // The scripted desktop is a local object, so it is unhooked before it goes out of scope.
  platform::toolkit::set_desktop_services(nullptr);
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.alerts[0].first, "4242");
  EXPECT_EQ(desktop.alerts[0].second, "");
  WSGFdestroyWindow(window);
  EXPECT_EQ(get_application_window(), nullptr);
}

}  // namespace
