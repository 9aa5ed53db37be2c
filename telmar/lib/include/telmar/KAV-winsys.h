// KAV-winsys: window-procedure hooks and the application window.
//
// A handler registered for a widget and a window message (backend.h numbers them: WS_MSG_CLOSE,
// WS_MSG_KEYDOWN, ...) answers that message of the widget's window in place of the toolkit: the
// toolkit asks execute_WndProc first about every message of a window, and skips its own handling
// when a handler ran. One handler per window and message; a later one replaces it. A handler
// registered before its widget has a window waits until it has one. Handlers go with their
// widget: when the widget (or its window) is deleted they are dropped, so a later window that
// gets the same native id starts with none. The library installs execute_WndProc as the
// toolkit's hook when it loads. GUI thread only.
#ifndef TELMAR_KAV_WINSYS_H
#define TELMAR_KAV_WINSYS_H

class WSCbase;
class WSCwindow;

// One registered handler. kind 0: function is a long (*)(WSCbase*) giving the result; kind 1: a
// void (*)(WSCbase*), the result 0.
struct Trigger {
  unsigned message;
  WSCbase* widget;
  int kind;
  void* function;
};

void overwrite_WndProc(WSCbase* widget, unsigned message, long (*f)(WSCbase*));
void overwrite_WndProc(WSCbase* widget, unsigned message, void (*f)(WSCbase*));
void overwrite(WSCbase* widget, unsigned message, int kind, void* f);
// Runs the handler of the window with native id window for message: true, with its result in
// *result, when one ran; false, *result untouched, when none is registered.
bool execute_WndProc(long window, unsigned message, long* result);
// The application window (null: none); this window system gives it no use beyond the record.
void set_application_window(WSCwindow* window);
WSCwindow* get_application_window();
// Shows the plain alert titled with window's native id in decimal, with an empty text.
void test(long window);

#endif  // TELMAR_KAV_WINSYS_H
