// What window tests share: pixels read back from a window or the root window, X geometry, input
// through xdotool, waits that end on an event or after at most 5 s, fontconfig's coverage of
// characters, and the PNG file of the image a test checked (xvfb-shots/NAME.png in the build
// folder). Window tests run under with-xvfb; each begins with TOOLKIT_XVFB_ONLY().
#ifndef TOOLKIT_XVFB_SUPPORT_H
#define TOOLKIT_XVFB_SUPPORT_H

#include <FL/Fl_Group.H>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

class Fl_Window;
class WSCbase;
class WSCgrid;

// Skips the test outside with-xvfb, so that a run of the whole program never opens a
// developer's display.
#define TOOLKIT_XVFB_ONLY() \
  if (!std::getenv("TOOLKIT_XVFB")) GTEST_SKIP() << "window test: run it through with-xvfb"

namespace toolkit_xvfb {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// "#rrggbb".
std::string to_string(const Rgb& c);
// Whether each channel of `a` is within `tolerance` of `b`'s.
bool near(const Rgb& a, const Rgb& b, int tolerance);

// An RGB image read back from the screen.
struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;  // row-major, 3 bytes a pixel
  Rgb at(int x, int y) const;
  // How many pixels of the rectangle differ from `c`.
  int count_unlike(const Rgb& c, int x, int y, int w, int h) const;
  // Whether two same-sized rectangles hold the same pixels.
  bool same(int x1, int y1, int x2, int y2, int w, int h) const;
};

// Opens the display through the backend (the test fails when it cannot).
void open_display();
// Whether the X server repeats a key held down.
bool keys_repeat();
// Draws what is due and waits until the X server has done it.
void flush();
// The window's client area, read with fl_read_image.
Image read_window(Fl_Window* window);
// A rectangle of the root window, read with XGetImage.
Image read_root(int x, int y, int w, int h);

// Where a window stands on the root window and its size, by XTranslateCoordinates and
// XGetWindowAttributes; `viewable` when it is mapped.
struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
};
Geometry geometry(Fl_Window* window);
// Whether the window is mapped at (x, y) on the root window with size w x h; the failure says
// where it stands instead.
::testing::AssertionResult stands_at(Fl_Window* window, int x, int y, int w, int h);

// A point on the root window.
struct Point {
  int x = 0, y = 0;
};
// Root coordinates of the point (dx, dy) of `widget`, and of cell (col, row) of `grid` (the test
// fails when the grid has no such cell).
Point on_screen(const WSCbase* widget, int dx, int dy);
Point on_screen(const WSCgrid* grid, long col, long row, int dx, int dy);

// What the Motif window-manager hints of `window` (_MOTIF_WM_HINTS, read from the X server) allow
// a window manager: the functions (resize 2, move 4, minimise 8, maximise 16, close 32) and the
// decorations (border 2, resize handles 4, title 8, menu 16, minimise 32, maximise 64), each as
// the set allowed. A field whose "all" bit (1) is set allows every member but those it lists; a
// field the hints' flags leave out, or a window without the hints, allows every member.
struct WmHints {
  static constexpr long close = 32, minimize = 8, maximize = 16;  // functions
  static constexpr long minimize_box = 32, maximize_box = 64;     // decorations
  long functions = 62, decorations = 126;
  bool present = false;
  bool operator==(const WmHints&) const = default;
};
WmHints wm_hints(Fl_Window* window);

// What a window manager sends when the user closes `window`.
void send_close_request(Fl_Window* window);

// What a window manager that died leaves: _NET_SUPPORTING_WM_CHECK on the root window names a
// window that is gone. Answers that window's id; `clear_wm_check` removes the property.
unsigned long leave_dead_wm_check();
void clear_wm_check();
// Asks the X server for a property of the window `xid`, on the backend's connection, and waits
// for the answer (an X error when there is no such window).
void ask_about_window(unsigned long xid);

// The first widget of type W in `group`, depth first; null when there is none.
template <class W>
W* first_child(Fl_Group* group) {
  for (int i = 0; i < group->children(); ++i) {
    if (auto* w = dynamic_cast<W*>(group->child(i))) return w;
    if (Fl_Group* inner = group->child(i)->as_group())
      if (W* w = first_child<W>(inner)) return w;
  }
  return nullptr;
}

// The longest `xdotool` waits for the program.
inline constexpr std::chrono::seconds kXdotoolLimit{30};
// Runs xdotool with `args` and waits for it, at most kXdotoolLimit (it is killed then); false
// when it fails.
bool xdotool(const std::vector<std::string>& args);
bool click(int x, int y, int button = 1);  // mousemove --sync X Y click N (root coordinates)
bool mouse_down(int x, int y, int button = 1);
bool mouse_up(int button = 1);
bool type(const std::string& text);
bool key(const std::string& name);

// Runs the loop (FLTK's, with the model's timers and posts) until `done()` holds or `limit`
// passes; answers `done()`. Ends on an event, never on a fixed sleep.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Whether the fontconfig family `family` covers every character of `code_points`.
bool face_covers(const char* family, const std::vector<unsigned>& code_points);

// Writes `image` as xvfb-shots/NAME.png in the build folder; answers the path ("" on failure).
std::string save_shot(const Image& image, const std::string& name);
// Writes a w x h image of one colour as a PNG or a JPEG file (for image tests).
bool write_png(const std::string& path, const Image& image);
bool write_jpeg(const std::string& path, const Image& image, int quality = 95);
Image filled(int w, int h, const Rgb& c);

}  // namespace toolkit_xvfb

#endif  // TOOLKIT_XVFB_SUPPORT_H
