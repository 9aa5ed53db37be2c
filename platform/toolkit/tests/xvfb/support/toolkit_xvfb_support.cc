/*
 * Reads pixels, geometry and hints back from the X server, and sends real input through a child
 * process. Everything works on FLTK's own connection, fl_display, so the display must be opened
 * before the other X calls. The readers of pixels, geometry and hints first call flush(), which
 * draws what is due and runs pending events, so a read can also run callbacks. The xdotool calls
 * do not turn FLTK's loop: what they cause reaches the program at the next flush() or
 * wait_until().
 */
#include "toolkit_xvfb_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <fontconfig/fontconfig.h>
#include <jpeglib.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/toolkit/fltk.h"
#include "platform/toolkit/grid.h"

extern char** environ;

namespace toolkit_xvfb {

std::string to_string(const Rgb& c) {
  // Seven characters and the terminating zero fill the eight bytes. The masks keep each channel to
  // two digits, so the {-1, -1, -1} of a point outside an image prints as "#ffffff".
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r & 0xFF, c.g & 0xFF, c.b & 0xFF);
  return text;
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

Rgb Image::at(int x, int y) const {
  // No pixel stored as bytes equals this value, so count_unlike counts points outside the image as
  // different, while same() finds two such points equal.
  if (x < 0 || y < 0 || x >= w || y >= h) return {-1, -1, -1};
  // With w = 10, the point (2, 1) starts at byte (1 * 10 + 2) * 3 = 36. The cast makes the whole
  // product std::size_t.
  const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
  return {p[0], p[1], p[2]};
}

int Image::count_unlike(const Rgb& c, int x0, int y0, int rw, int rh) const {
  int n = 0;
  for (int y = y0; y < y0 + rh; ++y)
    for (int x = x0; x < x0 + rw; ++x) n += !(at(x, y) == c);
  return n;
}

bool Image::same(int x1, int y1, int x2, int y2, int rw, int rh) const {
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x)
      if (!(at(x1 + x, y1 + y) == at(x2 + x, y2 + y))) return false;
  return true;
}

void open_display() {
  ASSERT_TRUE(platform::toolkit::fltk::open_display()) << "no display";
}

bool keys_repeat() {
  XKeyboardState keyboard;
  XGetKeyboardControl(fl_display, &keyboard);
  return keyboard.global_auto_repeat == AutoRepeatModeOn;
}

void flush() {
  Fl::flush();
  // The round trip makes the server handle the requests so far, so the events they cause are
  // queued here before the loop looks for them.
  XSync(fl_display, False);
  // Expose events that the mapping caused are handled and drawn.
  while (Fl::check() && XPending(fl_display)) {
  }
  // Handling those events may have damaged windows again. This draws them, and the second XSync
  // waits until the server has carried that out.
  Fl::flush();
  XSync(fl_display, False);
}

Image read_window(Fl_Window* window) {
  flush();
  Image image;
  image.w = window->w();
  image.h = window->h();
  // fl_read_image with no buffer given reads from the current window, so this must come first.
  window->make_current();
  // fl_read_image allocates the buffer with new[], hence the array form of unique_ptr. On a null
  // result the caller gets a black image of the full size.
  std::unique_ptr<unsigned char[]> p(fl_read_image(nullptr, 0, 0, image.w, image.h));
  if (p) image.rgb.assign(p.get(), p.get() + static_cast<std::size_t>(image.w) * image.h * 3);
  else image.rgb.assign(static_cast<std::size_t>(image.w) * image.h * 3, 0);
  return image;
}

Image read_root(int x, int y, int w, int h) {
  flush();
  Image image;
  image.w = w;
  image.h = h;
  // Filled before the read, so a failed XGetImage still gives a black image of the size asked for.
  image.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
  XImage* xi = XGetImage(fl_display, RootWindow(fl_display, fl_screen), x, y, w, h, AllPlanes,
                         ZPixmap);
  if (!xi) return image;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      unsigned long p = XGetPixel(xi, i, j);
      unsigned char* q = &image.rgb[(static_cast<std::size_t>(j) * w + i) * 3];
      // Takes the pixel as 0xRRGGBB: 0x204060 gives 0x20, 0x40 and 0x60.
      q[0] = (p >> 16) & 0xFF;
      q[1] = (p >> 8) & 0xFF;
      q[2] = p & 0xFF;
    }
  XDestroyImage(xi);
  return image;
}

