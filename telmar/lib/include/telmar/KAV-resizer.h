// KAV-resizer: makes a form with fixed pixel positions follow the size of its window.
//
// resizer(window), called once after the form is built, records every widget's place and size
// as fractions of its parent's size ("RZ_rx", "RZ_ry", "RZ_rw", "RZ_rh"), every grid's lines as
// fractions of its size ("RZ_ratioX", "RZ_ratioY"), turns the toolkit's anchoring off and binds
// the resize procedure "new_ep" on the window. The first resize event after that is consumed;
// each later one with a new size places every widget at its fractions of its parent's new size
// (at least 1 pixel wide and high), rewrites the grid lines and redraws the rows of every list
// 100 ms later. Sub-windows are neither recorded nor moved. Attributes ("RZ_attr", bits ORed by
// attr_set) exempt a widget: 1 leaves it and everything in it alone; 2 keeps its x and width, 4
// its y and height; 8 keeps its left edge and 16 its top edge, the far edge following the
// fractions. A page of an index form keeps its recorded y (tabs along the top) or x (tabs down
// the side) and fills the rest of the form. A widget whose parent had a width or height of 0 when
// recorded gets ratios of 0. A window is prepared once: a second resizer on it changes nothing.
// The layout traces "resizer init", "firstcall!" and the new size on standard output. GUI thread
// only.
#ifndef TELMAR_KAV_RESIZER_H
#define TELMAR_KAV_RESIZER_H

#include <list>
#include <map>
#include <string>

#include "platform/toolkit/list.h"
#include "platform/toolkit/object.h"

struct wh_t {
  int w;
  int h;
};

// The size last handled of each prepared window, by its instance name as its form gives it.
extern std::map<std::string, wh_t> cursize;

void resizer(WSCbase* object);
void attr_set(WSCbase* object, unsigned int bits);
void resizer_do_not_operate(WSCbase* object);
void resizer_keep_width(WSCbase* object);
void resizer_keep_height(WSCbase* object);
void resizer_keep_size(WSCbase* object);
void resizer_keep_lefttop(WSCbase* object);

// The resize procedure of a prepared window.
void _on_resize(WSCbase* window);
// Lays out the children of container and, recursively, theirs; appends the lists laid out.
void do_resize(WSCbase* container, std::list<WSChandle<WSClist>>& lists);
// Timer function: redraws the rows of the lists still alive, then deletes lists.
void lists_update(void* lists);
// The form name of a widget of a mapped form, else its instance name.
std::string original_instancename(WSCbase* object);

// Record and reapply a grid's lines.
void set_grid_info(WSCbase* grid);
void grid_line_fix(WSCbase* grid);
// The comma-separated values as fractions of size, "%.4f" each; 0 for a size of 0.
std::string make_grid_ratio(const char* values, int size);
// The comma-separated ratios times size, truncated toward zero.
std::string make_fixed_line(const char* ratios, int size);

#endif
