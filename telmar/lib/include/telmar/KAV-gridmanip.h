// KAV-gridmanip: highlighting of the grid cell under the pointer.
//
// A GridCellManip binds five procedures on a grid (pointer in, out, press, release and move) and
// keeps itself in the grid's user data "GridCellManip". Each step paints the cell under the
// pointer "#a0a0a0", or "tomato" while the left button is held, paints the cell it leaves
// "white", shows the hand cursor (the pressed hand while the button is held) over a cell that
// can_manipulate allows, and repeats every 200 ms while the pointer stays over a cell. A pending
// step holds the grid weakly: a step whose grid or manipulator is gone does nothing.
// GUI thread only.
#ifndef TELMAR_KAV_GRIDMANIP_H
#define TELMAR_KAV_GRIDMANIP_H

#include <array>

#include "platform/toolkit/object.h"
#include "platform/toolkit/procedure.h"

class GridCellManip {
 public:
  explicit GridCellManip(WSCbase* grid);
  // Clears the grid's "GridCellManip" and removes (so deletes) the five procedures (a deleted
  // grid took them with it).
  virtual ~GridCellManip();
  GridCellManip(const GridCellManip&) = delete;
  GridCellManip& operator=(const GridCellManip&) = delete;

  // Whether the cell may be highlighted; every cell here.
  virtual bool can_manipulate(int column, int row);

  // The procedure function: one step of the grid's manipulator, if it has one.
  static void _handler(WSCbase* grid);
  // The 200 ms step; its argument is a heap WSChandle of the grid, deleted here.
  static void _timer_callback(void* grid_handle);
  // One highlighting step.
  void handling();

 private:
  void init_handler();

  std::array<WSCprocedure*, 5> procedures_{};
  WSChandle<WSCbase> grid_;
  int prev_column_ = -1;
  int prev_row_ = -1;
  int prev_pressed_ = 0;
  int pending_ = 0;
};

#endif
