// KAV-wrapper: small text utilities shared by the library's dialogs, lists and date labels:
// decimal text of 64-bit integers, a multiplicative text hash, full-width replacements of
// separators, a letters-only escape code, joining and splitting on a separator text, and the
// texts of dates (year/month/day with an optional weekday mark) and times (hour:minute); and the
// widget wrappers, small value objects giving a widget higher-level operations, with the
// deferred destruction of widgets.
//
// Texts are bytes; Japanese texts are Shift_JIS. Nothing here keeps state or reports an error:
// a piece that is no number reads as 0, and dates are not validated (month 13 packs as 13).
// Local time is the C library's, after the TZ variable.
#ifndef TELMAR_KAV_WRAPPER_H
#define TELMAR_KAV_WRAPPER_H

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/list.h"
#include "platform/toolkit/widget.h"

// Writes the decimal digits of v right-aligned into buf, ending with the terminating zero at
// buf[size - 1], and returns the first digit (0 gives "0"). When the digits and the zero do not
// fit, or size <= 0, writes nothing and returns null.
char* _ulltoa(unsigned long long v, char* buf, int size);
// Decimal text of v.
std::string ulltoa(unsigned long long v);
// Decimal text of v, with a minus sign when negative.
std::string lltoa(long long v);

// h = seed, then h = h * 37 + b for each byte b (unsigned) of the len bytes at data, modulo 2^64;
// len <= 0 gives the seed.
unsigned long long md_hash(const void* data, int len, unsigned long long seed);

// s with every occurrence of from replaced by to, left to right without overlap, matching whole
// characters only (a null from or to counts as empty; an empty from changes nothing).
std::string chr_escape(const std::string& s, const char* from, const char* to);
// Every comma replaced by the full-width comma.
std::string comma_escape(const std::string& s);
// Every colon replaced by the full-width colon.
std::string colon_escape(const std::string& s);

// Letters-only escape of s up to its first zero byte: ASCII letters stay, every other byte becomes
// its value in exactly three decimal digits (a space becomes 032).
std::string escape(const std::string& s);
// The inverse of escape: letters stay, any other character starts a three-character decimal code
// that becomes one byte (its value modulo 256). A code cut short by the end of s is copied as it
// stands.
std::string unescape(const std::string& s);

// The elements in order with sep between each two; an empty container gives an empty text.
std::string join(const std::list<std::string>& items, std::string sep);
std::string join(const std::vector<std::string>& items, std::string sep);

// Empties out, then appends the pieces of text between the occurrences of sep (left to right,
// without overlap), empty pieces included; returns their number. An empty text gives one empty
// piece, an empty sep one piece, the whole text.
int split(std::list<std::string>& out, std::string text, std::string sep);
int split(std::vector<std::string>& out, std::string text, std::string sep);

// "%d/%02d/%02d" of year, month and day, followed by the weekday mark "(日)" ... "(土)" when
// weekday is true.
std::string strdate_pack(int y, int m, int d, bool weekday);
// The same for the local date of t (seconds since 1970); empty when t has no local date.
std::string strdate_pack(long t, bool weekday);
// Reads year, month and day from the pieces 0, 1 and 2 of text split at "/" (a missing or
// non-numeric piece reads as 0, a number beyond int as the nearest int) and stores them through
// the pointers that are not null; w gets the weekday number, 0 (Sunday) to 6 (Saturday).
void strdate_parse(std::string text, int* y, int* m, int* d, int* w);
// The date that strdate_parse reads from text, packed with its weekday mark.
std::string strdate_long(const std::string& text);
// The same without the mark.
std::string strdate_short(const std::string& text);

// "%02d:%02d" of hour and minute.
std::string strtime_pack(int h, int min);
// The local hour and minute of t in that form; empty when t has no local time.
std::string strtime_pack(long t);
// Reads hour and minute from the pieces 0 and 1 of text split at ":", as strdate_parse reads,
// and stores each piece that text has through its pointer when that is not null (so "9" sets
// the hour and leaves the minute as it was).
void strtime_parse(std::string text, int* h, int* min);

