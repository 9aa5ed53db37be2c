// The list wrappers and the list item label class.
#include <algorithm>
#include <cstring>

#include "platform/toolkit/color.h"
#include "platform/toolkit/input.h"
#include "telmar/KAV-PirolPopupMenu.h"
#include "telmar/KAV-balloonhelp.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-memoryfield.h"
#include "telmar/KAV-wrapper.h"
#include "telmar/texts.h"

namespace {

// Shared by all list wrappers, not kept per list: changing either affects the icon paths made
// afterwards for any list, while rows already added keep theirs.
std::string icon_directory;
std::string item_icon;

// The item's data pointer hangs on the row's label under this key. Reordering labels therefore
// moves the data with them, and no separate table has to be kept in step.
constexpr const char* kItemData = "_lwb_pt_";

// A pending scroll step: mode 1 top, 2 bottom, 4 into view. The list is held weakly.
struct fixpos_t {
  int mode;
  long index;
  WSChandle<WSClist> list;
};

// Runs from the timer and frees the record. By then the list may be gone or shorter, so both the
// list and the row are looked up again before anything is scrolled.
void _topbottom_callback(void* data) {
  std::unique_ptr<fixpos_t> record(static_cast<fixpos_t*>(data));
  WSClist* list = record->list.get();
  if (!list || !list->getLabel(record->index)) return;
  long index = record->index;
  if (list->getPropertyV("type").getLong() != 1) {
    if (record->mode == 1) {
      list->setTopPos(index);
    } else if (record->mode == 2) {
      list->setBottomPos(index);
    } else if (index < list->getTopPos()) {
      list->setTopPos(index);
    } else if (index > list->getBottomPos()) {
      list->setBottomPos(index);
    }
    return;
  }
  // Type 1 is scrolled by pixels, through the row that rowOf gives. With itemHeight 20 and height
  // 200, ten rows fit; row 15 has y=300, which at v=0 lies below the view, so mode 4 becomes 2 and
  // vbarValue becomes 300 - 180 = 120, making row 15 the last one shown. A row already in view
  // gives mode 0 and no scroll. The lower bound of 1 on the height prevents a division by zero.
  long h = std::max(1L, list->getPropertyV("itemHeight").getLong());
  long v = list->getPropertyV("vbarValue").getLong();
  long rows = list->getPropertyV("height").getLong() / h;
  long y = list->rowOf(index) * h;
  long mode = record->mode;
  if (mode == 4) mode = y < v ? 1 : y >= v + rows * h ? 2 : 0;
  if (mode == 1) list->setPropertyV("vbarValue", y);
  if (mode == 2) list->setPropertyV("vbarValue", std::max(0L, y - (rows - 1) * h));
}

// The new record belongs to the callback, which deletes it.
void _set_topbottom_timer(WSClist* list, long index, int mode) {
  set_timer(_topbottom_callback, new fixpos_t{mode, index, list->handle<WSClist>()}, 10);
}

std::string label_text(const WSCbase* label) {
  return label->getPropertyV("labelString").getString();
}

// An item record read from block k + 1 of a packed list; false when absent or no record.
bool packed_item(const MemoryField* field, int k, MemoryField& item) {
  int length = 0;
  const void* block = field->memblock_get(k + 1, &length, nullptr);
  return block && item.parse(block, length);
}

}  // namespace

// ---- The re-layout flag -------------------------------------------------------------------

void ListUpdateFlag::do_not_update(WSClist* list) {
  list->setListFlags(list->getListFlags() & ~WS_LIST_RELAYOUT);
}

void ListUpdateFlag::allow_update(WSClist* list) {
  list->setListFlags(list->getListFlags() | WS_LIST_RELAYOUT);
}

// Starts at the widget itself and goes up its parents; only the nearest list is changed. The flag
// stays cleared until ListUpdateFlag::allow_update, which ListWrapperBase::update calls.
void _list_invalidate_update(WSCbase* widget) {
  for (WSCbase* o = widget; o; o = o->getParent())
    if (auto* list = dynamic_cast<WSClist*>(o)) {
      ListUpdateFlag::do_not_update(list);
      return;
    }
}

// ---- ListWrapperBase ----------------------------------------------------------------------

