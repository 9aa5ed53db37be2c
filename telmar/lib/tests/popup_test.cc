#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_support.h"
#include "telmar/KAV-PirolPopupMenu.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-mapper.h"

namespace {

using toolkit_test::clock;

std::vector<std::string> popup_ran;  // what the rules and interpreters did, in order
WSCbase* seen_widget = nullptr;      // the widget a widget rule was given

void rule_a() { popup_ran.push_back("a"); }
void rule_b() { popup_ran.push_back("b"); }
void rule_x(void* tag) { popup_ran.push_back(static_cast<const char*>(tag)); }
void rule_widget(WSCbase* w) {
  seen_widget = w;
  popup_ran.push_back("widget");
}
void interpret(WSCbase* client, std::string name) {
  seen_widget = client;
  popup_ran.push_back("?" + name);
}
void interpret_label(WSCbase*, std::string label, std::string name) {
  popup_ran.push_back("?" + label + "/" + name);
}

// A window with a list (ListTest), a label "client" at (10, 230) in it, and a PirolPopupMenu.
class Popup : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    popup_ran.clear();
    seen_widget = nullptr;
    client = new WSCvlabel(window, "client");
    place(client, 250, 10, 100, 20);
    client->initialize();
    other_label = new WSCvlabel(window, "other");
    place(other_label, 250, 100, 100, 20);
    other_label->initialize();
    menu = new PirolPopupMenu(nullptr);
    toolkit_test::run_until_idle();
  }
  void TearDown() override {
    clock().advance(100);
    WSGFdestroyWindow(menu);
    ListTest::TearDown();
    // The check timer, made on first use.
    std::vector<WSCbase*> rest = WSGIappObjectList()->getTopLevel();
    for (WSCbase* o : rest) WSGFdestroyWindow(o);
    toolkit_test::run_until_idle();
  }
  // A right click on the client: the menu stays open.
  void right_click() {
    toolkit_test::move(client, 5, 5);
    toolkit_test::click(WS_MOUSE_BTN3);
  }
  // The pointer to the middle of item i of the menu, or of one of its submenus.
  void point_at(std::size_t i, const WSCpulldownMenuPopup* in = nullptr) {
    if (!in) in = menu;
    WSCrect r = in->getAbsoluteRect();
    const auto& item = in->getItems()[i];
    toolkit_test::move(r.x + r.width / 2, r.y + item.top + item.height / 2);
  }
  // Chooses item i by a right click and a left click on it.
  void choose(std::size_t i) {
    right_click();
    point_at(i);
    toolkit_test::click();
  }
  static bool modal_is(WSCbase* w) { return WSGIappDev()->getModalClient() == w; }

  WSCvlabel* client = nullptr;
  WSCvlabel* other_label = nullptr;
  PirolPopupMenu* menu = nullptr;
};

TEST_F(Popup, MenuTextMapAndRules) {
  menu->setmenu("A:a,SEP,B:b,SEPARATOR,C,D:d");
  EXPECT_EQ(menu->getPropertyV("menuItems").getString(),
            " A :a,SEPARATOR, B :b,SEPARATOR, C :, D :d");
  EXPECT_EQ((*menu->get_menumap())["a"], "A");
  EXPECT_EQ((*menu->get_menumap())["b"], "B");
  menu->addrule("a", rule_a);
  menu->addrule("a", rule_b);  // bound already: ignored
  menu->addrule("", rule_b);   // no name: ignored
  menu->addrule("b", nullptr, rule_widget);
  menu->registerClient(client, 0);
  choose(0);
  EXPECT_TRUE(popup_ran.empty());  // 10 ms later, not before
  clock().advance(9);
  EXPECT_TRUE(popup_ran.empty());
  clock().advance(1);
  EXPECT_EQ(popup_ran, (std::vector<std::string>{"a"}));
  choose(2);
  clock().advance(10);
  EXPECT_EQ(seen_widget, client);  // a widget rule without a widget gets the client
  choose(4);                // "C": no rule, no interpreter
  clock().advance(10);
  EXPECT_EQ(popup_ran, (std::vector<std::string>{"a", "widget"}));
  menu->set_unknownrule_interpreter_function(interpret);
  menu->set_unknownrule_interpreter_function(interpret_label);
  choose(4);  // an item without a name runs nothing
  choose(5);
  EXPECT_EQ(popup_ran, (std::vector<std::string>{"a", "widget", "?d", "?D/d"}));
  EXPECT_EQ(seen_widget, client);

  // Two items named x run one rule and are greyed together; setmenu keeps the rules.
  menu->setmenu("X1:x,Y:y,X2:x,A:a");
  menu->addrule("x", rule_x, const_cast<char*>("x"));
  popup_ran.clear();
  choose(0);
  choose(2);
  clock().advance(10);
  EXPECT_EQ(popup_ran, (std::vector<std::string>{"x", "x"}));
  menu->rule_sensitive("x", 0);
  EXPECT_FALSE(menu->getItemSensitive(0));
  EXPECT_TRUE(menu->getItemSensitive(1));
  EXPECT_FALSE(menu->getItemSensitive(2));
  menu->sensitive_all(1);
  EXPECT_TRUE(menu->getItemSensitive(0));
  choose(3);
  clock().advance(10);
  EXPECT_EQ(popup_ran.back(), "a");
}

