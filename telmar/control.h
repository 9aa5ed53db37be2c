// The control panel: eight programmable message rows in `ctl_grid`, sent by their execute buttons
// or the foot switch, and three expression pedals that send Control Changes, by hand or sweeping
// on `exp_timer`. GUI thread only.
//
// Cells of both grids hold numbers as the data dialog writes them: "%3d" or "%02Xh". A text of
// exactly three characters ending in 'h' is read as two hexadecimal digits, any other as decimal
// (each character by `_chrval`), cut to 8 bits.
#ifndef TELMAR_CONTROL_H
#define TELMAR_CONTROL_H

#include <cstdio>
#include <list>
#include <string>

class WSCbase;

// Pedals: controller number empty, range 0 to 127, slider, sweep and channel at 0. Message rows:
// every data cell a grey "X". Then the pedals may send.
void ctl_reset();
// Whether `ctl_reset` has run: the pedals send only then.
bool control_ready();

// `ctl_grid`, WSEV_MOUSE_PRESS: the status cell (left button: set through the status dialog,
// another: erase after a question) or a data cell (through the data dialog).
void ctl_grid_mouse_pressed(WSCbase* w);
// The execute buttons, WSEV_ACTIVATE: `_exebtn_activate_op` with the button's `userValue`.
void ctl_exebtn_activate(WSCbase* w);
// Sends message row r (0 to 7), or marks its missing cells red and says why on the monitor. A
// byte the row does not hold is sent as 0.
void _exebtn_activate_op(int r);
// The length of the message of a status, status included; 0 for F0 (its length is the row's)
// and for the statuses no message has.
int get_msg_len(unsigned char status);
// Writes the name of the message of `status` into row r's name column (empty for 0).
void _show_note(int status, int r);
// The value of one digit character: '0'-'9', 'a'-'f', 'A'-'F'; any other character is 0.
int _chrval(char c);
// A cell's text as a number, by the rule above.
int cell_number(const char* text);

// The sliders, WSEV_VALUE_CH: the pedal's Control Change, when its cells read valid and the
// value differs from the last sent.
void exp_value_changed(WSCbase* w);
// The sliders, WSEV_ACTIVATE (let go of): the cells are read again at the next move.
void exp_value_activate(WSCbase* w);
// The channel options: the pedal's channel; a sweep stops.
void exp_ch_activate(WSCbase* w);
// The sweep options: "OFF" stops the pedal's sweep, another item (re)starts it.
void exp_auto_opt_activate(WSCbase* w);
// `exp_timer`, each tick: moves the sweeping pedals one step.
void exp_timer_activate(WSCbase* w);
// `exp_grid`, WSEV_MOUSE_PRESS: a controller number, min or max through the data dialog.
void exp_grid_mouse_pressed(WSCbase* w);
// `maigrid_000`, WSEV_MOUSE_PRESS: fires the row of the cell's number and flashes the grid.
void foot_switch_grid_pressed(WSCbase* w);
// The controller value of slider position v (0 to 200) in min..max.
int _compute_exp_val(int v, int min, int max);
// Stops pedal p's sweep when it runs, as if "OFF" had been chosen.
void _stop_slider_if_needed(int p);

// The settings file's lines of the panel: three pedal lines ("ctl,exp,p,ctrl#,...,min,...,max,...")
// and eight row lines ("ctl,btn,r" and the row's cells up to its first "X"), each cell a field
// that reads back as the cell's text.
void ctl_save(std::FILE* f);
// Applies one "ctl" line (consumed). A cell takes a field only when the whole field is empty or a
// byte as the dialogs write one (blanks and up to three decimal digits, or two hexadecimal digits
// and 'h'). A pedal or row number out of range, a row of more than 16 cells, a status no status
// dialog makes, a data cell that is no data byte (0 to 127), and a system-exclusive row not ended
// by "F7h" leave everything as it was; a pedal's field that is no data byte leaves that cell.
void ctl_load(std::list<std::string>& fields);
void _exp_load(std::list<std::string>& fields);
void _btn_load(std::list<std::string>& fields);

// Back to the state the process starts with.
void reset_control();

#endif  // TELMAR_CONTROL_H
