/*
 * Checks three character sets against fixed expectations: the length of a character from its first
 * byte, the conversion between a code and its bytes, and the system default. The lengths run as
 * one parameterized test per table row, while the codes loop inside a single test that reads the
 * non-negative ones back. The last test changes the process-wide default and puts it back, so the
 * other tests see no trace of it.
 */
#include "qo/charset.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct length_case_t {
  char const* set_name;
  QoCharSetBase const* set;
  unsigned char byte;
  int length;
};

// gtest prints a failing parameter through this. The cast to int shows the byte as a number
// instead of a raw character, and std::dec undoes std::hex before the length.
std::ostream& operator<<(std::ostream& os, length_case_t const& c) {
  return os << c.set_name << " 0x" << std::hex << int(c.byte) << " -> " << std::dec << c.length;
}

class CharLength : public testing::TestWithParam<length_case_t> {};

QoCharSetBase const* const sjis_set = QoShiftJis::get_static_instance();
QoCharSetBase const* const euc_set = QoEucJp::get_static_instance();
QoCharSetBase const* const ascii_set = QoAscii::get_static_instance();

TEST_P(CharLength, ByFirstByte) {
  length_case_t const& c = GetParam();
  // Where char is signed, a byte such as 0x81 arrives negative, so the rows from 0x80 up also
  // check that the sign does not upset the ranges.
  EXPECT_EQ(c.set->char_length(static_cast<char>(c.byte)), c.length);
}

// The edges of every lead-byte range, and the bytes just outside them.
INSTANTIATE_TEST_SUITE_P(Sets, CharLength, testing::Values(
    length_case_t{"sjis", sjis_set, 0x00, 0}, length_case_t{"sjis", sjis_set, 0x41, 1},
    length_case_t{"sjis", sjis_set, 0x80, 1}, length_case_t{"sjis", sjis_set, 0x81, 2},
    length_case_t{"sjis", sjis_set, 0x9F, 2}, length_case_t{"sjis", sjis_set, 0xA0, 1},
    length_case_t{"sjis", sjis_set, 0xDF, 1}, length_case_t{"sjis", sjis_set, 0xE0, 2},
    length_case_t{"sjis", sjis_set, 0xEF, 2}, length_case_t{"sjis", sjis_set, 0xF0, 1},
    length_case_t{"sjis", sjis_set, 0xFC, 1}, length_case_t{"sjis", sjis_set, 0xFF, 1},
    length_case_t{"euc", euc_set, 0x00, 0}, length_case_t{"euc", euc_set, 0x41, 1},
    length_case_t{"euc", euc_set, 0x8D, 1}, length_case_t{"euc", euc_set, 0x8E, 2},
    length_case_t{"euc", euc_set, 0x8F, 3}, length_case_t{"euc", euc_set, 0xA0, 1},
    length_case_t{"euc", euc_set, 0xA1, 2}, length_case_t{"euc", euc_set, 0xFE, 2},
    length_case_t{"euc", euc_set, 0xFF, 1}, length_case_t{"ascii", ascii_set, 0x00, 0},
    length_case_t{"ascii", ascii_set, 0x01, 1}, length_case_t{"ascii", ascii_set, 0x80, 1},
    length_case_t{"ascii", ascii_set, 0xA1, 1}, length_case_t{"ascii", ascii_set, 0xFF, 1}));

TEST(CharSet, CodeToBytes) {
  struct {
    int code;
    // A std::string, because an expected result can hold a zero byte: 0x100 becomes 01 00 and
    // needs its length given.
    std::string bytes;
  } const cases[] = {
      {0, std::string(1, '\0')},
      {0x41, "\x41"},
      {0xFF, "\xFF"},
      {0x82A0, "\x82\xA0"},
      {9413025, "\x8F\xA1\xA1"},
      {0x100, std::string("\x01\0", 2)},
      {INT_MAX, "\x7F\xFF\xFF\xFF"},
      {-1, "\xFF"},        // a negative code is one byte
      {INT_MIN, std::string(1, '\0')},
  };
  for (auto const& c : cases) {
    char dst[4] = {'?', '?', '?', '?'};
    int n = sjis_set->int_to_mb(c.code, dst);
    EXPECT_EQ(std::string(dst, n), c.bytes) << c.code;
    // Negative codes do not survive the round trip: -1 is stored as the single byte FF, which
    // reads back as 255.
    if (c.code >= 0) {
      EXPECT_EQ(QoCharSetBase::mb_to_int(dst, n), c.code) << c.code;
    }
  }
}

TEST(CharSet, BytesToCode) {
  // The first byte is the high one: 0x82 * 256 + 0xA0 = 33280 + 160 = 33440.
  EXPECT_EQ(QoCharSetBase::mb_to_int("\x82\xA0", 2), 33440);
  EXPECT_EQ(QoCharSetBase::mb_to_int("\xFF", 1), 255);
  EXPECT_EQ(QoCharSetBase::mb_to_int("\x8F\xA1\xA1", 3), 9413025);
  EXPECT_EQ(QoCharSetBase::mb_to_int("\x41\x42", 1), 0x41);  // only n bytes are read
  EXPECT_EQ(QoCharSetBase::mb_to_int("\xFF\xFF\xFF\xFF", 4), -1);  // wraps, no overflow
  EXPECT_EQ(QoCharSetBase::mb_to_int("x", 0), 0);
}

TEST(CharSet, SingletonsAndDefault) {
  EXPECT_EQ(QoShiftJis::get_static_instance(), QoShiftJis::get_static_instance());
  EXPECT_EQ(QoEucJp::get_static_instance(), QoEucJp::get_static_instance());
  EXPECT_EQ(QoAscii::get_static_instance(), QoAscii::get_static_instance());
  EXPECT_EQ(QoCharSetRoot::get_system_default(), sjis_set);
  QoCharSetRoot::set_system_default(euc_set);
  EXPECT_EQ(QoCharSetRoot::get_system_default(), euc_set);
  // Null selects the built-in default again instead of leaving no set at all.
  QoCharSetRoot::set_system_default(nullptr);
  EXPECT_EQ(QoCharSetRoot::get_system_default(), sjis_set);
}

}  // namespace