TEST_F(Popup, LaysItselfOutAtThePointer) {
  menu->setmenu("A:a,SEP,B:b");
  struct Case {
    long px, py, x, y;
  };
  for (const Case& c : {Case{1250, 100, 1169, 100}, Case{100, 100, 103, 100},
                        Case{100, 1000, 103, 984}}) {
    toolkit_test::move(c.px, c.py);
    ASSERT_EQ(menu->popup(), 0);
    EXPECT_EQ(menu->popup(), -1);  // one menu at a time
    EXPECT_EQ(menu->getPropertyV("width").getLong(), 80);  // "SEPARATOR" and a space
    EXPECT_EQ(menu->getPropertyV("height").getLong(), 40);
    EXPECT_EQ(menu->getPropertyV("x").getLong(), c.x) << c.px;
    EXPECT_EQ(menu->getPropertyV("y").getLong(), c.y) << c.py;
    EXPECT_TRUE(menu->getVisible());
    menu->popdown();
    EXPECT_FALSE(menu->getVisible());
  }
  menu->setmenu("A:a,S:{p:1,q:2}");
  toolkit_test::move(100, 100);
  menu->popup();
  EXPECT_EQ(menu->getPropertyV("width").getLong(), 8 * 3 + 8 + 30);
  menu->popdown();
}

