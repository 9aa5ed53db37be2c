/*
 * Runs dialogs without a user and checks what popup() returns, what stays visible and which
 * procedures ran. A modal popup() that is accepted holds its caller until the dialog closes, so a
 * test first installs a hook with toolkit_test::on_modal and then calls popup(); the hook answers,
 * closes or types while the dialog is up. Procedures bound to widgets log into the shared vector
 * ran, which the fixture empties before a test. The hooks capture nothing, so they share data with
 * the test body through statics and file-level variables.
 */
#include "platform/toolkit/dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/timer.h"
#include "toolkit_test_support.h"

namespace {

std::vector<std::string> ran;

// Hiding the dialog is what lets OK finish: popup() then returns 1. With note, which logs but
// hides nothing, the dialog stays up.
void hide(WSCbase* o) {
  ran.push_back(std::string(o->getInstanceName()) + " activate");
  o->setVisible(false);
}
void note(WSCbase* o) { ran.push_back(std::string(o->getInstanceName()) + " activate"); }

void bind(WSCbase* o, long trigger, WSCprocedureFunction f) {
  auto* p = new WSCprocedure("p", trigger);
  p->setFunction(f, "f");
  o->addProcedure(p);
}

// A modal dialog with "no" 0, at (300, 200), 300 x 120.
WSCdialog* make_dialog(const char* name, WSCprocedureFunction on_activate) {
  auto* d = new WSCdialog(nullptr, name);
  d->setPropertyV("modal", 1);
  d->setPropertyV("no", 0);
  d->setPropertyV("x", 300);
  d->setPropertyV("y", 200);
  d->setPropertyV("width", 300);
  d->setPropertyV("height", 120);
  // Passing nullptr leaves the dialog without an activate procedure, enough for a test that only
  // looks at the layout.
  if (on_activate) bind(d, WSEV_ACTIVATE, on_activate);
  return d;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { ran.clear(); }
};

TEST_F(Dialogs, TheCommandFormHoldsTheShownButtons) {
  WSCdialog* d = make_dialog("d", nullptr);
  WSCform* cmd = d->getCmdFormObject();
  ASSERT_NE(cmd, nullptr);
  WSCbase* ok = cmd->getChildInstance("bd-ok-btn");
  WSCbase* no = cmd->getChildInstance("bd-no-btn");
  WSCbase* cancel = cmd->getChildInstance("bd-end-btn");
  ASSERT_TRUE(ok && no && cancel);
  EXPECT_EQ(d->getChildInstance("bd-end-btn"), cancel);
  EXPECT_EQ(cmd->getPropertyV("y").getLong(), 120 - WSCbaseDialog::kCmdHeight);
  EXPECT_EQ(cmd->getPropertyV("width").getLong(), 300);
  // The No button exists even when "no" is 0; it is invisible and takes no place in the row.
  EXPECT_EQ(no->getPropertyV("vis").getLong(), 0);
  EXPECT_EQ(ok->getPropertyV("labelString").getString(), "OK");
  EXPECT_EQ(cancel->getPropertyV("labelString").getString(), "Cancel");
  // Two buttons of 80 with a gap of 10, centred on 300.
  EXPECT_EQ(ok->getPropertyV("x").getLong(), 65);
  // The row is 80 + 10 + 80 = 170 wide, so it starts at (300 - 170) / 2 = 65, and the second
  // button follows at 65 + 80 + 10 = 155.
  EXPECT_EQ(cancel->getPropertyV("x").getLong(), 155);
  d->setPropertyV("cancelString", "No way");
  d->setPropertyV("ok", 0);
  EXPECT_EQ(cancel->getPropertyV("labelString").getString(), "No way");
  // With OK hidden, one button of 80 is left, centred at (300 - 80) / 2 = 110.
  EXPECT_EQ(cancel->getPropertyV("x").getLong(), 110);
  EXPECT_TRUE(ok->getInternalObject());
  delete d;
}

TEST_F(Dialogs, OkSetsOneOnlyWhenTheActivateProcedureHidesTheDialog) {
  WSCdialog* d = make_dialog("d", hide);
  toolkit_test::on_modal([](WSCbaseDialog* up) { toolkit_test::answer(up, 1); });
  EXPECT_EQ(d->popup(), 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"d activate"}));
  EXPECT_FALSE(d->getVisible());
  delete d;
}

TEST_F(Dialogs, CancelAnswersZeroWithoutActivate) {
  WSCdialog* d = make_dialog("d", hide);
  toolkit_test::on_modal([](WSCbaseDialog* up) { toolkit_test::answer(up, 0); });
  EXPECT_EQ(d->popup(), 0);
  // The hide procedure is bound, yet nothing is logged, so the answer itself closed the dialog.
  EXPECT_TRUE(ran.empty());
  delete d;
}

