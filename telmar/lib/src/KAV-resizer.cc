/*
 * Keeps the contents of a window in proportion while its size changes. resizer must run first,
 * while the layout has its intended size: it stores each child's place as fractions of its parent
 * and hooks _on_resize to the window. Later resizes go through do_resize, which works from parent
 * to child because each level reads the size just given to the one above. Lists met on the way are
 * collected and redrawn shortly afterwards by lists_update. The RZ_attr bits exempt single widgets
 * from parts of this.
 */
#include "telmar/KAV-resizer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/toolkit/grid.h"
#include "platform/toolkit/index_form.h"
#include "platform/toolkit/procedure.h"
#include "platform/toolkit/widget.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-objmap.h"
#include "telmar/KAV-wrapper.h"

// Last size seen by _on_resize, keyed by the name from before any object map renamed the window,
// so windows with the same original name share one entry.
std::map<std::string, wh_t> cursize;

namespace {

// The entries of a comma-separated list: up to each comma or the end; a comma at the end adds
// no entry, two in a row an empty one.
std::vector<std::string> entries(const char* text) {
  std::vector<std::string> out;
  std::string entry;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == ',') {
      out.push_back(entry);
      entry.clear();
    } else {
      entry += *p;
    }
  }
  if (!entry.empty()) out.push_back(entry);
  return out;
}

// a / b, or 0 when b is 0 (a ratio against an empty parent).
double ratio(double a, int b) { return b == 0 ? 0.0 : a / b; }

int get_int(WSCbase* o, const char* name) { return o->getPropertyV(name).getInt(); }

bool is_window(WSCbase* o) { return dynamic_cast<WSCwindow*>(o) != nullptr; }

unsigned int attributes(WSCbase* o) {
  return static_cast<unsigned int>(o->getVariantData("RZ_attr").getLong());
}

}  // namespace

// Turns pixel positions into fractions of size with four decimals: "100,250" at size 400 becomes
// "0.2500,0.6250".
std::string make_grid_ratio(const char* values, int size) {
  std::vector<std::string> out;
  for (const std::string& e : entries(values)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", 4, ratio(std::atof(e.c_str()), size));
    out.push_back(buf);
  }
  return join(out, ",");
}

