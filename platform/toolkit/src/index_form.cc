/*
 * Shows one child page at a time and works out the tabs that choose between them, along the top or
 * the left. value_ is an index into getPages(). The "value" property and a left press on a tab
 * both go through setValue(), which stores the index, shows that page, hides the others and then
 * reports the change. Tab positions are worked out from font and labels on each call, so nothing
 * has to be refreshed when a label changes.
 */
#include "platform/toolkit/index_form.h"

#include <algorithm>

#include "internal.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/input.h"

namespace {

WSCbase* create_index_form(WSCbase* parent, const char* name) {
  return new WSCindexForm(parent, name);
}

const bool registered = [] {
  WSCbase::setCreateHandler("WSCindexForm", create_index_form);
  return true;
}();

long label_width(const WSCindexForm& form, const WSCbase* page) {
  return WSGIappFontSet()->getStringWidth(form.getPropertyV("font").getLong(),
                                          page->getPropertyV("labelString").getString().c_str());
}

}  // namespace

WSCclassInformation* WSCindexForm::getClassInformation() {
  static WSCclassInformation info("WSCindexForm", WSCform::getClassInformation());
  static const bool with_properties = [] {
    // With its own setter and getter, the property reads and writes value_ through the form, and
    // an index out of range is ignored.
    info.addProperty(new WSCproperty(
        "value", "long", "the page shown", WSCvariant(0),
        [](WSCbase* o, const WSCvariant& v) {
          if (auto* f = dynamic_cast<WSCindexForm*>(o)) f->setValue(v.getLong());
        },
        [](WSCbase* o) {
          auto* f = dynamic_cast<WSCindexForm*>(o);
          return WSCvariant(f ? f->getValue() : 0L);
        }));
    info.addProperty(new WSCproperty("orientation", "long", "0: tabs along the top, else the left",
                                     WSCvariant(0)));
    return true;
  }();
  (void)with_properties;
  return &info;
}

// A page's number is its place among the visual children that are not top-level, so adding or
// removing an earlier one shifts the numbers after it.
std::vector<WSCbase*> WSCindexForm::getPages() const {
  std::vector<WSCbase*> pages;
  for (WSCbase* c : getChildren()) {
    long type = c->getObjectType();
    if ((type & WS_OBJECT_VISUAL) && !(type & WS_OBJECT_TOPLEVEL)) pages.push_back(c);
  }
  return pages;
}

// The thickness of the tab strip: one text line plus extra for tabs along the top, the widest
// label plus padding for tabs at the left. Without pages the latter is the padding alone.
long WSCindexForm::getIndexSize() const {
  if (!isVertical())
    return WSGIappFontSet()->getFont(getPropertyV("font").getLong())->getFontHeight() +
           kTabExtraHeight;
  long widest = 0;
  for (const WSCbase* page : getPages()) widest = std::max(widest, label_width(*this, page));
  return widest + kTabPadding;
}

bool WSCindexForm::getTabRect(long index, WSCrect& rect) const {
  std::vector<WSCbase*> pages = getPages();
  if (index < 0 || index >= static_cast<long>(pages.size())) return false;
  const long height =
      WSGIappFontSet()->getFont(getPropertyV("font").getLong())->getFontHeight() + kTabExtraHeight;
  // Positions are summed as long and limited here, so a far tab sticks at the short range's end
  // instead of wrapping round.
  auto to_short = [](long v) { return static_cast<short>(std::clamp(v, -32768L, 32767L)); };
  if (isVertical()) {
    rect = {0, to_short(index * height), to_short(getIndexSize()), to_short(height)};
    return true;
  }
  long x = 0;
  // Tabs along the top are as wide as their labels. With a padding of 10, labels 30 and 50 wide
  // put the third tab at 40 + 60 = 100.
  for (long i = 0; i < index; ++i) x += label_width(*this, pages[i]) + kTabPadding;
  rect = {to_short(x), 0, to_short(label_width(*this, pages[index]) + kTabPadding),
          to_short(height)};
  return true;
}

bool WSCindexForm::setValue(long index) {
  if (index < 0 || index >= static_cast<long>(getPages().size())) return false;
  // Compared before value_ is overwritten. Choosing the current page again still sets the
  // visibilities, but reports no change.
  const bool changed = index != value_;
  value_ = index;
  showValue();
  if (!changed) return true;
  platform::toolkit::detail::tell_changed(this, "value");
  execProcedure(WSEV_VALUE_CH);
  return true;
}

void WSCindexForm::showValue() {
  // Showing or hiding a page can run code that deletes others, so the list is copied into handles
  // and each is tested before use.
  std::vector<WSChandle<WSCbase>> pages;
  for (WSCbase* page : getPages()) pages.emplace_back(page);
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (pages[i]) pages[i]->setVisible(static_cast<long>(i) == value_);
}

void WSCindexForm::_device_initialize() {
  WSCform::_device_initialize();
  // Applies value_ once the base class has initialized, so that just the chosen page shows.
  showValue();
}

void WSCindexForm::onMousePress(const WSCpoint& p) {
  // The button is read and the handle taken before the base class runs, as its press handling may
  // change the mouse state or delete this form.
  const bool left = WSGIappMouse()->getTargetBtn() == WS_MOUSE_BTN1;
  WSChandle<WSCbase> self = handle();
  WSCform::onMousePress(p);
  if (!self || !left) return;
  const long count = static_cast<long>(getPages().size());
  for (long i = 0; i < count; ++i) {
    WSCrect tab;
    if (getTabRect(i, tab) && tab.contains(p.x, p.y)) {
      // Returns at once afterwards, because the change procedure may have deleted the form or
      // altered its pages.
      setValue(i);
      return;
    }
  }
}
