// The state the window system keeps for the library, recorded by the model so that headless
// tests can read it and a backend can apply it:
// - on each window (`WSCwindow`, widget.h): its native id (0 until the window exists), iconic,
//   maximised, close disabled, minimise and maximise disabled, the map status (3 top, 4 bottom)
//   and its frame ("titleBar" 6: none); each is a property, so a backend hears of its change;
// - per widget: whether the input method is on while it has the focus;
// - the application window;
// - the mouse cursor the application shows.
#ifndef PLATFORM_TOOLKIT_WINDOW_STATE_H
#define PLATFORM_TOOLKIT_WINDOW_STATE_H

#include "platform/toolkit/widget.h"

namespace platform::toolkit {

// The input-method state of `widget` (off until set). Null is ignored and reads false.
void set_input_method(WSCbase* widget, bool open);
bool input_method(const WSCbase* widget);

// The application window; null until set and after it is deleted.
void set_application_window(WSCwindow* window);
WSCwindow* application_window();

// The shape of the mouse cursor shown over the application's windows.
enum class Cursor { arrow, wait };
// Sets the current cursor (the arrow at first); the backend shows it at once.
void set_cursor(Cursor cursor);
Cursor cursor();

}  // namespace platform::toolkit

#endif  // PLATFORM_TOOLKIT_WINDOW_STATE_H
