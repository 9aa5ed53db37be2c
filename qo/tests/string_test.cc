/*
 * Tests a string class that works in letters of a character set, not in bytes, over a buffer it
 * owns. Many cases sit in tables: run makes a fresh string for each row, applies the row's
 * operation, compares its answer written as text, and then checks the letter and byte counts
 * against a new walk. Replacement is also compared with a plain std::string version. Other tests
 * pin down how the buffer grows or is adopted, what happens when an argument points into it, and
 * which character set a new string gets. A test that changes the system default sets it back to
 * null.
 */
#include "qo/string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "qo/charset.h"
#include "qo/data.h"
#include "qo/hash.h"
#include "qo/symbol.h"
#include "test_support.h"

namespace {

using qotest::obj;
using str_ptr = QoSmartPointer<qo_string_t>;

QoCharSetBase const* const sjis = QoShiftJis::get_static_instance();
QoCharSetBase const* const euc = QoEucJp::get_static_instance();
QoCharSetBase const* const ascii = QoAscii::get_static_instance();

// The final true has the string copy the text, so literals can be passed. A null set picks the
// system default in force at that moment.
str_ptr make(char const* text, QoCharSetBase const* set = sjis) {
  return str_ptr(new qo_string_t(set, text, true));
}

// A string of text whose buffer has room to spare.
str_ptr roomy(char const* text, QoCharSetBase const* set = sjis) {
  // These 36 letters fix the buffer at 36 bytes, and the shorter text set next reuses it. For
  // "abc" the bytes after the terminator still hold "456789abc" and so on.
  str_ptr s = make("0123456789abcdefghijklmnopqrstuvwxyz", set);
  s->set(text, true);
  return s;
}

// The text of a new string, or "null"; releases the string.
std::string take(qo_string_t* s) {
  if (!s) return "null";
  str_ptr hold(s);
  return s->c_str();
}

// The printed form of a new list, or "null"; releases the list.
std::string take(qo_cons_t* list) {
  if (!list) return "null";
  return obj(list).show(false);
}

// s is a reference, read after the operation in the first argument has finished, so a row checks
// result and text together: cutting the middle letter of "abc" gives "true ac".
std::string answer(bool ok, qo_string_t& s) { return (ok ? "true " : "false ") + std::string(s.c_str()); }
std::string answer(int n, qo_string_t& s) { return std::to_string(n) + " " + s.c_str(); }

struct op_case {
  char const* name;
  QoCharSetBase const* set;
  char const* text;
  std::function<std::string(qo_string_t&)> op;
  std::string expect;
};

void run(std::initializer_list<op_case> cases) {
  for (op_case const& c : cases) {
    SCOPED_TRACE(c.name);
    str_ptr s = make(c.text, c.set);
    EXPECT_EQ(c.op(*s), c.expect);
    // Whatever an operation did, the cached count agrees with a fresh walk.
    EXPECT_EQ(s->length(), s->_get_mb_length(s->c_str()));
    // Holds because no text in these tables contains a 0 byte; strlen would stop at one.
    EXPECT_EQ(s->c_str_length(), static_cast<int>(std::strlen(s->c_str())));
  }
}

using S = qo_string_t&;

}  // namespace

