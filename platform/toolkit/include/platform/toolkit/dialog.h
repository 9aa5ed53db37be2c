// Dialogs: windows run modally by `popup()`, with OK, No and Cancel buttons on a command form.
//
// `popup()` shows the dialog and runs a nested loop (timers tick, posts run) until the dialog is
// hidden, then answers its status. OK and No set the status 1 and 2 and run WSEV_ACTIVATE
// (`onActivate`); the dialog stays up until a procedure hides it. Cancel and a close request set
// 0 and hide it. "ok", "no" and "cancel" (1 by default) show the buttons, "okString",
// "noString" and "cancelString" label them. While a dialog with "modal" 1 is up it is the
// application's modal client and dialog focus, so input to other windows is refused.
// Keys act as the buttons do: Return as OK (the default button) when it is shown, Escape as
// Cancel, also when the Cancel button is not shown.
//
// A dialog already up answers `popup()` with 0 at once and nothing changes; modal loops nest at
// most 64 deep, and a `popup()` beyond answers 0. A dialog deleted while up ends its loop; its
// `popup()` answers 0. Once the program is ending (loop.h), a modal dialog up is hidden and its
// `popup()` answers 0, and a new modal `popup()` answers 0 at once.
#ifndef PLATFORM_TOOLKIT_DIALOG_H
#define PLATFORM_TOOLKIT_DIALOG_H

#include <functional>

#include "platform/toolkit/widget.h"

class WSCbaseDialog : public WSCwindow {
 public:
  static constexpr int kMaxNesting = 64;

  WSCbaseDialog(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }

  long popup();
  long getStatus() const { return status_; }
  void setStatus(long status) { status_ = status; }
  // The form at the dialog's foot that holds its buttons: "bd-ok-btn", "bd-no-btn" and the
  // Cancel button "bd-end-btn".
  WSCform* getCmdFormObject() const { return cmd_form_; }
  // Height of the command form.
  static constexpr short kCmdHeight = 38;

  // Cancel: status 0, hidden (unless closing is disabled).
  void onCloseRequest() override;
  // Return presses the OK button, when it is shown; Escape presses Cancel.
  void onKey(long key, bool pressed) override;

  // How many modal loops are running.
  static int nesting();
  // Called inside the loop of each `popup()`, once the dialog shows (tests answer dialogs with
  // it). Empty: none.
  static void setOnModal(std::function<void(WSCbaseDialog*)> hook);

 protected:
  void propertyChanged(const std::string& name) override;

 private:
  void layout();
  static void button_pressed(WSCbase* button);
  WSCform* cmd_form_;
  long status_ = 0;
  bool up_ = false;
};

class WSCdialog : public WSCbaseDialog {
 public:
  WSCdialog(WSCbase* parent, const char* name) : WSCbaseDialog(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
};

#endif  // PLATFORM_TOOLKIT_DIALOG_H
