/*
 * Exercises TreeWrapper, which treats a list widget as a folder tree: packing into a MemoryField
 * and back, clearing, reordering siblings, opening and closing folders, mouse presses and
 * scrolling. Trees are built with node() of the fixture, which appends an item and labels it; a
 * test then acts through a TreeWrapper on the same list and reads rows, levels and selection back.
 * Another group hands unpack() malformed and random records and expects either the whole tree or
 * an empty list. The last test checks how VerbWrapper joins columns into one row text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "list_support.h"
#include "telmar/KAV-memoryfield.h"

namespace {

using toolkit_test::clock;
using Strings = std::vector<std::string>;

class Tree : public ListTest {
 protected:
  // The base set-up runs first because the next line already uses its list. Type 1 is set before
  // any item is appended, as on the other lists in these tests that hold a tree.
  void SetUp() override {
    ListTest::SetUp();
    list->setPropertyV("type", 1);
  }
  // Appends a node: a root folder at level 0, else a folder or document under parent.
  long node(const char* text, long parent, bool folder = true) {
    TreeWrapper t(list);
    if (parent < 0)
      t.append_rootfolder(nullptr);
    else if (folder)
      t.append_subfolder(parent, nullptr);
    else
      t.append_document(parent, nullptr);
    // The new item is found by its still empty label instead of being assumed to be last; if
    // several are empty, the last one wins. Each node therefore needs a non-empty text, or a later
    // call could label the wrong item.
    long at = parent < 0 ? list->getNum() - 1 : -1;
    for (long i = 0; i < list->getNum(); ++i)
      if (list->getLabel(i)->getPropertyV("labelString").getString().empty()) at = i;
    t.labelstring(at, text);
    toolkit_test::run_until_idle();
    // This is a position, not a lasting handle: a move, a clear or an insertion above it makes it
    // point at another item.
    return at;
  }
  // Item value 1 holds the nesting depth, 0 for a root and one more for each folder around the
  // item.
  long level(long i) { return list->getItemValue(i, 1).getLong(); }
};

// Pins the packed layout, then proves it by a round trip. Each item becomes a nested record in
// which entry 105 is the level and entry 110 the folder flag.
TEST_F(Tree, PacksLevelsAndFolderFlagsAndUnpacksTheSameTree) {
  node("root", -1);
  node("doc", 0, false);
  TreeWrapper t(list);
  std::unique_ptr<MemoryField> field(t.pack());
  // Entry 0 is the item count and entries 1 to count hold the items, so k starts at 1 and the
  // expected values sit at k - 1.
  ASSERT_EQ(field->int32_get(0, 0), 2);
  const int want_level[] = {0, 1}, want_folder[] = {1, 0};
  for (int k = 1; k <= 2; ++k) {
    int length = 0;
    const void* block = field->memblock_get(k, &length, nullptr);
    MemoryField item;
    ASSERT_TRUE(block && item.parse(block, length));
    int size = 0;
    EXPECT_EQ(item.int16_get(105, -1), want_level[k - 1]);
    // The stored sizes are pinned as well as the values: two bytes for the level and one for the
    // flag. A change of width would alter the format even if the numbers still read back
    // correctly.
    item.memblock_get(105, &size, nullptr);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(item.int8_get(110, -1), want_folder[k - 1]);
    item.memblock_get(110, &size, nullptr);
    EXPECT_EQ(size, 1);
  }
  other = new WSClist(window, "other");
  other->setPropertyV("type", 1);
  TreeWrapper copy(other);
  ASSERT_TRUE(copy.unpack(field.get()));
  EXPECT_EQ(texts(other), (Strings{"root", "doc"}));
  EXPECT_TRUE(copy.is_folder(0));
  EXPECT_FALSE(copy.is_folder(1));
  EXPECT_EQ(other->getItemValue(1, 1).getLong(), 1);
  // Packing the copy again and comparing whole fields catches differences in entries that the
  // single checks above do not look at.
  std::unique_ptr<MemoryField> again(copy.pack());
  EXPECT_EQ(*again, *field);
}

// A subtree is the selected item plus the deeper items that follow it. With f at level 1, items 2
// to 4 at levels 2, 3 and 2 go with it, and r1 at level 0 ends the run.
TEST_F(Tree, ClearRemovesTheSelectedSubtreeOrTheLastItem) {
  node("r0", -1);              // 0
  long f = node("f", 0);       // 1
  long s = node("s", f);       // 2
  node("d", s, false);         // 3
  node("d2", f, false);        // 4
  node("r1", -1);              // 5
  node("r1d", 5, false);       // 6
  // The starting order is asserted because the selection below relies on the index kept in f.
  ASSERT_EQ(texts(list), (Strings{"r0", "f", "s", "d", "d2", "r1", "r1d"}));
  TreeWrapper t(list);
  list->setSelectPos(f);
  t.clear();
  EXPECT_EQ(texts(list), (Strings{"r0", "r1", "r1d"}));
  t.clear();  // nothing selected: the last item
  EXPECT_EQ(texts(list), (Strings{"r0", "r1"}));
}

// A move carries the children along and wraps at either end. As c1 and c2 are the only children of
// r, down from the last, down from the first and up from the first all give the same order, with x
// staying behind c2.
TEST_F(Tree, UpAndDownMoveASubtreeAmongItsSiblings) {
  struct Case {
    const char* what;
    const char* select;
    bool up;
    Strings want;
  } cases[] = {
      {"down on the last child wraps to the first", "c2", false, {"r", "c2", "x", "c1", "o", "oc"}},
      {"down on the first child", "c1", false, {"r", "c2", "x", "c1", "o", "oc"}},
      {"up on the first child wraps to the last", "c1", true, {"r", "c2", "x", "c1", "o", "oc"}},
      {"up on an only child", "oc", true, {"r", "c1", "c2", "x", "o", "oc"}},
      {"down on an only child", "oc", false, {"r", "c1", "c2", "x", "o", "oc"}},
      {"up on the second root", "o", true, {"o", "oc", "r", "c1", "c2", "x"}},
  };
  for (const Case& c : cases) {
    TreeWrapper t(list);
    // Each case starts from the same six items, since the case before it may have reordered them.
    t.clearall();
    node("r", -1);
    node("c1", 0);
    long c2 = node("c2", 0);
    node("x", c2, false);
    long o = node("o", -1);
    node("oc", o, false);
    Strings before = texts(list);
    // The item to move is looked up by its label, which is also how the result is checked after
    // the positions have changed.
    for (long i = 0; i < list->getNum(); ++i)
      if (before[i] == c.select) list->setSelectPos(i);
    if (c.up)
      t.up();
    else
      t.down();
    EXPECT_EQ(texts(list), c.want) << c.what;
    // The selection must follow the moved item, not stay at its old position: when o moves up it
    // goes from position 4 to 0, and the selected position must then be 0.
    long s = list->getSelectPos();
    ASSERT_GE(s, 0) << c.what;
    EXPECT_EQ(texts(list)[s], c.select) << c.what;
    clock().advance(10);
  }
}

int selected_runs = 0;
// The procedure is a plain function that receives only the widget, so its count is kept outside
// the test and reset there before use.
void count_selected(WSCbase*) { ++selected_runs; }

TEST_F(Tree, ToggleRunsNoSelectionProcedureAndLeavesNothingSelected) {
  node("r", -1);
  node("d", 0, false);
  auto* p = new WSCprocedure("sel", WSEV_ITEM_SELECTED);
  p->setFunction(count_selected, "count_selected");
  list->addProcedure(p);
  selected_runs = 0;
  list->setSelectPos(1);
  EXPECT_EQ(selected_runs, 1);
  TreeWrapper t(list);
  EXPECT_TRUE(t.is_opened(0));
  // The result says that the item could be toggled, not which state it is in now: it is true here
  // although the folder ends up closed.
  EXPECT_TRUE(t.toggle_openstatus(0));
  EXPECT_FALSE(t.is_opened(0));
  EXPECT_EQ(selected_runs, 1);
  EXPECT_EQ(list->getSelectPos(), -1);
  // The procedure must still be bound to its event after the toggle; otherwise later selections
  // would no longer run it.
  EXPECT_EQ(p->getTrigger(), WSEV_ITEM_SELECTED);
  // Closing a folder hides its content without removing it, so the item count and the indices stay
  // the same.
  EXPECT_EQ(texts(list), (Strings{"r", "d"}));
  EXPECT_FALSE(list->takesRow(1));  // under a closed folder
  EXPECT_FALSE(list->getLabel(1)->getVisible());
  t.toggle_openstatus(0);
  EXPECT_TRUE(list->getLabel(1)->getVisible());
}

// Folders start open, so b is closed first to let the exclusive toggle open it. That must close a
// and also the nested a1, which lies at another level than b.
TEST_F(Tree, LevelExclusiveToggleClosesTheOtherOpenFolders) {
  node("a", -1);
  node("a1", 0);
  long b = node("b", -1);
  node("d", b, false);
  TreeWrapper t(list);
  long parent = -1;
  // A parent exists for a1 at level 1; for the root at index 0 the call reports false.
  EXPECT_TRUE(t.getparentfolder(1, &parent));
  EXPECT_EQ(parent, 0);
  EXPECT_FALSE(t.getparentfolder(0, &parent));
  t.open(b, false);
  EXPECT_TRUE(t.toggle_openstatus_levelexclusive(b));
  EXPECT_TRUE(t.is_opened(b));
  EXPECT_FALSE(t.is_opened(0));
  EXPECT_FALSE(t.is_opened(1));
  EXPECT_FALSE(t.toggle_openstatus_levelexclusive(list->getNum() - 1));  // no folder
  t.closeall();
  EXPECT_FALSE(t.is_opened(b));
  EXPECT_FALSE(list->getItemVisible(0));
  t.openall();
  EXPECT_TRUE(t.is_opened(0) && t.is_opened(1) && t.is_opened(b));
}

// Without a selection the one-argument forms append nothing, so the count stays 1. With r
// selected, the document lands below it at level 1.
TEST_F(Tree, OneArgumentAppendsNeedASelectedParent) {
  node("r", -1);
  TreeWrapper t(list);
  t.append_subfolder(nullptr);
  t.append_document(nullptr);
  EXPECT_EQ(list->getNum(), 1);
  list->setSelectPos(0);
  t.append_document(nullptr);
  EXPECT_EQ(list->getNum(), 2);
  EXPECT_EQ(level(1), 1);
  EXPECT_EQ(list->getItemValue(1, 2).getLong(), 1);
}

// A tree item's open box: from x0 = level x (h - 2 x "shadowThickness"), ends excluded.
TEST_F(Tree, PressOnTheOpenBoxTogglesAndARightPressPreselects) {
  node("r", -1);
  long f = node("f", 0);
  node("d", f, false);
  WSCbase* label = list->getLabel(f);
  label->setPropertyV("shadowThickness", 2);
  // The folder is at level 1 and the row is 20 high, so x0 = 16. The box is 20 wide with both ends
  // excluded: 16 misses, 17 and 35 hit, 36 misses.
  const long x0 = 1 * (20 - 2 * 2);
  struct Case {
    long x;
    bool toggles;
  } cases[] = {{x0, false}, {x0 + 1, true}, {x0 + 19, true}, {x0 + 20, false}};
  for (const Case& c : cases) {
    // With the selection cleared, the check below can tell the two kinds of press apart: one on
    // the box leaves -1, one beside it selects f.
    list->setSelectPos(-1);
    // The open state carries over from case to case, so each press is compared with the value just
    // before it and not with a fixed one.
    long open = list->getItemValue(f, 0).getLong();
    toolkit_test::click_at(label, c.x, 10);
    EXPECT_EQ(list->getItemValue(f, 0).getLong() != open, c.toggles) << c.x;
    EXPECT_EQ(list->getSelectPos(), c.toggles ? -1 : f) << c.x;
    EXPECT_TRUE(label->getFocus()) << c.x;
    if (c.toggles) {
      EXPECT_EQ(label->getVariantData("list-tr-open-ch").getLong(), 1);
    }
    // Focus is taken away again so that the next case cannot pass on the focus left by this one.
    label->setFocus(false);
  }
  WSCbase* root = list->getLabel(0);
  list->setSelectPos(-1);
  // The right button only marks the item as preselected; neither the selection nor the focus may
  // move.
  toolkit_test::click_at(root, 50, 10, WS_MOUSE_BTN3);
  EXPECT_EQ(list->getPreSelectPos(), 0);
  EXPECT_FALSE(root->getFocus());
  EXPECT_EQ(list->getSelectPos(), -1);
}

TEST_F(Tree, ScrollingCountsOnlyTheRowsShown) {
  for (int i = 0; i < 8; ++i) {
    long f = node(("f" + std::to_string(i)).c_str(), -1);
    node("a", f, false);
    node("b", f, false);
  }
  TreeWrapper t(list);
  t.open(0, false);  // rows: f0, f1, a, b, f2, ...: item i > 2 is on row i - 2
  list->updateList();
  // Item 21 is on row 19 once a and b of the closed f0 are left out. Ten rows fit, so the first
  // row shown is 19 - 10 + 1 = 10, which is 200 pixels. For top(3), item 3 is on row 1, which is
  // 20 pixels.
  t.bottom(21);
  clock().advance(10);
  EXPECT_EQ(list->getPropertyV("vbarValue").getLong(), (19 - 10 + 1) * 20);
  t.top(3);
  clock().advance(10);
  EXPECT_EQ(list->getPropertyV("vbarValue").getLong(), 1 * 20);
}

using TreeBadInput = ListTest;

// A record is taken whole or not at all: after a refusal the list is empty. The first level must
// be 0, and a level may be at most one deeper than the one before it.
TEST_F(TreeBadInput, UnpackRefusesBadCountsBlocksAndLevels) {
  // The count is passed apart from the levels so that it can disagree with the entries stored.
  // With garbage_block set, the second item is replaced by three raw bytes.
  auto record = [](std::vector<int> levels, int count, bool garbage_block) {
    MemoryField field;
    field.int32_store(0, count);
    for (std::size_t k = 0; k < levels.size(); ++k) {
      MemoryField item;
      item.chars_store(100, "x");
      item.int16_store(105, static_cast<short>(levels[k]));
      item.int8_store(110, 1);
      int length = 0;
      const char* bytes = item.generate(&length);
      if (garbage_block && k == 1)
        field.memblock_store(static_cast<int>(k + 1), 3, "abc");
      else
        field.memblock_store(static_cast<int>(k + 1), length, bytes);
    }
    return field;
  };
  struct Case {
    const char* what;
    MemoryField field;
    bool ok;
  } cases[] = {
      {"good", record({0, 1, 2, 1, 0}, 5, false), true},
      {"count above the entries", record({0, 1}, 3, false), false},
      {"negative count", record({0, 1}, -1, false), false},
      {"level jumps by two", record({0, 2}, 2, false), false},
      {"first level not 0", record({1}, 1, false), false},
      {"negative level", record({0, -1}, 2, false), false},
      {"block that is no record", record({0, 1}, 2, true), false},
  };
  for (Case& c : cases) {
    WSClist list(nullptr, "list");
    list.setPropertyV("type", 1);
    EXPECT_EQ(TreeWrapper(&list).unpack(&c.field), c.ok) << c.what;
    EXPECT_EQ(list.getNum(), c.ok ? 5 : 0) << c.what;
    // Emptying the list and draining the queue happen while the list on the stack still exists, so
    // that work queued for it does not outlive it.
    ListWrapperBase(&list).clearall();
    toolkit_test::run_until_idle();
  }
}

TEST_F(TreeBadInput, RandomRecordsAreRefusedOrReadWhole) {
  // The fixed seed makes each run produce the same records, so a failure can be repeated.
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> size(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    std::vector<unsigned char> bytes(size(random));
    // The mask leaves only the top bit and the two lowest, so 0xFF becomes 0x83 and 0x7E becomes
    // 0x02. Small numbers turn up far more often than in plain random bytes.
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(random) & 0x83);
    MemoryField field;
    if (!field.parse(bytes.data(), static_cast<int>(bytes.size()))) continue;
    WSClist list(nullptr, "list");
    // Success means that as many items were read as entry 0 announces, with 0 standing in for a
    // missing count. A refusal must not leave a partly filled list.
    if (TreeWrapper(&list).unpack(&field))
      EXPECT_EQ(list.getNum(), field.int32_get(0, 0));
    else
      EXPECT_EQ(list.getNum(), 0);
    ListWrapperBase(&list).clearall();
  }
  toolkit_test::run_until_idle();
}

using Verb = ListTest;

TEST_F(Verb, RowsJoinColumnsWithCommas) {
  fill(list, {"", ""});
  VerbWrapper v(list);
  // A comma inside a column becomes a two-byte character, so that it cannot be taken for a
  // separator, and an empty column becomes one space. The expected literal is split before b
  // because a hex escape would otherwise take in that letter as another digit.
  v.labelstrings(0, "a,b", "");
  EXPECT_EQ(list->getLabel(0)->getPropertyV("labelString").getString(),
            "a\x81\x43" "b, ");
  v.labelstrings(1, "", "x");
  EXPECT_EQ(texts(list)[1], " ,x");
  v.labelstrings(1, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10");
  EXPECT_EQ(texts(list)[1], "1,2,3,4,5,6,7,8,9,10");
}

}  // namespace
