// The control panel played with the mouse: message rows composed through the two dialogs and
// sent by their buttons or the foot switch, and the expression pedals moved by hand or sweeping.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "control.h"
#include "form.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/input.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"

namespace {

using telmar_test::color;
using telmar_test::last_line;
using telmar_test::monitor_lines;

using Choices = std::initializer_list<std::pair<WSCoption*, const char*>>;

// A left press on row r's status cell, answered in the status dialog with `choices` and Ok.
void set_status(int r, Choices choices) {
  // The hook goes in before the click because the dialog is answered while click_cell runs. The
  // flag is checked afterwards, so a click that opens no dialog fails the test instead of skipping
  // the choices unnoticed.
  bool shown = false;
  telmar_test::on_dialog([&](WSCbaseDialog* d) {
    shown = true;
    EXPECT_EQ(d, stdlg);
    for (const auto& [option, label] : choices) EXPECT_TRUE(toolkit_test::choose(option, label));
    toolkit_test::answer(d, 1);
  });
  // Message rows count from 0 here while the grid's first message row is 1, so r = 0 presses cell
  // (1, 1).
  telmar_test::click_cell(ctl_grid, 1, r + 1);
  EXPECT_TRUE(shown);
}

// A press on cell (c, r) of `grid`, answered in the data dialog with `typed` and "Dec" (1) or
// "Hex" (2); false when no dialog showed.
bool type_byte(WSCgrid* grid, int c, int r, const char* typed, long button = 1) {
  // Unlike set_status, this reports a missing dialog to the caller instead of failing, so that
  // tests can also check that a closed cell refuses input.
  bool shown = false;
  telmar_test::on_dialog([&](WSCbaseDialog* d) {
    shown = true;
    EXPECT_EQ(d, ddlg);
    ddlg_val->setString(typed);
    toolkit_test::answer(d, button);
  });
  telmar_test::click_cell(grid, c, r);
  return shown;
}

std::string item(WSCgrid* grid, int c, int r) { return grid->getItem(c, r).getString(); }

// Columns 2 to 16 of a row.
std::vector<std::string> data_cells(int y) {
  std::vector<std::string> cells;
  for (int c = 2; c <= 16; ++c) cells.push_back(item(ctl_grid, c, y));
  return cells;
}

std::vector<std::string> row_of(std::initializer_list<const char*> open) {
  // `open` lists the cells a message uses. The rest up to 15, the count of columns 2 to 16, read
  // "X" as closed cells do: row_of({" 60"}) is " 60" followed by fourteen "X".
  std::vector<std::string> cells(open.begin(), open.end());
  cells.resize(15, "X");
  return cells;
}

TEST(Control, RowsComposedAndSent) {
  telmar_test::start();
  // A press with no status composed sends nothing. It reddens the status cell and logs the error,
  // and choosing a status below turns the cell white again.
  toolkit_test::click_at(maivbtn_013);
  EXPECT_EQ(ctl_grid->getCellBackColor(1, 1), color("red"));
  EXPECT_EQ(last_line(), "ERR: Btn(1): No ST set!");

  set_status(0, {{stdlg_chmsg_cmd, "9*h - Note On"}});
  EXPECT_EQ(item(ctl_grid, 1, 1), "90h");
  EXPECT_EQ(ctl_grid->getCellBackColor(1, 1), color("white"));
  // A Note On is three bytes long, so two data cells open, empty and white, while column 4 onwards
  // stays closed and grey.
  EXPECT_EQ(data_cells(1), row_of({"", ""}));
  EXPECT_EQ(ctl_grid->getCellBackColor(2, 1), color("white"));
  EXPECT_EQ(ctl_grid->getCellBackColor(4, 1), color("#cccccc"));
  EXPECT_EQ(item(ctl_grid, 17, 1), "Note On (ch00)");
  toolkit_test::click_at(maivbtn_013);
  EXPECT_EQ(last_line(), "ERR: Btn(1): Fill red cell(s)!");
  EXPECT_EQ(ctl_grid->getCellBackColor(2, 1), color("red"));
  EXPECT_EQ(ctl_grid->getCellBackColor(3, 1), color("red"));

  // The same dialog takes both notations, and the cell keeps the one used: decimal is padded to
  // three characters, hexadecimal ends in "h". The message below carries the numbers, so decimal
  // 60 goes out as 3C.
  EXPECT_TRUE(type_byte(ctl_grid, 2, 1, "60", 1));
  EXPECT_TRUE(type_byte(ctl_grid, 3, 1, "7F", 2));
  EXPECT_EQ(data_cells(1), row_of({" 60", "7Fh"}));
  EXPECT_EQ(ctl_grid->getCellBackColor(2, 1), color("white"));
  toolkit_test::click_at(maivbtn_013);
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 3C 7F");

  // Program Change has one data byte. The change of status keeps the 60 in column 2 and closes
  // column 3, dropping its 7Fh.
  set_status(0, {{stdlg_chmsg_cmd, "C*h - Program Change"}});
  EXPECT_EQ(data_cells(1), row_of({" 60"}));
  EXPECT_EQ(item(ctl_grid, 17, 1), "Program Change (ch00)");
  toolkit_test::click_at(maivbtn_013);
  EXPECT_EQ(last_line(), "OUT(chmsg): C0 3C");

  // System exclusive on the second row, its button `maivbtn_001`.
  set_status(1, {{stdlg_sysex_len_opt, " 6 Bytes "}});
  // The six bytes include F0 and F7, which leaves four data cells in columns 2 to 5 and puts the
  // fixed F7h in column 6.
  EXPECT_EQ(data_cells(2), row_of({"", "", "", "", "F7h"}));
  EXPECT_EQ(item(ctl_grid, 17, 2), "System Exclusive");
  EXPECT_FALSE(type_byte(ctl_grid, 6, 2, "1"));  // "F7h"
  EXPECT_FALSE(type_byte(ctl_grid, 7, 2, "1"));  // "X"
  // Types 1 to 4 into columns 2 to 5. The temporary string lives until the whole call ends, so the
  // pointer stays valid while the dialog's answer reads it.
  for (int c = 2; c <= 5; ++c) EXPECT_TRUE(type_byte(ctl_grid, c, 2, std::to_string(c - 1).c_str()));
  toolkit_test::click_at(maivbtn_001);
  EXPECT_EQ(last_line(), "OUT(sysex): F0 01 02 03 04 F7");
  // A longer message keeps the bytes that fit and moves F7 to its end.
  set_status(1, {{stdlg_sysex_len_opt, " 8 Bytes"}});
  // Eight bytes leave six data cells: the four old values stay, column 6 changes from F7h to an
  // empty open cell, and F7h lands in column 8.
  EXPECT_EQ(data_cells(2), row_of({"  1", "  2", "  3", "  4", "", "", "F7h"}));
  // "Clear data bytes" empties every open cell.
  set_status(1, {{stdlg_sysex_len_opt, " 5 Bytes"}});
  // No option is chosen this time, so the length stays at 5 bytes and only the clearing shows. The
  // closing F7h is no data byte and survives it.
  telmar_test::on_dialog([](WSCbaseDialog* d) {
    toolkit_test::click_at(stdlg_clear_data_bytes);
    toolkit_test::answer(d, 1);
  });
  telmar_test::click_cell(ctl_grid, 1, 2);
  EXPECT_EQ(data_cells(2), row_of({"", "", "", "F7h"}));

  set_status(2, {{stdlg_sysmsg_opt, "F6h - Tune Request"}});
  // Tune Request is its status byte alone, so no data cell opens and the row can be sent at once.
  EXPECT_EQ(data_cells(3), row_of({}));
  toolkit_test::click_at(maivbtn_002);
  EXPECT_EQ(last_line(), "OUT(sysmsg): F6");
  telmar_test::finish();
}

TEST(Control, EraseAStatusAfterTheQuestion) {
  telmar_test::start();
  set_status(0, {{stdlg_chmsg_cmd, "9*h - Note On"}});
  // Kept to prove that answering 0 to the question leaves the data cells as they were.
  const std::vector<std::string> composed = data_cells(1);

  telmar_test::set_box_answer(0);
  telmar_test::click_cell(ctl_grid, 1, 1, WS_MOUSE_BTN3);
  // An ASSERT, since the next lines index the first box and must not run on an empty list.
  ASSERT_EQ(telmar_test::boxes().size(), 1u);
  EXPECT_EQ(telmar_test::boxes()[0].title, "");
  EXPECT_NE(telmar_test::boxes()[0].text.find("Erase status byte"), std::string::npos);
  EXPECT_EQ(item(ctl_grid, 1, 1), "90h");
  EXPECT_EQ(data_cells(1), composed);

  telmar_test::set_box_answer(1);
  telmar_test::click_cell(ctl_grid, 1, 1, WS_MOUSE_BTN3);
  EXPECT_EQ(item(ctl_grid, 1, 1), "");
  EXPECT_EQ(data_cells(1), row_of({}));
  // Erasing empties the status and closes the data cells, but the message name in column 17 stays.
  EXPECT_EQ(item(ctl_grid, 17, 1), "Note On (ch00)");
  toolkit_test::click_at(maivbtn_013);
  EXPECT_EQ(last_line(), "ERR: Btn(1): No ST set!");
  telmar_test::finish();
}

TEST(Control, CellNumbersAndMessageNames) {
  // A trailing "h", with digits in either case, marks hexadecimal, blanks in front are skipped and
  // an empty cell counts as 0. Larger numbers wrap to a byte: 300 - 256 = 44, and the
  // thirteen-digit one, too big for 32 bits, gives 203.
  const struct {
    const char* text;
    int value;
  } numbers[] = {{"64", 64}, {" 64", 64}, {"40h", 64}, {"F7h", 247}, {"", 0},
                 {"7fh", 127}, {"300", 44}, {"1234567890123", 1234567890123 % 256}};
  for (const auto& n : numbers) EXPECT_EQ(cell_number(n.text), n.value) << n.text;
  // Lengths count the status byte, so 0xC0 gives 2 for itself and one data byte. F0 answers 0, its
  // length being chosen in the dialog instead; F4, F7 and FF answer 0 too.
  const struct {
    int status, length;
  } lengths[] = {{0x80, 3}, {0xBF, 3}, {0xC0, 2}, {0xDF, 2}, {0xE5, 3}, {0xF0, 0}, {0xF1, 2},
                 {0xF2, 3}, {0xF3, 2}, {0xF4, 0}, {0xF6, 1}, {0xF7, 0}, {0xFE, 1}, {0xFF, 0}};
  for (const auto& l : lengths) EXPECT_EQ(get_msg_len(l.status), l.length) << l.status;
  telmar_test::start();
  const struct {
    int status;
    const char* name;
  } names[] = {{0, ""}, {0xB3, "Control Change (ch03)"}, {0xEF, "Pitch Bend (ch15)"},
               {0xF1, "MTC Quater Frame"}, {0xFC, "Stop"}};
  for (const auto& n : names) {
    // The row argument counts from 0, so 4 writes to grid row 5. The low half of a channel status
    // is printed in decimal: 0xEF gives ch15.
    _show_note(n.status, 4);
    EXPECT_EQ(item(ctl_grid, 17, 5), n.name);
  }
  telmar_test::finish();
}

TEST(Control, PedalReadsItsCellsAndSendsDistinctValues) {
  telmar_test::start();
  // Stands for the end of a drag. The test runs it after each round of cell edits, before the
  // slider moves again.
  auto let_go = [] { exp_slider_1->execProcedure(WSEV_ACTIVATE); };
  // With column 3, the controller number, still empty, a move sends nothing and marks that cell
  // red.
  exp_slider_1->setValue(10);
  EXPECT_TRUE(monitor_lines().empty());
  EXPECT_EQ(exp_grid->getCellBackColor(3, 1), color("red"));
  EXPECT_TRUE(type_byte(exp_grid, 3, 1, "7"));
  EXPECT_EQ(item(exp_grid, 3, 1), "  7");
  EXPECT_EQ(exp_grid->getCellBackColor(3, 1), color("white"));
  let_go();
  // The slider runs from 0 to 200 and, with columns 4 and 5 untouched, maps to 0 to 127: 100 * 127
  // / 200 = 63.5, cut to 63 (3F), and 200 gives 127 (7F).
  exp_slider_1->setValue(100);
  EXPECT_EQ(last_line(), "OUT(chmsg): B0 07 3F");
  exp_slider_1->setValue(200);
  EXPECT_EQ(last_line(), "OUT(chmsg): B0 07 7F");

  // Decimal 64 and hexadecimal 40 are the same number, so the range has no width: both cells turn
  // red and the move sends nothing.
  EXPECT_TRUE(type_byte(exp_grid, 4, 1, "64"));
  EXPECT_TRUE(type_byte(exp_grid, 5, 1, "40", 2));
  let_go();
  const std::size_t before = monitor_lines().size();
  exp_slider_1->setValue(50);
  EXPECT_EQ(exp_grid->getCellBackColor(4, 1), color("red"));
  EXPECT_EQ(exp_grid->getCellBackColor(5, 1), color("red"));
  EXPECT_EQ(monitor_lines().size(), before);

  EXPECT_TRUE(type_byte(exp_grid, 4, 1, "0"));
  EXPECT_TRUE(type_byte(exp_grid, 5, 1, "1"));
  let_go();
  // Two hundred positions fall on just two values in the range 0 to 1. A value equal to the last
  // one sent is not sent again, hence two lines.
  for (int v = 1; v <= 200; ++v) exp_slider_1->setValue(v);
  const std::vector<std::string> lines = monitor_lines();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before], "OUT(chmsg): B0 07 00");
  EXPECT_EQ(lines[before + 1], "OUT(chmsg): B0 07 01");
  EXPECT_EQ(exp_grid->getCellBackColor(4, 1), color("white"));

  // The pedal's channel.
  EXPECT_TRUE(toolkit_test::choose(exp_channel_1, "5"));
  exp_slider_1->setValue(0);
  EXPECT_EQ(last_line(), "OUT(chmsg): B5 07 00");
  telmar_test::finish();
}

