// The input boxes: the form "inputdial" and the modal runs over it; the default key hook.
#include <cstdio>
#include <memory>
#include <string>

#include "forms.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/text.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-cursor.h"
#include "telmar/KAV-mapper.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/KAV-wrapper.h"
#include "telmar/texts.h"

namespace {

using telmar::forms::bind;
using telmar::forms::set_all;

// One form serves all the input boxes. _init_inputdial tests these four handles before each run
// and builds the form again if one of them is empty.
WSChandle<WSCdialog> inputdial;
WSChandle<WSCvifield> inputdial_textfield, inputdial_passwordfield;
WSChandle<WSCbase> inputdial_msg;

// Set by inputbox and inputbox_ascii before the run, and read only when the text field's focus
// changes. A direct call of do_inputbox therefore runs with the value left by the last of them.
bool inputbox_fep_needed = false;

const WSCfunctionRegister popuped_register(KAV_inputdial_popuped, "KAV_inputdial_popuped");

// Both fields sit at the same height and overlap, so a run must show just one of them.
// _init_inputdial hides both, and the caller then shows its own.
void _create_win_inputdial() {
  auto* dialog = new WSCdialog(nullptr, "inputdial");
  inputdial = WSChandle<WSCdialog>(dialog);
  dialog->initialize();
  set_all(dialog, {{"workBackColor", "#ffffff"},
                   {"no", 0},
                   {"okString", telmar::texts::confirm},
                   {"cancelString", telmar::texts::cancel},
                   {"modal", 1},
                   {"name", "inputdial"},
                   {"titleString", "InputDialog"},
                   {"x", 342},
                   {"y", 59},
                   {"width", 442},
                   {"height", 145},
                   {"backColor", "#ffffff"},
                   {"topShadowColor", "#ffffff"},
                   {"bottomShadowColor", "#ffc0ff"},
                   {"titleBar", 3}});
  bind(dialog, WSEV_VISIBLE_CH, mapper_push, "mapper_push");
  bind(dialog, WSEV_ACTIVATE, KAV_object_hide, "KAV_object_hide");
  // Bound to the change of visibility, so it is called on hiding as well as on showing and has to
  // tell the two apart itself.
  bind(dialog, WSEV_VISIBLE_CH, KAV_inputdial_popuped, "KAV_inputdial_popuped");

  auto* text = new WSCvifield(dialog, "inputdial_textfield");
  inputdial_textfield = text->handle<WSCvifield>();
  text->initialize();
  set_all(text, {{"shadowType", 1},
                 {"backColor", "#ffffff"},
                 {"topShadowColor", "#ffffff"},
                 {"bottomShadowColor", "#c0c0c0"},
                 {"maxLength", 256},
                 {"gradation", 6},
                 {"name", "inputdial_textfield"},
                 {"vis", 1},
                 {"x", 35},
                 {"y", 60},
                 {"width", 374},
                 {"foreColor", "#400000"}});
  // Only the text field switches the input method on a focus change; the password field has no
  // such binding, so pwinputbox need not touch inputbox_fep_needed.
  bind(text, WSEV_FOCUS_CH, inputbox_fep_manip, "inputbox_fep_manip");
  bind(text, WSEV_INITIALIZE, cursor_IBEAM, "cursor_IBEAM");

  auto* password = new WSCvpifield(dialog, "inputdial_passwordfield");
  inputdial_passwordfield = password->handle<WSCvifield>();
  password->initialize();
  set_all(password, {{"shadowType", 1},
                     {"backColor", "#ffffff"},
                     {"topShadowColor", "#ffffff"},
                     {"bottomShadowColor", "#c0c0c0"},
                     {"gradation", 6},
                     {"name", "inputdial_passwordfield"},
                     {"vis", 1},
                     {"x", 125},
                     {"y", 60},
                     {"width", 182},
                     {"foreColor", "#646464"}});
  bind(password, WSEV_INITIALIZE, cursor_IBEAM, "cursor_IBEAM");

  auto* msg = new WSCvlabel(dialog, "inputdial_msg");
  inputdial_msg = msg->handle();
  msg->initialize();
  set_all(msg, {{"shadowType", -1},
                {"name", "inputdial_msg"},
                {"vis", 1},
                {"x", 37},
                {"y", 8},
                {"width", 374},
                {"foreColor", "#000000"}});
}

void place_near_mouse(const char* title) {
  inputdial->setPropertyV("titleString", title ? title : "");
  WindowWrapper(inputdial.get()).move_near_mouse();
}

}  // namespace

// Null until the first run has built the form, as are the fields below.
WSCdialog* inputdial_dialog() { return inputdial.get(); }
WSCvifield* inputdial_field(bool password) {
  return password ? inputdial_passwordfield.get() : inputdial_textfield.get();
}