bool ListWrapperBase::can_double_click_test() {
  // Each call replaces the remembered position, so true means that the selection is the same as at
  // the previous call. Call it once per click: a second call for the same click would answer true.
  long last = object_->getVariantData("__inner_lastpos__").getLong();
  long now = list_->getSelectPos();
  object_->setVariantData("__inner_lastpos__", now);
  return last == now;
}

void ListWrapperBase::setIconDirectory(const char* dir) {
  // The directory is kept with a trailing "/", because makeIconPath joins without one: "icons"
  // becomes "icons/", and "a.png" then gives "icons/a.png". Null or empty becomes "/".
  icon_directory = dir ? dir : "";
  if (icon_directory.empty() || icon_directory.back() != '/') icon_directory += '/';
}

// Points into the shared string, so the pointer must not be kept across a call of
// setIconDirectory.
const char* ListWrapperBase::getIconDirectory() { return icon_directory.c_str(); }
void ListWrapperBase::setItemIcon(const char* name) { item_icon = name ? name : ""; }
const char* ListWrapperBase::getItemIcon() { return item_icon.c_str(); }

std::string ListWrapperBase::makeIconPath(const char* name) {
  // No name gives an empty path and not the bare directory, so an item without an icon does not
  // get a folder as its icon.
  if (!name || !*name) return "";
  return icon_directory + name;
}

void ListWrapperBase::labelstring(long i, std::string text) {
  getlabel(i).labelstring(chr_escape(text, "\n", telmar::texts::line_feed_mark));
}

void ListWrapperBase::fgcolorselected(long i, const char* color) {
  // Takes effect only if row i is the selected one at the time of the call; nothing is remembered
  // for a later selection.
  if (list_->getSelectPos() == i) getlabel(i).setobjcolor("selectForeColor", color);
}

void ListWrapperBase::bgcolorselected(long i, const char* color) {
  if (list_->getSelectPos() == i) getlabel(i).setobjcolor("selectColor", color);
}

void ListWrapperBase::icon(long i, const char* name) {
  list_->setItemValue(i, 3, makeIconPath(name));
}

void ListWrapperBase::top(long i) { _set_topbottom_timer(list_, i, 1); }
void ListWrapperBase::bottom(long i) { _set_topbottom_timer(list_, i, 2); }

void ListWrapperBase::select(long i) {
  list_->setSelectPos(i);
  // Leaves the re-layout flag off until update() is called. The scroll itself comes later, from
  // the timer, and moves the list only if the row is out of view.
  do_not_update();
  _set_topbottom_timer(list_, i, 4);
}

void ListWrapperBase::scroll() {
  long s = list_->getSelectPos();
  if (s >= 0) _set_topbottom_timer(list_, s, 4);
}

// Null means either no such row or a row without data; callers cannot tell the two apart.
WrapperItemData* ListWrapperBase::getdata(long i) const {
  WSCbase* label = list_->getLabel(i);
  return label ? static_cast<WrapperItemData*>(label->getUserData(kItemData)) : nullptr;
}

// Neither frees the old data nor reports a missing row. The caller must delete what it replaces,
// as clearall does.
void ListWrapperBase::setdata(long i, WrapperItemData* data) {
  if (WSCbase* label = list_->getLabel(i)) label->setUserData(kItemData, data);
}

// To go on to the next match, pass the last *out plus 1 as start. Rows without data are skipped,
// and *out is left alone when nothing matches.
bool ListWrapperBase::fetch_by(void* key, long* out, long start) {
  for (long i = std::max(0L, start); i < list_->getNum(); ++i)
    if (WrapperItemData* data = getdata(i); data && data->equal_by(key)) {
      *out = i;
      return true;
    }
  return false;
}

// The wrapper owns the items' data. It has to be deleted while the labels still exist, since they
// hold the only pointers to it here, and each pointer is cleared so that none is left dangling
// until delAll.
void ListWrapperBase::clearall() {
  for (long i = 0; i < list_->getNum(); ++i) {
    delete getdata(i);
    setdata(i, nullptr);
  }
  list_->delAll();
  list_->setPropertyV("hbarValue", 0);
  list_->setPropertyV("vbarValue", 0);
}

