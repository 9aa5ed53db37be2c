/*
 * Tests the calendar dialog by opening it for real and acting on it from inside its modal run. The
 * fixture's run() stores the date and the caller, installs a handler that acts while the dialog is
 * up, and answers the date the dialog leaves behind. Handlers copy what they see into local
 * variables, which are compared after the dialog has closed. The mouse and the clock are
 * simulated, so a test sets each pointer position and each passing of time itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "telmar/calendardial.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::clock;

class Calendar : public ::testing::Test {
 protected:
  // The dialog is one global object, so it is created and initialized only when none exists.
  void SetUp() override {
    if (!calendardial_object()) {
      _create_win_calendardial();
      WSGIappObjectList()->execInitialize();
    }
  }
  // The handler is dropped first, then the clock lets pending timers run while the dialog still
  // exists. Only after that is it destroyed and the loop run until idle.
  void TearDown() override {
    toolkit_test::on_modal(nullptr);
    clock().advance(1000);
    toolkit_test::move(0, 0);
    clock().advance(200);
    WSGFdestroyWindow(calendardial_object());
    toolkit_test::run_until_idle();
  }
  // Runs the calendar on date for caller; inside acts while it is up. Answers "date".
  std::string run(const char* date, std::function<void(WSCbaseDialog*)> inside,
                  const char* caller = "c") {
    WSCdialog* d = calendardial_object();
    d->setVariantData("date", date);
    d->setVariantData("caller", caller);
    // The handler closes the dialog if inside left it open. In that case no day was chosen and
    // "date" comes back empty.
    toolkit_test::on_modal([inside](WSCbaseDialog* dialog) {
      inside(dialog);
      if (dialog->getVisible()) toolkit_test::close(dialog);
    });
    d->popup();
    return d->getVariantData("date").getString();
  }
  static WSCbase* child(const char* name) { return calendardial_object()->getChildInstance(name); }
  static std::string shown() {
    return child("calendardial_yearmonth_disp")->getPropertyV("labelString").getString();
  }
  // Finds the button by the command in its userString, not by its name, and runs its activate
  // procedure directly. A command that no child carries does nothing.
  static void press(const char* command) {
    for (WSCbase* c : calendardial_object()->getChildren())
      if (c->getPropertyV("userString").getString() == command) {
        c->execProcedure(WSEV_ACTIVATE);
        return;
      }
  }
  static WSCgrid* grid() { return calendardial_days_grid_object(); }
  // Releases button over the cell of the grid.
  static void release_on(int column, int row, long button = 0x100) {
    toolkit_test::move(grid(), 35 * column + 10, 25 * row + 10);
    toolkit_test::press(button);
    toolkit_test::release(button);
  }
};

TEST_F(Calendar, OpensOnTheCallersMonth) {
  std::vector<std::string> years;
  // The flags start out opposite to what is expected, so the test fails if the handler never runs.
  bool may_sensitive = true, april_sensitive = false;
  std::string data, opened;
  std::vector<short> sunday, saturday;
  run("2008/05/13", [&](WSCbaseDialog*) {
    opened = shown();
    for (const char* b : {"calendardial_year_p3", "calendardial_year_p2", "calendardial_year_p1",
                          "calendardial_year_n1", "calendardial_year_n2", "calendardial_year_n3"})
      years.push_back(child(b)->getPropertyV("labelString").getString());
    may_sensitive = child("calendardial_month_5")->getSensitive();
    april_sensitive = child("calendardial_month_4")->getSensitive();
    data = grid()->getPropertyV("data").getString();
    // Seven rows: the header and six weeks. The colours of the two outer columns must hold for the
    // header too.
    for (long row = 0; row < 7; ++row) {
      sunday.push_back(grid()->getCellForeColor(0, row));
      saturday.push_back(grid()->getCellForeColor(6, row));
    }
  });
  EXPECT_EQ(opened, "2008/05");
  EXPECT_EQ(years, (std::vector<std::string>{"2005", "2006", "2007", "2009", "2010", "2011"}));
  EXPECT_FALSE(may_sensitive);
  EXPECT_TRUE(april_sensitive);
  // Seven header names, then four empty cells for Sunday to Wednesday, since the month begins on a
  // Thursday. Of the five commas at the end, the first closes the seventh name.
  std::string want = "\x93\xFA,\x8C\x8E,\x89\xCE,\x90\x85,\x96\xD8,\x8B\xE0,\x93\x79,,,,,";
  for (int d = 1; d <= 31; ++d) want += std::to_string(d) + ",";
  EXPECT_EQ(data, want);
  short red = WSGIappColorSet()->getColorNo("#ff0000"), blue = WSGIappColorSet()->getColorNo("#0000ff");
  EXPECT_EQ(sunday, std::vector<short>(7, red));
  EXPECT_EQ(saturday, std::vector<short>(7, blue));
}

TEST_F(Calendar, Moves) {
  // An empty or unreadable date opens on 1583/01. Month 27 of 2008 is two years and three months,
  // hence 2010/03. Going forward stops at year 9999, yet one step back from 1583/01 does reach
  // 1582/12. In the last case 2008 - 5 + 1 gives 2004.
  struct Case {
    const char* date;
    std::vector<const char*> commands;
    std::string want;
  } cases[] = {
      {"", {}, "1583/01"},
      {"x/y/z", {}, "1583/01"},
      {"2008/27/01", {}, "2010/03"},  // a month beyond 12 wraps whole
      {"2008/01/10", {"prevmonth"}, "2007/12"},
      {"9995/03/01", {"next10year"}, "9999/03"},
      {"1583/01/01", {"prevmonth"}, "1582/12"},
      {"2008/05/01", {"prev5year", "nextyear", "nextmonth"}, "2004/06"},
  };
  for (const Case& c : cases) {
    std::string got;
    run(c.date, [&](WSCbaseDialog*) {
      for (const char* command : c.commands) press(command);
      got = shown();
    });
    EXPECT_EQ(got, c.want) << c.date;
  }
}

// 1900 and 2100 divide by 100 but not by 400 and so have no leap day, while 2000 has one. The
// dates carry no day part.
TEST_F(Calendar, FebruaryLength) {
  struct Case {
    const char* date;
    std::string last;
  } cases[] = {{"2000/02", "29,"}, {"1900/02", "28,"}, {"2100/02", "28,"}, {"2008/02", "29,"}};
  for (const Case& c : cases) {
    std::string data;
    run(c.date, [&](WSCbaseDialog*) { data = grid()->getPropertyV("data").getString(); });
    // The data ends with the last day and a comma, so three characters are enough.
    EXPECT_EQ(data.substr(data.size() - 3), c.last) << c.date;
  }
}

TEST_F(Calendar, DayChoice) {
  // May 2008 begins on a Thursday: day 7 is Wednesday of the second week.
  EXPECT_EQ(run("2008/05/13", [](WSCbaseDialog*) { release_on(3, 2); }), "2008/05/07");
  // Each of these releases must leave the dialog open; run() then closes it, so the date comes
  // back empty.
  struct Case {
    int column, row;
    long button;
  } kept[] = {{3, 0, 0x100}, {0, 1, 0x100}, {3, 2, 0x400}};  // header, empty cell, right button
  for (const Case& c : kept) {
    bool visible = false;
    std::string got = run("2008/05/13", [&](WSCbaseDialog* d) {
      release_on(c.column, c.row, c.button);
      visible = d->getVisible();
    });
    EXPECT_TRUE(visible) << c.column << "," << c.row;
    EXPECT_EQ(got, "");
  }
}

// The era goes by the year alone: January 1989 is already year 01 of a new era, not year 64 of the
// one from 1926. Within an era the number is year - first year + 1, so 1988 gives 63. 1867 comes
// before the first era and stays Western. The literals are split because a hex escape would
// otherwise swallow the digits after it.
TEST_F(Calendar, ErasPerCaller) {
  struct Case {
    int year;
    std::string want;
  } cases[] = {{1867, "1867"},         {1868, "\x96\xBE" "01"}, {1912, "\x91\xE5" "01"},
               {1926, "\x8F\xBA" "01"}, {1988, "\x8F\xBA" "63"}, {1989, "\x95\xBD" "01"},
               {2018, "\x95\xBD" "30"}, {2019, "\x97\xDF" "01"}};
  for (const Case& c : cases) {
    std::string got;
    std::string date = std::to_string(c.year) + "/01/01";
    run(date.c_str(), [&](WSCbaseDialog*) {
      static_cast<WSCvtoggle*>(child("calendardial_wareki_radio"))->setStatus(true);
      got = shown();
    }, "era");
    EXPECT_EQ(got, c.want + "/01") << c.year;
  }
  std::string other, again;
  // The choice of era years is kept per caller: "other" still sees Western years, while "era" gets
  // era years without touching the radio button again.
  run("2019/01/01", [&](WSCbaseDialog*) { other = shown(); }, "other");
  run("2019/01/01", [&](WSCbaseDialog*) { again = shown(); }, "era");
  EXPECT_EQ(other, "2019/01");
  EXPECT_EQ(again, "\x97\xDF" "01/01");
  // Back to Western years for "era": shown at once, and kept for its next run.
  std::string western, kept;
  run("2019/01/01", [&](WSCbaseDialog*) {
    static_cast<WSCvtoggle*>(child("calendardial_seireki_radio"))->setStatus(true);
    western = shown();
  }, "era");
  run("2019/01/01", [&](WSCbaseDialog*) { kept = shown(); }, "era");
  EXPECT_EQ(western, "2019/01");
  EXPECT_EQ(kept, "2019/01");
}

TEST_F(Calendar, HighlightsDayCellsOnly) {
  // The two header values start out different, so the comparison below fails if the handler never
  // runs.
  short header_before = 0, header_after = 1, day = 0;
  run("2008/05/13", [&](WSCbaseDialog*) {
    header_before = grid()->getCellBackColor(3, 0);
    toolkit_test::move(grid(), 3 * 35 + 10, 10);
    header_after = grid()->getCellBackColor(3, 0);
    toolkit_test::move(grid(), 3 * 35 + 10, 2 * 25 + 10);
    day = grid()->getCellBackColor(3, 2);
    toolkit_test::move(0, 0);
    clock().advance(200);
  });
  EXPECT_EQ(header_after, header_before);
  EXPECT_EQ(day, WSGIappColorSet()->getColorNo("#a0a0a0"));
}

}  // namespace