TEST_F(Dialogs, OkWithAnActivateThatHidesNothingLeavesTheDialogUp) {
  WSCdialog* d = make_dialog("d", note);
  static bool still_up = false;
  toolkit_test::on_modal([](WSCbaseDialog* up) {
    toolkit_test::answer(up, 1);
    // Read inside the hook, because the second answer has closed the dialog by the time popup()
    // returns. Without that second answer the modal loop would go on, since note hid nothing.
    still_up = up->getVisible();
    toolkit_test::answer(up, 0);
  });
  EXPECT_EQ(d->popup(), 0);
  EXPECT_TRUE(still_up);
  EXPECT_EQ(ran, (std::vector<std::string>{"d activate"}));
  delete d;
}

TEST_F(Dialogs, NoAnswersTwo) {
  WSCdialog* d = make_dialog("d", hide);
  // make_dialog sets this to 0, which hides the button, so the test turns it back on.
  d->setPropertyV("no", 1);
  toolkit_test::on_modal([](WSCbaseDialog* up) { toolkit_test::answer(up, 2); });
  EXPECT_EQ(d->popup(), 2);
  delete d;
}

TEST_F(Dialogs, ACloseRequestAnswersZero) {
  WSCdialog* d = make_dialog("d", hide);
  toolkit_test::on_modal([](WSCbaseDialog* up) { toolkit_test::close(up); });
  EXPECT_EQ(d->popup(), 0);
  EXPECT_TRUE(ran.empty());
  delete d;
}

// Return acts as OK and Escape as Cancel: with a field of the dialog focused (after the field
// took the key), with the focus on a widget of another window, and with no focus at all; a key
// the field swallows in its key hook does nothing more.
TEST_F(Dialogs, ReturnIsOkAndEscapeIsCancel) {
  static bool swallow = false;
  struct Case {
    const char* focus;  // "field", "outside" or "none"
    long key;
    bool swallowed;
    // Expected result of popup(), or -1 for a key that must leave the dialog up. In that case the
    // hook logs "still up" and answers 0 itself, so popup() returns max(0, -1) = 0 and the log
    // entry tells this from an Escape.
    long status;
    // Order matters: the field's own activate comes before the dialog's.
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"field", WSK_Return, false, 1, {"field activate", "d activate"}},
      {"field", WSK_Escape, false, 0, {}},
      {"outside", WSK_Return, false, 1, {"d activate"}},
      {"outside", WSK_Escape, false, 0, {}},
      {"none", WSK_Return, false, 1, {"d activate"}},
      {"none", WSK_Escape, false, 0, {}},
      {"field", WSK_Return, true, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " " + std::to_string(c.key));
    ran.clear();
    swallow = c.swallowed;
    auto* main = new WSCwindow(nullptr, "main");
    auto* outside = new WSCvifield(main, "outside");
    main->setVisible(true);
    WSCdialog* d = make_dialog("d", hide);
    auto* field = new WSCvifield(d, "field");
    bind(field, WSEV_ACTIVATE, note);
    bind(field, WSEV_KEY_HOOK, [](WSCbase*) {
      // Setting the key to 0 is how the hook swallows it: neither the field's activate nor the
      // dialog's OK follows.
      if (swallow) WSGIappKeyboard()->setKey(0);
    });
    toolkit_test::run_until_idle();
    // This focus is set before popup(), while the dialog's own field gets its focus in the modal
    // hook, once the dialog is up.
    if (std::string(c.focus) == "outside") outside->setFocus(true);
    static const Case* now;
    // Assigned apart from the declaration, because an initializer on a static would run only on
    // the first pass and leave the hook reading the first case.
    now = &c;
    toolkit_test::on_modal([](WSCbaseDialog* up) {
      if (std::string(now->focus) == "field") up->getChildInstance("field")->setFocus(true);
      toolkit_test::key(now->key);
      if (up->getVisible()) {
        ran.push_back("still up");
        toolkit_test::answer(up, 0);
      }
    });
    const long status = d->popup();
    std::vector<std::string> expected = c.ran;
    if (c.status < 0) expected.push_back("still up");
    EXPECT_EQ(status, std::max(0L, c.status));
    EXPECT_EQ(ran, expected);
    delete d;
    delete main;
  }
}

