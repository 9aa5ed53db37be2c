// The form as the program starts it: its widgets and their start values after the first expose,
// the titles, and the second expose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form.h"
#include "platform/toolkit/procedure.h"
#include "platform/toolkit/window_state.h"
#include "telmar_test_support.h"
#include "title.h"
#include "toolkit_test_support.h"

namespace {

using telmar_test::finish;
using telmar_test::start;

// The tests start the form and read back what its widgets show, as strings even where a cell holds
// a number. The first one checks the state left by the first expose, including how many widgets
// and bound procedures there are. The others change a widget and check what follows: that a second
// expose resets nothing, and that the device title is rebuilt from the two names.
std::string text(const WSCbase* w) { return w->getPropertyV("labelString").getString(); }
std::string cell(const WSCgrid* g, long c, long r) { return g->getItem(c, r).getString(); }

TEST(Form, StartState) {
  start();
  EXPECT_EQ(mainwin->getPropertyV("titleString").getString(),
            "telmar [beta]- Virtual MIDI Device for vesmor");
  EXPECT_TRUE(mainwin->getVisible());
  // The count starts at 1 for `mainwin`, which is not in its own list of children. Widgets the
  // toolkit makes for itself are left out, as are those directly inside one.
  int widgets = 1;
  for (WSCbase* w : mainwin->getAllChildren())
    if (!w->getInternalObject() && !w->getParent()->getInternalObject()) ++widgets;
  EXPECT_EQ(widgets, 96);
  // The form binds 105 procedures; a window mapper on each dialog, Load and Save among them.
  std::vector<WSCbase*> all = mainwin->getAllChildren();
  all.push_back(mainwin);
  int bound = 0;
  std::vector<std::string> on_buttons;
  for (WSCbase* w : all)
    for (WSCprocedure* p : w->getProcedures()) {
      if (p->getInternal()) continue;
      ++bound;
      // Names are collected in the order the widgets and their procedures are walked, so the
      // expected list below fixes the binding order as well as the names.
      if (w == maivbtn_008 || w == maivbtn_009 || w == ddlg || w == stdlg)
        on_buttons.push_back(std::string(w->getInstanceName()) + " " + p->getFunctionName());
    }
  EXPECT_EQ(bound, 105);
  EXPECT_EQ(WSGFloadMouseCursorData(mou, 1), 1);  // cursor 0, the arrow
  EXPECT_EQ(on_buttons, (std::vector<std::string>{
                            "maivbtn_008 load", "maivbtn_009 save", "ddlg ddlg_activate",
                            "ddlg mapper_push", "ddlg ddlg_visible_changed", "stdlg stdlg_activate",
                            "stdlg mapper_push", "stdlg stdlg_visible_changed"}));
  EXPECT_FALSE(ddlg->getVisible());
  EXPECT_FALSE(stdlg->getVisible());
  EXPECT_EQ(device_title(), "VESMORVIRTUALMIDIDEVICE:06telmar06telmar");
  EXPECT_EQ(text(input_status_text), "disconnected");
  EXPECT_EQ(text(output_status_text), "disconnected");
  for (const std::string& row : telmar_test::monitor()) EXPECT_EQ(row, "");

  // These are the note numbers of the white keys, so the gaps are the black keys: 37, 39, 42, 44
  // and 46 are missing.
  const char* white[] = {"36", "38", "40", "41", "43", "45", "47", "48"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cell(kbd_white_grid, i, 0), white[i]) << i;
  // Seven white keys make an octave, so column 28 is 36 + 48 = 84, and four white keys further on
  // (86, 88, 89, 91) is column 32.
  EXPECT_EQ(cell(kbd_white_grid, 32, 0), "91");
  EXPECT_EQ(text(kbd_vol_text), "64");
  EXPECT_EQ(text(kbd_bend_text), "0");
  EXPECT_EQ(text(gk_vol_text), "64");
  // Column 2 is the open string and rows 2 to 7 are strings 1 to 6. Each column to the right is
  // one semitone higher, hence E, F, F#, G along row 2.
  const char* open[] = {"E", "B", "G", "D", "A", "E"};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(cell(maigrid_006, 2, s + 2), open[s]) << s;
  EXPECT_EQ(cell(maigrid_006, 3, 2), "F");
  EXPECT_EQ(cell(maigrid_006, 4, 2), "F#");
  EXPECT_EQ(cell(maigrid_006, 5, 2), "G");
  for (int s = 0; s < 6; ++s) EXPECT_EQ(cell(maigrid_006, 0, s + 2), std::to_string(s + 1));
  for (long r = 1; r <= 8; ++r)
    for (long c = 2; c <= 16; ++c) EXPECT_EQ(cell(ctl_grid, c, r), "X") << c << "," << r;
  for (long p = 1; p <= 3; ++p) {
    EXPECT_EQ(cell(exp_grid, 3, p), "");
    EXPECT_EQ(cell(exp_grid, 4, p), "0");
    EXPECT_EQ(cell(exp_grid, 5, p), "127");
  }
  EXPECT_EQ(kbd_page->getValue(), 3);
  EXPECT_EQ(kbd_channel->getPropertyV("value").getLong(), 0);
  EXPECT_EQ(gk_channel->getPropertyV("labelString").getString(), "ch 0-5");
  EXPECT_TRUE(telmar_test::monitor_lines().empty());
  finish();
}

TEST(Form, OnlyTheFirstExposeResets) {
  start();
  // A page starts at 12 times its number, so page 5 begins at 60. A second reset would bring back
  // page 3 and 36.
  kbd_page->setValue(5);
  EXPECT_EQ(cell(kbd_white_grid, 0, 0), "60");
  mainwin->redraw();
  // The loop must run here so that the expose is handled before the checks; otherwise they could
  // pass without one.
  toolkit_test::run_until_idle();
  EXPECT_EQ(kbd_page->getValue(), 5);
  EXPECT_EQ(cell(kbd_white_grid, 0, 0), "60");
  finish();
}

TEST(Form, TitleFollowsTheNames) {
  start();
  input_devname->setFocus(true);
  input_devname->setString("");
  toolkit_test::click_at(input_devname);
  toolkit_test::type("abc");
  // After the prefix, each name is preceded by its length in two digits, input first: 03 and
  // "abc", then 06 and "telmar".
  EXPECT_EQ(device_title(), "VESMORVIRTUALMIDIDEVICE:03abc06telmar");
  output_devname->setString("");
  // An empty name still contributes its length, 00, so the output part does not disappear.
  EXPECT_EQ(device_title(), "VESMORVIRTUALMIDIDEVICE:03abc00");
  // A name set by code may be longer than the field allows: the title takes its first 32 bytes.
  output_devname->setString(std::string(200, 'n'));
  // The length counts the bytes taken, 32, not the 200 that were set, so it agrees with the text
  // after it.
  EXPECT_EQ(device_title(), "VESMORVIRTUALMIDIDEVICE:03abc32" + std::string(32, 'n'));
  finish();
}

}  // namespace
