// The settings file: what a save writes, what a load applies, the lines a load skips, and a save
// that fails or is killed, which never costs the old file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "form.h"
#include "guitar.h"
#include "keyboard.h"
#include "platform/toolkit/backend.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/procedure.h"
#include "platform/toolkit/services.h"
#include "settings.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-csv.h"
#include "telmar_test_support.h"
#include "title.h"
#include "toolkit_test_support.h"

namespace {

using telmar_test::color;
using telmar_test::last_line;
using telmar_test::monitor_lines;

// Saves and loads settings against a running program and compares the file's lines with what the
// widgets show and send. A test writes text with load() or sets widgets directly, then takes the
// lines that saved() gives and compares them with this list, changed at the places the test
// expects to differ. Those places are found by index: 0 is the device names, 1 to 3 the pedals, 4
// to 11 the buttons, 12 the guitar and 13 the keyboard, so a line added or moved here shifts the
// indices in the tests.
const std::vector<std::string> kStartLines = {
    "\"devid\",\"telmar\",\"telmar\"",
    "ctl,exp,0,ctrl#,,min,0,max,127",
    "ctl,exp,1,ctrl#,,min,0,max,127",
    "ctl,exp,2,ctrl#,,min,0,max,127",
    "ctl,btn,0,", "ctl,btn,1,", "ctl,btn,2,", "ctl,btn,3,",
    "ctl,btn,4,", "ctl,btn,5,", "ctl,btn,6,", "ctl,btn,7,",
    "gk,ch,0,transpose,0,note_opt,0,vol,64,tuning,0",
    "kbd,ch,0,page,3,vol,64",
};

// Gives each test a folder of its own and a freshly started program. saved() writes now.conf and
// load() writes in.conf in that folder, so the tests that compare files() call save_settings() and
// write() with their own names instead.
class Settings : public ::testing::Test {
 protected:
  Settings() {
    std::string pattern = (std::filesystem::temp_directory_path() / "telmar-settings-XXXXXX").string();
    // mkdtemp fills in the six X in place, so it needs a writable buffer and not a constant
    // string.
    dir_ = mkdtemp(pattern.data());
    telmar_test::start();
  }
  ~Settings() override {
    // The program is finished before its folder is deleted.
    telmar_test::finish();
    std::filesystem::remove_all(dir_);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  void write(const char* name, const std::string& bytes) const {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a load opens it.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison in the caller.
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // getline gives the same lines with or without a line feed at the end of the text, and it splits
  // a quoted field that holds one. Tests of those cases compare the bytes from read() instead.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
  }

  // The lines a save writes now.
  std::vector<std::string> saved() {
    // now.conf stays behind after the call; tests read it back as the bytes of the last save.
    EXPECT_TRUE(save_settings(path("now.conf")));
    return lines_of(read("now.conf"));
  }

  void load(const std::string& bytes) {
    write("in.conf", bytes);
    // A load answers true even when it skips lines or stops at an unreadable one; false is seen
    // here for a file that cannot be opened.
    EXPECT_TRUE(load_settings(path("in.conf")));
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // The directory iterator gives names in no set order. Subfolders are listed too, as "other" in
    // the link tests.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
};

// Column first, then row. Row 0 is not a setting, so button 2 is row 3 of ctl_grid and pedal 0 is
// row 1 of exp_grid.
std::string settings_item(WSCgrid* grid, int c, int r) { return grid->getItem(c, r).getString(); }

TEST_F(Settings, SaveRightAfterStartWritesTheFourteenLines) {
  EXPECT_EQ(saved(), kStartLines);
  // lines_of() would not notice a missing line feed at the end, so it is checked on the raw bytes.
  EXPECT_EQ(read("now.conf").back(), '\n');
  EXPECT_TRUE(telmar_test::boxes().empty());
}

TEST_F(Settings, SaveThenLoadGivesEverySettingBack) {
  // The quote and the comma force the name to be quoted and its quote doubled in the saved line.
  input_devname->setString("a\"b,c");
  load("ctl,exp,1,ctrl#,7Fh,min, 10,max,20\nctl,btn,2,90h, 60,7Fh\nctl,btn,5,F0h, 1,,F7h\n"
       "gk,ch,3,transpose,2,note_opt,1,vol,100,tuning,2\nkbd,ch,9,page,5,vol,12\n");
  const std::vector<std::string> lines = saved();
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "\"devid\",\"a\"\"b,c\",\"telmar\"");
  EXPECT_EQ(lines[2], "ctl,exp,1,ctrl#,7Fh,min, 10,max,20");
  EXPECT_EQ(lines[6], "ctl,btn,2,90h, 60,7Fh");
  EXPECT_EQ(lines[9], "ctl,btn,5,F0h, 1,,F7h");
  EXPECT_EQ(lines[12], "gk,ch,3,transpose,2,note_opt,1,vol,100,tuning,2");
  EXPECT_EQ(lines[13], "kbd,ch,9,page,5,vol,12");
  const std::string file = read("now.conf");

  input_devname->setString("other");
  // Moves the settings away from the saved ones, so that the next load has to bring them back. A
  // button line with nothing after its number clears that row.
  load("ctl,btn,2,\nctl,btn,5,\ngk,ch,0,vol,1\nkbd,ch,0,page,1\n");
  EXPECT_NE(saved(), lines);
  load(file);
  EXPECT_EQ(saved(), lines);
  EXPECT_STREQ(input_devname->getString(), "a\"b,c");
  // Column 17 is the row's description. It is not in the file, so the load has to work it out from
  // the F0h of button 5.
  EXPECT_EQ(settings_item(ctl_grid, 17, 6), "System Exclusive");
}

TEST_F(Settings, LoadedRowIsSentByItsButton) {
  load("ctl,btn,2,90h, 60,7Fh\n");
  EXPECT_EQ(settings_item(ctl_grid, 1, 3), "90h");
  EXPECT_EQ(settings_item(ctl_grid, 2, 3), " 60");
  EXPECT_EQ(settings_item(ctl_grid, 3, 3), "7Fh");
  // Note On takes two data bytes, so columns 1 to 3 hold the message and the rest up to 16 are
  // marked unused and greyed.
  for (int c = 4; c <= 16; ++c) EXPECT_EQ(settings_item(ctl_grid, c, 3), "X") << c;
  EXPECT_EQ(ctl_grid->getCellBackColor(4, 3), color("#cccccc"));
  EXPECT_EQ(settings_item(ctl_grid, 17, 3), "Note On (ch00)");
  toolkit_test::click_at(maivbtn_002);
  // The cell keeps the text " 60" as it was loaded, and the message carries it as 3C, which is 60
  // in hexadecimal.
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 3C 7F");

  // A row shorter than its status needs sends 0 for the missing bytes.
  load("ctl,btn,3,B2h, 7\n");
  toolkit_test::click_at(maivbtn_003);
  EXPECT_EQ(last_line(), "OUT(chmsg): B2 07 00");
}

TEST_F(Settings, GuitarVelocityAloneIsSet) {
  load("gk,vol,100\n");
  EXPECT_EQ(gk_vol->getPropertyV("value").getLong(), 100);
  EXPECT_EQ(gk_vol_text->getPropertyV("labelString").getString(), "100");
  std::vector<std::string> expected = kStartLines;
  // The fields the line does not mention keep their values; the velocity alone differs from the
  // start.
  expected[12] = "gk,ch,0,transpose,0,note_opt,0,vol,100,tuning,0";
  EXPECT_EQ(saved(), expected);
}

int name_changes = 0;
// A plain function handed to the procedure has nowhere to keep a count, so it uses name_changes,
// which the test sets to 0 before the first load.
void count_name_change(WSCbase*) { ++name_changes; }

TEST_F(Settings, OtherNamesRetitleTheDeviceAndTheSameNamesDoNot) {
  auto* counter = new WSCprocedure("count", WSEV_VALUE_CH);
  counter->setFunction(count_name_change, "count_name_change");
  input_devname->addProcedure(counter);
  name_changes = 0;
  load("\"devid\",\"in\",\"out\"\n");
  // Each name in the title follows its length in two digits: 02 for "in" and 03 for "out".
  EXPECT_EQ(device_title(), "VESMORVIRTUALMIDIDEVICE:02in03out");
  EXPECT_EQ(name_changes, 1);
  load("\"devid\",\"in\",\"out\"\n");
  // The second load gives the names already set, so no value change is raised and the count stays
  // at 1.
  EXPECT_EQ(name_changes, 1);
  // A short line sets the names it has; a long name is cut to 32 characters, a two-byte
  // character counting one.
  load("devid,first\n");
  EXPECT_STREQ(input_devname->getString(), "first");
  EXPECT_STREQ(output_devname->getString(), "out");
  load("devid,a,0123456789012345678901234567890123456789\n");
  EXPECT_STREQ(output_devname->getString(), "01234567890123456789012345678901");
  std::string wide;
  // Forty characters of two bytes are 80 bytes; the cut to 32 characters leaves the first 64 bytes
  // and splits no character.
  for (int i = 0; i < 40; ++i) wide += "\x82\xA0";
  load("devid,a," + wide + "\n");
  EXPECT_EQ(output_devname->getString(), wide.substr(0, 64));
}

TEST_F(Settings, CrlfLineEndsLoadLikeLineFeeds) {
  // Moves two cells away from their start values, so the CR LF load has to set both back. A
  // carriage return kept with the last field would show in the cell or leave the 100 there.
  load("ctl,exp,0,ctrl#,7,min,0,max,100\n");
  std::string crlf;
  for (const std::string& line : kStartLines) crlf += line + "\r\n";
  load(crlf);
  EXPECT_EQ(settings_item(exp_grid, 5, 1), "127");
  // An empty controller field clears the cell, where an invalid one would leave the 7.
  EXPECT_EQ(settings_item(exp_grid, 3, 1), "");
  EXPECT_EQ(saved(), kStartLines);
}

// Only the carriage return of a CR LF line end is dropped; one inside quotes, or before the end
// of the file, is part of the name.
TEST_F(Settings, OnlyTheCarriageReturnOfALineEndIsDropped) {
  struct Case {
    const char* line;
    const char* output_name;
  } cases[] = {
      {"devid,a,b\r\n", "b"},         {"devid,a,b\r\r\n", "b\r"},
      {"devid,a,b\r", "b\r"},         {"devid,a,\"b\r\"\n", "b\r"},
      {"devid,a,\"b\r\"\r\n", "b\r"}, {"devid,a,\"b\r\r\"\r\n", "b\r\r"},
      {"devid,\"a\r\",b\n", "b"},
  };
  for (const Case& c : cases) {
    // Resets the name, so that a line the load skipped could not pass on the value of the case
    // before.
    output_devname->setString("other");
    load(c.line);
    EXPECT_EQ(output_devname->getString(), std::string(c.output_name)) << c.line;
  }
}

TEST_F(Settings, LoadStopsLatchedNotesFirst) {
  // The third button latches the note: it goes on sounding after the release, and the page and
  // channel are locked meanwhile.
  telmar_test::click_cell(kbd_white_grid, 0, 0, WS_MOUSE_BTN3);
  EXPECT_EQ(last_line(), "OUT(chmsg): 90 24 40");
  EXPECT_FALSE(kbd_page->getSensitive());
  const std::size_t before = monitor_lines().size();
  load("kbd,ch,3,page,4,vol,64\n");
  ASSERT_GT(monitor_lines().size(), before);
  // The first message the load sends is the stop, on the old channel 0 and with the old note. Were
  // the new channel 3 and page 4 applied first, the stop would miss the note that sounds.
  EXPECT_EQ(monitor_lines()[before], "OUT(chmsg): 90 24 00");
  EXPECT_EQ(kbd_white_grid->getCellBackColor(0, 0), color("white"));
  EXPECT_TRUE(kbd_page->getSensitive());
  EXPECT_TRUE(kbd_channel->getSensitive());
  EXPECT_EQ(kbd_hold_count(), 0);
  EXPECT_EQ(kbd_page->getPropertyV("value").getLong(), 4);
  EXPECT_EQ(kbd_channel->getPropertyV("value").getLong(), 3);
  telmar_test::press_cell(kbd_white_grid, 0, 0);
  // One page up is twelve notes: the same cell gave 24h (36) on page 3 and gives 30h (48) on page
  // 4, now on channel 3.
  EXPECT_EQ(last_line(), "OUT(chmsg): 93 30 40");
  toolkit_test::release();

  telmar_test::click_cell(maigrid_006, 5, 3, WS_MOUSE_BTN3);
  // The cell sounds on channel 1 although the guitar's channel setting is still 0, so the stop
  // below has to carry 91 and not 90.
  EXPECT_EQ(last_line(), "OUT(chmsg): 91 3E 40");
  EXPECT_FALSE(gk_channel->getSensitive());
  const std::size_t guitar_before = monitor_lines().size();
  load("gk,ch,5\n");
  ASSERT_GT(monitor_lines().size(), guitar_before);
  EXPECT_EQ(monitor_lines()[guitar_before], "OUT(chmsg): 91 3E 00");
  EXPECT_EQ(maigrid_006->getCellBackColor(5, 3), color("white"));
  EXPECT_TRUE(gk_channel->getSensitive());
  EXPECT_EQ(gk_hold_count(), 0);
}

TEST_F(Settings, LinesNoWidgetCanTakeAreSkipped) {
  std::string long_row = "ctl,btn,0,90h";
  // With the 90h this makes 17 bytes, one more than the columns 1 to 16 of the grid can hold.
  for (int i = 0; i < 16; ++i) long_row += ", 1";
  // Besides numbers out of range and unknown names, these are button rows that form no message: a
  // first byte below 80h, a system exclusive without its closing F7h, a status byte among the
  // data, or a value with no status before it.
  const char* const bad[] = {
      "ctl,exp,5,ctrl#,7", "ctl,exp,-1,ctrl#,7", "ctl,btn,9,90h", "ctl,btn,-1,90h",
      "gk,tuning,9",       "gk,ch,11",           "gk,transpose,3", "gk,note_opt,-1",
      "kbd,ch,16",         "kbd,ch,-1",          "devid",          "ctl,btn,0,45h, 1",
      "ctl,btn,0,F0h, 1, 2", "ctl,btn,0,90h,FFh, 1", "ctl,btn,0,F7h",  "ctl,btn,0,90h,F7h, 1",
      "ctl,btn,0,F0h,F7h, 1,F7h", "ctl,btn,0,,200",  "ctl", "ctl,what,1", "nothing,1", "",
      long_row.c_str()};
  int volume = 1;
  for (const char* line : bad) {
    // A good line follows each bad one, with a new volume every time. Its arrival shows that the
    // bad line was passed over and did not end the load.
    load(std::string(line) + "\nkbd,vol," + std::to_string(volume) + "\n");
    std::vector<std::string> expected = kStartLines;
    expected[13] = "kbd,ch,0,page,3,vol," + std::to_string(volume);
    // Nothing is reset between the cases, so a change let through by one bad line would also fail
    // the cases after it.
    EXPECT_EQ(saved(), expected) << line;
    ++volume;
  }
  EXPECT_TRUE(telmar_test::boxes().empty());
}

// A pedal line is judged field by field, unlike a button row, which is refused whole: here the 7
// is taken while the 999 beside it is dropped.
TEST_F(Settings, PedalFieldThatIsNoDataByteLeavesItsCell) {
  load("ctl,exp,0,ctrl#,7,min,0,max,999\n");
  EXPECT_EQ(settings_item(exp_grid, 3, 1), "7");
  EXPECT_EQ(settings_item(exp_grid, 5, 1), "127");
  // 80h is 128, one past the highest data byte, just like the decimal 128 in the first field.
  load("ctl,exp,0,ctrl#,128,min,\"1,2\",max,80h\n");
  EXPECT_EQ(settings_item(exp_grid, 3, 1), "7");
  EXPECT_EQ(settings_item(exp_grid, 4, 1), "0");
  EXPECT_EQ(settings_item(exp_grid, 5, 1), "127");
  exp_slider_1->setValue(100);
  // The message uses controller 7 and the range 0 to 127 left by both loads. Slider value 100 goes
  // out as 3Fh (63), so the position is scaled and not sent as it stands.
  EXPECT_EQ(last_line(), "OUT(chmsg): B0 07 3F");
}

// Fields a hand-edited file (or a name typed into the form) may hold: each loads either as the
// cell or name it stands for, or not at all, and what a save then writes loads and saves again
// to the same bytes.
TEST_F(Settings, HostileFieldsSurviveSaveLoadSave) {
  std::string start;
  for (const std::string& line : kStartLines) start += line + "\n";
  // Loads now.conf and saves it under another name. The caller must have saved now.conf just
  // before, since the expected bytes come from there.
  auto round_trip = [&](const std::string& what) {
    const std::string first = read("now.conf");
    load(first);
    EXPECT_TRUE(save_settings(path("again.conf")));
    EXPECT_EQ(read("again.conf"), first) << what;
  };

  std::string wide;  // 32 two-byte characters: as many as a name field takes
  for (int i = 0; i < 32; ++i) wide += "\x82\xA0";
  // The awkward parts are quotes, separators, line ends, and two-byte characters that are cut off
  // before a quote or comma or whose second byte is a backslash.
  const std::string names[] = {"q\"uote", "\"",       "\"\"", "a,b",    "line\nfeed",
                               "end\x82", "\x82\"x",  "\x82", "\x82\"", "\x82\",\x82\n",
                               " blank ", "\x95\x5C", "cr\r", wide};
  for (const std::string& name : names) {
    // The wide name already fills its 32 characters, so a prefix would push its end off.
    const std::string out = name == wide ? name : "out " + name;
    input_devname->setString(name.c_str());
    output_devname->setString(out.c_str());
    EXPECT_TRUE(save_settings(path("now.conf")));
    // Both names are overwritten, so the checks after the round trip see what the load put back.
    input_devname->setString("other");
    output_devname->setString("other");
    round_trip(name);
    EXPECT_EQ(input_devname->getString(), name);
    EXPECT_EQ(output_devname->getString(), out);
  }

  // Each line with the saved line it gives (index into the start lines and text), or none when
  // it is refused whole.
  struct Case {
    // May hold a line feed inside quotes. In the first case that keeps "ctl,btn,0,C0h,05h" part of
    // one field; a load that split at every line feed would set button 0 from it.
    const char* line;
    // Button 2 is index 6, as the buttons begin at 4, and pedal 0 is index 1. It is not used where
    // saved is null.
    int index;
    const char* saved;
  } cells[] = {
      {"ctl,btn,2,90h,\"3Ch\nctl,btn,0,C0h,05h\",7Fh", -1, nullptr},
      {"ctl,btn,2,90h,3Ch junk,7Fh", -1, nullptr},
      {"ctl,btn,2,90h,\"3C,h\",7Fh", -1, nullptr},
      {"ctl,btn,2,90h,\"\"\"3Ch\",7Fh", -1, nullptr},
      {"ctl,btn,2,90h,3Ch\",7Fh", -1, nullptr},
      {"ctl,btn,2,90h,X, 1", -1, nullptr},
      {"ctl,btn,2,90h\x82,3Ch", -1, nullptr},
      {"ctl,btn,2,90h,3C\x82", -1, nullptr},
      {"ctl,btn,2,90h, 60 ,7Fh", -1, nullptr},
      {"ctl,btn,2,90h,0060", -1, nullptr},
      {"ctl,btn,2,\"9\"\"0h\"", -1, nullptr},
      {"ctl,btn,2,,\"1\n\"", -1, nullptr},
      {"ctl,exp,0,ctrl#,\"7,8\",min,\"0\n\",max,1\x82", -1, nullptr},
      {"ctl,exp,0,ctrl#,\"\"\"7\",min,1 ,max,F7h", -1, nullptr},
      {"ctl,btn,2,\"90h\",\"3Ch\",7Fh", 6, "ctl,btn,2,90h,3Ch,7Fh"},
      {"ctl,btn,2,90h,  60,7fh", 6, "ctl,btn,2,90h,  60,7fh"},
      {"ctl,btn,2,144, 60,,127", 6, "ctl,btn,2,144, 60,,127"},
      {"ctl,exp,0,ctrl#,\" 7\",min,00h,max,7Fh", 1, "ctl,exp,0,ctrl#, 7,min,00h,max,7Fh"},
  };
  for (const Case& c : cells) {
    // Puts back the start values, so a row accepted in one case does not show in the next.
    load(start);
    load(std::string(c.line) + "\n");
    std::vector<std::string> expected = kStartLines;
    // An accepted cell is saved in the spelling it was loaded with, such as 7fh or a decimal 144;
    // just the quotes it did not need are gone.
    if (c.saved) expected[c.index] = c.saved;
    EXPECT_EQ(saved(), expected) << c.line;
    // Must come after saved(), which writes the now.conf this reads.
    round_trip(c.line);
  }
  EXPECT_TRUE(telmar_test::boxes().empty());
}

TEST_F(Settings, FieldsAreQuotedOnlyWhereABareFieldWouldNotReadBack) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"", ""}, {" 60", " 60"}, {"7Fh", "7Fh"}, {"a\x82", "a\x82"},
      {"a,b", "\"a,b\""}, {"a\nb", "\"a\nb\""}, {"\"", "\"\"\"\""}, {"\x82\"", "\"\x82\"\"\""},
      {"cr\r", "\"cr\r\""}, {"in\"side", "\"in\"\"side\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings_field(c.text), c.field) << c.text;
    // The field stands between two others, so a quote that was not closed or doubled would swallow
    // or split its neighbours.
    std::string line = "first," + settings_field(c.text) + ",last\n";
    // The stream reads from the string's own buffer, so the line has to outlive it and stay
    // unchanged until fclose.
    std::FILE* f = fmemopen(line.data(), line.size(), "r");
    std::list<std::string> fields;
    EXPECT_TRUE(CSV::read(f, fields)) << c.text;
    std::fclose(f);
    EXPECT_EQ(fields, (std::list<std::string>{"first", c.text, "last"})) << c.text;
  }
}

