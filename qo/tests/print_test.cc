/*
 * Compares printed text exactly, on two levels. Elements are built by hand from conses, symbols,
 * variables and closures and turned into text with show, whose flag selects exact or readable
 * floats; QoOutput is driven directly over small streams that record, refuse or lack writes.
 * Cyclic and very deep structures get special care, since a printer that followed them blindly
 * would never end or would exhaust the stack.
 */
#include "qo/printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qo/data.h"
#include "qo/stream.h"
#include "qo/symbol.h"
#include "test_support.h"

namespace {

using qotest::num;
using qotest::obj;
using qotest::probe_t;

qo_element_t symbol_element(char const* name) { return qo_element_t().symbol(qo_symbol_get(name)); }
// Levels run from -9 to 9 over consecutive symbols: -9 is offset 0, 0 is offset 9 and 9 is offset
// 18.
qo_element_t marker(int level) {
  return qo_element_t().symbol(SYM_SYS_BACKSLASH_BEGIN + 9 + level);
}

// A list of the items whose last cdr is `tail`.
qo_element_t list(std::initializer_list<qo_element_t> items, qo_element_t tail = qo_element_t()) {
  qo_element_t l = tail;
  // Built from the back, as each new cell needs the finished rest as its cdr: for 1, 2 and tail 3,
  // first (2 . 3), then (1 2 . 3).
  for (auto it = items.end(); it != items.begin();) {
    --it;
    l = obj(new qo_cons_t(*it, l));
  }
  return l;
}

// Counts from 0 and lends the pointer; the list must stay held while it is used.
qo_cons_t* cell(qo_element_t const& l, int n) { return l.get_cons()->nth(n); }

std::string address_text(void const* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "@%p", p);
  return buf;
}

// Records what is written; takes at most `room` bytes.
class tape_stream : public qo_stream_base_t {
 public:
  std::string text;
  size_t room = std::string::npos;
  bool flushable = true;
  // Set by the destructor, so the flag must outlive the stream.
  bool* destroyed = nullptr;

  ~tape_stream() override {
    if (destroyed) *destroyed = true;
  }
  int get_object_size() const override { return sizeof(tape_stream); }
  bool close() override { return false; }
  bool flush(bool& done) override {
    done = flushable;
    return true;
  }
  // A refusal is told through done; the return value stays true. With room 2, the third byte of
  // "abc" is the first one refused.
  bool put_ch(char c, bool& done) override {
    done = text.size() < room;
    if (done) text += c;
    return true;
  }
};

// A stream without any write operation.
class mute_stream : public qo_stream_base_t {
 public:
  // Writing and flushing fall to the base class, which RefusedWritesAnswerFalse expects to refuse
  // them.
  int get_object_size() const override { return sizeof(mute_stream); }
  bool close() override { return false; }
};

}  // namespace

TEST(Print, ListForms) {
  struct row {
    qo_element_t value;
    char const* text;
  };
  qo_element_t x = symbol_element("x");
  // A prefix such as ' needs a second cell: (quote) and (quote . x) print as plain lists, and
  // items after the second are dropped. The prefix also depends on position, so quote in the
  // middle of a list is an ordinary name. For markers, level 1 prints as a bare sign and level 5
  // as sign and digit. A #f tail is shown after a dot, while scheme_nil ends the list like nil.
  std::vector<row> const rows = {
      {list({num(1), num(2), num(3)}), "(1 2 3)"},
      {list({num(1), list({num(2), num(3)}), num(4)}), "(1 (2 3) 4)"},
      {list({qo_element_t()}), "(nil)"},
      {list({num(1), num(2)}, num(3)), "(1 2 . 3)"},
      {list({num(1)}, qo_element_t().f()), "(1 . #f)"},
      {list({num(1)}, qo_element_t().scheme_nil()), "(1)"},
      {list({symbol_element("quote"), x}), "'x"},
      {list({symbol_element("quote"), x, symbol_element("y")}), "'x"},
      {list({symbol_element("quote")}), "(quote)"},
      {list({symbol_element("quote")}, x), "(quote . x)"},
      {list({symbol_element("quote"), list({num(1), num(2)})}), "'(1 2)"},
      {list({symbol_element("quote"), list({symbol_element("quote"), x})}), "''x"},
      {list({x, symbol_element("quote"), x}), "(x quote x)"},
      {list({symbol_element("quasiquote"), x}), "`x"},
      {list({symbol_element("unquote"), x}), ",x"},
      {list({symbol_element("unquote-splicing"), symbol_element("l")}), ",@l"},
      {list({symbol_element("unique"), x}), "#:x"},
      {list({symbol_element("function"), symbol_element("f")}), "#'f"},
      {list({marker(0), x}), "\\x"},
      {list({marker(1), x}), "\\+x"},
      {list({marker(-1), x}), "\\-x"},
      {list({marker(5), x}), "\\+5x"},
      {list({marker(-9), x}), "\\-9x"},
      {list({marker(9), x, x}), "\\+9x"},
      // A name with a marker's text is an ordinary symbol.
      {list({symbol_element("0+23456789;backslash;"), x}), "(0+23456789;backslash; x)"},
      {list({qo_element_t().keyword(qo_keyword_get(":quote")), x}), "(:quote x)"},
  };
  for (row const& r : rows) EXPECT_EQ(r.value.show(false), r.text);
}