TEST_F(Dialogs, WhileAModalDialogShowsOtherWindowsTakeNoInput) {
  auto* window = new WSCwindow(nullptr, "w");
  window->setPropertyV("width", 200);
  window->setPropertyV("height", 100);
  auto* button = new WSCvbtn(window, "btn");
  button->setPropertyV("width", 100);
  button->setPropertyV("height", 50);
  bind(button, WSEV_ACTIVATE, note);
  bind(button, WSEV_MOUSE_PRESS, note);
  window->setVisible(true);
  WSCdialog* d = make_dialog("d", hide);
  static WSCbase* other_button;
  other_button = button;
  toolkit_test::on_modal([](WSCbaseDialog* up) {
    EXPECT_EQ(WSGIappDev()->getModalClient(), up);
    EXPECT_EQ(WSGIappDev()->getDialogFocus(), up);
    toolkit_test::click_at(other_button);
    // The blocked window must ignore a close request as well as clicks, so it is still visible
    // after popup().
    toolkit_test::close(other_button->getParent());
    toolkit_test::answer(up, 0);
  });
  EXPECT_EQ(d->popup(), 0);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(window->getVisible());
  EXPECT_EQ(WSGIappDev()->getModalClient(), nullptr);
  toolkit_test::click_at(button);
  // One click logs twice, for the press and for the activate. The same click logged nothing
  // earlier, which shows that the dialog held it back and not a faulty binding.
  EXPECT_EQ(ran.size(), 2u);
  delete d;
  delete window;
}

// A button whose activate (on its release) runs a modal dialog: the clicks made in the dialog
// reach the dialog, not the button just released.
std::vector<long> popups;
WSCdialog* run_by_button;
void run_dialog(WSCbase*) { popups.push_back(run_by_button->popup()); }

TEST_F(Dialogs, ADialogRunOnAReleaseTakesTheClicksMadeInIt) {
  popups.clear();
  auto* window = new WSCwindow(nullptr, "w");
  window->setPropertyV("width", 200);
  window->setPropertyV("height", 100);
  auto* button = new WSCvbtn(window, "btn");
  button->setPropertyV("width", 100);
  button->setPropertyV("height", 50);
  bind(button, WSEV_ACTIVATE, run_dialog);
  window->setVisible(true);
  run_by_button = make_dialog("d", hide);
  toolkit_test::on_modal([](WSCbaseDialog* up) { toolkit_test::answer(up, 1); });
  // popup() runs inside the button's activate procedure, so this call returns only after the
  // dialog is answered. run_by_button must be set before it.
  toolkit_test::click_at(button);
  // Exactly one entry is expected. A click meant for the dialog that reached the button would call
  // run_dialog again, and popup() on a dialog already up would add a 0.
  EXPECT_EQ(popups, (std::vector<long>{1}));
  EXPECT_EQ(ran, (std::vector<std::string>{"d activate"}));
  EXPECT_FALSE(run_by_button->getVisible());
  delete run_by_button;
  delete window;
}

std::vector<long> timer_ticks;
void timer_tick(WSCbase*) { timer_ticks.push_back(WSGFclocktime()); }

TEST_F(Dialogs, TimersTickInsideTheModalLoop) {
  timer_ticks.clear();
  auto* timer = new WSCvtimer(nullptr, "t");
  bind(timer, WSEV_ACTIVATE, timer_tick);
  timer->setPropertyV("interval", 100);
  timer->setPropertyV("cont", true);
  timer->setPropertyV("running", true);
  WSCdialog* d = make_dialog("d", hide);
  toolkit_test::on_modal([](WSCbaseDialog* up) {
    // With an interval of 100, advancing by 1050 gives ticks at 100, 200 and so on up to 1000, ten
    // in all; the next would be due at 1100.
    toolkit_test::clock().advance(1050);
    toolkit_test::answer(up, 0);
  });
  EXPECT_EQ(d->popup(), 0);
  EXPECT_EQ(timer_ticks.size(), 10u);
  // The last tick must see the clock at its own due time, 1000, and not at the 1050 the clock is
  // moved to.
  EXPECT_EQ(timer_ticks.back(), 1000);
  delete timer;
  delete d;
}

TEST_F(Dialogs, APopupOfADialogThatIsUpAnswersZeroAndChangesNothing) {
  WSCdialog* d = make_dialog("d", hide);
  static long inner = -1;
  toolkit_test::on_modal([](WSCbaseDialog* up) {
    // 7 is a marker that no button gives: if the refused popup() reset the status, the check below
    // would see it.
    up->setStatus(7);
    inner = up->popup();
    EXPECT_EQ(WSCbaseDialog::nesting(), 1);
    EXPECT_EQ(up->getStatus(), 7);
    toolkit_test::answer(up, 1);
  });
  EXPECT_EQ(d->popup(), 1);
  EXPECT_EQ(inner, 0);
  // Shown without popup(), it is up too.
  d->setVisible(true);
  // The hook is still installed and would answer 1 and hide the dialog, so 0 with the dialog still
  // visible shows that no modal loop started.
  EXPECT_EQ(d->popup(), 0);
  EXPECT_TRUE(d->getVisible());
  delete d;
}

// Each dialog opens the next from its on-modal hook until the popups are refused; each then
// closes as its popup() returns.
std::vector<WSCdialog*> chain;
std::vector<long> answers;

