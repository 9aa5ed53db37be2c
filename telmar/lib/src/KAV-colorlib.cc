/*
 * Converts colours between 8-bit RGB and hue, saturation and brightness, and uses the pair to
 * lighten or darken a colour property of a widget. Hue is in radians over one turn; saturation and
 * brightness run from 0 to 1, brightness being the largest of the three components. change_color
 * goes to that form, shifts the brightness and comes back.
 */
#include "telmar/KAV-colorlib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/toolkit/color.h"
#include "platform/toolkit/object.h"

namespace {

constexpr double kSector = 1.0471975333333334;  // 3.1415926 / 3
constexpr double kTurn = 6.2831852;

short component(double v) { return static_cast<short>(v * 255); }

}  // namespace

double max(double a, double b, double c) { return std::max(a, std::max(b, c)); }

double min(double a, double b, double c) { return std::min(a, std::min(b, c)); }

void ColorLib::convert2HSI(short r, short g, short b, double* h, double* s, double* i) {
  const double rr = r / 255.0, gg = g / 255.0, bb = b / 255.0;
  const double mx = max(rr, gg, bb), mn = min(rr, gg, bb);
  *i = mx;
  *s = mx == 0 ? 0 : (mx - mn) / mx;
  *h = 0;
  if (mx == 0) return;
  const double d = mx - mn;
  if (d == 0) return;  // a grey: the hue has no meaning
  const double cr = (mx - rr) / d, cg = (mx - gg) / d, cb = (mx - bb) / d;
  // Each test on its own: on a tie the later rule wins.
  if (rr == mx) *h = (cb - cg) * kSector;
  if (gg == mx) *h = (2 + cr - cb) * kSector;
  if (bb == mx) *h = (4 + cg - cr) * kSector;
  // A red with more blue than green gives a negative angle: (255, 0, 128) gives about -0.53, which
  // becomes about 5.76.
  if (*h < 0) *h += kTurn;
}

void ColorLib::convert2RGB(double h, double s, double i, short* r, short* g, short* b) {
  if (s == 0) {
    *r = *g = *b = component(i);
    return;
  }
  // A hue outside one turn is taken modulo the turn (convert2HSI never gives one).
  h = std::fmod(h, kTurn);
  if (h < 0) h += kTurn;
  // A tiny negative hue plus the turn rounds to the turn itself, which would pick row 6 of the
  // table; the cap keeps it at row 5.
  const int k = std::min(static_cast<int>(h / 3.1415926 * 3), 5);
  const double f = h / kSector - k;
  const double p = i * (1 - s), q = i * (1 - s * f), t = i * (1 - s * (1 - f));
  const double rgb[6][3] = {{i, t, p}, {q, i, p}, {p, i, t}, {p, q, i}, {t, p, i}, {i, p, q}};
  *r = component(rgb[k][0]);
  *g = component(rgb[k][1]);
  *b = component(rgb[k][2]);
}

void change_color(WSCbase* widget, const char* property, double step) {
  short number;
  widget->getPropertyV(property, &number);
  const WSDcolor* color = WSGIappColorSet()->getColor(number);
  if (!color) return;
  int r, g, b;
  color->getRGB(r, g, b);
  double h, s, i;
  ColorLib::convert2HSI(static_cast<short>(r), static_cast<short>(g), static_cast<short>(b), &h, &s,
                        &i);
  // Grey 128 with step 0.25 goes from 0.502 to 0.752, cut to 191 on the way back, so its name is
  // #bfbfbf.
  i = std::clamp(i + step, 0.0, 1.0);
  short nr, ng, nb;
  ColorLib::convert2RGB(h, s, i, &nr, &ng, &nb);
  char name[8];
  std::snprintf(name, sizeof name, "#%02x%02x%02x", nr & 0xFF, ng & 0xFF, nb & 0xFF);
  widget->setPropertyV(property, WSGIappColorSet()->getColorNo(name));
}
