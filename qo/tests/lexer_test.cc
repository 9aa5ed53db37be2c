#include "qo/lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qo/charset.h"

namespace {

// One token as "code:text", with "/flags" behind a symbol. The text is the
// contents for a string, the bytes for a character literal.
std::string describe(QoFlexLexer const& lexer, int code) {
  std::string s = std::to_string(code);
  switch (code) {
    case QO_TK_STRING:
      return s + ":" + lexer.string_text();
    case QO_TK_CHAR:
      return s + ":" + std::string(lexer.char_bytes(), lexer.char_count());
    case QO_TK_OPEN_STRING:
      return s;
    case QO_TK_SYMBOL:
      return s + ":" + lexer.YYText() + "/" + std::to_string(lexer.symbol_flags());
    default:
      return s + ":" + lexer.YYText();
  }
}

// Every token of the input, blank-separated; "!" when the lexer threw.
std::string lex_stream(std::istream& in) {
  QoFlexLexer lexer(&in);
  std::string out;
  try {
    for (int code; (code = lexer.yylex()) != QO_TK_END;)
      out += (out.empty() ? "" : " ") + describe(lexer, code);
  } catch (QoLexerError const&) {
    out += "!";
  }
  return out;
}

std::string lex_all(std::string const& text) {
  std::istringstream in(text);
  return lex_stream(in);
}

// The first token of text, and its value when it is a number.
struct first_t {
  int code;
  std::string text;
  long long integer = 0;
  double floatnum = 0;
};

first_t lex_first(std::string const& text) {
  std::istringstream in(text);
  QoFlexLexer lexer(&in);
  first_t t{lexer.yylex(), ""};
  t.text = lexer.YYText();
  if (t.code >= QO_TK_DECIMAL && t.code <= QO_TK_OCTAL)
    t.integer = qo_token_integer(t.code, lexer.YYText());
  if (t.code == QO_TK_FLOAT)
    t.floatnum = qo_token_float(lexer.YYText());
  return t;
}

// A buffer that shows one byte at a time, as a terminal may: nothing is ever
// ready beyond the byte asked for.
class trickle_buf : public std::streambuf {
 public:
  explicit trickle_buf(std::string text) : text_(std::move(text)) {}