// Reorders the list's own label vector, so updateList must follow for the list to take up the new
// order. Rows that cmp holds equal keep their order.
void ListWrapperBase::sort(int (*cmp)(const WSCbase* a, const WSCbase* b)) {
  auto& labels = list_->getLabels();
  std::stable_sort(labels.begin(), labels.end(),
                   [cmp](const WSCbase* a, const WSCbase* b) { return cmp(a, b) < 0; });
  list_->updateList();
}

// Sorts the labels by their texts' bytes, each text read once.
void ListWrapperBase::sort_by_text(bool descending) {
  auto& labels = list_->getLabels();
  std::vector<std::pair<std::string, WSCbase*>> keyed;
  keyed.reserve(labels.size());
  for (WSCbase* label : labels) keyed.emplace_back(label_text(label), label);
  std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
    // Descending order reverses the comparison, not the result, so rows with equal texts keep
    // their order both ways: with rows 1 "b", 2 "a", 3 "b" it gives 1, 3, 2, and not 3, 1, 2.
    int c = std::strcmp(a.first.c_str(), b.first.c_str());
    return descending ? c > 0 : c < 0;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) labels[i] = keyed[i].second;
  list_->updateList();
}

void ListWrapperBase::labelsort() { sort_by_text(false); }
void ListWrapperBase::labelsort_reverse() { sort_by_text(true); }

// The counterpart of do_not_update: lays the list out now and sets the flag again.
void ListWrapperBase::update() {
  list_->updateList();
  ListUpdateFlag::allow_update(list_);
}

void ListWrapperBase::add_item(const char* text, long pos) {
  // The label class has to be set before the first row is added, so that the rows are
  // PiroListLabel objects with their own mouse handling. The user data only marks this as done;
  // any non-null pointer would serve.
  if (!object_->getUserData("labelclass-is-set")) {
    list_->setLabelClass("PiroListLabel");
    object_->setUserData("labelclass-is-set", list_);
  }
  long at = list_->addItem(text, pos);
  balloonhelp(list_->getLabel(at));
}

long ListWrapperBase::add_with_data(long pos, WrapperItemData* data,
                                    const std::string& icon_path) {
  long n = list_->getNum();
  add_item("", pos);
  // Works out where the row went: with n=3 rows before the call, pos -1 or 7 gives 3 and pos 1
  // gives 1. It must agree with addItem's own placing, or the data and icon would land on another
  // row.
  long at = pos < 0 || pos > n ? n : pos;
  setdata(at, data);
  list_->setItemValue(at, 3, icon_path);
  return at;
}

// Stores the row's text in field 100 and its packed data, if there is any, in field 200. The row
// must exist. packed stays alive until its generated bytes have been stored.
MemoryField ListWrapperBase::item_record(long i) {
  MemoryField item;
  item.chars_store(100, label_text(list_->getLabel(i)).c_str());
  if (WrapperItemData* data = getdata(i)) {
    std::unique_ptr<MemoryField> packed(data->pack());
    int length = 0;
    const char* bytes = packed ? packed->generate(&length) : nullptr;
    if (bytes) item.memblock_store(200, length, bytes);
  }
  return item;
}

MemoryField* ListWrapperBase::pack() { return pack_items(nullptr); }

// Field 0 holds the number of rows and block i + 1 the record of row i, so two rows give the count
// 2 and the blocks 1 and 2. add_fields, if given, can extend a record before it is turned into
// bytes. The caller owns the returned field.
MemoryField* ListWrapperBase::pack_items(
    const std::function<void(long i, MemoryField& item)>& add_fields) {
  auto* field = new MemoryField;
  long n = list_->getNum();
  field->int32_store(0, static_cast<int>(n));
  for (long i = 0; i < n; ++i) {
    MemoryField item = item_record(i);
    if (add_fields) add_fields(i, item);
    int length = 0;
    const char* bytes = item.generate(&length);
    field->memblock_store(static_cast<int>(i + 1), length, bytes);
  }
  return field;
}