// Positions and counts are in letters. substr takes a negative start from the end and a count of
// -1 as the rest, and gives null for a start at or past the end. cut and splice refuse negative
// positions but accept the end: on "abc", position 3 succeeds, while 4 and -1 fail and leave the
// text alone.
TEST(String, EditAndSearch) {
  // The second argument of find is the number of matches to skip: in "banana" the a's stand at 1,
  // 3 and 5, so skipping one answers 3. An empty pattern is found at 0 even with 5 to skip. count
  // moves past each match, so "ana" counts once, and it answers -1 for an empty pattern.
  run({
      {"conc", sjis, "abc", [](S s) { s.conc("def"); return std::string(s.c_str()); }, "abcdef"},
      {"conc empty", sjis, "abc", [](S s) { s.conc(""); return std::string(s.c_str()); }, "abc"},
      {"conc null", sjis, "abc", [](S s) { s.conc(nullptr); return std::string(s.c_str()); }, "abc"},
      {"substr last", sjis, "abc", [](S s) { return take(s.substr(-1, -1)); }, "c"},
      {"substr long", sjis, "abc", [](S s) { return take(s.substr(1, 5)); }, "bc"},
      {"substr at end", sjis, "abc", [](S s) { return take(s.substr(3, 1)); }, "null"},
      {"substr huge n", sjis, "abc", [](S s) { return take(s.substr(1, INT_MAX)); }, "bc"},
      {"substr before start", sjis, "abc", [](S s) { return take(s.substr(-4, 1)); }, "null"},
      {"substr none", sjis, "abc", [](S s) { return take(s.substr(0, 0)); }, ""},
      {"substr of empty", sjis, "", [](S s) { return take(s.substr(0, -1)); }, "null"},
      {"substr INT_MIN", sjis, "abc", [](S s) { return take(s.substr(INT_MIN, 1)); }, "null"},
      {"cut one", sjis, "abc", [](S s) { return answer(s.cut(1, 1), s); }, "true ac"},
      {"cut rest", sjis, "abc", [](S s) { return answer(s.cut(1, -1), s); }, "true a"},
      {"cut past end", sjis, "abc", [](S s) { return answer(s.cut(4, 1), s); }, "false abc"},
      {"cut at end", sjis, "abc", [](S s) { return answer(s.cut(3, 1), s); }, "true abc"},
      {"cut negative", sjis, "abc", [](S s) { return answer(s.cut(-1, 1), s); }, "false abc"},
      {"cut nothing", sjis, "abc", [](S s) { return answer(s.cut(0, 0), s); }, "true abc"},
      {"cut huge", sjis, "abc", [](S s) { return answer(s.cut(0, INT_MAX), s); }, "true "},
      {"splice append", sjis, "abc", [](S s) { return answer(s.splice(3, "x"), s); }, "true abcx"},
      {"splice past end", sjis, "abc", [](S s) { return answer(s.splice(4, "x"), s); }, "false abc"},
      {"splice front", sjis, "abc", [](S s) { return answer(s.splice(0, "xy"), s); }, "true xyabc"},
      {"splice negative", sjis, "abc", [](S s) { return answer(s.splice(-1, "x"), s); }, "false abc"},
      {"splice empty", sjis, "abc", [](S s) { return answer(s.splice(1, ""), s); }, "true abc"},
      {"find second", sjis, "banana", [](S s) { return std::to_string(s.find("a", 1)); }, "3"},
      {"find empty", sjis, "banana", [](S s) { return std::to_string(s.find("", 5)); }, "0"},
      {"find null", sjis, "banana", [](S s) { return std::to_string(s.find(nullptr, 0)); }, "0"},
      {"find too far", sjis, "banana", [](S s) { return std::to_string(s.find("na", 2)); }, "-1"},
      {"find na 1", sjis, "banana", [](S s) { return std::to_string(s.find("na", 1)); }, "4"},
      {"find negative k", sjis, "banana", [](S s) { return std::to_string(s.find("a", -1)); }, "-1"},
      {"find longer", sjis, "ab", [](S s) { return std::to_string(s.find("abc", 0)); }, "-1"},
      {"count", sjis, "aaaa", [](S s) { return std::to_string(s.count("aa")); }, "2"},
      {"count empty", sjis, "aaaa", [](S s) { return std::to_string(s.count("")); }, "-1"},
      {"count none", sjis, "aaaa", [](S s) { return std::to_string(s.count("b")); }, "0"},
      {"count overlapping", sjis, "banana", [](S s) { return std::to_string(s.count("ana")); }, "1"},
  });
}