TEST_F(Settings, UnreadableLineStopsTheLoadWithItsNumber) {
  load("gk,vol,100\nkbd,vol,100\n\"a\"b\nkbd,ch,5\n");
  EXPECT_EQ(gk_vol->getPropertyV("value").getLong(), 100);
  EXPECT_EQ(kbd_vol->getPropertyV("value").getLong(), 100);
  EXPECT_EQ(kbd_channel->getPropertyV("value").getLong(), 0);
  ASSERT_EQ(telmar_test::boxes().size(), 1u);
  EXPECT_EQ(telmar_test::boxes()[0].title, "Error");
  EXPECT_NE(telmar_test::boxes()[0].text.find("Could not read line 3"), std::string::npos);
  EXPECT_EQ(telmar_test::boxes()[0].button, "Ok");
}

TEST_F(Settings, RandomBytesNeverCrashTheLoad) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(59);
  std::string bytes(10 << 20, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  load(bytes);
  // The first unreadable line ends the load with its one box, however much follows.
  EXPECT_LE(telmar_test::boxes().size(), 1u);
}

// The box names the file, after the reason.
TEST_F(Settings, SaveIntoAMissingFolderSaysSo) {
  const std::string missing = path("missing/s.conf");
  EXPECT_FALSE(save_settings(missing));
  ASSERT_EQ(telmar_test::boxes().size(), 1u);
  EXPECT_EQ(telmar_test::boxes()[0].title, "Error");
  EXPECT_EQ(telmar_test::boxes()[0].text,
            "Could not open file: No such file or directory (" + missing + ")");
  // A failed save leaves nothing behind, not even a temporary file.
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(load_settings(missing));
  ASSERT_EQ(telmar_test::boxes().size(), 2u);
  EXPECT_EQ(telmar_test::boxes()[1].text,
            "Could not open file: No such file or directory (" + missing + ")");
}

