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

qo_element_t str(char const* text) { return obj(new qo_string_t(text, true)); }
qo_string_t* string_of(qo_element_t const& v) { return v.get_string(); }

class StringBuiltins : public ::testing::Test {
 protected:
  QoEvaluator ev;

  void TearDown() override {
    EXPECT_EQ(ev.stack.size(), 0) << "every call leaves the stack as it found it";
  }
  // (name args...), keeping the extra values of the answer.
  qo_element_t call(char const* name, args_t const& args) {
    for (qo_element_t const& a : args) ev.set_argument(a);
    return ev.funcall(ev.symbol_function(sym(name)), static_cast<int>(args.size()), true);
  }
  // The message of the error left pending, which is taken; "" for none.
  std::string error() {
    if (ev.get_interrupt_type() != QO_INT_ERROR) return "";
    ev.capture_interruption();
    return ev.interruption.error_msg;
  }
  std::vector<std::string> texts(args_t const& args) {
    std::vector<std::string> out;
    for (qo_element_t const& a : args) out.push_back(a.show(false));
    return out;
  }
};

TEST_F(StringBuiltins, TheGroupIsBoundInOrder) {
  char const* const names[] = {
      "make-string", "str::cat",    "str::cat'",   "str::set",      "str::join",   "str::join!",
      "str::clear",  "str::cut",    "str::splice", "str::c-length", "str::length", "str::split",
      "str::find",   "str::invert", "str::substr", "str::count",    "str::replace"};
  std::list<func_register_t> const& list = __qo_funcs(QO_FUNCS_STRING);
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
  char const* const few = "too few arguments specified";
  char const* const many = "too many arguments specified";
  struct row_t {
    char const* name;
    args_t args;
    char const* message;
  };
  std::vector<row_t> const rows = {
      {"make-string", {num(1)}, "arg(1) 1 isn't qo_string_t"},
      {"make-string", {str("a"), str("a")}, many},
      {"str::cat", {str("a"), num(5)}, "arg(2) 5 isn't qo_string_t"},
      {"str::cat'", {qo_element_t(), str("a")}, "arg(1) nil isn't qo_string_t"},
      {"str::set", {str("a")}, few},
      {"str::set", {str("a"), str("b"), str("c")}, many},
      {"str::set", {str("a"), num(1)}, "arg(2) 1 isn't qo_string_t"},
      {"str::join", {}, few},
      {"str::join", {num(5)}, "arg(1) 5 isn't qo_string_t"},
      {"str::join", {str(","), str("a"), num(5)}, "arg(3) 5 isn't qo_string_t"},
      {"str::join!", {}, few},
      {"str::join!",
       {str(","), qo_element_t().keyword(qo_keyword_get(":k"))},
       "arg(2) :k isn't qo_string_t"},
      {"str::clear", {}, few},
      {"str::clear", {num(5), num(5)}, many},
      {"str::cut", {str("ab")}, few},
      {"str::cut", {str("ab"), num(1), num(1), num(1)}, many},
      {"str::cut", {num(5), str("x")}, "arg(1) 5 isn't qo_string_t"},
      {"str::cut", {str("ab"), str("1")}, "arg(2) \"1\" isn't integer"},
      {"str::cut",
       {str("ab"), num(1), qo_element_t().floatnum(1.5)},
       "arg(3) 1.500000 isn't integer"},
      {"str::cut", {str("ab"), num(99)}, "wrong index 99"},
      {"str::cut", {str("ab"), num(-1), num(1)}, "wrong index -1"},
      {"str::cut", {str("ab"), num(4294967297)}, "wrong index 4294967297"},
      {"str::cut", {str("ab"), num(-4294967296)}, "wrong index -4294967296"},
      {"str::splice", {str("ab"), num(0)}, few},
      {"str::splice", {str("ab"), num(0), str("x"), str("x")}, many},
      {"str::splice", {str("ab"), num(0), num(5)}, "arg(3) 5 isn't qo_string_t"},
      {"str::splice", {str("ab"), num(3), str("x")}, "wrong index 3"},
      {"str::splice", {str("ab"), num(4294967296), str("x")}, "wrong index 4294967296"},
      {"str::c-length", {}, few},
      {"str::length", {str("a"), str("a")}, many},
      {"str::length", {num(1)}, "arg(1) 1 isn't qo_string_t"},
      {"str::split", {str("a")}, few},
      {"str::split", {str("a"), str(","), num(1), num(1)}, many},
      {"str::split", {str("a"), str(","), str("1")}, "arg(3) \"1\" isn't integer"},
      {"str::find", {str("a"), num(5)}, "arg(2) 5 isn't qo_string_t"},
      {"str::find", {str("a"), str("a"), num(0), num(0)}, many},
      {"str::invert", {qo_element_t().t()}, "arg(1) #t isn't qo_string_t"},
      {"str::substr", {str("a")}, few},
      {"str::substr", {str("a"), str("a")}, "arg(2) \"a\" isn't integer"},
      {"str::count", {str("a")}, few},
      {"str::count", {str("a"), str("a"), str("a")}, many},
      {"str::replace", {str("a"), str("a")}, few},
      {"str::replace", {str("a"), str("a"), str("b"), num(1), num(1)}, many},
      {"str::replace", {str("a"), str("a"), num(5)}, "arg(3) 5 isn't qo_string_t"},
      {"str::replace", {str("a"), str("a"), str("b"), str("c")}, "arg(4) \"c\" isn't integer"},
  };
  for (row_t const& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> before = texts(row.args);
    EXPECT_TRUE(call(row.name, row.args).is_none());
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
  std::vector<row_t> const rows = {
      {"str::cut", {str("abc"), num(1)}, "\"a\"", "\"a\"", true},
      {"str::cut", {str("abc"), num(1), num(1)}, "\"ac\"", "\"ac\"", true},
      {"str::cut", {str("abc"), num(3)}, "\"abc\"", "\"abc\"", true},
      {"str::cut", {str("abc"), num(0), num(4294967297)}, "\"\"", "\"\"", true},
      {"str::cut", {str("abc"), num(1), num(-4294967295)}, "\"a\"", "\"a\"", true},
      {"str::splice", {str("bc"), num(0), str("a")}, "\"abc\"", "\"abc\"", true},
      {"str::splice", {str("ab"), num(2), str("c")}, "\"abc\"", "\"abc\"", true},
      {"str::clear", {str("abc")}, "\"\"", "\"\"", true},
      {"str::set", {str("abc"), str("xy")}, "\"xy\"", "\"xy\"", true},
      {"str::invert", {str("abc")}, "\"cba\"", "\"cba\"", true},
      {"str::c-length",
       {str("a\x82\xa0"
            "b")},
       "4",
       "\"a\x82\xa0"
       "b\"",
       false},
      {"str::length",
       {str("a\x82\xa0"
            "b")},
       "3",
       "\"a\x82\xa0"
       "b\"",
       false},
      {"str::split", {str("a,,b"), str(",")}, "(\"a\" \"\" \"b\")", "\"a,,b\"", false},
      {"str::split", {str("abc"), str(""), num(2)}, "(\"a\" \"bc\")", "\"abc\"", false},
      {"str::split", {str(""), str(",")}, "(\"\")", "\"\"", false},
      {"str::split", {str(""), str("")}, "nil", "\"\"", false},
      {"str::split",
       {str("a,b,c"), str(","), num(4294967298)},
       "(\"a\" \"b\" \"c\")",
       "\"a,b,c\"",
       false},
      {"str::split",
       {str("a,b,c"), str(","), num(-4294967295)},
       "(\"a\" \"b\" \"c\")",
       "\"a,b,c\"",
       false},
      {"str::find", {str("abc"), str("x")}, "nil", "\"abc\"", false},
      {"str::find", {str("abc"), str("")}, "0", "\"abc\"", false},
      {"str::find", {str("abc"), str("c"), num(-1)}, "nil", "\"abc\"", false},
      {"str::find", {str("abab"), str("b"), num(1)}, "3", "\"abab\"", false},
      {"str::find", {str("abab"), str("b"), num(4294967296)}, "nil", "\"abab\"", false},
      {"str::count", {str("abc"), str("")}, "-1", "\"abc\"", false},
      {"str::count", {str("ababa"), str("aba")}, "1", "\"ababa\"", false},
      {"str::substr", {str("abc"), num(-1)}, "\"c\"", "\"abc\"", false},
      {"str::substr", {str("abc"), num(3)}, "nil", "\"abc\"", false},
      {"str::substr", {str("abc"), num(1), num(1)}, "\"b\"", "\"abc\"", false},
      {"str::substr", {str("abc"), num(4294967296)}, "nil", "\"abc\"", false},
      {"str::substr", {str("abc"), num(-4294967297)}, "nil", "\"abc\"", false},
      {"str::substr", {str("abc"), num(0), num(4294967297)}, "\"abc\"", "\"abc\"", false},
      {"str::replace", {str("ab"), str(""), str("-")}, "\"-a-b-\"", "\"-a-b-\"", true},
      {"str::replace", {str("aaa"), str("a"), str("b"), num(2)}, "\"bba\"", "\"bba\"", true},
      {"str::replace",
       {str("aaa"), str("a"), str("b"), num(4294967297)},
       "\"bbb\"",
       "\"bbb\"",
       true},
      {"make-string", {}, "\"\"", "", false},
      {"make-string", {str("abc")}, "\"abc\"", "\"abc\"", false},
  };
  for (row_t const& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + (row.args.empty() ? "" : row.args[0].show(false)));
    qo_element_t answer = call(row.name, row.args);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(answer.show(false), row.answer);
    if (row.args.empty()) continue;
    EXPECT_EQ(row.args[0].show(false), row.first);
    EXPECT_EQ(answer.get_dynamic() == row.args[0].get_dynamic(), row.same);
  }
}

