// The main form of telmar: the window `mainwin` with its five panels, its two timers and the two
// dialogs `ddlg` and `stdlg`, built in code from one table of widget rows. Every widget is kept
// in a global pointer named after its instance name; the toolkit owns the widgets, and the
// pointers stay valid for as long as the form exists.
#ifndef TELMAR_FORM_H
#define TELMAR_FORM_H

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/timer.h"
#include "platform/toolkit/widget.h"

// Top level and panels.
extern WSCmainWindow* mainwin;
extern WSCform* maiform_005;
extern WSCtform *maitfor_010, *maitfor_003, *maitfor_011, *maitfor_001;
extern WSCform* maiform_001;

// Monitor.
extern WSCvlabel *mon1, *mon2, *mon3, *mon4, *mon5, *mon6, *mon7, *mon8, *mon9, *mon10, *mon11,
    *mon12, *mon13, *mon14, *mon15, *mon16;

// Keyboard panel.
extern WSCvlabel *maivlab_017, *maivlab_013, *kbd_vol_text, *maivlab_009, *kbd_bend_text;
extern WSCvslider *kbd_page, *kbd_vol, *kbd_bend;
extern WSCoption* kbd_channel;
extern WSCform* maiform_012;
extern WSCvbtn* maivbtn_010;
extern WSCgrid* kbd_white_grid;
extern WSCgrid *maigrid_001, *maigrid_005, *maigrid_003, *maigrid_008, *maigrid_004, *maigrid_009,
    *maigrid_002, *maigrid_010, *maigrid_007, *maigrid_011;

// Guitar panel.
extern WSCoption *gk_tuning, *gk_transpose, *gk_note_opt, *gk_channel;
extern WSCvlabel *maivlab_011, *gk_vol_text;
extern WSCvslider* gk_vol;
extern WSCgrid* maigrid_006;

// Control panel: foot switch, pedals, message rows.
extern WSCgrid *maigrid_000, *exp_grid, *ctl_grid;
extern WSCvlabel* maivlab_001;
extern WSCvslider *exp_slider_1, *exp_slider_2, *exp_slider_3;
extern WSCoption *exp_auto_opt_1, *exp_auto_opt_2, *exp_auto_opt_3;
extern WSCoption *exp_channel_1, *exp_channel_2, *exp_channel_3;
extern WSCvbtn *maivbtn_013, *maivbtn_001, *maivbtn_002, *maivbtn_003, *maivbtn_004, *maivbtn_005,
    *maivbtn_006, *maivbtn_007;

// Device box.
extern WSCgrid* maigrid_012;
extern WSCvifield *input_devname, *output_devname;
extern WSCvlabel *input_status_text, *output_status_text;
extern WSCvbtn *maivbtn_008, *maivbtn_009;

// Timers and the about label.
extern WSCvtimer *exp_timer, *maivtim_000;
extern WSCvlabel* maivlab_002;

// Dialogs.
extern WSCdialog* ddlg;
extern WSCvifield* ddlg_val;
extern WSCdialog* stdlg;
extern WSCvlabel *stdlg_text, *maivlab_018, *maivlab_019, *maivlab_000;
extern WSCvradio* stdlg_clear_data_bytes;
extern WSCoption *stdlg_chmsg_cmd, *stdlg_chmsg_ch, *stdlg_sysmsg_opt, *stdlg_sysex_len_opt;

// The font table handed to the toolkit at start-up: the form uses 0 to 3, and `kNarrowFont`, a
// fixed face narrow enough for a whole 40-character line in a monitor row and for the texts of
// the narrow grid cells ("7Fh" in a 20-pixel data cell).
constexpr int kFonts = 9, kNarrowFont = 8;
extern const char* const fon[kFonts];
// Hands the font table to the toolkit.
void _font_init_();
// The cursor table: cursor 0 is the system arrow.
extern const char* const mou[1];
// Hands the cursor table to the toolkit.
void _mouse_init_();

// Builds the form, makes `mainwin` visible and answers it. `parent` is null for the program.
WSCbase* _create_obj_mainwin(WSCbase* parent);
// The start-up handler: builds the form without a parent.
void _create_win_mainwin();

// The WSEV_EXPOSE procedure of `mainwin`: on the first expose only, resets the control, guitar and
// keyboard panels, in that order.
void on_mainwin_exposed(WSCbase*);
// The WSEV_INITIALIZE procedure of `mainwin`, `on_mainwin_initialized`, starts the device link
// (link.h).

// Puts every module's state back to how the process starts (the form itself is not touched):
// the start-up runs it first, so that a second start in one process begins afresh.
void reset_telmar_state();

#endif  // TELMAR_FORM_H
