/*
 * Drives the parser object both through its builtins, called by name, and directly as qo_parser_t.
 * Text is wrapped in a string stream, the stream in a parser, and a read answers a form plus one
 * extra value: #t for a form, #f at the end of the input. The parser keeps its stream alive but
 * depends on the evaluator it was made with, so lifetimes are checked as closely as the forms
 * read.
 */
#include "qo/parser_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "funcs_test_support.h"
#include "qo/builtin.h"
#include "qo/mem_stream.h"

using qotest::num;
using qotest::obj;
using qotest::str;
using qotest::sym;

namespace {

// A stream that reads a text and cannot seek.
class forward_stream : public qo_stream_base_t {
 public:
  // Keeps the pointer and copies nothing, so the text must outlive the stream.
  explicit forward_stream(char const* text) : text(text) {}
  int get_object_size() const override { return sizeof(*this); }
  bool close() override { return false; }
  // The end of the text is told by done alone; the return value stays true. At the terminating
  // zero the pointer stays put, so later calls answer the same.
  bool get_ch(char& c, bool& done) override {
    done = *text != 0;
    if (done) c = *text++;
    return true;
  }

 private:
  char const* text;
};

class ParserObjects : public qotest::FuncsTest {
 protected:
  qo_element_t string_parser(char const* text) {
    return result("make-parser", {result("make-string-stream", {str(text), qo_element_t().t()})});
  }
  // The form read and its extra value, or the error.
  std::string read(qo_element_t const& parser, QoEvaluator* by = nullptr) {
    QoEvaluator* e = by ? by : &ev;
    qo_element_t arg = parser;
    // Extra values of an earlier call would spoil the count checked below.
    e->stack.clear_aux_values();
    qo_element_t form = e->funcall(e->symbol_function(sym("parser::read")), 1, &arg, true);
    // A none result means an error is pending; it is captured first, and its message is then read
    // from interruption.
    if (form.is_none()) {
      e->capture_interruption();
      return "error: " + e->interruption.error_msg;
    }
    if (e->stack.aux_values_length() != 1) return form.show(false) + " without one extra value";
    return form.show(false) + " " + e->stack.aux_value_get(0)->show(false);
  }
};

TEST_F(ParserObjects, TheGroupIsBoundInOrder) {
  char const* const names[] = {"parser?", "make-parser", "parser::read", "parser::rewind"};
  // The registry's own test adds an entry to this group after them.
  std::list<func_register_t> const& list = __qo_funcs(QO_FUNCS_PARSER);
  // Asserted, not expected: the loop below steps one entry per name and would run past the end of
  // a shorter list.
  ASSERT_GE(list.size(), std::size(names));
  auto entry = list.begin();
  for (char const* name : names) EXPECT_STREQ((entry++)->name, name);
}

TEST_F(ParserObjects, CountsAndKinds) {
  qo_element_t s = result("make-string-stream", {str(""), qo_element_t()});
  qo_element_t p = string_parser("");
  run({
      {"parser?", {}, "error: too few arguments specified"},
      {"parser?", {num(1)}, "#f"},
      {"parser?", {s}, "#f"},
      {"parser?", {p}, "#t"},
      {"make-parser", {num(5)}, "error: arg(1) 5 isn't qo_stream_base_t"},
      {"make-parser", {s, s}, "error: too many arguments specified"},
      {"parser::read", {s}, "error: arg(1) ##(STRING-STREAM) isn't qo_parser_t"},
      {"parser::read", {}, "error: too few arguments specified"},
      {"parser::rewind", {num(1)}, "error: arg(1) 1 isn't qo_parser_t"},
      {"parser::rewind", {p, p}, "error: too many arguments specified"},
  });
}

TEST_F(ParserObjects, ReadsRewindsAndReadsAgain) {
  qo_element_t p = string_parser("(a b) 3 \"s\"");
  // The second round must repeat the first after a rewind. Reading twice at the end shows that the
  // end is stable and not an error.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(read(p), "(a b) #t");
    EXPECT_EQ(read(p), "3 #t");
    EXPECT_EQ(read(p), "\"s\" #t");
    EXPECT_EQ(read(p), "nil #f");
    EXPECT_EQ(read(p), "nil #f");
    EXPECT_EQ(call("parser::rewind", {p}), "#t");
  }
}