TEST(Control, PedalSweeps) {
  telmar_test::start();
  EXPECT_TRUE(toolkit_test::choose(exp_auto_opt_1, "7><"));
  EXPECT_FALSE(exp_slider_1->getSensitive());
  EXPECT_EQ(exp_timer->getPropertyV("running").getLong(), 1);
  std::vector<long> seen, expected;
  // The first tick shows 0. After 196 a further step would reach 203, past the end, and the sweep
  // turns to 192; after 3 it would reach -4, and the sweep goes on with 0, 1, 8.
  for (int v = 0; v <= 196; v += 7) expected.push_back(v);
  for (int v = 192; v >= 3; v -= 7) expected.push_back(v);
  for (long v : {0, 1, 8}) expected.push_back(v);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Running the timer's procedures directly makes one tick per pass.
    exp_timer->execProcedure(WSEV_ACTIVATE);
    seen.push_back(exp_slider_1->getPropertyV("value").getLong());
  }
  EXPECT_EQ(seen, expected);

  // ">>" wraps to 0 after 200, "<<" to 200 below 0.
  EXPECT_TRUE(toolkit_test::choose(exp_auto_opt_2, "7>>"));
  EXPECT_TRUE(toolkit_test::choose(exp_auto_opt_3, "7<<"));
  std::vector<long> up, down;
  for (int i = 0; i < 30; ++i) {
    exp_timer->execProcedure(WSEV_ACTIVATE);
    up.push_back(exp_slider_2->getPropertyV("value").getLong());
    down.push_back(exp_slider_3->getPropertyV("value").getLong());
  }
  // Tick 28, counted from 0, is 28 * 7 = 196, and the next would pass 200. The falling pedal also
  // shows its start value, 0, on the first tick.
  EXPECT_EQ(up[28], 196);
  EXPECT_EQ(up[29], 0);
  EXPECT_EQ(down[0], 0);
  EXPECT_EQ(down[1], 200);
  EXPECT_EQ(down[2], 193);

  EXPECT_TRUE(toolkit_test::choose(exp_auto_opt_1, "OFF"));
  EXPECT_TRUE(exp_slider_1->getSensitive());
  // The pedals share one timer, which must keep running here for pedals 2 and 3.
  EXPECT_EQ(exp_timer->getPropertyV("running").getLong(), 1);
  // "OFF" again for a pedal that does not sweep changes no count.
  EXPECT_TRUE(toolkit_test::choose(exp_auto_opt_1, "OFF"));
  EXPECT_TRUE(toolkit_test::choose(exp_auto_opt_2, "OFF"));
  // Pedal 3 still sweeps. Had the repeated "OFF" been counted, three sweeps less three would have
  // stopped the timer here.
  EXPECT_EQ(exp_timer->getPropertyV("running").getLong(), 1);
  // A new channel stops the sweep.
  EXPECT_TRUE(toolkit_test::choose(exp_channel_3, "2"));
  EXPECT_EQ(exp_auto_opt_3->getPropertyV("value").getLong(), 0);
  EXPECT_EQ(exp_timer->getPropertyV("running").getLong(), 0);
  // And a later sweep starts the timer again.
  EXPECT_TRUE(toolkit_test::choose(exp_auto_opt_2, "1>>"));
  EXPECT_EQ(exp_timer->getPropertyV("running").getLong(), 1);
  // Editing a cell of a sweeping pedal stops it.
  EXPECT_TRUE(type_byte(exp_grid, 3, 2, "1"));
  // Pedal 2 was the last one sweeping, so the shared timer stops with it.
  EXPECT_EQ(exp_timer->getPropertyV("running").getLong(), 0);
  EXPECT_TRUE(exp_slider_2->getSensitive());
  telmar_test::finish();
}