// The number given to split caps the pieces, the last one taking the rest; 0 or less means no cap.
// An empty or null separator splits into letters. Empty text then gives null, while a real
// separator gives a list of one empty string.
TEST(String, SplitAndReplace) {
  // replace returns how often it replaced. An empty pattern matches before each letter and at the
  // end, so "ab" takes three insertions, or two under a limit of 2, giving "-a-b". After a match
  // the search goes on behind it: "aaa" with "aa" replaced by "x" becomes "xa".
  run({
      {"split", sjis, "a,b,,c,", [](S s) { return take(s.split(",", 0)); },
       R"(("a" "b" "" "c" ""))"},
      {"split 2", sjis, "a,b,c", [](S s) { return take(s.split(",", 2)); }, R"(("a" "b,c"))"},
      {"split 1", sjis, "a,b", [](S s) { return take(s.split(",", 1)); }, R"(("a,b"))"},
      {"split letters 2", sjis, "abc", [](S s) { return take(s.split("", 2)); }, R"(("a" "bc"))"},
      {"split letters", sjis, "abc", [](S s) { return take(s.split(nullptr, 0)); },
       R"(("a" "b" "c"))"},
      {"split empty letters", sjis, "", [](S s) { return take(s.split("", 0)); }, "null"},
      {"split empty", sjis, "", [](S s) { return take(s.split(",", 0)); }, R"((""))"},
      {"split INT_MIN", sjis, "a,b", [](S s) { return take(s.split(",", INT_MIN)); },
       R"(("a" "b"))"},
      {"split letters INT_MIN", sjis, "ab", [](S s) { return take(s.split("", INT_MIN)); },
       R"(("a" "b"))"},
      {"split long sep", sjis, "xabyab", [](S s) { return take(s.split("ab", 0)); },
       R"(("x" "y" ""))"},
      {"insert", sjis, "ab", [](S s) { return answer(s.replace("", "-", 0), s); }, "3 -a-b-"},
      {"insert 2", sjis, "ab", [](S s) { return answer(s.replace("", "-", 2), s); }, "2 -a-b"},
      {"insert into empty", sjis, "", [](S s) { return answer(s.replace("", "-", 0), s); }, "1 -"},
      {"insert nothing", sjis, "ab", [](S s) { return answer(s.replace("", "", 0), s); }, "0 ab"},
      {"replace shorter", sjis, "abcab", [](S s) { return answer(s.replace("ab", "x", 0), s); },
       "2 xcx"},
      {"replace longer 1", sjis, "aaa", [](S s) { return answer(s.replace("a", "bb", 1), s); },
       "1 bbaa"},
      {"replace none", sjis, "ab", [](S s) { return answer(s.replace("z", "y", 0), s); }, "0 ab"},
      {"delete", sjis, "abcb", [](S s) { return answer(s.replace("b", nullptr, 0), s); }, "2 ac"},
      {"replace INT_MIN", sjis, "aa", [](S s) { return answer(s.replace("a", "b", INT_MIN), s); },
       "2 bb"},
      {"replace no overlap", sjis, "aaa", [](S s) { return answer(s.replace("aa", "x", 0), s); },
       "1 xa"},
  });
}

// Memory written from outside can leave a 0 byte inside a string's text (the
// built-ins refuse such writes); the searches then end at it instead of
// stepping on the spot for ever, and answer for the text before it.
TEST(String, SearchesEndAtAZeroByteInsideTheText) {
  char* text = new char[7];
  std::memcpy(text, "abcdef", 7);
  str_ptr s(new qo_string_t(sjis, text, false));
  // Written after construction, behind the string's back: the stored byte count stays 6, while a
  // walk over the letters ends after 2.
  text[2] = '\0';
  EXPECT_EQ(s->c_str_length(), 6);
  EXPECT_EQ(s->length(), 2);
  EXPECT_EQ(s->find("e", 0), -1);
  EXPECT_EQ(s->find("b", 0), 1);
  EXPECT_EQ(s->count("c"), 0);
  EXPECT_EQ(s->count("a"), 1);
  EXPECT_EQ(take(s->split("d", 0)), R"(("ab"))");
  EXPECT_EQ(answer(s->replace("e", "x", 0), *s), "0 ab");
}

