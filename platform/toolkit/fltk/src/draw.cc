// Drawing primitives in the model's colours and fonts.
#include <FL/Enumerations.H>
#include <FL/fl_draw.H>

#include <string>
#include <vector>

#include "internal.h"
#include "platform/toolkit/color.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/font.h"

namespace platform::toolkit::fltk {

unsigned color_of(short color) {
  const WSDcolor* c = WSGIappColorSet()->getColor(color);
  if (!c) return FL_BLACK;
  int r, g, b;
  c->getRGB(r, g, b);
  return fl_rgb_color(static_cast<uchar>(r), static_cast<uchar>(g), static_cast<uchar>(b));
}

void fill(short color, int x, int y, int w, int h) {
  fl_rectf(x, y, w, h, color_of(color));
}

void draw_text(std::string_view text, const WSDfont& font, short color, int x, int y, int w,
               int h) {
  draw_text_rgb(text, font, color_of(color), x, y, w, h);
}

// Takes a finished FLTK colour, so the paint code can pass a dimmed blend that has no colour
// number in the model.
void draw_text_rgb(std::string_view text, const WSDfont& font, unsigned color, int x, int y,
                   int w, int h) {
  Face face = face_of(font);
  fl_push_clip(x, y, w, h);
  fl_font(face.font, face.size);
  fl_color(color);
  std::vector<std::string_view> lines = lines_of(text);
  // Line height and descent are those of the font set by fl_font above, so that call must come
  // first.
  const int line_h = fl_height();
  // Centres the block of lines, then steps down to the first baseline: two lines of 16 with
  // descent 4 in a box 40 high give 4 + 16 - 4, so y + 16, then y + 32. A block taller than the
  // box starts above it and is clipped at both ends.
  int baseline = y + (h - static_cast<int>(lines.size()) * line_h) / 2 + line_h - fl_descent();
  for (std::string_view line : lines) {
    std::string utf8 = to_utf8(line);
    // The length counts UTF-8 bytes, not characters.
    fl_draw(utf8.c_str(), static_cast<int>(utf8.size()), x, baseline);
    baseline += line_h;
  }
  fl_pop_clip();
}

}  // namespace platform::toolkit::fltk
