// The program's window on a private X server: telmar's own start-up runs in the test process,
// and the test, called from inside its loop, checks the window's place, title and colours and
// plays the keyboard and the guitar with real pointer input.
#include <FL/Fl_Window.H>

#include <csignal>

#include <string>

#include "form.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/loop.h"
#include "startup.h"
#include "telmar_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"

namespace {

using toolkit_xvfb::Point;
using toolkit_xvfb::Rgb;

// Root coordinates of the interior pixel of `w` (3 px right of and below its top-left corner).
Point interior(const WSCbase* w) { return toolkit_xvfb::on_screen(w, 3, 3); }

// The same for cell (col, row) of `grid`.
Point interior(const WSCgrid* grid, long col, long row) {
  return toolkit_xvfb::on_screen(grid, col, row, 3, 3);
}

// The colour of the window's pixel at the root point `p`.
Rgb pixel(Fl_Window* peer, Point p) {
  toolkit_xvfb::flush();
  WSCrect r = mainwin->getAbsoluteRect();
  return toolkit_xvfb::read_window(peer).at(p.x - r.x, p.y - r.y);
}

bool pixel_becomes(Fl_Window* peer, Point p, const Rgb& c) {
  return toolkit_xvfb::wait_until([&] { return pixel(peer, p) == c; });
}

std::string text(const WSCbase* w) { return w->getPropertyV("labelString").getString(); }

// Presses the left button at `p`, checks that the pixel turns blue and that `line` shows on the
// monitor row `row`, then releases it and checks the pixel turns `back` with `release_line`.
void play(Fl_Window* peer, Point p, WSCbase* row, const char* line, WSCbase* release_row,
          const char* release_line, const Rgb& back) {
  ASSERT_TRUE(toolkit_xvfb::mouse_down(p.x, p.y));
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return text(row) == line; })) << text(row);
  EXPECT_TRUE(pixel_becomes(peer, p, {0, 0, 0xFF})) << toolkit_xvfb::to_string(pixel(peer, p));
  ASSERT_TRUE(toolkit_xvfb::mouse_up());
  EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return text(release_row) == release_line; }))
      << text(release_row);
  EXPECT_TRUE(pixel_becomes(peer, p, back)) << toolkit_xvfb::to_string(pixel(peer, p));
}

TEST(XvfbTelmar, Main) {
  TOOLKIT_XVFB_ONLY();
  char name[] = "telmar";
  char* argv[] = {name, nullptr};
  bool ran = false;
  int status = telmar_main(1, argv, [&] {
    ran = true;
    Fl_Window* peer = platform::toolkit::fltk::window_peer(mainwin);
    ASSERT_NE(peer, nullptr);
    toolkit_xvfb::flush();
    toolkit_xvfb::Geometry g = toolkit_xvfb::geometry(peer);
    EXPECT_TRUE(g.viewable);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 100);
    EXPECT_EQ(g.w, 787);
    EXPECT_EQ(g.h, 556);
    EXPECT_STREQ(peer->label(), "telmar [beta]- Virtual MIDI Device for vesmor");

    struct Expected {
      const char* what;
      Point at;
      Rgb color;
    };
    const Expected colours[] = {
        {"maiform_012", interior(maiform_012), {0, 0, 0x40}},
        {"guitar heading", interior(maigrid_006, 4, 0), {0xFF, 0xFF, 0xC0}},
        {"guitar cell", interior(maigrid_006, 3, 2), {0xFF, 0xFF, 0xFF}},
        {"foot switch", interior(maigrid_000, 0, 0), {0xC0, 0x80, 0x00}},
        {"Load", interior(maivbtn_008), {0x78, 0x78, 0x78}},
    };
    EXPECT_TRUE(pixel_becomes(peer, colours[0].at, colours[0].color));
    toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(shot, "Main");
    for (const Expected& e : colours)
      EXPECT_EQ(pixel(peer, e.at), e.color) << e.what << ": " << toolkit_xvfb::to_string(pixel(peer, e.at));

    play(peer, interior(kbd_white_grid, 0, 0), mon1, "OUT(chmsg): 90 24 40", mon2,
         "OUT(chmsg): 90 24 00", {0xFF, 0xFF, 0xFF});
    play(peer, interior(maigrid_006, 2, 2), mon3, "OUT(chmsg): 90 40 40", mon4,
         "OUT(chmsg): 90 40 00", {0xFF, 0xFF, 0xFF});
    toolkit_xvfb::save_shot(toolkit_xvfb::read_window(peer), "MainPlayed");
    mainwin->setVisible(false);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(status, 0);
  stop_watchdog();
}

// SIGTERM (as SIGINT) ends the program cleanly: its loop stops, the window goes, status 0.
TEST(XvfbTelmar, Terminate) {
  TOOLKIT_XVFB_ONLY();
  char name[] = "telmar";
  char* argv[] = {name, nullptr};
  bool shown = false;
  int status = telmar_main(1, argv, [&] {
    shown = mainwin->getVisible();
    std::raise(SIGTERM);
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(status, 0);
  // The start-up panels' flashes end by themselves shortly after.
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return platform::toolkit::pending_work() == 0; }));
  stop_watchdog();
}

}  // namespace