// A save to a symbolic link writes the file the link names, as opening the name for writing
// would, and leaves the link in place: relative and absolute links, a chain of two, and one
// whose file does not exist yet. Links that loop replace nothing and say so.
TEST_F(Settings, SaveThroughASymbolicLinkWritesTheFileItNames) {
  std::filesystem::create_directory(dir_ / "other");
  const std::string old_settings = "kbd,vol,5\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    const char* file;  // what the save writes
  } cases[] = {
      {"relative", {{"cfg.conf", "other/x.conf"}}, "other/x.conf"},
      {"absolute", {{"cfg.conf", path("other/x.conf")}}, "other/x.conf"},
      {"chain", {{"cfg.conf", "mid.conf"}, {"mid.conf", "other/x.conf"}}, "other/x.conf"},
      {"link in the target's folder", {{"cfg.conf", "other/mid.conf"}, {"other/mid.conf", "x.conf"}},
       "other/x.conf"},
      {"dangling", {{"cfg.conf", "other/new.conf"}}, "other/new.conf"},
  };
  for (const Case& c : cases) {
    // An earlier case has saved over this file, so its old content is put back before each one.
    write("other/x.conf", old_settings);
    // A relative target counts from the folder the link is in: other/mid.conf names "x.conf",
    // which is other/x.conf.
    for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, path(name.c_str()));
    EXPECT_TRUE(save_settings(path("cfg.conf"))) << c.name;
    EXPECT_EQ(lines_of(read(c.file)), kStartLines) << c.name;
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(path(name.c_str()))) << c.name << ": " << name;
      // The text of the link is compared, so a link rewritten to another path to the same file
      // would fail.
      EXPECT_EQ(std::filesystem::read_symlink(path(name.c_str())), target) << c.name;
      std::filesystem::remove(path(name.c_str()));
    }
    // Does something just for the dangling case; removing a file that does not exist is no error.
    std::filesystem::remove(dir_ / "other" / "new.conf");
    EXPECT_EQ(files(), (std::vector<std::string>{"other"})) << c.name;
    std::vector<std::string> in_other;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "other"))
      in_other.push_back(e.path().filename().string());
    // The temporary file of a save must be gone from the link's folder and from the target's
    // folder alike.
    EXPECT_EQ(in_other, (std::vector<std::string>{"x.conf"})) << c.name;
  }
  EXPECT_TRUE(telmar_test::boxes().empty());

  std::filesystem::create_symlink("loop-b.conf", path("loop-a.conf"));
  std::filesystem::create_symlink("loop-a.conf", path("loop-b.conf"));
  EXPECT_FALSE(save_settings(path("loop-a.conf")));
  ASSERT_EQ(telmar_test::boxes().size(), 1u);
  EXPECT_EQ(telmar_test::boxes()[0].text,
            "Could not open file: Too many levels of symbolic links (" + path("loop-a.conf") + ")");
  EXPECT_TRUE(std::filesystem::is_symlink(path("loop-a.conf")));
  EXPECT_EQ(files(), (std::vector<std::string>{"loop-a.conf", "loop-b.conf", "other"}));
}

