// KAV-cursor: mouse cursors of widgets. A widget given a cursor shows it while the pointer is
// over it and a second one while a button is held; an insensitive widget shows the "no" cursor,
// and while the program is busy the cursor is left alone. Windowless widgets get the same
// through a watch procedure on their parent.
//
// A cursor handle is a `const platform::toolkit::MouseCursor*` owned by the library and kept
// for the run: a standard shape, or a PNG picture from get_program_home() + "image/", named as
// the cursor file with ".png" for its extension ("hand.cur" is image/hand.png), each loaded once
// per name. Per widget: variant data "HasCursor" and "has_nwbase_watch", user data "CursorRes"
// and "CursorClickedRes". GUI thread only.
#ifndef TELMAR_KAV_CURSOR_H
#define TELMAR_KAV_CURSOR_H

class WSCbase;

// Gives widget and its internal parts the cursors (nothing for a null cursor; a null pressed
// cursor is the cursor).
void set(WSCbase* widget, const void* cursor, const void* pressed_cursor);
// Binds the five "cursor-ep" procedures on one widget and stores the handles.
void _setcursor(WSCbase* widget, const void* cursor, const void* pressed_cursor);
// Procedure functions: show the widget's cursor now; the pointer left; a button was released;
// a move over the parent of windowless widgets with cursors.
void change(WSCbase* widget);
void _on_mouse_out(WSCbase* widget);
void _on_mouse_release(WSCbase* widget);
void _nwbase_watch(WSCbase* parent);
// The cursor of the file name in the image folder; null, after one line on standard error for
// the name, when it cannot be read.
const void* win_LoadCursorFromFile(const char* name);
const void* _loadcursorfromfile(const char* name);

void cursor_IBEAM(WSCbase* widget);
void cursor_HAND(WSCbase* widget);
void cursor_LEFTHAND(WSCbase* widget);
void cursor_RIGHTHAND(WSCbase* widget);
void cursor_DOWNHAND(WSCbase* widget);
void cursor_CROSS(WSCbase* widget);
void cursor_LR(WSCbase* widget);
void cursor_APPSTARTING(WSCbase* widget);
void cursor_WAIT(WSCbase* widget);
void cursor_HELP(WSCbase* widget);
void cursor_UPARROW(WSCbase* widget);
void cursor_DOWNARROW(WSCbase* widget);
void cursor_LEFTARROW(WSCbase* widget);
void cursor_RIGHTARROW(WSCbase* widget);
void cursor_NEWARROW(WSCbase* widget);
void cursor_NEWHAND(WSCbase* widget);
void cursor_CAUTIONHAND(WSCbase* widget);
void cursor_HANDWITHUP(WSCbase* widget);
void cursor_HANDWITHDOWN(WSCbase* widget);
void cursor_CLOSE(WSCbase* widget);
void cursor_LOGIN(WSCbase* widget);
void cursor_LOGOUT(WSCbase* widget);

#endif  // TELMAR_KAV_CURSOR_H
