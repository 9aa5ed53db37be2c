/*
 * Implements dialog windows with a row of OK, No and Cancel buttons at the foot, shown either
 * modelessly or in a nested event loop. Mouse presses on the buttons and the Return and Escape
 * keys meet in button_pressed(), which writes status_. Cancel and a close request also hide the
 * window, and hiding is what lets a modal popup() leave its loop and return status_. The nesting
 * depth and the modal hook are shared by all dialogs of the process, while the modal client and
 * dialog focus are saved and put back around each modal run.
 */
#include "platform/toolkit/dialog.h"

#include <algorithm>

#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"

namespace {

// Number of popup() calls now inside their modal loop, raised before the loop and lowered after it
// even when the dialog was deleted meanwhile.
int depth = 0;
std::function<void(WSCbaseDialog*)> on_modal;

WSCbase* create_base_dialog(WSCbase* parent, const char* name) {
  return new WSCbaseDialog(parent, name);
}
WSCbase* create_dialog(WSCbase* parent, const char* name) { return new WSCdialog(parent, name); }

// Initialized for its side effect: the create handlers are entered during static initialization,
// under the class names.
const bool registered = [] {
  WSCbase::setCreateHandler("WSCbaseDialog", create_base_dialog);
  WSCbase::setCreateHandler("WSCdialog", create_dialog);
  return true;
}();

// The buttons of the command form, in the order they stand: name, the property that shows it,
// the property that labels it.
struct Button {
  const char* name;
  const char* shown;
  const char* label;
};
// button_pressed() and onKey() compare against these instance names, so a name changed here has to
// change there too.
constexpr Button kButtons[] = {{"bd-ok-btn", "ok", "okString"},
                               {"bd-no-btn", "no", "noString"},
                               {"bd-end-btn", "cancel", "cancelString"}};
constexpr short kButtonWidth = 80, kButtonHeight = 26, kButtonGap = 10;

}  // namespace

WSCclassInformation* WSCbaseDialog::getClassInformation() {
  static WSCclassInformation info("WSCbaseDialog", WSCwindow::getClassInformation());
  // The static makes the properties be added once, on the first call, however often the
  // information is asked for.
  static const bool with_properties = [] {
    info.addProperty(new WSCproperty("ok", "bool", "OK button shown", WSCvariant(true)));
    info.addProperty(new WSCproperty("no", "bool", "No button shown", WSCvariant(true)));
    info.addProperty(new WSCproperty("cancel", "bool", "Cancel button shown", WSCvariant(true)));
    info.addProperty(new WSCproperty("okString", "string", "OK label", WSCvariant("OK")));
    info.addProperty(new WSCproperty("noString", "string", "No label", WSCvariant("No")));
    info.addProperty(
        new WSCproperty("cancelString", "string", "Cancel label", WSCvariant("Cancel")));
    info.addProperty(new WSCproperty("modal", "bool", "popup() runs modally", WSCvariant(false)));
    return true;
  }();
  (void)with_properties;
  return &info;
}

WSCclassInformation* WSCdialog::getClassInformation() {
  static WSCclassInformation info("WSCdialog", WSCbaseDialog::getClassInformation());
  return &info;
}

WSCbaseDialog::WSCbaseDialog(WSCbase* parent, const char* name)
    : WSCwindow(parent, name), cmd_form_(new WSCform(this, "bd-cmd-form")) {
  cmd_form_->setInternalObject(true);
  for (const Button& b : kButtons) {
    auto* button = new WSCvbtn(cmd_form_, b.name);
    button->setInternalObject(true);
    // The three buttons share one function, which tells them apart by instance name.
    auto* p = new WSCprocedure("bd-ep", WSEV_ACTIVATE);
    p->setFunction(button_pressed, "bd-ep");
    p->setInternal(true);
    button->addProcedure(p);
  }
  // Comes last because layout() looks the buttons up by name and uses them without a null check.
  layout();
}

// OK and No set their status and run the dialog's WSEV_ACTIVATE; Cancel is a close request.
void WSCbaseDialog::button_pressed(WSCbase* button) {
  // The parent chain is button, command form, dialog. With any other parentage the cast gives null
  // and the press is ignored.
  WSCbase* form = button->getParent();
  auto* dialog = dynamic_cast<WSCbaseDialog*>(form ? form->getParent() : nullptr);
  if (!dialog) return;
  std::string name = button->getInstanceName();
  if (name == "bd-end-btn") {
    dialog->status_ = 0;
    dialog->setVisible(false);
  } else {
    // 1 stands for OK, 2 for No and 0 for Cancel or a close. It is stored before onActivate() so
    // that what runs there can already read it.
    dialog->status_ = name == "bd-ok-btn" ? 1 : 2;
    dialog->onActivate();
  }
}

// With closing disabled the request is dropped and status_ keeps its value.
void WSCbaseDialog::onCloseRequest() {
  if (getCloseDisabled()) return;
  status_ = 0;
  setVisible(false);
}