 protected:
  int_type underflow() override {
    if (gptr() == egptr() && pos_ < text_.size()) {
      char* p = text_.data() + pos_++;
      setg(p, p, p + 1);
    }
    return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// A buffer that yields its text and then fails the way a broken device does.
class failing_buf : public std::streambuf {
 public:
  explicit failing_buf(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string text_;
};

}  // namespace

TEST(Lexer, IntegerTokens) {
  struct {
    char const* text;
    int code;
    char const* token;
    long long value;
  } const cases[] = {
      {"0x1F ", QO_TK_HEX, "0x1F", 31},
      {"0xff)", QO_TK_HEX, "0xff", 255},
      {"0b101 ", QO_TK_BINARY, "0b101", 5},
      {"0o17 ", QO_TK_OCTAL, "0o17", 15},
      {"|7 ", QO_TK_DECIMAL, "|7", 7},
      {"+7 ", QO_TK_DECIMAL, "+7", 7},
      {"-12)", QO_TK_DECIMAL, "-12", -12},
      {"12\r", QO_TK_DECIMAL, "12", 12},
      {"12\n", QO_TK_DECIMAL, "12", 12},
      {"007;", QO_TK_DECIMAL, "007", 7},
      // Digits accumulate modulo 2^64.
      {"18446744073709551617 ", QO_TK_DECIMAL, "18446744073709551617", 1},
      {"-9223372036854775808 ", QO_TK_DECIMAL, "-9223372036854775808", INT64_MIN},
      {"0xFFFFFFFFFFFFFFFF ", QO_TK_HEX, "0xFFFFFFFFFFFFFFFF", -1},
      {"0x10000000000000001 ", QO_TK_HEX, "0x10000000000000001", 1},
  };
  for (auto const& c : cases) {
    first_t t = lex_first(c.text);
    EXPECT_EQ(t.code, c.code) << c.text;
    EXPECT_EQ(t.text, c.token) << c.text;
    EXPECT_EQ(t.integer, c.value) << c.text;
  }
}

TEST(Lexer, FloatTokens) {
  struct {
    char const* text;
    char const* token;
    double value;
  } const cases[] = {
      {"12. ", "12.", 12.0},
      {"12.)", "12.", 12.0},
      {"12.'", "12.", 12.0},
      {"12.:", "12.", 12.0},
      {"1.5 ", "1.5", 1.5},
      {"|1.5 ", "|1.5", 1.5},
      {"+1.5 ", "+1.5", 1.5},
      {"-0.5 ", "-0.5", -0.5},
      {".5)", ".5", 0.5},
      {"-.25 ", "-.25", -0.25},
      {"|.5 ", "|.5", 0.5},
  };
  for (auto const& c : cases) {
    first_t t = lex_first(c.text);
    EXPECT_EQ(t.code, QO_TK_FLOAT) << c.text;
    EXPECT_EQ(t.text, c.token) << c.text;
    EXPECT_EQ(t.floatnum, c.value) << c.text;
  }
}

TEST(Lexer, FloatOutOfRange) {
  std::string big = "1" + std::string(400, '0') + ". ";
  std::string tiny = "0." + std::string(400, '0') + "1 ";
  EXPECT_EQ(lex_first(big).floatnum, HUGE_VAL);
  EXPECT_EQ(lex_first("-" + big).floatnum, -HUGE_VAL);
  EXPECT_EQ(lex_first(tiny).floatnum, 0.0);
  EXPECT_EQ(lex_first("-" + tiny).floatnum, 0.0);
  EXPECT_TRUE(std::signbit(lex_first("-" + tiny).floatnum));
}

// Token sequences: where numbers end, which texts stay symbols, the suffix
// forms and their flags, and the punctuation.
TEST(Lexer, TokenSequences) {
  struct {
    std::string text;
    char const* tokens;
  } const cases[] = {
      // A number needs a terminator behind it.
      {"12", "7:12/0"},
      {"12)", "3:12 13:)"},
      {"12\f", "7:12/0"},
      {"12\x01 ", "7:12/0"},
      {"12\x7F ", "7:12/0"},
      {"12\x80 ", "42:12\x80"},
      {"12.", "3:12 21:."},
      {"12.5'x ", "7:12.5'x/2"},
      {".5", "7:.5/2"},
      {"-x +", "7:-x/0 7:+/0"},
      {"| |a", "7:|/0 7:|a/0"},
      {"1e5 ", "7:1e5/0"},
      {"0X1F 0x1G 0b2 0o8 ", "7:0X1F/0 7:0x1G/0 7:0b2/0 7:0o8/0"},
      {"-0x1F ", "7:-0x1F/0"},
      {"#x1F ", "7:x1F/0"},
      // Names and their suffixes.
      {"a'b a:b 'a", "7:a'b/0 7:a:b/0 24:' 7:a/0"},
      {"a.b", "7:a.b/2"},
      {"a.#(", "7:a/8"},
      {"a.#[", "7:a/1"},
      {"a.b.#[", "7:a.b/3"},
      {"a.b.#(", "7:a.b/10"},
      {"obj.m..(1 2)", "7:obj.m/6 3:1 3:2 13:)"},
      {"a..(", "7:a/0 21:. 21:. 12:("},
      {"a.#f.#g a..b a.##f a.#<f .x ..x", "7:a.#f.#g/2 7:a..b/2 7:a.##f/2 7:a.#<f/2 7:.x/2 7:..x/2"},
      {".x.#(", "7:.x/10"},
      {"#<a.b ##f #>*x*", "7:#<a.b/2 7:##f/0 7:#>*x*/0"},
      {"#true", "1:#t 7:rue/0"},
      {"#t #T #f #F", "1:#t 1:#T 2:#f 2:#F"},
      {":key :a:b : ::x", "10::key 10::a:b 10::x"},
      {"\\ \\+3 \\- \\7 \\|", "30:\\ 30:\\+3 30:\\- 30:\\7 30:\\|"},
      // Punctuation, longest first.
      {"... ).. }. ]. ]..)", "8:... 37:).. 35:}. 36:]. 39:].. 13:)"},
      {"( ) [ ] { } #( #{ #[ ##( ##{", "12:( 13:) 14:[ 15:] 16:{ 17:} 40:#( 41:#{ 20:#[ 18:##( 19:##{"},
      {", ,@ ' ` #' #: #& #* #? .", "22:, 23:,@ 24:' 25:` 26:#' 27:#: 33:#& 32:#* 31:#? 21:."},
      {"}..", "38:}.."},
      // Comments, blanks and stray bytes.
      {"; note\n42 ; tail", "3:42"},
      {"x;no blank before", "7:x/0"},
      {"a\r\f\x7F b", "7:a/0 7:b/0"},
      // A byte beyond ASCII is an error token, with the name it would cut short.
      {"a \xFF b", "7:a/0 42:\xFF 7:b/0"},
      {"a\xFF b", "42:a\xFF 7:b/0"},
      {"'r\xC3\xA9 ", "24:' 42:r\xC3 42:\xA9"},
      {"gr\xC3\xB6" "e", "42:gr\xC3 42:\xB6 7:e/0"},
      {"a.b\x82 .x\x82 :k\x82 #<a\x82", "42:a.b\x82 42:.x\x82 42::k\x82 42:#<a\x82"},
      // A byte after a character literal's letter is no name: the literal was
      // written with a letter the character set measures shorter (UTF-8 é).
      {"#\\\xC3\xA9)", "29:\xC3 43:\xA9 13:)"},
      {"#\\\x82\xA0\xA9", "29:\x82\xA0 43:\xA9"},
      {"#\\a\xA9 #\\a \xA9", "29:a 43:\xA9 29:a 42:\xA9"},
      // A UTF-8 byte-order mark is skipped at the head of the input only.
      {"\xEF\xBB\xBF(a)", "12:( 7:a/0 13:)"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", "42:\xEF 42:\xBB 42:\xBF"},
      {" \xEF\xBB\xBF", "42:\xEF 42:\xBB 42:\xBF"},
      {"a\n\xEF\xBB\xBF", "7:a/0 42:\xEF 42:\xBB 42:\xBF"},
      {"\xEF\xBB(", "42:\xEF 42:\xBB 12:("},
      {std::string("a\0b", 3), "7:a/0 7:b/0"},
      {"# , #", "22:,"},
      {"", ""},
  };
  for (auto const& c : cases)
    EXPECT_EQ(lex_all(c.text), c.tokens) << c.text;
}

TEST(Lexer, Strings) {
  struct {
    std::string text;
    std::string contents;
  } const cases[] = {
      {"\"a\\qb\"", "aqb"},
      {"\"say \\\"hi\\\"\"", "say \"hi\""},
      {"\"\\\\\"", "\\"},
      {"\"\\a\\b\\t\\n\\r\\B\\_\"", "\a\b\t\n\r  "},
      {"\"ab\\0cd\"", "ab"},
      {"\"line\nbreak\"", "line\nbreak"},
      {"\"semi;colon\"", "semi;colon"},
      // Shift_JIS: a trailing 0x5C (or a quote) belongs to its letter.
      {"\"\x83\\\"", "\x83\\"},
      {"\"\x82\"x\"", "\x82\"x"},
      // An escape waits through a multibyte letter.
      {"\"\\\x82\xA0n\"", "\x82\xA0\n"},
  };
  for (auto const& c : cases) {
    std::istringstream in(c.text);
    QoFlexLexer lexer(&in);
    EXPECT_EQ(lexer.yylex(), QO_TK_STRING) << c.text;
    EXPECT_EQ(lexer.string_text(), c.contents) << c.text;
    EXPECT_EQ(lexer.yylex(), QO_TK_END) << c.text;
  }
}

TEST(Lexer, StringsCutOff) {
  EXPECT_EQ(lex_all("\"abc"), "28");
  EXPECT_EQ(lex_all("\"abc\\"), "28");
  EXPECT_EQ(lex_all("\"ab\x82"), "28");
  // A NUL byte ends the string; what follows is scanned as tokens.
  EXPECT_EQ(lex_all(std::string("\"ab\0cd", 6)), "28 7:cd/0");
}

// A string cut off tells the line of its opening quote; the lexer also tells the line of the
// first string in which a letter took a quote as a later byte (0: none), after which the quotes
// pair up wrongly: in Shift_JIS a Latin-1 byte such as 0xE9 begins a letter of two.
TEST(Lexer, StringsCutOffTellWhereTheyBeganAndWhatTookAQuote) {
  struct {
    std::string text;
    int line;
    int quote_taken_line;
  } const cases[] = {
      {"\"abc", 1, 0},
      {"a\n\n\"ab\ncd\n", 3, 0},
      {"(print \"caf\xE9\")\n(print 1)\n", 1, 1},
      {"\"ok\"\n\"\xE9\"\n", 2, 2},
      {"\"\x82\xA0\" \"\x82\xA0", 1, 0},
      {"\"ab\x82", 1, 0},
      {std::string("\"\xE9\"ab\0cd", 8), 1, 1},
      {"\"\xE9\" \"x\n\"y", 2, 1},
      {"(a)\n(b \"caf\xE9\")\n(c \"x\")\n(d \"y\")\n", 4, 2},
      {"\"a\"\n\"\xE9\" \"\n\"\xE9\"\n", 3, 2},
  };
  for (auto const& c : cases) {
    std::istringstream in(c.text);
    QoFlexLexer lexer(&in);
    int code;
    while ((code = lexer.yylex()) != QO_TK_OPEN_STRING && code != QO_TK_END) {}
    ASSERT_EQ(code, QO_TK_OPEN_STRING) << c.text;
    EXPECT_EQ(lexer.open_string_line(), c.line) << c.text;
    EXPECT_EQ(lexer.quote_taken_line(), c.quote_taken_line) << c.text;
  }
  // EUC-JP: 0x8F leads a letter of three, whose last byte takes the quote.
  QoCharSetRoot::set_system_default(QoEucJp::get_static_instance());
  std::istringstream in("\"\x8F\xA1\"");
  QoFlexLexer lexer(&in);
  EXPECT_EQ(lexer.yylex(), QO_TK_OPEN_STRING);
  EXPECT_EQ(lexer.quote_taken_line(), 1);
  QoCharSetRoot::set_system_default(nullptr);
}

TEST(Lexer, StringsInOtherCharacterSets) {
  QoCharSetRoot::set_system_default(QoEucJp::get_static_instance());
  // 0x8F leads a three-byte letter whose last byte is a quote.
  EXPECT_EQ(lex_all("\"\x8F\xA1\"\" #\\\x8F\xA1\xA2"), "9:\x8F\xA1\" 29:\x8F\xA1\xA2");
  QoCharSetRoot::set_system_default(QoAscii::get_static_instance());
  EXPECT_EQ(lex_all("\"\x83\\\"\""), "9:\x83\"");
  QoCharSetRoot::set_system_default(nullptr);
}

TEST(Lexer, CharacterLiterals) {
  struct {
    std::string text;
    std::string bytes;
  } const cases[] = {
      {"#\\a", "a"},
      {"#\\\\n", "\n"},
      {"#\\\\\\", "\\"},
      {"#\\n", "n"},
      {"#\\ ", " "},
      {"#\\(", "("},
      {"#\\\x82\xA0", "\x82\xA0"},
      {std::string("#\\\0", 3), std::string(1, '\0')},
  };
  for (auto const& c : cases) {
    std::istringstream in(c.text);
    QoFlexLexer lexer(&in);
    EXPECT_EQ(lexer.yylex(), QO_TK_CHAR) << c.text;
    EXPECT_EQ(std::string(lexer.char_bytes(), lexer.char_count()), c.bytes) << c.text;
    EXPECT_EQ(lexer.yylex(), QO_TK_END) << c.text;
  }
  EXPECT_EQ(lex_all("#\\a)"), "29:a 13:)");
  EXPECT_EQ(QoCharSetBase::mb_to_int("\x82\xA0", 2), 0x82A0);
}

// A literal that the end of input cuts off throws; the lexer is spent.
TEST(Lexer, CharacterLiteralAtEnd) {
  for (std::string text : {"#\\", "#\\\\", "(#\\\x82"}) {
    std::istringstream in(text);
    QoFlexLexer lexer(&in);
    EXPECT_THROW(while (lexer.yylex() != QO_TK_END) {}, QoLexerError) << text;
    EXPECT_TRUE(lexer.failed()) << text;
    EXPECT_EQ(lexer.yylex(), QO_TK_END) << text;
    EXPECT_EQ(lexer.yylex(), QO_TK_END) << text;
  }
}

TEST(Lexer, NamespaceDirective) {
  std::istringstream in("a #.ns b #.other.x c");
  QoFlexLexer lexer(&in);
  EXPECT_EQ(lexer.public_prefix(), "");
  EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL);
  EXPECT_STREQ(lexer.YYText(), "a");
  EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL);
  EXPECT_STREQ(lexer.YYText(), "b");
  EXPECT_EQ(lexer.public_prefix(), "ns::");
  EXPECT_EQ(lexer.private_prefix(), ";PL;ns;");
  // The name stops before a dot; the rest is a dotted symbol.
  EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL);
  EXPECT_STREQ(lexer.YYText(), ".x");
  EXPECT_EQ(lexer.public_prefix(), "other::");
  EXPECT_EQ(lexer.private_prefix(), ";PL;other;");

