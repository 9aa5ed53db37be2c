/*
 * Builds a popup menu from one line of comma-separated text and follows the mouse through it and
 * its submenus. layout() parses "menuItems" into items_, and track() then moves the selection,
 * offering the position to the open submenu before its own items. A menu has at most one submenu
 * object, itself a menu of this class, which openSubmenu() refills with the text of the entry
 * being opened. Questions about the selection pass down the chain of open submenus until one
 * answers.
 */
#include "platform/toolkit/menu.h"

#include <algorithm>

#include "platform/toolkit/font.h"
#include "platform/toolkit/input.h"

namespace {

// An empty text still gives one empty entry, and "a,,b" gives three.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::string::size_type from = 0;
  for (;;) {
    auto at = text.find(',', from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// How many of the entries after `first` belong to the submenu that the "{" at `open_at` of
// entry `first` opens (the commas up to the "}" that closes it), with the submenu's own text in
// `text`; -1 when none closes it within kMaxDepth levels.
long submenu_length(const std::vector<std::string>& entries, std::size_t first,
                    std::size_t open_at, std::string& text) {
  // For "A:{x:p,y:q},B" the entries are "A:{x:p", "y:q}" and "B"; from entry 0 with `open_at` 2
  // the text becomes "x:p,y:q" and the result is 1. Inner braces are copied into the text, because
  // the submenu parses them again in its own layout().
  int depth = 0;
  text.clear();
  for (std::size_t i = first; i < entries.size(); ++i) {
    if (i > first) text += ',';
    const std::string& entry = entries[i];
    for (std::size_t k = i == first ? open_at + 1 : 0; k < entry.size(); ++k) {
      const char c = entry[k];
      if (c == '{' && ++depth > WSCpulldownMenuPopup::kMaxDepth) return -1;
      if (c == '}' && depth-- == 0) return static_cast<long>(i - first);
      text += c;
    }
  }
  return -1;
}

bool is_separator(const std::string& label) { return label == "SEPARATOR" || label == "SP"; }

}  // namespace

WSCpulldownMenuPopup::WSCpulldownMenuPopup(WSCbase* parent, const char* name)
    : WSCwindow(parent, name) {
  setPropertyV("titleBar", 6L);
}

WSCclassInformation* WSCpulldownMenuPopup::getClassInformation() {
  static WSCclassInformation info("WSCpulldownMenuPopup", WSCwindow::getClassInformation());
  return &info;
}

long WSCpulldownMenuPopup::getItemHeight() const {
  WSCvariant v = getPropertyV("menuItemHeight");
  return v.kind() == WSCvariant::NONE ? 20 : v.getLong();
}

void WSCpulldownMenuPopup::setShadowThickness(short t) {
  shadow_thickness_ = t;
  layout();
}

// Goes by item number, which skips separators and runs on through submenus, not by index in
// items_.
void WSCpulldownMenuPopup::setItemSensitive(long number, bool on) {
  if (on)
    insensitive_.erase(number);
  else
    insensitive_.insert(number);
  redraw();
}

bool WSCpulldownMenuPopup::getItemSelected() const {
  if (selected_ >= 0) return true;
  WSCpulldownMenuPopup* sub = getOpenSubmenu();
  return sub && sub->getItemSelected();
}

const char* WSCpulldownMenuPopup::getProcName() const {
  // Points into items_, so it holds only until the next layout().
  if (selected_ >= 0) return items_[selected_].procedure.c_str();
  WSCpulldownMenuPopup* sub = getOpenSubmenu();
  return sub ? sub->getProcName() : "";
}

bool WSCpulldownMenuPopup::getOnSubmenuEntry() const {
  if (on_entry_) return true;
  WSCpulldownMenuPopup* sub = getOpenSubmenu();
  return sub && sub->getOnSubmenuEntry();
}

WSCpulldownMenuPopup* WSCpulldownMenuPopup::getOpenSubmenu() const {
  return open_ >= 0 ? submenu_.get() : nullptr;
}

void WSCpulldownMenuPopup::clearSelected() {
  on_entry_ = false;
  closeSubmenu();
  if (selected_ < 0) return;
  selected_ = -1;
  redraw();
}

long WSCpulldownMenuPopup::itemAt(long x, long y) const {
  WSCrect r = getAbsoluteRect();
  if (x < r.x || x >= r.x + r.width) return -1;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (y >= r.y + item.top && y < r.y + item.top + item.height) return static_cast<long>(i);
  }
  return -1;
}

void WSCpulldownMenuPopup::draw() {
  short x = 0, y = 0;
  WSGIappMouse()->getMousePosition(&x, &y);
  track(x, y);
}

// An open submenu gets the position first, as it may lie over this menu. When the pointer is over
// no item at all the submenu stays open, so the pointer can cross a gap on its way there; a
// separator or an item without a submenu closes it.
bool WSCpulldownMenuPopup::track(long x, long y) {
  selected_ = -1;
  on_entry_ = false;
  bool over = false;
  if (!getVisible()) {
    closeSubmenu();
  } else if (WSCpulldownMenuPopup* sub = getOpenSubmenu(); sub && sub->track(x, y)) {
    over = true;
  } else if (long at = itemAt(x, y); at >= 0) {
    over = true;
    const Item& item = items_[at];
    const bool sensitive = !item.separator && getItemSensitive(item.number);
    if (item.submenu && sensitive) {
      openSubmenu(at);
      on_entry_ = true;
    } else {
      closeSubmenu();
      if (sensitive) selected_ = at;
    }
  }
  redraw();
  return over;
}

void WSCpulldownMenuPopup::openSubmenu(long index) {
  // Still the same entry: the submenu keeps its state, deeper submenus included.
  if (open_ == index && submenu_) return;
  closeSubmenu();
  if (!submenu_) {
    auto* created = new WSCpulldownMenuPopup(this, "");
    created->initialize();
    submenu_ = WSChandle<WSCpulldownMenuPopup>(created);
  }
  WSCpulldownMenuPopup* sub = submenu_.get();
  for (const char* name :
       {"menuItemHeight", "font", "foreColor", "backColor", "topShadowColor", "bottomShadowColor"}) {
    WSCvariant v = getPropertyV(name);
    if (v.kind() != WSCvariant::NONE) sub->setPropertyV(name, v);
  }
  // The shadow thickness and the item height have to be in place before "menuItems" is set, since
  // that runs the submenu's layout(), which reads both.
  sub->shadow_thickness_ = shadow_thickness_;
  sub->shadow_type_ = shadow_type_;
  sub->absolute_draw_ = absolute_draw_;
  const Item& item = items_[index];
  // This also empties the submenu's insensitive_, so the marks of the entry shown before are gone
  // when the new ones are added.
  sub->setPropertyV("menuItems", item.items);
  // The submenu's entries keep the sensitivity this menu gave them.
  for (const Item& inner : sub->items_)
    if (!inner.separator && !getItemSensitive(item.first + inner.number))
      sub->insensitive_.insert(inner.number);

  // As wide as its label of most characters needs (30 more with a submenu of its own), beside
  // the entry, its first item level with it; to the left where the screen ends on the right.
  const long t = shadow_thickness_;
  const WSDfont* font = WSGIappFontSet()->getFont(getFontNo());
  std::size_t longest = 0;
  long width = 0, height = 2 * t;
  bool nested = false;
  for (const Item& inner : sub->items_) {
    nested = nested || inner.submenu;
    height += inner.height;
    if (inner.label.size() > longest) {
      longest = inner.label.size();
      width = 4 * t + font->getStringWidth(inner.label.c_str()) +
              WSGIappFontSet()->getStringWidth(getFontNo(), " ");
    }
  }
  if (nested) width += 30;
  const WSCrect r = getAbsoluteRect();
  const long screen_w = WSGIappDev()->getWidth(), screen_h = WSGIappDev()->getHeight();
  long x = r.x + r.width;
  // For a menu at x 700 and 150 wide on a screen of 1000, a submenu 200 wide would end at 1050, so
  // it goes to 500.
  if (x + width > screen_w) x = std::max(0L, r.x - width);
  long y = r.y + item.top - t;
  if (y + height > screen_h) y = std::max(0L, screen_h - height);
  sub->setPropertyV("x", x);
  sub->setPropertyV("y", y);
  sub->setPropertyV("width", width);
  sub->setPropertyV("height", height);
  open_ = index;
  sub->setVisible(true);
  redraw();
}

void WSCpulldownMenuPopup::closeSubmenu() {
  if (open_ < 0) return;
  open_ = -1;
  if (WSCpulldownMenuPopup* sub = submenu_.get()) {
    sub->clearSelected();
    sub->setVisible(false);
  }
  redraw();
}

void WSCpulldownMenuPopup::propertyChanged(const std::string& name) {
  if (name == "menuItems") {
    // The numbers in it refer to the items of the old text.
    insensitive_.clear();
    selected_ = -1;
    layout();
  } else if (name == "menuItemHeight") {
    layout();
  }
  WSCwindow::propertyChanged(name);
}

void WSCpulldownMenuPopup::layout() {
  // open_ is an index into items_, which is rebuilt below.
  closeSubmenu();
  std::vector<std::string> entries = split_commas(getPropertyV("menuItems").getString());
  const short t = shadow_thickness_;
  const short h = static_cast<short>(getItemHeight());
  const bool thick = WSGIappDev()->getGuiPolicy() & 2;
  items_.clear();
  long number = 0;
  short y = t;
  bool plain = false;  // an unclosed or too deep submenu: the rest are plain items
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    Item item;
    auto colon = entry.find(':');
    item.label = entry.substr(0, colon);
    if (colon != std::string::npos) {
      auto second = entry.find(':', colon + 1);
      // Stops at a second colon; for "A:{x:p" this gives "{x", which is enough to spot the brace.
      item.procedure = entry.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
    }
    item.separator = is_separator(item.label);
    item.top = y;
    if (item.separator) {
      item.height = static_cast<short>(2 * t + (thick ? 4 : 0));
    } else {
      item.number = number++;
      item.height = h;
      if (!plain && item.procedure.starts_with("{")) {
        long skip = submenu_length(entries, i, colon + 1, item.items);
        if (skip < 0) {
          // Later entries are then not searched for a submenu at all, and this one stays a plain
          // item.
          plain = true;
          item.items.clear();
        } else {
          item.submenu = true;
          // The entry and the submenu's first item come from the same piece of text and share a
          // number. In "A:p,B:{x:q,y:r},C:s" A is 0, B and x are 1, y is 2 and C is 3;
          // openSubmenu() reaches y as `first` 1 plus its own number 1.
          item.first = item.number;
          // A comma right after the "{" starts no item.
          if (item.items.starts_with(',')) {
            item.items.erase(0, 1);
            // The first item is now a piece of its own and takes the number after the entry's.
            ++item.first;
          }
          for (long k = 1; k <= skip; ++k)
            if (!is_separator(entries[i + k].substr(0, entries[i + k].find(':')))) ++number;
          // Those entries belong to the submenu and get no item here, though their numbers are
          // used up.
          i += skip;
        }
      }
    }
    y = static_cast<short>(y + item.height);
    items_.push_back(std::move(item));
  }
  if (selected_ >= static_cast<long>(items_.size())) selected_ = -1;
  redraw();
}