TEST(Print, ElementsGetTheExactFlag) {
  // The flag must reach a float in a nested list and one behind a quote prefix, not just the top
  // element.
  qo_element_t l = list({qo_element_t().floatnum(1.0), list({qo_element_t().floatnum(0.75)})});
  EXPECT_EQ(l.show(true), "(##{FLOAT \"8x1\"} (##{FLOAT \"C\"}))");
  EXPECT_EQ(l.show(false), "(1.000000 (0.750000))");
  qo_element_t q = list({symbol_element("quote"), qo_element_t().floatnum(1.0)});
  EXPECT_EQ(q.show(true), "'##{FLOAT \"8x1\"}");
}

TEST(Print, CircularListsStopAfterTheLastDistinctCell) {
  qo_element_t whole = list({num(1), num(2), num(3)});
  cell(whole, 2)->part_cdr = whole;
  EXPECT_EQ(whole.show(false), "(1 2 3 ...)");
  // Cutting the cycle lets reference counting free the cells when the list is dropped.
  cell(whole, 2)->part_cdr.nil();

  // The cycle does not pass through the first cell: A, B, C with C's cdr = B.
  qo_element_t tail = list({num(1), num(2), num(3)});
  cell(tail, 2)->part_cdr = obj(cell(tail, 1));
  EXPECT_EQ(tail.show(false), "(1 2 3 ...)");
  cell(tail, 2)->part_cdr.nil();

  qo_element_t self = list({symbol_element("quote")});
  // The cell is its own cdr, so the second element is the first again, the symbol quote.
  self.get_cons()->part_cdr = self;
  EXPECT_EQ(self.show(false), "'quote");  // a prefix form prints one element
  self.get_cons()->part_car = num(1);
  EXPECT_EQ(self.show(false), "(1 ...)");
  self.get_cons()->part_cdr.nil();
}

TEST(Print, Variables) {
  qo_var_t* v = new qo_var_t(num(5));
  qo_element_t held = obj(v);
  EXPECT_EQ(held.show(false), "##(Variable " + address_text(v) + " binding 5)");
  // The bound value always prints inexact.
  v->set(qo_element_t().floatnum(1.0));
  EXPECT_EQ(held.show(true), "##(Variable " + address_text(v) + " binding 1.000000)");
  v->set(list({num(1), num(2)}));
  EXPECT_EQ(held.show(false), "##(Variable " + address_text(v) + " binding (1 2))");
}

TEST(Print, Closures) {
  qo_closure_t* c = new qo_closure_t;
  qo_element_t held = obj(c);
  EXPECT_EQ(held.show(false), "##(FUNCTION CLOSURE NONAME 0 Variables)");
  c->local_count = 2;
  c->lexical = true;
  EXPECT_EQ(held.show(false), "##(FUNCTION CLOSURE NONAME 2 Variables LEXICAL)");
  // local_count and lexical are still set from above, yet NOT-COMPILED replaces both in the text.
  c->name = qo_symbol_get("f");
  c->not_compiled = true;
  EXPECT_EQ(held.show(true), "##(FUNCTION CLOSURE f NOT-COMPILED)");
}

TEST(Print, ObjectsWithoutAWriterOfTheirOwn) {
  qo_element_t held = obj(new probe_t);
  EXPECT_EQ(held.show(false), "##(DynamicObject)");
  EXPECT_EQ(held.show(true), "##(DynamicObject)");
  EXPECT_EQ(list({held}).show(false), "(##(DynamicObject))");
}

TEST(Printer, ChainedWritesGoInOrder) {
  tape_stream* s = new tape_stream;
  QoOutput out(s);
  probe_t* o = new probe_t;
  qo_element_t held = obj(o);
  out << 'a' << "bc" << std::string("de") << o << 'f';
  EXPECT_EQ(s->text, "abcde" + address_text(o) + "f");
  EXPECT_EQ(out.get_stream(), s);
  EXPECT_TRUE(out.flush());
}

TEST(Printer, ObjectAddressAloneIsWritten) {
  tape_stream* s = new tape_stream;
  QoOutput out(s);
  qo_element_t held = obj(new probe_t);
  EXPECT_TRUE(out.put(held.get_dynamic()));
  EXPECT_EQ(s->text, address_text(held.get_dynamic()));
}

