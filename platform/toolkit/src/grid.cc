/*
 * Holds a table of cells, with items and colours in a sparse map keyed by row and then column.
 * Property changes drive it: new counts, line lists or sizes go to resize(), which drops cells
 * outside and recomputes the line positions, and new "data" goes to fill(). getCellGeometry()
 * reads those stored positions, so they have to follow each size change. A cell colour of 0 means
 * none is set, and the grid's own colour is used.
 */
#include "platform/toolkit/grid.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "internal.h"

namespace {

// The value of one "lineX" / "lineY" entry; -1 when it is empty or not a whole number (blanks
// around it allowed).
long parse_line(const std::string& entry) {
  const char* s = entry.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  // No digits read, or a value out of range. Blanks before the number are skipped by strtol()
  // itself, those after it just below.
  if (end == s || errno == ERANGE) return -1;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' ? v : -1;
}

// The positions of the `count` - 1 inner lines across `size` pixels from the line list `spec`:
// each valid entry where it says, each run of the others shared evenly between the lines (or
// edges) around it.
std::vector<short> layout_lines(const std::string& spec, long count, long size) {
  long n = std::max(0L, count - 1);
  // -1 marks a line whose place is not known yet; the second loop fills these in.
  std::vector<long> at(n, -1);
  std::size_t start = 0;
  long previous = 0;
  // The <= lets an empty entry after a trailing comma be read. Entries beyond the inner lines are
  // ignored, and missing ones stay at -1.
  for (long i = 0; i < n && start <= spec.size(); ++i) {
    std::size_t comma = spec.find(',', start);
    if (comma == std::string::npos) comma = spec.size();
    long v = parse_line(spec.substr(start, comma - start));
    // Positions may not run backwards or past the edge. A rejected entry leaves previous alone, so
    // the next one is measured against the last accepted. This also turns away negative numbers.
    if (v >= previous && v <= size) at[i] = previous = v;
    start = comma + 1;
  }
  for (long i = 0; i < n;) {
    if (at[i] >= 0) {
      ++i;
      continue;
    }
    long j = i;
    while (j < n && at[j] < 0) ++j;
    long left = i == 0 ? 0 : at[i - 1];
    long right = j == n ? size : at[j];
    long parts = j - i + 1;
    // For "50,30,,200" with five columns across 300, 30 and the empty entry are unknown. The gap
    // runs from 50 to 200 in 3 parts, giving 100 and 150, so the lines are 50, 100, 150 and 200.
    // Working from left each time keeps rounding from adding up.
    for (long k = i; k < j; ++k) at[k] = left + (right - left) * (k - i + 1) / parts;
    i = j;
  }
  return std::vector<short>(at.begin(), at.end());
}

WSCbase* create_grid(WSCbase* parent, const char* name) { return new WSCgrid(parent, name); }

const bool registered = [] {
  WSCbase::setCreateHandler("WSCgrid", create_grid);
  return true;
}();

}  // namespace

WSCclassInformation* WSCgrid::getClassInformation() {
  static WSCclassInformation info("WSCgrid", WSCbase::getClassInformation());
  static const bool with_properties = [] {
    info.addProperty(new WSCproperty("hcolumns", "long", "columns", WSCvariant(3)));
    info.addProperty(new WSCproperty("vcolumns", "long", "rows", WSCvariant(3)));
    info.addProperty(new WSCproperty("lineX", "string", "x of the line after each column",
                                     WSCvariant("")));
    info.addProperty(new WSCproperty("lineY", "string", "y of the line after each row",
                                     WSCvariant("")));
    info.addProperty(new WSCproperty("lineWidth", "long", "drawn line width", WSCvariant(1)));
    info.addProperty(new WSCproperty("data", "string", "items, row by row", WSCvariant("")));
    return true;
  }();
  (void)with_properties;
  return &info;
}

WSCgrid::WSCgrid(WSCbase* parent, const char* name) : WSCbase(parent, name) {
  makeOwnDevice();
  // Derives counts and lines from the initial property values, so the grid is usable before a
  // property changes.
  resize();
}

void WSCgrid::propertyChanged(const std::string& name) {
  if (name == "hcolumns" || name == "vcolumns" || name == "lineX" || name == "lineY" ||
      name == "width" || name == "height")
    resize();
  else if (name == "data")
    fill(getPropertyV("data").getString());
  // The base class is told last, when counts, lines and items already match the new value.
  WSCbase::propertyChanged(name);
}

