// The index form: a form whose pages show one at a time, each chosen by its tab.
//
// The pages are the form's children that are visual widgets and no windows, in creation order.
// "orientation" 0 (the default) sets the tabs side by side along the top edge, from the left;
// any other value stacks them down the left edge, from the top. A tab shows its page's
// "labelString" in the form's "font": along the top it is as wide as that text plus 16 pixels,
// down the side every tab is as wide as the widest text plus 16; each is as high as the font plus
// 8. The tabs take the strip `getIndexSize()` deep along their edge; the program places the
// pages after it (orientation 0: y = getIndexSize(), the rest of the height).
//
// "value" is the index of the page shown, 0 the first. Setting it, from code or by a left press
// on a tab, shows that page and hides the others, and runs WSEV_VALUE_CH when it changes; an
// index with no page is refused (the value stays). The pages made before the form's window
// exists are shown and hidden so when it is made.
#ifndef PLATFORM_TOOLKIT_INDEX_FORM_H
#define PLATFORM_TOOLKIT_INDEX_FORM_H

#include <vector>

#include "platform/toolkit/widget.h"

class WSCindexForm : public WSCform {
 public:
  static constexpr int kTabPadding = 16;
  static constexpr int kTabExtraHeight = 8;

  WSCindexForm(WSCbase* parent, const char* name) : WSCform(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  void onMousePress(const WSCpoint& p) override;
  void _device_initialize() override;

  std::vector<WSCbase*> getPages() const;
  long getValue() const { return value_; }
  // Shows page `index` and hides the others; false, and nothing changes, without that page.
  bool setValue(long index);
  // The rectangle of the tab of page `index`, relative to the form; false without that page.
  bool getTabRect(long index, WSCrect& rect) const;
  // How deep the strip of tabs is: their height along the top, their width down the side.
  long getIndexSize() const;
  // Whether the tabs stand down the left edge.
  bool isVertical() const { return getPropertyV("orientation").getLong() != 0; }

 private:
  void showValue();
  long value_ = 0;
};

#endif  // PLATFORM_TOOLKIT_INDEX_FORM_H