Geometry geometry(Fl_Window* window) {
  flush();
  Geometry g;
  Window xid = fl_xid(window);
  // A window not yet shown has no X id; the answer is then all zeros and not viewable.
  if (!xid) return g;
  XWindowAttributes a;
  if (!XGetWindowAttributes(fl_display, xid, &a)) return g;
  Window child;
  // The position in the attributes is relative to the parent, which may be a window manager's
  // frame, so the origin is translated to the root window instead.
  XTranslateCoordinates(fl_display, xid, RootWindow(fl_display, fl_screen), 0, 0, &g.x, &g.y,
                        &child);
  g.w = a.width;
  g.h = a.height;
  g.viewable = a.map_state == IsViewable;
  return g;
}

WmHints wm_hints(Fl_Window* window) {
  flush();
  WmHints hints;
  const Window xid = fl_xid(window);
  if (!xid) return hints;
  const Atom atom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for the five 32-bit items of the hints. Another format or count leaves the defaults:
  // every member allowed and present false.
  if (XGetWindowProperty(fl_display, xid, atom, 0, 5, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      format == 32 && count == 5) {
    // Xlib hands over format 32 data as an array of long, even where long has 64 bits.
    const auto* field = reinterpret_cast<const long*>(data);
    // With bit 1 set the other bits are exclusions: value 9 (1 + 8) of 62 leaves 54, everything
    // but minimise. Without it the value is the allowed set itself.
    auto allowed = [](long value, long every) { return value & 1 ? every & ~value : value; };
    hints.present = true;
    // The member still holds its default here, which serves as the full set to subtract from.
    if (field[0] & 1) hints.functions = allowed(field[1], hints.functions);
    if (field[0] & 2) hints.decorations = allowed(field[2], hints.decorations);
  }
  if (data) XFree(data);
  return hints;
}

::testing::AssertionResult stands_at(Fl_Window* window, int x, int y, int w, int h) {
  const Geometry g = geometry(window);
  if (g.viewable && g.x == x && g.y == y && g.w == w && g.h == h)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the window stands at (" << g.x << ", " << g.y << ") size " << g.w << "x" << g.h
         << (g.viewable ? "" : ", unmapped") << "; expected (" << x << ", " << y << ") size " << w
         << "x" << h;
}

Point on_screen(const WSCbase* widget, int dx, int dy) {
  WSCrect r = widget->getAbsoluteRect();
  return {r.x + dx, r.y + dy};
}

Point on_screen(const WSCgrid* grid, long col, long row, int dx, int dy) {
  short x = 0, y = 0, w = 0, h = 0;
  EXPECT_TRUE(grid->getCellGeometry(col, row, x, y, w, h))
      << "no cell (" << col << ", " << row << ")";
  // The cell's position is relative to the grid, so the sum goes to the overload above, which adds
  // the grid's root position.
  return on_screen(grid, x + dx, y + dy);
}

void send_close_request(Fl_Window* window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = fl_xid(window);
  e.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, here this
  // process. It is only sent, so the caller must turn the loop before it checks the effect.
  XSendEvent(fl_display, fl_xid(window), False, NoEventMask, &e);
  XFlush(fl_display);
}

unsigned long leave_dead_wm_check() {
  const Window root = RootWindow(fl_display, fl_screen);
  // Creating and destroying a real window yields an id that was valid and no longer names
  // anything.
  const Window gone = XCreateSimpleWindow(fl_display, root, 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(fl_display, gone);
  const Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(fl_display, root, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&gone), 1);
  XSync(fl_display, False);
  return gone;
}

void clear_wm_check() {
  XDeleteProperty(fl_display, RootWindow(fl_display, fl_screen),
                  XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False));
  XSync(fl_display, False);
}

void ask_about_window(unsigned long xid) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // This call waits for the reply, so an error for a missing window reaches the X error handler
  // before it returns; data then stays null.
  XGetWindowProperty(fl_display, xid, XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False), 0,
                     1, False, XA_WINDOW, &type, &format, &count, &after, &data);
  if (data) XFree(data);
}

bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> words{"xdotool"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `words`, which must stay unchanged until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Every signal with its default action and unblocked, whatever this process was started with.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags the spawn ignores the signal sets stored above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  int status = 0;
  pid_t r;
  const auto deadline = std::chrono::steady_clock::now() + kXdotoolLimit;
  // waitpid answers 0 while the child runs, its pid once it has ended and -1 on an error, so r is
  // 0 after the loop only when the limit passed.
  while ((r = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (r == 0) {
    std::fprintf(stderr, "xdotool %s: still running %d s later, killed\n", args.at(0).c_str(),
                 static_cast<int>(kXdotoolLimit.count()));
    kill(pid, SIGKILL);
    // Collects the killed child, so that no zombie stays behind.
    waitpid(pid, nullptr, 0);
    return false;
  }
  return r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// xdotool's words that move the pointer to (x, y) and wait until it is there. "--sync" waits
// for a motion, which never comes when the pointer is there already: then the plain move.
std::vector<std::string> move_to(int x, int y) {
  Window root, child;
  int rx = -1, ry = -1, wx, wy;
  unsigned mask;
  XQueryPointer(fl_display, RootWindow(fl_display, fl_screen), &root, &child, &rx, &ry, &wx, &wy,
                &mask);
  // Both forms return only the first words of a command line; click and mouse_down append the
  // button action, so one xdotool run moves and then presses.
  if (rx == x && ry == y) return {"mousemove", std::to_string(x), std::to_string(y)};
  return {"mousemove", "--sync", std::to_string(x), std::to_string(y)};
}

}  // namespace

bool click(int x, int y, int button) {
  std::vector<std::string> args = move_to(x, y);
  args.insert(args.end(), {"click", std::to_string(button)});
  return xdotool(args);
}

bool mouse_down(int x, int y, int button) {
  std::vector<std::string> args = move_to(x, y);
  args.insert(args.end(), {"mousedown", std::to_string(button)});
  return xdotool(args);
}

bool mouse_up(int button) { return xdotool({"mouseup", std::to_string(button)}); }

// The "--" ends the options, so text that begins with a dash is typed too.
bool type(const std::string& text) { return xdotool({"type", "--", text}); }

bool key(const std::string& name) { return xdotool({"key", "--", name}); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Worked out anew each turn, so a stream of events cannot extend the limit. A condition that
    // holds at the start returns without running the loop.
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return done();
    Fl::wait(std::chrono::duration<double>(left).count());
  }
  return true;
}

bool face_covers(const char* family, const std::vector<unsigned>& code_points) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (!pattern) return false;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* matched = nullptr;
  FcCharSet* set = nullptr;
  // Fontconfig answers with the nearest font when the family is absent, so the name is compared as
  // well. The && chain also keeps FcCharSetHasChar from being called while `set` is null.
  bool covers = FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch &&
                std::string(reinterpret_cast<char*>(matched)) == family &&
                FcPatternGetCharSet(match, FC_CHARSET, 0, &set) == FcResultMatch;
  for (unsigned c : code_points) covers = covers && FcCharSetHasChar(set, c);
  // `matched` and `set` belong to the match, so it is destroyed only after their last use.
  FcPatternDestroy(match);
  return covers;
}

bool write_png(const std::string& path, const Image& image) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = image.w;
  p.height = image.h;
  p.format = PNG_FORMAT_RGB;
  bool ok = png_image_write_to_file(&p, path.c_str(), 0, image.rgb.data(), image.w * 3,
                                    nullptr) != 0;
  png_image_free(&p);
  return ok;
}

bool write_jpeg(const std::string& path, const Image& image, int quality) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The standard handler ends the process on a fatal libjpeg error, so false from this function
  // means that the file could not be opened or closed.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = image.w;
  c.image_height = image.h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set before; the quality comes after,
  // or the defaults would replace it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // libjpeg's row type is not const, though compressing only reads the row. Each write advances
    // next_scanline, which ends the loop.
    JSAMPROW row = const_cast<unsigned char*>(&image.rgb[c.next_scanline * image.w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

Image filled(int w, int h, const Rgb& c) {
  Image image;
  image.w = w;
  image.h = h;
  for (int i = 0; i < w * h; ++i) image.rgb.insert(image.rgb.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g), static_cast<unsigned char>(c.b)});
  return image;
}

std::string save_shot(const Image& image, const std::string& name) {
  std::string folder = XVFB_SHOTS_DIR;
  // The result is ignored because the folder usually exists already; if it cannot be made,
  // write_png fails and the answer is "".
  mkdir(folder.c_str(), 0755);
  std::string path = folder + "/" + name + ".png";
  return write_png(path, image) ? path : "";
}

}  // namespace toolkit_xvfb
