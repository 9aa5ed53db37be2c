#include "platform/toolkit/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk = platform::toolkit;

namespace {

TEST(Text, CountsCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\x82\xA0" "a\x82", 3},          // a two-byte character, a, a lead byte at the end
      {"\x95\x5C\x5C", 2},              // the first 5C is the second byte of a character
      {"\xE0\x40\xFC\xFC", 2},          // lead bytes of the upper range; a lead byte as second
      {"\x80\xA0\xFD\xFF", 4},          // bytes that are no lead bytes stand alone
      {std::string("\x82\0a", 3), 2},   // the byte after a lead byte is its second, even a NUL
  };
  for (const Case& c : cases) EXPECT_EQ(tk::char_count(c.text), c.count) << c.text;
}

TEST(Text, FindsTheLastCharacterFromTheEnd) {
  struct Case {
    std::string text;
    std::size_t start;
  } cases[] = {
      {"", 0},
      {"a", 0},
      {"ab", 1},
      {"\x82\xA0", 0},
      {"a\x82\xA0", 1},
      {"\x82\xA0\x82", 2},              // a lone lead byte at the end
      {"\x88\x9F\x88\x9F", 2},          // both bytes of each character are lead bytes
      {"a\x88\x9F\x88\x9F\x88\x9F", 5},
      {"\x95\x5C\x5C", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tk::last_char_start(c.text), c.start) << c.text;
    // The walk from the start agrees.
    std::size_t last = 0;
    for (std::size_t i = 0; i < c.text.size(); i += tk::char_length(c.text, i)) last = i;
    EXPECT_EQ(last, c.start) << c.text;
  }
}

TEST(Text, FindMatchesOnlyWholeCharacters) {
  struct Case {
    std::string text, pattern;
    std::size_t from, at;
  } cases[] = {
      {"abcabc", "bc", 0, 1},
      {"abcabc", "bc", 3, 4},
      {"abc", "", 0, std::string::npos},
      {"\x95\x5C\x5C", "\x5C", 0, 2},
      {"\x95\x5C", "\x5C", 0, std::string::npos},
      {"\x82\xA0\x82\xA0", "\xA0\x82", 0, std::string::npos},
      {"\x82\xA0\x82\xA0", "\x82\xA0", 2, 2},
      {"\x82\xA0" "a", "\x82", 0, std::string::npos},  // a lone lead byte is not half a character
      {"a\x82", "\x82", 0, 1},                         // but matches itself at the end
  };
  for (const Case& c : cases)
    EXPECT_EQ(tk::find(c.text, c.pattern, c.from), c.at) << c.text << " / " << c.pattern;
}

TEST(Text, ReplaceAllKeepsCharactersWhole) {
  struct Case {
    std::string text, from, to, result;
  } cases[] = {
      {"\x95\x5C\x5C", "\x5C", "/", "\x95\x5C/"},
      {"a\"b\"", "\"", "\"\"", "a\"\"b\"\""},
      {"aaa", "aa", "b", "ba"},  // left to right, without overlap
      {"abc", "", "x", "abc"},
      {"abc", "d", "x", "abc"},
      {"", "a", "x", ""},
      {"a,b", ",", "\x81\x43", "a\x81\x43" "b"},
      {"\x81\x43,", ",", "", "\x81\x43"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tk::replace_all(c.text, c.from, c.to), c.result) << c.text;
}

TEST(Text, SplitsIntoWords) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(tk::split_words("a b  c"), (Words{"a", "b", "c"}));
  EXPECT_EQ(tk::split_words("  lead\ttab\r\nend  "), (Words{"lead", "tab", "end"}));
  EXPECT_EQ(tk::split_words(""), Words{});
  EXPECT_EQ(tk::split_words("   "), Words{});
  // A blank byte after a lead byte is that character's second byte, not a separator.
  EXPECT_EQ(tk::split_words("\x82\x20x y"), (Words{"\x82\x20x", "y"}));
  EXPECT_EQ(tk::split_words("\x8A\xBF \x8E\x9A"), (Words{"\x8A\xBF", "\x8E\x9A"}));
}

}  // namespace
