/*
 * Drives the numeric keypad from a label and checks what it shows, accepts and writes back. Each
 * test calls open, which sets the range and value on the label and starts the keypad; the test's
 * own steps run in the modal callback while numlabel is still waiting. What they observe is stored
 * in local variables and checked after open returns. The label's activate procedure only raises a
 * counter, which SetUp resets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "telmar/KAV-numlabel.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::clock;

int numlabel_activations = 0;
void on_numlabel_activate(WSCbase*) { ++numlabel_activations; }

// A focused numeric label under the pointer in a shown window.
class NumLabel : public ::testing::Test {
 protected:
  // Declared before label, whose initializer takes this window as its parent.
  WSCwindow window{nullptr, "w"};
  WSCvklabel* label = new WSCvklabel(&window, "n");

  void SetUp() override {
    window.setPropertyV("width", 300);
    window.setPropertyV("height", 200);
    window.setVisible(true);
    label->setPropertyV("x", 10);
    label->setPropertyV("y", 10);
    label->setPropertyV("width", 60);
    label->setPropertyV("height", 20);
    label->initialize();
    auto* p = new WSCprocedure("a", WSEV_ACTIVATE);
    p->setFunction(on_numlabel_activate, "on_activate");
    label->addProcedure(p);
    toolkit_test::run_until_idle();
    // Reset last, so that events handled during the set-up do not count.
    numlabel_activations = 0;
  }
  void TearDown() override {
    toolkit_test::on_modal(nullptr);
    clock().advance(1000);  // the mapper's and the flash's last ticks
    WSGFdestroyWindow(numinput_dialog_object());
    toolkit_test::run_until_idle();
  }
  // Opens the keypad on range, lets the display take the focus, then runs inside.
  void open(const char* user, const char* value, std::function<void(WSCbaseDialog*)> inside) {
    // The user string holds the title, the least and the greatest value, separated by commas.
    label->setPropertyV("userString", user);
    label->setPropertyV("labelString", value);
    toolkit_test::move(label, 5, 5);
    label->setFocus(true);
    // Takes inside by value, so the callback keeps its own copy of the steps. If they leave the
    // keypad open it is closed here, which counts as a cancel and lets numlabel return.
    toolkit_test::on_modal([inside](WSCbaseDialog* dialog) {
      clock().advance(50);
      inside(dialog);
      if (dialog->getVisible()) toolkit_test::close(dialog);
    });
    numlabel(label);
  }
  static std::string display() {
    return numinputdlg_display_object()->getPropertyV("labelString").getString();
  }
  static bool ok(WSCbaseDialog* d) { return d->getPropertyV("ok").getBool(); }
  static int cursor() { return numinputdlg_display_object()->getPropertyV("cursorPos").getInt(); }
  // Types one key and lets the cursor settle.
  static void key(long code) {
    // A character is sent as 0x100 plus its code, so 0x131 is the digit 1 and 0x12D the minus
    // sign.
    toolkit_test::key(code);
    clock().advance(5);
  }
};

// Typing 128 passes through 1 and 12, both within 0 to 127, so OK is withdrawn only at the third
// digit.
TEST_F(NumLabel, OkIsOfferedOnlyWithinTheRange) {
  std::vector<bool> offered;
  // Starts as true, so the test fails if the callback never runs.
  bool closed_at_128 = true;
  open("Volume,0,127", "", [&](WSCbaseDialog* d) {
    for (char c : std::string("128")) {
      key(0x100 + c);
      offered.push_back(ok(d));
    }
    key(0x0D);  // return at 128 does nothing
    closed_at_128 = !d->getVisible();
  });
  EXPECT_EQ(offered, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(closed_at_128);
  EXPECT_EQ(numlabel_activations, 0);
}

// In the first case two 0x25 keys take the cursor from 2 to 0, where the digit 1 is refused
// because it would stand before the sign. In the second, minus turns -5 into 5 and the cursor goes
// from 2 to 1. With a least value of 0, minus does nothing and the sign button is insensitive.
TEST_F(NumLabel, SignKey) {
  struct Case {
    const char* user;
    std::function<void()> act;
    std::string want;
    int want_cursor;
    bool sign_sensitive;
  } cases[] = {
      {"S,-10,10", [] { key(0x25); key(0x25); key(0x131); }, "-5", 0, true},
      {"S,-10,10", [] { key(0x12D); }, "5", 1, true},  // the cursor one to the left
      {"S,0,100", [] { key(0x12D); }, "5", 1, false},
  };
  for (const Case& c : cases) {
    std::string got;
    int got_cursor = -1;
    bool sensitive = false;
    // Character 2 of the user string is the first of the least value: a minus there starts the
    // case at -5, otherwise at 5.
    open(c.user, c.user[2] == '-' ? "-5" : "5", [&](WSCbaseDialog* d) {
      c.act();
      got = display();
      got_cursor = cursor();
      sensitive = d->getChildInstance("numinputdlg_togglesign_btn")->getSensitive();
    });
    EXPECT_EQ(got, c.want) << c.user;
    EXPECT_EQ(got_cursor, c.want_cursor) << c.user;
    EXPECT_EQ(sensitive, c.sign_sensitive) << c.user;
  }
}

TEST_F(NumLabel, OkWritesTheNumberBackRunsActivateAndFlashes) {
  std::string title, shown;
  int at = -1;
  open("Level,0,100", "50", [&](WSCbaseDialog* d) {
    title = d->getPropertyV("titleString").getString();
    shown = display();
    at = cursor();
    // Two 0x08 keys empty the display of its 50. The digits 007 are then written back as 7,
    // without the leading zeros.
    key(0x08);
    key(0x08);
    for (char c : std::string("007")) key(0x100 + c);
    toolkit_test::answer(d, 1);
  });
  // The literal is split because a hex escape takes in every hex digit that follows, and would
  // swallow the 100.
  EXPECT_EQ(title, "Level (0\x81\x60" "100)");
  EXPECT_EQ(shown, "50");
  EXPECT_EQ(at, 2);
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "7");
  EXPECT_EQ(numlabel_activations, 1);
  EXPECT_EQ(label->getVariantData("orig_colors_is_set").getInt(), 1);  // it flashed
}

// The digit reaches only the keypad's display; open then closes the keypad, and the label keeps
// its 50.
TEST_F(NumLabel, CancelChangesNothing) {
  open("Level,0,100", "50", [&](WSCbaseDialog*) { key(0x131); });
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "50");
  EXPECT_EQ(numlabel_activations, 0);
}

TEST_F(NumLabel, BadInputIsBounded) {
  std::string shown;
  bool offered = true, closed = true;
  open("Big,0,100", "", [&](WSCbaseDialog* d) {
    for (int i = 0; i < 130; ++i) key(0x139);  // the 128th byte is refused
    shown = display();
    offered = ok(d);
    key(0x0D);
    closed = !d->getVisible();
  });
  EXPECT_EQ(shown, std::string(127, '9'));  // 20 nines and more: out of range, no overflow
  EXPECT_FALSE(offered);
  EXPECT_FALSE(closed);
  // An empty text and a lone minus pass because they occur while a number is being typed; a minus
  // after a digit does not.
  EXPECT_TRUE(_is_valid_number("-"));
  EXPECT_TRUE(_is_valid_number(""));
  EXPECT_FALSE(_is_valid_number("1-"));
  EXPECT_FALSE(_is_valid_number("x"));
}

}  // namespace
