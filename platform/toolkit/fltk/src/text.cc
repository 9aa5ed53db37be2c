// Text for drawing: the model's byte texts as UTF-8, and the faces the model's fonts draw with.
#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/string.h"

namespace platform::toolkit::fltk {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void append_latin1(std::string& out, unsigned char c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Converts `text` through `cd`. Where the conversion stops at a byte it refuses, `replacement`
// is appended, `skip(in)` bytes are passed over and the conversion goes on.
template <class Skip>
std::string convert(iconv_t cd, std::string_view text, const char* replacement, Skip skip) {
  std::string out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char buffer[256];
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    std::size_t r = iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer, to - buffer);
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out += replacement;
    std::size_t n = std::min(in_left, skip(std::string_view(in, in_left)));
    in += n;
    in_left -= n;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

bool unavailable(iconv_t cd) { return cd == reinterpret_cast<iconv_t>(-1); }

// Shift_JIS through CP932: a byte where no character can start becomes U+FFFD and the conversion
// goes on after it.
std::string sjis_to_utf8(std::string_view text) {
  static iconv_t cd = iconv_open("UTF-8", "CP932");
  if (unavailable(cd)) {
    std::string out;
    for (unsigned char c : text) append_latin1(out, c);
    return out;
  }
  return convert(cd, text, kReplacement, [](std::string_view) { return std::size_t{1}; });
}

// UTF-8 as Shift_JIS through CP932: a character CP932 lacks, or a byte that starts no UTF-8
// character, becomes "?" (the whole character is passed over: its lead byte and the
// continuation bytes after it).
std::string utf8_to_sjis(std::string_view text) {
  static iconv_t cd = iconv_open("CP932", "UTF-8");
  if (unavailable(cd)) return std::string(text.size(), '?');
  return convert(cd, text, "?", [](std::string_view rest) {
    std::size_t n = 1;
    while (n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
    return n;
  });
}

// UTF-8 as Latin-1: a character beyond U+00FF, or a malformed byte, becomes "?".
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    if ((c == 0xC2 || c == 0xC3) && n == 2)
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
    else
      out += '?';
    i += n;
  }
  return out;
}

}  // namespace

std::string from_utf8(std::string_view text) {
  return WSCstring::getDefaultEncoding() == WS_EN_SJIS ? utf8_to_sjis(text)
                                                       : utf8_to_latin1(text);
}

std::string to_utf8(std::string_view text, long encoding) {
  if (encoding == WS_EN_SJIS) return sjis_to_utf8(text);
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) append_latin1(out, c);
  return out;
}

std::string to_utf8(std::string_view text) {
  return to_utf8(text, WSCstring::getDefaultEncoding());
}

void map_fonts() {
  // The first letter is FLTK's style: blank for plain, "B" for bold. The faces have no italics.
  for (Fl_Font slot : {FL_HELVETICA, FL_HELVETICA_ITALIC, FL_TIMES, FL_TIMES_ITALIC})
    Fl::set_font(slot, " IPAPGothic");
  for (Fl_Font slot : {FL_HELVETICA_BOLD, FL_HELVETICA_BOLD_ITALIC, FL_TIMES_BOLD,
                       FL_TIMES_BOLD_ITALIC})
    Fl::set_font(slot, "BIPAPGothic");
  for (Fl_Font slot : {FL_COURIER, FL_COURIER_ITALIC, FL_SCREEN})
    Fl::set_font(slot, " IPAGothic");
  for (Fl_Font slot : {FL_COURIER_BOLD, FL_COURIER_BOLD_ITALIC, FL_SCREEN_BOLD})
    Fl::set_font(slot, "BIPAGothic");
}

Face face_of(const WSDfont& font) {
  bool bold = font.getWeight() >= 600;
  bool fixed = std::strcmp(font.getFaceName(), "Terminal") == 0;
  Fl_Font f = fixed ? (bold ? FL_COURIER_BOLD : FL_COURIER)
                    : (bold ? FL_HELVETICA_BOLD : FL_HELVETICA);
  long height = font.getFontHeight();
  return {f, height > 0 ? static_cast<int>(height) : WSDfont::kDefaultHeight};
}

const char* family_of(const Face& face) {
  return face.font >= FL_COURIER && face.font <= FL_COURIER_BOLD_ITALIC ? "IPAGothic"
                                                                          : "IPAPGothic";
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0;;) {
    std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string_view::npos ? end : end - from));
    if (end == std::string_view::npos) return lines;
    from = end + 1;
  }
}

Extent measure(std::string_view text, const WSDfont& font) {
  Face face = face_of(font);
  fl_font(face.font, face.size);
  int width = 0;
  std::vector<std::string_view> lines = lines_of(text);
  for (std::string_view line : lines) {
    std::string utf8 = to_utf8(line);
    const double w = fl_width(utf8.c_str(), static_cast<int>(utf8.size()));
    width = std::max(width, static_cast<int>(w + 0.5));
  }
  return {width, static_cast<int>(lines.size()) * fl_height()};
}

}  // namespace platform::toolkit::fltk
