// The state the window system keeps for the library, recorded by the model so that headless
// tests can read it and a backend can apply it:
// - on each window (`WSCwindow`, widget.h): its native id (0 until the window exists), iconic,
//   maximised, close disabled, minimise and maximise disabled, the map status (3 top, 4 bottom)
//   and its frame ("titleBar" 6: none); each is a property, so a backend hears of its change;
// - per widget: whether the input method is on while it has the focus;
// - the application window;
// - the mouse cursor the application shows, and its numbered cursor table;
// - the application's instance name.
#ifndef PLATFORM_TOOLKIT_WINDOW_STATE_H
#define PLATFORM_TOOLKIT_WINDOW_STATE_H

#include <string>

#include "platform/toolkit/widget.h"

namespace platform::toolkit {

// The input-method state of `widget` (off until set); a backend hears of each setting as the
// change "inputMethod". Null is ignored and reads false.
void set_input_method(WSCbase* widget, bool open);
bool input_method(const WSCbase* widget);
// Whether the state of `widget` was set since it was made: until then a backend leaves the
// desktop's input method as the user has it.
bool input_method_chosen(const WSCbase* widget);

// The application window; null until set and after it is deleted.
void set_application_window(WSCwindow* window);
WSCwindow* application_window();

// The mouse cursor shown over the application's windows: a standard shape, or a picture.
enum class Cursor { arrow, wait, ibeam, cross, size_we, help, image };
// A cursor as the model records it: its name ("arrow", "wait", "ibeam", "cross", "sizewe",
// "help" for the standard shapes; the caller's name for a picture), its kind, and for a picture
// the PNG file and the hotspot within it.
struct MouseCursor {
  std::string name = "arrow";
  Cursor kind = Cursor::arrow;
  std::string image;
  int hot_x = 0, hot_y = 0;
  bool operator==(const MouseCursor&) const = default;
};
// The standard shape `cursor` (a picture has no standard shape: the arrow).
MouseCursor standard_cursor(Cursor cursor);
// Sets the current cursor (the arrow at first); the backend shows it at once.
void set_cursor(Cursor cursor);
void set_cursor(const MouseCursor& shape);
Cursor cursor();
const MouseCursor& mouse_cursor();

// The cursor numbered `number` in the application's cursor table (WSGFloadMouseCursorData); the
// arrow for a number the table lacks.
MouseCursor table_cursor(long number);

// The application's instance name ("" until set). The backend names the application's windows'
// class after it, so that desktops group them under the application.
void set_application_name(std::string name);
const std::string& application_name();

}  // namespace platform::toolkit

// Replaces the application's cursor table with `count` entries of `table`, each a cursor number
// and a system cursor's name ("0   IDC_ARROW"; IDC_ARROW, IDC_WAIT, IDC_IBEAM, IDC_CROSS,
// IDC_SIZEWE, IDC_HELP). An entry of another shape is refused. Answers how many were accepted.
int WSGFloadMouseCursorData(const char* const* table, int count);

#endif  // PLATFORM_TOOLKIT_WINDOW_STATE_H
