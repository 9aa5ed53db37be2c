// The keyboard panel played with the mouse: momentary and latched keys, pages, the bender, and
// the stop of a key that always matches its start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form.h"
#include "keyboard.h"
#include "platform/toolkit/input.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"

namespace {

using telmar_test::monitor_lines;
using telmar_test::press_cell;

using telmar_test::color;
using telmar_test::last_line;

// A white key below the black keys.
void press_white(long col, long button = WS_MOUSE_BTN1) {
  short x = 0, y = 0, w = 0, h = 0;
  kbd_white_grid->getCellGeometry(col, 0, x, y, w, h);
  toolkit_test::move(kbd_white_grid, x + 3, h - 10);
  toolkit_test::press(button);
}

void click_white(long col, long button = WS_MOUSE_BTN1) {
  press_white(col, button);
  toolkit_test::release(button);
}

std::string key_text(const WSCbase* w) { return w->getPropertyV("labelString").getString(); }

TEST(Keyboard, MomentaryAndLatchedKeys) {
  telmar_test::start();
  press_cell(kbd_white_grid, 0, 0);
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 24 40");
  EXPECT_EQ(kbd_white_grid->getCellBackColor(0, 0), color("blue"));
  // The release goes to the grid that got the press, wherever the pointer is.
  toolkit_test::move(mainwin, 5, 5);
  toolkit_test::release();
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 24 00");
  EXPECT_EQ(kbd_white_grid->getCellBackColor(0, 0), color("white"));

  click_white(1, WS_MOUSE_BTN3);
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 26 40");
  EXPECT_EQ(kbd_white_grid->getCellBackColor(1, 0), color("red"));
  EXPECT_FALSE(kbd_page->getSensitive());
  EXPECT_FALSE(kbd_channel->getSensitive());
  EXPECT_EQ(kbd_hold_count(), 1);
  click_white(1, WS_MOUSE_BTN3);
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 26 00");
  EXPECT_EQ(kbd_white_grid->getCellBackColor(1, 0), color("white"));
  EXPECT_TRUE(kbd_page->getSensitive());
  EXPECT_TRUE(kbd_channel->getSensitive());
  EXPECT_EQ(kbd_hold_count(), 0);

  // A black key keeps its own colour when it stops.
  telmar_test::click_cell(maigrid_001, 1, 0);
  EXPECT_EQ(monitor_lines().end()[-2], "OUT(chmsg): 90 27 40");
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 27 00");
  EXPECT_EQ(maigrid_001->getCellBackColor(1, 0), color("black"));
  telmar_test::finish();
}

TEST(Keyboard, LeftPressOnALatchedKeyMakesItMomentary) {
  telmar_test::start();
  click_white(2, WS_MOUSE_BTN3);
  press_white(2);
  std::vector<std::string> lines = monitor_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "OUT(chmsg): 90 28 00");
  EXPECT_EQ(lines[2], "OUT(chmsg): 90 28 40");
  EXPECT_EQ(kbd_white_grid->getCellBackColor(2, 0), color("blue"));
  // A second press while the left button holds a note of the grid is ignored.
  press_white(3, WS_MOUSE_BTN3);
  EXPECT_EQ(monitor_lines().size(), 3u);
  toolkit_test::release(WS_MOUSE_BTN3);
  toolkit_test::release();
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 28 00");
  EXPECT_EQ(kbd_hold_count(), 0);
  EXPECT_TRUE(kbd_page->getSensitive());
  telmar_test::finish();
}

TEST(Keyboard, PagesAndBender) {
  telmar_test::start();
  kbd_page->setValue(6);
  EXPECT_EQ(kbd_white_grid->getItem(0, 0).getString(), "72");
  EXPECT_EQ(kbd_white_grid->getItem(32, 0).getString(), "127");
  telmar_test::click_cell(maigrid_011, 0, 0);
  EXPECT_EQ(monitor_lines().end()[-2], "OUT(chmsg): 90 7E 40");
  kbd_page->setValue(0);
  EXPECT_EQ(kbd_white_grid->getItem(32, 0).getString(), "55");

  struct Bend {
    long value;
    const char* line;  // null: nothing sent
    const char* label;
  };
  const Bend bends[] = {{8170, "OUT(chmsg): E0 6A 3F", "-22"},
                        {8171, "OUT(chmsg): E0 00 40", "0"},
                        {8214, "OUT(chmsg): E0 00 40", "0"},
                        {16383, "OUT(chmsg): E0 7F 7F", "8191"},
                        {0, "OUT(chmsg): E0 00 00", "-8192"}};
  for (const Bend& b : bends) {
    SCOPED_TRACE(b.value);
    kbd_bend->setValue(b.value);
    EXPECT_EQ(last_line(), b.line);
    EXPECT_EQ(key_text(kbd_bend_text), b.label);
  }
  toolkit_test::click_at(maivbtn_010);
  EXPECT_EQ(last_line(), "OUT(chmsg): E0 00 40");
  std::size_t count = monitor_lines().size();
  toolkit_test::click_at(maivbtn_010);
  toolkit_test::click_at(kbd_bend_text);
  EXPECT_EQ(monitor_lines().size(), count);
  kbd_bend->setValue(100);
  toolkit_test::click_at(kbd_bend_text);
  EXPECT_EQ(last_line(), "OUT(chmsg): E0 00 40");
  EXPECT_EQ(key_text(kbd_bend_text), "0");
  telmar_test::finish();
}

TEST(Keyboard, ChannelAndVelocity) {
  telmar_test::start();
  ASSERT_TRUE(toolkit_test::choose(kbd_channel, "ch 5"));
  kbd_vol->setValue(100);
  EXPECT_EQ(key_text(kbd_vol_text), "100");
  press_white(7);
  EXPECT_EQ(last_line(), "OUT(chmsg): 95 30 64");
  toolkit_test::release();
  EXPECT_EQ(last_line(), "OUT(chmsg): 95 30 00");
  telmar_test::finish();
}

TEST(Keyboard, AStopMatchesItsStart) {
  telmar_test::start();
  telmar_test::click_cell(kbd_white_grid, 0, 0, WS_MOUSE_BTN3);
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 24 40");
  // Code may change the channel and the page while a key is latched.
  kbd_channel->setPropertyV("value", 3);
  kbd_channel->execProcedure(WSEV_ACTIVATE);
  kbd_page->setValue(5);
  telmar_test::click_cell(kbd_white_grid, 0, 0, WS_MOUSE_BTN3);
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 24 00");
  // The same for a momentary key whose page changes under the held button.
  press_cell(kbd_white_grid, 0, 0);
  EXPECT_EQ(last_line(), "OUT(chmsg): 93 3C 40");
  kbd_page->setValue(1);
  toolkit_test::release();
  EXPECT_EQ(last_line(), "OUT(chmsg): 93 3C 00");
  telmar_test::finish();
}

// A flash of a widget without colours of its own (the channel options) leaves it without them:
// it keeps being drawn in the backend's own colours.
TEST(Keyboard, FlashLeavesColoursAWidgetDoesNotHaveAlone) {
  telmar_test::start();
  EXPECT_TRUE(toolkit_test::choose(kbd_channel, "ch 2"));
  toolkit_test::clock().advance(100);
  for (const char* property : {"backColor", "foreColor", "topShadowColor", "bottomShadowColor"})
    EXPECT_EQ(kbd_channel->getPropertyV(property).kind(), WSCvariant::NONE) << property;
  telmar_test::finish();
}

}  // namespace
