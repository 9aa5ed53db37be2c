#include "telmar/KAV-sjisconv.h"

#include <gtest/gtest.h>

#include <string>

#include "telmar/ISO2022JP.h"

namespace {

const sjisconv_func hankaku[] = {sjisconv_hankaku, sjisconv_plain, nullptr};
const sjisconv_func hiragana[] = {sjisconv_hiragana, sjisconv_plain, nullptr};
const sjisconv_func hiragana_only[] = {sjisconv_hiragana, nullptr};

std::string convert(const std::string& in, const sjisconv_func* table) {
  std::string out = "stale";
  sjisconv(in, out, table);
  return out;
}

TEST(Sjisconv, Converts) {
  struct Case {
    std::string in;
    const sjisconv_func* table;
    std::string out;
  } cases[] = {
      // Full-width A B C 1 2 3 and a kanji.
      {"\x82\x60\x82\x61\x82\x62\x82\x50\x82\x51\x82\x52\x8A\xBF", hankaku, "ABC123\x8A\xBF"},
      {"\x82\x4F\x82\x58\x82\x79\x82\x81\x82\x9A", hankaku, "09Zaz"},
      {"\x82\x4E\x82\x59\x82\x80", hankaku, "\x82\x4E\x82\x59\x82\x80"},  // just outside the ranges
      {"plain \x95\x5C", hankaku, "plain \x95\x5C"},
      // Half-width ka and the voiced mark: the one hiragana ga.
      {"\xB6\xDE", hiragana, "\x82\xAA"},
      // Half-width a and the voiced mark: a, then the full-width mark.
      {"\xB1\xDE", hiragana, "\x82\xA0\x81\x4A"},
      // ha with the semi-voiced mark; hi with the voiced mark; wo, the long-vowel mark, n.
      {"\xCA\xDF\xCB\xDE\xA6\xB0\xDD", hiragana, "\x82\xCF\x82\xD1\x82\xF0\x81\x5B\x82\xF1"},
      // Full-width katakana a, mi, mu, n to hiragana; hiragana unchanged; vu kept by plain.
      {"\x83\x41\x83\x7E\x83\x80\x83\x93\x82\xA0\x83\x94", hiragana,
       "\x82\xA0\x82\xDD\x82\xDE\x82\xF1\x82\xA0\x83\x94"},
      // A mark after a hiragana that does not take it, and after full-width katakana ka.
      {"\x82\xA0\xDE\x83\x4A\xDE", hiragana, "\x82\xA0\x81\x4A\x82\xAA"},
      // Without sjisconv_plain, what no converter takes is dropped.
      {"a\xB6\x83\x4A\x8A\xBF", hiragana_only, "\x82\xA9\x82\xA9"},
      {"", hankaku, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.in, c.table), c.out) << c.in;
}

TEST(Sjisconv, BadInputPassesThrough) {
  // A lone lead byte at the end, and bytes 0x80 and 0xFF, pass through.
  EXPECT_EQ(convert("a\x80\xFF\x82", hankaku), "a\x80\xFF\x82");
  EXPECT_EQ(convert("\xDE\xDF\x82", hiragana), "\x81\x4A\x81\x4B\x82");
  std::string same = "\x82\x60\x82\x61";
  sjisconv(same, same, hankaku);  // in and out the same text
  EXPECT_EQ(same, "AB");
  std::string out = "kept";
  sjisconv("abc", out, nullptr);
  EXPECT_EQ(out, "");
}

TEST(Sjisconv, VoicedMarks) {
  struct Case {
    std::string before;
    bool dakuon, handakuon;
    std::string after_dakuon, after_handakuon;
  } cases[] = {
      {"", false, false, "", ""},
      {"\x82\xA9", true, false, "\x82\xAA", "\x82\xA9"},            // ka
      {"x\x82\xC2", true, false, "x\x82\xC3", "x\x82\xC2"},         // tsu
      {"\x82\xCD", true, true, "\x82\xCE", "\x82\xCF"},             // ha
      {"\x82\xD9", true, true, "\x82\xDA", "\x82\xDB"},             // ho
      {"\x82\xAA", false, false, "\x82\xAA", "\x82\xAA"},           // ga already
      {"\x82\xA0", false, false, "\x82\xA0", "\x82\xA0"},           // a
      {"\xA9", false, false, "\xA9", "\xA9"},                       // a one-byte character
      {"\x88\x82\xA9", false, false, "\x88\x82\xA9", "\x88\x82\xA9"},  // A9 is a second byte here
  };
  for (const Case& c : cases) {
    std::string out = c.before;
    EXPECT_EQ(_try_hiragana_dakuon(out), c.dakuon) << c.before;
    EXPECT_EQ(out, c.after_dakuon);
    out = c.before;
    EXPECT_EQ(_try_hiragana_handakuon(out), c.handakuon) << c.before;
    EXPECT_EQ(out, c.after_handakuon);
  }
}

TEST(Iso2022jp, Converts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc\x1B(B"},
      {"", "\x1B(B"},
      {"\x82\xA0", "\x1B$B\x24\x22\x1B(B"},
      {"a\x82\xA0\x82\xA2z", "a\x1B$B\x24\x22\x24\x24\x1B(Jz\x1B(B"},
      {"\x88\x9F\xEA\xA4", "\x1B$B\x30\x21\x74\x26\x1B(B"},  // the first and last kanji of level 2
      {"\xB1", "\xB1\x1B(B"},                                 // half-width katakana as 8 bits
      // A lead byte with an invalid second byte: both bytes as they are.
      {"\x82\x20x", "\x82\x20x\x1B(B"},
      {"\x82\xA0\x82\x7F", "\x1B$B\x24\x22\x1B(J\x82\x7F\x1B(B"},
      // Bad input: a lone lead byte at the end, 0x80 and 0xFF; a NUL ends the text.
      {"a\x82", "a\x82\x1B(B"},
      {"\x80\xFF", "\x80\xFF\x1B(B"},
      {std::string("a\0b", 3), "a\x1B(B"},
  };
  for (const Case& c : cases) EXPECT_EQ(ISO2022JP::convert_from_SJIS(c.in), c.out) << c.in;
}

TEST(Iso2022jp, JisStep) {
  struct Case {
    int hi, lo, jis_hi, jis_lo;
  } cases[] = {
      {0x81, 0x40, 0x21, 0x21}, {0x81, 0x9E, 0x21, 0x7E}, {0x81, 0x9F, 0x22, 0x21},
      {0x82, 0xA0, 0x24, 0x22}, {0xE0, 0x40, 0x5F, 0x21}, {0xEA, 0xA4, 0x74, 0x26},
      {0x88, 0x80, 0x2F, 0x60},
  };
  for (const Case& c : cases) {
    int hi = c.hi, lo = c.lo;
    jis(&hi, &lo);
    EXPECT_EQ(hi, c.jis_hi) << std::hex << c.hi << " " << c.lo;
    EXPECT_EQ(lo, c.jis_lo) << std::hex << c.hi << " " << c.lo;
  }
}

}  // namespace