// Multibyte text, and text whose last letter is cut short by the terminator.
TEST(String, Letters) {
  // In Shift_JIS 0x82 opens a two-byte letter, so A 82 A0 is 2 letters in 3 bytes, yet 0xA0 alone
  // is a letter as well. Matching therefore steps from letter to letter: in 82 A0 A0 the lone 0xA0
  // is found at letter 1, not inside the first letter. A lead byte right before the terminator
  // counts as a letter of one byte, so that a walk doesn't run past the end.
  run({
      {"sizes", sjis, "A\x82\xA0",
       [](S s) { return std::to_string(s.length()) + " " + std::to_string(s.c_str_length()); },
       "2 3"},
      {"invert", sjis, "A\x82\xA0", [](S s) { return std::string(s.invert()); }, "\x82\xA0" "A"},
      {"invert three", sjis, "\x82\xA0xy\x88\x9F",
       [](S s) { return std::string(s.invert()); }, "\x88\x9Fyx\x82\xA0"},
      {"cut letter", sjis, "A\x82\xA0" "B", [](S s) { return answer(s.cut(1, 1), s); }, "true AB"},
      {"substr letter", sjis, "A\x82\xA0" "B", [](S s) { return take(s.substr(1, 1)); },
       "\x82\xA0"},
      {"splice after letter", sjis, "\x82\xA0", [](S s) { return answer(s.splice(1, "x"), s); },
       "true \x82\xA0x"},
      {"split letters", sjis, "A\x82\xA0", [](S s) { return take(s.split("", 0)); },
       "(\"A\" \"\x82\xA0\")"},
      {"insert letters", sjis, "\x82\xA0", [](S s) { return answer(s.replace("", "-", 0), s); },
       "2 -\x82\xA0-"},
      // A trailing byte is no letter: only the lone katakana 0xA0 matches.
      {"find katakana", sjis, "\x82\xA0\xA0", [](S s) { return std::to_string(s.find("\xA0", 0)); },
       "1"},
      {"split katakana", sjis, "\x82\xA0\xA0", [](S s) { return take(s.split("\xA0", 0)); },
       "(\"\x82\xA0\" \"\")"},
      {"count letters", sjis, "\x82\xA0\x82\xA0",
       [](S s) { return std::to_string(s.count("\x82\xA0")); }, "2"},
      {"ascii counts bytes", ascii, "\x82\xA0", [](S s) { return std::to_string(s.length()); }, "2"},
      {"euc three bytes", euc, "\x8F\xA1\xA1" "a", [](S s) { return std::to_string(s.length()); },
       "2"},
      // Short last letters.
      {"short length", sjis, "\x82", [](S s) { return std::to_string(s.length()); }, "1"},
      {"short invert", sjis, "\x82", [](S s) { return std::string(s.invert()); }, "\x82"},
      {"short find", sjis, "\x82", [](S s) { return std::to_string(s.find("a", 0)); }, "-1"},
      {"short write", sjis, "\x82", [](S s) { return s.show(false); }, "\"\x82\""},
      {"short euc", euc, "a\x8F\xA1", [](S s) { return std::to_string(s.length()); }, "2"},
      {"short substr", sjis, "A\x82", [](S s) { return take(s.substr(1, 1)); }, "\x82"},
      {"short split", sjis, "A\x82", [](S s) { return take(s.split("", 0)); },
       "(\"A\" \"\x82\")"},
      {"short insert", sjis, "A\x82", [](S s) { return answer(s.replace("", "-", 0), s); },
       "3 -A-\x82-"},
      // Reversed, the short letter joins the byte after it.
      {"short invert joins", sjis, "A\x82",
       [](S s) {
         // Copied in a statement of its own, since the operands of + may be evaluated in either
         // order. Reversing A 82 gives 82 41, a single two-byte letter, so a count of 2 kept from
         // before would be wrong.
         std::string inverted = s.invert();
         return inverted + " " + std::to_string(s.length());
       },
       "\x82" "A 1"},
      // A pattern with a short last letter is not the whole letter.
      {"short pattern", sjis, "\x82\xA0", [](S s) { return std::to_string(s.find("\x82", 0)); },
       "-1"},
      {"short pattern at end", sjis, "a\x82", [](S s) { return std::to_string(s.count("\x82")); },
       "1"},
  });
}

