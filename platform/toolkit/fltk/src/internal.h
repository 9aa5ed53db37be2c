// What the backend's own files share and nothing outside them sees.
#ifndef PLATFORM_TOOLKIT_FLTK_INTERNAL_H
#define PLATFORM_TOOLKIT_FLTK_INTERNAL_H

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/backend.h"
#include "platform/toolkit/services.h"

class Fl_Image;
class Fl_Window;
class WSCbase;
class WSCwindow;
class WSDfont;

namespace platform::toolkit::fltk {

// Points FLTK's font slots at faces that hold kana and kanji.
void map_fonts();

// The desktop services drawn by FLTK.
DesktopServices& desktop();

// Arms FLTK's timeout for the model's next scheduled item: what an event handed to the model
// scheduled (a timer started by a click) is then due in FLTK's loop too (display.cc).
void rearm();

// The lines of `text`, cut at each "\n" (one empty line for an empty text).
std::vector<std::string_view> lines_of(std::string_view text);

// `draw_text` in an FLTK colour.
void draw_text_rgb(std::string_view text, const WSDfont& font, unsigned color, int x, int y,
                   int w, int h);

// The backend that mirrors the model's windows (window.cc).
Backend& window_backend();
// Whether `window` is the peer of a window of the model.
bool is_peer(const Fl_Window* window);

// Once the program is ending (loop.h), ends the loops FLTK runs of its own: closes the menu that
// is up, if any, as Escape would, and hides its modal windows (display.cc).
void end_fltk_loops();

// The pictures a window draws, read once by path (a file that gives none is not read again).
class ImageCache {
 public:
  // Null for "" and for a file that holds no picture.
  Fl_Image* get(const std::string& path);

 private:
  std::map<std::string, std::unique_ptr<Fl_Image>> images_;
};

// Draws `window` and its shown widgets into the current FLTK window (paint.cc), whose
// `width` x `height` all take the window's background: the window system may have made it
// larger than the model's window.
void paint_window(const WSCwindow* window, ImageCache& images, int width, int height);
// The deepest shown visual widget under (x, y), relative to `parent`; `parent` when none is.
WSCbase* widget_at(WSCbase* parent, int x, int y);

// The five fields of the Motif window-manager hints: flags, functions, decorations, input mode,
// status.
using MotifHints = std::array<long, 5>;
// What a peer's window controls were last told to the window manager with (wm_hints.cc).
struct WindowControls {
  unsigned long xid = 0;  // the X window they were written on
  MotifHints base{};      // what FLTK wrote there
  bool base_present = false;
  MotifHints written{};   // what was written over it
  bool wrote = false;
};
// Tells the window manager which of the close, minimise and maximise controls `model` keeps, on
// the shown `peer`: FLTK's Motif hints with the disabled ones taken out. Call it after anything
// that may have made FLTK write its hints again (showing, resizing).
void apply_window_controls(Fl_Window* peer, const WSCwindow& model, WindowControls& state);

}  // namespace platform::toolkit::fltk

#endif  // PLATFORM_TOOLKIT_FLTK_INTERNAL_H
