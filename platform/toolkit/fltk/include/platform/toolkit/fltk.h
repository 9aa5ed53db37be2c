// The toolkit's drawing backend on FLTK 1.3 and X11 (libplatform_toolkit_fltk.so), linked by
// programs and window tests only, so that headless tests never load X11.
//
// It opens the display itself, runs the model's loop on FLTK's, converts the model's byte texts
// to UTF-8 for drawing, maps the model's fonts to faces that hold kana and kanji, reads images and
// provides the desktop services (file chooser, alert). Everything here belongs to the GUI thread.
#ifndef PLATFORM_TOOLKIT_FLTK_H
#define PLATFORM_TOOLKIT_FLTK_H

#include <memory>
#include <string>
#include <string_view>

#include "platform/toolkit/window_state.h"

class Fl_Image;
class Fl_Window;
class WSCbase;
class WSDfont;

namespace platform::toolkit::fltk {

// ---- Display and loop ---------------------------------------------------------------------------
// Opens the X display `name` (null: $DISPLAY) and hands it to FLTK, then puts the model's loop
// on FLTK's (`attach_loop`), maps the fonts and installs the desktop services. Answers false,
// with FLTK untouched, when no display answers: FLTK's own opening, which prints and exits, is
// never reached. True at once when the display is already open.
bool open_display(const char* name = nullptr);
bool display_open();

// Makes the model's loops wait in FLTK's (so windows are drawn and take input while a model loop
// runs) and posts from any thread wake it. The model's timers and posts then also run while an
// FLTK loop of its own runs (a file chooser, an alert): from one FLTK timeout, at most every
// 10 ms, so a timer due several times in one step ticks once. A test that injects its own time
// source after opening the display calls this again.
void attach_loop();

// Where FLTK's warnings and errors go (its image readers complain through them), and X protocol
// errors, each of those once (one about a window another client destroyed ends nothing; a lost
// display ends the program, as Xlib does). By default they are written to standard error, one
// line each.
using LogHook = void (*)(const char* message);
void set_log_hook(LogHook hook);

// ---- Windows ------------------------------------------------------------------------------------
// Once the display is open, each top-level window of the model that is shown gets an FLTK window
// (its peer) at its place and size, with its title ("titleString"), without a frame for
// "titleBar" 6, kept above the others for a dialog with "modal" 1; a close request from the
// window system goes to the model, also while FLTK's own modal window (the file chooser, an
// alert) or a menu is up. Escape that no widget takes closes a dialog or a popup menu as its
// close would, never another window. Once the program is ending (loop.h), an FLTK menu up (an
// option's) closes as cancelled. The close, minimise and maximise controls the model's window
// disabled are taken out of the Motif window-manager hints (_MOTIF_WM_HINTS) of its X window, as
// functions and as decorations, and given back when enabled again. The peer draws the window's widgets from the model's state;
// an input field gets an FLTK input of its own that writes its edits back. Pointer and key events
// go to the model, which refuses what a modal dialog keeps from other windows.
//
// The peer of the model's window `window`; null when it has none (yet).
Fl_Window* window_peer(const WSCbase* window);
// The input method: FLTK 1.3 lets a program only switch the desktop's input method off and on
// again for the focused window, not open or close its conversion. While the field with the
// model's focus has its input method closed (window_state.h), the input method is off; a field
// whose input method is open, or was never set, has it as the user left it. Whether the backend
// holds it off now, as it decided after the last event or change of the state (also on a display
// without an input method, where nothing is switched).
bool input_method_held_off();
// The model's current cursor is shown over every peer: a standard shape as FLTK's (ibeam as the
// insert cursor, sizewe as the west-east one), a picture from its PNG file (read once) with its
// hotspot, the arrow when the file gives no picture. The cursor the backend last gave the peer of
// `window` (the arrow when none).
MouseCursor window_cursor(const WSCbase* window);
// A popup menu's peer stands above the other windows without a frame, its items drawn in its
// font, a separator as an etched line, an insensitive item greyed, the item under the mark
// highlighted. The model's window-procedure hook is asked about each pointer and key event of a
// peer, and about each expose, before the model hears of it; it is told of each change of a
// peer's size (WS_MSG_SIZE) after the change.

// ---- Text and fonts -------------------------------------------------------------------------
// `text`, in the default encoding, as UTF-8: Shift_JIS through CP932, single-byte as Latin-1;
// each byte that starts no valid character becomes U+FFFD.
std::string to_utf8(std::string_view text);
std::string to_utf8(std::string_view text, long encoding);
// UTF-8 (what FLTK's input fields hold) in the default encoding; "?" for a character the encoding
// lacks.
std::string from_utf8(std::string_view text);

// The FLTK font and pixel size a model font draws with: every face maps to the proportional
// IPAPGothic, "Terminal" to the fixed-width IPAGothic; a weight of 600 or more is bold.
struct Face {
  int font;  // an Fl_Font
  int size;  // pixels
};
Face face_of(const WSDfont& font);
// The fontconfig family a face draws with ("IPAPGothic" or "IPAGothic").
const char* family_of(const Face& face);

// The width and height in pixels of `text` (default encoding) drawn in `font`: a text of several
// lines ("\n" between them) is as wide as its widest line and a line height for each line
// high. Needs the display.
struct Extent {
  int w, h;
};
Extent measure(std::string_view text, const WSDfont& font);

// ---- Drawing (inside an FLTK draw) ---------------------------------------------------------
// The FLTK colour of the model's colour number `color`; black for a number no colour has.
unsigned color_of(short color);
// Fills the rectangle with the model's colour `color`.
void fill(short color, int x, int y, int w, int h);
// Draws `text` (default encoding) in `font` and colour `color`, from the box's left edge and
// centred in its height, clipped to the box; each line of a text of several lines below the
// one before.
void draw_text(std::string_view text, const WSDfont& font, short color, int x, int y, int w,
               int h);

// ---- Images -----------------------------------------------------------------------------------
// The PNG or JPEG image in the file at `path`, told apart by its first bytes; null when the file
// is missing, empty, cut or neither.
std::unique_ptr<Fl_Image> load_image(const char* path);

}  // namespace platform::toolkit::fltk

#endif  // PLATFORM_TOOLKIT_FLTK_H