// ---- Widget wrappers ---------------------------------------------------------------------
// A wrapper is built around a widget for a call or two and dropped; it owns nothing. State that
// outlives a call lives on the widget as named variant data: "_w_dc_cltime" (time of the last
// left press seen by double_clicked), "bgcolflushercnt", "orig_colors_is_set" and the four
// "orig_..." colours of bgflush, "_dw_d_status" (the status given to done). Delayed steps are
// one-shot timers (set_timer) that hold the widget weakly: a step whose widget is gone does
// nothing. Everything runs on the GUI thread.

class Wrapper {
 public:
  explicit Wrapper(WSCbase* object) : object_(object) {}
  virtual ~Wrapper() = default;

  // Whether a press may pair into a double click; derived wrappers add conditions.
  virtual bool can_double_click_test() { return true; }
  // The property holding the background colour.
  virtual const char* bgflush_propertyname() { return "backColor"; }

  WSCbase* object() const { return object_; }
  // The native id of the window the widget is drawn in; 0 without one.
  long get_hwnd() const;
  bool visible() const { return object_->getVisible(); }
  void visible(bool on) { object_->setVisible(on); }
  bool sensitive() const { return object_->getSensitive(); }
  // Nothing when the state asked for is the current one and the widget has a device.
  void sensitive(bool on);
  // A wrapper on the topmost ancestor (the widget itself without a parent).
  Wrapper root() const;
  // true: asks for the focus every 10 ms until the widget holds it, a later request replaces
  // this one, or the widget is deleted; false: drops the focus at once.
  void focus(bool on);
  void special_focus(bool on);
  // Whether the pointer is within the widget, both edges included.
  bool mouse_inside() const;
  bool mouse_outside() const { return !mouse_inside(); }
  void blink(bool on) { object_->setPropertyV("blinkFlag", static_cast<unsigned char>(on)); }
  void blinkrate(unsigned char rate) { object_->setPropertyV("blinkRate", rate); }
  void emboss(bool on) { object_->setPropertyV("emboss", static_cast<unsigned char>(on)); }
  // Sets the colour property to the number of the colour name.
  void setobjcolor(const char* property, const char* color);
  void fgcolor(const char* color) { setobjcolor("foreColor", color); }
  void bgcolor(const char* color) { setobjcolor("backColor", color); }
  // Sets "labelString" when it differs (an unchanged label is not written again, but an input
  // field's selection ends); an input field's cursor goes to 0 first in any case.
  void labelstring(std::string text);
  // Places an input field's cursor before character position after a delay: tried every 10 ms,
  // at most five times, once the field is shown and has the focus; dropped when the field holds
  // fewer characters than position or has a selection.
  void cursor_pos(int position);
  // Call from a press procedure: true when this left press follows the previous one within
  // 339 ms (a third quick press pairs with nothing).
  bool double_clicked();
  // A left press that is no double click.
  bool single_clicked();
  // Flashes the widget for about 51 ms: "backColor" and the shadow colours darker, "foreColor"
  // lighter; overlapping flashes restore when the last ends, to the colours of the first flash.
  // A colour the widget has not of its own is left alone, neither flashed nor restored.
  void bgflush();

 protected:
  WSCbase* object_;
};

class WindowWrapper : public Wrapper {
 public:
  explicit WindowWrapper(WSCbase* window) : Wrapper(window), window_(dynamic_cast<WSCwindow*>(window)) {}

  // The native id of the widget's top-level window; 0 when get_hwnd() is 0.
  long get_toplevel_hwnd() const;
  // De-iconifies the top-level window and raises it (map status 3).
  void map_top();
  // Lowers the window (map status 4).
  void map_bottom();
  // Places the window a little above the screen centre; one within 99 px of that stays.
  void move_near_center();
  // Places the window near the pointer, kept 8 px from the screen's sides and 52 px from its
  // top and foot; one within 79 px of that place stays.
  void move_near_mouse();
  // Centres the window over other, kept on the screen; null: move_near_center().
  void move_center_from(WSCbase* other);