TEST_F(StringBuiltins, ReplaceGivesTheCountAsSecondValue) {
  struct row_t {
    args_t args;
    long long count;
  };
  std::vector<row_t> const rows = {
      {{str("ab"), str(""), str("-")}, 3},
      {{str("aaa"), str("a"), str("b"), num(2)}, 2},
      {{str("aaa"), str("x"), str("b")}, 0},
  };
  for (row_t const& row : rows) {
    call("str::replace", row.args);
    ASSERT_EQ(ev.stack.aux_values_length(), 1);
    EXPECT_EQ(ev.stack.aux_value_get(0)->integer(), row.count);
    ev.stack.clear_aux_values();
  }
}

TEST_F(StringBuiltins, MakeStringCopiesIntoTheDefaultSet) {
  qo_element_t euc = obj(new qo_string_t(QoEucJp::get_static_instance(), "abc", true));
  qo_element_t made = call("make-string", {euc});
  ASSERT_NE(string_of(made), nullptr);
  EXPECT_NE(made.get_dynamic(), euc.get_dynamic());
  EXPECT_EQ(string_of(made)->get_charset(), QoCharSetRoot::get_system_default());
  EXPECT_EQ(made.get_dynamic()->get_refcount(), 1u) << "the answer holds the only reference";
  EXPECT_NE(call("make-string", {}).get_dynamic(), call("make-string", {}).get_dynamic());
}

