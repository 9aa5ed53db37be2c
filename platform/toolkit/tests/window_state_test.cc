/*
 * Checks the state the model keeps for a window system: window flags, the input method per widget,
 * the current cursor, the application window, the screen size and the table of numbered cursors.
 * State is set and read back, and where a backend should hear of a change, a local one is
 * installed around the calls to log it. The cursor is shared by the whole process, so the tests
 * count on the arrow being restored between them.
 */
#include "platform/toolkit/window_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/input.h"
#include "toolkit_test_support.h"

namespace {

TEST(WindowState, TheModelRecordsWhatTheWindowSystemKeeps) {
  WSCmainWindow window(nullptr, "main");
  EXPECT_FALSE(window.getIconic());
  EXPECT_FALSE(window.getMaximized());
  EXPECT_TRUE(window.hasFrame());
  window.setIconic(true);
  window.setMaximized(true);
  window.setMinimizeDisabled(true);
  window.setMaximizeDisabled(true);
  window.setPropertyV("titleBar", 6);
  window.setMapStatus(3);
  EXPECT_TRUE(window.getIconic());
  EXPECT_TRUE(window.getMaximized());
  EXPECT_TRUE(window.getMinimizeDisabled());
  EXPECT_TRUE(window.getMaximizeDisabled());
  // The title bar setting of 6 is what takes the frame away; the window had one at the start.
  EXPECT_FALSE(window.hasFrame());
  EXPECT_EQ(window.getMapStatus(), 3);
  // Nothing has been shown, so all of this was recorded without a native window.
  EXPECT_EQ(window.getNativeId(), 0);
}

TEST(WindowState, ADisabledCloseIgnoresTheCloseRequest) {
  WSCwindow window(nullptr, "w");
  window.setVisible(true);
  window.setCloseDisabled(true);
  toolkit_test::close(&window);
  EXPECT_TRUE(window.getVisible());
  window.setCloseDisabled(false);
  toolkit_test::close(&window);
  // An accepted close request hides the window and does not delete it, so the object can still be
  // asked.
  EXPECT_FALSE(window.getVisible());
}

TEST(WindowState, InputMethodStatePerWidget) {
  using platform::toolkit::input_method_chosen;
  WSCwindow window(nullptr, "w");
  auto* field = new WSCvifield(&window, "i");
  EXPECT_FALSE(platform::toolkit::input_method(field));
  // Two separate answers: whether the input method is on, and whether anyone has ever set it.
  EXPECT_FALSE(input_method_chosen(field));
  toolkit_test::ChangeLog told;
  platform::toolkit::set_backend(&told);
  platform::toolkit::set_input_method(field, true);
  EXPECT_TRUE(platform::toolkit::input_method(field));
  platform::toolkit::set_input_method(field, false);
  platform::toolkit::set_backend(nullptr);
  EXPECT_FALSE(platform::toolkit::input_method(field));
  EXPECT_TRUE(input_method_chosen(field)) << "closed on purpose, not merely never set";
  // Opening and closing are each told to the backend, under the same name.
  EXPECT_EQ(told.log, (std::vector<std::string>{"i.inputMethod", "i.inputMethod"}));
  // A null widget is accepted and stores nothing.
  platform::toolkit::set_input_method(nullptr, true);
  EXPECT_FALSE(platform::toolkit::input_method(nullptr));
  EXPECT_FALSE(input_method_chosen(nullptr));
  // A widget made where a deleted one stood starts unset.
  delete field;
  // The allocator may hand out the deleted field's address again, so state left under that address
  // would show up here.
  auto* again = new WSCvifield(&window, "i");
  EXPECT_FALSE(input_method_chosen(again));
}

TEST(WindowState, TheCurrentCursorIsToldToTheBackend) {
  using platform::toolkit::Cursor;
  struct CursorLog : toolkit_test::ChangeLog {
    std::vector<Cursor> shown;
    // The call carries no cursor, so the backend asks for it; the new one must therefore be set
    // before the backend is told.
    void cursor_changed() override { shown.push_back(platform::toolkit::cursor()); }
  } backend;
  EXPECT_EQ(platform::toolkit::cursor(), Cursor::arrow);
  platform::toolkit::set_backend(&backend);
  platform::toolkit::set_cursor(Cursor::wait);
  platform::toolkit::set_cursor(Cursor::wait);  // no change, nothing told
  platform::toolkit::set_cursor(Cursor::arrow);
  platform::toolkit::set_backend(nullptr);
  EXPECT_EQ(backend.shown, (std::vector<Cursor>{Cursor::wait, Cursor::arrow}));
  platform::toolkit::set_cursor(Cursor::wait);
  EXPECT_EQ(platform::toolkit::cursor(), Cursor::wait);  // the test's reset brings the arrow back
}

TEST(WindowState, ACursorIsAStandardShapeOrAPictureWithItsHotspot) {
  using platform::toolkit::Cursor;
  struct Count : toolkit_test::ChangeLog {
    int told = 0;
    void cursor_changed() override { ++told; }
  } count;
  platform::toolkit::set_backend(&count);
  EXPECT_EQ(platform::toolkit::mouse_cursor().name, "arrow");
  platform::toolkit::set_cursor(Cursor::size_we);
  EXPECT_EQ(platform::toolkit::mouse_cursor().name, "sizewe");
  platform::toolkit::MouseCursor hand{"hand", Cursor::image, "/x/hand.png", 5, 1};
  platform::toolkit::set_cursor(hand);
  platform::toolkit::set_cursor(hand);  // no change, nothing told
  EXPECT_EQ(platform::toolkit::cursor(), Cursor::image);
  EXPECT_EQ(platform::toolkit::mouse_cursor(), hand);
  // Only the hotspot's x differs, 6 instead of 5, and that already makes it another cursor.
  platform::toolkit::set_cursor({"hand", Cursor::image, "/x/hand.png", 6, 1});
  // Told for the standard shape, the hand and the hand with its moved hotspot; the repeated hand
  // adds nothing.
  EXPECT_EQ(count.told, 3);
  // A picture has no standard shape, so the arrow stands in.
  EXPECT_EQ(platform::toolkit::standard_cursor(Cursor::image).name, "arrow");
  platform::toolkit::set_backend(nullptr);
}

TEST(WindowState, TheApplicationWindowIsForgottenWithIt) {
  auto* window = new WSCmainWindow(nullptr, "main");
  platform::toolkit::set_application_window(window);
  EXPECT_EQ(platform::toolkit::application_window(), window);
  // The pointer does not own the window, so deleting the window has to clear it.
  delete window;
  EXPECT_EQ(platform::toolkit::application_window(), nullptr);
}

TEST(WindowState, TheApplicationDeviceStartsAtTheTestScreen) {
  EXPECT_EQ(WSGIappDev()->getWidth(), 1280);
  EXPECT_EQ(WSGIappDev()->getHeight(), 1024);
  EXPECT_EQ(WSGIappDev()->getGuiPolicy(), 0);
  WSGIappDev()->setScreenSize(-5, 0);
  // Sizes below 1 are raised to 1, so a width of -5 becomes 1.
  EXPECT_EQ(WSGIappDev()->getWidth(), 1);
}

// The cursor table: each accepted entry names a number's system cursor; a number not in the
// table, or an entry of another shape, leaves the arrow.
TEST(WindowState, TheCursorTableNumbersSystemCursors) {
  using platform::toolkit::Cursor;
  using platform::toolkit::table_cursor;
  const char* const table[] = {"0   IDC_ARROW", "3 IDC_WAIT", "4\tIDC_IBEAM ", "5 IDC_NOSUCH",
                               "6", "x IDC_HELP", "7 IDC_HELP extra", nullptr};
  // Entries 0, 3 and 4 are accepted, the last despite its tab and trailing space. The 8 passed in
  // counts the closing null as well.
  EXPECT_EQ(WSGFloadMouseCursorData(table, 8), 3);
  struct Case {
    long number;
    Cursor kind;
  };
  for (const Case& c : {Case{0, Cursor::arrow}, Case{3, Cursor::wait}, Case{4, Cursor::ibeam},
                        Case{5, Cursor::arrow}, Case{6, Cursor::arrow}, Case{7, Cursor::arrow},
                        Case{99, Cursor::arrow}})
    EXPECT_EQ(table_cursor(c.number).kind, c.kind) << c.number;
  EXPECT_EQ(table_cursor(3).name, "wait");
  // With a length of 1 only the first entry is read, so number 3 falls back to the arrow.
  EXPECT_EQ(WSGFloadMouseCursorData(table, 1), 1);  // a new table replaces the old
  EXPECT_EQ(table_cursor(3).kind, Cursor::arrow);
}

}  // namespace
