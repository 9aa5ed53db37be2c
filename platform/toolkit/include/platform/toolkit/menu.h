// The popup menu: a frameless top-level window that lists items and tells which one is under the
// pointer.
//
// "menuItems" is comma-separated: an item "SEPARATOR" or "SP" is a separator line; any other is
// label ":" procedure name (the label is shown, the name is what choosing the item reports); a
// name beginning with "{" opens a submenu whose items follow, up to the "}" that closes it
// (nesting counted): the text after the "{" and the entries up to that "}" (a comma right after
// the "{" starts no item). A "{" that no "}" closes, or a submenu nested deeper than 8 levels,
// makes it and the rest plain items.
//
// Items are laid out from the top: the frame's shadow thickness t, then "menuItemHeight" pixels
// per item and 2t per separator (4 more with the GUI policy's bit 1). The item-selected mark is
// set by `draw()` when the pointer is over a sensitive item, with that item's procedure name; it
// is cleared when the pointer is over no such item, and by `clearSelected`.
//
// Submenus cascade: when `draw()` finds the pointer on a sensitive submenu entry, that entry's
// submenu (a menu window inside this one, in its colours, font and metrics) opens beside it, to
// the right, or to the left where the screen ends; the pointer inside an open submenu marks its
// items, and the mark and the procedure name are then the submenu's. The pointer on another item
// closes the submenu; the pointer on no item leaves it open. `clearSelected` and a change of the
// items close it, and hiding the menu hides it with the menu.
#ifndef PLATFORM_TOOLKIT_MENU_H
#define PLATFORM_TOOLKIT_MENU_H

#include <set>
#include <string>
#include <vector>

#include "platform/toolkit/widget.h"

class WSCpulldownMenuPopup : public WSCwindow {
 public:
  // Submenus nested deeper than this are plain items.
  static constexpr int kMaxDepth = 8;

  struct Item {
    std::string label;      // as given, before the first ":"
    std::string procedure;  // between the first and the second ":"
    bool separator = false;
    bool submenu = false;
    std::string items;  // a submenu's own "menuItems"
    long first = 0;     // the number of the submenu's first entry in this menu's numbering
    long number = -1;  // among the entries that are no separator, for setItemSensitive
    short top = 0, height = 0;  // relative to the menu
  };

  WSCpulldownMenuPopup(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }

  // The items shown (a submenu's own items are not among them), laid out.
  const std::vector<Item>& getItems() const { return items_; }
  long getItemHeight() const;
  long getFontNo() const { return getPropertyV("font").getLong(); }
  // The frame's thickness and kind, kept in the menu itself: setting them asks for no redraw.
  short getShadowThickness() const { return shadow_thickness_; }
  void setShadowThickness(short t);
  short getShadowType() const { return shadow_type_; }
  void setShadowType(short type) { shadow_type_ = type; }

  // Entry `number` (counted over the entries that are no separator) sensitive or not; every
  // entry is sensitive at first and after "menuItems" changes.
  void setItemSensitive(long number, bool on);
  bool getItemSensitive(long number) const { return !insensitive_.count(number); }

  // The item-selected mark and the procedure name of the item under the pointer, in this menu
  // or in its open submenu ("" when clear).
  bool getItemSelected() const;
  // The index among getItems() of the item marked in this menu itself; -1 when none.
  long getSelectedIndex() const { return selected_; }
  const char* getProcName() const;
  // Clears the mark and closes the open submenu.
  void clearSelected();
  // Whether the pointer was on a sensitive submenu entry, of this menu or of an open submenu,
  // at the last `draw()`.
  bool getOnSubmenuEntry() const;
  // The index among getItems() of the entry whose submenu is open, and that submenu; -1 and
  // null when none is.
  long getOpenIndex() const { return open_; }
  WSCpulldownMenuPopup* getOpenSubmenu() const;
  // Drawing relative to the screen (the pointer's position read on the screen).
  void setAbsoluteDraw(bool on) { absolute_draw_ = on; }
  bool getAbsoluteDraw() const { return absolute_draw_; }
  // Sets the mark from the pointer, opens or closes submenus, and redraws.
  void draw();

  // The index among getItems() of the item at (x, y) on the screen; -1 over none.
  long itemAt(long x, long y) const;

 protected:
  void propertyChanged(const std::string& name) override;

 private:
  void layout();
  // Sets the marks from the pointer at (x, y); true when it is over this menu or an open
  // submenu.
  bool track(long x, long y);
  void openSubmenu(long index);
  void closeSubmenu();
  std::vector<Item> items_;
  std::set<long> insensitive_;
  long selected_ = -1;
  long open_ = -1;
  bool on_entry_ = false;
  WSChandle<WSCpulldownMenuPopup> submenu_;
  short shadow_thickness_ = 2;
  short shadow_type_ = 1;
  bool absolute_draw_ = false;
};

#endif  // PLATFORM_TOOLKIT_MENU_H
