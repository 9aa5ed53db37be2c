#include "platform/toolkit/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/backend.h"
#include "platform/toolkit/input.h"
#include "toolkit_test_support.h"

namespace {

// A shown menu at (100, 200), 80 px wide, with the items of `text`, thickness 0.
class Menu : public ::testing::Test {
 protected:
  void show(const std::string& text) {
    menu.setShadowThickness(0);
    menu.setPropertyV("menuItems", text);
    menu.setPropertyV("x", 100);
    menu.setPropertyV("y", 200);
    menu.setPropertyV("width", 80);
    menu.setVisible(true);
    toolkit_test::run_until_idle();
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& item : menu.getItems()) out.push_back(item.label);
    return out;
  }
  void point(long x, long y) {
    toolkit_test::move(x, y);
    menu.draw();
  }

  WSCpulldownMenuPopup menu{nullptr, "menu"};
};

TEST_F(Menu, ItemsAreLaidOutFromTheTopAndTheMarkFollowsThePointer) {
  menu.setPropertyV("menuItemHeight", 20);
  show(" A :a,SEPARATOR, B :b:ignored,C");
  EXPECT_EQ(labels(), (std::vector<std::string>{" A ", "SEPARATOR", " B ", "C"}));
  const auto& items = menu.getItems();
  EXPECT_EQ(items[2].procedure, "b");
  EXPECT_EQ(items[3].procedure, "");
  EXPECT_EQ(items[1].height, 0);  // a separator is 2t high
  EXPECT_EQ(items[2].top, 20);
  EXPECT_EQ(items[2].number, 1);  // separators are not counted
  menu.setShadowThickness(2);
  EXPECT_EQ(menu.getItems()[0].top, 2);
  EXPECT_EQ(menu.getItems()[1].height, 4);
  menu.setShadowThickness(0);

  point(150, 225);
  EXPECT_TRUE(menu.getItemSelected());
  EXPECT_STREQ(menu.getProcName(), "b");
  point(150, 205);
  EXPECT_STREQ(menu.getProcName(), "a");
  point(250, 205);  // beside the menu
  EXPECT_FALSE(menu.getItemSelected());
  EXPECT_STREQ(menu.getProcName(), "");
  point(150, 225);
  menu.clearSelected();
  EXPECT_FALSE(menu.getItemSelected());
}

TEST_F(Menu, AnInsensitiveItemIsNeverMarked) {
  show("a:x,SEPARATOR,b:y");
  menu.setItemSensitive(1, false);
  EXPECT_FALSE(menu.getItemSensitive(1));
  point(110, 225);
  EXPECT_FALSE(menu.getItemSelected());
  menu.setItemSensitive(1, true);
  point(110, 225);
  EXPECT_STREQ(menu.getProcName(), "y");
  menu.setItemSensitive(0, false);
  menu.setPropertyV("menuItems", "a:x");  // new items are all sensitive
  EXPECT_TRUE(menu.getItemSensitive(0));
}

