// The toolkit's grid: a table of cells, each holding an item (a text or an integer) and its own
// text and background colours.
//
// Properties:
// - "hcolumns" and "vcolumns": the counts of columns and rows (3 each unless set; 0 to 10000).
// - "lineX" and "lineY": comma-separated pixel positions of the line after each column (row),
//   relative to the grid. Only the first count - 1 values count. A missing value, and one that is
//   not a whole number, is negative, lies before the line before it or past the grid's size,
//   shares the space between its neighbouring lines evenly (the grid's edges for the first and
//   the last): with no values, n columns split the width evenly, rounding down each line.
// - "lineWidth": the width of the drawn lines (1 unless set); it does not change the cells.
// - "data": comma-separated items put in the cells row by row from (0, 0) when it is set, as
//   texts. Setting it empties every cell first and drops the entries past the last cell; cell
//   colours stay. It fills the cells of the counts set at that time, so set the counts first.
// - "foreColor" and "backColor": the colours of cells without one of their own.
// - "itemAlignY": where an item stands in its cell's height: 0 (unless set) in the middle, 1 at
//   the bottom.
//
// Cell (c, r) spans from line c - 1 (the left edge for column 0) to line c (the right edge for
// the last column), and from line r - 1 to line r the same way down.
//
// Cell changes (`setItem`, the cell colours) are drawn when the grid is drawn next: `update()`
// asks for that. Setting a property tells the backend as any property does.
#ifndef PLATFORM_TOOLKIT_GRID_H
#define PLATFORM_TOOLKIT_GRID_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit/object.h"

class WSCgrid : public WSCbase {
 public:
  static constexpr long kMaxCount = 10000;

  WSCgrid(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }

  // The counts of columns and of rows.
  long getHColumns() const { return columns_; }
  long getVColumns() const { return rows_; }

  // The rectangle of cell (col, row), relative to the grid's top-left corner. False, and the
  // outputs untouched, for a cell outside the grid.
  bool getCellGeometry(long col, long row, short& x, short& y, short& width, short& height) const;

  // The item of a cell: a text, an integer (read as a text it is its decimal digits) or nothing
  // (an empty variant, "" as a text). Outside the grid: nothing. `setItem` answers false, and
  // changes nothing, for a cell outside the grid.
  WSCvariant getItem(long col, long row) const;
  bool setItem(long col, long row, const WSCvariant& item);

  // A cell's own text and background colours: a colour name or "#rrggbb", or a colour number; 0
  // gives the cell back the grid's colour. False, and nothing changes, for an unknown colour or a
  // cell outside the grid.
  bool setCellForeColor(long col, long row, const WSCvariant& color);
  bool setCellBackColor(long col, long row, const WSCvariant& color);
  // The colour number a cell is drawn in: its own, else the grid's "foreColor" ("backColor"),
  // else 0 (none: the backend's default).
  short getCellForeColor(long col, long row) const;
  short getCellBackColor(long col, long row) const;

  // Draws the grid again with its cells as they are now (`redraw`).
  void update() { redraw(); }

 protected:
  void propertyChanged(const std::string& name) override;

 private:
  struct Cell {
    WSCvariant item;
    short fore = 0, back = 0;
  };
  bool inside(long col, long row) const {
    return col >= 0 && row >= 0 && col < columns_ && row < rows_;
  }
  bool setCellColor(long col, long row, const WSCvariant& color, short Cell::*which);
  void resize();
  void fill(const std::string& data);

  long columns_ = 3, rows_ = 3;
  // The inner lines: the x of the line after each column but the last, the y after each row.
  std::vector<short> x_lines_, y_lines_;
  // Cells that hold something, by (row, column).
  std::map<std::pair<long, long>, Cell> cells_;
};

#endif  // PLATFORM_TOOLKIT_GRID_H