// A chain of links is followed as far as opening the name would follow it: 40 links reach the file,
// and a 41st is one too many, also where it is a link in the name's folders.
TEST_F(Settings, ASaveFollowsAsManyLinksAsTheSystemDoes) {
  std::filesystem::create_directory(dir_ / "other");
  // Links to the folder it lies in, so here/l0.conf is the same file as l0.conf, reached through
  // one more link.
  std::filesystem::create_directory_symlink(".", dir_ / "here");
  struct Case {
    int links;
    const char* folder;  // of the first link's name
  } cases[] = {{40, ""}, {41, ""}, {39, "here/"}, {40, "here/"}};
  for (const Case& c : cases) {
    const int links = c.links;
    SCOPED_TRACE(std::to_string(links) + " in " + c.folder);
    write("other/x.conf", "kbd,vol,5\n");
    const auto link = [&](int i) { return path(("l" + std::to_string(i) + ".conf").c_str()); };
    // Each link names the next and the last one names the file, so opening l0.conf follows all of
    // them.
    for (int i = 0; i < links; ++i)
      std::filesystem::create_symlink(i + 1 < links ? link(i + 1) : path("other/x.conf"), link(i));
    const std::string name = path((std::string(c.folder) + "l0.conf").c_str());
    // The system is asked first, and the save has to agree with its answer.
    std::FILE* const f = std::fopen(name.c_str(), "r");
    const bool opens = f != nullptr;
    if (f) std::fclose(f);
    // The sum is taken before the comparison: 40 + 0 and 39 + 1 open, 41 + 0 and 40 + 1 do not.
    EXPECT_EQ(opens, links + (*c.folder != 0) == 40);  // what the system itself follows
    EXPECT_EQ(save_settings(name), opens);
    if (opens) {
      EXPECT_TRUE(telmar_test::boxes().empty());
      EXPECT_EQ(lines_of(read("other/x.conf")), kStartLines);
    } else {
      ASSERT_EQ(telmar_test::boxes().size(), 1u);
      EXPECT_EQ(telmar_test::boxes()[0].text,
                "Could not open file: Too many levels of symbolic links (" + name + ")");
      // Emptied so that the next failing case finds exactly one box again.
      telmar_test::boxes().clear();
    }
    for (int i = 0; i < links; ++i) EXPECT_TRUE(std::filesystem::is_symlink(link(i)));
    for (int i = 0; i < links; ++i) std::filesystem::remove(link(i));
  }
}