  std::istringstream fresh("x");
  EXPECT_EQ(QoFlexLexer(&fresh).public_prefix(), "");
}

TEST(Lexer, ModuleDirective) {
  auto tag_of = [](std::string const& text) {
    std::istringstream in(text);
    QoFlexLexer lexer(&in);
    EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL) << text;
    EXPECT_STREQ(lexer.YYText(), "x") << text;
    return lexer.module_tag();
  };
  std::string lib = tag_of("#.\"lexer-test-lib\" x");
  EXPECT_EQ(lib.substr(0, 3), ";ML");
  EXPECT_EQ(lib.back(), ';');
  EXPECT_EQ(tag_of("#.\"lexer-test-lib\"x"), lib);
  EXPECT_EQ(tag_of("#.\"lexer-test-lib\" #.\"lexer-test-lib\" x"), lib);
  EXPECT_NE(tag_of("#.\"lexer-test-other\" x"), lib);
  EXPECT_NE(tag_of("#.\"\" x"), tag_of("#.\"\" x"));
  // An open directive sets nothing.
  std::istringstream in("#.\"lexer-test-open");
  QoFlexLexer lexer(&in);
  EXPECT_EQ(lexer.yylex(), QO_TK_END);
  EXPECT_EQ(lexer.module_tag(), "");