// Takes the counts and lines from the properties; cells past the new counts are dropped.
void WSCgrid::resize() {
  columns_ = std::clamp(getPropertyV("hcolumns").getLong(), 0L, kMaxCount);
  rows_ = std::clamp(getPropertyV("vcolumns").getLong(), 0L, kMaxCount);
  // The counts are set first, as they decide which cells go. Dropped cells do not come back when
  // the counts grow again. The key is {row, column} while inside() takes the column first, hence
  // second before first.
  std::erase_if(cells_, [&](const auto& cell) {
    return !inside(cell.first.second, cell.first.first);
  });
  WSCrect r = getRect();
  x_lines_ = layout_lines(getPropertyV("lineX").getString(), columns_, r.width);
  y_lines_ = layout_lines(getPropertyV("lineY").getString(), rows_, r.height);
}

// Replaces the items of all cells, including those set by setItem(), but keeps cell colours.
void WSCgrid::fill(const std::string& data) {
  for (auto it = cells_.begin(); it != cells_.end();) {
    it->second.item = WSCvariant();
    // A cell without colours has nothing left to hold and is erased; erase() returns the next
    // iterator, since the old one is no longer valid.
    it = it->second.fore == 0 && it->second.back == 0 ? cells_.erase(it) : std::next(it);
  }
  long last = columns_ * rows_;
  std::size_t start = 0;
  for (long i = 0; i < last && start <= data.size(); ++i) {
    std::size_t comma = data.find(',', start);
    if (comma == std::string::npos) comma = data.size();
    // An empty entry skips its cell. With three columns, "a,,c,d" puts a and c in columns 0 and 2
    // of row 0, and d, at i = 3, in column 0 of row 1. With no columns last is 0, so the division
    // is not reached.
    if (comma > start) cells_[{i / columns_, i % columns_}].item = data.substr(start, comma - start);
    start = comma + 1;
  }
}

// On false the output arguments are left unchanged.
bool WSCgrid::getCellGeometry(long col, long row, short& x, short& y, short& width,
                              short& height) const {
  if (!inside(col, row)) return false;
  WSCrect r = getRect();
  short left = col == 0 ? 0 : x_lines_[col - 1];
  // There is one line fewer than columns, so the last column ends at the grid's edge and takes up
  // any rounding. With width 100 and lines at 33 and 66, the third cell starts at 66 and is 34
  // wide.
  short right = col == columns_ - 1 ? r.width : x_lines_[col];
  short top = row == 0 ? 0 : y_lines_[row - 1];
  short bottom = row == rows_ - 1 ? r.height : y_lines_[row];
  x = left;
  y = top;
  width = static_cast<short>(right - left);
  height = static_cast<short>(bottom - top);
  return true;
}

// A cell outside the grid and one never set both give an empty variant, and looking does not
// create an entry.
WSCvariant WSCgrid::getItem(long col, long row) const {
  auto it = cells_.find({row, col});
  return it == cells_.end() ? WSCvariant() : it->second.item;
}

bool WSCgrid::setItem(long col, long row, const WSCvariant& item) {
  if (!inside(col, row)) return false;
  cells_[{row, col}].item = item;
  return true;
}

// The member pointer picks the foreground or background, so both setters share the checks. A
// colour that gives a negative number is refused before a cell is created; storing 0 returns the
// cell to the grid's colour.
bool WSCgrid::setCellColor(long col, long row, const WSCvariant& color, short Cell::*which) {
  short number = platform::toolkit::detail::color_number(color);
  if (!inside(col, row) || number < 0) return false;
  cells_[{row, col}].*which = number;
  return true;
}

bool WSCgrid::setCellForeColor(long col, long row, const WSCvariant& color) {
  return setCellColor(col, row, color, &Cell::fore);
}

bool WSCgrid::setCellBackColor(long col, long row, const WSCvariant& color) {
  return setCellColor(col, row, color, &Cell::back);
}

short WSCgrid::getCellForeColor(long col, long row) const {
  auto it = cells_.find({row, col});
  if (it != cells_.end() && it->second.fore) return it->second.fore;
  return getPropertyV("foreColor").getShort();
}

short WSCgrid::getCellBackColor(long col, long row) const {
  auto it = cells_.find({row, col});
  if (it != cells_.end() && it->second.back) return it->second.back;
  return getPropertyV("backColor").getShort();
}