TEST(Printer, RefusedWritesAnswerFalse) {
  probe_t* o = new probe_t;
  qo_element_t held = obj(o);
  tape_stream* full = new tape_stream;
  // One stream has no write operation and the other refuses what it is offered; both must look the
  // same to the caller.
  full->room = 0;
  full->flushable = false;
  qo_stream_base_t* streams[] = {new mute_stream, full};
  for (qo_stream_base_t* s : streams) {
    QoOutput out(s);
    EXPECT_FALSE(out.put('a'));
    EXPECT_FALSE(out.put("ab"));
    EXPECT_FALSE(out.put(std::string("ab")));
    EXPECT_FALSE(out.put(o));
    EXPECT_FALSE(out.flush());
    EXPECT_FALSE(!out);  // a refused write does not fail the printer
  }
}

TEST(Printer, PartlyTakenStringAnswersFalse) {
  tape_stream* s = new tape_stream;
  s->room = 2;
  QoOutput out(s);
  // False means that not all of it was taken: the bytes before the refusal stay written.
  EXPECT_FALSE(out.put("abc"));
  EXPECT_EQ(s->text, "ab");
}

TEST(Printer, FailSilencesTheRestOfThePrintout) {
  tape_stream* s = new tape_stream;
  QoOutput out(s);
  EXPECT_TRUE(out.put('a'));
  EXPECT_FALSE(!out);
  // The stream would still take bytes, so from here on the refusals come from the printer's own
  // failed state, which both put and << respect.
  out.fail();
  EXPECT_TRUE(!out);
  EXPECT_FALSE(out.put('b'));
  EXPECT_FALSE(out.put("cd"));
  EXPECT_FALSE(out.put(std::string("ef")));
  EXPECT_FALSE(out.put(static_cast<qo_base_t const*>(s)));
  EXPECT_FALSE(out.flush());
  out << 'g' << "h";
  EXPECT_EQ(s->text, "a");
}

TEST(Printer, HoldsItsStreamForItsLife) {
  bool destroyed = false;
  tape_stream* s = new tape_stream;
  s->destroyed = &destroyed;
  {
    // Nothing else holds the stream, so the printer's reference is the last one and its end
    // destroys the stream.
    QoOutput out(s);
    EXPECT_EQ(s->get_refcount(), 1u);
    EXPECT_EQ(s->get_lockcount(), 1u);
  }
  EXPECT_TRUE(destroyed);

  destroyed = false;
  tape_stream* kept = new tape_stream;
  kept->destroyed = &destroyed;
  qo_element_t held = obj(kept);
  { QoOutput out(kept); }
  // held still has its reference; the printer gave back just its own reference and its lock.
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(kept->get_refcount(), 1u);
  EXPECT_EQ(kept->get_lockcount(), 0u);
}

// Nesting far deeper than the native stack holds still prints: past the
// depth guard "..." stands for the rest of a branch.
TEST(Print, DeepNestingEndsAtTheDepthGuard) {
  struct shape {
    char const* name;
    std::function<qo_element_t()> make;
    char const* opening;
  };
  auto nested = [](std::function<qo_element_t(qo_element_t)> wrap) {
    qo_element_t l;
    // Wraps from the inside out in a loop, so building the value needs no deep stack itself.
    for (int i = 0; i < 1000000; ++i) l = wrap(l);
    return l;
  };
  shape const shapes[] = {
      {"car lists", [&] { return nested([](qo_element_t l) { return list({l}); }); }, "(((("},
      {"quote forms",
       [&] { return nested([](qo_element_t l) { return list({symbol_element("quote"), l}); }); },
       "''''"},
      {"variables",
       [&] { return nested([](qo_element_t l) { return list({obj(new qo_var_t(l))}); }); },
       "(##(Variable @"},
  };
  for (shape const& s : shapes) {
    SCOPED_TRACE(s.name);
    qo_element_t l = s.make();
    std::string text;
    // 1 << 20 is 1,048,576 bytes, about one for each of the 1,000,000 levels, so printing by plain
    // recursion could not finish.
    qotest::run_with_stack(1 << 20, [&] { text = l.show(false); });
    EXPECT_EQ(text.rfind(s.opening, 0), 0u);
    // Equal counts show that branches cut by the guard are still closed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '('), std::count(text.begin(), text.end(), ')'));
  }

  // A list that is its own car nests without end, so the guard must cut it.
  qo_element_t self = list({num(0)});
  self.get_cons()->part_car = self;
  std::string text;
  qotest::run_with_stack(1 << 20, [&] { text = self.show(false); });
  EXPECT_EQ(text.rfind("((((", 0), 0u);
  EXPECT_NE(text.find("..."), std::string::npos);
  self.get_cons()->part_car.nil();
}