  unsigned a = 0, b = 0;
  ASSERT_EQ(std::sscanf(QoFlexLexer::get_moduletag("").c_str(), ";ML%u;", &a), 1);
  ASSERT_EQ(std::sscanf(QoFlexLexer::get_moduletag("").c_str(), ";ML%u;", &b), 1);
  EXPECT_EQ(b, a + 1);
}

TEST(Lexer, LineNumbers) {
  std::istringstream in("a\n\"x\ny\"\n1\n; c\n#\\\n 2.5\nz");
  QoFlexLexer lexer(&in);
  int const lines[] = {1, 3, 4, 7, 7, 8};
  for (int line : lines) {
    EXPECT_NE(lexer.yylex(), QO_TK_END);
    EXPECT_EQ(lexer.lineno(), line) << lexer.YYText();
  }
  EXPECT_EQ(lexer.yylex(), QO_TK_END);
}

// The scanner pulls a byte at a time: after a token the stream has given
// only the token and the byte that ended it.
TEST(Lexer, ReadsNoFurtherThanNeeded) {
  std::istringstream in("abc (def) ghi");
  QoFlexLexer lexer(&in);
  EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL);
  EXPECT_EQ(in.tellg(), 4);
  EXPECT_EQ(lexer.yylex(), QO_TK_LPAREN);
  EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL);
  EXPECT_EQ(lexer.yylex(), QO_TK_RPAREN);
  EXPECT_EQ(in.tellg(), 10);
}