// The way back from make_grid_ratio: "0.2500,0.6250" at size 600 becomes "150,375". Fractions of a
// pixel are cut, not rounded.
std::string make_fixed_line(const char* ratios, int size) {
  std::vector<std::string> out;
  for (const std::string& e : entries(ratios)) {
    double v = std::trunc(std::atof(e.c_str()) * size);
    // Converting a double that does not fit the integer type is undefined, so the value is first
    // held to the 32-bit range, and infinity or NaN becomes 0.
    long n = std::isfinite(v) ? static_cast<long>(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
    out.push_back(std::to_string(n));
  }
  return join(out, ",");
}

void set_grid_info(WSCbase* grid) {
  grid->setVariantData("RZ_ratioX", make_grid_ratio(grid->getPropertyV("lineX").getString().c_str(),
                                                    get_int(grid, "width")));
  grid->setVariantData("RZ_ratioY", make_grid_ratio(grid->getPropertyV("lineY").getString().c_str(),
                                                    get_int(grid, "height")));
}

void grid_line_fix(WSCbase* grid) {
  grid->setPropertyV("lineX", make_fixed_line(grid->getVariantData("RZ_ratioX").getString().c_str(),
                                              get_int(grid, "width")));
  grid->setPropertyV("lineY", make_fixed_line(grid->getVariantData("RZ_ratioY").getString().c_str(),
                                              get_int(grid, "height")));
}

std::string original_instancename(WSCbase* object) {
  if (ObjMapBase::is_objmapped(object)) return ObjMapBase::original_instance_name(object);
  return object->getInstanceName();
}

// A window, or a widget without a parent, gets the resize hook; anything else gets its ratios. The
// recursion passes over nested windows, so each of those needs a call of its own.
void resizer(WSCbase* object) {
  WSCbase* parent = object->getParent();
  if (!parent || is_window(object)) {
    // A repeated call on the same window stops here, so the hook is not added twice and the first
    // ratios below it stay in force.
    if (object->getVariantData("resizer_inited").getInt() == 1) return;
    auto* procedure = new WSCprocedure("new_ep", WSEV_RESIZE);
    procedure->setFunction(_on_resize, "OMB_on_resize");
    procedure->setInternal(true);
    object->addProcedure(procedure);
    object->setVariantData("RZ_orig_w", get_int(object, "width"));
    object->setVariantData("RZ_orig_h", get_int(object, "height"));
    object->setVariantData("resizer_inited", 1);
    // Makes _on_resize swallow the first resize event, which then changes no layout.
    object->setVariantData("RZ_this_is_first_call", 1);
    std::printf("resizer init %s\n", object->getInstanceName());
    std::fflush(stdout);
  } else {
    double x = object->getPropertyV("x").getShort(), y = object->getPropertyV("y").getShort();
    double w = get_int(object, "width"), h = get_int(object, "height");
    int pw = get_int(parent, "width"), ph = get_int(parent, "height");
    object->setVariantData("RZ_rx", ratio(x, pw));
    object->setVariantData("RZ_ry", ratio(y, ph));
    object->setVariantData("RZ_rw", ratio(w, pw));
    object->setVariantData("RZ_rh", ratio(h, ph));
    // do_resize places these pages by their offset in pixels, not by a ratio, so the offset is
    // kept as well.
    if (dynamic_cast<WSCindexForm*>(parent)) {
      object->setVariantData("RZ_origx", static_cast<short>(x));
      object->setVariantData("RZ_origy", static_cast<short>(y));
    }
    // do_resize leaves alone the side whose anchor flag is set. Clearing all four hands the whole
    // geometry to the ratios; an anchor switched on after this call takes precedence again.
    for (const char* anchor : {"anchorTopFlag", "anchorBottomFlag", "anchorLeftFlag", "anchorRightFlag"})
      object->setPropertyV(anchor, false);
  }
  if (dynamic_cast<WSCgrid*>(object)) set_grid_info(object);
  std::vector<WSCbase*> children = object->getChildren();
  for (WSCbase* child : children)
    if (!child->getInternalObject() && !is_window(child)) resizer(child);
}

// Bits only accumulate. 1 skips the child with everything below it, 2 keeps width and x, 4 keeps
// height and y, 8 holds the left edge and 16 the top edge. Hence 6 keeps the whole size and 24
// holds the top left corner.
void attr_set(WSCbase* object, unsigned int bits) {
  object->setVariantData("RZ_attr", static_cast<unsigned long>(attributes(object) | bits));
}
void resizer_do_not_operate(WSCbase* object) { attr_set(object, 1); }
void resizer_keep_width(WSCbase* object) { attr_set(object, 2); }
void resizer_keep_height(WSCbase* object) { attr_set(object, 4); }
void resizer_keep_size(WSCbase* object) { attr_set(object, 6); }
void resizer_keep_lefttop(WSCbase* object) { attr_set(object, 24); }

void _on_resize(WSCbase* window) {
  if (window->getVariantData("RZ_this_is_first_call").getInt() != 0) {
    window->setVariantData("RZ_this_is_first_call", 0);
    std::printf("firstcall!\n");
    std::fflush(stdout);
    return;
  }
  int w = get_int(window, "width"), h = get_int(window, "height");
  if (window->getVariantData("RZ_prev_w").getInt() == w &&
      window->getVariantData("RZ_prev_h").getInt() == h)
    return;
  // Recorded before the test for an empty window, so cursize can also hold a zero size for which
  // no layout was done.
  cursize[original_instancename(window)] = wh_t{w, h};
  window->setVariantData("RZ_prev_w", w);
  window->setVariantData("RZ_prev_h", h);
  std::printf("%d , %d\n", w, h);
  std::fflush(stdout);
  if (w <= 0 || h <= 0) return;
  // The timer fires after this function has returned, so the collection lives on the heap and
  // lists_update deletes it.
  auto* lists = new std::list<WSChandle<WSClist>>;
  do_resize(window, *lists);
  set_timer(lists_update, lists, 100);
}

void do_resize(WSCbase* container, std::list<WSChandle<WSClist>>& lists) {
  int W = get_int(container, "width"), H = get_int(container, "height");
  if (W == 0 || H == 0) return;
  auto* index_form = dynamic_cast<WSCindexForm*>(container);
  std::vector<WSCbase*> children = container->getChildren();
  for (WSCbase* child : children) {
    unsigned int attr = attributes(child);
    // The recursion is at the end of the loop body, so a child skipped here keeps its whole
    // subtree unchanged.
    if (child->getInternalObject() || is_window(child) || (attr & 1)) continue;
    auto at = [&](double size, const char* name) {
      return static_cast<long>(std::lround(size * child->getVariantData(name).getDouble()));
    };
    long x = at(W, "RZ_rx"), y = at(H, "RZ_ry");
    // Never below one pixel, however small the parent gets.
    long width = std::max(1L, at(W, "RZ_rw")), height = std::max(1L, at(H, "RZ_rh"));
    long cur_x = child->getPropertyV("x").getShort(), cur_y = child->getPropertyV("y").getShort();
    if (attr & 2) {
      width = get_int(child, "width");
      x = cur_x;
    }
    if (attr & 4) {
      height = get_int(child, "height");
      y = cur_y;
    }
    if (attr & 8) {
      // The right edge still follows the ratios while the left one stays. With x 100 and width 200
      // computed and the child now at 40, the right edge is 300 and the width becomes 260. If bit
      // 2 is set too, x is already cur_x and the width comes out unchanged.
      long right = x + width;
      x = cur_x;
      width = right - x;
    }
    if (attr & 16) {
      long bottom = y + height;
      y = cur_y;
      height = bottom - y;
    }
    // A page of an index form keeps its offset from the tabs and fills the rest of the form.
    if (index_form && !index_form->isVertical()) {
      // Comes after the attribute bits and so overrides them on this axis: offset 30 in a form 500
      // high gives height 470.
      y = child->getVariantData("RZ_origy").getShort();
      height = H - y;
    } else if (index_form) {
      x = child->getVariantData("RZ_origx").getShort();
      width = W - x;
    }
    if (!child->getPropertyV("anchorLeftFlag").getBool()) child->setPropertyV("x", static_cast<short>(x));
    if (!child->getPropertyV("anchorTopFlag").getBool()) child->setPropertyV("y", static_cast<short>(y));
    if (!child->getPropertyV("anchorRightFlag").getBool()) child->setPropertyV("width", width);
    if (!child->getPropertyV("anchorBottomFlag").getBool()) child->setPropertyV("height", height);
    // Must follow the new width and height, which grid_line_fix reads back from the grid.
    if (dynamic_cast<WSCgrid*>(child)) grid_line_fix(child);
    if (auto* list = dynamic_cast<WSClist*>(child)) lists.push_back(list->handle<WSClist>());
    do_resize(child, lists);
  }
}

// Owns the collection. The handles allow for lists destroyed while the timer was pending; those
// yield null and are passed over.
void lists_update(void* data) {
  auto* lists = static_cast<std::list<WSChandle<WSClist>>*>(data);
  for (const WSChandle<WSClist>& handle : *lists) {
    WSClist* list = handle.get();
    if (!list) continue;
    for (long row = 0; row < list->getNum(); ++row) list->getLabels()[row]->redraw();
  }
  delete lists;
}