TEST_F(Settings, TheButtonsAskForAFileUnderTheirOwnTitles) {
  // The file selection keeps its history in the data folder: the test's own.
  const char* old_home = std::getenv("XDG_DATA_HOME");
  // Copied, because setenv may invalidate the pointer getenv gave; afterwards old_home just tells
  // whether the variable was set.
  const std::string saved_home = old_home ? old_home : "";
  std::filesystem::create_directory(dir_ / "home");
  setenv("XDG_DATA_HOME", (dir_ / "home").c_str(), 1);
  platform::toolkit::ScriptedDesktop desktop;
  platform::toolkit::set_desktop_services(&desktop);

  // One answer for each click: a path, then none, which stands for a cancelled dialog.
  desktop.answers = {path("b.conf"), std::nullopt};
  toolkit_test::click_at(maivbtn_009);
  EXPECT_EQ(lines_of(read("b.conf")), kStartLines);
  toolkit_test::click_at(maivbtn_009);  // cancelled

  write("in.conf", "kbd,vol,99\n");
  desktop.answers = {path("in.conf"), std::nullopt};
  toolkit_test::click_at(maivbtn_008);
  EXPECT_EQ(kbd_vol->getPropertyV("value").getLong(), 99);
  toolkit_test::click_at(maivbtn_008);  // cancelled
  EXPECT_EQ(kbd_vol->getPropertyV("value").getLong(), 99);

  ASSERT_EQ(desktop.requests.size(), 4u);
  const char* const titles[] = {"Save settings", "Save settings", "Load settings", "Load settings"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(desktop.requests[i].title, titles[i]);
    EXPECT_EQ(desktop.requests[i].save, i < 2);
    EXPECT_EQ(desktop.requests[i].pattern, "*.conf");
  }
  EXPECT_TRUE(telmar_test::boxes().empty());

  // The desktop is a local object, so it has to be taken out of use before the test returns.
  platform::toolkit::set_desktop_services(nullptr);
  reset_fileselect();
  if (old_home)
    setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

// Runs `body` in a child process; answers what it wrote to the pipe it is given.
std::string in_child(const std::function<void(int)>& body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    // Leaves without running destructors or exit handlers. Returning from here would run the rest
    // of the test a second time and let the child's copy of the fixture delete the folder.
    _exit(0);
  }
  // While the parent holds a write end itself, the read loop below would never see the end of the
  // pipe.
  close(fds[1]);
  std::string out;
  char buffer[256];
  // Reads to the end before waiting; a child with more to say than the pipe holds would otherwise
  // block while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST_F(Settings, FailedWriteKeepsTheOldFile) {
  write("s.conf", "kbd,vol,5\n");
  const std::string said = in_child([&](int out) {
    // The signal's default action ends the process; ignored, the write fails with "File too large"
    // instead, and the save can report it.
    signal(SIGXFSZ, SIG_IGN);
    // Less than the fourteen lines take, so the save fails partway. The lowered hard limit cannot
    // be relied on to go up again, which is why this runs in a child.
    const rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool saved_ok = save_settings(path("s.conf"));
    const std::string text = saved_ok || telmar_test::boxes().empty()
                                 ? std::string("no box")
                                 : telmar_test::boxes()[0].title + "|" + telmar_test::boxes()[0].text;
    (void)!::write(out, text.data(), text.size());
  });
  EXPECT_NE(said.find("Error|"), std::string::npos) << said;
  EXPECT_NE(said.find("Could not write file: File too large (" + path("s.conf") + ")"),
            std::string::npos)
      << said;
  EXPECT_EQ(read("s.conf"), "kbd,vol,5\n");
  EXPECT_EQ(files(), std::vector<std::string>{"s.conf"});
}