 protected:
  WSCwindow* window_;
};

class DialogWrapper : public WindowWrapper {
 public:
  explicit DialogWrapper(WSCbase* dialog)
      : WindowWrapper(dialog), dialog_(dynamic_cast<WSCbaseDialog*>(dialog)) {}

  // Runs the dialog modally; the status its procedures gave to done, or 0 when it was closed
  // another way.
  long exec();
  // Ends exec with status, hiding the dialog.
  void done(long status);

 protected:
  WSCbaseDialog* dialog_;
};

// A wrapper on a grid: the cell under the pointer, and double clicks only within one cell.
class GridWrapper : public Wrapper {
 public:
  explicit GridWrapper(WSCbase* grid) : Wrapper(grid), grid_(dynamic_cast<WSCgrid*>(grid)) {}

  // The cell under the pointer (the lower column, then the lower row, on a shared border; the
  // columns' extent taken from row 0); false, and the outputs untouched, over no cell.
  bool mouseptr_is_in(int* column, int* row) const;
  // True when the pointer is over the same cell as at the previous call ("__inner_lastxy", the
  // text "column,row", or "-1,-1" over no cell).
  bool can_double_click_test() override;

 protected:
  WSCgrid* grid_;
};

// ---- List wrappers ------------------------------------------------------------------------
// Item-level operations on a toolkit list. Per item, on its label: the item data (user data
// "_lwb_pt_", a WrapperItemData* the list owns: removing an item through a wrapper deletes it),
// the selection and the item values of the list (list.h). Per list: "__inner_lastpos__" (variant
// data, the selected position at the last left press) and "labelclass-is-set" (user data,
// non-null once the labels are of class "PiroListLabel"). Item positions are 0-based; callers
// pass existing positions unless an operation says otherwise.
//
// A packed list (pack) is a MemoryField: key 0, int32, the number of items n; keys 1 to n, the
// serialised item records in list order. An item record: key 100, the label's text; key 200, the
// serialised record of its data's pack(), when that gives one; a tree's items add key 105, int16,
// the level, and key 110, int8, 1 for a folder.

class MemoryField;

// Application data attached to a list item. The base packs nothing and matches no key.
class WrapperItemData {
 public:
  virtual ~WrapperItemData() = default;
  // A new record the caller deletes, or null.
  virtual MemoryField* pack() { return nullptr; }
  virtual void unpack(MemoryField const*) {}
  virtual void setlabel(WSClist*, long, void*) {}
  // Whether the data matches the key given to fetch_by.
  virtual bool equal_by(void*) { return false; }
};

// The list's pending re-layout flag (WS_LIST_RELAYOUT): cleared, so that the list does not lay
// its items out again, or set.
class ListUpdateFlag {
 public:
  static void do_not_update(WSClist* list);
  static void allow_update(WSClist* list);
};
// Clears the pending re-layout of the nearest list at or above widget.
void _list_invalidate_update(WSCbase* widget);

class ListWrapperBase : public Wrapper {
 public:
  explicit ListWrapperBase(WSCbase* list) : Wrapper(list), list_(dynamic_cast<WSClist*>(list)) {}

  // True when the selected position is the one of the previous call (both presses of a double
  // click select the same item).
  bool can_double_click_test() override;
  const char* bgflush_propertyname() override { return "workBackColor"; }

  // The icon folder (kept ending in "/"; "" becomes "/") and the common item icon's name.
  static void setIconDirectory(const char* dir);
  static const char* getIconDirectory();
  static void setItemIcon(const char* name);
  static const char* getItemIcon();
  // The icon folder followed by name; "" for a null or empty name.
  static std::string makeIconPath(const char* name);