// A click in the middle of a foot-switch cell (the panel's label covers the top of the first
// row).
void click_foot_switch(int c, int r) {
  short x = 0, y = 0, w = 0, h = 0;
  // A failed ASSERT_TRUE returns from this helper alone: no click is made at an unset position,
  // and the calling test carries on.
  ASSERT_TRUE(maigrid_000->getCellGeometry(c, r, x, y, w, h));
  toolkit_test::click_at(maigrid_000, x + w / 2, y + h / 2);
}

TEST(Control, FootSwitchFiresARowAndFlashes) {
  telmar_test::start();
  // Read before the click, because the flash changes it and must end by restoring it.
  const short back = maigrid_000->getPropertyV("backColor").getShort();
  click_foot_switch(2, 0);
  EXPECT_EQ(last_line(), "ERR: Btn(3): No ST set!");
  EXPECT_EQ(ctl_grid->getCellBackColor(1, 3), color("red"));
  // The flash comes even though the row had nothing to send. It shows after an advance of 2 and is
  // over after 100 more.
  toolkit_test::clock().advance(2);
  EXPECT_NE(maigrid_000->getPropertyV("backColor").getShort(), back);
  toolkit_test::clock().advance(100);
  EXPECT_EQ(maigrid_000->getPropertyV("backColor").getShort(), back);

  set_status(5, {{stdlg_sysmsg_opt, "FAh - Start"}});
  // Cells count along the rows, four to each: cell (1, 1) is 1 * 4 + 1 = 5, the row composed
  // above, as (2, 0) was row 2, reported as Btn(3).
  click_foot_switch(1, 1);
  EXPECT_EQ(last_line(), "OUT(sysmsg): FA");
  telmar_test::finish();
}

}  // namespace
