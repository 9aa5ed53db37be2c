// The status-byte and data-byte dialogs run as a caller runs them: the choices made in the dialog,
// the results left on it, and the data dialog's checks of what was typed.
#include <gtest/gtest.h>

#include <string>

#include "dialogs.h"
#include "form.h"
#include "platform/toolkit/dialog.h"
#include "telmar/KAV-wrapper.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"

namespace {

// Each test starts the form, registers a handler with `on_dialog`, and then calls `exec()`, which
// returns once the handler has answered the dialog. The handler plays the user: it picks options
// or types a value and presses a button by number. That number comes back from `exec()`, while the
// composed values are read from variant data on the dialog object. Choices outlive a showing of
// the status dialog, so the steps of its first test depend on their order.
std::string caption() { return stdlg_text->getPropertyV("labelString").getString(); }
long result(const char* name) { return stdlg->getVariantData(name).getLong(); }

// Runs the status dialog, choosing the items labelled `choices` (option, label) in order, then
// pressing Ok; answers the dialog's result.
long run_status(std::initializer_list<std::pair<WSCoption*, const char*>> choices) {
  // The handler has to be registered before `exec()`, which does not return until something
  // answers the dialog. Capturing by reference works because the handler runs while this function
  // is still waiting.
  telmar_test::on_dialog([&](WSCbaseDialog* d) {
    for (const auto& [option, label] : choices) EXPECT_TRUE(toolkit_test::choose(option, label));
    toolkit_test::answer(d, 1);
  });
  return DialogWrapper(stdlg).exec();
}

TEST(Dialogs, StatusDialogComposesTheStatusOfTheLastOptionTouched) {
  telmar_test::start();
  EXPECT_EQ(run_status({}), 1);
  EXPECT_EQ(result("stbyte"), 0xC0);
  EXPECT_EQ(caption(), "C0h ChMsg");
  // No length is stored while the status is not F0h, so the variant has no value at all rather
  // than 0.
  EXPECT_EQ(stdlg->getVariantData("sysex_len").kind(), WSCvariant::NONE);

  // The command gives the high four bits and the channel the low four: 90h with ch 3 makes 93h.
  EXPECT_EQ(run_status({{stdlg_chmsg_cmd, "9*h - Note On"}, {stdlg_chmsg_ch, "ch 3"}}), 1);
  EXPECT_EQ(caption(), "93h ChMsg");
  EXPECT_EQ(result("stbyte"), 0x93);

  // Touching only the length option is enough to turn the status into F0h, replacing the 93h of
  // the showing before.
  EXPECT_EQ(run_status({{stdlg_sysex_len_opt, "10 Bytes"}}), 1);
  EXPECT_EQ(caption(), "F0h SysEx(10Bytes)");
  EXPECT_EQ(result("stbyte"), 0xF0);
  EXPECT_EQ(result("sysex_len"), 10);

  EXPECT_EQ(run_status({{stdlg_sysmsg_opt, "FEh - Active Sensing"}}), 1);
  EXPECT_EQ(caption(), "FEh SysMsg");
  EXPECT_EQ(result("stbyte"), 0xFE);
  EXPECT_EQ(result("sysex_len"), 10);  // kept from the last F0

  // The later showings keep the last choice; "Clear data bytes" is passed on. The window
  // mapper's ticks while the dialog is up keep it above the main window.
  telmar_test::on_dialog([](WSCbaseDialog* d) {
    toolkit_test::clock().advance(1000);
    EXPECT_EQ(caption(), "FEh SysMsg");
    toolkit_test::click_at(stdlg_clear_data_bytes);
    toolkit_test::answer(d, 1);
  });
  EXPECT_EQ(DialogWrapper(stdlg).exec(), 1);
  EXPECT_NE(result("clear_data_bytes?"), 0);

  // Cancel stores nothing.
  stdlg->setVariantData("stbyte", 0);
  telmar_test::on_dialog([](WSCbaseDialog* d) {
    toolkit_test::choose(stdlg_chmsg_cmd, "8*h - Note Off");
    toolkit_test::answer(d, 0);
  });
  EXPECT_EQ(DialogWrapper(stdlg).exec(), 0);
  // The 0 planted before this showing is what makes the check work: had the choice been stored,
  // the high four bits would be 8.
  EXPECT_EQ(result("stbyte"), 0);
  telmar_test::finish();
}

TEST(Dialogs, SystemExclusiveChosenAsASystemMessageHasTheLengthOfTheLengthOption) {
  telmar_test::start();
  EXPECT_EQ(run_status({{stdlg_sysmsg_opt, "FEh - Active Sensing"},
                        {stdlg_sysmsg_opt, "F0h - System Exclusive"}}),
            1);
  EXPECT_EQ(caption(), "F0h SysMsg");
  EXPECT_EQ(result("stbyte"), 0xF0);
  // The length option was not touched, so 4 is its starting choice. The caption shows no length
  // here, unlike when F0h comes from the length option itself.
  EXPECT_EQ(result("sysex_len"), 4);
  telmar_test::finish();
}

TEST(Dialogs, DataDialogReadsADecimalOrHexadecimalByte) {
  const struct {
    const char* typed;
    long button;  // 1 Dec, 2 Hex
    // The button picks the base: "7f" with Hex is 7 * 16 + 15 = 127. `dec` is 1 after Dec and 0
    // after Hex.
    long dbyte, dec;
  } cases[] = {{"127", 1, 127, 1}, {"7f", 2, 127, 0}, {"7F", 2, 127, 0},
               {"0", 1, 0, 1},     {"99", 1, 99, 1},  {"a", 2, 10, 0}};
  telmar_test::start();
  for (const auto& c : cases) {
    telmar_test::on_dialog([&](WSCbaseDialog* d) {
      // The previous case left its text in the field, so this also checks that each showing begins
      // empty.
      EXPECT_STREQ(ddlg_val->getString(), "");
      ddlg_val->setString(c.typed);
      toolkit_test::answer(d, c.button);
    });
    EXPECT_EQ(DialogWrapper(ddlg).exec(), c.button) << c.typed;
    EXPECT_EQ(ddlg->getVariantData("dbyte").getLong(), c.dbyte) << c.typed;
    EXPECT_EQ(ddlg->getVariantData("dec?").getLong(), c.dec) << c.typed;
  }
  EXPECT_TRUE(telmar_test::boxes().empty());
  telmar_test::finish();
}

TEST(Dialogs, DataDialogReportsABadEntryAndStaysOpen) {
  const struct {
    const char* typed;
    long button;
    const char* message;
  } cases[] = {{"128", 1, "Value must be less than 7Fh(127)"},
               {"80", 2, "Value must be less than 7Fh(127)"},
               {"999", 1, "Value must be less than 7Fh(127)"},
               {"1a", 1, "Illegal character 'a'"},
               {"1g", 2, "Illegal character 'g'"},
               {" 1", 1, "Illegal character ' '"},
               {"", 1, "Value field is empty"},
               {"", 2, "Value field is empty"}};
  telmar_test::start();
  for (const auto& c : cases) {
    // Boxes add up over the cases, so they are cleared for the count below to cover this case
    // alone.
    telmar_test::boxes().clear();
    bool open_after_error = false;
    telmar_test::on_dialog([&](WSCbaseDialog* d) {
      EXPECT_STREQ(ddlg_val->getString(), "");
      ddlg_val->setString(c.typed);
      toolkit_test::answer(d, c.button);
      // Visibility has to be sampled between the two answers, since the valid one that follows
      // closes the dialog and lets `exec()` return.
      open_after_error = ddlg->getVisible();
      ddlg_val->setString("1");
      toolkit_test::answer(d, 1);
    });
    EXPECT_EQ(DialogWrapper(ddlg).exec(), 1) << c.typed;
    EXPECT_TRUE(open_after_error) << c.typed;
    // This is an ASSERT because the next line indexes the first box.
    ASSERT_EQ(telmar_test::boxes().size(), 1u) << c.typed;
    const telmar_test::Box& box = telmar_test::boxes()[0];
    EXPECT_EQ(box.title, "Error");
    EXPECT_NE(box.text.find(c.message), std::string::npos) << box.text;
    EXPECT_EQ(box.button, "Ok");
  }
  telmar_test::finish();
}

}  // namespace
