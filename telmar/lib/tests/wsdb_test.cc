/*
 * Exercises a chain that ties widgets to numbered fields of a memory record. Mem2Obj fills the
 * widgets from the record, Obj2Mem writes them back, and Compare reports how the two differ. The
 * form tests build a fresh WsdbForm and a fresh record for each case, so no case sees another's
 * values. Callbacks report through one shared log, which the form's constructor empties.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "telmar/KAV-wsDB.h"
#include "toolkit_test_support.h"

namespace {

std::vector<std::string> wsdb_ran;
void log_activate(WSCbase* w) {
  wsdb_ran.push_back(std::string("activate ") + w->getInstanceName());
}
void after(WSCbase* w) { wsdb_ran.push_back(std::string("function ") + w->getInstanceName()); }

// A form with a label and a slider bound to fields 1 (text) and 2 (int).
struct WsdbForm {
  // Declared before the widgets, since members are initialised in declaration order and both take
  // this window as parent.
  WSCwindow window{nullptr, "w"};
  WSCvlabel* label = new WSCvlabel(&window, "label");
  WSCvslider* slider = new WSCvslider(&window, "slider");
  wsDBChain chain;
  WsdbForm(int trigger = -1, WSCprocedureFunction function = nullptr) {
    label->initialize();
    slider->initialize();
    // The order of adding matters: the label's entry is filled and compared before the slider's.
    chain.add() = new wsDBlabelString(label, 1, "none", trigger, function);
    chain.add() = new wsDBvalue(slider, 2, 42, trigger, function);
    // The log outlives each form, so entries from an earlier one must go.
    wsdb_ran.clear();
  }
};

TEST(WsDB, FillsFromRecordOrDefaultsAndComparesEqualAfter) {
  struct Case {
    bool stored;
    const char* text;
    int value;
    std::string want_label;
    int want_value;
  } cases[] = {
      {false, "", 0, "none", 42},
      {true, "plain", 7, "plain", 7},
      {true, "\x93\xfa\x96\x7b\x8c\xea", 99, "\x93\xfa\x96\x7b\x8c\xea", 99},  // Shift_JIS
  };
  for (const Case& c : cases) {
    WsdbForm f;
    MemoryField record;
    if (c.stored) {
      record.chars_store(1, c.text);
      record.int32_store(2, c.value);
    }
    f.chain.Mem2Obj(record);
    EXPECT_EQ(f.label->getPropertyV("labelString").getString(), c.want_label);
    EXPECT_EQ(f.slider->getPropertyV("value").getInt(), c.want_value);
    // Holds for the empty record too: an absent field compares as its default, 42 against the
    // slider's 42.
    EXPECT_EQ(f.chain.Compare(record), 0);
    EXPECT_TRUE(wsdb_ran.empty());  // trigger -1 and no function run nothing
  }
}

TEST(WsDB, StoresTheFormIntoTheRecord) {
  WsdbForm f;
  f.label->setPropertyV("labelString", "typed");
  f.slider->setPropertyV("value", 12);
  MemoryField record;
  f.chain.Obj2Mem(record);
  // The fallbacks "?" and -1 differ from the stored values, so a field that was not written fails
  // the test.
  EXPECT_STREQ(record.chars_get(1, "?"), "typed");
  EXPECT_EQ(record.int32_get(2, -1), 12);
  EXPECT_EQ(f.chain.Compare(record), 0);
}

TEST(WsDB, CompareGivesTheFirstDifferenceWithItsSign) {
  // strcmp promises only the sign of its result, so text differences are reduced to -1, 0 or 1.
  auto sign = [](int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
  struct Case {
    const char* text;
    int value;
    int want;     // the result, or its sign when !exact
    bool exact;
  } cases[] = {
      {"b", 7, 0, true},
      {"b", 5, -2, true},            // int field 5 against widget value 7
      {"a", 5, -1, false},           // the text differs first: strcmp's sign
      {"c", 5, 1, false},
      {"b", INT_MIN, INT_MIN, true},  // saturated, never overflowing
  };
  for (const Case& c : cases) {
    WsdbForm f;
    f.label->setPropertyV("labelString", "b");
    f.slider->setPropertyV("value", 7);
    MemoryField record;
    record.chars_store(1, c.text);
    record.int32_store(2, c.value);
    // The int result is record minus widget: 5 - 7 = -2. INT_MIN - 7 does not fit an int, so
    // INT_MIN is expected.
    int got = f.chain.Compare(record);
    EXPECT_EQ(c.exact ? got : sign(got), c.want) << c.text << " " << c.value;
  }
}

TEST(WsDB, RunsTriggerThenFunctionAfterEachFill) {
  WsdbForm f(WSEV_ACTIVATE, after);
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (WSCbase* w : {static_cast<WSCbase*>(f.label), static_cast<WSCbase*>(f.slider)}) {
    auto* p = new WSCprocedure("a", WSEV_ACTIVATE);
    p->setFunction(log_activate, "on_activate");
    w->addProcedure(p);
  }
  MemoryField record;
  f.chain.Mem2Obj(record);
  // Each widget finishes its trigger and function before the next is filled.
  EXPECT_EQ(wsdb_ran, (std::vector<std::string>{"activate label", "function label",
                                                "activate slider", "function slider"}));
}

TEST(WsDB, EmptyChainDoesNothing) {
  wsDBChain chain;
  chain.add();  // a slot left empty is skipped
  MemoryField record;
  record.int32_store(2, 3);
  chain.Mem2Obj(record);
  chain.Obj2Mem(record);
  EXPECT_EQ(chain.Compare(record), 0);
  // Obj2Mem with no entries leaves the stored 3 alone.
  EXPECT_EQ(record.int32_get(2, 0), 3);
}

}  // namespace
