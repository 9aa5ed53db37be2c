/*
 * Checks that counting and replacing characters follow the default encoding, which is one static
 * setting shared by the strings.
 */
#include "platform/toolkit/string.h"

#include <gtest/gtest.h>

namespace {

TEST(KitString, CharactersFollowTheDefaultEncoding) {
  // 82 A0 is one two-byte Shift_JIS character, so three bytes count as 2 characters, or 3 in
  // single-byte mode. The literal is split so that the hex escape does not swallow the "a".
  WSCstring s("\x82\xA0" "a");
  EXPECT_EQ(WSCstring::getDefaultEncoding(), WS_EN_SJIS);
  EXPECT_EQ(s.getChars(), 2u);
  EXPECT_TRUE(WSCstring::setDefaultEncoding(WS_EN_SINGLE_BYTE));
  EXPECT_EQ(s.getChars(), 3u);
  EXPECT_FALSE(WSCstring::setDefaultEncoding(7));
  EXPECT_EQ(WSCstring::getDefaultEncoding(), WS_EN_SINGLE_BYTE);
  EXPECT_EQ(s.getString(21), "\x82\xA0" "a");
  EXPECT_TRUE(WSCstring::setDefaultEncoding(WS_EN_SJIS));
  EXPECT_EQ(s.getString(21), "\x82\xA0" "a");
  EXPECT_EQ(s.getBytes(), 3u);
}

TEST(KitString, ReplaceKeepsTwoByteCharactersWholeUnderShiftJis) {
  struct Case {
    long encoding;
    const char *text, *from, *to;
    long max;
    const char* want;
    long count;
  } cases[] = {
      {WS_EN_SJIS, "\x95\x5C", "\x5C", "/", 0, "\x95\x5C", 0},
      {WS_EN_SJIS, "a\\b\x95\x5C\\", "\\", "/", 0, "a/b\x95\x5C/", 2},
      {WS_EN_SINGLE_BYTE, "\x95\x5C", "\x5C", "/", 0, "\x95/", 1},
      {WS_EN_SJIS, "\"a\"\"", "\"", "\"\"", 0, "\"\"a\"\"\"\"", 3},
      {WS_EN_SJIS, "xxxx", "x", "y", 2, "yyxx", 2},
      {WS_EN_SJIS, "abc", "", "y", 0, "abc", 0},
  };
  for (const Case& c : cases) {
    WSCstring::setDefaultEncoding(c.encoding);
    WSCstring s(c.text);
    EXPECT_EQ(s.replaceString(c.from, c.to, c.max), c.count) << c.text;
    EXPECT_STREQ(s.getString(), c.want) << c.text;
  }
  // Restores the setting for later tests.
  WSCstring::setDefaultEncoding(WS_EN_SJIS);
}

}  // namespace