TEST_F(Menu, ASubmenuCascadesBesideItsEntry) {
  show("a:x,sub:{p:1,q:{r:2},s:3},b:y");
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "sub", "b"}));
  const auto& items = menu.getItems();
  EXPECT_TRUE(items[1].submenu);
  EXPECT_EQ(items[1].items, "p:1,q:{r:2},s:3");
  EXPECT_EQ(items[2].number, 4);  // the submenu's own entries are numbered too

  // On "sub": its submenu opens beside it (the items "p", "q" and "s"; one character and a
  // space wide, 30 more for "q"'s own submenu); the entry chooses nothing.
  point(110, 225);
  EXPECT_FALSE(menu.getItemSelected());
  EXPECT_TRUE(menu.getOnSubmenuEntry());
  EXPECT_EQ(menu.getOpenIndex(), 1);
  WSCpulldownMenuPopup* sub = menu.getOpenSubmenu();
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->getVisible());
  const WSCrect r = sub->getAbsoluteRect();
  EXPECT_EQ((std::vector<long>{r.x, r.y, r.width, r.height}),
            (std::vector<long>{180, 220, 8 + 8 + 30, 60}));
  // Into it: its items are marked, and the mark is the menu's.
  point(190, 225);
  EXPECT_STREQ(menu.getProcName(), "1");
  EXPECT_FALSE(menu.getOnSubmenuEntry());
  point(190, 245);  // "q" opens its own submenu
  EXPECT_TRUE(menu.getOnSubmenuEntry());
  ASSERT_NE(sub->getOpenSubmenu(), nullptr);
  EXPECT_EQ(sub->getOpenSubmenu()->getAbsoluteRect().x, 180 + 46);
  point(230, 245);
  EXPECT_STREQ(menu.getProcName(), "2");
  // Off every item the submenus stay; on another item of the menu they close.
  point(600, 600);
  EXPECT_FALSE(menu.getItemSelected());
  EXPECT_TRUE(sub->getVisible());
  point(110, 245);
  EXPECT_STREQ(menu.getProcName(), "y");
  EXPECT_FALSE(sub->getVisible());
  EXPECT_EQ(menu.getOpenSubmenu(), nullptr);

  // An entry greyed in the menu is greyed in its submenu; a greyed submenu entry opens nothing.
  menu.setItemSensitive(3, false);  // "s"
  point(110, 225);
  point(190, 265);
  EXPECT_FALSE(menu.getItemSelected());
  menu.clearSelected();
  EXPECT_FALSE(sub->getVisible());
  menu.setItemSensitive(1, false);
  point(110, 225);
  EXPECT_EQ(menu.getOpenSubmenu(), nullptr);
  menu.setItemSensitive(1, true);

  // Where the screen ends the submenu opens to the left, and up.
  menu.setPropertyV("x", 1200);
  menu.setPropertyV("y", 990);
  point(1210, 1015);
  ASSERT_NE(menu.getOpenSubmenu(), nullptr);
  EXPECT_EQ(sub->getAbsoluteRect().x, 1200 - 46);
  EXPECT_EQ(sub->getAbsoluteRect().y, 1024 - 60);
  // Hidden with the menu; new items close it.
  menu.setVisible(false);
  EXPECT_FALSE(sub->getVisible());
  menu.setVisible(true);
  menu.setPropertyV("menuItems", "a:x");
  EXPECT_EQ(menu.getOpenSubmenu(), nullptr);
  EXPECT_FALSE(sub->getVisible());
}

TEST_F(Menu, MalformedTextsGivePlainItems) {
  struct Case {
    std::string text;
    std::size_t items;
  };
  std::string deep = "s:";
  for (int i = 0; i < 10; ++i) deep += "{";
  deep += "a";
  for (int i = 0; i < 10; ++i) deep += "}";
  const std::vector<Case> cases = {
      {"{", 1}, {"s:{a,b", 2}, {deep, 1}, {",,,", 4}, {":::,:", 2}, {std::string(100 * 1024, 'x'), 1},
  };
  for (const Case& c : cases) {
    show(c.text);
    EXPECT_EQ(menu.getItems().size(), c.items) << c.text.substr(0, 40);
    for (const auto& item : menu.getItems()) EXPECT_FALSE(item.submenu) << c.text.substr(0, 40);
  }
}

bool close_handled = false;
long closes_asked = 0;

bool hook(long, unsigned message, long*) {
  if (message == platform::toolkit::WS_MSG_CLOSE) ++closes_asked;
  return close_handled;
}

TEST(WindowProcHook, AHandledCloseRequestSkipsTheWindowsOwnHandling) {
  WSCwindow window(nullptr, "w");
  platform::toolkit::set_window_proc_hook(hook);
  toolkit_test::close(&window);  // no native window yet: the hook is not asked
  EXPECT_EQ(closes_asked, 0);
  window.setVisible(true);
  toolkit_test::run_until_idle();
  close_handled = true;
  toolkit_test::close(&window);
  EXPECT_TRUE(window.getVisible());
  close_handled = false;
  toolkit_test::close(&window);
  EXPECT_FALSE(window.getVisible());
  EXPECT_EQ(closes_asked, 2);
  platform::toolkit::set_window_proc_hook(nullptr);
}

}  // namespace
