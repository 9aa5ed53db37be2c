// The drawing backend's figures, on a real display (run them under xvfb-run -a): full redraws of
// a window the size of the device program's, and texts converted and measured.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <chrono>
#include <string>

#include "figure.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/widget.h"

namespace {

namespace fltk = platform::toolkit::fltk;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class T>
T* make(WSCbase* parent, int x, int y, int w, int h, const char* text) {
  auto* widget = new T(parent, "w");
  widget->setPropertyV("x", x);
  widget->setPropertyV("y", y);
  widget->setPropertyV("width", w);
  widget->setPropertyV("height", h);
  if (text) widget->setPropertyV("labelString", text);
  return widget;
}

}  // namespace

// backend.draw: 200 full redraws of a 787 x 556 window holding 100 widgets (labels, buttons,
// toggles, sliders, options and fields on a titled form) and the 27 x 8 guitar grid, ms per
// frame, the X server's drawing included.
Figure backend_draw() {
  Figure fig{{}, "ms/frame"};
  if (!fltk::open_display()) return fig;
  auto* window = make<WSCmainWindow>(nullptr, 100, 100, 787, 556, nullptr);
  window->setPropertyV("titleString", "bench");
  auto* form = make<WSCtform>(window, 5, 5, 777, 546, "\x83\x74\x83\x48\x81\x5B\x83\x80");
  for (int i = 0; i < 100; ++i) {
    int x = 10 + (i % 10) * 76, y = 20 + (i / 10) * 26;
    switch (i % 6) {
      case 0:
        make<WSCvlabel>(form, x, y, 72, 22, "\x83\x89\x83\x78\x83\x8b label");
        break;
      case 1:
        make<WSCvbtn>(form, x, y, 72, 22, "Button");
        break;
      case 2:
        make<WSCvtoggle>(form, x, y, 72, 22, "hold")->setStatus(i % 4 == 2);
        break;
      case 3:
        make<WSCvslider>(form, x, y, 72, 22, nullptr)->setValue(i);
        break;
      case 4: {
        auto* option = make<WSCoption>(form, x, y, 72, 22, nullptr);
        option->setPropertyV("menuItems", "ch 0:0,ch 1:1");
        option->setPropertyV("value", "1");
        break;
      }
      default:
        make<WSCvifield>(form, x, y, 72, 22, "telmar");
    }
  }
  auto* grid = make<WSCgrid>(form, 12, 290, 540, 105, nullptr);
  grid->setPropertyV("backColor", "#ffffc0");
  grid->setPropertyV("hcolumns", 27);
  grid->setPropertyV("vcolumns", 8);
  grid->setPropertyV("lineX", "38,40,60,80,100,120,140,160,180,200,220,240,260,280,300,320,340,360,"
                              "380,400,420,440,460,480,500,520,");
  grid->setPropertyV("lineY", "18,20,34,48,62,76,90");
  grid->setPropertyV("data", "string,,opn,1,,3,,5,,7,,9,,,12,,,15,,17,,19,,21,,,24,");
  for (long r = 2; r < 8; ++r) grid->setItem(r + 3, r, "C#");
  window->setVisible(true);
  Fl_Window* peer = nullptr;
  auto limit = Clock::now() + std::chrono::seconds(5);
  while (!(peer = fltk::window_peer(window)) || window->getNativeId() == 0) {
    if (Clock::now() > limit) break;
    Fl::wait(0.1);
  }
  if (peer && window->getNativeId() != 0) {
    for (int frame = 0; frame < 200; ++frame) {
      auto start = Clock::now();
      peer->redraw();
      Fl::flush();
      XSync(fl_display, False);
      fig.samples.push_back(ms_since(start));
    }
  }
  WSGFdestroyWindow(window);
  Fl::wait(0);
  return fig;
}

// backend.text: 10,000 Shift_JIS labels of mixed kana, kanji and ASCII converted to UTF-8 and
// measured in the mapped face, µs each; 20 samples.
Figure backend_text() {
  Figure fig{{}, "us/label"};
  if (!fltk::open_display()) return fig;
  std::string labels[4] = {"\x83\x4c\x81\x5B\x83\x7B\x81\x5B\x83\x68 1", "Velocity 127",
                           "\x89\xb9\x90\x46 \x83\x73\x83\x62\x83\x60", "ch 10-15"};
  WSDfont font(12, 400, "MS UI Gothic");
  long total = 0;
  for (int s = 0; s < 20; ++s) {
    auto start = Clock::now();
    for (int i = 0; i < 10000; ++i) total += fltk::measure(labels[i % 4], font).w;
    fig.samples.push_back(ms_since(start) * 1000 / 10000);
  }
  if (total <= 0) fig.samples.clear();
  return fig;
}