// All or nothing: a negative count or a single missing block makes the whole list count as empty,
// so a positive result means that blocks 1 to n are all there.
int ListWrapperBase::packed_num(const MemoryField* field) {
  int n = field->int32_get(0, 0);
  if (n < 0) return 0;
  for (int k = 1; k <= n; ++k) {
    int length = 0;
    if (!field->memblock_get(k, &length, nullptr)) return 0;
  }
  return n;
}

// k counts from 0. On false, out is unchanged. Each call checks all the blocks again through
// packed_num, so reading every row this way takes quadratic time.
bool ListWrapperBase::packed_labelstring(const MemoryField* field, int k, std::string& out) {
  MemoryField item;
  if (k < 0 || k >= packed_num(field) || !packed_item(field, k, item)) return false;
  out = item.chars_get(100, "");
  return true;
}

// ---- ListWrapper --------------------------------------------------------------------------

void ListWrapper::clear(long i) {
  // Read before the row is deleted, because the pointer is held by its label. The data is freed
  // only if the row really went; otherwise the label would be left pointing at freed memory.
  WrapperItemData* data = getdata(i);
  if (list_->delPos(i)) delete data;
}

void ListWrapper::clear() {
  if (list_->getNum() > 0) clear(list_->getSelectPos() >= 0 ? list_->getSelectPos() : -1);
}

void ListWrapper::append(WrapperItemData* data) {
  add_with_data(-1, data, makeIconPath(getItemIcon()));
}

void ListWrapper::insert(long pos, WrapperItemData* data) {
  add_with_data(pos, data, makeIconPath(getItemIcon()));
}

// The first row wraps round to the end: a, b, c becomes b, c, a. Any other row is swapped upwards
// until it has passed one visible row, so that a move is never spent on hidden rows alone. With a,
// x, c, where x is hidden and c selected, the steps are a, c, x and then c, a, x.
void ListWrapper::up() {
  long n = list_->getNum(), s = list_->getSelectPos();
  if (n < 2 || s < 0) return;
  auto& labels = list_->getLabels();
  if (s == 0) {
    std::rotate(labels.begin(), labels.begin() + 1, labels.end());
  } else {
    for (long steps = 0; s > 0 && steps < n; ++steps) {
      std::swap(labels[s - 1], labels[s]);
      --s;
      if (list_->getItemVisible(s + 1)) break;
    }
  }
  list_->updateList();
  scroll();
}

// The mirror of up(): the last row wraps to the front, so a, b, c becomes c, a, b, and other rows
// go down past hidden ones until a visible row has been passed.
void ListWrapper::down() {
  long n = list_->getNum(), s = list_->getSelectPos();
  if (n < 2 || s < 0) return;
  auto& labels = list_->getLabels();
  if (s == n - 1) {
    std::rotate(labels.begin(), labels.end() - 1, labels.end());
  } else {
    for (long steps = 0; s < n - 1 && steps < n; ++steps) {
      std::swap(labels[s], labels[s + 1]);
      ++s;
      if (list_->getItemVisible(s - 1)) break;
    }
  }
  list_->updateList();
  scroll();
}

void ListWrapper::swap(long a, long b) {
  long n = list_->getNum();
  // Equal or out-of-range positions are ignored, since the label vector is indexed directly below.
  if (a == b || a < 0 || b < 0 || a >= n || b >= n) return;
  std::swap(list_->getLabels()[a], list_->getLabels()[b]);
  list_->updateList();
}

// ---- VerbWrapper --------------------------------------------------------------------------

void VerbWrapper::set_columns(long i, const std::vector<std::string>& columns) {
  std::string text;
  for (const std::string& column : columns) {
    if (!text.empty()) text += ',';
    // An empty column is written as a space, so that the text is no longer empty when the next
    // separator is decided: {"", "b"} gives " ,b". Without it the first comma would be left out
    // and "b" would move into the first column.
    text += column.empty() ? std::string(" ") : comma_escape(column);
  }
  labelstring(i, text);
}

// ---- PiroListLabel ------------------------------------------------------------------------

