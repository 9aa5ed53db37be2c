// The guitar panel played with the mouse: strings, channels, tunings, latched strings, and the
// cells that play nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form.h"
#include "guitar.h"
#include "platform/toolkit/input.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"

namespace {

using telmar_test::click_cell;
using telmar_test::monitor_lines;
using telmar_test::press_cell;

using telmar_test::color;
using telmar_test::last_line;

// The tests press cells of the guitar grid and check the MIDI bytes written to the monitor and the
// colours of the cells. A left press sounds a note until its release, while a right click latches
// it until the string is used again. A stop is sent as a note-on with velocity 0, so a left click
// writes two lines and its start is the second from the end. Each string plays on its own channel,
// counted up from the first one of the channel option.
TEST(Guitar, StringsAndChannels) {
  telmar_test::start();
  press_cell(maigrid_006, 2, 2);
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 40 40");
  EXPECT_EQ(maigrid_006->getCellBackColor(2, 2), color("blue"));
  toolkit_test::release();
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 40 00");
  EXPECT_EQ(maigrid_006->getCellBackColor(2, 2), color("white"));
  click_cell(maigrid_006, 2, 7);
  EXPECT_EQ(monitor_lines().end()[-2], "OUT(chmsg): 95 28 40");

  ASSERT_TRUE(toolkit_test::choose(gk_channel, "ch 10-15"));
  click_cell(maigrid_006, 2, 2);
  // String 1 takes the first channel of the range, 10 (Ah), and string 6 the last, 15 (Fh).
  EXPECT_EQ(monitor_lines().end()[-2], "OUT(chmsg): 9A 40 40");
  click_cell(maigrid_006, 2, 7);
  EXPECT_EQ(monitor_lines().end()[-2], "OUT(chmsg): 9F 28 40");
  telmar_test::finish();
}

TEST(Guitar, Tunings) {
  telmar_test::start();
  ASSERT_TRUE(toolkit_test::choose(gk_tuning, "Drop D"));
  ASSERT_TRUE(toolkit_test::choose(gk_transpose, "-2"));
  ASSERT_TRUE(toolkit_test::choose(gk_note_opt, "value"));
  // The open sixth string is 40; Drop D lowers it by 2 and the transposition by 2 more, giving 36.
  EXPECT_EQ(maigrid_006->getItem(2, 7).getString(), "36");
  // Column 26 is fret 24 of string 1: 64 - 2 + 24 = 86.
  EXPECT_EQ(maigrid_006->getItem(26, 2).getString(), "86");
  ASSERT_TRUE(toolkit_test::choose(gk_note_opt, "frat"));
  EXPECT_EQ(maigrid_006->getItem(3, 2).getString(), "Eb");
  click_cell(maigrid_006, 2, 7);
  // 24h is 36, the value shown earlier: the label option changes what the cells show, not what
  // they play.
  EXPECT_EQ(monitor_lines().end()[-2], "OUT(chmsg): 95 24 40");
  // A value no item has counts as the first item.
  gk_tuning->setPropertyV("value", 9);
  gk_note_opt->setPropertyV("value", -1);
  change_tuning();
  // With both options counted as their first item, the cells show note names in the starting
  // tuning. The transposition of -2 still applies, so open E reads D.
  EXPECT_EQ(maigrid_006->getItem(2, 2).getString(), "D");
  telmar_test::finish();
}

TEST(Guitar, LatchedStrings) {
  telmar_test::start();
  click_cell(maigrid_006, 5, 3, WS_MOUSE_BTN3);
  click_cell(maigrid_006, 7, 3, WS_MOUSE_BTN3);
  std::vector<std::string> lines = monitor_lines();
  // The open second string is 59, so columns 5 and 7 are 62 (3Eh) and 64 (40h). Latching the
  // second stops the first, as a string holds one note at a time.
  EXPECT_EQ(lines, (std::vector<std::string>{"OUT(chmsg): 91 3E 40", "OUT(chmsg): 91 3E 00",
                                             "OUT(chmsg): 91 40 40"}));
  EXPECT_EQ(maigrid_006->getCellBackColor(5, 3), color("white"));
  EXPECT_EQ(maigrid_006->getCellBackColor(7, 3), color("red"));
  EXPECT_EQ(gk_hold_count(), 1);
  // Options that would change the pitch or channel are locked while any string is latched; the
  // label option stays usable.
  EXPECT_FALSE(gk_tuning->getSensitive());
  EXPECT_FALSE(gk_transpose->getSensitive());
  EXPECT_FALSE(gk_channel->getSensitive());
  EXPECT_TRUE(gk_note_opt->getSensitive());

  // A left press elsewhere on the string stops the latched note first.
  press_cell(maigrid_006, 4, 3);
  EXPECT_EQ(monitor_lines().end()[-2], "OUT(chmsg): 91 40 00");
  EXPECT_EQ(last_line(), "OUT(chmsg): 91 3D 40");
  EXPECT_EQ(maigrid_006->getCellBackColor(7, 3), color("white"));
  EXPECT_EQ(gk_hold_count(), 0);
  EXPECT_TRUE(gk_tuning->getSensitive());
  toolkit_test::release();
  EXPECT_EQ(last_line(), "OUT(chmsg): 91 3D 00");

  // A latched string stops with the note and channel it started with, whatever changed since.
  click_cell(maigrid_006, 3, 2, WS_MOUSE_BTN3);
  gk_channel->setPropertyV("value", 4);
  gk_channel->execProcedure(WSEV_ACTIVATE);
  gk_transpose->setPropertyV("value", 2);
  change_tuning();
  click_cell(maigrid_006, 3, 2, WS_MOUSE_BTN3);
  // Fret 1 of string 1 started as 65 (41h) on channel 0. Working the stop out again after the
  // transposition of 2 would give 43h and leave the first note sounding.
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 41 00");
  EXPECT_EQ(maigrid_006->getCellBackColor(3, 2), color("white"));
  telmar_test::finish();
}

TEST(Guitar, HeadingsAndSeparatorsPlayNothing) {
  telmar_test::start();
  // Notes start at column 2 and row 2. The cells (0, 3) and (1, 3) lie in a string's row but left
  // of its open note.
  for (auto [c, r] : {std::pair{2, 0}, {10, 0}, {5, 1}, {0, 3}, {1, 3}, {1, 1}, {0, 0}})
    click_cell(maigrid_006, c, r);
  for (auto [c, r] : {std::pair{2, 0}, {5, 1}, {0, 3}, {1, 3}})
    click_cell(maigrid_006, c, r, WS_MOUSE_BTN3);
  EXPECT_TRUE(monitor_lines().empty());
  telmar_test::finish();
}

}  // namespace
