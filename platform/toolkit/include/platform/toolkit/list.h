// The toolkit's list: items shown one per row, each item a label widget (a child of the list) of
// the list's label class, plain or as a tree ("type" 1).
//
// Items. `addItem` makes a label of the label class (`setLabelClass`; "WSCvlabel" unless set)
// with the text as its "labelString"; the labels in item order are the label buffer
// (`getLabels()`), which a caller may reorder (swap, sort) and then lay out with `updateList()`.
// Position -1 means the last item for `getLabel` and `delPos`, and the end for `addItem`.
//
// Per item, on its label: the selection (user data "ls-selected", non-null when selected, so it
// moves with its label), the item's visibility (`setItemVisible`), and four item values:
// 0 the open state of a tree folder (variant data "list-tr-open"), 1 the indent level
// ("list-indent-level"), 2 a request to open every folder above the item (the folders are opened
// when it is set), 3 the icon's file path (the label's "labelPixmap"; drawn only when the list's
// "iconFlag" is set, or in a tree).
//
// Rows. Every item that is visible takes one row of "itemHeight" pixels (20 unless set), in item
// order; in a tree an item under a closed folder takes none either. The list scrolls down by
// "vbarValue", rows in a plain list and pixels in a tree, and right by "hbarValue" pixels: the
// item of row r stands at y = r × itemHeight − the pixels scrolled. Laying out places each label
// at its row, the list's width wide, and shows it only while its row lies within the list; other
// labels are hidden. "separator" (",") is the text between the columns of a row.
//
// Re-layout. The list's own add and delete set the pending re-layout flag (WS_LIST_RELAYOUT of
// `getListFlags()`) and ask for `update()` when the loop next runs; `update()` lays the items out
// only while the flag is set; `updateList()` lays them out at once and clears it. A change of
// "itemHeight", "vbarValue", "hbarValue", "type", "width" or "height", and `setSelectPos` while the
// flag is set, lay out at once too.
//
// Selection. One item at a time. `setSelectPos` of an item selects it and runs WSEV_ITEM_SELECTED
// (35, `onItemSelected`); of any other position it leaves nothing selected and runs nothing. A
// deleted item's selection goes with it. The pre-selected item (a right press marks it) is kept
// apart from the selection.
#ifndef PLATFORM_TOOLKIT_LIST_H
#define PLATFORM_TOOLKIT_LIST_H

#include <string>
#include <vector>

#include "platform/toolkit/object.h"

// Bits of `WSClist::getListFlags()`.
enum {
  WS_LIST_RELAYOUT = 0x40,  // a re-layout is pending
};

class WSClist : public WSCbase {
 public:
  WSClist(WSCbase* parent, const char* name);
  ~WSClist() override;
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }

  // The class of the labels made from now on; a class without a create handler makes plain
  // labels ("WSCvlabel").
  void setLabelClass(const char* class_name) { label_class_ = class_name ? class_name : ""; }
  const char* getLabelClass() const { return label_class_.c_str(); }

  // Adds an item showing `text` before position `pos` (-1, or a position past the end, appends);
  // answers its position.
  long addItem(const char* text, long pos = -1);
  // Deletes the item at `pos` (-1: the last); false when there is no such item.
  bool delPos(long pos);
  void delAll();
  long getNum() const { return static_cast<long>(labels_.size()); }
  // The label of item `pos` (-1: the last); null when there is none.
  WSCbase* getLabel(long pos) const;
  // The position of `label` among the items; -1 when it is none of them.
  long getPosition(const WSCbase* label) const;
  // The label buffer, in item order. A caller that reorders it lays out with `updateList()`.
  std::vector<WSCbase*>& getLabels() { return labels_; }

  // Item values 0-3 (see above); reading a missing item or value gives 0 (value 3: "").
  void setItemValue(long pos, int which, const WSCvariant& value);
  WSCvariant getItemValue(long pos, int which) const;
  // An item's visibility (items start visible); false for a missing item.
  void setItemVisible(long pos, bool visible);
  bool getItemVisible(long pos) const;
  // Whether item `pos` (-1: the last) takes a row (visible; in a tree, every folder above it
  // open).
  bool takesRow(long pos) const;
  // The row of item `pos` among those taking one (counting those before it).
  long rowOf(long pos) const;

  // The selected item (-1: none); see above.
  void setSelectPos(long pos);
  long getSelectPos() const;
  // The pre-selected item: marked with a valid position, else cleared; -1 when none.
  void setPreSelectPos(long pos);
  long getPreSelectPos() const;
  // Runs the WSEV_ITEM_SELECTED procedures.
  virtual void onItemSelected() { execProcedure(WSEV_ITEM_SELECTED); }

  // Scrolls so that item `pos` takes the top (bottom) row; nothing for a missing item. The
  // first (last) item whose row is within the list, -1 when none is.
  void setTopPos(long pos);
  long getTopPos() const;
  void setBottomPos(long pos);
  long getBottomPos() const;

  // The frame the rows scroll in: the list itself.
  WSCbase* getScrFrame() { return this; }

  long getListFlags() const { return flags_; }
  void setListFlags(long flags) { flags_ = flags; }
  // Lays the items out now and clears the pending re-layout.
  void updateList();
  // Lays the items out when a re-layout is pending.
  void update();

 protected:
  void propertyChanged(const std::string& name) override;

 private:
  long itemHeight() const;
  // The pixels of one step of "vbarValue", and the pixels scrolled down.
  long scrollUnit() const;
  long scrolledPixels() const;
  long levelOf(long pos) const;
  // For each item, whether it takes a row.
  std::vector<bool> rowFlags() const;
  void pendLayout();
  void deleteLabels();
  void layout();

  std::string label_class_ = "WSCvlabel";
  std::vector<WSCbase*> labels_;
  WSChandle<WSCbase> preselected_;
  long flags_ = 0;
  bool laying_out_ = false;
  bool closing_ = false;  // deleting every label: their delete notices change nothing
};

#endif  // PLATFORM_TOOLKIT_LIST_H