namespace {

// The type server of "PiroListLabel": the label is itself seen as its own class or as
// "WSCvklabel"; other classes are asked of the "WSCvklabel" server when there is one.
class PiroListLabelTypeServer : public WSCtypeServer {
 public:
  PiroListLabelTypeServer()
      : WSCtypeServer("PiroListLabel", PiroListLabel_save, PiroListLabel_load,
                      PiroListLabel_create, PiroListLabel_delete) {
    addParentClass("WSCvklabel");
  }
  WSCbase* getParentClassPtr(const char* name, WSCbase* object) override {
    std::string_view n = name ? name : "";
    if (n == "WSCvklabel" || n == "PiroListLabel") return object;
    if (WSCtypeServer* parent = WSCtypeServer::find("WSCvklabel"))
      return parent->getParentClassPtr(name, object);
    return WSCtypeServer::getParentClassPtr(name, object);
  }
};

PiroListLabelTypeServer PiroListLabel_dr_client;

// Runs during static initialization and registers the class by name, the same name that add_item
// passes to setLabelClass.
const bool registered = [] {
  WSCbase::setCreateHandler("PiroListLabel", PiroListLabel::createInstance);
  return true;
}();

}  // namespace

void PiroListLabel_save(WSCbase*) {}
void PiroListLabel_load(WSCbase*) {}

// Unlike createInstance, this also initializes the label. Without a parent, only an object of a
// top-level type is kept; any other is deleted and null is returned.
WSCbase* PiroListLabel_create(WSCbase* parent) {
  auto* label = new PiroListLabel(parent, "");
  label->initialize();
  if (!parent && !(label->getObjectType() & WS_OBJECT_TOPLEVEL)) {
    delete label;
    return nullptr;
  }
  return label;
}

void PiroListLabel_delete(WSCbase* object) { WSGFdestroyWindow(object); }

WSCbase* PiroListLabel::createInstance(WSCbase* parent, const char* name) {
  return new PiroListLabel(parent, name);
}

WSCclassInformation* PiroListLabel::getClassInformation() {
  static WSCclassInformation info("PiroListLabel", WSCvklabel::getClassInformation());
  return &info;
}

void PiroListLabel::onMousePress(const WSCpoint& point) {
  WSCrect r = getRect();
  if (point.x < 0 || point.x > r.width || point.y < 0 || point.y > r.height) return;
  long status = WSGIappMouse()->getMouseStatus();
  auto* list = getParent() ? dynamic_cast<WSClist*>(getParent()) : nullptr;
  // onActivate below runs handlers that may destroy this label. The handle then tests false, and
  // the focus and base class calls, which would use the dead object, are skipped.
  WSChandle<WSCbase> self = handle();
  if (status & WS_MOUSE_BTN3) {
    if (list) {
      list->setPreSelectPos(list->getPosition(this));
      // A row added after its list was registered with a popup menu joins the menu now, so
      // that this press reaches the list's menu through it.
      auto* menu = static_cast<WSCbase*>(list->getUserData("PM-SERVER"));
      if (menu && list->getUserData("PM-RECURSIVE") && !getUserData("PM-RGST"))
        static_cast<MyPopupMenu*>(menu)->_registerClient(this, 1);
    }
  } else if (status & WS_MOUSE_BTN1) {
    auto* menu = static_cast<WSCbase*>(getUserData("PM-SERVER"));
    // While the label's popup menu is showing, a press neither selects nor activates the row.
    if (menu && menu->getVisible()) return;
    long h = r.height;
    // In a list of type 1 a square as wide as the row is high, placed after the indent, opens and
    // closes the row. For height 20, shadow 1 and level 2, x0 is 2 * 18 = 36 and the square lies
    // between x 36 and 56. A press there does not change the selection.
    long x0 = getVariantData("list-indent-level").getLong() *
              (h - 2 * getPropertyV("shadowThickness").getLong());
    if (list && list->getPropertyV("type").getLong() == 1 && point.x > x0 &&
        point.x < x0 + h && point.y > 0 && point.y < h) {
      setVariantData("list-tr-open", getVariantData("list-tr-open").getLong() == 0 ? 1 : 0);
      setVariantData("list-tr-open-ch", 1);
      list->updateList();
      redraw();
    } else if (list) {
      list->setSelectPos(list->getPosition(this));
      _list_invalidate_update(this);
      if (self) onActivate();
    }
    if (self) setFocus(true);
  }
  if (self) WSCvklabel::onMousePress(point);
}
