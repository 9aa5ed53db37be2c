/*
 * Drives the date label callbacks and the day menus as a user would, on a real toolkit window with
 * a fixed day. The fixture builds one label with an activation counter, and a modal hook plays the
 * user by filling in and hiding each dialog as it opens. The clock value, the counter and the hook
 * outlive a single test, so they are set afresh or cleared around each one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "support_env.h"
#include "telmar/KAV-datelabel.h"
#include "telmar/KAV-days.h"
#include "telmar/calendardial.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::clock;

int activations = 0;
std::time_t now = 0;
// Reads now at each call, so a test moves the day by assigning now, without installing the clock
// again.
std::time_t fixed_now() { return now; }
void on_activate(WSCbase*) { ++activations; }

// Today 2008-05-13 (local midnight in UTC) and a focused date label under the pointer.
class DateLabel : public ::testing::Test {
 protected:
  // Declared before the window so that UTC is in force from before the widgets are built until
  // after they are destroyed.
  ScopedTz tz{"UTC0"};
  WSCwindow window{nullptr, "w"};
  WSCvklabel* label = new WSCvklabel(&window, "d");
  void SetUp() override {
    now = 1210636800;  // 2008-05-13 00:00 UTC
    set_wall_clock(fixed_now);
    window.setPropertyV("width", 300);
    window.setPropertyV("height", 200);
    window.setVisible(true);
    label->setPropertyV("x", 10);
    label->setPropertyV("y", 10);
    label->setPropertyV("width", 100);
    label->setPropertyV("height", 20);
    label->setPropertyV("userString", "X");
    label->initialize();
    auto* p = new WSCprocedure("a", WSEV_ACTIVATE);
    p->setFunction(on_activate, "on_activate");
    label->addProcedure(p);
    toolkit_test::run_until_idle();
    // Cleared after the idle run so that activations caused by the set-up itself are not counted.
    activations = 0;
  }
  void TearDown() override {
    set_wall_clock(nullptr);
    toolkit_test::on_modal(nullptr);
    // Time moves on while the label and the dialogs still exist; they are destroyed only
    // afterwards.
    clock().advance(1000);
    // The calendar, the message box and the mapper's timer, made on first use.
    for (WSCbase* o : WSGIappObjectList()->getTopLevel())
      if (o != &window) WSGFdestroyWindow(o);
    toolkit_test::run_until_idle();
  }
  // The label focused under the pointer, as a click leaves it.
  void point_at() {
    toolkit_test::move(label, 5, 5);
    label->setFocus(true);
  }
  // The calendar, when it opens, answers with date.
  static void calendar_answers(const char* date) {
    // The lambda keeps only the pointer, so date must outlive the hook; callers pass string
    // literals. The date is stored before the dialog is hidden, so it is there when the waiting
    // code goes on.
    toolkit_test::on_modal([date](WSCbaseDialog* d) {
      d->setVariantData("date", date);
      d->setVisible(false);
    });
  }
};

// From 13 May, 10 August is 89 days ahead (18 + 30 + 31 + 10) and passes without a box; 11 August
// is 90 and is refused. Past days pass, however old.
TEST_F(DateLabel, NinetyDaysAheadIsRefused) {
  std::string box;
  toolkit_test::on_modal([&](WSCbaseDialog* d) {
    box = d->getPropertyV("titleString").getString();
    toolkit_test::answer(d, 1);
  });
  EXPECT_FALSE(is_illegal_days("X", "2008/08/10"));
  EXPECT_FALSE(is_illegal_days("X", "2001/01/01"));
  EXPECT_EQ(box, "");
  EXPECT_TRUE(is_illegal_days("X", "2008/08/11"));
  // Titles are compared as raw Shift-JIS bytes.
  EXPECT_EQ(box, "\x83\x47\x83\x89\x81\x5B");  // エラー
}

TEST_F(DateLabel, CalendarChoiceWritesFlashesAndActivates) {
  label->setPropertyV("labelString", "2008/05/13");
  point_at();
  calendar_answers("2008/05/07");
  datelabel(label);
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "2008/05/07");
  EXPECT_EQ(activations, 1);
  // Checked before the test clock moves, while the flash still holds the saved colours.
  EXPECT_EQ(label->getVariantData("orig_colors_is_set").getInt(), 1);
}

TEST_F(DateLabel, LimitedRefusesAndReopensAtTheRefusedMonth) {
  label->setPropertyV("labelString", "2008/05/13");
  point_at();
  std::vector<std::string> opened;
  std::string box;
  toolkit_test::on_modal([&](WSCbaseDialog* d) {
    // Two kinds of dialog reach this hook; whatever is not the calendar is taken as the error box.
    if (d != calendardial_object()) {
      box = d->getPropertyV("titleString").getString();
      toolkit_test::answer(d, 1);
      return;
    }
    opened.push_back(
        d->getChildInstance("calendardial_yearmonth_disp")->getPropertyV("labelString").getString());
    // The current opening is already recorded, so size 1 means the first one: it answers a day 90
    // ahead, the second a day 89 ahead.
    d->setVariantData("date", opened.size() == 1 ? "2008/08/11" : "2008/08/10");
    d->setVisible(false);
  });
  datelabel_limited(label);
  EXPECT_EQ(opened, (std::vector<std::string>{"2008/05", "2008/08"}));
  EXPECT_EQ(box, "\x83\x47\x83\x89\x81\x5B");  // エラー
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "2008/08/10");
  // The refused choice must not activate, so two answers give one activation.
  EXPECT_EQ(activations, 1);
  // The plain label takes the refused day.
  point_at();
  calendar_answers("2008/08/11");
  datelabel(label);
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "2008/08/11");
}

// The dates "2008/MM/DD" of month `month` from day `from` down to day `to`.
std::vector<std::string> days_down(int month, int from, int to) {
  std::vector<std::string> out;
  for (int d = from; d >= to; --d) {
    char text[16];
    std::snprintf(text, sizeof text, "2008/%02d/%02d", month, d);
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Today is the first of the 15 entries, so the last lies 14 days away and has the same weekday. In
// the third case 04:30 UTC is 00:30 EDT on 10 March; 86400 s earlier is 23:30 EST on 8 March,
// which would miss 9 March.
TEST_F(DateLabel, MenusListFifteenDaysFromDayNumbers) {
  const std::string tue = "(\x89\xCE)";  // (火)
  struct Case {
    const char* tz;
    std::time_t at;
    int step;
    std::vector<std::string> names;
    std::string first_label, last_label;
  } cases[] = {
      {"UTC0", 1210636800, -1, days_down(5, 13, 1) + days_down(4, 30, 29), "2008/05/13" + tue,
       "2008/04/29" + tue},
      {"UTC0", 1210636800, 1, {}, "2008/05/13" + tue, "2008/05/27" + tue},
      // 00:30 local on the day after a 23-hour day: stepping by 86400 s would repeat a date.
      {"EST5EDT,M3.2.0,M11.1.0", 1205123400, -1, days_down(3, 10, 1) + days_down(2, 29, 25),
       "2008/03/10(\x8C\x8E)", "2008/02/25(\x8C\x8E)"},  // (月)
  };
  for (const Case& c : cases) {
    ScopedTz zone(c.tz);
    now = c.at;
    auto* menu = new PirolPopupMenu(nullptr);
    testing::internal::CaptureStdout();
    _inner_prepopup(menu, c.step);
    testing::internal::GetCapturedStdout();
    std::vector<std::string> names, labels;
    for (const auto& item : menu->getItems()) {
      names.push_back(item.procedure);
      // The item carries the plain date as its procedure name; the map gives the shown text with
      // the weekday.
      labels.push_back((*menu->get_menumap())[item.procedure]);
    }
    // Must stop the test on a mismatch, because front() and back() below need a filled list.
    ASSERT_EQ(labels.size(), 15u) << c.tz;
    // An empty names list means that only the count and the end labels are checked.
    if (!c.names.empty()) {
      EXPECT_EQ(names, c.names) << c.tz;
    }
    EXPECT_EQ(labels.front(), c.first_label) << c.tz;
    EXPECT_EQ(labels.back(), c.last_label) << c.tz;
    WSGFdestroyWindow(menu);
  }
  // A menu choice arrives as the plain date; it is written and activates like a calendar choice.
  unknownrule_interpreter_callback(label, "2008/04/29");
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "2008/04/29");
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(label->getVariantData("orig_colors_is_set").getInt(), 0);  // no flash
}

}  // namespace
