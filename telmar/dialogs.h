// The status-byte dialog `stdlg` and the data-byte dialog `ddlg`: their procedures. A caller
// places a dialog near the pointer and runs it with DialogWrapper::exec; a result of 0 means
// cancelled. Otherwise the results are the dialog's named variant data: on `stdlg` "stbyte",
// "clear_data_bytes?" and, for an F0 status, "sysex_len" (4 to 16); on `ddlg` "dbyte" (0 to 127)
// and "dec?" (1 decimal, 0 hexadecimal). GUI thread only.
#ifndef TELMAR_DIALOGS_H
#define TELMAR_DIALOGS_H

class WSCbase;

// `stdlg`, WSEV_VISIBLE_CH: at the first showing, the start choices (C0h, a length of 4).
void stdlg_visible_changed(WSCbase* w);
// The command and channel options: the channel-message status.
void stdlg_chmsg_cmd_changed(WSCbase* w);
void stdlg_chmsg_ch_changed(WSCbase* w);
// The system-message option: one of the ten system statuses.
void stdlg_sysmsg_changed(WSCbase* w);
// The length option: F0 with that length.
void stdlg_sysex_changed(WSCbase* w);
// `stdlg`, WSEV_ACTIVATE: stores the result and ends the run.
void stdlg_activate(WSCbase* w);
// `ddlg`, WSEV_VISIBLE_CH: empties the entry field when shown and gives it the keyboard focus.
void ddlg_visible_changed(WSCbase* w);
// `ddlg`, WSEV_ACTIVATE: checks the entry in the radix of the button ("Dec" or "Hex"); a bad entry
// is reported in a box and the dialog stays open.
void ddlg_activate(WSCbase* w);

// Composes the channel-message status from the two options.
void _chmsg_changed();
// Reads the text of `ddlg_val` in `radix` (10 or 16) into `*value` (0 to 127); false, with an
// error box, when it is empty, holds another character or exceeds 127.
bool _check_data_value(int radix, int* value);

// Back to the state the process starts with (the status dialog not yet shown).
void reset_dialogs();

#endif  // TELMAR_DIALOGS_H
