/*
 * Tests the list wrappers on a shown list, and the reading of packed lists from records. The List
 * tests fill the fixture's list, call the wrapper and read the outcome back from the widget's
 * labels, selection and scroll bar. Scrolling is deferred, so those tests move the fake clock
 * before they look. The ListBadInput tests work without the fixture, on a bare list or on
 * hand-made MemoryField records whose counts and blocks may disagree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "list_support.h"
#include "telmar/KAV-memoryfield.h"
#include "telmar/texts.h"

namespace {

using toolkit_test::clock;
using List = ListTest;
using Strings = std::vector<std::string>;

// Item data that packs its number under key 1 and matches a key equal to it.
struct Numbered : WrapperItemData {
  explicit Numbered(int n) : n(n) {}
  // The record is newly allocated on each call, so the receiver has to release it.
  MemoryField* pack() override {
    auto* f = new MemoryField;
    f->int32_store(1, n);
    return f;
  }
  // The key must point to an int, as in the fetch_by calls below; the cast cannot check it.
  bool equal_by(void* key) override { return *static_cast<int*>(key) == n; }
  int n;
};

TEST_F(List, LabelstringShowsEachLineFeedAsAMark) {
  fill(list, {""});
  ListWrapper(list).labelstring(0, "a\nb\nc");
  std::string mark = telmar::texts::line_feed_mark;
  EXPECT_EQ(texts(list), Strings{"a" + mark + "b" + mark + "c"});
}

// The item trades places with the nearest visible neighbour, not the adjacent row. With "b"
// hidden, moving "c" up from 2 takes it past "b" and "a" to 0, giving c, a, b, d. At an end the
// item goes round to the other one and the rest close up, so "a" moved up from 0 lands at 3.
TEST_F(List, UpAndDownMoveTheSelectedItemPastHiddenOnesAndWrapAtTheEnds) {
  struct Case {
    const char* what;
    long selected;  // -1: none
    long hidden;    // -1: none
    bool up;
    Strings want;
    long want_selected;
  } cases[] = {
      {"up on the first", 0, -1, true, {"b", "c", "d", "a"}, 3},
      {"down on the last", 3, -1, false, {"d", "a", "b", "c"}, 0},
      {"down with nothing selected", -1, -1, false, {"a", "b", "c", "d"}, -1},
      {"up over a hidden item", 2, 1, true, {"c", "a", "b", "d"}, 0},
      {"down over a hidden item", 0, 1, false, {"b", "c", "a", "d"}, 2},
  };
  for (const Case& c : cases) {
    ListWrapper w(list);
    // The cases share one list, so each starts by emptying it of the previous items and their
    // hidden state.
    w.clearall();
    fill(list, {"a", "b", "c", "d"});
    if (c.hidden >= 0) w.item_visible(c.hidden, false);
    list->setSelectPos(c.selected);
    if (c.up)
      w.up();
    else
      w.down();
    EXPECT_EQ(texts(list), c.want) << c.what;
    EXPECT_EQ(list->getSelectPos(), c.want_selected) << c.what;
    // Lets a pending scroll step run before the next case rebuilds the list.
    clock().advance(10);
  }
}

TEST_F(List, ColoursOfTheSelectedItemChangeOnlyOnIt) {
  fill(list, {"a", "b", "c", "d"});
  list->setSelectPos(2);
  ListWrapper w(list);
  // Item 3 is not the selected one, so both calls must leave its colours at 0.
  w.fgcolorselected(3, "red");
  w.bgcolorselected(3, "red");
  EXPECT_EQ(list->getLabel(3)->getPropertyV("selectForeColor").getShort(), 0);
  EXPECT_EQ(list->getLabel(3)->getPropertyV("selectColor").getShort(), 0);
  w.fgcolorselected(2, "red");
  EXPECT_EQ(list->getLabel(2)->getPropertyV("selectForeColor").getShort(),
            WSGIappColorSet()->getColorNo("red"));
}

// A packed list is nested records. The outer one keeps the items under keys counted from 1, an
// item's record keeps its data under key 200, and that block is again a record, here with 7 under
// key 1.
TEST_F(List, PackedListHoldsTextsAndDataAndCountsItsItems) {
  fill(list, {"a", "b", "c"});
  ListWrapper w(list);
  w.setdata(1, new Numbered(7));
  std::unique_ptr<MemoryField> field(w.pack());
  EXPECT_EQ(ListWrapperBase::packed_num(field.get()), 3);
  std::string out;
  EXPECT_TRUE(ListWrapperBase::packed_labelstring(field.get(), 2, out));
  EXPECT_EQ(out, "c");
  EXPECT_FALSE(ListWrapperBase::packed_labelstring(field.get(), 3, out));
  EXPECT_FALSE(ListWrapperBase::packed_labelstring(field.get(), -1, out));
  int length = 0;
  // Key 2 is the item at index 1, "b", the one that was given data.
  const void* item = field->memblock_get(2, &length, nullptr);
  ASSERT_NE(item, nullptr);
  MemoryField record, data;
  ASSERT_TRUE(record.parse(item, length));
  const void* block = record.memblock_get(200, &length, nullptr);
  ASSERT_TRUE(block && data.parse(block, length));
  EXPECT_EQ(data.int32_get(1, 0), 7);
  int key = 7;
  long at = -1;
  // The last argument is the index the search starts from: from 0 it finds the match at 1, from 2
  // it has already passed it.
  EXPECT_TRUE(w.fetch_by(&key, &at, 0));
  EXPECT_EQ(at, 1);
  EXPECT_FALSE(w.fetch_by(&key, &at, 2));
}

TEST_F(List, AddItemSetsTheLabelClassOnce) {
  ListWrapper w(list);
  w.add_item("a", -1);
  EXPECT_STREQ(list->getLabel(0)->getClassName(), "PiroListLabel");
  EXPECT_NE(list->getUserData("labelclass-is-set"), nullptr);
  // The first add has left its mark in the list's user data, so the second add must not put its
  // own label class back over this one.
  list->setLabelClass("WSCvlabel");
  w.add_item("b", 0);
  EXPECT_STREQ(list->getLabel(0)->getClassName(), "WSCvlabel");
  EXPECT_EQ(texts(list), (Strings{"b", "a"}));
  // Inserting "b" at 0 pushed the first item to index 1, and its balloon flag moved along with it.
  EXPECT_EQ(list->getLabel(1)->getVariantData("_has_MyBalloon").getShort(), 1);
}

TEST_F(List, LabelsortOrdersByBytesEitherWay) {
  fill(list, {"b", "a", "c"});
  list->setSelectPos(0);
  ListWrapper(list).labelsort();
  EXPECT_EQ(texts(list), (Strings{"a", "b", "c"}));
  EXPECT_EQ(list->getSelectPos(), 1);  // the selection stays on "b"
  ListWrapper(list).labelsort_reverse();
  EXPECT_EQ(texts(list), (Strings{"c", "b", "a"}));
}

// The list is 200 px high with rows of 20 px, so ten rows fit. Selecting 15 scrolls just far
// enough to make it the bottom row: the first row becomes 15 - 10 + 1 = 6. top instead puts the
// item on the first row.
TEST_F(List, ScrollStepsBringTheItemIntoViewAfter10Ms) {
  Strings items;
  for (int i = 0; i < 20; ++i) items.push_back(std::to_string(i));
  fill(list, items);
  ListWrapper w(list);
  w.select(15);
  // The scroll is only scheduled so far; the bar moves when the clock does.
  EXPECT_EQ(list->getPropertyV("vbarValue").getLong(), 0);
  clock().advance(10);
  EXPECT_EQ(list->getPropertyV("vbarValue").getLong(), 15 - 10 + 1);  // rows
  EXPECT_EQ(list->getBottomPos(), 15);
  w.top(3);
  clock().advance(10);
  EXPECT_EQ(list->getTopPos(), 3);
  EXPECT_TRUE(list->getLabel(3)->getVisible());
  EXPECT_EQ(list->getLabel(3)->getPropertyV("y").getLong(), 0);
  EXPECT_FALSE(list->getLabel(2)->getVisible());
  w.select(5);  // in view: no scroll
  clock().advance(10);
  EXPECT_EQ(list->getTopPos(), 3);
  w.top(19);
  WSGFdestroyWindow(window);  // the step finds its list gone
  // The list went with its window, so the pointers are cleared to keep TearDown from using either.
  window = nullptr;
  list = nullptr;
  clock().advance(10);
}

TEST_F(List, DoubleClickNeedsTheSameItemSelectedTwice) {
  fill(list, {"a", "b"});
  ListWrapper w(list);
  list->setSelectPos(0);
  // This call only records item 0 as the last one seen; its answer does not matter.
  w.can_double_click_test();
  EXPECT_TRUE(w.can_double_click_test());
  list->setSelectPos(1);
  EXPECT_FALSE(w.can_double_click_test());
}

TEST_F(List, IconPathsJoinTheFolderAndTheName) {
  ListWrapperBase::setIconDirectory("");
  EXPECT_STREQ(ListWrapperBase::getIconDirectory(), "/");
  ListWrapperBase::setIconDirectory("/icons");
  EXPECT_EQ(ListWrapperBase::makeIconPath("a.png"), "/icons/a.png");
  EXPECT_EQ(ListWrapperBase::makeIconPath(""), "");
  EXPECT_EQ(ListWrapperBase::makeIconPath(nullptr), "");
  // A name this long shows that the path is not cut to a fixed size.
  std::string long_name(10 * 1024, 'n');
  EXPECT_EQ(ListWrapperBase::makeIconPath(long_name.c_str()), "/icons/" + long_name);
  ListWrapperBase::setItemIcon("item.png");
  // Appending gives the new item the default icon, whose full path lands in column 3.
  ListWrapper(list).append(nullptr);
  EXPECT_EQ(list->getItemValue(0, 3).getString(), "/icons/item.png");
  ListWrapper(list).icon(0, long_name.c_str());
  EXPECT_EQ(list->getLabel(0)->getPropertyV("labelPixmap").getString(), "/icons/" + long_name);
  // Folder and icon name are static and would carry over into later tests.
  ListWrapperBase::setItemIcon("");
  ListWrapperBase::setIconDirectory("");
}

TEST_F(List, ClearRemovesTheSelectedOrTheLastItemWithItsData) {
  ListWrapper w(list);
  for (int i = 0; i < 3; ++i) w.append(new Numbered(i));
  toolkit_test::run_until_idle();
  // Of items 0, 1 and 2 this removes 2; the next call removes the selected 0, so the item left
  // over carries 1.
  w.clear();  // nothing selected: the last
  list->setSelectPos(0);
  w.clear();
  ASSERT_EQ(list->getNum(), 1);
  EXPECT_EQ(static_cast<Numbered*>(w.getdata(0))->n, 1);
  w.clear(0);
  w.clear();  // empty: nothing
  EXPECT_EQ(list->getNum(), 0);
}

TEST(ListBadInput, SelectingNoItemLeavesNothingSelected) {
  WSClist list(nullptr, "list");
  for (const char* text : {"a", "b", "c"}) list.addItem(text);
  for (long pos : {-5L, -1L, 3L, 1000L}) {
    // A valid selection comes first, so that -1 afterwards shows it was dropped and not merely
    // never made.
    list.setSelectPos(1);
    list.setSelectPos(pos);
    EXPECT_EQ(list.getSelectPos(), -1) << pos;
  }
  toolkit_test::run_until_idle();
}

// Key 0 holds the count and keys 1 up to the count hold the items. A count that the blocks do not
// bear out makes the list count as empty: 3 with two blocks gives 0, not 2, and then even item 0
// cannot be read.
TEST(ListBadInput, PackedCountsRefuseWhatTheRecordDoesNotHold) {
  MemoryField item;
  item.chars_store(100, "x");
  int length = 0;
  const char* bytes = item.generate(&length);
  struct Case {
    int count;
    int blocks;
    int want;
  } cases[] = {{2, 2, 2}, {3, 2, 0}, {-1, 2, 0}, {-2147483647 - 1, 0, 0}, {2147483647, 1, 0}};
  for (const Case& c : cases) {
    MemoryField field;
    field.int32_store(0, c.count);
    for (int k = 1; k <= c.blocks; ++k) field.memblock_store(k, length, bytes);
    EXPECT_EQ(ListWrapperBase::packed_num(&field), c.want) << c.count;
    std::string out;
    EXPECT_EQ(ListWrapperBase::packed_labelstring(&field, 0, out), c.want > 0) << c.count;
  }
}

TEST(ListBadInput, RandomRecordsAreReadWithinThemselves) {
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> size(0, 48);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> small(0, 3);
  for (int i = 0; i < 5000; ++i) {
    std::vector<unsigned char> bytes(size(random));
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(random));
    // Overwrites about a quarter of the 4-byte words with a little-endian number from 0 to 3, so
    // that some counts, keys and lengths become plausible.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
      if (small(random) == 0)
        bytes[at] = small(random), bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
    MemoryField inner;
    inner.memblock_store(1, static_cast<int>(bytes.size()), bytes.data());
    inner.int32_store(0, small(random));
    MemoryField outer;
    // Bytes that do not parse as a list are used as the block of item 1 instead, with a count from
    // 0 to 3, so they still reach the code that reads a single item.
    if (!outer.parse(bytes.data(), static_cast<int>(bytes.size()))) outer = inner;
    int n = ListWrapperBase::packed_num(&outer);
    EXPECT_GE(n, 0);
    std::string out;
    // Runs from one before the first index to one past the last. The results are not compared; the
    // reads only have to stay within the block.
    for (int k = -1; k <= n; ++k) ListWrapperBase::packed_labelstring(&outer, k, out);
  }
}

using ListBadInputLarge = ListTest;

TEST_F(ListBadInputLarge, AHundredThousandItemsSortAndLayOut) {
  place(list, 0, 0, 200, 200);
  ListWrapper w(list);
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) w.add_item(std::to_string(random()).c_str(), -1);
  toolkit_test::run_until_idle();
  w.labelsort();
  // Compares a neighbouring pair at every 997th index, about a hundred pairs in all. The order is
  // by bytes, so "10" comes before "9".
  for (long i = 1; i < list->getNum(); i += 997)
    EXPECT_LE(std::strcmp(list->getLabel(i - 1)->getPropertyV("labelString").getString().c_str(),
                          list->getLabel(i)->getPropertyV("labelString").getString().c_str()),
              0);
  // Row 9 starts at 9 * 20 = 180 px and is the last of the ten that fit; row 10 must stay hidden.
  EXPECT_EQ(list->getLabel(9)->getPropertyV("y").getLong(), 180);
  EXPECT_TRUE(list->getLabel(9)->getVisible());
  EXPECT_EQ(list->rowOf(99999), 99999);
  EXPECT_FALSE(list->getLabel(10)->getVisible());
  EXPECT_EQ(list->getBottomPos(), 9);
}

}  // namespace
