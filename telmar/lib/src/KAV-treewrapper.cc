// The tree wrapper: folders and documents in a tree list.
#include <algorithm>
#include <memory>

#include "platform/toolkit/input.h"
#include "telmar/KAV-memoryfield.h"
#include "telmar/KAV-wrapper.h"

namespace {

// Shared by all tree wrappers. add_node puts the icon path into the row, so a change here reaches
// only nodes added afterwards.
std::string rootfolder_icon;
std::string subfolder_icon;
std::string document_icon;

// Kept on the label rather than by row number, so it travels with the label when move_block
// reorders rows.
constexpr const char* kFolder = "_tw_folder";

}  // namespace

void TreeWrapper::setRootfolderIcon(const char* name) { rootfolder_icon = name ? name : ""; }
const char* TreeWrapper::getRootfolderIcon() { return rootfolder_icon.c_str(); }
void TreeWrapper::setSubfolderIcon(const char* name) { subfolder_icon = name ? name : ""; }
const char* TreeWrapper::getSubfolderIcon() { return subfolder_icon.c_str(); }
void TreeWrapper::setDocumentIcon(const char* name) { document_icon = name ? name : ""; }
const char* TreeWrapper::getDocumentIcon() { return document_icon.c_str(); }

bool TreeWrapper::is_folder(long i) const {
  WSCbase* label = list_->getLabel(i);
  return label && label->getVariantData(kFolder).getLong() == 1;
}

bool TreeWrapper::is_opened(long i) const { return list_->getItemValue(i, 0).getLong() != 0; }

void TreeWrapper::open(long i, bool on) { list_->setItemValue(i, 0, on ? 1 : 0); }

// The tree is a flat list with each folder directly before its contents, so the parent is the
// nearest earlier row of a lower level. With levels 0, 1, 2, 1 the parent of row 3 is row 0. out
// is left alone when there is none.
bool TreeWrapper::getparentfolder(long i, long* out) const {
  long l = level(i);
  if (l <= 0) return false;
  for (long j = i - 1; j >= 0; --j)
    if (level(j) < l) {
      *out = j;
      return true;
    }
  return false;
}

// Counts the node itself: with levels 0, 1, 2, 1, row 1 gives 2 and row 3 gives 1.
long TreeWrapper::subtree_length(long i) const {
  long l = level(i), j = i + 1, n = list_->getNum();
  while (j < n && level(j) > l) ++j;
  return j - i;
}

bool TreeWrapper::next_sibling(long i, long* out) const {
  long l = level(i), j = i + 1, n = list_->getNum();
  while (j < n && level(j) > l) ++j;
  // Stopping at a lower level means that i was the last child of its folder.
  if (j >= n || level(j) != l) return false;
  *out = j;
  return true;
}

bool TreeWrapper::prev_sibling(long i, long* out) const {
  long l = level(i), j = i - 1;
  while (j >= 0 && level(j) > l) --j;
  if (j < 0 || level(j) != l) return false;
  *out = j;
  return true;
}

long TreeWrapper::first_sibling(long i) const {
  long parent = 0;
  return getparentfolder(i, &parent) ? parent + 1 : 0;
}

// A negative pos appends. Item value 0 is the open state, 1 the level, 2 is set for documents and
// 3 is the icon path. The node takes over data, which clear later deletes.
void TreeWrapper::add_node(long pos, long lvl, bool folder, WrapperItemData* data) {
  add_item("", pos);
  long at = pos < 0 ? list_->getNum() - 1 : pos;
  list_->getLabel(at)->setVariantData(kFolder, folder ? 1 : 0);
  setdata(at, data);
  list_->setItemValue(at, 1, lvl);
  if (folder) {
    open(at, true);
    list_->setItemValue(at, 3, makeIconPath(lvl == 0 ? getRootfolderIcon() : getSubfolderIcon()));
  } else {
    list_->setItemValue(at, 2, 1);
    list_->setItemValue(at, 3, makeIconPath(getDocumentIcon()));
  }
}

void TreeWrapper::append_rootfolder(WrapperItemData* data) { add_node(-1, 0, true, data); }

void TreeWrapper::append_subfolder(long parent, WrapperItemData* data) {
  // The row just past the parent's last descendant, so the new node becomes its last child: a
  // parent at row 1 with two descendants has length 3, giving row 4.
  add_node(parent + subtree_length(parent), level(parent) + 1, true, data);
}

void TreeWrapper::append_document(long parent, WrapperItemData* data) {
  add_node(parent + subtree_length(parent), level(parent) + 1, false, data);
}

void TreeWrapper::append_subfolder(WrapperItemData* data) {
  if (long s = list_->getSelectPos(); s >= 0) append_subfolder(s, data);
}

void TreeWrapper::append_document(WrapperItemData* data) {
  if (long s = list_->getSelectPos(); s >= 0) append_document(s, data);
}

// Only moves a block towards the top, so to must not exceed from. With from 3, count 2 and to 1,
// rows 0 1 2 3 4 become 0 3 4 1 2.
void TreeWrapper::move_block(long from, long count, long to) {
  auto& labels = list_->getLabels();
  std::rotate(labels.begin() + to, labels.begin() + from, labels.begin() + from + count);
}

