/*
 * Shows a list or a tree whose items are child label widgets, kept in position order in labels_
 * and laid out as rows of equal height. An item's level, open state and hidden mark are stored on
 * its label, so they move and go with it. Changes to the items mark the layout stale and queue one
 * update in the loop; changes of size, type or scrolling lay the labels out at once. Both paths
 * end in layout(), which asks rowFlags() which items take a row and turns the scroll properties
 * into label positions.
 */
#include "platform/toolkit/list.h"

#include <algorithm>
#include <unordered_set>

#include "internal.h"
#include "platform/toolkit/loop.h"

namespace {

// Indexed by the `which` argument of setItemValue and getItemValue. A `which` of 3 has no entry
// because it goes to the label's labelPixmap property.
constexpr const char* kValueNames[] = {"list-tr-open", "list-indent-level", "list-tr-open-all"};
constexpr const char* kHidden = "ls-hidden";
constexpr const char* kSelected = "ls-selected";
// A bit of the list's flags of its own: an update() is queued.
constexpr long kUpdateQueued = 0x80;

WSCbase* create_list(WSCbase* parent, const char* name) { return new WSClist(parent, name); }

const bool registered = [] {
  WSCbase::setCreateHandler("WSClist", create_list);
  return true;
}();

}  // namespace

WSCclassInformation* WSClist::getClassInformation() {
  static WSCclassInformation info("WSClist", WSCbase::getClassInformation());
  static const bool with_properties = [] {
    info.addProperty(new WSCproperty("type", "long", "0 plain, 1 tree", WSCvariant(0)));
    info.addProperty(new WSCproperty("itemHeight", "long", "row height", WSCvariant(20)));
    info.addProperty(new WSCproperty("vbarValue", "long", "rows (a tree: pixels) scrolled down",
                                     WSCvariant(0)));
    info.addProperty(new WSCproperty("hbarValue", "long", "pixels scrolled right", WSCvariant(0)));
    info.addProperty(new WSCproperty("separator", "string", "text between columns",
                                     WSCvariant(",")));
    info.addProperty(new WSCproperty("iconFlag", "bool", "items show their icons",
                                     WSCvariant(false)));
    return true;
  }();
  (void)with_properties;
  return &info;
}

WSClist::WSClist(WSCbase* parent, const char* name) : WSCbase(parent, name) { makeOwnDevice(); }

WSClist::~WSClist() {
  closing_ = true;
  deleteLabels();
}

// The labels, newest first.
void WSClist::deleteLabels() {
  std::unordered_set<WSCbase*> labels(labels_.begin(), labels_.end());
  labels_.clear();
  // The children are in order of creation, which labels_ loses when items are inserted in the
  // middle. Handles are held because deleting one label can run delete procedures that delete
  // another, whose handle then gives null.
  std::vector<WSChandle<WSCbase>> children;
  for (WSCbase* child : getChildren())
    if (labels.count(child)) children.emplace_back(child);
  for (auto it = children.rbegin(); it != children.rend(); ++it) WSGFdestroyWindow(it->get());
}

long WSClist::addItem(const char* text, long pos) {
  WSCbase* label = WSCbase::getNewInstance(label_class_.c_str(), this, "");
  if (!label) label = WSCbase::getNewInstance("WSCvlabel", this, "");
  label->setPropertyV("labelString", text ? text : "");
  label->setPropertyV("vis", false);
  label->addDeleteNotification([this](WSCbase* gone) {
    if (!closing_) std::erase(labels_, gone);
  });
  long n = getNum();
  // A position outside 0..n appends: with 3 items, -1 and 7 both become 3, and the caller gets 3
  // back.
  if (pos < 0 || pos > n) pos = n;
  labels_.insert(labels_.begin() + pos, label);
  label->initialize();
  pendLayout();
  return pos;
}

bool WSClist::delPos(long pos) {
  WSCbase* label = getLabel(pos);
  if (!label) return false;
  std::erase(labels_, label);
  WSGFdestroyWindow(label);
  pendLayout();
  return true;
}

void WSClist::delAll() {
  // The flag holds back the notifications and layouts of the single deletions. It has to be
  // cleared before pendLayout(), which returns early while it is set.
  closing_ = true;
  deleteLabels();
  closing_ = false;
  pendLayout();
}

