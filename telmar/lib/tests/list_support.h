// A shown window holding a list, for the list, tree and balloon tests; it removes what the lists
// and balloons left (item data, the balloon window, pending steps) when the test ends.
#ifndef TELMAR_SUPPORT_TESTS_LIST_SUPPORT_H
#define TELMAR_SUPPORT_TESTS_LIST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "telmar/KAV-balloonhelp.h"
#include "telmar/KAV-wrapper.h"
#include "toolkit_test_support.h"

class ListTest : public ::testing::Test {
 public:
  static void place(WSCbase* w, long x, long y, long width, long height) {
    w->setPropertyV("x", x);
    w->setPropertyV("y", y);
    w->setPropertyV("width", width);
    w->setPropertyV("height", height);
  }

 protected:
  // A window at (100, 100), 400 x 300, shown, and a list at (10, 10) in it, 200 x 200, rows of
  // 20 px.
  void SetUp() override {
    window = new WSCwindow(nullptr, "w");
    place(window, 100, 100, 400, 300);
    window->setVisible(true);
    list = new WSClist(window, "list");
    place(list, 10, 10, 200, 200);
    list->initialize();
    toolkit_test::run_until_idle();
  }
  void TearDown() override {
    MyBalloon::hide();
    for (WSClist* l : {list, other})
      if (l) ListWrapperBase(l).clearall();
    toolkit_test::clock().advance(5000);  // pending scrolls, flashes, balloon steps, the mapper
    WSGFdestroyWindow(window);
    WSCwindow *balloon = nullptr, *owner = nullptr;
    get_balloonhelp_info(&balloon, &owner);
    WSGFdestroyWindow(balloon);
    toolkit_test::run_until_idle();
  }
  // The items' texts in list order.
  static std::vector<std::string> texts(WSClist* l) {
    std::vector<std::string> out;
    for (long i = 0; i < l->getNum(); ++i)
      out.push_back(l->getLabel(i)->getPropertyV("labelString").getString());
    return out;
  }
  // Adds items with the texts at the end.
  static void fill(WSClist* l, const std::vector<std::string>& items) {
    for (const std::string& text : items) ListWrapper(l).add_item(text.c_str(), -1);
    toolkit_test::run_until_idle();
  }

  WSCwindow* window = nullptr;
  WSClist* list = nullptr;
  WSClist* other = nullptr;  // a second list a test may make in window
};

#endif  // TELMAR_SUPPORT_TESTS_LIST_SUPPORT_H
