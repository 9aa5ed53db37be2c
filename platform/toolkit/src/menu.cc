#include "platform/toolkit/menu.h"

#include "platform/toolkit/input.h"

namespace {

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

// How many of the entries after `first` belong to the submenu that entry `first` opens: the
// commas up to the "}" that closes its "{"; -1 when none closes it within kMaxDepth levels.
long submenu_length(const std::vector<std::string>& entries, std::size_t first) {
  int depth = 0;
  bool opened = false;
  long commas = 0;
  for (std::size_t i = first; i < entries.size(); ++i) {
    if (i > first) ++commas;
    for (char c : entries[i]) {
      if (c == '{') {
        if (opened && ++depth > WSCpulldownMenuPopup::kMaxDepth) return -1;
        opened = true;
      } else if (c == '}' && opened) {
        if (depth == 0) return commas;
        --depth;
      }
    }
  }
  return -1;
}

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

void WSCpulldownMenuPopup::setItemSensitive(long number, bool on) {
  if (on)
    insensitive_.erase(number);
  else
    insensitive_.insert(number);
  redraw();
}

const char* WSCpulldownMenuPopup::getProcName() const {
  return selected_ >= 0 ? items_[selected_].procedure.c_str() : "";
}

void WSCpulldownMenuPopup::clearSelected() {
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
  long at = getVisible() ? itemAt(x, y) : -1;
  if (at >= 0) {
    const Item& item = items_[at];
    if (item.separator || item.submenu || !getItemSensitive(item.number)) at = -1;
  }
  selected_ = at;
  redraw();
}

void WSCpulldownMenuPopup::propertyChanged(const std::string& name) {
  if (name == "menuItems") {
    insensitive_.clear();
    selected_ = -1;
    layout();
  } else if (name == "menuItemHeight") {
    layout();
  }
  WSCwindow::propertyChanged(name);
}

void WSCpulldownMenuPopup::layout() {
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
      item.procedure = entry.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
    }
    item.separator = item.label == "SEPARATOR" || item.label == "SP";
    item.top = y;
    if (item.separator) {
      item.height = static_cast<short>(2 * t + (thick ? 4 : 0));
    } else {
      item.number = number++;
      item.height = h;
      if (!plain && item.procedure.starts_with("{")) {
        long skip = submenu_length(entries, i);
        if (skip < 0) {
          plain = true;
        } else {
          item.submenu = true;
          for (long k = 1; k <= skip && i + k < entries.size(); ++k) {
            const std::string& inner = entries[i + k];
            if (inner != "SEPARATOR" && inner != "SP" && !inner.starts_with("SEPARATOR:") &&
                !inner.starts_with("SP:"))
              ++number;
          }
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
