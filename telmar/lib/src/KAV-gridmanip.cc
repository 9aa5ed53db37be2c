/*
 * Highlights the grid cell under the mouse pointer and shows a hand cursor over cells that
 * can_manipulate accepts. The object puts its own address in the grid's user data, where both the
 * event procedures and the timer look it up, so a call that comes after the destructor has cleared
 * it does nothing. Both lead to handling(), which compares the cell and the button state with the
 * last ones seen and recolours on a change. While the pointer is inside the grid, a timer keeps
 * polling.
 */
#include "telmar/KAV-gridmanip.h"

#include "platform/toolkit/grid.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/window_state.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-cursor.h"
#include "telmar/KAV-wrapper.h"

namespace {

GridCellManip* manipulator_of(WSCbase* grid) {
  return static_cast<GridCellManip*>(grid->getUserData("GridCellManip"));
}

void show(const void* cursor) {
  if (cursor) platform::toolkit::set_cursor(*static_cast<const platform::toolkit::MouseCursor*>(cursor));
}

}  // namespace

GridCellManip::GridCellManip(WSCbase* grid) : grid_(grid) { init_handler(); }

GridCellManip::~GridCellManip() {
  WSCbase* grid = grid_.get();
  if (!grid) return;
  grid->setUserData("GridCellManip", nullptr);
  for (WSCprocedure* p : procedures_) grid->delProcedure(p);
}

bool GridCellManip::can_manipulate(int, int) { return true; }

void GridCellManip::init_handler() {
  WSCbase* grid = grid_.get();
  grid->setUserData("GridCellManip", this);
  long trigger = WSEV_MOUSE_IN;
  for (WSCprocedure*& p : procedures_) {
    p = new WSCprocedure("gcm-ep", trigger++);
    p->setFunction(_handler, "_handler");
    grid->addProcedure(p);
  }
}

void GridCellManip::_handler(WSCbase* grid) {
  if (GridCellManip* m = manipulator_of(grid)) m->handling();
}

// Frees the heap handle made in handling(). pending_ is lowered first so that handling() can arm
// the next timer.
void GridCellManip::_timer_callback(void* grid_handle) {
  auto* handle = static_cast<WSChandle<WSCbase>*>(grid_handle);
  WSCbase* grid = handle->get();
  delete handle;
  if (!grid) return;
  if (GridCellManip* m = manipulator_of(grid)) {
    --m->pending_;
    m->handling();
  }
}

void GridCellManip::handling() {
  static const void* hover = win_LoadCursorFromFile("hand.cur");
  static const void* clicked = win_LoadCursorFromFile("hand-clicked.cur");
  int pressed = static_cast<int>(WSGIappMouse()->getMouseStatus() & 0x100);
  auto* grid = dynamic_cast<WSCgrid*>(grid_.get());
  int column = -1, row = -1;
  if (grid && GridWrapper(grid).mouseptr_is_in(&column, &row)) {
    bool m = can_manipulate(column, row);
    if (m) show(pressed ? clicked : hover);
    if (column != prev_column_ || row != prev_row_ || pressed != prev_pressed_) {
      if (prev_column_ >= 0 && prev_row_ >= 0) grid->setCellBackColor(prev_column_, prev_row_, "white");
      prev_column_ = column;
      prev_row_ = row;
      // Just after a release the cell goes white, and it stays so until the pointer changes cell
      // or the button is pressed again.
      const char* color = pressed ? "tomato" : prev_pressed_ ? "white" : "#a0a0a0";
      prev_pressed_ = pressed;
      if (m) grid->setCellBackColor(column, row, color);
    }
    // At most one timer is outstanding. It notices a pointer that left the grid without an event,
    // and it is not armed again once the pointer is outside.
    if (pending_ == 0) {
      pending_ = 1;
      set_timer(_timer_callback, new WSChandle<WSCbase>(grid_), 200);
    }
  } else {
    if (grid && prev_column_ >= 0 && prev_row_ >= 0)
      grid->setCellBackColor(prev_column_, prev_row_, "white");
    prev_column_ = -1;
    prev_row_ = -1;
    prev_pressed_ = pressed;
  }
  if (grid) grid->update();
}