// A syntax error fails the read with its line; the reader names it on
// standard output.
TEST_F(ParserObjects, SyntaxErrorsAreNoEnd) {
  struct {
    char const* text;
    char const* reads;
    char const* says;
  } const cases[] = {
      {"(a b", "error: syntax error at line 1", "list error!\n"},
      {"1\n2\n)", "1 #t|2 #t|error: syntax error at line 3", "err!\n"},
      {"x \"open", "x #t|error: syntax error at line 1", "string not terminated! (the string began at line 1)\n"},
  };
  for (auto const& c : cases) {
    qo_element_t p = string_parser(c.text);
    testing::internal::CaptureStdout();
    std::string reads;
    // Stops at the first error reply, so a text added here must contain a syntax error: plain end
    // of input would answer nil #f forever.
    for (std::string r; r.rfind("error", 0) != 0;) {
      r = read(p);
      reads += (reads.empty() ? "" : "|") + r;
    }
    EXPECT_EQ(reads, c.reads) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.says) << c.text;
  }
}

// The parser holds its stream: it reads on after everything else let the
// stream go, and a collection keeps it.
TEST_F(ParserObjects, HoldsItsStream) {
  qo_string_t* text = new qo_string_t("(x) y", true);
  qo_str_stream_t* s = new qo_str_stream_t(text, true);
  QoSmartGuardedPointer<qo_parser_t> p(new qo_parser_t(s, &ev));
  // No element holds the stream, so the one reference and the one lock are the parser's.
  EXPECT_EQ(s->get_refcount(), 1u);
  EXPECT_EQ(s->get_lockcount(), 1u);
  GCAdmin.gc_start();
  qo_element_t form;
  ASSERT_TRUE(p->read(form));
  EXPECT_EQ(form.show(false), "(x)");
  EXPECT_EQ(p->show(false), "##(PARSER ##(STRING-STREAM))");
  char const* chain[] = {"parser", "dynamic", "object"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p->type_of(i), qo_symbol_get(chain[i]));
  EXPECT_TRUE(p->type_comp(qo_symbol_get("parser")));
}

// A printed parser reads back as nil.
TEST_F(ParserObjects, PrintedFormReadsAsNil) {
  qo_element_t p = string_parser("");
  // The input is the printed text itself. The reader answers one nil for the whole ##(...) list,
  // the nested one included, and then the end.
  qo_element_t q = string_parser(p.show(false).c_str());
  EXPECT_EQ(read(q), "nil #t");
  EXPECT_EQ(read(q), "nil #f");
}

TEST_F(ParserObjects, RewindThatCannotSeekLeavesNoReader) {
  QoSmartPointer<qo_parser_t> p(new qo_parser_t(new forward_stream("a b"), &ev));
  qo_element_t form;
  ASSERT_TRUE(p->read(form));
  // Seeking is not overridden, so the rewind fails. The parser then behaves as if at the end of
  // its input, with no syntax error, although b was never handed out.
  EXPECT_FALSE(p->rewind());
  EXPECT_FALSE(p->read(form));
  EXPECT_EQ(p->syntax_error(), 0);
  EXPECT_EQ(read(obj(p)), "nil #f");
}

// A parser outlives the evaluator that made it: it keeps its stream but
// reads no more, and another evaluator is told why.
TEST_F(ParserObjects, OutlivesItsEvaluator) {
  auto maker = std::make_unique<QoEvaluator>();
  qo_element_t stream_arg = result("make-string-stream", {str("1 2"), qo_element_t().t()});
  qo_element_t p =
      maker->funcall(maker->symbol_function(sym("make-parser")), 1, &stream_arg, false);
  EXPECT_EQ(read(p, maker.get()), "1 #t");
  maker.reset();
  EXPECT_EQ(read(p), "error: parser: evaluator no longer exists");
  EXPECT_EQ(call("parser::rewind", {p}), "#f");
  EXPECT_EQ(read(p), "error: parser: evaluator no longer exists");
  EXPECT_EQ(p.show(false), "##(PARSER ##(STRING-STREAM))");
  // The one lock left is the parser's: losing the evaluator did not make it let go of the stream.
  EXPECT_EQ(stream_arg.get_dynamic()->get_lockcount(), 1u);
}

}  // namespace