// The joining built-ins: which object answers, what each argument holds
// afterwards, and that every text is read as it was before the call.
TEST_F(StringBuiltins, Joining) {
  qo_element_t sep = str(", ");
  qo_element_t a = str("a"), b = str("b"), c = str("c");

  for (char const* name : {"str::cat", "str::cat'"}) {
    EXPECT_EQ(call(name, {a}).get_dynamic(), a.get_dynamic()) << name;
    qo_element_t empty = call(name, {});
    EXPECT_EQ(text_of(empty), "") << name;
  }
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

  EXPECT_EQ(call("str::cat", {a, b}).get_dynamic(), a.get_dynamic());
  EXPECT_EQ(text_of(a), "ab");
  EXPECT_EQ(text_of(b), "b");
  EXPECT_EQ(call("str::join!", {sep, a, b, a}).get_dynamic(), a.get_dynamic());
  EXPECT_EQ(text_of(a), "ab, b, ab");

  // Spare capacity after a cut: the copying variants still copy, and the
  // destructive ones reuse the buffer.
  qo_element_t s = str("abcdefghij");
  call("str::cut", {s, num(2)});
  int capacity = string_of(s)->get_buffer_length();
  EXPECT_EQ(text_of(call("str::cat'", {s, b})), "abb");
  EXPECT_EQ(text_of(s), "ab");
  EXPECT_EQ(text_of(call("str::join", {sep, s, b})), "ab, b");
  EXPECT_EQ(text_of(s), "ab");
  call("str::cat", {s, b, s});
  EXPECT_EQ(text_of(s), "abbab");
  EXPECT_EQ(string_of(s)->get_buffer_length(), capacity);

  // A string twice, without spare capacity; as its own separator.
  qo_element_t d = str("ab");
  call("str::cat", {d, d});
  EXPECT_EQ(text_of(d), "abab");
  qo_element_t dash = str("-");
  call("str::join!", {dash, dash, dash});
  EXPECT_EQ(text_of(dash), "---");
}

TEST_F(StringBuiltins, JoiningKeepsTheFirstSet) {
  QoCharSetBase const* euc = QoEucJp::get_static_instance();
  qo_element_t e = obj(new qo_string_t(euc, "e", true));
  qo_element_t sj = str("\x82\xa0");
  qo_element_t copy = call("str::cat'", {e, sj});
  EXPECT_EQ(string_of(copy)->get_charset(), euc);
  EXPECT_EQ(text_of(copy), "e\x82\xa0");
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
  EXPECT_TRUE(call("str::replace", {s, str(""), to}).is_none());
  EXPECT_EQ(error(), "out of memory");
  EXPECT_EQ(string_of(s)->c_str_length(), 65536);
  EXPECT_EQ(ev.stack.aux_values_length(), 0);

  // 2048 separators of 2^20 bytes.
  qo_element_t sep = obj(new qo_string_t(std::string(1 << 20, ',').c_str(), true));
  qo_element_t first = str("x");
  args_t args = {sep, first};
  for (int i = 0; i < 2048; ++i) args.push_back(str(""));
  for (char const* name : {"str::join", "str::join!"}) {
    EXPECT_TRUE(call(name, args).is_none()) << name;
    EXPECT_EQ(error(), "out of memory") << name;
    EXPECT_EQ(text_of(first), "x");
  }
}

}  // namespace
