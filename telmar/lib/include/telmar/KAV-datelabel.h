// KAV-datelabel: date labels, labels whose text is a date (year/month/day) and whose "userString"
// names the item.
//
// datelabel, bound on a label, opens the calendar dialog at the label's date (while the label
// has the focus and the pointer is over it) and writes the chosen day back; datelabel_limited
// also refuses, with a message box, days 90 or more days after today and reopens the calendar.
// datelabel_popup_past_days and datelabel_popup_future_days register the label with a shared
// popup menu of today and the 14 days before or after it, built from day numbers before each
// popup. Each change runs the label's WSEV_ACTIVATE procedures; a calendar choice also flashes
// the label. Today is local time. GUI thread only.
#ifndef TELMAR_KAV_DATELABEL_H
#define TELMAR_KAV_DATELABEL_H

#include <string>

#include "telmar/KAV-PirolPopupMenu.h"

// Procedure function (registered as "datelabel").
void datelabel(WSCbase* label);
void datelabel_limited(WSCbase* label);
// True, after the refusal box, when date is 90 or more days after today.
bool is_illegal_days(const std::string& item, const std::string& date);
void datelabel_popup_past_days(WSCbase* label);
void datelabel_popup_future_days(WSCbase* label);
// The menus' prepopup functions and their common part (step -1 past, 1 future).
void prepopup_past_callback(WSCbase* client, void* menu);
void prepopup_future_callback(WSCbase* client, void* menu);
void _inner_prepopup(PirolPopupMenu* menu, int step);
// The menus' unknown-rule interpreter: writes the chosen date into the label.
void unknownrule_interpreter_callback(WSCbase* client, std::string name);

#endif
