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

// Installs the backend (null: headless). GUI thread, before any window is shown.
void set_backend(Backend* backend);
Backend* backend();

// The native window of `window` exists under `native_id` (not 0): its devices become ready,
// `_device_initialize` runs on it and its descendants, then WSEV_EXPOSE on it and its shown
// descendants. A window deleted meanwhile is not touched.
void realized(WSCbase* window, long native_id);

}  // namespace platform::toolkit

#endif  // PLATFORM_TOOLKIT_BACKEND_H
