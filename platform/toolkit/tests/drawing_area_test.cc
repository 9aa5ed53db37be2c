/*
 * Checks how a drawing area turns drawing calls into a list of recorded operations. A small
 * subclass paints its lines from its expose handler, between beginDraw and endDraw, and the tests
 * compare getOperations with the list they expect or watch a ChangeLog, set as the backend, for
 * the news a redraw sends. Other tests call the drawing methods directly on an area without a
 * window, so that refused calls, a restarted drawing and the bound show without an expose. A test
 * that needs an expose has to show the window and then run the loop until idle.
 */
#include "platform/toolkit/drawing_area.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/color.h"
#include "platform/toolkit/widget.h"
#include "toolkit_test_support.h"

namespace {

// An area that paints its lines as a balloon does: a background, then per line a box and its
// text, each line 20 px below the one before.
class LinesArea : public WSCvdrawingArea {
 public:
  using WSCvdrawingArea::WSCvdrawingArea;
  std::vector<std::string> lines;
  int exposures = 0;
  void onExpose(const WSCrect& r) override {
    ++exposures;
    beginDraw();
    short width = getRect().width;
    setBackColor("#e5e55e");
    short y = 0;
    for (const std::string& line : lines) {
      // The box keeps 2 px clear on either side and is 18 px high in a step of 20, so boxes of
      // neighbouring lines do not touch.
      fillRect(2, y + 2, width - 4, 18, "#e5e55e");
      drawString(4, y + 6, width - 8, 14, 1, "#000000", line.c_str());
      y += 20;
    }
    endDraw();
    WSCvdrawingArea::onExpose(r);
  }
};

TEST(DrawingArea, RecordsWhatItsExposeDraws) {
  auto* window = new WSCwindow(nullptr, "w");
  auto* area = new LinesArea(window, "a");
  // The handler reads its width when it is exposed, so this gives boxes of 100 - 4 = 96 px and
  // texts of 100 - 8 = 92 px.
  area->setPropertyV("width", 100);
  area->lines = {"one", "\x82\xa0"};
  window->setVisible(true);
  EXPECT_TRUE(area->getOperations().empty()) << "nothing before the window is made";
  toolkit_test::run_until_idle();
  short background = WSGIappColorSet()->getColorNo("#e5e55e");
  // The handler draws with "#000000"; the comparison holds only because both spellings give one
  // colour number.
  short black = WSGIappColorSet()->getColorNo("black");
  using Op = WSCdrawOperation;
  // One background, then two operations per line: for line i the box is at 1 + 2i and the text at
  // 2 + 2i.
  std::vector<Op> expected(5);
  expected[0].kind = Op::BACKGROUND;
  expected[0].color = background;
  for (int i = 0; i < 2; ++i) {
    Op& box = expected[1 + 2 * i];
    box.kind = Op::FILL_RECT;
    box.color = background;
    box.x = 2;
    box.y = static_cast<short>(2 + 20 * i);
    box.width = 96;
    box.height = 18;
    Op& text = expected[2 + 2 * i];
    text.kind = Op::DRAW_STRING;
    text.color = black;
    text.x = 4;
    text.y = static_cast<short>(6 + 20 * i);
    text.width = 92;
    text.height = 14;
    text.font = 1;
    text.text = area->lines[i];
  }
  EXPECT_EQ(area->getOperations(), expected);
  delete window;
}

TEST(DrawingArea, RedrawExposesOnceAndTellsTheBackendOfANewDrawing) {
  toolkit_test::ChangeLog told;
  auto* window = new WSCwindow(nullptr, "w");
  auto* area = new LinesArea(window, "a");
  area->lines = {"one"};
  window->setVisible(true);
  toolkit_test::run_until_idle();
  EXPECT_EQ(area->exposures, 1);
  // Set after the first exposure, so the log holds only what the redraws below cause.
  platform::toolkit::set_backend(&told);
  area->redraw();
  area->redraw();
  toolkit_test::run_until_idle();
  EXPECT_EQ(area->exposures, 2);
  area->lines.push_back("two");
  area->redraw();
  toolkit_test::run_until_idle();
  platform::toolkit::set_backend(nullptr);
  EXPECT_EQ(area->exposures, 3);
  // One background plus a box and a text for each of two lines: 1 + 2 * 2.
  EXPECT_EQ(area->getOperations().size(), 5u);
  // The same drawing again is no news; a different one is.
  EXPECT_EQ(told.log, (std::vector<std::string>{"a.redraw", "a.redraw", "a.redraw", "a.drawing"}));
  delete window;
}

TEST(DrawingArea, DrawsOnlyBetweenBeginAndEnd) {
  WSCvdrawingArea area(nullptr, "a");
  EXPECT_FALSE(area.fillRect(0, 0, 1, 1, "red"));
  EXPECT_FALSE(area.endDraw());
  area.beginDraw();
  EXPECT_TRUE(area.isDrawing());
  EXPECT_TRUE(area.fillRect(0, 0, 1, 1, "red"));
  // A refused call adds nothing and does not end the drawing: of the four calls made while
  // drawing, two are accepted and recorded.
  EXPECT_FALSE(area.fillRect(0, 0, 1, 1, "no such colour"));
  EXPECT_FALSE(area.drawString(0, 0, 1, 1, 0, -3, "x"));
  EXPECT_TRUE(area.drawString(0, 0, 1, 1, 0, WSGIappColorSet()->getColorNo("red"), nullptr));
  EXPECT_TRUE(area.getOperations().empty()) << "not before the end";
  EXPECT_TRUE(area.endDraw());
  ASSERT_EQ(area.getOperations().size(), 2u);
  EXPECT_EQ(area.getOperations()[1].text, "");
  // A drawing begun again drops the one not ended.
  area.beginDraw();
  area.setBackColor("white");
  area.beginDraw();
  area.fillRect(1, 1, 1, 1, "white");
  area.endDraw();
  // The background belonged to the dropped drawing, so the rectangle is alone in the list.
  ASSERT_EQ(area.getOperations().size(), 1u);
  EXPECT_EQ(area.getOperations()[0].kind, WSCdrawOperation::FILL_RECT);
}

TEST(DrawingArea, ADrawingHasABound) {
  WSCvdrawingArea area(nullptr, "a");
  area.beginDraw();
  std::size_t accepted = 0;
  // Ten calls more than the bound; each accepted one adds 1 to the count, so the refused ones show
  // in the total.
  for (std::size_t i = 0; i < WSCvdrawingArea::kMaxOperations + 10; ++i)
    accepted += area.fillRect(0, 0, 1, 1, "red");
  area.endDraw();
  EXPECT_EQ(accepted, WSCvdrawingArea::kMaxOperations);
  EXPECT_EQ(area.getOperations().size(), WSCvdrawingArea::kMaxOperations);
}

TEST(DrawingArea, IsMadeByItsClassName) {
  WSCbase* area = WSCbase::getNewInstance("WSCvdrawingArea", nullptr, "a");
  ASSERT_NE(area, nullptr);
  EXPECT_NE(area->cast("WSCvdrawingArea"), nullptr);
  delete area;
}

}  // namespace