TEST_F(Popup, TheCycleOfARegisteredClient) {
  menu->setmenu("A:a,B:b");
  menu->addrule("a", rule_a);
  menu->addrule("b", rule_b);
  menu->regist(client);
  WSCwindow* raised = nullptr;

  // Right click: up, holding the grab and the input.
  toolkit_test::move(client, 5, 5);
  toolkit_test::press(WS_MOUSE_BTN3);
  EXPECT_TRUE(MyPopupMenu::now_popuped());
  clock().advance(2);
  toolkit_test::release(WS_MOUSE_BTN3);
  clock().advance(2);
  EXPECT_TRUE(menu->getVisible());
  EXPECT_TRUE(menu->grab_held());
  EXPECT_TRUE(client->getMouseGrabed());
  EXPECT_TRUE(modal_is(client));
  EXPECT_EQ(menu->client(), client);
  EXPECT_EQ(client->getUserData("WS-PM-POPUPED"), reinterpret_cast<void*>(1));
  // No balloon starts meanwhile.
  balloonhelp(other_label);
  toolkit_test::move(other_label, 5, 5);
  clock().advance(800);
  WSCwindow* balloon = nullptr;
  get_balloonhelp_info(&balloon, &raised);
  EXPECT_TRUE(!balloon || !balloon->getVisible());

  // A left click on "b": closed, grab and input given back, "b" 10 ms later.
  point_at(1);
  toolkit_test::press();
  clock().advance(2);
  toolkit_test::release();
  EXPECT_FALSE(menu->getVisible());
  EXPECT_FALSE(client->getMouseGrabed());
  EXPECT_FALSE(client->getOutSideMouseRelease());
  EXPECT_TRUE(modal_is(nullptr));
  EXPECT_TRUE(popup_ran.empty());
  EXPECT_TRUE(MyPopupMenu::now_popuped());  // until the check timer sees the cycle end
  clock().advance(10);
  EXPECT_EQ(popup_ran, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(MyPopupMenu::now_popuped());
  EXPECT_EQ(WSGIappKeyboard()->getGlobalKeyHook(), get_default_keyhook());

  // A click outside every item closes it and runs nothing.
  right_click();
  clock().advance(2);
  toolkit_test::click_at(other_label, 5, 5);
  clock().advance(20);
  EXPECT_FALSE(menu->getVisible());
  EXPECT_EQ(popup_ran.size(), 1u);
  EXPECT_FALSE(MyPopupMenu::now_popuped());

  // Press, drag onto "a", release: "a" 10 ms later.
  toolkit_test::move(client, 5, 5);
  toolkit_test::press(WS_MOUSE_BTN3);
  clock().advance(2);
  point_at(0);
  toolkit_test::release(WS_MOUSE_BTN3);
  EXPECT_FALSE(menu->getVisible());
  clock().advance(10);
  EXPECT_EQ(popup_ran, (std::vector<std::string>{"b", "a"}));

  // A key while up closes it; nothing runs.
  right_click();
  clock().advance(2);
  point_at(0);
  toolkit_test::key(WSK_CHAR + 'q');
  EXPECT_FALSE(menu->getVisible());
  EXPECT_TRUE(modal_is(nullptr));
  clock().advance(20);
  EXPECT_EQ(popup_ran.size(), 2u);
  EXPECT_FALSE(MyPopupMenu::now_popuped());
}

TEST_F(Popup, ASubmenuCascadesAndOneOfItsItemsRuns) {
  menu->setmenu("A:a,S:{,P:p,Q:q},B:b");
  EXPECT_EQ(menu->getPropertyV("menuItems").getString(), " A :a, S :{, P :p, Q :q}, B :b");
  for (const char* name : {"a", "p", "q", "b"}) menu->addrule(name, rule_x, const_cast<char*>(name));
  menu->regist(client);

  // A right click, then the pointer on "S": its submenu opens beside it; a click on "S" keeps
  // everything open, and resting on "Q" runs nothing until a click chooses it.
  right_click();
  clock().advance(2);
  point_at(1);
  const WSCpulldownMenuPopup* sub = menu->getOpenSubmenu();
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->getVisible());
  const WSCrect r = menu->getAbsoluteRect(), s = sub->getAbsoluteRect();
  EXPECT_EQ(s.x, r.x + r.width);
  EXPECT_EQ(s.y, r.y + menu->getItems()[1].top);
  EXPECT_EQ(s.height, 40);
  toolkit_test::click();
  clock().advance(5);
  EXPECT_TRUE(menu->getVisible());
  EXPECT_TRUE(sub->getVisible());
  point_at(1, sub);
  clock().advance(5);
  EXPECT_TRUE(menu->getVisible());
  EXPECT_STREQ(menu->getProcName(), "q");
  toolkit_test::click();
  EXPECT_FALSE(menu->getVisible());
  EXPECT_FALSE(sub->getVisible());
  EXPECT_TRUE(modal_is(nullptr));
  clock().advance(20);
  EXPECT_EQ(popup_ran, (std::vector<std::string>{"q"}));
  EXPECT_FALSE(MyPopupMenu::now_popuped());

  // Press, drag over "S" into its submenu onto "P", release: "P" runs.
  toolkit_test::move(client, 5, 5);
  toolkit_test::press(WS_MOUSE_BTN3);
  clock().advance(2);
  point_at(1);
  ASSERT_EQ(menu->getOpenSubmenu(), sub);
  point_at(0, sub);
  toolkit_test::release(WS_MOUSE_BTN3);
  EXPECT_FALSE(menu->getVisible());
  clock().advance(20);
  EXPECT_EQ(popup_ran, (std::vector<std::string>{"q", "p"}));

  // A key, or a click outside, while the submenu is open closes everything; nothing runs.
  right_click();
  clock().advance(2);
  point_at(1);
  toolkit_test::key(WSK_CHAR + 'q');
  EXPECT_FALSE(menu->getVisible());
  clock().advance(20);
  right_click();
  clock().advance(2);
  point_at(1);
  toolkit_test::click_at(other_label, 5, 5);
  EXPECT_FALSE(menu->getVisible());
  EXPECT_EQ(menu->getOpenSubmenu(), nullptr);
  clock().advance(20);
  EXPECT_EQ(popup_ran.size(), 2u);
  EXPECT_FALSE(MyPopupMenu::now_popuped());
}

TEST_F(Popup, TheWindowMapperRaisesNothingDuringACycle) {
  menu->setmenu("A:a");
  menu->regist(client);
  auto* pushed = new WSCwindow(nullptr, "pushed");
  auto* p = new WSCprocedure("new_ep", WSEV_VISIBLE_CH);
  p->setFunction(mapper_push, "mapper_push");
  pushed->addProcedure(p);
  right_click();
  pushed->setVisible(true);
  clock().advance(400);
  ASSERT_TRUE(MyPopupMenu::now_popuped());
  EXPECT_NE(pushed->getMapStatus(), 3);
  toolkit_test::key(WSK_Escape);
  clock().advance(400);
  EXPECT_FALSE(MyPopupMenu::now_popuped());
  EXPECT_EQ(pushed->getMapStatus(), 3);
  pushed->setVisible(false);
  clock().advance(1000);
  WSGFdestroyWindow(pushed);
}

