/*
 * Checks how a grid divides its pixels into cells and what those cells hold. The helper shape sets
 * size, counts and line lists as properties, and cell reads one cell back as a Geometry that can
 * be compared and printed; the table tests put a new grid through each case. Later tests fill
 * cells through the data property or setItem, colour them, shrink the grid and count its exposes.
 * A cell's box depends on size, count and lines together, so a case has to be read as a whole.
 */
#include "platform/toolkit/grid.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit/color.h"
#include "platform/toolkit/widget.h"
#include "toolkit_test_support.h"

namespace {

struct Geometry {
  short x, y, width, height;
  bool operator==(const Geometry&) const = default;
};

// Starts from -1 because a refused cell leaves the outputs as they were: the caller then compares
// a box that matches none it expects, besides the failure reported here.
Geometry cell(const WSCgrid& grid, long col, long row) {
  Geometry g{-1, -1, -1, -1};
  EXPECT_TRUE(grid.getCellGeometry(col, row, g.x, g.y, g.width, g.height)) << col << "," << row;
  return g;
}

// Lets gtest print both boxes when a comparison fails. It has to stay in the namespace of Geometry
// to be found.
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << "(" << g.x << ", " << g.y << ", " << g.width << " x " << g.height << ")";
}

// A grid of `width` x `height` pixels; counts and lines only when given.
struct Shape {
  short width, height;
  // Counts and lines are passed as text. A null skips the property, which leaves the default of
  // three columns or rows, or no lines.
  const char* hcolumns;
  const char* vcolumns;
  const char* lineX;
  const char* lineY;
};

void shape(WSCgrid& grid, const Shape& s) {
  grid.setPropertyV("width", s.width);
  grid.setPropertyV("height", s.height);
  if (s.hcolumns) grid.setPropertyV("hcolumns", s.hcolumns);
  if (s.vcolumns) grid.setPropertyV("vcolumns", s.vcolumns);
  if (s.lineX) grid.setPropertyV("lineX", s.lineX);
  if (s.lineY) grid.setPropertyV("lineY", s.lineY);
}

// Six lines bound seven columns: the last one runs from 210 to the width, 245, and is 35 wide. The
// last row runs from 150 to 176, so it is 26 high where the others are 25.
const Shape kWeek{245, 176, "7", "7", "35,70,105,140,175,210", "25,50,75,100,125,150"};

TEST(Grid, CellsSpanFromTheLineBeforeToTheLineAfter) {
  struct Case {
    Shape shape;
    // Even shares are rounded down and the last cell takes what remains: 67 px in three columns
    // puts the lines at 22 and 44, so the widths are 22, 22 and 23. With "40" given for four
    // columns of 100 px, the remaining 60 px make three columns of 20, starting at 40, 60 and 80.
    long col, row;
    Geometry expected;
  } cases[] = {
      {kWeek, 6, 0, {210, 0, 35, 25}},
      {kWeek, 0, 6, {0, 150, 35, 26}},
      {{67, 37, "3", "1", "22,44", nullptr}, 0, 0, {0, 0, 22, 37}},
      {{67, 37, "3", "1", "22,44", nullptr}, 1, 0, {22, 0, 22, 37}},
      {{67, 37, "3", "1", "22,44", nullptr}, 2, 0, {44, 0, 23, 37}},
      // The guitar grid: 26 lines and an empty entry after the last comma.
      {{540, 105, "27", "8",
        "38,40,60,80,100,120,140,160,180,200,220,240,260,280,300,320,340,360,380,400,420,440,"
        "460,480,500,520,",
        "18,20,34,48,62,76,90"},
       26, 7, {520, 90, 20, 15}},
      {{540, 105, "27", "8",
        "38,40,60,80,100,120,140,160,180,200,220,240,260,280,300,320,340,360,380,400,420,440,"
        "460,480,500,520,",
        "18,20,34,48,62,76,90"},
       1, 1, {38, 18, 2, 2}},
      // Six values for six columns: the last one does not count.
      {{383, 78, "6", "4", "240,279,310,337,359,381", "16,36,56"}, 5, 3, {359, 56, 24, 22}},
      // One column: its single value does not count either.
      {{22, 37, "1", "1", "22", "30"}, 0, 0, {0, 0, 22, 37}},
      // No values: the width split evenly (two columns of 44, the default three of 67).
      {{44, 37, "2", "1", nullptr, nullptr}, 1, 0, {22, 0, 22, 37}},
      {{67, 30, nullptr, nullptr, nullptr, nullptr}, 2, 2, {44, 20, 23, 10}},
      // Missing values after given ones share the rest.
      {{100, 10, "4", "1", "40", nullptr}, 1, 0, {40, 0, 20, 10}},
      {{100, 10, "4", "1", "40", nullptr}, 3, 0, {80, 0, 20, 10}},
  };
  for (const Case& c : cases) {
    // A new grid per case, so that a property the case skips has its default and not the value of
    // the case before.
    WSCgrid grid(nullptr, "g");
    shape(grid, c.shape);
    EXPECT_EQ(cell(grid, c.col, c.row), c.expected)
        << c.shape.width << " wide, lineX " << (c.shape.lineX ? c.shape.lineX : "none")
        << ", cell " << c.col << "," << c.row;
  }
}