WSCbase* WSClist::getLabel(long pos) const {
  // -1 means the last item; in an empty list it stays -1 and gives null.
  if (pos == -1) pos = getNum() - 1;
  return pos >= 0 && pos < getNum() ? labels_[pos] : nullptr;
}

long WSClist::getPosition(const WSCbase* label) const {
  auto it = std::find(labels_.begin(), labels_.end(), label);
  return it == labels_.end() ? -1 : static_cast<long>(it - labels_.begin());
}

void WSClist::setItemValue(long pos, int which, const WSCvariant& value) {
  WSCbase* label = getLabel(pos);
  if (!label || which < 0 || which > 3) return;
  if (which == 3) {
    label->setPropertyV("labelPixmap", value.getString());
    return;
  }
  label->setVariantData(kValueNames[which], value);
  // Opens the item's ancestors by walking back to each nearest lower level. With levels 0 1 2 1 2
  // and pos 4, item 3 (level 1) and then item 0 are opened, while items 2 and 1 are passed over.
  if (which == 2 && value.getBool()) {
    long level = levelOf(pos);
    for (long i = pos - 1; i >= 0 && level > 0; --i)
      if (levelOf(i) < level) {
        level = levelOf(i);
        labels_[i]->setVariantData(kValueNames[0], 1);
      }
  }
  if (which == 0 || which == 1) pendLayout();
}

WSCvariant WSClist::getItemValue(long pos, int which) const {
  WSCbase* label = getLabel(pos);
  if (which == 3) return WSCvariant(label ? label->getPropertyV("labelPixmap").getString() : "");
  if (!label || which < 0 || which > 3) return WSCvariant(0);
  return WSCvariant(label->getVariantData(kValueNames[which]).getLong());
}

void WSClist::setItemVisible(long pos, bool visible) {
  WSCbase* label = getLabel(pos);
  if (!label || getItemVisible(pos) == visible) return;
  label->setVariantData(kHidden, visible ? 0 : 1);
  pendLayout();
}

bool WSClist::getItemVisible(long pos) const {
  WSCbase* label = getLabel(pos);
  return label && !label->getVariantData(kHidden).getBool();
}

long WSClist::levelOf(long pos) const { return getItemValue(pos, 1).getLong(); }

// One pass decides for every item whether it takes a row. In a tree with levels 0 1 1 0 and
// nothing open, item 0 sets `closed` to 0, items 1 and 2 lie under it, and item 3 ends that
// subtree: yes, no, no, yes. A hidden folder takes no row, but hides its subtree only when it is
// closed.
std::vector<bool> WSClist::rowFlags() const {
  bool tree = getPropertyV("type").getLong() == 1;
  std::vector<bool> takes(labels_.size());
  long closed = -1;  // the level of the closed folder whose subtree the scan is in; -1: none
  for (long i = 0; i < getNum(); ++i) {
    long level = levelOf(i);
    if (closed >= 0 && level <= closed) closed = -1;
    bool under = closed >= 0;
    if (tree && !under && !getItemValue(i, 0).getBool()) closed = level;
    takes[i] = getItemVisible(i) && !(tree && under);
  }
  return takes;
}

bool WSClist::takesRow(long pos) const {
  if (pos == -1) pos = getNum() - 1;
  return pos >= 0 && pos < getNum() && rowFlags()[pos];
}

long WSClist::rowOf(long pos) const {
  std::vector<bool> takes = rowFlags();
  long end = std::min(pos, getNum());
  return static_cast<long>(std::count(takes.begin(), takes.begin() + std::max(0L, end), true));
}

void WSClist::setSelectPos(long pos) {
  // Places the labels first, so that onItemSelected() does not run on a stale layout.
  if (flags_ & WS_LIST_RELAYOUT) updateList();
  for (WSCbase* label : labels_) label->setUserData(kSelected, nullptr);
  redraw();
  if (pos < 0 || pos >= getNum()) return;
  labels_[pos]->setUserData(kSelected, labels_[pos]);
  onItemSelected();
}

long WSClist::getSelectPos() const {
  for (long i = 0; i < getNum(); ++i)
    if (labels_[i]->getUserData(kSelected)) return i;
  return -1;
}

void WSClist::setPreSelectPos(long pos) {
  preselected_ = WSChandle<WSCbase>(pos >= 0 && pos < getNum() ? labels_[pos] : nullptr);
  redraw();
}