// Brings the shared form to a neutral state: title, message, cancel button, both fields hidden.
// The caller must then set the "type" variant and show the matching field before popup().
void _init_inputdial(const char* title, const char* message, bool cancel) {
  // One lost part is enough to rebuild everything: what is left of the old dialog is destroyed
  // first, so that no second form remains beside the new one.
  if (!inputdial || !inputdial_textfield || !inputdial_passwordfield || !inputdial_msg) {
    WSGFdestroyWindow(inputdial.get());
    _create_win_inputdial();
    WSGIappObjectList()->execInitialize();
  }
  place_near_mouse(title);
  Wrapper(inputdial_msg.get()).labelstring(message ? message : "");
  // A hidden field keeps no focus: the next run's focus change sets its input method again.
  for (WSCvifield* field : {inputdial_textfield.get(), inputdial_passwordfield.get()}) {
    field->setVisible(false);
    Wrapper(field).focus(false);
  }
  WSCform* commands = inputdial->getCmdFormObject();
  WSCbase* cancel_button = commands ? commands->getChildInstance("bd-end-btn") : nullptr;
  // The button is looked up by its name in the dialog's command form. If it is not found, the run
  // still goes on after the message, with the cancel argument having no effect.
  if (cancel_button) {
    Wrapper(cancel_button).sensitive(cancel);
  } else {
    char number[16];
    std::snprintf(number, sizeof number, "%d", 724);
    messagebox_Ok("Internal Error", (std::string("_KAV-common") + ":" + number).c_str(),
                  telmar::texts::understood);
  }
}

int inputbox(const char* title, const char* message, std::string& result, bool cancel,
             const char* initial) {
  inputbox_fep_needed = true;
  return do_inputbox(title, message, result, cancel, initial);
}

int inputbox_ascii(const char* title, const char* message, std::string& result, bool cancel,
                   const char* initial) {
  inputbox_fep_needed = false;
  return do_inputbox(title, message, result, cancel, initial);
}

// Returns the status of popup(). result is written only for status 1, so after any other outcome
// the caller still has its old text.
int do_inputbox(const char* title, const char* message, std::string& result, bool cancel,
                const char* initial) {
  _init_inputdial(title, message, cancel);
  // Must be set before popup(): KAV_inputdial_popuped reads it when the dialog becomes visible, to
  // choose the field that gets the focus.
  inputdial->setVariantData("type", "text");
  place_near_mouse(title);
  const std::string text = initial ? initial : "";
  inputdial_textfield->setVisible(true);
  Wrapper(inputdial_textfield.get()).labelstring(text);
  // Puts the cursor behind the initial text. The position counts characters, not bytes, so the
  // byte length would be too large for text with multibyte characters.
  if (!text.empty())
    Wrapper(inputdial_textfield.get())
        .cursor_pos(static_cast<int>(platform::toolkit::char_count(text)));
  // The modal run handles events that may destroy the form. This copy keeps naming the dialog that
  // was run, and it and the field are tested again before the text is read.
  WSChandle<WSCdialog> dialog = inputdial;
  long status = dialog->popup();
  if (status == 1 && dialog && inputdial_textfield)
    result = inputdial_textfield->getPropertyV("labelString").getString();
  return static_cast<int>(status);
}

// Follows the same steps as do_inputbox over the other field, but leaves the cursor where the
// field puts it.
int pwinputbox(const char* title, const char* message, std::string& result, bool cancel,
               const char* initial) {
  _init_inputdial(title, message, cancel);
  inputdial->setVariantData("type", "password");
  inputdial_passwordfield->setVisible(true);
  Wrapper(inputdial_passwordfield.get()).labelstring(initial ? initial : "");
  WSChandle<WSCdialog> dialog = inputdial;
  long status = dialog->popup();
  if (status == 1 && dialog && inputdial_passwordfield)
    result = inputdial_passwordfield->getPropertyV("labelString").getString();
  return static_cast<int>(status);
}

// Gives the focus only now that the dialog is visible. For the text field this focus change in
// turn calls inputbox_fep_manip, which applies the input method chosen for the run.
void KAV_inputdial_popuped(WSCbase* dialog) {
  if (!dialog->getVisible()) return;
  const std::string type = dialog->getVariantData("type").getString();
  if (type == "text" && inputdial_textfield) Wrapper(inputdial_textfield.get()).focus(true);
  if (type == "password" && inputdial_passwordfield)
    Wrapper(inputdial_passwordfield.get()).focus(true);
}

namespace {

// A focus change that came before the field's window existed, tried again once it does.
struct FepRetry {
  WSChandle<WSCbase> field;
  int tries;
};

// Owns the record: it is freed on return unless release() hands it to the next timer. tries starts
// at 0 and is raised on each call that finds the window not ready, so the fifth such call gives
// up, after about 50 ms. A field that is gone or hidden ends the retries at once.
void fep_retry(void* data) {
  std::unique_ptr<FepRetry> retry(static_cast<FepRetry*>(data));
  WSCbase* field = retry->field.get();
  if (!field || !field->getVisible()) return;
  const WSDdev* dev = field->getdev();
  if (dev && dev->getReady())
    inputbox_fep_manip(field);
  else if (++retry->tries < 5)
    set_timer(fep_retry, retry.release(), 10);
}

}  // namespace

// The input method can be set only once the field's device is ready. Until then the call is put
// off, and inputbox_fep_needed is read afresh when it is repeated.
void inputbox_fep_manip(WSCbase* field) {
  const WSDdev* dev = field->getdev();
  if (!dev || !dev->getReady()) {
    set_timer(fep_retry, new FepRetry{field->handle(), 0}, 10);
    return;
  }
  if (inputbox_fep_needed)
    fep_on_in_focused(field);
  else
    fep_off_in_focused(field);
}

// Looks at neither argument; the answer is 1 for each key.
long _default_keyhook(long, unsigned char) { return 1; }

WSDkeyboard::KeyHook get_default_keyhook() { return _default_keyhook; }