TEST(Grid, CountsComeFromTheProperties) {
  WSCgrid grid(nullptr, "g");
  EXPECT_EQ(grid.getHColumns(), 3);
  EXPECT_EQ(grid.getVColumns(), 3);
  shape(grid, {540, 105, "27", "8", nullptr, nullptr});
  EXPECT_EQ(grid.getHColumns(), 27);
  EXPECT_EQ(grid.getVColumns(), 8);
  // Counts are kept between 0 and kMaxCount, not refused.
  grid.setPropertyV("hcolumns", -4);
  grid.setPropertyV("vcolumns", 1000000);
  EXPECT_EQ(grid.getHColumns(), 0);
  EXPECT_EQ(grid.getVColumns(), WSCgrid::kMaxCount);
  short x = 7, y = 7, w = 7, h = 7;
  // With no columns there is not even a cell 0,0. The four outputs keep their 7s, hence 28.
  EXPECT_FALSE(grid.getCellGeometry(0, 0, x, y, w, h));
  EXPECT_EQ(x + y + w + h, 28) << "outputs untouched";
}

TEST(Grid, BadLineValuesShareTheSpaceEvenly) {
  struct Case {
    const char* lineX;
    // A bad value is replaced by an even share between its good neighbours: in "20,10,60,80" the
    // second line goes halfway from 20 to 60, to 40. In "20,,,80" the 60 px between are split in
    // three, giving 40 and 60. After 90 only 10 px remain for four columns, 2.5 each, so they
    // start at 90, 92, 95 and 97, rounded down.
    std::vector<short> lefts;  // x of each of the five columns of a 100-wide grid
  } cases[] = {
      {"-5,40,60,80", {0, 20, 40, 60, 80}},
      {"20,10,60,80", {0, 20, 40, 60, 80}},        // descending
      {"20,x,60,80", {0, 20, 40, 60, 80}},         // not a number
      {"20,40abc,60,80", {0, 20, 40, 60, 80}},
      {"20,,,80", {0, 20, 40, 60, 80}},            // a run of missing values
      {"20,40,60,150", {0, 20, 40, 60, 80}},       // past the width
      {"90,10,20,30", {0, 90, 92, 95, 97}},        // everything after 90 lies before it
      {"99999999999999999999,40,60,80", {0, 20, 40, 60, 80}},
      {" 20 , 40,60 ,80", {0, 20, 40, 60, 80}},    // blanks around a number
      {"", {0, 20, 40, 60, 80}},
  };
  for (const Case& c : cases) {
    WSCgrid grid(nullptr, "g");
    shape(grid, {100, 10, "5", "1", c.lineX, nullptr});
    std::vector<short> lefts;
    for (long col = 0; col < 5; ++col) lefts.push_back(cell(grid, col, 0).x);
    EXPECT_EQ(lefts, c.lefts) << c.lineX;
    // Whatever the list holds, the last column ends exactly at the width.
    EXPECT_EQ(cell(grid, 4, 0).x + cell(grid, 4, 0).width, 100) << c.lineX;
  }
}

TEST(Grid, LinesFollowTheSizeAndTheirProperty) {
  WSCgrid grid(nullptr, "g");
  shape(grid, {400, 20, "3", "1", "100,200", nullptr});
  EXPECT_EQ(cell(grid, 2, 0), (Geometry{200, 0, 200, 20}));
  grid.setPropertyV("width", 600);
  // Given lines stay where they are when the grid grows; the last column takes the extra 200 px.
  EXPECT_EQ(cell(grid, 2, 0), (Geometry{200, 0, 400, 20}));
  grid.setPropertyV("lineX", "150,300");
  EXPECT_EQ(cell(grid, 1, 0), (Geometry{150, 0, 150, 20}));
  EXPECT_EQ(grid.getPropertyV("lineX").getString(), "150,300");
}

