/*
 * Lets a label act as a date field, filled either from a calendar dialog or from a popup menu of
 * fifteen days starting at today. Both paths end alike: the chosen text becomes the label's
 * string, then WSEV_ACTIVATE runs the label's procedures. One dialog serves every label, so its
 * date, caller and title are set afresh on each call.
 */
#include "telmar/KAV-datelabel.h"

#include <cstdio>

#include "telmar/KAV-common.h"
#include "telmar/KAV-days.h"
#include "telmar/KAV-objmap.h"
#include "telmar/KAV-wrapper.h"
#include "telmar/calendardial.h"
#include "telmar/texts.h"

namespace {

// Carries the day limit into datelabel(), which takes only the label; datelabel_limited() raises
// it around that call.
bool limited = false;

const WSCfunctionRegister datelabel_register(datelabel, "datelabel");

// Registers label with the shared menu, made on first use (and again should it be deleted).
void register_with(WSChandle<PirolPopupMenu>& menu, void (*prepopup)(WSCbase*, void*), WSCbase* label) {
  if (!menu) {
    auto* made = new PirolPopupMenu(nullptr);
    // The menu is its own client data, which is how the prepopup callbacks get it back as void*.
    made->set_prepopup_function(prepopup, made);
    made->set_unknownrule_interpreter_function(unknownrule_interpreter_callback);
    menu = made->handle<PirolPopupMenu>();
  }
  menu->regist(label);
}

}  // namespace

void datelabel(WSCbase* label) {
  if (!calendardial_object()) {
    _create_win_calendardial();
    WSGIappObjectList()->execInitialize();
  }
  if (!label->getFocus() || Wrapper(label).mouse_outside()) return;
  const std::string date = label->getPropertyV("labelString").getString();
  const std::string item = label->getPropertyV("userString").getString();
  WSCdialog* dialog = calendardial_object();
  dialog->setVariantData("date", date);
  dialog->setVariantData("caller", ObjMapBase::is_objmapped(label)
                                       ? ObjMapBase::original_instance_name(label)
                                       : std::string(label->getInstanceName()));
  dialog->setPropertyV("titleString", item);
  WindowWrapper(dialog).move_near_mouse();
  // Either object may be deleted while the dialog is up, so both are held by handles and tested
  // before the raw pointers are used again.
  WSChandle<WSCbase> held = label->handle();
  std::string result;
  for (;;) {
    WSChandle<WSCdialog> up = dialog->handle<WSCdialog>();
    up->popup();
    if (!up || !held) return;
    result = up->getVariantData("date").getString();
    // An empty date leaves the label unchanged and runs no procedure.
    if (result.empty()) return;
    if (!limited || !is_illegal_days(item, result)) break;
    // A refused date goes back into the dialog, which opens again until the date passes, comes
    // back empty or an object is gone.
    up->setVariantData("date", result);
  }
  Wrapper(label).labelstring(result);
  label->execProcedure(WSEV_ACTIVATE);
  Wrapper(label).bgflush();
}

void datelabel_limited(WSCbase* label) {
  limited = true;
  datelabel(label);
  limited = false;
}

bool is_illegal_days(const std::string& item, const std::string& date) {
  // Counts days ahead of today: if today is 20000, 20089 gives 89 and passes, while 20090 gives 90
  // and brings up the message. Past dates give a negative count and pass.
  const long n = static_cast<long>(Days::days(date)) - Days::days();
  if (n <= 89) return false;
  char days[16];
  std::snprintf(days, sizeof days, "%d", 90);
  const std::string message = std::string(telmar::texts::datelabel_item_open) + item +
                              telmar::texts::datelabel_item_close + days +
                              telmar::texts::datelabel_too_far;
  messagebox_Ok(telmar::texts::error_title, message.c_str(), telmar::texts::understood);
  return true;
}

void datelabel_popup_past_days(WSCbase* label) {
  static WSChandle<PirolPopupMenu> popup_past;
  register_with(popup_past, prepopup_past_callback, label);
}

void datelabel_popup_future_days(WSCbase* label) {
  static WSChandle<PirolPopupMenu> popup_future;
  register_with(popup_future, prepopup_future_callback, label);
}

void prepopup_past_callback(WSCbase*, void* menu) {
  _inner_prepopup(static_cast<PirolPopupMenu*>(menu), -1);
}

void prepopup_future_callback(WSCbase*, void* menu) {
  _inner_prepopup(static_cast<PirolPopupMenu*>(menu), 1);
}

// Entries from day numbers, so that a day of 23 or 25 hours neither repeats nor skips a date.
void _inner_prepopup(PirolPopupMenu* menu, int step) {
  // Read once, so all entries count from the same day even if midnight passes during the loop.
  const int today = Days::days();
  std::string text;
  for (int k = 0; k < 15; ++k) {
    const int n = today + k * step;
    // Each entry joins two forms of one day with a colon; with step -1 the last is today - 14.
    text += Days::decode_from_days(n, true) + ":" + Days::decode_from_days(n, false);
    if (k < 14) text += ",";
  }
  std::printf("\"%p=%s\"\n", static_cast<void*>(menu), text.c_str());
  std::fflush(stdout);
  menu->setmenu(text);
}

void unknownrule_interpreter_callback(WSCbase* client, std::string name) {
  Wrapper(client).labelstring(name);
  client->execProcedure(WSEV_ACTIVATE);
}