  // Sets item i's text, every line feed shown as "<改行>".
  void labelstring(long i, std::string text);
  // A wrapper on item i's label.
  Wrapper getlabel(long i) const { return Wrapper(list_->getLabel(i)); }
  void blink(long i, bool on) { getlabel(i).blink(on); }
  void blinkrate(long i, unsigned char rate) { getlabel(i).blinkrate(rate); }
  void fgcolor(long i, const char* color) { getlabel(i).fgcolor(color); }
  void bgcolor(long i, const char* color) { getlabel(i).bgcolor(color); }
  // Only while item i is selected: its "selectForeColor" ("selectColor").
  void fgcolorselected(long i, const char* color);
  void bgcolorselected(long i, const char* color);
  // Sets item i's icon (item value 3) to the path of the icon name.
  void icon(long i, const char* name);
  // 10 ms later, scroll so that item i is the top (bottom) row; nothing when the list is gone.
  void top(long i);
  void bottom(long i);
  // Selects item i and, 10 ms later, scrolls it into view.
  void select(long i);
  // 10 ms later, scrolls the selected item into view; nothing when none is selected.
  void scroll();
  WrapperItemData* getdata(long i) const;
  void setdata(long i, WrapperItemData* data);
  // The first item at or after start whose data matches key; false when none does.
  bool fetch_by(void* key, long* out, long start);
  // Deletes every item's data, removes every item and scrolls back to the origin.
  void clearall();
  // Reorder the items by their texts' bytes (ascending, descending) or by cmp (a negative answer
  // puts its first label first), then lay them out.
  void labelsort();
  void labelsort_reverse();
  void sort(int (*cmp)(const WSCbase* a, const WSCbase* b));
  void do_not_update() { ListUpdateFlag::do_not_update(list_); }
  // Lays the items out now and lets the list lay them out again.
  void update();
  // Adds an item with text before pos (-1: at the end), its label of class "PiroListLabel" and
  // equipped with balloon help.
  void add_item(const char* text, long pos);
  // The packed list; the caller deletes it.
  MemoryField* pack();
  // The number of items of a packed list: 0 when key 0 is absent, and when it is negative or
  // names more items than the record holds.
  static int packed_num(const MemoryField* field);
  // Item k's text: false when k is not an item of the record or its block is no record.
  static bool packed_labelstring(const MemoryField* field, int k, std::string& out);

  WSClist* list() const { return list_; }

 protected:
  // Adds an item at pos with data and icon; answers its position.
  long add_with_data(long pos, WrapperItemData* data, const std::string& icon_path);
  void sort_by_text(bool descending);
  // The item record of item i (key 100, and 200 for its data).
  MemoryField item_record(long i);
  // The packed list of every item's record, each first given what add_fields adds to it (when
  // given); the caller deletes it.
  MemoryField* pack_items(const std::function<void(long i, MemoryField& item)>& add_fields);

  WSClist* list_;
};

class ListWrapper : public ListWrapperBase {
 public:
  explicit ListWrapper(WSCbase* list) : ListWrapperBase(list) {}

  // Removes the selected item (the last when none is) and deletes its data.
  void clear();
  void clear(long i);
  // Adds an item holding data at the end (at pos), with the common item icon.
  void append(WrapperItemData* data);
  void insert(long pos, WrapperItemData* data);
  // Moves the selected item up (down) past hidden items; the first item goes to the end (the
  // last to the front).
  void up();
  void down();
  // Exchanges two different valid items.
  void swap(long a, long b);
  bool item_visible(long i) const { return list_->getItemVisible(i); }
  void item_visible(long i, bool on) { list_->setItemVisible(i, on); }
};

// A tree in a tree list ("type" 1). Items carry their level (item value 1), open state (item
// value 0) and folder flag (variant data "_tw_folder"); the subtree of an item is it and the
// items after it with a greater level.
class TreeWrapper : public ListWrapperBase {
 public:
  explicit TreeWrapper(WSCbase* list) : ListWrapperBase(list) {}