TEST_F(Popup, ARightPressOnAListRowSelectsIt) {
  fill(list, {"r0", "r1"});
  menu->setmenu("A:a");
  menu->regist(list);
  fill(list, {"r2", "r3"});  // rows added later join too
  toolkit_test::move(list->getLabel(3), 5, 5);
  toolkit_test::press(WS_MOUSE_BTN3);
  EXPECT_NE(list->getSelectPos(), 3);
  clock().advance(1);
  EXPECT_EQ(list->getSelectPos(), 3);
  EXPECT_TRUE(menu->getVisible());  // the menu is already up
  toolkit_test::release(WS_MOUSE_BTN3);
  toolkit_test::key(WSK_Escape);
  clock().advance(20);
  EXPECT_FALSE(menu->getVisible());
  EXPECT_FALSE(MyPopupMenu::now_popuped());
}

TEST_F(Popup, AClientDeletedWhileItsMenuHoldsTheGrab) {
  menu->setmenu("A:a");
  menu->addrule("a", rule_a);
  auto* keeper = new WSCvlabel(window, "keeper");
  WSGIappDev()->setModalClient(window);
  menu->regist(client);
  right_click();
  clock().advance(2);
  ASSERT_TRUE(modal_is(client));
  point_at(0);
  WSGFdestroyWindow(client);
  client = nullptr;
  EXPECT_FALSE(menu->getVisible());
  EXPECT_TRUE(modal_is(window));  // the saved modal client is back
  toolkit_test::click_at(other_label, 5, 5);
  clock().advance(20);
  EXPECT_TRUE(popup_ran.empty());
  EXPECT_FALSE(MyPopupMenu::now_popuped());
  WSGIappDev()->setModalClient(nullptr);
  WSGFdestroyWindow(keeper);
}

TEST_F(Popup, AMenuDeletedWhileItHoldsTheGrabGivesItBack) {
  menu->setmenu("A:a");
  menu->regist(client);
  right_click();
  ASSERT_TRUE(client->getMouseGrabed());
  WSGFdestroyWindow(menu);
  menu = nullptr;
  EXPECT_FALSE(client->getMouseGrabed());
  EXPECT_FALSE(client->getOutSideMousePress());
  EXPECT_TRUE(modal_is(nullptr));
  EXPECT_EQ(client->getUserData("PM-SERVER"), nullptr);
  toolkit_test::click_at(other_label, 5, 5);
  clock().advance(20);
  EXPECT_FALSE(MyPopupMenu::now_popuped());
}

TEST_F(Popup, ARuleWhoseWidgetWentRunsNothing) {
  menu->setmenu("A:a,B:b");
  auto* target = new WSCvlabel(window, "target");
  menu->addrule("a", target, rule_widget);
  menu->addrule("b", nullptr, rule_widget);
  menu->registerClient(client, 0);
  choose(0);
  WSGFdestroyWindow(target);
  clock().advance(10);
  choose(1);
  WSGFdestroyWindow(client);
  client = nullptr;
  clock().advance(10);
  EXPECT_TRUE(popup_ran.empty());
}

TEST_F(Popup, MalformedMenuTextsArePlainItems) {
  std::string deep = "d:";
  for (int i = 0; i < 10; ++i) deep += "{";
  deep += "a";
  for (int i = 0; i < 10; ++i) deep += "}";
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"{", 1}, {deep, 1}, {",,,", 4}, {":,::,:::", 3}, {std::string(100 * 1024, 'y'), 1}};
  for (const auto& [text, n] : cases) {
    menu->setmenu(text);
    EXPECT_EQ(menu->getItems().size(), n) << text.substr(0, 30);
    toolkit_test::move(100, 100);
    EXPECT_EQ(menu->popup(), 0);
    menu->popdown();
  }
}

TEST_F(Popup, TheClassIsKnownByName) {
  WSCbase* made = WSCbase::getNewInstance("MyPopupMenu", nullptr, "m");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->cast("MyPopupMenu"), made);
  EXPECT_EQ(made->cast("WSCpulldownMenuPopup"), made);
  EXPECT_STREQ(made->getClassName(), "MyPopupMenu");
  made->setPropertyV("client", static_cast<void*>(client));
  EXPECT_EQ(made->getPropertyV("client").getPointer(), client);
  EXPECT_EQ(static_cast<MyPopupMenu*>(made)->client(), client);
  WSGFdestroyWindow(made);
  WSCbase* created = WSCtypeServer::find("MyPopupMenu")->create(nullptr);
  ASSERT_NE(created, nullptr);
  WSGFdestroyWindow(created);
}

}  // namespace
