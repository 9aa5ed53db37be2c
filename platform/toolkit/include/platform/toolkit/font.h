// The toolkit's fonts: a set of numbered fonts loaded from a font table, and their metrics.
//
// A font table entry is a comma-separated description of 14 fields: height, width, escapement,
// orientation, weight, italic, underline, strike-out, character set, output precision, clip
// precision, quality, pitch and family (integers), and the face name. The height is a pixel
// height (its absolute value; 0 means the default). An entry of another shape, or with a field
// that is not an integer, is refused and its slot keeps the default font. The face is kept for
// the drawing backend; the headless metrics ignore it: each byte 8 px wide, the height as loaded
// (12 px for the default font).
#ifndef PLATFORM_TOOLKIT_FONT_H
#define PLATFORM_TOOLKIT_FONT_H

#include <string>
#include <vector>

class WSDfont {
 public:
  static constexpr int kDefaultHeight = 12;
  static constexpr int kByteWidth = 8;

  WSDfont() = default;
  WSDfont(int height, int weight, std::string face)
      : height_(height), weight_(weight), face_(std::move(face)) {}

  // The pixel width of `text` (null: 0).
  long getStringWidth(const char* text) const;
  long getFontHeight() const { return height_; }
  long getWeight() const { return weight_; }
  const char* getFaceName() const { return face_.c_str(); }

 private:
  int height_ = kDefaultHeight;
  int weight_ = 400;
  std::string face_;
};

class WSCfontSet {
 public:
  // Font `number`; the default font for a slot the table did not fill (or a negative number).
  const WSDfont* getFont(long number) const;
  // The pixel width of `text` in font `number`.
  long getStringWidth(long number, const char* text) const {
    return getFont(number)->getStringWidth(text);
  }

  // Replaces the set with `count` fonts from `table`; answers how many entries were accepted.
  int load(const char* const* table, int count);
  // Back to no loaded fonts.
  void clear() { fonts_.clear(); }

 private:
  std::vector<WSDfont> fonts_;
  WSDfont default_;
};

// The application's font set (GUI thread).
WSCfontSet* WSGIappFontSet();

// Loads the font table into the application's font set; answers how many entries were accepted.
int WSGFloadFontData(const char* const* table, int count);

#endif  // PLATFORM_TOOLKIT_FONT_H
