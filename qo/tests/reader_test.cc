/*
 * Feeds whole texts to QoParser and compares the forms it hands out, its messages on standard
 * output and the line it reports for an error. The helpers capture that output, and where a whole
 * text is read they go on until a read answers false; syntax_error then tells the end of the
 * input, 0, from a failed form. Later tests add decoders run by an evaluator, streams that break,
 * nesting beyond the limit and random tokens, where the reader must also leave the evaluator's
 * stack empty.
 */
#include "qo/parse.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "qo/eval.h"
#include "qo/lexer.h"
#include "qo/qo.h"
#include "qo/string.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::builtin;
using qotest::list_of;
using qotest::make_closure;
using qotest::sym;

namespace {

// What reading a whole text gave: the forms printed and joined by " ; ",
// whether the last read failed with a syntax error and on which line, and
// what the reader wrote to standard output.
struct read_result {
  std::string forms;
  // 0 when the text simply ended, else the line on which the failing form began.
  int error_line = 0;
  std::string out;
};

read_result read_stream(std::istream& in, QoEvaluatorBase* ev = nullptr) {
  QoParser parser(&in, ev);
  read_result r;
  testing::internal::CaptureStdout();
  for (qo_element_t form; parser.read(form);)
    r.forms += (r.forms.empty() ? "" : " ; ") + form.show(false);
  r.out = testing::internal::GetCapturedStdout();
  r.error_line = parser.syntax_error();
  return r;
}

read_result read_forms(std::string const& text, QoEvaluatorBase* ev = nullptr) {
  std::istringstream in(text);
  return read_stream(in, ev);
}

// The first form of text; none when the read fails.
qo_element_t first_form(std::string const& text, QoEvaluatorBase* ev = nullptr) {
  std::istringstream in(text);
  QoParser parser(&in, ev);
  qo_element_t form;
  testing::internal::CaptureStdout();
  bool ok = parser.read(form);
  testing::internal::GetCapturedStdout();
  // none marks a failed read, since nil is a form the reader can rightly answer. The message is
  // thrown away, so callers check the value.
  return ok ? form : qo_element_t().none();
}

qo_element_t second(qo_element_t const& list) { return list.get_cons()->next_cons()->part_car; }

// A buffer that yields its text and then fails as a broken device does.
class failing_reader_buf : public std::streambuf {
 public:
  // The get area must point into the member, not the argument, so the text is moved in before
  // setg.
  explicit failing_reader_buf(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // Called once the text is used up. The input functions of std::istream catch the exception and
  // set badbit, so the stream ends up broken and not merely at its end.
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string text_;
};

struct read_case {
  char const* text;
  char const* forms;
};

// Between names, one dot builds cref and two dots static-cref, and chains nest to the left, while
// .#f calls f on whatever stands before it: a.b.#f is (f (cref a 'b)).
TEST(Reader, Forms) {
  // Behind a round or curly list, one dot and an operator fold to the left and two dots to the
  // right: (1 2 3).+ gives (+ (+ 1 2) 3), (1 2 3)..+ gives (+ 1 (+ 2 3)). Behind square brackets
  // the operator goes between the items instead, and with two dots also before the first and after
  // the last. A list too short to fold stays as it is, so (x).+ is (x).
  read_case const cases[] = {
      {"(a b . c)", "(a b . c)"},
      {"(a (b) {c d} ())", "(a (b) (c d) nil)"},
      {"(1 2 3).+", "(+ (+ 1 2) 3)"},
      {"(1 2 3)..+", "(+ 1 (+ 2 3))"},
      {"{1 2 3}.f {1 2 3}..f", "(f (f 1 2) 3) ; (f 1 (f 2 3))"},
      {"(x).+ ().+", "(x) ; nil"},
      {"(a b).(f)", "((f) a b)"},
      {"[a b c].+", "(iexpr a + b + c)"},
      {"[a b c]..-", "(iexpr - a - b - c -)"},
      {"[x] [] #[] #[1 2]", "(iexpr x) ; nil ; nil ; (__#list__ 1 2)"},
      {"##(anything 1 2) ##(std::vector 1 (2)) ##{}", "nil ; nil ; nil"},
      {"a.b.c", "(cref a 'b 'c)"},
      {"a..b a.b..c a..b.c", "(static-cref a 'b) ; (static-cref (cref a 'b) 'c) ; "
                             "(cref (static-cref a 'b) 'c)"},
      {".x ..x", "(cref this 'x) ; (static-cref this 'x)"},
      {"a.#f a.b.#f a.#f.b a.#f.#g", "(f a) ; (f (cref a 'b)) ; (cref (f a) 'b) ; (g (f a))"},
      {"a.b.#f..c", "(static-cref (f (cref a 'b)) 'c)"},
      {"f.#(1 2) v.#[3] v.#[1 2] g.#()", "(f 1 2) ; (@ v 3) ; (@ v 1 2) ; (g)"},
      {"a.b.#(1) a.b.#[1]", "((cref a 'b) 1) ; (@ (cref a 'b) 1)"},
      {"obj.m..(1 2) obj.m..() a.#f..(1)", "(cref obj 'm 1 2) ; (cref obj 'm) ; (f a 1)"},
      {"nil nil.x", "nil ; (cref nil 'x)"},
      {"'a ,a ,@a #'f #:g", "'a ; ,a ; ,@a ; #'f ; #:g"},
      {"#?x #*x #&x", "(? x) ; (vref x) ; (variable x)"},
      {"`a `'a `,a `(a ,b) `1", "'a ; ''a ; a ; `(a ,b) ; '1"},
      {"\\x \\+x \\-x \\-9 x \\9 x", "\\x ; \\+x ; \\-x ; \\-9x ; \\+9x"},
      {"... :k \"a\\qb\" #t #f", "... ; :k ; \"aqb\" ; #t ; #f"},
      {"; comment\n a ; more\n b", "a ; b"},
      // Settled: (. x) is x. A "." with nothing behind it adds nothing.
      {"(. x) (.) (a .)", "x ; nil ; (a)"},
  };
  for (read_case const& c : cases) {
    read_result r = read_forms(c.text);
    EXPECT_EQ(r.forms, c.forms) << c.text;
    EXPECT_EQ(r.error_line, 0) << c.text;
  }
  // "nil" takes no suffix: what follows reads on its own, and the ")" is stray.
  read_result r = read_forms("nil.#(a)");
  EXPECT_EQ(r.forms, "nil ; a");
  EXPECT_EQ(r.out, "err!\n");
  EXPECT_EQ(r.error_line, 1);
}

TEST(Reader, NamesTakeNamespaceAndModule) {
  std::string tag = QoFlexLexer::get_moduletag("reader-test-module");
  // The prefix goes inside leading marks: with ns in force, *x* becomes *ns::x* and @z becomes
  // @ns::z. The directive itself yields no form.
  read_case const cases[] = {
      {"#<a #>b #<nil", "a ; b ; nil"},  // no directive yet: empty prefixes
      {"#.ns #<a #>b #<*x* #>%%y #<@z", "ns::a ; ;PL;ns;b ; *ns::x* ; %%;PL;ns;y ; @ns::z"},
      {"#.ns #<a.b a.#<f a.#>f", "(cref ns::a 'b) ; (ns::f a) ; (;PL;ns;f a)"},
      {"a.#\\f", "(\\f a)"},
  };
  for (read_case const& c : cases) EXPECT_EQ(read_forms(c.text).forms, c.forms) << c.text;
  std::string module = "#.\"reader-test-module\" ##f a.##g ##*h";
  EXPECT_EQ(read_forms(module).forms, tag + "f ; (" + tag + "g a) ; *" + tag + "h");
  // nil is the value nil; the symbol nil only inside a dotted name.
  EXPECT_TRUE(first_form("nil").nullp());
  EXPECT_TRUE(second(first_form("nil.x")).is_symbol());
}

TEST(Reader, Atoms) {
  struct integer_case {
    char const* text;
    long long value;
  } const integers[] = {
      {"0x1F ", 31}, {"0b101 ", 5}, {"0o17 ", 15}, {"|7 ", 7}, {"-7 ", -7}, {"+7 ", 7},
      {"#\\a ", 97}, {"#\\\x82\xA0 ", 0x82A0}, {"18446744073709551617 ", 1},
  };
  for (integer_case const& c : integers) {
    qo_element_t v = first_form(c.text);
    ASSERT_TRUE(v.is_integer()) << c.text;
    EXPECT_EQ(v.integer(), c.value) << c.text;
  }
  struct float_case {
    char const* text;
    double value;
  } const floats[] = {{"12. ", 12.0}, {"|1.5 ", 1.5}, {"-0.5 ", -0.5}, {".5)", 0.5}};
  for (float_case const& c : floats) {
    qo_element_t v = first_form(c.text);
    ASSERT_TRUE(v.is_floatnum()) << c.text;
    EXPECT_EQ(v.floatnum(), c.value) << c.text;
  }
  // Some of these look like numbers but are names: a capital X, an exponent or the digit 2 after
  // 0b makes no number.
  struct symbol_case {
    char const* text;
    char const* name;
  } const symbols[] = {{"0X1F ", "0X1F"}, {"1e5 ", "1e5"}, {"a'b ", "a'b"}, {"#x1F ", "x1F"},
                       {"0b2 ", "0b2"},   {"12", "12"}};
  for (symbol_case const& c : symbols) {
    qo_element_t v = first_form(c.text);
    ASSERT_TRUE(v.is_symbol()) << c.text;
    EXPECT_EQ(v.symbol(), sym(c.name));
  }
  qo_element_t s = first_form("\"a\\qb\"");
  ASSERT_NE(s.get_string(), nullptr);
  EXPECT_STREQ(s.get_string()->c_str(), "aqb");
  EXPECT_EQ(first_form(":key").keyword(), qo_keyword_get(":key"));
}

TEST(Reader, LevelMarkers) {
  struct marker_case {
    char const* text;
    int level;
  } const cases[] = {{"\\x", 0}, {"\\+x", 1}, {"\\-x", -1}, {"\\3 x", 3}, {"\\-3 x", -3},
                     {"\\+3 x", 3}, {"\\|x", 0}, {"\\|3 x", 0}};
  for (marker_case const& c : cases) {
    qo_element_t v = first_form(c.text);
    ASSERT_TRUE(v.is_cons()) << c.text;
    // The marker symbols lie in a row with level 0 in the middle, so level 3 is offset 12 and -3
    // offset 6. Behind \| the digit is dropped and the level stays 0.
    EXPECT_EQ(v.get_cons()->part_car.symbol(), SYM_SYS_BACKSLASH_BEGIN + 9 + c.level) << c.text;
    EXPECT_EQ(second(v).symbol(), sym("x"));
  }
}

TEST(Reader, SharpListsDecodeBuiltinFirst) {
  qo_element_t one = first_form("##{FLOAT \"8x1\"}");
  ASSERT_TRUE(one.is_floatnum());
  EXPECT_EQ(one.floatnum(), 1.0);
  qo_element_t tenth = first_form("##{FLOAT \"CCCCCCCCCCCCDx-3\"}");
  ASSERT_TRUE(tenth.is_floatnum());
  // Exact equality is the point: the decoded text must give back 0.1 to the last bit.
  EXPECT_EQ(tenth.floatnum(), 0.1);

  // Without an evaluator only the built-in decoders exist.
  for (char const* text : {"##{1 2}", "##{READER-UNKNOWN 1}", "##{. 5}", "(a ##{1})"}) {
    read_result r = read_forms(text);
    EXPECT_EQ(r.forms, "") << text;
    EXPECT_EQ(r.error_line, 1) << text;
  }
}

// Gets the elements behind the decoder's name as one list and answers that list. The collection in
// between can free whatever the reader has not rooted.
qo_element_t t_collect(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return ev->return_error("t_collect");
  Qo::gc();  // callers capture its "del:" lines
  return argv[0];
}

qo_element_t t_refuse(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->return_error("refused");
}

TEST(Reader, SharpListsWithScriptDecoders) {
  QoEvaluatorBase ev;
  qo_element_t a0 = qo_element_t().symbol(sym("a0"));
  // The decoder collects garbage, then answers its arguments: the forms
  // being read around it must be roots.
  ev.register_decoder(sym("READER-DEC"), make_closure(1, {list_of({builtin(t_collect), a0})}));
  ev.register_decoder(sym("READER-BAD"), make_closure(1, {list_of({builtin(t_refuse), a0})}));
  // Would refuse a float if it were asked, so the FLOAT read at the end proves that the built-in
  // decoder comes first.
  ev.register_decoder(sym("FLOAT"), make_closure(1, {list_of({builtin(t_refuse), a0})}));
  // Each decoder stands at a place where a half-built form is waiting: in a list, behind a dot,
  // among call arguments or as a fold operator. ##{READER-DEC} without arguments decodes to nil.
  read_case const cases[] = {
      {"(a b ##{READER-DEC 1 2} c)", "(a b (1 2) c)"},
      {"(a (b ##{READER-DEC}) . ##{READER-DEC 3})", "(a (b nil) 3)"},
      {"obj.m..(1 ##{READER-DEC 2})", "(cref obj 'm 1 (2))"},
      {"(1 2 3).##{READER-DEC f}", "((f) ((f) 1 2) 3)"},
  };
  for (read_case const& c : cases) {
    read_result r = read_forms(c.text, &ev);
    EXPECT_EQ(r.forms, c.forms) << c.text;
    EXPECT_EQ(r.error_line, 0) << c.text;
  }
  read_result bad = read_forms("##{READER-BAD 1}", &ev);
  EXPECT_EQ(bad.error_line, 1);
  EXPECT_EQ(ev.get_interrupt_type(), 0) << "a failing decoder reports nothing";
  EXPECT_EQ(first_form("##{FLOAT \"8x1\"}", &ev).floatnum(), 1.0) << "the built-in wins";
  // The reader must have taken its roots off the stack again, after the failed read too.
  EXPECT_EQ(ev.stack.size(), 0);
}

struct failure_case {
  char const* text;
  char const* out;
  int line;
};

// A form that fails is never handed out; the reader says where it began.
TEST(Reader, SyntaxErrors) {
  failure_case const cases[] = {
      {"(a . b c)", "list error!\n", 1},
      {"(a . . b)", "list error!\n", 1},
      {"(a . b).+", "list error!\n", 1},
      {"x\n\n(a\n b", "list error!\n", 3},
      {"\n)", "err!\n", 2},
      {"(a ]", "err!\n", 1},
      {"(a .)", "", 0},
      {"(1 2).)", "err!\n", 1},
      {"(1 2).", "", 1},
      {"[a].. ", "", 1},
      {"v.#[1 2).+]", "err!\n", 1},
      {"\"abc", "string not terminated! (the string began at line 1)\n", 1},
      {"(a \"abc", "string not terminated! (the string began at line 1)\n", 1},
      {"(a\n \"caf\xE9\")\n(b)\n",
       "string not terminated! (the string began at line 2; a byte beyond ASCII before its closing "
       "quote may have taken the quote as part of a letter)\n",
       1},
      // The quotes after the letter pair up wrongly, and the string cut off is a later one.
      {"(a)\n(b \"caf\xE9\")\n(c \"x\")\n(d \"y\")\n",
       "string not terminated! (the string began at line 2; a byte beyond ASCII before its closing "
       "quote may have taken the quote as part of a letter)\n",
       2},
      {"'", "", 1},
      {"a\n`", "", 2},
      {"\\", "", 1},
      {"#\\", "", 1},
      {"(a #\\", "list error!\n", 1},
      {"(defvar gr\xC3\xB6\xC3\x9F" "e 3)", "non-ASCII byte 0xC3 at line 1, outside a string or comment!\n", 1},
      {"(a\n 'r\xC3\xA9)", "non-ASCII byte 0xC3 at line 2, outside a string or comment!\n", 1},
      {"\n\x82\xA0", "non-ASCII byte 0x82 at line 2, outside a string or comment!\n", 2},
      {"(print #\\\xC3\xA9)", "non-ASCII byte 0xA9 at line 1, in a character literal of more than one letter!\n", 1},
      {"\xEF\xBB\xBF(a)\n(b \xEF\xBB\xBF)", "non-ASCII byte 0xEF at line 2, outside a string or comment!\n", 2},
      {"", "", 0},
      {" ; only a comment", "", 0},
  };
  for (failure_case const& c : cases) {
    read_result r = read_forms(c.text);
    EXPECT_EQ(r.out, c.out) << c.text;
    EXPECT_EQ(r.error_line, c.line) << c.text;
  }

  // The caller's form is left as it was.
  std::istringstream in("(a . b c)");
  QoParser parser(&in, nullptr);
  qo_element_t form = qo_element_t().integer(7);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(parser.read(form));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(form.integer(), 7);
}

TEST(Reader, BadStreamIsASyntaxError) {
  failing_reader_buf inside("x\n(a 12");
  std::istream in1(&inside);
  read_result r = read_stream(in1);
  EXPECT_EQ(r.forms, "x");
  EXPECT_EQ(r.out, "list error!\n");
  EXPECT_EQ(r.error_line, 2);

  failing_reader_buf between("(a)\nb\n");
  std::istream in2(&between);
  r = read_stream(in2);
  EXPECT_EQ(r.forms, "(a) ; b");
  EXPECT_EQ(r.error_line, 3);
}

TEST(Reader, DeepNestingIsASyntaxError) {
  std::string open(100000, '(');
  read_result r = read_forms(open);
  EXPECT_EQ(r.error_line, 1);
  EXPECT_EQ(r.out, "nesting too deep\n");
  // Closing the brackets changes nothing: the depth is the error, not the missing ends.
  r = read_forms(open + "x" + std::string(100000, ')'));
  EXPECT_EQ(r.error_line, 1);
  r = read_forms(std::string(100000, '\'') + "x");
  EXPECT_EQ(r.error_line, 1);

  // A small stack fails sooner, the same way.
  testing::internal::CaptureStdout();
  // On 512 KiB, 20,000 levels have to be refused with the same message and line as before.
  qotest::run_with_stack(512 * 1024, [] {
    std::istringstream in(std::string(20000, '[') + "x");
    QoParser parser(&in, nullptr);
    qo_element_t form;
    EXPECT_FALSE(parser.read(form));
    EXPECT_EQ(parser.syntax_error(), 1);
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "nesting too deep\n");

  // Nesting within the limit reads.
  r = read_forms(std::string(1000, '(') + std::string(1000, ')'));
  EXPECT_EQ(r.error_line, 0);
}

// Random token soup: the reader never crashes or loops, and whatever it hands
// out prints.
TEST(Reader, RandomTokens) {
  QoEvaluatorBase ev;
  qo_element_t a0 = qo_element_t().symbol(sym("a0"));
  ev.register_decoder(sym("READER-SOUP"), make_closure(1, {list_of({builtin(t_collect), a0})}));
  std::vector<std::string> const tokens = {
      "(", ")", "[", "]", "{", "}", ").", ")..", "].", "]..", "}.", "}..", ".", "...", "'", "`",
      ",", ",@", "#'", "#:", "#?", "#*", "#&", "\\", "\\-3", "\\|", "##(", "##{", "#[", "#(",
      "#{", "a", "a.b", "a..b", ".x", "a.#f", "x.#(", "v.#[", "o.m..(", "nil", "nil.#(", "1",
      "1.5", "|1.5", "0x1F", "\"s\"", "\"open", "#\\", "#\\a", ":k", "#.ns", "#<a", "##m",
      "#.\"mod\"", "FLOAT", "\"8x1\"", "READER-SOUP", " ", "\n", ";c\n", "\x82\xA0", "\x82"};
  // The seed is fixed and the sequence of mt19937 is defined by the standard, so a failing round
  // comes back on each run.
  std::mt19937 rng(20240612);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = rng() % 80; n > 0; --n) {
      text += tokens[rng() % tokens.size()];
      // About a third of the joins get no blank, so neighbours can fuse into new tokens, such as a
      // and .x into a.x.
      if (rng() % 3) text += ' ';
    }
    std::istringstream in(text);
    // Odd rounds read with a script decoder at hand, even ones with the built-in decoders alone.
    QoParser parser(&in, round % 2 ? &ev : nullptr);
    testing::internal::CaptureStdout();
    // A failed read leaves the rest of the input to the next one. A
    // container literal whose element failed to evaluate leaves that
    // element's error for the caller; nothing else stays pending.
    for (size_t reads = 0; reads <= text.size() + 1; ++reads) {
      qo_element_t form;
      bool got = parser.read(form);
      if (got) {
        form.show(false);
      } else if (ev.get_interrupt_type() != 0) {
        ASSERT_EQ(ev.get_interrupt_type(), QO_INT_ERROR) << text;
        // Taking the error clears it, so the next read starts with nothing pending and the check
        // below holds.
        ev.capture_interruption();
      }
      ASSERT_EQ(ev.get_interrupt_type(), 0) << text;
      // False with syntax_error 0 is the end; after a syntax error the loop goes on with what is
      // left.
      if (!got && parser.syntax_error() == 0) break;
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ev.stack.size(), 0) << text;
    ASSERT_EQ(ev.get_interrupt_type(), 0) << text;
  }
}

}  // namespace