  // The icon names of root folders, subfolders and documents.
  static void setRootfolderIcon(const char* name);
  static const char* getRootfolderIcon();
  static void setSubfolderIcon(const char* name);
  static const char* getSubfolderIcon();
  static void setDocumentIcon(const char* name);
  static const char* getDocumentIcon();

  bool is_folder(long i) const;
  bool is_opened(long i) const;
  void open(long i, bool on);
  // The nearest item before i with a smaller level; false for a root item.
  bool getparentfolder(long i, long* out) const;
  // Adds an open root folder at the end.
  void append_rootfolder(WrapperItemData* data);
  // Adds an open folder (a document) as the last child of parent, or of the selected item;
  // nothing when nothing is selected.
  void append_subfolder(WrapperItemData* data);
  void append_subfolder(long parent, WrapperItemData* data);
  void append_document(WrapperItemData* data);
  void append_document(long parent, WrapperItemData* data);
  // Move the selected item with its subtree among its siblings, wrapping round at the ends.
  void up();
  void down();
  // Removes the selected item (the last when none is) with its subtree, deleting their data.
  void clear();
  void openall();
  // Hides every item and closes every open folder.
  void closeall();
  // Opens a closed folder or closes an open one without running the list's selection
  // procedures; leaves nothing selected. True.
  bool toggle_openstatus(long i);
  // Toggles folder i after closing the other open folders of its sibling group; false when i is
  // no folder.
  bool toggle_openstatus_levelexclusive(long i);
  // The packed tree; the caller deletes it.
  MemoryField* pack();
  // Appends the items of a packed tree (text, level, folder flag, open folders, icons). A record
  // with a bad count, an item block that is no record, a first level other than 0 or a level
  // that rises by more than one is refused whole: false, nothing added. make_data, when given,
  // turns an item's key 200 record into its data.
  bool unpack(const MemoryField* field,
              WrapperItemData* (*make_data)(const MemoryField& record) = nullptr);

 private:
  long level(long i) const { return list_->getItemValue(i, 1).getLong(); }
  long subtree_length(long i) const;
  bool next_sibling(long i, long* out) const;
  bool prev_sibling(long i, long* out) const;
  long first_sibling(long i) const;
  void add_node(long pos, long level, bool folder, WrapperItemData* data);
  // Moves the labels [from, from + count) to start at position to (to <= from).
  void move_block(long from, long count, long to);
};

// Sets one list item's label from 2 to 10 column texts: the columns joined by ",", each comma in
// a column shown as the full-width comma, an empty column as one space.
class VerbWrapper : public ListWrapperBase {
 public:
  explicit VerbWrapper(WSCbase* list) : ListWrapperBase(list) {}

  template <class... Columns>
    requires(sizeof...(Columns) >= 2 && sizeof...(Columns) <= 10)
  void labelstrings(long i, Columns... columns) {
    set_columns(i, {std::string(columns)...});
  }

 private:
  void set_columns(long i, const std::vector<std::string>& columns);
};

// The list item label class "PiroListLabel": a left press selects its item (or, on a tree
// item's open box, opens or closes the folder) and takes the focus; a right press pre-selects
// its item. Registered with the toolkit at load (PiroListLabel_dr_client).
class PiroListLabel : public WSCvklabel {
 public:
  PiroListLabel(WSCbase* parent, const char* name) : WSCvklabel(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  // Then runs the press procedures, as every widget does.
  void onMousePress(const WSCpoint& point) override;

  static WSCbase* createInstance(WSCbase* parent, const char* name);
};

void PiroListLabel_save(WSCbase* object);
void PiroListLabel_load(WSCbase* object);
WSCbase* PiroListLabel_create(WSCbase* parent);
void PiroListLabel_delete(WSCbase* object);

// Runs the "clean" procedures of object and its descendants now and deletes object at the fifth
// tick of a 1 s timer (between four and five seconds later), unless it is deleted before.
void destroy(WSCbase* object);

#endif  // TELMAR_KAV_WRAPPER_H
