#include <gtest/gtest.h>

#include "platform/toolkit.h"
#include "telmar/KAV-gridmanip.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::clock;

short color(const char* name) { return WSGIappColorSet()->getColorNo(name); }

// A shown window with a 3 x 3 grid of 20 px cells at (10, 10) and its manipulator.
struct Highlighted {
  WSCwindow window{nullptr, "w"};
  WSCgrid* grid = new WSCgrid(&window, "g");
  GridCellManip* manip = nullptr;
  Highlighted() {
    window.setPropertyV("width", 200);
    window.setPropertyV("height", 200);
    window.setVisible(true);
    grid->setPropertyV("x", 10);
    grid->setPropertyV("y", 10);
    grid->setPropertyV("width", 60);
    grid->setPropertyV("height", 60);
    grid->initialize();
    toolkit_test::run_until_idle();
    manip = new GridCellManip(grid);
  }
  ~Highlighted() { delete manip; }
  // Pointer over cell (column, row).
  void over(int column, int row) { toolkit_test::move(grid, 10 + 20 * column, 10 + 20 * row); }
  // Leaves the grid and lets the pending step end.
  void leave() {
    toolkit_test::move(&window, 150, 150);
    clock().advance(200);
    toolkit_test::run_until_idle();
  }
};

TEST(GridManip, HoverPressAndRelease) {
  Highlighted h;
  h.over(1, 1);
  h.over(2, 1);
  EXPECT_EQ(h.grid->getCellBackColor(1, 1), color("white"));
  EXPECT_EQ(h.grid->getCellBackColor(2, 1), color("#a0a0a0"));
  toolkit_test::press();
  EXPECT_EQ(h.grid->getCellBackColor(2, 1), color("tomato"));  // the press runs a step at once
  toolkit_test::release();
  EXPECT_EQ(h.grid->getCellBackColor(2, 1), color("white"));
  clock().advance(200);  // the step repeats while the pointer stays
  toolkit_test::run_until_idle();
  EXPECT_EQ(h.grid->getCellBackColor(2, 1), color("white"));
  h.leave();
  EXPECT_EQ(h.grid->getCellBackColor(2, 1), color("white"));
}

// Only the cells of the middle row may be highlighted.
struct MiddleRow : GridCellManip {
  using GridCellManip::GridCellManip;
  bool can_manipulate(int, int row) override { return row == 1; }
};

TEST(GridManip, CellsRefusedStayUnpainted) {
  Highlighted h;
  delete h.manip;
  h.manip = new MiddleRow(h.grid);
  short before = h.grid->getCellBackColor(0, 0);
  h.over(0, 0);
  EXPECT_EQ(h.grid->getCellBackColor(0, 0), before);
  h.over(0, 1);
  EXPECT_EQ(h.grid->getCellBackColor(0, 1), color("#a0a0a0"));
  h.leave();
}

TEST(GridManip, PendingStepOfADeletedOwnerDoesNothing) {
  {
    Highlighted h;
    h.over(1, 1);  // a 200 ms step is armed
  }
  clock().advance(200);
  toolkit_test::run_until_idle();
  // Deleting the manipulator removes its procedures from a living grid.
  WSCwindow window{nullptr, "w"};
  auto* grid = new WSCgrid(&window, "g");
  auto* manip = new GridCellManip(grid);
  EXPECT_EQ(grid->getUserData("GridCellManip"), manip);
  delete manip;
  EXPECT_EQ(grid->getUserData("GridCellManip"), nullptr);
  EXPECT_EQ(grid->execProcedure(WSEV_MOUSE_MOVE), 0);
}

}  // namespace
