/*
 * Checks the free helper functions on text, numbers, dates and times: conversion, escaping,
 * joining, splitting, parsing and hashing. Most tests walk a table of inputs and expected results.
 * Output variables and buffers are filled with a marker first, so that an untouched one can be
 * told from one that was written.
 */
#include "telmar/KAV-wrapper.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

// In escape() letters stand as they are and other bytes become three decimal digits, so "Ab 1"
// gives Ab, 032, 049. Digits are coded too, since unescape() reads them as codes. There 300 wraps
// to 300 - 256 = 44, which is 0x2C. In the chr_escape row, the first 0x5C is the second byte of a
// two-byte character and must survive.
TEST(Wrapper, Utilities) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {lltoa(0), "0"},
      {lltoa(-5), "-5"},
      {lltoa(INT64_MIN), "-9223372036854775808"},
      {lltoa(INT64_MAX), "9223372036854775807"},
      {ulltoa(18446744073709551615ULL), "18446744073709551615"},
      {ulltoa(0), "0"},
      {comma_escape("a,b"), "a\x81\x43" "b"},
      {comma_escape("no comma"), "no comma"},
      {colon_escape("12:30"), "12\x81\x46" "30"},
      {chr_escape("\x95\x5C\x5C", "\x5C", "/"), "\x95\x5C/"},  // whole characters only
      {chr_escape("abc", nullptr, "x"), "abc"},
      {escape("Ab 1"), "Ab032049"},
      {escape("7\xE9"), "055233"},
      {escape(std::string("a\0b", 3)), "a"},  // up to the first zero byte
      {unescape("Ab032049"), "Ab 1"},
      {unescape("A0"), "A0"},    // a code cut short is copied as it stands
      {unescape("x12"), "x12"},
      {unescape("300"), "\x2C"},  // modulo 256
      {join(std::list<std::string>{"one"}, ","), "one"},
      {join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c"},
      {join(std::vector<std::string>{}, ","), ""},
      {strdate_long("2008/3/5"), "2008/03/05(\x90\x85)"},
      {strdate_short("2008/3/5"), "2008/03/05"},
      {strdate_short("2008/13/40"), "2008/13/40"},  // not validated
      {strdate_short("garbage"), "0/00/00"},
      {strdate_pack(2000, 1, 1, true), "2000/01/01(\x93\x79)"},
      {strtime_pack(7, 5), "07:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The digits are placed at the end of the buffer, so callers must use the returned pointer: for 0
// in eight bytes, the digit is at 6 and the terminator at 7. A buffer that is too small yields
// null and is not touched.
TEST(Wrapper, UlltoaWritesOnlyWhatFits) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(_ulltoa(123, buf, 3), nullptr);  // three digits and the zero need four bytes
  EXPECT_EQ(_ulltoa(123, buf, 0), nullptr);
  EXPECT_EQ(_ulltoa(123, buf, -1), nullptr);
  EXPECT_EQ(std::string(buf, sizeof buf), "########");
  char* first = _ulltoa(123, buf, 4);
  ASSERT_EQ(first, buf);
  EXPECT_STREQ(first, "123");
  std::memset(buf, '#', sizeof buf);
  first = _ulltoa(0, buf, 8);
  EXPECT_EQ(first, buf + 6);
  EXPECT_STREQ(first, "0");
  EXPECT_EQ(buf[5], '#');
}

TEST(Wrapper, Hash) {
  // Each step multiplies the running value by 37 and adds the byte: (97 x 37 + 98) x 37 + 99 =
  // 136518. The third argument is the starting value, returned as it is for a length of 0 or less.
  EXPECT_EQ(md_hash("abc", 3, 0), 136518u);
  EXPECT_EQ(md_hash("abc", 0, 42), 42u);
  EXPECT_EQ(md_hash("abc", -1, 42), 42u);
  EXPECT_EQ(md_hash("\xFF", 1, 1), 37u + 255u);  // bytes count unsigned
}

TEST(Wrapper, EscapeRoundTripsEveryByte) {
  std::string all;
  // Zero is left out because escape() stops at the first zero byte.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string code = escape(all);
  for (char c : code) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  EXPECT_EQ(unescape(code), all);
}

TEST(Wrapper, Split) {
  struct Case {
    std::string text, sep;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"", ",", {""}},
      {"a,b", "", {"a,b"}},
      {",", ",", {"", ""}},
      {"a--b---c", "--", {"a", "b", "-c"}},
  };
  for (const Case& c : cases) {
    // The old element shows that split() empties the container before filling it.
    std::vector<std::string> v{"stale"};
    EXPECT_EQ(split(v, c.text, c.sep), static_cast<int>(c.pieces.size()));
    EXPECT_EQ(v, c.pieces);
    std::list<std::string> l{"stale"};
    EXPECT_EQ(split(l, c.text, c.sep), static_cast<int>(c.pieces.size()));
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.end()), c.pieces);
  }
}

// Weekdays count from Sunday as 0, so Saturday 2000/1/1 is 6. An expected -1 means that only the
// range 0 to 6 is checked.
TEST(Wrapper, ParsesDates) {
  struct Case {
    std::string text;
    int y, m, d, w;
  } cases[] = {
      {"2000/1/1", 2000, 1, 1, 6},
      {"2008/3/1", 2008, 3, 1, 6},
      {"2008/3/5", 2008, 3, 5, 3},
      {"1970/01/01", 1970, 1, 1, 4},
      {"2008", 2008, 0, 0, -1},         // missing pieces are 0
      {"x/y/z", 0, 0, 0, -1},
      {"99999999999/1/1", INT_MAX, 1, 1, -1},  // beyond int: the nearest int
      {"-5/-40/-100", -5, -40, -100, -1},
  };
  for (const Case& c : cases) {
    int y = 77, m = 77, d = 77, w = 77;
    strdate_parse(c.text, &y, &m, &d, &w);
    EXPECT_EQ(y, c.y) << c.text;
    EXPECT_EQ(m, c.m) << c.text;
    EXPECT_EQ(d, c.d) << c.text;
    if (c.w >= 0) {
      EXPECT_EQ(w, c.w) << c.text;
    }
    EXPECT_TRUE(w >= 0 && w <= 6) << c.text;
    strdate_long(c.text);  // a weekday mark for any date
  }
  strdate_parse("1/2/3", nullptr, nullptr, nullptr, nullptr);
}

// Unlike in a date, a missing minute leaves its variable alone, so 77 survives. An empty text
// still sets the hour to 0, and seconds are ignored.
TEST(Wrapper, ParsesTimes) {
  int h = 77, min = 77;
  strtime_parse("9", &h, &min);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(min, 77);
  strtime_parse("12:34:56", &h, &min);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(min, 34);
  strtime_parse("", &h, nullptr);
  EXPECT_EQ(h, 0);
}

}  // namespace
