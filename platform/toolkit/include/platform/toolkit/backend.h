// The seam between the widget model and a drawing backend. Without a backend the model runs
// headless: a shown window gets a native id of the model's own when the loop next runs.
#ifndef PLATFORM_TOOLKIT_BACKEND_H
#define PLATFORM_TOOLKIT_BACKEND_H

class WSCbase;

namespace platform::toolkit {

class Backend {
 public:
  virtual ~Backend() = default;
  // A window was shown and has no native window: make one, then call `realized`.
  virtual void realize(WSCbase* window) = 0;
  // Something that may change how `widget` looks has changed: the property `name` ("vis" and
  // "det" included, also when its value was set through a class's setter), "redraw" (the widget
  // asks to be drawn again: `redraw()`, a grid's `update()` after cell changes) or "drawing" (a
  // drawing area's recorded operations changed, drawing_area.h).
  virtual void changed(WSCbase* widget, const char* name) = 0;
  // `widget` is being deleted; the backend forgets it.
  virtual void destroyed(WSCbase* widget) = 0;
  // The current cursor (window_state.h) changed; a backend that shows no cursor ignores it.
  virtual void cursor_changed() {}
};

// Window messages: what a backend sees happen to a top-level window, by number.
enum : unsigned {
  WS_MSG_SIZE = 0x0005,
  WS_MSG_PAINT = 0x000F,
  WS_MSG_CLOSE = 0x0010,
  WS_MSG_KEYDOWN = 0x0100,
  WS_MSG_KEYUP = 0x0101,
  WS_MSG_MOUSEMOVE = 0x0200,
  WS_MSG_LBUTTONDOWN = 0x0201,
  WS_MSG_LBUTTONUP = 0x0202,
  WS_MSG_RBUTTONDOWN = 0x0204,
  WS_MSG_RBUTTONUP = 0x0205,
  WS_MSG_MBUTTONDOWN = 0x0207,
  WS_MSG_MBUTTONUP = 0x0208,
};

// The window-procedure hook: asked first about every message of a window that has its native
// window, with the window's native id; true when it handled the message, and the layer then
// skips its own handling (and touches the window no more: the hook may have deleted it). The
// answer it puts into `result` has no use on this window system.
using WindowProcHook = bool (*)(long native_id, unsigned message, long* result);
// Installs the hook (null: none).
void set_window_proc_hook(WindowProcHook hook);
// Asks the hook about `message` for the top-level `window`; false without a hook, for no window
// and for a window without its native window. The model asks it about close requests
// (`input::close_request`); a backend asks it about the other messages before it hands them on.
bool window_message(WSCbase* window, unsigned message);

// Installs the backend (null: headless). GUI thread, before any window is shown.
void set_backend(Backend* backend);
Backend* backend();

// The native window of `window` exists under `native_id` (not 0): its devices become ready,
// `_device_initialize` runs on it and its descendants, then WSEV_EXPOSE on it and its shown
// descendants. A window deleted meanwhile is not touched.
void realized(WSCbase* window, long native_id);

}  // namespace platform::toolkit

#endif  // PLATFORM_TOOLKIT_BACKEND_H
