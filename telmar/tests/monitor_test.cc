// The monitor: how its rows fill and scroll, the length of a line, and the lines of received
// short messages and of system-exclusive messages.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "monitor.h"
#include "platform/toolkit/backend.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"

namespace {

using telmar_test::monitor;
using Lines = std::vector<std::string>;

std::string line(int i) { return "line " + std::to_string(i); }

TEST(Monitor, RowsFillThenScroll) {
  telmar_test::start();
  for (int i = 1; i <= 5; ++i) show(line(i).c_str());
  Lines rows = monitor();
  for (int k = 0; k < 5; ++k) EXPECT_EQ(rows[k], line(k + 1));
  for (int k = 5; k < 16; ++k) EXPECT_EQ(rows[k], "");
  for (int i = 6; i <= 17; ++i) show(line(i).c_str());
  rows = monitor();
  EXPECT_EQ(rows[0], line(2));
  EXPECT_EQ(rows[15], line(17));
  show(std::string(50, 'x').c_str());
  EXPECT_EQ(monitor()[15], std::string(40, 'x'));
  EXPECT_EQ(monitor()[14], line(17));
  telmar_test::finish();
}

TEST(Monitor, ReceivedShortMessages) {
  telmar_test::start();
  for (unsigned long word : {0x00643C90ul, 0x000007C5ul, 0x000000FEul, 0x000000F4ul, 0x00000045ul,
                             0x00000AF1ul, 0x000201F2ul, 0x00403FE0ul})
    show_shortmsg_in(word);
  EXPECT_EQ(telmar_test::monitor_lines(),
            (Lines{"IN(chmsg): 90 3C 64", "IN(chmsg): C5 07", "IN(sysmsg): FE",
                   "IN(sysmsg): F4 00 00", "IN(chmsg): 45 00", "IN(sysmsg): F1 0A",
                   "IN(sysmsg): F2 01 02", "IN(chmsg): E0 3F 40"}));
  telmar_test::finish();
}

TEST(Monitor, SystemExclusiveLines) {
  struct Case {
    std::vector<unsigned char> bytes;
    bool in;
    Lines lines;
  };
  const Case cases[] = {
      {{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}, false,
       {"OUT(sysex): F0 01 02 03 04 05", "F7"}},
      {{0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}, true, {"IN(sysex): F0 01 02 03 04 F7"}},
      {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xF7}, true,
       {"IN(sysex): F0 01 02 03 04 05", "06 07 08 09 0A 0B 0C 0D 0E F7"}},
      // Bytes after the first F7 are not shown.
      {{0xF0, 0x01, 0xF7, 0x02, 0xF7}, true, {"IN(sysex): F0 01 F7"}},
  };
  telmar_test::start();
  for (const Case& c : cases) {
    for (int i = 0; i < 16; ++i) show("");
    _show_sysex(c.bytes.data(), c.bytes.size(), c.in);
    EXPECT_EQ(telmar_test::monitor_lines(), c.lines);
  }
  telmar_test::finish();
}

TEST(Monitor, ReceivedDataWithoutEndStopsAtItsLength) {
  telmar_test::start();
  // Exactly 100 bytes on the heap, so that a read past them is caught.
  std::vector<unsigned char> data(100);
  data[0] = 0xF0;
  for (int i = 1; i < 100; ++i) data[i] = static_cast<unsigned char>(i);
  show_sysex_in(data.data(), data.size());
  Lines rows = monitor();
  // A line of 6 bytes, nine of 10 and one of the last 4.
  EXPECT_EQ(rows[0], "IN(sysex): F0 01 02 03 04 05");
  EXPECT_EQ(rows[9], "56 57 58 59 5A 5B 5C 5D 5E 5F");
  EXPECT_EQ(rows[10], "60 61 62 63");
  EXPECT_EQ(rows[11], "");
  telmar_test::finish();
}

// A message of the largest size a script sends goes whole into the store, but each row is set
// and redrawn once for it, not once per line.
TEST(Monitor, ALongMessageSetsEachRowOnce) {
  telmar_test::start();
  std::vector<unsigned char> data(65534);
  data[0] = 0xF0;
  for (std::size_t i = 1; i + 1 < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 128);
  data.back() = 0xF7;
  const unsigned long before = lines_shown();
  toolkit_test::ChangeLog told;
  platform::toolkit::set_backend(&told);
  show_sysex_in(data.data(), data.size());
  platform::toolkit::set_backend(nullptr);
  // A line of 6 bytes, 6,552 of 10 and one of the last 8.
  EXPECT_EQ(lines_shown() - before, 6554u);
  std::map<std::string, int> told_count;
  for (const std::string& e : told.log) ++told_count[e];
  for (int r = 1; r <= 16; ++r) {
    const std::string row = "mon" + std::to_string(r);
    EXPECT_EQ(told_count[row + ".labelString"], 1) << row;
    EXPECT_EQ(told_count[row + ".redraw"], 1) << row;
  }
  const Lines rows = monitor();
  EXPECT_EQ(rows[0], "60 61 62 63 64 65 66 67 68 69");
  EXPECT_EQ(rows[14], "6C 6D 6E 6F 70 71 72 73 74 75");
  EXPECT_EQ(rows[15], "76 77 78 79 7A 7B 7C F7");
  telmar_test::finish();
}

}  // namespace