// 日,月,火,水,木,金,土 in Shift_JIS.
const char kDays[] = "\x93\xfa,\x8c\x8e,\x89\xce,\x90\x85,\x96\xd8,\x8b\xe0,\x93\x79";

TEST(Grid, DataFillsTheCellsRowByRow) {
  WSCgrid grid(nullptr, "g");
  shape(grid, kWeek);
  // The seven days fill row 0. Four empty items follow, so "1" is item 11, which is row 1, column
  // 4 (11 = 7 + 4).
  grid.setPropertyV("data", std::string(kDays) + ",,,,,1,2");
  struct {
    long col, row;
    const char* text;
  } expected[] = {{0, 0, "\x93\xfa"}, {6, 0, "\x93\x79"}, {0, 1, ""}, {3, 1, ""},
                  {4, 1, "1"},        {5, 1, "2"},        {6, 1, ""}, {0, 2, ""}};
  for (const auto& e : expected)
    EXPECT_EQ(grid.getItem(e.col, e.row).getString(), e.text) << e.col << "," << e.row;
  // New data replaces the whole contents: cells beyond its single item become empty and do not
  // keep their old text.
  grid.setPropertyV("data", "a");
  EXPECT_EQ(grid.getItem(0, 0).getString(), "a");
  for (long row = 0; row < 7; ++row)
    for (long col = 0; col < 7; ++col)
      if (col || row) {
        EXPECT_EQ(grid.getItem(col, row).getString(), "") << col << "," << row;
      }
}

TEST(Grid, DataPastTheLastCellIsDropped) {
  WSCgrid header(nullptr, "exp");
  shape(header, {383, 78, "6", "4", "240,279,310,337,359,381", "16,36,56"});
  // Seven items for six columns: "max" is the sixth and ends row 0, and "val" goes on in row 1.
  header.setPropertyV("data", "virtual expression pedal,auto,ch,ctl#,min,max,val");
  EXPECT_EQ(header.getItem(5, 0).getString(), "max");
  EXPECT_EQ(header.getItem(0, 1).getString(), "val");

  WSCgrid grid(nullptr, "g");
  shape(grid, kWeek);
  std::string data;
  for (int i = 0; i < 100000; ++i) data += std::to_string(i) + ",";
  grid.setPropertyV("data", data);
  EXPECT_EQ(grid.getItem(0, 0).getString(), "0");
  // The grid has 7 * 7 = 49 cells, so items 0 to 48 fit and the rest are dropped.
  EXPECT_EQ(grid.getItem(6, 6).getString(), "48");
  // A column past the end is outside the grid; it does not run on into the next row.
  EXPECT_EQ(grid.getItem(7, 0).kind(), WSCvariant::NONE);
  EXPECT_EQ(grid.getItem(0, 7).kind(), WSCvariant::NONE);
}

TEST(Grid, ItemsAreTextsOrIntegers) {
  WSCgrid grid(nullptr, "g");
  shape(grid, kWeek);
  EXPECT_TRUE(grid.setItem(4, 1, 130L));
  EXPECT_TRUE(grid.setItem(5, 1, "C#"));
  // An integer keeps its kind in the cell and is still readable as text.
  EXPECT_EQ(grid.getItem(4, 1).kind(), WSCvariant::INTEGER);
  EXPECT_EQ(grid.getItem(4, 1).getString(), "130");
  EXPECT_EQ(grid.getItem(5, 1).getString(), "C#");
  // A cell that was never set gives an empty text, while one outside the grid gives a variant of
  // kind NONE.
  EXPECT_EQ(grid.getItem(3, 3).getString(), "");
  for (auto [col, row] : std::vector<std::pair<long, long>>{{7, 0}, {0, 7}, {-1, 0}, {0, -1}}) {
    EXPECT_FALSE(grid.setItem(col, row, "x")) << col << "," << row;
    EXPECT_EQ(grid.getItem(col, row).kind(), WSCvariant::NONE);
  }
}

