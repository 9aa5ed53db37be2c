// The drawing peer: one walk over a window's model draws every shown widget from its state
// (colours, font, texts, values, pictures; an insensitive one dimmed), parents before children,
// each clipped to its parent.
// Input fields are drawn by their own Fl_Input peers (window.cc).
#include <FL/Enumerations.H>
#include <FL/Fl_Image.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <utility>
#include <vector>

#include "internal.h"
#include "platform/toolkit/drawing_area.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/index_form.h"
#include "platform/toolkit/list.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/widget.h"

namespace platform::toolkit::fltk {
namespace {

const Fl_Color kWindowBack = fl_rgb_color(0xF0, 0xF0, 0xF0);
const Fl_Color kButtonBack = fl_rgb_color(0xE4, 0xE4, 0xE4);
const Fl_Color kLight = FL_WHITE;
const Fl_Color kDark = fl_rgb_color(0x80, 0x80, 0x80);
const Fl_Color kSelectBack = fl_rgb_color(0x00, 0x00, 0x80);

bool has(const WSCbase* w, const char* name) {
  return w->getPropertyV(name).kind() != WSCvariant::NONE;
}

Fl_Color color_or(const WSCbase* w, const char* name, Fl_Color otherwise) {
  return has(w, name) ? color_of(w->getPropertyV(name).getShort()) : otherwise;
}

// The colour behind `w`: its own background, else its nearest ancestor's, else the window's.
Fl_Color back_behind(const WSCbase* w) {
  for (const WSCbase* o = w; o; o = o->getParent())
    if (has(o, "backColor")) return color_of(o->getPropertyV("backColor").getShort());
  return kWindowBack;
}

const WSDfont& font_of(const WSCbase* w) {
  return *WSGIappFontSet()->getFont(w->getPropertyV("font").getLong());
}

void frame(int x, int y, int w, int h, Fl_Color top, Fl_Color bottom, int thickness) {
  for (int i = 0; i < thickness && w > 2 * i && h > 2 * i; ++i) {
    fl_color(top);
    fl_xyline(x + i, y + i, x + w - 1 - i);
    fl_yxline(x + i, y + i, y + h - 1 - i);
    fl_color(bottom);
    fl_xyline(x + i, y + h - 1 - i, x + w - 1 - i);
    fl_yxline(x + w - 1 - i, y + i, y + h - 1 - i);
  }
}

// The frame a widget's "shadowType" asks for: above 0 raised, 0 none; "shadowThickness" wide
// (1 unless set).
void shadow(const WSCbase* w, int x, int y, int width, int height) {
  long type = w->getPropertyV("shadowType").getLong();
  if (type <= 0) return;
  int thickness = has(w, "shadowThickness") ? w->getPropertyV("shadowThickness").getInt() : 1;
  frame(x, y, width, height, color_or(w, "topShadowColor", kLight),
        color_or(w, "bottomShadowColor", kDark), thickness);
}

// An insensitive widget (itself or through an ancestor) is drawn dimmed: its colours fade
// halfway into the colour behind them.
Fl_Color dim(const WSCbase* w, Fl_Color c, Fl_Color back) {
  return w->getSensitive() ? c : fl_color_average(c, back, 0.5f);
}

enum class Align { kLeft, kCenter };

// The widget's picture ("labelPixmap") and text ("labelString") in its box: the picture first,
// the text after it, both centred in the height.
void label(const WSCbase* w, ImageCache& images, int x, int y, int width, int height,
           Align align, Fl_Color fore) {
  Fl_Image* image = images.get(w->getPropertyV("labelPixmap").getString());
  std::string text = w->getPropertyV("labelString").getString();
  const WSDfont& font = font_of(w);
  int text_w = text.empty() ? 0 : measure(text, font).w;
  int image_w = image ? image->w() : 0;
  int gap = image && text_w ? 4 : 0;
  int total = image_w + gap + text_w;
  int at = align == Align::kCenter ? x + (width - total) / 2 : x + (image ? 0 : 2);
  fl_push_clip(x, y, width, height);
  if (image) image->draw(at, y + (height - image->h()) / 2);
  fl_pop_clip();
  if (text.empty()) return;
  int from = at + image_w + gap;
  draw_text_rgb(text, font, fore, from, y, x + width - from, height);
}

void paint_form(const WSCbase* w, int x, int y, int width, int height) {
  if (has(w, "backColor")) fl_rectf(x, y, width, height, color_or(w, "backColor", kWindowBack));
  shadow(w, x, y, width, height);
}

// A titled form: an etched frame with the title set into its top edge.
void paint_tform(const WSCbase* w, int x, int y, int width, int height) {
  paint_form(w, x, y, width, height);
  std::string title = w->getPropertyV("labelString").getString();
  const WSDfont& font = font_of(w);
  int text_h = title.empty() ? 0 : measure(title, font).h;
  int top = y + text_h / 2;
  frame(x, top, width, height - (top - y), kDark, kLight, 1);
  frame(x + 1, top + 1, width - 2, height - (top - y) - 2, kLight, kDark, 1);
  if (title.empty()) return;
  int text_w = measure(title, font).w;
  fl_rectf(x + 6, y, text_w + 4, text_h, back_behind(w));
  draw_text_rgb(title, font, color_or(w, "foreColor", FL_BLACK), x + 8, y, text_w, text_h);
}

// An index form: its background, then each tab raised, the page shown's tab in the window's
// colour and the others in the buttons' one, its page's label centred in it, and a line along
// the strip's inner edge that the page shown's tab breaks, joining it to its page.
void paint_index_form(const WSCindexForm* f, int x, int y, int width, int height) {
  paint_form(f, x, y, width, height);
  const bool vertical = f->isVertical();
  const int depth = static_cast<int>(f->getIndexSize());
  const std::vector<WSCbase*> pages = f->getPages();
  const WSDfont& font = font_of(f);
  const Fl_Color fore = color_or(f, "foreColor", FL_BLACK);
  fl_color(kLight);
  if (vertical)
    fl_yxline(x + depth - 1, y, y + height - 1);
  else
    fl_xyline(x, y + depth - 1, x + width - 1);
  for (long i = 0; i < static_cast<long>(pages.size()); ++i) {
    WSCrect tab;
    if (!f->getTabRect(i, tab)) break;
    const int tx = x + tab.x, ty = y + tab.y;
    const bool shown = i == f->getValue();
    fl_rectf(tx, ty, tab.width, tab.height, shown ? back_behind(f) : kButtonBack);
    frame(tx, ty, tab.width, tab.height, kLight, kDark, 1);
    if (shown) {
      fl_color(back_behind(f));
      if (vertical)
        fl_yxline(tx + tab.width - 1, ty + 1, ty + tab.height - 2);
      else
        fl_xyline(tx + 1, ty + tab.height - 1, tx + tab.width - 2);
    }
    const std::string text = pages[i]->getPropertyV("labelString").getString();
    if (text.empty()) continue;
    const int text_w = std::min<int>(tab.width, measure(text, font).w);
    draw_text_rgb(text, font, fore, tx + (tab.width - text_w) / 2, ty, tab.width - (tab.width - text_w) / 2,
                  tab.height);
  }
}

void paint_button(const WSCbase* w, ImageCache& images, int x, int y, int width, int height,
                  bool flat) {
  fl_rectf(x, y, width, height, color_or(w, "backColor", kButtonBack));
  int thickness = has(w, "shadowThickness") ? w->getPropertyV("shadowThickness").getInt() : 2;
  if (flat) thickness = std::min(thickness, 1);
  frame(x, y, width, height, color_or(w, "topShadowColor", kLight),
        color_or(w, "bottomShadowColor", kDark), thickness);
  const Fl_Color fore = dim(w, color_or(w, "foreColor", FL_BLACK), color_or(w, "backColor", kButtonBack));
  label(w, images, x + thickness, y + thickness, width - 2 * thickness, height - 2 * thickness,
        Align::kCenter, fore);
}

struct ToggleView {
  const WSCbase* widget;
  bool on;
  bool radio;
};

// A text written downwards, one character a line, each centred in the width, from `top`.
void vertical_text(const std::string& text, const WSDfont& font, Fl_Color fore, int x, int top,
                   int width) {
  int line_h = measure("M", font).h;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t n = char_length(text, at);
    std::string c = text.substr(at, n);
    at += n;
    int cw = std::min(width, measure(c, font).w);
    draw_text_rgb(c, font, fore, x + (width - cw) / 2, top, cw + 1, line_h);
    top += line_h;
  }
}

// A toggle: a box (a circle for a radio) left, checked when on, and its label after it; with
// "orientation" 1 the box at the top and the label written downwards below it.
void paint_toggle(const ToggleView& t, ImageCache& images, int x, int y, int width,
                  int height) {
  const WSCbase* w = t.widget;
  if (has(w, "backColor")) fl_rectf(x, y, width, height, color_or(w, "backColor", kWindowBack));
  constexpr int kBox = 13;
  const bool vertical = w->getPropertyV("orientation").getLong() == 1;
  int bx = vertical ? x + (width - kBox) / 2 : x + 2;
  int by = vertical ? y + 4 : y + (height - kBox) / 2;
  const Fl_Color fore = dim(w, color_or(w, "foreColor", FL_BLACK), back_behind(w));
  if (t.radio) {
    fl_color(FL_WHITE);
    fl_pie(bx, by, kBox, kBox, 0, 360);
    fl_color(kDark);
    fl_arc(bx, by, kBox, kBox, 0, 360);
    if (t.on) {
      fl_color(fore);
      fl_pie(bx + 3, by + 3, kBox - 6, kBox - 6, 0, 360);
    }
  } else {
    fl_rectf(bx, by, kBox, kBox, FL_WHITE);
    frame(bx, by, kBox, kBox, kDark, kDark, 1);
    if (t.on) fl_rectf(bx + 3, by + 3, kBox - 6, kBox - 6, fore);
  }
  if (vertical)
    return vertical_text(w->getPropertyV("labelString").getString(), font_of(w), fore, x,
                         by + kBox + 4, width);
  label(w, images, bx + kBox + 4, y, width - (kBox + 6), height, Align::kLeft, fore);
}

// An option: its label in a box, with a down arrow on the right.
void paint_option(const WSCbase* w, ImageCache& images, int x, int y, int width, int height) {
  const Fl_Color back = color_or(w, "backColor", kButtonBack);
  fl_rectf(x, y, width, height, back);
  frame(x, y, width, height, kLight, dim(w, kDark, back), 1);
  // A small arrow close to the right edge leaves the label room for what a narrow option shows
  // ("OFF" in 36 px).
  constexpr int kArrow = 7;
  const Fl_Color fore = dim(w, color_or(w, "foreColor", FL_BLACK), back);
  const int ax = x + width - kArrow - 2, ay = y + height / 2 - 2;
  label(w, images, x + 2, y, ax - 1 - (x + 2), height, Align::kLeft, fore);
  fl_color(fore);
  fl_polygon(ax, ay, ax + kArrow - 1, ay, ax + kArrow / 2, ay + kArrow / 2);
}

// A slider: a sunken trough along its length and a raised thumb at its value.
void paint_slider(const WSCvslider* s, int x, int y, int width, int height) {
  const WSCbase* w = s;
  if (has(w, "backColor")) fl_rectf(x, y, width, height, color_or(w, "backColor", kWindowBack));
  bool vertical = w->getPropertyV("orientation").getLong() == 1;
  long maximum = s->getMaximum();
  double at = maximum > 0 ? static_cast<double>(s->getValue()) / maximum : 0;
  const Fl_Color back = back_behind(w);
  const Fl_Color thumb = dim(w, color_or(w, "foreColor", kButtonBack), back);
  const Fl_Color dark = dim(w, kDark, back);
  if (vertical) {
    int thumb_h = std::min(10, height);
    frame(x + width / 2 - 2, y, 4, height, dark, kLight, 1);
    int ty = y + static_cast<int>((height - thumb_h) * (1 - at) + 0.5);
    fl_rectf(x, ty, width, thumb_h, thumb);
    frame(x, ty, width, thumb_h, kLight, dark, 1);
  } else {
    int thumb_w = std::min(10, width);
    frame(x, y + height / 2 - 2, width, 4, dark, kLight, 1);
    int tx = x + static_cast<int>((width - thumb_w) * at + 0.5);
    fl_rectf(tx, y, thumb_w, height, thumb);
    frame(tx, y, thumb_w, height, kLight, dark, 1);
  }
}

// A grid: its background, each cell's own background and its item centred in the cell's text
// colour (at the bottom of the cell with "itemAlignY" 1), then the lines between the cells and around them ("lineWidth" wide, centred on each
// cell's edge, in the bottom shadow colour). Only the columns and rows inside the clip are
// walked, so a grid of many cells costs what its visible part does.
void paint_grid(const WSCgrid* g, int x, int y, int width, int height) {
  fl_rectf(x, y, width, height, color_or(g, "backColor", FL_WHITE));
  int clip_x, clip_y, clip_w, clip_h;
  fl_clip_box(x, y, width, height, clip_x, clip_y, clip_w, clip_h);
  // Cell c spans [starts[c], starts[c] + sizes[c]); columns and rows outside the clip are skipped.
  auto spans = [](long count, bool columns, const WSCgrid* grid, int from, int to, int origin) {
    std::vector<std::pair<long, std::pair<int, int>>> out;
    for (long i = 0; i < count; ++i) {
      short cx, cy, cw, ch;
      if (!grid->getCellGeometry(columns ? i : 0, columns ? 0 : i, cx, cy, cw, ch)) break;
      int at = origin + (columns ? cx : cy), size = columns ? cw : ch;
      if (at >= to) break;
      if (size > 0 && at + size > from) out.push_back({i, {at, size}});
    }
    return out;
  };
  auto columns = spans(g->getHColumns(), true, g, clip_x, clip_x + clip_w, x);
  auto rows = spans(g->getVColumns(), false, g, clip_y, clip_y + clip_h, y);
  const WSDfont& font = font_of(g);
  const Fl_Color back = color_or(g, "backColor", FL_WHITE);
  const Fl_Color fore = dim(g, color_or(g, "foreColor", FL_BLACK), back);
  short grid_back = g->getPropertyV("backColor").getShort();
  const bool bottom = g->getPropertyV("itemAlignY").getLong() == 1;
  for (const auto& [r, row] : rows)
    for (const auto& [c, column] : columns) {
      auto [cx, cw] = column;
      auto [cy, ch] = row;
      if (short back = g->getCellBackColor(c, r); back && back != grid_back)
        fl_rectf(cx, cy, cw, ch, color_of(back));
      std::string text = g->getItem(c, r).getString();
      if (text.empty()) continue;
      short own = g->getCellForeColor(c, r);
      const Extent e = measure(text, font);
      const int text_w = std::min(cw, e.w), text_y = bottom ? cy + std::max(0, ch - e.h - 1) : cy;
      draw_text_rgb(text, font, own ? dim(g, color_of(own), back) : fore, cx + (cw - text_w) / 2,
                    text_y, cw, bottom ? std::min(ch, e.h) : ch);
    }
  int line = has(g, "lineWidth") ? std::max(1, g->getPropertyV("lineWidth").getInt()) : 1;
  fl_color(color_or(g, "bottomShadowColor", kDark));
  for (const auto& [c, column] : columns)
    if (c > 0) fl_rectf(column.first - line / 2, y, line, height);
  for (const auto& [r, row] : rows)
    if (r > 0) fl_rectf(x, row.first - line / 2, width, line);
  frame(x, y, width, height, color_or(g, "bottomShadowColor", kDark),
        color_or(g, "bottomShadowColor", kDark), 1);
}

// A drawing area: the operations its last drawing recorded, replayed in order.
void paint_area(const WSCvdrawingArea* a, int x, int y, int width, int height) {
  for (const WSCdrawOperation& op : a->getOperations()) switch (op.kind) {
      case WSCdrawOperation::BACKGROUND:
        fl_rectf(x, y, width, height, color_of(op.color));
        break;
      case WSCdrawOperation::FILL_RECT:
        fl_rectf(x + op.x, y + op.y, op.width, op.height, color_of(op.color));
        break;
      case WSCdrawOperation::DRAW_STRING:
        draw_text(op.text, *WSGIappFontSet()->getFont(op.font), op.color, x + op.x, y + op.y,
                  op.width, op.height);
        break;
    }
}

void paint_label(const WSCbase* w, ImageCache& images, int x, int y, int width, int height) {
  if (has(w, "backColor")) fl_rectf(x, y, width, height, color_or(w, "backColor", kWindowBack));
  shadow(w, x, y, width, height);
  label(w, images, x, y, width, height, Align::kLeft,
        dim(w, color_or(w, "foreColor", FL_BLACK), back_behind(w)));
}

// A list: its background (white unless "backColor" is set); its rows are its labels.
void paint_list(const WSCbase* w, int x, int y, int width, int height) {
  fl_rectf(x, y, width, height, color_or(w, "backColor", FL_WHITE));
}

// A list's row: the selected one in "selectColor" (navy unless set) with its text in
// "selectForeColor" (white unless set). A tree's row is indented by its level times its height
// less twice "shadowThickness"; an item with children gets its open box there (a square with "+"
// closed, "-" open). The icon ("labelPixmap") is drawn in a tree or a list with "iconFlag".
void paint_row(const WSClist* list, const WSCbase* w, ImageCache& images, int x, int y,
               int width, int height) {
  Fl_Color fore = color_or(w, "foreColor", FL_BLACK);
  if (w->getUserData("ls-selected")) {
    fl_rectf(x, y, width, height, color_or(w, "selectColor", kSelectBack));
    fore = color_or(w, "selectForeColor", FL_WHITE);
  } else if (has(w, "backColor")) {
    fl_rectf(x, y, width, height, color_or(w, "backColor", FL_WHITE));
  }
  bool tree = list->getPropertyV("type").getLong() == 1;
  int at = x;
  if (tree) {
    long pos = list->getPosition(w);
    long level = list->getItemValue(pos, 1).getLong();
    int step = height - 2 * w->getPropertyV("shadowThickness").getInt();
    at = x + static_cast<int>(std::clamp<long>(level * step, 0, width));
    if (pos + 1 < list->getNum() && list->getItemValue(pos + 1, 1).getLong() > level) {
      constexpr int kBox = 9;
      int bx = at + (height - kBox) / 2, by = y + (height - kBox) / 2;
      fl_rectf(bx, by, kBox, kBox, FL_WHITE);
      frame(bx, by, kBox, kBox, kDark, kDark, 1);
      fl_color(fore == FL_WHITE ? FL_BLACK : fore);
      fl_xyline(bx + 2, by + kBox / 2, bx + kBox - 3);
      if (!list->getItemValue(pos, 0).getBool()) fl_yxline(bx + kBox / 2, by + 2, by + kBox - 3);
    }
    at += height;
  }
  Fl_Image* image = tree || list->getPropertyV("iconFlag").getBool()
                        ? images.get(w->getPropertyV("labelPixmap").getString())
                        : nullptr;
  if (image) {
    image->draw(at, y + (height - image->h()) / 2);
    at += image->w() + 4;
  }
  std::string text = w->getPropertyV("labelString").getString();
  if (!text.empty()) draw_text_rgb(text, font_of(w), fore, at + 2, y, x + width - at - 2, height);
}

void paint_widget(const WSCbase* w, ImageCache& images, int x, int y, int width, int height) {
  const WSCclassInformation* c = w->classInformation();
  if (c->isA("WSClist")) return paint_list(w, x, y, width, height);
  if (auto* list = dynamic_cast<const WSClist*>(w->getParent()); list && c->isA("WSCvlabel"))
    return paint_row(list, w, images, x, y, width, height);
  if (c->isA("WSCvifield")) return;
  if (c->isA("WSCtform")) return paint_tform(w, x, y, width, height);
  if (auto* f = dynamic_cast<const WSCindexForm*>(w)) return paint_index_form(f, x, y, width, height);
  if (c->isA("WSCform")) return paint_form(w, x, y, width, height);
  if (c->isA("WSCvbtn")) return paint_button(w, images, x, y, width, height, c->isA("WSCvfbtn"));
  if (auto* t = dynamic_cast<const WSCvtoggle*>(w))
    return paint_toggle({w, t->getStatus(), c->isA("WSCvradio")}, images, x, y, width, height);
  if (c->isA("WSCoption")) return paint_option(w, images, x, y, width, height);
  if (auto* s = dynamic_cast<const WSCvslider*>(w)) return paint_slider(s, x, y, width, height);
  if (c->isA("WSCvlabel")) return paint_label(w, images, x, y, width, height);
  if (auto* g = dynamic_cast<const WSCgrid*>(w)) return paint_grid(g, x, y, width, height);
  if (auto* a = dynamic_cast<const WSCvdrawingArea*>(w)) return paint_area(a, x, y, width, height);
}

// Draws the shown children of `parent`, whose top-left corner is at (x, y) in the window.
void paint_children(const WSCbase* parent, ImageCache& images, int x, int y) {
  for (const WSCbase* c : parent->getChildren()) {
    long type = c->getObjectType();
    if (!(type & WS_OBJECT_VISUAL) || (type & WS_OBJECT_TOPLEVEL) ||
        !c->getPropertyV("vis").getBool())
      continue;
    WSCrect r = c->getRect();
    int cx = x + r.x, cy = y + r.y;
    fl_push_clip(cx, cy, r.width, r.height);
    paint_widget(c, images, cx, cy, r.width, r.height);
    paint_children(c, images, cx, cy);
    fl_pop_clip();
  }
}

// A popup menu (a submenu alike): its frame, then each item's label (the text before the ":")
// from the frame's inner edge, a separator as an etched line across the middle of its row, the
// submenu mark at the right end.
void paint_menu(const WSCpulldownMenuPopup* menu, int width, int height) {
  const int t = menu->getShadowThickness();
  const Fl_Color back = color_or(menu, "backColor", kWindowBack);
  const Fl_Color fore = color_or(menu, "foreColor", FL_BLACK);
  fl_rectf(0, 0, width, height, back);
  frame(0, 0, width, height, color_or(menu, "topShadowColor", kLight),
        color_or(menu, "bottomShadowColor", kDark), t);
  const WSDfont& font = *WSGIappFontSet()->getFont(menu->getFontNo());
  const auto& items = menu->getItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.separator) {
      int mid = item.top + item.height / 2;
      fl_color(kDark);
      fl_xyline(t + 2, mid - 1, width - t - 3);
      fl_color(kLight);
      fl_xyline(t + 2, mid, width - t - 3);
      continue;
    }
    // The item marked, or the entry whose submenu is open.
    const bool selected = menu->getSelectedIndex() == static_cast<long>(i) ||
                          menu->getOpenIndex() == static_cast<long>(i);
    if (selected) fl_rectf(t, item.top, width - 2 * t, item.height, kSelectBack);
    Fl_Color color = !menu->getItemSensitive(item.number) ? kDark : selected ? FL_WHITE : fore;
    draw_text_rgb(item.label, font, color, t, item.top, width - 2 * t, item.height);
    if (item.submenu) {
      fl_color(color);
      int cx = width - t - 10, cy = item.top + item.height / 2;
      fl_polygon(cx, cy - 4, cx, cy + 4, cx + 4, cy);
    }
  }
}

}  // namespace

Fl_Image* ImageCache::get(const std::string& path) {
  if (path.empty()) return nullptr;
  auto it = images_.find(path);
  if (it == images_.end()) it = images_.emplace(path, load_image(path.c_str())).first;
  return it->second.get();
}

void paint_window(const WSCwindow* window, ImageCache& images, int width, int height) {
  WSCrect r = window->getRect();
  if (auto* menu = dynamic_cast<const WSCpulldownMenuPopup*>(window))
    return paint_menu(menu, r.width, r.height);
  fl_rectf(0, 0, width, height, color_or(window, "backColor", kWindowBack));
  paint_children(window, images, 0, 0);
}

WSCbase* widget_at(WSCbase* parent, int x, int y) {
  const auto& children = parent->getChildren();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    WSCbase* c = *it;
    long type = c->getObjectType();
    if (!(type & WS_OBJECT_VISUAL) || (type & WS_OBJECT_TOPLEVEL) ||
        !c->getPropertyV("vis").getBool())
      continue;
    WSCrect r = c->getRect();
    if (r.contains(x, y)) return widget_at(c, x - r.x, y - r.y);
  }
  return parent;
}

}  // namespace platform::toolkit::fltk