TEST(Lexer, BadStreamReadsAsEnd) {
  failing_buf buf("(a 12");
  std::istream in(&buf);
  QoFlexLexer lexer(&in);
  EXPECT_EQ(lexer.yylex(), QO_TK_LPAREN);
  EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL);
  EXPECT_FALSE(lexer.failed());
  EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL);
  EXPECT_EQ(lexer.yylex(), QO_TK_END);
  EXPECT_TRUE(lexer.failed());
  EXPECT_EQ(lexer.yylex(), QO_TK_END);

  failing_buf empty("");
  std::istream in2(&empty);
  QoFlexLexer lexer2(&in2);
  EXPECT_EQ(lexer2.yylex(), QO_TK_END);
  EXPECT_TRUE(lexer2.failed());

  std::istringstream good("x");
  QoFlexLexer lexer3(&good);
  EXPECT_EQ(lexer3.yylex(), QO_TK_SYMBOL);
  EXPECT_EQ(lexer3.yylex(), QO_TK_END);
  EXPECT_FALSE(lexer3.failed());
}

// Counts the refills of the scanner's buffer. Each moves the pending text to
// the buffer's front and scans it again.
class counting_lexer : public QoFlexLexer {
 public:
  using QoFlexLexer::QoFlexLexer;
  int refills = 0;