TEST(Grid, CellColoursFallBackToTheGridsAndSurviveData) {
  WSCgrid grid(nullptr, "g");
  shape(grid, kWeek);
  short red = WSGIappColorSet()->getColorNo("red");
  short blue = WSGIappColorSet()->getColorNo("#0000ff");
  short white = WSGIappColorSet()->getColorNo("white");
  EXPECT_EQ(grid.getCellBackColor(0, 0), 0) << "no colour anywhere";
  grid.setPropertyV("backColor", "white");
  grid.setPropertyV("foreColor", "#400000");
  EXPECT_EQ(grid.getCellBackColor(6, 0), white);
  EXPECT_TRUE(grid.setCellBackColor(6, 0, "red"));
  EXPECT_TRUE(grid.setCellBackColor(5, 0, blue));
  EXPECT_TRUE(grid.setCellForeColor(0, 3, "#ff0000"));
  EXPECT_EQ(grid.getCellBackColor(6, 0), red);
  EXPECT_EQ(grid.getCellBackColor(5, 0), blue);
  // Set as "#ff0000" and compared with the number of "red": the two names share one colour.
  EXPECT_EQ(grid.getCellForeColor(0, 3), red);
  EXPECT_EQ(grid.getCellForeColor(1, 3), WSGIappColorSet()->getColorNo("#400000"));
  // Refused: an unknown name, a number no colour has, a cell outside the grid.
  EXPECT_FALSE(grid.setCellBackColor(6, 0, "no such colour"));
  EXPECT_FALSE(grid.setCellBackColor(6, 0, 32000));
  EXPECT_FALSE(grid.setCellBackColor(7, 0, "red"));
  EXPECT_EQ(grid.getCellBackColor(6, 0), red);
  grid.setPropertyV("data", kDays);
  EXPECT_EQ(grid.getCellBackColor(6, 0), red);
  EXPECT_EQ(grid.getCellForeColor(0, 3), red);
  // Colour 0 removes the cell's own colour, so the grid's white shows again.
  EXPECT_TRUE(grid.setCellBackColor(6, 0, 0));
  EXPECT_EQ(grid.getCellBackColor(6, 0), white);
}

TEST(Grid, FewerCellsDropTheirContents) {
  WSCgrid grid(nullptr, "g");
  shape(grid, kWeek);
  grid.setItem(6, 6, "x");
  grid.setItem(1, 1, "y");
  grid.setPropertyV("hcolumns", 6);
  // Column 6 comes back empty, as its contents went with the smaller count. The cell at 1,1 was
  // inside the grid throughout and keeps its text at the same column and row.
  grid.setPropertyV("hcolumns", 7);
  EXPECT_EQ(grid.getItem(6, 6).getString(), "");
  EXPECT_EQ(grid.getItem(1, 1).getString(), "y");
}

// Global because the procedure's function captures nothing.
long exposed = 0;

TEST(Grid, UpdateDrawsTheGridOnceWhenTheLoopRuns) {
  exposed = 0;
  auto* window = new WSCwindow(nullptr, "w");
  auto* grid = new WSCgrid(window, "g");
  auto* p = new WSCprocedure("count", WSEV_EXPOSE);
  p->setFunction([](WSCbase*) { ++exposed; }, "count");
  grid->addProcedure(p);
  window->setVisible(true);
  toolkit_test::run_until_idle();
  EXPECT_EQ(exposed, 1);
  toolkit_test::ChangeLog told;
  platform::toolkit::set_backend(&told);
  // Changing a colour or an item tells the backend nothing by itself; the log below holds just the
  // two updates. Both of those lead to a single expose when the loop runs.
  grid->setCellBackColor(0, 0, "red");
  grid->setItem(0, 0, 1L);
  grid->update();
  grid->update();
  platform::toolkit::set_backend(nullptr);
  EXPECT_EQ(told.log, (std::vector<std::string>{"g.redraw", "g.redraw"}));
  toolkit_test::run_until_idle();
  EXPECT_EQ(exposed, 2);
  window->setVisible(false);
  grid->update();
  toolkit_test::run_until_idle();
  EXPECT_EQ(exposed, 2) << "a hidden grid is not drawn";
  // Asked for just before the grid goes with its window: the loop then runs without drawing it.
  grid->update();
  delete window;
  toolkit_test::run_until_idle();
  EXPECT_EQ(exposed, 2);
}

TEST(Grid, IsMadeByItsClassName) {
  WSCbase* grid = WSCbase::getNewInstance("WSCgrid", nullptr, "g");
  ASSERT_NE(grid, nullptr);
  EXPECT_NE(grid->cast("WSCgrid"), nullptr);
  EXPECT_EQ(grid->getPropertyV("lineWidth").getLong(), 1);
  delete grid;
}

}  // namespace
