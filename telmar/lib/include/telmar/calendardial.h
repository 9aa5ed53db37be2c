// calendardial: the calendar dialog, a modal dialog to pick a day.
//
// A caller builds the form once (_create_win_calendardial, then the toolkit's pending initialize
// procedures), sets the dialog's variant data "date" (year/month/day) and "caller" (its name),
// runs popup() and reads "date" back: "%d/%02d/%02d" of the day clicked, or empty when the dialog
// was closed without a choice. The dialog moves by ten, five or one year and by one month, shows
// years 1583 to 9999 (a month step may leave that range by one month), and shows years as
// Western years or, per caller as last chosen, as era years (Meiji after 1867, Taisho after
// 1911, Showa after 1925, Heisei after 1988, Reiwa after 2018). Day cells are highlighted under
// the pointer. GUI thread only.
#ifndef TELMAR_CALENDARDIAL_H
#define TELMAR_CALENDARDIAL_H

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/grid.h"
#include "telmar/KAV-gridmanip.h"

WSCbase* _create_win_calendardial();
WSCbase* _create_obj_calendardial(WSCbase* parent);
// The dialog and its day grid once built; null before.
WSCdialog* calendardial_object();
WSCgrid* calendardial_days_grid_object();

// The procedure function of every calendar widget, by its "userString" (registered as
// "calendar_exec").
void calendar_exec(WSCbase* object);
// The day grid's initialize procedure: gives it its highlighting, deleted with the grid.
void calendar_exec_initgrid(WSCbase* grid);
// Moves the calendar by years and months (months the month itself when absolute).
void change(int years, int months, bool absolute);
void days_update();
void days_released();
// The year as the display shows it.
const char* reki(int year);
void _set(WSCbase* button, int year);

// Highlights day cells only.
class CManip : public GridCellManip {
 public:
  using GridCellManip::GridCellManip;
  bool can_manipulate(int column, int row) override;
};

#endif
