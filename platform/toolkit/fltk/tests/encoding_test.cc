// Texts converted to UTF-8 for drawing, and the faces fonts draw with.
#include <gtest/gtest.h>

#include "platform/toolkit/fltk.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/string.h"

namespace fltk = platform::toolkit::fltk;

namespace {

TEST(Encoding, ConvertsToUtf8) {
  struct Case {
    long encoding;
    std::string in, out;
  } cases[] = {
      {WS_EN_SJIS, "\x82\xa0\x82\xa2", "\xe3\x81\x82\xe3\x81\x84"},  // あい
      {WS_EN_SJIS, "abc", "abc"},
      {WS_EN_SJIS, "a\x82", "a\xef\xbf\xbd"},                   // a lead byte that ends the text
      {WS_EN_SJIS, "\x82 b", "\xef\xbf\xbd b"},                 // a lead byte before a blank
      {WS_EN_SJIS, "\xa0\x82\xa0", "\xef\xbf\xbd\xe3\x81\x82"},  // a byte no character starts with
      {WS_EN_SJIS, "\xb1", "\xef\xbd\xb1"},                     // half-width katakana
      {WS_EN_SJIS, "\x87\x40", "\xe2\x91\xa0"},                 // a CP932 extension: circled 1
      {WS_EN_SJIS, std::string("a\0b", 3), std::string("a\0b", 3)},
      {WS_EN_SJIS, "", ""},
      {WS_EN_SINGLE_BYTE, "\xe9", "\xc3\xa9"},
      {WS_EN_SINGLE_BYTE, "\x82\xa0", "\xc2\x82\xc2\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(fltk::to_utf8(c.in, c.encoding), c.out) << c.in;
}

TEST(Encoding, FollowsTheDefaultEncoding) {
  EXPECT_EQ(fltk::to_utf8("\xe9"), "\xef\xbf\xbd");
  WSCstring::setDefaultEncoding(WS_EN_SINGLE_BYTE);
  EXPECT_EQ(fltk::to_utf8("\xe9"), "\xc3\xa9");
}

// What an input field holds, back in the default encoding.
TEST(Encoding, ConvertsFromUtf8) {
  struct Case {
    long encoding;
    std::string in, out;
  } cases[] = {
      {WS_EN_SJIS, "\xe3\x81\x82\xe3\x81\x84", "\x82\xa0\x82\xa2"},  // あい
      {WS_EN_SJIS, "ab", "ab"},
      {WS_EN_SJIS, "a\xf0\x9f\x98\x80" "b", "a?b"},  // a character CP932 lacks
      {WS_EN_SJIS, "a\xe3\x81", "a?"},              // a character cut short
      {WS_EN_SJIS, "\x80x", "?x"},                   // a stray continuation byte
      {WS_EN_SINGLE_BYTE, "\xc3\xa9", "\xe9"},
      {WS_EN_SINGLE_BYTE, "\xe3\x81\x82z", "?z"},
      {WS_EN_SINGLE_BYTE, "\xc3", "?"},
  };
  for (const Case& c : cases) {
    WSCstring::setDefaultEncoding(c.encoding);
    EXPECT_EQ(fltk::from_utf8(c.in), c.out) << c.in;
  }
}

TEST(Encoding, LongTextOfInvalidBytes) {
  std::string in(1000, '\xa0'), out;
  for (int i = 0; i < 1000; ++i) out += "\xef\xbf\xbd";
  EXPECT_EQ(fltk::to_utf8(in, WS_EN_SJIS), out);
  std::string kana;
  for (int i = 0; i < 500; ++i) kana += "\x82\xa0";
  EXPECT_EQ(fltk::to_utf8(kana, WS_EN_SJIS).size(), 1500u);
}

TEST(Fonts, EveryFaceMapsToOneWithKana) {
  struct Case {
    WSDfont font;
    const char* family;
    int size;
  } cases[] = {
      {WSDfont(), "IPAPGothic", 12},
      {WSDfont(20, 400, "MS UI Gothic"), "IPAPGothic", 20},
      {WSDfont(16, 700, "Arial"), "IPAPGothic", 16},
      {WSDfont(14, 400, "Terminal"), "IPAGothic", 14},
      {WSDfont(0, 400, ""), "IPAPGothic", 12},
  };
  for (const Case& c : cases) {
    fltk::Face face = fltk::face_of(c.font);
    EXPECT_STREQ(fltk::family_of(face), c.family) << c.font.getFaceName();
    EXPECT_EQ(face.size, c.size) << c.font.getFaceName();
  }
  EXPECT_NE(fltk::face_of(WSDfont(16, 700, "Arial")).font,
            fltk::face_of(WSDfont(16, 400, "Arial")).font);
}

}  // namespace