long WSClist::getPreSelectPos() const { return getPosition(preselected_.get()); }

// At least 1, because setTopPos and setBottomPos divide by it.
long WSClist::itemHeight() const { return std::max(1L, getPropertyV("itemHeight").getLong()); }

long WSClist::scrollUnit() const {
  // With rows 20 high, a vbarValue of 3 means 60 pixels in a plain list and 3 in a tree.
  return getPropertyV("type").getLong() == 1 ? 1 : itemHeight();
}

long WSClist::scrolledPixels() const {
  return getPropertyV("vbarValue").getLong() * scrollUnit();
}

void WSClist::setTopPos(long pos) {
  if (!getLabel(pos)) return;
  setPropertyV("vbarValue", rowOf(pos) * itemHeight() / scrollUnit());
}

void WSClist::setBottomPos(long pos) {
  if (!getLabel(pos)) return;
  // Only whole rows count: at height 110 with rows of 20 there are 5, so to put row 7 at the
  // bottom the first row is 3.
  long rows = getRect().height / itemHeight();
  long first = std::max(0L, rowOf(pos) - rows + 1);
  setPropertyV("vbarValue", first * itemHeight() / scrollUnit());
}

long WSClist::getTopPos() const {
  long h = itemHeight(), v = scrolledPixels();
  std::vector<bool> takes = rowFlags();
  for (long i = 0, row = 0; i < getNum(); ++i) {
    if (!takes[i]) continue;
    if (row * h >= v) return i;
    ++row;
  }
  return -1;
}

long WSClist::getBottomPos() const {
  long h = itemHeight(), v = scrolledPixels();
  long bottom = -1;
  std::vector<bool> takes = rowFlags();
  for (long i = 0, row = 0; i < getNum(); ++i) {
    if (!takes[i]) continue;
    // Only rows that show whole count. Scrolled 30 pixels, with rows of 20 and a height of 100,
    // row 5 ends at 120 - 30 = 90 and fits; row 6 ends at 110 and does not.
    if (row * h >= v && (row + 1) * h - v <= getRect().height) bottom = i;
    ++row;
  }
  return bottom;
}

// One update waits in the loop at a time (flag kUpdateQueued), so that adding many items queues
// one.
void WSClist::pendLayout() {
  if (closing_) return;
  bool queued = flags_ & kUpdateQueued;
  // There are two flags because updateList() can run before the queued update and clears only
  // WS_LIST_RELAYOUT; the update still waiting then finds nothing to do.
  flags_ |= WS_LIST_RELAYOUT | kUpdateQueued;
  if (queued) return;
  platform::toolkit::post([h = handle<WSClist>()] {
    if (!h) return;
    h->flags_ &= ~kUpdateQueued;
    h->update();
  }, this);
}

void WSClist::updateList() {
  flags_ &= ~WS_LIST_RELAYOUT;
  layout();
}

void WSClist::update() {
  if (flags_ & WS_LIST_RELAYOUT) updateList();
}

void WSClist::layout() {
  if (laying_out_) return;
  laying_out_ = true;
  long h = itemHeight(), v = scrolledPixels();
  WSCrect r = getRect();
  long hbar = getPropertyV("hbarValue").getLong();
  std::vector<bool> takes = rowFlags();
  std::vector<WSChandle<WSCbase>> labels(labels_.begin(), labels_.end());
  long row = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    WSCbase* label = labels[i].get();
    if (!label) continue;
    long y = row * h - v;
    if (takes[i]) ++row;
    label->setPropertyV("x", -hbar);
    label->setPropertyV("y", y);
    // Widened by the scroll so that the right edge stays put: scrolled 30 in a list 200 wide, x is
    // -30 and the width 230.
    label->setPropertyV("width", r.width + hbar);
    label->setPropertyV("height", h);
    // A row partly in view is shown: with h 20, y -10 is, y -20 is not. The handle is tested again
    // because the property changes above may have deleted the label.
    if (labels[i]) labels[i]->setVisible(takes[i] && y + h > 0 && y < r.height);
  }
  laying_out_ = false;
  redraw();
}

void WSClist::propertyChanged(const std::string& name) {
  if (name == "itemHeight" || name == "vbarValue" || name == "hbarValue" || name == "type" ||
      name == "width" || name == "height")
    updateList();
  WSCbase::propertyChanged(name);
}