// A text argument that points into the string's own buffer is read as it was
// before the call, whether the buffer grows or the text is rebuilt in place.
TEST(String, ArgumentInsideTheBuffer) {
  struct alias_case {
    char const* name;
    std::function<std::string(qo_string_t&)> op;
    char const* expect;
  };
  // Splicing "abc" into itself at 1 gives a + abc + bc, and inserting it around each letter puts
  // abc in four places. In "set adopted" the string is handed the buffer it already owns, which
  // must be neither freed nor changed.
  alias_case const cases[] = {
      {"splice", [](S s) { return answer(s.splice(1, s.c_str()), s); }, "true aabcbc"},
      {"splice tail", [](S s) { return answer(s.splice(3, s.c_str() + 2), s); }, "true abcc"},
      {"set", [](S s) { s.set(s.c_str() + 1, true); return std::string(s.c_str()); }, "bc"},
      {"set adopted", [](S s) { s.set(s.c_str(), false); return std::string(s.c_str()); }, "abc"},
      {"replace from", [](S s) { return answer(s.replace(s.c_str(), "x", 0), s); }, "1 x"},
      {"replace to", [](S s) { return answer(s.replace("b", s.c_str(), 0), s); }, "1 aabcc"},
      {"replace both", [](S s) { return answer(s.replace(s.c_str() + 1, s.c_str(), 0), s); },
       "1 aabc"},
      {"insert", [](S s) { return answer(s.replace("", s.c_str(), 0), s); },
       "4 abcaabcbabccabc"},
      {"conc", [](S s) { s.conc(s.c_str()); return std::string(s.c_str()); }, "abcabc"},
      {"conc tail", [](S s) { s.conc(s.c_str() + 1); return std::string(s.c_str()); }, "abcbc"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // make leaves no spare room, so a longer result needs a new buffer and the old one must
    // outlive the copying. roomy has 36 bytes and can be edited in place, where source and target
    // may overlap.
    EXPECT_EQ(c.op(*make("abc")), c.expect);
    EXPECT_EQ(c.op(*roomy("abc")), c.expect);
  }
  // The bytes past the text, left from a longer one, are part of the buffer too.
  str_ptr s = roomy("abc");
  // Byte 3 is the terminator and byte 5 holds the old '5'. The 31 bytes from there fit after
  // "abc", 34 out of 36, so source and target overlap in one buffer.
  s->conc(s->c_str() + 5);
  EXPECT_STREQ(s->c_str(), "abc56789abcdefghijklmnopqrstuvwxyz");
}

namespace {

// Replacement on std::string, for texts of one-byte letters.
std::pair<std::string, int> reference_replace(std::string const& s, std::string const& from,
                                              std::string const& to, int n) {
  std::string out;
  int count = 0;
  if (from.empty()) {
    if (to.empty()) return {s, 0};
    int spans = static_cast<int>(s.size()) + 1;
    if (n > 0 && n < spans) spans = n;
    for (int i = 0; i < spans; ++i) {
      out += to;
      if (i < static_cast<int>(s.size())) out += s[i];
    }
    // Adds the letters that a limit left over. Without a limit spans is one more than the size,
    // for which substr would throw out_of_range, hence the min.
    out += s.substr(std::min<size_t>(spans, s.size()));
    return {out, spans};
  }
  size_t i = 0;
  // The limit is tested before searching, and count rises after the body, so it ends as the number
  // of replacements made. An n of 0 or less sets no limit.
  for (size_t at; (n <= 0 || count < n) && (at = s.find(from, i)) != std::string::npos; ++count) {
    out += s.substr(i, at - i) + to;
    i = at + from.size();
  }
  return {out + s.substr(i), count};
}

}  // namespace

// Every rebuild: into a new buffer, and in place shrinking, keeping or growing.
TEST(String, ReplaceAgreesWithReference) {
  // All 7 * 6 * 4 * 3 = 504 combinations run, on a string without spare room and on one with 36
  // bytes. The ASCII set makes each byte a letter, as the reference assumes.
  char const* const texts[] = {"", "a", "ab", "aaa", "abcab", "xxabxxab", "babab"};
  char const* const froms[] = {"", "a", "ab", "b", "abc", "xx"};
  char const* const tos[] = {"", "-", "ab", "<=>"};
  for (char const* text : texts)
    for (char const* from : froms)
      for (char const* to : tos)
        for (int n : {0, 1, 2}) {
          SCOPED_TRACE(std::string(text) + " / " + from + " / " + to + " / " + std::to_string(n));
          auto [want, count] = reference_replace(text, from, to, n);
          for (str_ptr s : {make(text, ascii), roomy(text, ascii)}) {
            int capacity = s->get_buffer_length();
            EXPECT_EQ(s->replace(from, to, n), count);
            EXPECT_EQ(s->c_str(), want);
            EXPECT_EQ(s->c_str_length(), static_cast<int>(want.size()));
            EXPECT_EQ(s->length(), static_cast<int>(want.size()));
            // A result that fits keeps the buffer length; otherwise the new buffer is exactly as
            // long as needed. "aaa" with each a replaced by "<=>" takes a buffer of 3 to 9. The
            // longest result, 35 bytes from "xxabxxab", still fits in 36.
            EXPECT_EQ(s->get_buffer_length(), std::max(capacity, static_cast<int>(want.size())));
          }
        }
}

// Repeated short appends copy the text a bounded number of times per byte.
TEST(String, AppendingGrowsTheBufferByHalf) {
  str_ptr s = make("abcdef");
  s->conc("g");
  EXPECT_STREQ(s->c_str(), "abcdefg");
  // 7 bytes are needed, but 6 and half of it make 9, so the next two bytes cost no new buffer.
  EXPECT_EQ(s->get_buffer_length(), 9);
  s->conc("hi");
  EXPECT_EQ(s->get_buffer_length(), 9);
  s->conc("0123456789");  // more than half again: exactly what is needed
  EXPECT_EQ(s->get_buffer_length(), 19);
  EXPECT_STREQ(s->c_str(), "abcdefghi0123456789");
  EXPECT_EQ(s->length(), 19);
}

TEST(String, Seek) {
  str_ptr s = make("A\x82\xA0" "B");
  char const* t = s->c_str();
  EXPECT_EQ(s->seek(0), t);
  // Letter 2 comes after 'A' and a two-byte letter, so it starts at byte 3. Index 3 is the
  // terminator, still a valid position; 4 and -1 give null.
  EXPECT_EQ(s->seek(2), t + 3);
  EXPECT_EQ(s->seek(3), t + 4);
  EXPECT_EQ(s->seek(4), nullptr);
  EXPECT_EQ(s->seek(-1), nullptr);
  EXPECT_EQ(s->seek(t + 1, 1), t + 3);
  EXPECT_EQ(s->_get_mb_length("\x82\xA0\x82"), 2);
  EXPECT_EQ(s->_get_mb_length(nullptr), 0);
}

TEST(String, Buffer) {
  str_ptr s = make("abc");
  EXPECT_EQ(s->get_buffer_length(), 3);
  s->conc("def");  // full: a new buffer of exactly 6 + 1 bytes
  EXPECT_STREQ(s->c_str(), "abcdef");
  EXPECT_EQ(s->get_buffer_length(), 6);
  s->set("xy", true);  // buffers never shrink
  EXPECT_EQ(s->get_buffer_length(), 6);
  EXPECT_EQ(s->c_str_length(), 2);
  s->clear();
  EXPECT_STREQ(s->c_str(), "");
  EXPECT_EQ(s->length(), 0);
  EXPECT_EQ(s->get_buffer_length(), 6);
  // Needs 7 bytes with 6 at hand: splice makes room for exactly 7, where conc in the same position
  // went to 9.
  s->splice(0, "0123456");
  EXPECT_EQ(s->get_buffer_length(), 7);

  // Adopted buffers are owned: kept when larger, freed when copied from.
  char* big = new char[9];
  std::strcpy(big, "12345678");
  s->set(big, false);
  EXPECT_EQ(s->c_str(), big);
  EXPECT_EQ(s->get_buffer_length(), 8);
  char* small = new char[3];
  std::strcpy(small, "ab");
  // Two bytes are fewer than the 8 at hand, so the text is copied into the old buffer; small must
  // not be used after this.
  s->set(small, false);
  EXPECT_STREQ(s->c_str(), "ab");
  EXPECT_EQ(s->get_buffer_length(), 8);

  char* own = new char[4];
  std::strcpy(own, "xyz");
  str_ptr adopted(new qo_string_t(own, false));
  EXPECT_EQ(adopted->c_str(), own);

  EXPECT_STREQ(str_ptr(new qo_string_t(nullptr, true))->c_str(), "");
  str_ptr empty(new qo_string_t);
  EXPECT_EQ(empty->c_str_length(), 0);
  EXPECT_EQ(empty->get_buffer_length(), 0);
  empty->set(nullptr, false);
  EXPECT_STREQ(empty->c_str(), "");
}

TEST(String, CharacterSetIsTakenAtConstruction) {
  str_ptr before = make("ab", nullptr);
  QoCharSetRoot::set_system_default(ascii);
  str_ptr after(new qo_string_t("\x82\xA0", true));
  str_ptr given = make("\x82\xA0", euc);
  // The default goes back before the checks, so they show what each string kept: 82 A0 is still 2
  // letters in ASCII, where Shift_JIS would count 1.
  QoCharSetRoot::set_system_default(nullptr);
  EXPECT_EQ(before->get_charset(), sjis);
  EXPECT_EQ(after->get_charset(), ascii);
  EXPECT_EQ(after->length(), 2);
  EXPECT_EQ(given->get_charset(), euc);

  // A substring takes the default of its moment, split pieces their string's set.
  QoCharSetRoot::set_system_default(ascii);
  str_ptr sub(given->substr(0, 1));
  qo_element_t pieces = obj(given->split("", 0));
  QoCharSetRoot::set_system_default(nullptr);
  EXPECT_EQ(sub->get_charset(), ascii);
  auto* piece = dynamic_cast<qo_string_t*>(pieces.get_cons()->part_car.get_dynamic());
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->get_charset(), euc);
}

