// KAV-numlabel: numeric labels and the numeric keypad dialog.
//
// A numeric label is a label whose "userString" is "title,minimum,maximum" and whose text is its
// value. numlabel, bound to the label, opens the modal keypad "numinput_dialog" titled
// "title (minimum～maximum)" with the label's value; the user types a whole number with the
// keypad's buttons or the keyboard (digits, keypad digits, "-" when the minimum is below 0, back
// space, left, right, return, escape), and OK, offered only while the text is a number within
// the range, writes it back into the label, runs the label's WSEV_ACTIVATE procedures and
// flashes it. The text is at most 127 bytes: a key that would make it longer is swallowed. A
// number too long for 64 bits is out of range. GUI thread only.
#ifndef TELMAR_KAV_NUMLABEL_H
#define TELMAR_KAV_NUMLABEL_H

#include "platform/toolkit/dialog.h"

// The procedure function of a numeric label (registered as "numlabel"): acts only while the
// label has the focus and the pointer is over it.
void numlabel(WSCbase* label);
// An optional "-" followed by digits only; the empty text and "-" alone count.
bool _is_valid_number(const char* text);

void _create_win_numinput_dialog();
WSCdialog* _create_obj_numinput_dialog(WSCbase* parent);
// The dialog and its display field once built; null before.
WSCdialog* numinput_dialog_object();
WSCbase* numinputdlg_display_object();

// The procedure function of the keypad's widgets (registered as "numinputdlg_exec"), by their
// "userString": "keyboard_input", "back_space", "clear", "inv_sign", "dialog_activate", or a digit
// button's label.
void numinputdlg_exec(WSCbase* widget);
void numinputdlg_exec_visible_changed(WSCbase* dialog);
void numinputdlg_exec_setfocus(WSCbase* display);

// The display's cursor, set after 1 ms (the display is insensitive meanwhile), and read.
void set_cursor_pos(int position);
int get_cursor_pos();
// The edits of the text being typed.
void back_space();
void clear();
void inv_sign();
void number(char digit);
// Ends the dialog with status 1 when the text is a number within the range.
bool enter();
void escape();

#endif
