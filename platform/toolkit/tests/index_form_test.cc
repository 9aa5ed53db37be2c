#include "platform/toolkit/index_form.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/toolkit/dialog.h"
#include "toolkit_test_support.h"

namespace {

int changes = 0;
void count_change(WSCbase*) { ++changes; }

// A window holding a 300 x 200 index form with pages "one", "second" and a kanji "頁" (two
// bytes), placed after the strip of tabs.
struct Pages {
  WSCwindow window{nullptr, "w"};
  WSCindexForm* form = new WSCindexForm(&window, "index");
  std::vector<WSCbase*> pages;
  explicit Pages(long orientation) {
    changes = 0;
    form->setPropertyV("orientation", orientation);
    form->setPropertyV("width", 300);
    form->setPropertyV("height", 200);
    for (const char* label : {"one", "second", "\x95\xC5"}) {
      auto* page = new WSCform(form, label);
      page->setPropertyV("labelString", label);
      pages.push_back(page);
    }
    new WSCdialog(form, "not a page");
    auto* p = new WSCprocedure("changed", WSEV_VALUE_CH);
    p->setFunction(count_change, "count_change");
    form->addProcedure(p);
    for (WSCbase* page : pages) {
      page->setPropertyV(orientation == 0 ? "y" : "x", form->getIndexSize());
      page->setPropertyV("width", 300 - (orientation == 0 ? 0 : form->getIndexSize()));
      page->setPropertyV("height", 200 - (orientation == 0 ? form->getIndexSize() : 0));
    }
    window.setPropertyV("width", 300);
    window.setPropertyV("height", 200);
    window.setVisible(true);
    toolkit_test::run_until_idle();
  }
  std::vector<bool> shown() const {
    std::vector<bool> out;
    for (WSCbase* page : pages) out.push_back(page->getVisible());
    return out;
  }
  WSCrect tab(long index) const {
    WSCrect r;
    EXPECT_TRUE(form->getTabRect(index, r)) << index;
    return r;
  }
};

// x, y, width and height.
using Box = std::array<short, 4>;
Box box(const WSCrect& r) { return {r.x, r.y, r.width, r.height}; }

TEST(IndexForm, TabsStandAlongTheTopOrDownTheLeftSide) {
  struct Case {
    long orientation;
    long depth;
    std::vector<Box> tabs;
  } cases[] = {
      // 8 px a byte, 16 px of padding; the default font 12 px high, 8 more.
      {0, 20, {{0, 0, 40, 20}, {40, 0, 64, 20}, {104, 0, 32, 20}}},
      {1, 64, {{0, 0, 64, 20}, {0, 20, 64, 20}, {0, 40, 64, 20}}},
  };
  for (const Case& c : cases) {
    Pages p(c.orientation);
    EXPECT_EQ(p.form->getPages(), p.pages);
    EXPECT_EQ(p.form->getIndexSize(), c.depth);
    for (long i = 0; i < 3; ++i) EXPECT_EQ(box(p.tab(i)), c.tabs[i]) << c.orientation << " " << i;
    WSCrect none;
    EXPECT_FALSE(p.form->getTabRect(3, none));
    EXPECT_FALSE(p.form->getTabRect(-1, none));
  }
}

TEST(IndexForm, OnePageShowsAtATimeChosenByItsTab) {
  Pages p(0);
  // Made before the window: the first page shows once the window exists.
  EXPECT_EQ(p.shown(), (std::vector<bool>{true, false, false}));
  WSCrect second = p.tab(1);
  toolkit_test::click_at(p.form, second.x + 3, second.y + 3);
  EXPECT_EQ(p.form->getValue(), 1);
  EXPECT_EQ(p.shown(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(changes, 1);
  // The right button, the strip past the last tab and the tab shown change nothing.
  WSCrect third = p.tab(2);
  toolkit_test::click_at(p.form, third.x + 3, third.y + 3, 0x400);
  toolkit_test::click_at(p.form, third.x + third.width + 5, 3);
  toolkit_test::click_at(p.form, second.x + 3, second.y + 3);
  EXPECT_EQ(p.form->getValue(), 1);
  EXPECT_EQ(changes, 1);
  // From code, as a property; an index without a page is refused.
  EXPECT_EQ(p.form->setPropertyV("value", 2), 0);
  EXPECT_EQ(p.form->getPropertyV("value").getLong(), 2);
  EXPECT_EQ(p.shown(), (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(p.form->setValue(3));
  EXPECT_FALSE(p.form->setValue(-1));
  EXPECT_EQ(p.form->getValue(), 2);
  EXPECT_EQ(changes, 2);
  EXPECT_STREQ(WSCbase::getNewInstance("WSCindexForm", &p.window, "made")->getClassName(),
               "WSCindexForm");
}

}  // namespace