TEST_F(Settings, KilledSavesLeaveAWholeFile) {
  ASSERT_TRUE(save_settings(path("s.conf")));
  std::vector<std::string> other = kStartLines;
  other[13] = "kbd,ch,0,page,3,vol,10";
  std::mt19937 random(59);
  for (int round = 0; round < 100; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      for (int i = 0;; ++i) {
        // Alternates between two contents, beginning with the 64 the file already has, so that
        // each whole file is either kStartLines or other.
        kbd_vol->setValue(i % 2 ? 10 : 64);
        save_settings(path("s.conf"));
        (void)!::write(fds[1], "s", 1);
      }
    }
    close(fds[1]);
    char c;
    // Lets none, one or two saves finish before the kill, so that it lands at different moments.
    // The read also ends if the child dies early, as the parent has closed its write end.
    for (unsigned saves = random() % 3; saves > 0 && ::read(fds[0], &c, 1) == 1; --saves) {
    }
    // SIGKILL cannot be caught, so the child gets no chance to tidy up a half-written file.
    kill(pid, SIGKILL);
    // After this the child is gone and reaped: nothing writes while the file is read, and its
    // process id no longer belongs to it.
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    const std::vector<std::string> lines = lines_of(read("s.conf"));
    EXPECT_TRUE(lines == kStartLines || lines == other) << "round " << round;
  }
  // The next save removes the temporary files the killed ones left; one of a process that still
  // runs (as another telmar saving there now) stays.
  const std::string running = ".telmar-settings-" + std::to_string(getpid()) + "-abcdef";
  write(running.c_str(), "half");
  ASSERT_TRUE(save_settings(path("s.conf")));
  EXPECT_EQ(files(), (std::vector<std::string>{running, "s.conf"}));
}