TEST_F(Dialogs, ModalLoopsNestAtMost64Deep) {
  chain.clear();
  answers.assign(65, -1);
  for (int i = 0; i < 65; ++i) chain.push_back(make_dialog(("d" + std::to_string(i)).c_str(), hide));
  toolkit_test::on_modal([](WSCbaseDialog* up) {
    // The hook is told only which dialog is up, so it looks up the position in chain to find the
    // next one. The search ends because only dialogs from chain are popped up here.
    std::size_t i = 0;
    while (chain[i] != up) ++i;
    if (i + 1 < chain.size()) answers[i + 1] = chain[i + 1]->popup();
    toolkit_test::answer(up, 1);
  });
  answers[0] = chain[0]->popup();
  // Dialogs 0 to 63 fill the 64 levels. The hook of dialog 63 then calls popup() on dialog 64,
  // gets 0 at once and answers 1, and the other loops unwind from the inside out.
  EXPECT_EQ(answers[64], 0) << "the 65th popup() is refused";
  EXPECT_FALSE(chain[64]->getVisible());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(answers[i], 1) << i;
  EXPECT_EQ(WSCbaseDialog::nesting(), 0);
  for (WSCdialog* d : chain) delete d;
  chain.clear();
}

TEST_F(Dialogs, ADialogDeletedWhileUpEndsItsLoop) {
  WSCdialog* d = make_dialog("d", hide);
  toolkit_test::on_modal([](WSCbaseDialog* up) { delete up; });
  // The hook has already deleted d, so popup() must return without relying on it, and the test
  // neither touches nor deletes it afterwards.
  EXPECT_EQ(d->popup(), 0);
  EXPECT_EQ(WSGIappDev()->getModalClient(), nullptr);
}

// Once the program is ending, nested dialogs up all close as cancelled, whatever their status
// was, and a new one is refused until the ending is set off.
TEST_F(Dialogs, EndingClosesEveryDialogUpAndRefusesNewOnes) {
  chain = {make_dialog("outer", hide), make_dialog("inner", hide)};
  answers.assign(2, -1);
  toolkit_test::on_modal([](WSCbaseDialog* up) {
    // A status of 1 would read as OK, so the zeros expected below prove that ending overrides it.
    up->setStatus(1);
    if (up == chain[0]) {
      answers[1] = chain[1]->popup();
    } else {
      // Reached only from the inner dialog's hook, when both dialogs are up.
      platform::toolkit::post([] { platform::toolkit::set_ending(true); });
    }
  });
  answers[0] = chain[0]->popup();
  EXPECT_EQ(answers, (std::vector<long>{0, 0}));
  for (WSCdialog* d : chain) EXPECT_FALSE(d->getVisible()) << d->getInstanceName();
  EXPECT_EQ(WSCbaseDialog::nesting(), 0);
  EXPECT_EQ(WSGIappDev()->getModalClient(), nullptr);
  toolkit_test::on_modal([](WSCbaseDialog*) { ADD_FAILURE() << "a dialog showed while ending"; });
  EXPECT_EQ(chain[0]->popup(), 0);
  EXPECT_FALSE(chain[0]->getVisible());
  // The ending state is not tied to a dialog, so leaving it set would make popup() refuse here and
  // in later tests.
  platform::toolkit::set_ending(false);
  toolkit_test::on_modal([](WSCbaseDialog* up) { toolkit_test::answer(up, 1); });
  EXPECT_EQ(chain[0]->popup(), 1);
  for (WSCdialog* d : chain) delete d;
  chain.clear();
}

TEST_F(Dialogs, ANonModalPopupShowsTheDialogAndReturns) {
  WSCdialog* d = make_dialog("d", hide);
  d->setPropertyV("modal", 0);
  static bool hooked = false;
  toolkit_test::on_modal([](WSCbaseDialog*) { hooked = true; });
  // Here 0 does not mean cancelled: popup() returns at once, the dialog stays visible and the
  // modal hook is not called.
  EXPECT_EQ(d->popup(), 0);
  EXPECT_TRUE(d->getVisible());
  EXPECT_FALSE(hooked);
  EXPECT_EQ(WSGIappDev()->getModalClient(), nullptr);
  delete d;
}

TEST_F(Dialogs, DialogsAreMadeByClassName) {
  for (const char* name : {"WSCbaseDialog", "WSCdialog"}) {
    WSCbase* d = WSCbase::getNewInstance(name, nullptr, "tmpdlg");
    ASSERT_NE(d, nullptr) << name;
    EXPECT_STREQ(d->getClassName(), name);
    // The cast goes by class name too, and must succeed for both classes, so either can be used as
    // a window.
    EXPECT_NE(d->cast("WSCwindow"), nullptr);
    delete d;
  }
}

}  // namespace
