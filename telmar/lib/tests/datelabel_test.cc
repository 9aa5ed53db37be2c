#include <gtest/gtest.h>

#include <string>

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
std::time_t fixed_now() { return now; }
void on_activate(WSCbase*) { ++activations; }

// Today 2008-05-13 (local midnight in UTC) and a focused date label under the pointer.
class DateLabel : public ::testing::Test {
 protected:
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
    activations = 0;
  }
  void TearDown() override {
    set_wall_clock(nullptr);
    toolkit_test::on_modal(nullptr);
    clock().advance(1000);
    // The calendar, the message box and the mapper's timer, made on first use.
    for (WSCbase* o : WSGIappObjectList()->getTopLevel())
      if (o != &window) WSGFdestroyWindow(o);
    toolkit_test::run_until_idle();
  }
};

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
  EXPECT_EQ(box, "\x83\x47\x83\x89\x81\x5B");  // エラー
}

TEST_F(DateLabel, CalendarChoiceWritesFlashesAndActivates) {
  label->setPropertyV("labelString", "2008/05/13");
  toolkit_test::move(label, 5, 5);
  label->setFocus(true);
  toolkit_test::on_modal([](WSCbaseDialog* d) {
    d->setVariantData("date", "2008/05/07");
    d->setVisible(false);
  });
  datelabel(label);
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "2008/05/07");
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(label->getVariantData("orig_colors_is_set").getInt(), 1);
}

TEST_F(DateLabel, PastMenuFromDayNumbers) {
  struct Case {
    const char* tz;
    std::time_t at;
    std::string first, third;
  } cases[] = {
      {"UTC0", 1210636800, "2008/05/13", "2008/05/11"},
      // 00:30 local on the day after a 23-hour day: stepping by 86400 s would repeat a date.
      {"EST5EDT,M3.2.0,M11.1.0", 1205123400, "2008/03/10", "2008/03/08"},
  };
  for (const Case& c : cases) {
    ScopedTz zone(c.tz);
    now = c.at;
    auto* menu = new PirolPopupMenu(nullptr);
    testing::internal::CaptureStdout();
    _inner_prepopup(menu, -1);
    testing::internal::GetCapturedStdout();
    auto& map = *menu->get_menumap();
    EXPECT_EQ(map.size(), 15u);
    EXPECT_EQ(map.count(c.first), 1u) << c.tz;
    EXPECT_EQ(map.count(c.third), 1u) << c.tz;
    WSGFdestroyWindow(menu);
  }
  unknownrule_interpreter_callback(label, "2008/04/29");
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "2008/04/29");
  EXPECT_EQ(activations, 1);
}

}  // namespace