 protected:
  int LexerInput(char* buf, int max_size) override {
    ++refills;
    return QoFlexLexer::LexerInput(buf, max_size);
  }
};

// A token of several megabytes is read in a few hundred refills, from a
// stream that holds its text ready and from one that shows a byte at a time:
// one byte each for the first few hundred bytes, then refills that grow with
// the token. (Refills of a fixed size would take thousands, each moving the
// whole token so far.)
TEST(Lexer, LongTokensCostLinearWork) {
  constexpr size_t n = 2 << 20;
  auto dotted = [](size_t length) {
    std::string text = "a";
    while (text.size() < length) text += ".b";
    return text + " ";
  };
  struct {
    char const* what;
    std::string text;
    int code;
  } const cases[] = {
      {"name", std::string(n, 'x') + " ", QO_TK_SYMBOL},
      {"dotted name", dotted(n), QO_TK_SYMBOL},
      {"number", std::string(n, '7') + " ", QO_TK_DECIMAL},
      {"string", "\"" + std::string(n, 's') + "\"", QO_TK_STRING},
      {"comment", ";" + std::string(n, 'c') + "\n#t", QO_TK_TRUE},
      {"blanks", std::string(n, ' ') + "#t", QO_TK_TRUE},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream ready(c.text);
    trickle_buf buf(c.text);
    std::istream trickle(&buf);
    for (std::istream* in : {static_cast<std::istream*>(&ready), &trickle}) {
      counting_lexer lexer(in);
      EXPECT_EQ(lexer.yylex(), c.code);
      EXPECT_EQ(lexer.yylex(), QO_TK_END);
      EXPECT_LE(lexer.refills, 320);
    }
  }
}

TEST(Lexer, LongInput) {
  std::string text(100000, '(');
  text += std::string(70000, 'x') + " \"" + std::string(70000, 's') + "\"";
  std::istringstream in(text);
  QoFlexLexer lexer(&in);
  for (int i = 0; i < 100000; ++i)
    ASSERT_EQ(lexer.yylex(), QO_TK_LPAREN);
  EXPECT_EQ(lexer.yylex(), QO_TK_SYMBOL);
  EXPECT_EQ(std::string(lexer.YYText()).size(), 70000u);
  EXPECT_EQ(lexer.yylex(), QO_TK_STRING);
  EXPECT_EQ(lexer.string_text().size(), 70000u);
  EXPECT_EQ(lexer.yylex(), QO_TK_END);
}

// Random text, biased toward the bytes the rules care about and with some
// long runs: the scanner ends, every token eats input, only a cut-off literal
// throws, and a stream that never has bytes ready gives the same tokens.
TEST(Lexer, RandomInput) {
  std::mt19937 rng(20240611);
  std::string const alphabet = "#\\\"'`.,;:()[]{}@|+-0123456789abxoXtTfF<>* \n\r\t\x82\xA0\x5C";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (size_t n = rng() % 64; n > 0; --n) {
      char c = rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
      text.append(rng() % 50 ? 1 : 1 + rng() % 600, c);
    }
    std::istringstream in(text);
    QoFlexLexer lexer(&in);
    size_t tokens = 0;
    try {
      for (int code; (code = lexer.yylex()) != QO_TK_END; ++tokens) {
        ASSERT_GT(code, QO_TK_END);
        ASSERT_LE(code, QO_TK_NON_ASCII_AFTER_CHAR);
        ASSERT_LE(tokens, text.size());
        if (code >= QO_TK_DECIMAL && code <= QO_TK_OCTAL) {
          qo_token_integer(code, lexer.YYText());
        } else if (code == QO_TK_FLOAT) {
          EXPECT_FALSE(std::isnan(qo_token_float(lexer.YYText())));
        }
      }
    } catch (QoLexerError const&) {
      EXPECT_TRUE(lexer.failed());
      EXPECT_EQ(lexer.yylex(), QO_TK_END);
    }
    trickle_buf buf(text);
    std::istream trickle(&buf);
    ASSERT_EQ(lex_stream(trickle), lex_all(text));
  }
}