// A line only records what it sets: each widget takes its last value and changes and redraws
// once, at the end of the load, however many lines set it.
TEST_F(Settings, ManyLinesChangeEachWidgetOnce) {
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += "kbd,ch," + std::to_string(i % 16) + ",vol," + std::to_string(i % 128) + "\ngk,ch," +
            std::to_string(i % 11) + ",tuning," + std::to_string(i % 4) + "\nctl,btn,1,90h," +
            std::to_string(i % 128) + ",7Fh\nctl,exp,2,ctrl#," + std::to_string(i % 128) + "\n";
  toolkit_test::ChangeLog told;
  // Logs changes during the load alone. The log is a local object, so it is taken out again right
  // after.
  platform::toolkit::set_backend(&told);
  load(text);
  platform::toolkit::set_backend(nullptr);
  std::map<std::string, int> times;
  for (const std::string& change : told.log) ++times[change];
  for (const char* change : {"kbd_channel.value", "kbd_vol.value", "kbd_vol_text.labelString",
                             "gk_channel.value", "gk_tuning.value", "maigrid_006.redraw",
                             "ctl_grid.redraw", "exp_grid.redraw"})
    EXPECT_EQ(times[change], 1) << change;
  std::vector<std::string> expected = kStartLines;
  // The last round has i = 999: 999 % 128 is 103, 999 % 16 is 7, 999 % 11 is 9 and 999 % 4 is 3.
  expected[3] = "ctl,exp,2,ctrl#,103,min,0,max,127";
  expected[5] = "ctl,btn,1,90h,103,7Fh";
  expected[12] = "gk,ch,9,transpose,0,note_opt,0,vol,64,tuning,3";
  expected[13] = "kbd,ch,7,page,3,vol,103";
  EXPECT_EQ(saved(), expected);
}

}  // namespace
