/*
 * Checks the input method and window control functions against the toolkit's widgets, with time
 * driven by the test clock. SysdepForm shows a window whose native window comes when the event
 * loop runs, so a form built with false is the state in which a function finds no native window
 * yet. The system button functions called in that state try again after 50 on the test clock, and
 * the tests step the clock up to or past that moment.
 */
#include <gtest/gtest.h>

#include "platform/toolkit.h"
#include "telmar/KAV-sysdep.h"
#include "toolkit_test_support.h"

namespace {

using platform::toolkit::input_method;
using platform::toolkit::set_input_method;
using toolkit_test::clock;

// A window at (100, 100), 400 x 300, with a text field; shown and realised when asked.
struct SysdepForm {
  WSCwindow window{nullptr, "w"};
  WSCvifield* field = new WSCvifield(&window, "f");
  explicit SysdepForm(bool realise = true) {
    window.setPropertyV("width", 400);
    window.setPropertyV("height", 300);
    field->setPropertyV("width", 100);
    field->setPropertyV("height", 20);
    window.setVisible(true);
    if (realise) toolkit_test::run_until_idle();
  }
};

TEST(InputMethod, FollowsTheFocusAsAsked) {
  enum Holds { none, focus, special };
  // Opening works with the ordinary or the special focus, closing with the ordinary one alone;
  // otherwise the state stays as it was. So a field with the special focus that starts open is
  // still open after fep_off_in_focused.
  struct Case {
    Holds holds;
    bool open_before;
    void (*call)(WSCbase*);
    bool open_after;
  } cases[] = {
      {focus, false, fep_on_in_focused, true},
      {special, false, fep_on_in_focused, true},
      {none, false, fep_on_in_focused, false},
      {focus, true, fep_off_in_focused, false},
      {special, true, fep_off_in_focused, true},  // closing asks for the focus itself
      {none, true, fep_off_in_focused, true},
  };
  for (const Case& c : cases) {
    SysdepForm f;
    if (c.holds == focus) f.field->setFocus(true);
    if (c.holds == special) f.field->setSpecialFocus(true);
    // Set after the focus, so the row's starting state holds whatever focusing may have done to
    // it.
    set_input_method(f.field, c.open_before);
    c.call(f.field);
    EXPECT_EQ(input_method(f.field), c.open_after) << c.holds << " " << c.open_before;
  }
}

TEST(InputMethod, NeedsTheWidgetsNativeWindow) {
  SysdepForm f(false);
  // The loop has not run, so there is no native window to act on and the input method stays
  // closed.
  fep_set_status(f.field, true);
  EXPECT_FALSE(input_method(f.field));
  toolkit_test::run_until_idle();
  fep_set_status(f.field, true);
  EXPECT_TRUE(input_method(f.field));
  fep_set_status(f.field, false);
  EXPECT_FALSE(input_method(f.field));
  fep_set_status(nullptr, true);
  fep_on_in_focused(nullptr);
  fep_off_in_focused(nullptr);
}

TEST(WindowControls, TheTopLevelOfAWindowOnly) {
  SysdepForm f(false);
  auto* inner = new WSCwindow(&f.window, "inner");
  inner->setVisible(true);
  EXPECT_EQ(get_toplevel(&f.window), 0);  // no native window yet
  toolkit_test::run_until_idle();
  // Without this the next comparison could pass as 0 == 0.
  ASSERT_NE(f.window.getNativeId(), 0);
  EXPECT_EQ(get_toplevel(&f.window), f.window.getNativeId());
  // A window inside another answers with the outer one's id, while the text field gives 0 even
  // though it sits in a window.
  EXPECT_EQ(get_toplevel(inner), f.window.getNativeId());
  EXPECT_EQ(get_toplevel(f.field), 0);
  EXPECT_EQ(get_toplevel(nullptr), 0);
}

TEST(WindowControls, StyleBitsTakeTheirControlsAway) {
  struct Case {
    long bits;
    bool minimize_off, maximize_off;
  } cases[] = {
      {0x20000, true, false},
      {0x10000, false, true},
      {0x30000, true, true},
      {0x40000 | 0x80000, false, false},  // bits of no control here
  };
  for (const Case& c : cases) {
    SysdepForm f;
    wndstyle_disable(f.window.getNativeId(), c.bits);
    EXPECT_EQ(f.window.getMinimizeDisabled(), c.minimize_off) << std::hex << c.bits;
    EXPECT_EQ(f.window.getMaximizeDisabled(), c.maximize_off) << std::hex << c.bits;
  }
  SysdepForm f;
  // Neither an id that is not this form's nor 0 may change the form just built.
  wndstyle_disable(f.window.getNativeId() + 1000, 0x30000);
  wndstyle_disable(0, 0x30000);
  EXPECT_FALSE(f.window.getMinimizeDisabled());
  EXPECT_FALSE(f.window.getMaximizeDisabled());
}

TEST(WindowControls, CloseIsTakenOnceTheWindowExistsAndOnlyOnce) {
  SysdepForm f(false);
  invalidate_system_close_button(&f.window);  // the native window comes with the loop
  EXPECT_FALSE(f.window.getCloseDisabled());
  // 49 is one short of the retry, so closing must still be possible; the further step of 1 reaches
  // it.
  clock().advance(49);
  EXPECT_FALSE(f.window.getCloseDisabled());
  clock().advance(1);
  EXPECT_TRUE(f.window.getCloseDisabled());
  EXPECT_EQ(f.window.getVariantData("_ISCB_FLAG_").getInt(), 1);
  toolkit_test::close(&f.window);
  EXPECT_TRUE(f.window.getVisible());
  // With _ISCB_FLAG_ at 1 from the first call, a second one leaves the button alone even after it
  // has been given back by hand.
  f.window.setCloseDisabled(false);
  invalidate_system_close_button(&f.window);
  EXPECT_FALSE(f.window.getCloseDisabled());
}

TEST(WindowControls, MinimiseAndMaximiseWaitForTheWindowToo) {
  struct Case {
    void (*call)(WSCbase*);
    bool maximize_off;
  } cases[] = {{invalidate_system_minimize_button, false},
               {invalidate_system_minmax_button, true}};
  for (const Case& c : cases) {
    SysdepForm f(false);
    c.call(&f.window);
    EXPECT_FALSE(f.window.getMinimizeDisabled());
    clock().advance(50);
    EXPECT_TRUE(f.window.getMinimizeDisabled());
    EXPECT_EQ(f.window.getMaximizeDisabled(), c.maximize_off);
  }
}

TEST(WindowControls, HiddenWindowsAndOtherWidgetsAreLeftAlone) {
  void (*const controls[])(WSCbase*) = {invalidate_system_close_button,
                                        invalidate_system_minimize_button,
                                        invalidate_system_minmax_button, invalidate_thickframe};
  for (auto control : controls) {
    SysdepForm f;
    // A call made while the window is hidden is not kept for later: showing the window again and
    // letting 200 pass changes nothing.
    f.window.setVisible(false);
    control(&f.window);
    f.window.setVisible(true);
    control(f.field);
    control(nullptr);
    clock().advance(200);
    EXPECT_FALSE(f.window.getCloseDisabled());
    EXPECT_FALSE(f.window.getMinimizeDisabled());
    EXPECT_FALSE(f.window.getMaximizeDisabled());
    EXPECT_EQ(f.window.getVariantData("_ISCB_FLAG_").getInt(), 0);
  }
}

TEST(WindowControls, AWindowHiddenOrDeletedWhileARetryWaitsIsLeftAlone) {
  {
    // The block ends this form's life before the object count at the end of the test, which must
    // be 0.
    SysdepForm f(false);
    invalidate_system_close_button(&f.window);
    invalidate_system_minmax_button(&f.window);
    // Makes the native window, so when the retry comes due, hiding is what must stop it.
    toolkit_test::run_until_idle();
    f.window.setVisible(false);
    clock().advance(100);
    EXPECT_FALSE(f.window.getCloseDisabled());
    EXPECT_FALSE(f.window.getMinimizeDisabled());
  }
  auto* window = new WSCwindow(nullptr, "gone");
  window->setVisible(true);
  invalidate_system_close_button(window);
  invalidate_system_minimize_button(window);
  delete window;
  // The retries come due after the delete, so they must not touch the window through the old
  // pointer.
  clock().advance(100);
  EXPECT_EQ(WSGIappObjectList()->size(), 0u);
}

}  // namespace