// Case is ignored for one-byte letters alone, and the comparison has to know where letters begin:
// after 82 A0 an a still matches an A, but in 82 61 and 82 41 the second byte belongs to the
// letter and has to be identical.
TEST(String, CaseInsensitiveComparison) {
  struct row {
    char const* a;
    char const* b;
    bool same;
  };
  row const rows[] = {
      {"abc", "ABC", true},
      {"a1-", "A1-", true},
      {"abc", "abd", false},
      {"ab", "abc", false},
      {"\x82\xA0" "a", "\x82\xA0" "A", true},
      {"\x82\xA0", "\x82\xA1", false},
      {"\x82" "a", "\x82" "A", false},  // one letter of two bytes: compared as bytes
      {"", "", true},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    EXPECT_EQ(make(r.a)->case_comp(make(r.b)), r.same);
  }
  str_ptr s = make("x");
  EXPECT_TRUE(s->case_comp(s));
  EXPECT_FALSE(s->case_comp(nullptr));
}

// The five controls in the second row, the quote and the backslash are printed as a backslash and
// a character; other control bytes go out unchanged. In the raw literals the backslashes are the
// ones printed.
TEST(String, PrintedForm) {
  struct row {
    char const* name;
    QoCharSetBase const* set;
    char const* text;
    char const* printed;
  };
  row const rows[] = {
      {"tab quote backslash", sjis, "\t\"\\", R"("\t\"\\")"},
      {"every escape", sjis, "\a\b\t\n\r", R"("\a\b\t\n\r")"},
      {"other controls", sjis, "\v\f\x01\x1b", "\"\v\f\x01\x1b\""},
      {"empty", sjis, "", "\"\""},
      // 0x5C ends a two-byte letter here, so it is no backslash...
      {"trailing 0x5C", sjis, "\x95\x5C", "\"\x95\x5C\""},
      // ...but a letter of its own in a single-byte set.
      {"ascii 0x5C", ascii, "\x95\x5C", "\"\x95\\\\\""},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    str_ptr s = make(r.text, r.set);
    EXPECT_EQ(s->show(false), r.printed);
    EXPECT_EQ(s->show(true), r.printed);
  }
  EXPECT_EQ(std::string(R"("\t\"\\")").size(), 8u);
  str_ptr a = make("a");
  EXPECT_EQ(qotest::list_of({obj(a), obj(make("b\n"))}).show(false), R"(("a" "b\n"))");
}

TEST(String, ObjectProtocol) {
  str_ptr s = make("abc");
  EXPECT_EQ(s->type_of(0), qo_symbol_get("string"));
  EXPECT_EQ(s->type_of(0), SYM_qo_string_t_TypeName_);
  EXPECT_EQ(s->type_of(1), qo_symbol_get("dynamic"));
  EXPECT_EQ(s->type_of(2), qo_symbol_get("object"));
  EXPECT_EQ(s->type_of(3), nullptr);
  EXPECT_EQ(s->type_of(-1), nullptr);
  EXPECT_TRUE(s->type_comp(qo_symbol_get("string")));
  EXPECT_FALSE(s->type_comp(qo_symbol_get("cons")));
  EXPECT_EQ(s->type_cons().show(false), "(string dynamic object)");
  EXPECT_EQ(s->get_atom_type(), 0);
  EXPECT_TRUE(s->attr._is_atom);
  EXPECT_EQ(s->get_object_size(), static_cast<int>(sizeof(qo_string_t)));
  // The seed and the text make the hash. The character set has no part in it, as strings of
  // different sets can be equal.
  EXPECT_EQ(s->_hashval(7), mkhashval(7, "abc"));

  // Equality is by bytes, whatever the sets.
  EXPECT_TRUE(s->equal(s));
  EXPECT_TRUE(s->equal(make("abc", ascii)));
  EXPECT_FALSE(s->equal(make("abd")));
  EXPECT_FALSE(s->equal(make("ab")));
  EXPECT_FALSE(s->equal(nullptr));
  qo_element_t cell = qotest::list_of({qotest::num(1)});
  EXPECT_FALSE(s->equal(cell.get_dynamic()));
  // Two objects with the same bytes have to give one hash for one seed, or a table that looks up
  // keys by hash would miss an equal key.
  qo_element_t a = obj(make("xy")), b = obj(make("xy"));
  EXPECT_TRUE(a.equal(b));
  EXPECT_EQ(a.hashval_for_equal(3), b.hashval_for_equal(3));
  EXPECT_EQ(a.get_string(), a.get_dynamic());
  EXPECT_EQ(cell.get_string(), nullptr);
  EXPECT_EQ(qotest::num(1).get_string(), nullptr);
}
