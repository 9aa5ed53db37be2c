/*
 * Checks the string built-ins by calling them on an evaluator directly, so that a test sees the
 * returned element, any extra values and the pending error. A call pushes its arguments on the
 * evaluator's stack and runs the function bound to the name; error then takes the message, which
 * leaves the evaluator ready for the next call. Large tables cover failures and answers. Separate
 * tests cover what a printed answer does not show: which object is returned, its character set,
 * the reuse of its buffer and the limit on text length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "qo/builtin.h"
#include "qo/charset.h"
#include "qo/eval.h"
#include "qo/string.h"
#include "test_support.h"

using qotest::num;
using qotest::obj;
using qotest::sym;
using qotest::text_of;

namespace {

using args_t = std::vector<qo_element_t>;

// Makes a new string object on each call, so a built-in that changes its argument cannot affect
// another table row.
qo_element_t string_value(char const* text) { return obj(new qo_string_t(text, true)); }
qo_string_t* string_of(qo_element_t const& v) { return v.get_string(); }

class StringBuiltins : public ::testing::Test {
 protected:
  QoEvaluator ev;

  // Runs after each test and catches a built-in, or a failed call, that leaves arguments behind on
  // the stack.
  void TearDown() override {
    EXPECT_EQ(ev.stack.size(), 0) << "every call leaves the stack as it found it";
  }
  // (name args...), keeping the extra values of the answer.
  qo_element_t call(char const* name, args_t const& args) {
    // Arguments are pushed from left to right, and the count given to funcall must match the
    // number pushed, or the stack would be out of step afterwards.
    for (qo_element_t const& a : args) ev.set_argument(a);
    return ev.funcall(ev.symbol_function(sym(name)), static_cast<int>(args.size()), true);
  }
  // The message of the error left pending, which is taken; "" for none.
  std::string error() {
    // A failing call leaves its error pending. Capturing it clears that state and fills
    // ev.interruption, so each failure has to be read before the next call is made.
    if (ev.get_interrupt_type() != QO_INT_ERROR) return "";
    ev.capture_interruption();
    return ev.interruption.error_msg;
  }
  // Prints each argument, so that a copy made before a call can be compared with the state after
  // it.
  std::vector<std::string> texts(args_t const& args) {
    std::vector<std::string> out;
    for (qo_element_t const& a : args) out.push_back(a.show(false));
    return out;
  }
};

// Checks the order of the group and also that each name, looked up in the evaluator, leads to the
// function listed in its entry.
TEST_F(StringBuiltins, TheGroupIsBoundInOrder) {
  char const* const names[] = {
      "make-string", "str::cat",    "str::cat'",   "str::set",      "str::join",   "str::join!",
      "str::clear",  "str::cut",    "str::splice", "str::c-length", "str::length", "str::split",
      "str::find",   "str::invert", "str::substr", "str::count",    "str::replace"};
  std::list<func_register_t> const& list = __qo_funcs(QO_FUNCS_STRING);
  // Stops the test on a mismatch, because the loop reads through entry without checking for the
  // end of the list.
  ASSERT_EQ(list.size(), std::size(names));
  auto entry = list.begin();
  for (char const* name : names) {
    EXPECT_STREQ(entry->name, name);
    EXPECT_EQ(ev.symbol_function(sym(name)).get_sysfunc(), entry->funcp) << name;
    ++entry;
  }
}

// Every failure: the message, and nothing changed in any argument.
TEST_F(StringBuiltins, FailuresReportAndChangeNothing) {
  // The messages have no "error: " in front, since they come straight from the evaluator and not
  // from printed answers.
  char const* const few = "too few arguments specified";
  char const* const many = "too many arguments specified";
  struct row_t {
    char const* name;
    args_t args;
    char const* message;
  };
  // The count is checked before the kinds, as str::clear with two numbers shows, and of several
  // bad arguments the first is named. Wide indexes must not be cut to 32 bits: 4294967297 would
  // become 1 and -4294967296 would become 0, both valid in "ab". The message must print the full
  // number.
  std::vector<row_t> const rows = {
      {"make-string", {num(1)}, "arg(1) 1 isn't qo_string_t"},
      {"make-string", {string_value("a"), string_value("a")}, many},
      {"str::cat", {string_value("a"), num(5)}, "arg(2) 5 isn't qo_string_t"},
      {"str::cat'", {qo_element_t(), string_value("a")}, "arg(1) nil isn't qo_string_t"},
      {"str::set", {string_value("a")}, few},
      {"str::set", {string_value("a"), string_value("b"), string_value("c")}, many},
      {"str::set", {string_value("a"), num(1)}, "arg(2) 1 isn't qo_string_t"},
      {"str::join", {}, few},
      {"str::join", {num(5)}, "arg(1) 5 isn't qo_string_t"},
      {"str::join", {string_value(","), string_value("a"), num(5)}, "arg(3) 5 isn't qo_string_t"},
      {"str::join!", {}, few},
      {"str::join!",
       {string_value(","), qo_element_t().keyword(qo_keyword_get(":k"))},
       "arg(2) :k isn't qo_string_t"},
      {"str::clear", {}, few},
      {"str::clear", {num(5), num(5)}, many},
      {"str::cut", {string_value("ab")}, few},
      {"str::cut", {string_value("ab"), num(1), num(1), num(1)}, many},
      {"str::cut", {num(5), string_value("x")}, "arg(1) 5 isn't qo_string_t"},
      {"str::cut", {string_value("ab"), string_value("1")}, "arg(2) \"1\" isn't integer"},
      {"str::cut",
       {string_value("ab"), num(1), qo_element_t().floatnum(1.5)},
       "arg(3) 1.500000 isn't integer"},
      {"str::cut", {string_value("ab"), num(99)}, "wrong index 99"},
      {"str::cut", {string_value("ab"), num(-1), num(1)}, "wrong index -1"},
      {"str::cut", {string_value("ab"), num(4294967297)}, "wrong index 4294967297"},
      {"str::cut", {string_value("ab"), num(-4294967296)}, "wrong index -4294967296"},
      {"str::splice", {string_value("ab"), num(0)}, few},
      {"str::splice", {string_value("ab"), num(0), string_value("x"), string_value("x")}, many},
      {"str::splice", {string_value("ab"), num(0), num(5)}, "arg(3) 5 isn't qo_string_t"},
      {"str::splice", {string_value("ab"), num(3), string_value("x")}, "wrong index 3"},
      {"str::splice", {string_value("ab"), num(4294967296), string_value("x")}, "wrong index 4294967296"},
      {"str::c-length", {}, few},
      {"str::length", {string_value("a"), string_value("a")}, many},
      {"str::length", {num(1)}, "arg(1) 1 isn't qo_string_t"},
      {"str::split", {string_value("a")}, few},
      {"str::split", {string_value("a"), string_value(","), num(1), num(1)}, many},
      {"str::split", {string_value("a"), string_value(","), string_value("1")}, "arg(3) \"1\" isn't integer"},
      {"str::find", {string_value("a"), num(5)}, "arg(2) 5 isn't qo_string_t"},
      {"str::find", {string_value("a"), string_value("a"), num(0), num(0)}, many},
      {"str::invert", {qo_element_t().t()}, "arg(1) #t isn't qo_string_t"},
      {"str::substr", {string_value("a")}, few},
      {"str::substr", {string_value("a"), string_value("a")}, "arg(2) \"a\" isn't integer"},
      {"str::count", {string_value("a")}, few},
      {"str::count", {string_value("a"), string_value("a"), string_value("a")}, many},
      {"str::replace", {string_value("a"), string_value("a")}, few},
      {"str::replace", {string_value("a"), string_value("a"), string_value("b"), num(1), num(1)}, many},
      {"str::replace", {string_value("a"), string_value("a"), num(5)}, "arg(3) 5 isn't qo_string_t"},
      {"str::replace", {string_value("a"), string_value("a"), string_value("b"), string_value("c")}, "arg(4) \"c\" isn't integer"},
  };
  for (row_t const& row : rows) {
    SCOPED_TRACE(row.name);
    // The elements in the row refer to the same string objects the call works on, so a partial
    // change would show up in the second set of texts.
    std::vector<std::string> before = texts(row.args);
    EXPECT_TRUE(call(row.name, row.args).is_none());
    // Taking the message also clears the error, which would otherwise still be pending for the
    // next row.
    EXPECT_EQ(error(), row.message);
    EXPECT_EQ(texts(row.args), before);
  }
}

// Answers, the first argument afterwards, and whether the answer is that
// argument itself. Integers beyond 32 bits keep their meaning: a wrapped
// 4294967297 would be 1, a wrapped -4294967295 would be 1 too.
TEST_F(StringBuiltins, Answers) {
  struct row_t {
    char const* name;
    args_t args;
    char const* answer;  // printed
    char const* first;   // the first argument afterwards, printed
    bool same;           // the answer is the first argument
  };
  // Edge cases worth knowing: an index equal to the length is valid for str::cut and str::splice,
  // but str::substr gives nil there. A negative count or limit means no limit. The split limit
  // 4294967298 would wrap to 2 and give ("a" "b,c"). str::count does not count overlaps, so "aba"
  // is found once in "ababa". The literals with \xa0 are split before b, because b is a hex digit
  // and would be taken into the escape.
  std::vector<row_t> const rows = {
      {"str::cut", {string_value("abc"), num(1)}, "\"a\"", "\"a\"", true},
      {"str::cut", {string_value("abc"), num(1), num(1)}, "\"ac\"", "\"ac\"", true},
      {"str::cut", {string_value("abc"), num(3)}, "\"abc\"", "\"abc\"", true},
      {"str::cut", {string_value("abc"), num(0), num(4294967297)}, "\"\"", "\"\"", true},
      {"str::cut", {string_value("abc"), num(1), num(-4294967295)}, "\"a\"", "\"a\"", true},
      {"str::splice", {string_value("bc"), num(0), string_value("a")}, "\"abc\"", "\"abc\"", true},
      {"str::splice", {string_value("ab"), num(2), string_value("c")}, "\"abc\"", "\"abc\"", true},
      {"str::clear", {string_value("abc")}, "\"\"", "\"\"", true},
      {"str::set", {string_value("abc"), string_value("xy")}, "\"xy\"", "\"xy\"", true},
      {"str::invert", {string_value("abc")}, "\"cba\"", "\"cba\"", true},
      {"str::c-length",
       {string_value("a\x82\xa0"
            "b")},
       "4",
       "\"a\x82\xa0"
       "b\"",
       false},
      {"str::length",
       {string_value("a\x82\xa0"
            "b")},
       "3",
       "\"a\x82\xa0"
       "b\"",
       false},
      {"str::split", {string_value("a,,b"), string_value(",")}, "(\"a\" \"\" \"b\")", "\"a,,b\"", false},
      {"str::split", {string_value("abc"), string_value(""), num(2)}, "(\"a\" \"bc\")", "\"abc\"", false},
      {"str::split", {string_value(""), string_value(",")}, "(\"\")", "\"\"", false},
      {"str::split", {string_value(""), string_value("")}, "nil", "\"\"", false},
      {"str::split",
       {string_value("a,b,c"), string_value(","), num(4294967298)},
       "(\"a\" \"b\" \"c\")",
       "\"a,b,c\"",
       false},
      {"str::split",
       {string_value("a,b,c"), string_value(","), num(-4294967295)},
       "(\"a\" \"b\" \"c\")",
       "\"a,b,c\"",
       false},
      {"str::find", {string_value("abc"), string_value("x")}, "nil", "\"abc\"", false},
      {"str::find", {string_value("abc"), string_value("")}, "0", "\"abc\"", false},
      {"str::find", {string_value("abc"), string_value("c"), num(-1)}, "nil", "\"abc\"", false},
      {"str::find", {string_value("abab"), string_value("b"), num(1)}, "3", "\"abab\"", false},
      {"str::find", {string_value("abab"), string_value("b"), num(4294967296)}, "nil", "\"abab\"", false},
      {"str::count", {string_value("abc"), string_value("")}, "-1", "\"abc\"", false},
      {"str::count", {string_value("ababa"), string_value("aba")}, "1", "\"ababa\"", false},
      {"str::substr", {string_value("abc"), num(-1)}, "\"c\"", "\"abc\"", false},
      {"str::substr", {string_value("abc"), num(3)}, "nil", "\"abc\"", false},
      {"str::substr", {string_value("abc"), num(1), num(1)}, "\"b\"", "\"abc\"", false},
      {"str::substr", {string_value("abc"), num(4294967296)}, "nil", "\"abc\"", false},
      {"str::substr", {string_value("abc"), num(-4294967297)}, "nil", "\"abc\"", false},
      {"str::substr", {string_value("abc"), num(0), num(4294967297)}, "\"abc\"", "\"abc\"", false},
      {"str::replace", {string_value("ab"), string_value(""), string_value("-")}, "\"-a-b-\"", "\"-a-b-\"", true},
      {"str::replace", {string_value("aaa"), string_value("a"), string_value("b"), num(2)}, "\"bba\"", "\"bba\"", true},
      {"str::replace",
       {string_value("aaa"), string_value("a"), string_value("b"), num(4294967297)},
       "\"bbb\"",
       "\"bbb\"",
       true},
      {"make-string", {}, "\"\"", "", false},
      {"make-string", {string_value("abc")}, "\"abc\"", "\"abc\"", false},
  };
  for (row_t const& row : rows) {
    // The first argument is added to the trace because many rows share a name. It is printed
    // before the call, while it still holds its original text.
    SCOPED_TRACE(std::string(row.name) + " " + (row.args.empty() ? "" : row.args[0].show(false)));
    qo_element_t answer = call(row.name, row.args);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(answer.show(false), row.answer);
    // Without arguments there is no first argument to compare, so the row's first and same fields
    // go unused.
    if (row.args.empty()) continue;
    EXPECT_EQ(row.args[0].show(false), row.first);
    // Compares object addresses: a built-in that changes its argument must return that very
    // object, and the others must not.
    EXPECT_EQ(answer.get_dynamic() == row.args[0].get_dynamic(), row.same);
  }
}

TEST_F(StringBuiltins, ReplaceGivesTheCountAsSecondValue) {
  struct row_t {
    args_t args;
    long long count;
  };
  // An empty pattern matches before, between and after the letters, so "ab" has 3 places. With a
  // limit of 2 only 2 of the three a's are replaced and counted, and a pattern that is not found
  // still gives a count of 0.
  std::vector<row_t> const rows = {
      {{string_value("ab"), string_value(""), string_value("-")}, 3},
      {{string_value("aaa"), string_value("a"), string_value("b"), num(2)}, 2},
      {{string_value("aaa"), string_value("x"), string_value("b")}, 0},
  };
  for (row_t const& row : rows) {
    call("str::replace", row.args);
    // Must stop the test if the second value is missing, since the next line reads it through a
    // pointer.
    ASSERT_EQ(ev.stack.aux_values_length(), 1);
    EXPECT_EQ(ev.stack.aux_value_get(0)->integer(), row.count);
    // The extra values stay on the evaluator after the call, so they are cleared before the next
    // row.
    ev.stack.clear_aux_values();
  }
}

TEST_F(StringBuiltins, MakeStringCopiesIntoTheDefaultSet) {
  // The source is in a set other than the default, so that a copy which merely kept the set of its
  // argument would be noticed.
  qo_element_t euc = obj(new qo_string_t(QoEucJp::get_static_instance(), "abc", true));
  qo_element_t made = call("make-string", {euc});
  ASSERT_NE(string_of(made), nullptr);
  EXPECT_NE(made.get_dynamic(), euc.get_dynamic());
  EXPECT_EQ(string_of(made)->get_charset(), QoCharSetRoot::get_system_default());
  EXPECT_EQ(made.get_dynamic()->get_refcount(), 1u) << "the answer holds the only reference";
  // Both temporaries live until the end of the whole expression, so different addresses prove two
  // separate objects and not a reused one.
  EXPECT_NE(call("make-string", {}).get_dynamic(), call("make-string", {}).get_dynamic());
}

// The joining built-ins: which object answers, what each argument holds
// afterwards, and that every text is read as it was before the call.
TEST_F(StringBuiltins, Joining) {
  qo_element_t sep = string_value(", ");
  qo_element_t a = string_value("a"), b = string_value("b"), c = string_value("c");

  // With a single string there is nothing to join, and even the copying form hands back the
  // argument itself. With none, the answer is a new empty string.
  for (char const* name : {"str::cat", "str::cat'"}) {
    EXPECT_EQ(call(name, {a}).get_dynamic(), a.get_dynamic()) << name;
    qo_element_t empty = call(name, {});
    EXPECT_EQ(text_of(empty), "") << name;
  }
  // With a separator only, the answer must be a new empty string and never the separator, which a
  // caller could otherwise change by accident.
  for (char const* name : {"str::join", "str::join!"}) {
    EXPECT_EQ(call(name, {sep, a}).get_dynamic(), a.get_dynamic()) << name;
    qo_element_t empty = call(name, {sep});
    ASSERT_NE(string_of(empty), nullptr);
    EXPECT_NE(empty.get_dynamic(), sep.get_dynamic());
    EXPECT_EQ(text_of(empty), "");
  }

  qo_element_t joined = call("str::join", {sep, a, b, c});
  EXPECT_EQ(text_of(joined), "a, b, c");
  EXPECT_EQ(text_of(a), "a");

  qo_element_t cat = call("str::cat'", {a, b});
  EXPECT_EQ(text_of(cat), "ab");
  EXPECT_EQ(text_of(a), "a");
  EXPECT_EQ(text_of(b), "b");

  // From here on a holds "ab", which the next join starts from.
  EXPECT_EQ(call("str::cat", {a, b}).get_dynamic(), a.get_dynamic());
  EXPECT_EQ(text_of(a), "ab");
  EXPECT_EQ(text_of(b), "b");
  // a is both the target and the last item. Its text counts as it was before the call, so the
  // result ends in "ab" and not in a half-built string.
  EXPECT_EQ(call("str::join!", {sep, a, b, a}).get_dynamic(), a.get_dynamic());
  EXPECT_EQ(text_of(a), "ab, b, ab");

  // Spare capacity after a cut: the copying variants still copy, and the
  // destructive ones reuse the buffer.
  qo_element_t s = string_value("abcdefghij");
  // Shortens the text to 2 letters but keeps the buffer made for 10, which sets up the spare room.
  call("str::cut", {s, num(2)});
  int capacity = string_of(s)->get_buffer_length();
  // An implementation that appended into the spare room of s would give the right answer here but
  // change s, which the next check would reveal.
  EXPECT_EQ(text_of(call("str::cat'", {s, b})), "abb");
  EXPECT_EQ(text_of(s), "ab");
  EXPECT_EQ(text_of(call("str::join", {sep, s, b})), "ab, b");
  EXPECT_EQ(text_of(s), "ab");
  // "ab" + "b" + "ab" makes 5 letters, which fit into the old buffer, so its length must stay the
  // same.
  call("str::cat", {s, b, s});
  EXPECT_EQ(text_of(s), "abbab");
  EXPECT_EQ(string_of(s)->get_buffer_length(), capacity);

  // A string twice, without spare capacity; as its own separator.
  qo_element_t d = string_value("ab");
  // The buffer has to grow while its own text is still to be appended, so the source must stay
  // readable through the move.
  call("str::cat", {d, d});
  EXPECT_EQ(text_of(d), "abab");
  qo_element_t dash = string_value("-");
  // The same object is separator, target and second item: "-", "-" and "-" give three dashes only
  // if the separator is read as it was before the call.
  call("str::join!", {dash, dash, dash});
  EXPECT_EQ(text_of(dash), "---");
}

// The result takes the set of the first string joined. The bytes of the others are added without
// conversion: 0x82 0xa0 arrives unchanged in the EUC string.
TEST_F(StringBuiltins, JoiningKeepsTheFirstSet) {
  QoCharSetBase const* euc = QoEucJp::get_static_instance();
  qo_element_t e = obj(new qo_string_t(euc, "e", true));
  qo_element_t sj = string_value("\x82\xa0");
  qo_element_t copy = call("str::cat'", {e, sj});
  EXPECT_EQ(string_of(copy)->get_charset(), euc);
  EXPECT_EQ(text_of(copy), "e\x82\xa0");
  // sj is both the separator and the first item, so its default set wins over that of e.
  EXPECT_EQ(string_of(call("str::join", {sj, sj, e}))->get_charset(),
            QoCharSetRoot::get_system_default());
  call("str::cat", {e, sj});
  EXPECT_EQ(string_of(e)->get_charset(), euc);
  EXPECT_EQ(text_of(e), "e\x82\xa0");
}

// A text of INT_MAX bytes or more is never made; the call fails alone and
// changes nothing.
TEST_F(StringBuiltins, TooLongTextsRunOutOfMemory) {
  // 65537 spans of 32768 bytes: 2^31 + 2^15 bytes.
  qo_element_t s = obj(new qo_string_t(std::string(65536, 'a').c_str(), true));
  qo_element_t to = obj(new qo_string_t(std::string(32768, '-').c_str(), true));
  // The empty pattern matches at 65537 places in 65536 letters, and that many copies of to pass
  // INT_MAX.
  EXPECT_TRUE(call("str::replace", {s, string_value(""), to}).is_none());
  EXPECT_EQ(error(), "out of memory");
  EXPECT_EQ(string_of(s)->c_str_length(), 65536);
  // A failed replacement must not leave a count behind as a second value.
  EXPECT_EQ(ev.stack.aux_values_length(), 0);

  // 2048 separators of 2^20 bytes.
  qo_element_t sep = obj(new qo_string_t(std::string(1 << 20, ',').c_str(), true));
  qo_element_t first = string_value("x");
  args_t args = {sep, first};
  // Each empty string adds no text of its own but one more separator, so a short list is enough to
  // pass the limit.
  for (int i = 0; i < 2048; ++i) args.push_back(string_value(""));
  for (char const* name : {"str::join", "str::join!"}) {
    EXPECT_TRUE(call(name, args).is_none()) << name;
    EXPECT_EQ(error(), "out of memory") << name;
    // Holds for str::join! too: the length has to be found too large before the target is touched.
    EXPECT_EQ(text_of(first), "x");
  }
}

}  // namespace