void WSCbaseDialog::onKey(long key, bool pressed) {
  // The base class's key handling may end in this dialog being deleted, so a handle is taken first
  // and tested before members are used.
  WSChandle<WSCbase> self = handle();
  WSCwindow::onKey(key, pressed);
  if (!self || !pressed || !getVisible()) return;
  const char* name = key == WSK_Return ? "bd-ok-btn" : key == WSK_Escape ? "bd-end-btn" : nullptr;
  if (!name) return;
  WSCbase* button = cmd_form_->getChildInstance(name);
  // Return counts only while the OK button is shown and sensitive; Escape cancels even when the
  // Cancel button is hidden.
  if (key == WSK_Escape || (button->getVisible() && button->getSensitive())) button_pressed(button);
}

void WSCbaseDialog::propertyChanged(const std::string& name) {
  if (name == "width" || name == "height") {
    layout();
    return;
  }
  // The other properties have no effect on the layout; "modal", for one, is read when popup()
  // runs.
  for (const Button& b : kButtons)
    if (name == b.shown || name == b.label) layout();
}

// The command form spans the dialog's foot; the shown buttons stand centred on it.
void WSCbaseDialog::layout() {
  WSCrect r = getRect();
  cmd_form_->setPropertyV("x", 0);
  // A dialog lower than the command form gets the form at its top edge instead of at a negative y.
  cmd_form_->setPropertyV("y", std::max(0, r.height - kCmdHeight));
  cmd_form_->setPropertyV("width", r.width);
  cmd_form_->setPropertyV("height", kCmdHeight);
  int shown = 0;
  for (const Button& b : kButtons) shown += getPropertyV(b.shown).getBool();
  // In a dialog 400 wide, three buttons take 3 * 80 + 2 * 10 = 260, so they start at 70, 160 and
  // 250. With none shown, max() keeps the gap count at 0 rather than -1. In a dialog narrower than
  // the row x is negative and the row sticks out on both sides.
  int x = (r.width - (shown * kButtonWidth + std::max(0, shown - 1) * kButtonGap)) / 2;
  for (const Button& b : kButtons) {
    WSCbase* button = cmd_form_->getChildInstance(b.name);
    bool on = getPropertyV(b.shown).getBool();
    button->setPropertyV("labelString", getPropertyV(b.label));
    button->setPropertyV("x", x);
    button->setPropertyV("y", (kCmdHeight - kButtonHeight) / 2);
    button->setPropertyV("width", kButtonWidth);
    button->setPropertyV("height", kButtonHeight);
    button->setVisible(on);
    // A hidden button takes no room: the next shown one gets the same x.
    if (on) x += kButtonWidth + kButtonGap;
  }
}

int WSCbaseDialog::nesting() { return depth; }

// Replaces the hook set before; an empty function turns it off, as popup() tests it before use.
void WSCbaseDialog::setOnModal(std::function<void(WSCbaseDialog*)> hook) {
  on_modal = std::move(hook);
}

// A modeless dialog is shown and 0 returned at once; a modal one keeps the caller waiting until it
// is hidden and then returns status_. 0 is also the result when the dialog cannot be put up or is
// deleted while it is up.
long WSCbaseDialog::popup() {
  // up_ is needed beside "vis": a dialog already hidden may still have its earlier popup() on the
  // stack, waiting to return.
  if (up_ || getPropertyV("vis").getBool() || isDying()) return 0;
  if (!getPropertyV("modal").getBool()) {
    status_ = 0;
    setVisible(true);
    return 0;
  }
  if (depth >= kMaxNesting || platform::toolkit::ending()) return 0;
  WSDappDev* app = WSGIappDev();
  // Held as handles because either widget may be deleted while the loop runs; get() then gives
  // null instead of a stale pointer.
  WSChandle<WSCbase> saved_modal(app->getModalClient()), saved_focus(app->getDialogFocus());
  WSChandle<WSCbaseDialog> self = handle<WSCbaseDialog>();
  // Clears the answer of an earlier run, so a dialog hidden without a button press returns 0.
  status_ = 0;
  up_ = true;
  ++depth;
  app->setModalClient(this);
  app->setDialogFocus(this);
  setVisible(true);
  // Showing the dialog can run code that hides it again, hence the "vis" test. The posted function
  // tests both the dialog and the hook anew, since either may be gone by the time it runs.
  if (on_modal && getPropertyV("vis").getBool())
    platform::toolkit::post([self] {
      if (self && on_modal) on_modal(self.get());
    }, this);
  // The loop ends when the dialog is deleted, hidden or the program is ending. The condition goes
  // through self, not this, because deletion inside the loop is expected.
  platform::toolkit::run_while([&] {
    return self && self->getPropertyV("vis").getBool() && !platform::toolkit::ending();
  });
  // Ending: the dialog still up is cancelled.
  if (self && self->getPropertyV("vis").getBool()) {
    status_ = 0;
    setVisible(false);
  }
  --depth;
  // The saved client is put back only if the slot still holds this dialog or is empty; one set by
  // other code during the loop stays. For a deleted dialog self.get() is null, which is the empty
  // case.
  if (app->getModalClient() == self.get() || !app->getModalClient())
    app->setModalClient(saved_modal.get());
  if (app->getDialogFocus() == self.get() || !app->getDialogFocus())
    app->setDialogFocus(saved_focus.get());
  // Tested only after the shared state is restored, so that a deleted dialog still gives back its
  // depth and both slots.
  if (!self) return 0;
  up_ = false;
  return status_;
}