// Swaps the selected subtree with the next one by lifting that one above it. The last sibling
// wraps round to the first place, and an only child stays put.
void TreeWrapper::down() {
  long s = list_->getSelectPos();
  if (s < 0) return;
  long a = subtree_length(s), t = 0;
  if (next_sibling(s, &t)) {
    move_block(t, subtree_length(t), s);
  } else if (long f = first_sibling(s); f != s) {
    move_block(s, a, f);
  }
  list_->updateList();
  scroll();
}

void TreeWrapper::up() {
  long s = list_->getSelectPos();
  if (s < 0) return;
  long a = subtree_length(s), p = 0;
  if (prev_sibling(s, &p)) {
    move_block(s, a, p);
  } else {
    // The first sibling wraps round to the last place: end runs past all later siblings and their
    // contents, and that whole stretch is lifted above the selected subtree.
    long l = level(s), end = s + a, n = list_->getNum();
    while (end < n && level(end) >= l) ++end;
    if (end == s + a) return;
    move_block(s + a, end - s - a, s);
  }
  list_->updateList();
  scroll();
}

// Removes the selected node with its subtree, or just the last row when nothing is selected, and
// not the whole list.
void TreeWrapper::clear() {
  long n = list_->getNum();
  if (n == 0) return;
  long s = list_->getSelectPos();
  if (s < 0) s = n - 1;
  // The length is taken once, before rows disappear. Each deletion moves the next row up to s, so
  // the index stays the same.
  for (long k = subtree_length(s); k > 0; --k) {
    delete getdata(s);
    setdata(s, nullptr);
    list_->delPos(s);
  }
}

void TreeWrapper::openall() {
  for (long i = 0; i < list_->getNum(); ++i)
    if (is_folder(i) && !is_opened(i)) open(i, true);
}

void TreeWrapper::closeall() {
  for (long i = 0; i < list_->getNum(); ++i) {
    list_->setItemVisible(i, false);
    if (is_folder(i) && is_opened(i)) open(i, false);
  }
}

bool TreeWrapper::toggle_openstatus(long i) {
  // The temporary row below gets selected, which must not run the application's item-selected
  // procedures. They are switched off meanwhile; internal ones stay active.
  std::vector<WSCprocedure*> muted;
  for (WSCprocedure* p : list_->getProcedures())
    if (!p->getInternal() && p->getTrigger() == WSEV_ITEM_SELECTED) {
      p->setTrigger(WSEV_NONE);
      muted.push_back(p);
    }
  // Pushes the node to i + 1 until delPos brings it back, so i means the same node again from
  // there on.
  list_->addItem("", i);
  list_->setSelectPos(i);
  list_->delPos(i);
  for (WSCprocedure* p : muted) p->setTrigger(WSEV_ITEM_SELECTED);
  bool opening = !is_opened(i);
  if (opening) getlabel(i).bgflush();
  open(i, opening);
  update();
  return true;
}

bool TreeWrapper::toggle_openstatus_levelexclusive(long i) {
  if (!is_folder(i)) return false;
  WSGIappMouse()->setStatus(0);
  long l = level(i);
  // Runs until the level drops below that of i, so open folders nested inside the siblings or
  // inside i are closed too, not just the siblings.
  for (long j = first_sibling(i); j < list_->getNum() && level(j) >= l; ++j)
    if (j != i && is_folder(j) && is_opened(j)) toggle_openstatus(j);
  toggle_openstatus(i);
  return true;
}

// The open state is not among the fields added here, and unpack creates every folder open.
MemoryField* TreeWrapper::pack() {
  return pack_items([this](long i, MemoryField& item) {
    item.int16_store(105, static_cast<short>(level(i)));
    item.int8_store(110, is_folder(i) ? 1 : 0);
  });
}

bool TreeWrapper::unpack(const MemoryField* field,
                         WrapperItemData* (*make_data)(const MemoryField& record)) {
  int n = field->int32_get(0, 0);
  if (n < 0) return false;
  // All records are checked before the first row is added, so a malformed field returns false with
  // the list unchanged.
  std::vector<MemoryField> items;
  long previous = -1;
  for (int k = 1; k <= n; ++k) {
    int length = 0;
    const void* block = field->memblock_get(k, &length, nullptr);
    MemoryField item;
    if (!block || !item.parse(block, length)) return false;
    long lvl = item.int16_get(105, 0);
    // A node may be at most one level deeper than the one before it, and the first must be at
    // level 0. Levels 0, 1, 2, 1 pass; 0, 2 fail.
    if (lvl < 0 || lvl > previous + 1) return false;
    previous = lvl;
    items.push_back(std::move(item));
  }
  for (const MemoryField& item : items) {
    WrapperItemData* data = nullptr;
    int length = 0;
    const void* block = item.memblock_get(200, &length, nullptr);
    MemoryField record;
    // A missing or unreadable record does not stop the loading; the node is added with null data.
    if (make_data && block && record.parse(block, length)) data = make_data(record);
    // Rows are appended to whatever the list already holds, so the count before the call is the
    // new row's index.
    long at = list_->getNum();
    add_node(-1, item.int16_get(105, 0), item.int8_get(110, 0) == 1, data);
    labelstring(at, item.chars_get(100, ""));
  }
  return true;
}
