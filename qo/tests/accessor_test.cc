// The accessor mode over a general cell, a string's letters and bytes and a
// memory stream's bytes; formatting of integers and the float decoder.
#include "qo/accessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "eval_test_support.h"
#include "qo/charset.h"
#include "qo/eval.h"
#include "qo/mem_stream.h"
#include "test_support.h"

namespace {

using qotest::builtin;
using qotest::list_of;
using qotest::make_closure;
using qotest::num;
using qotest::obj;
using qotest::sym;
using args_t = std::vector<qo_element_t>;

// For keywords spelled out in a test, including ones such as ":foo" that no mode knows. The three
// helpers below use the predefined globals instead.
qo_element_t keyword_of(char const* text) { return qo_element_t().keyword(qo_keyword_get(text)); }
// The KEY_ globals are filled by static maker objects. Reading them inside a function puts the
// read off until a test runs, when those objects have been built.
qo_element_t bind() { return qo_element_t().keyword(KEY_ACCESS_TO_BIND); }
qo_element_t apply() { return qo_element_t().keyword(KEY_ACCESS_TO_APPLY); }
qo_element_t address() { return qo_element_t().keyword(KEY_ACCESS_TO_ADDRESS); }
qo_element_t text(char const* t) { return obj(new qo_string_t(t, true)); }

// The sum of its integer arguments.
qo_element_t t_add(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  long long sum = 0;
  for (int i = 0; i < argc; ++i) sum += argv[i].integer();
  return num(sum);
}

// Its first argument minus its second: shows the argument order.
qo_element_t t_sub(int, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return num(argv[0].integer() - argv[1].integer());
}

// Raises an error from inside an applied function, to show that its message comes through
// unchanged and that no store follows.
qo_element_t t_acc_fail(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->return_error("failed");
}

// Answers its second argument after running `side_effect`.
void (*side_effect)() = nullptr;
// The caller must set side_effect first, since it is called without a null check. argv[0] is the
// place's current value, so argv[1] is the first further argument of the apply mode, and that
// becomes the value to store.
qo_element_t t_then(int, qo_element_t* argv, QoEvaluatorBase*, bool) {
  side_effect();
  return argv[1];
}

// One evaluator serves a whole test, so an error left pending by one step would still be there for
// the next. Each expected failure is therefore followed by error(), which takes it.
struct AccessorTest : ::testing::Test {
  QoEvaluatorBase ev;

  void TearDown() override {
    EXPECT_EQ(ev.stack.size(), 0) << "every access leaves the stack as it found it";
  }
  // The message of the error left pending, which is taken; "" for none.
  std::string error() {
    // Without a pending error the answer is "" and ev.interruption is not read, so text from an
    // earlier capture cannot be mistaken for a new error.
    if (ev.get_interrupt_type() != QO_INT_ERROR) return "";
    ev.capture_interruption();
    return ev.interruption.error_msg;
  }
  // (@ value args...), through the value's own dispatch.
  qo_element_t at(qo_element_t const& value, args_t args) {
    // The value itself takes slot 0, as in the written form, so the index messages call the first
    // argument after it "arg(2)". args is a copy, which leaves the case tables unchanged.
    args.insert(args.begin(), value);
    return value.index(static_cast<int>(args.size()), args.data(), &ev);
  }
  // ($ value args...)
  qo_element_t fmt(qo_element_t const& value, args_t args) {
    // The format messages count differently from the index ones: in (value :base "x") the text
    // sits in argv[2] and is reported as "arg(2)", the second option after the value.
    args.insert(args.begin(), value);
    return value.format(static_cast<int>(args.size()), args.data(), &ev);
  }
  // Nothing is put in front here: args begins with the mode keyword, and an empty list means a
  // plain read. This form takes the pointer's write permission from the caller, unlike the shorter
  // pref calls further down.
  qo_element_t pref(qo_base_t* owner, void* addr, bool writable, args_t args) {
    return owner->pref(addr, writable, static_cast<int>(args.size()), args.data(), &ev);
  }
};

// ---- the general cell

TEST_F(AccessorTest, GeneralCellModes) {
  QoSmartPointer<qo_var_t> var(new qo_var_t(num(10)));
  // A raw address inside the variable, good only while var holds it.
  qo_element_t* cell = &var->value;

  EXPECT_EQ(pref(var, cell, false, {}).integer(), 10) << "reading needs no write access";
  EXPECT_EQ(pref(var, cell, true, {bind(), num(7)}).integer(), 7);
  EXPECT_EQ(cell->integer(), 7);
  // The cell holds 7 from the bind above, so t_sub gets (7, 2) and its 5 is both the answer and
  // the stored value.
  EXPECT_EQ(pref(var, cell, true, {apply(), builtin(t_sub), num(2)}).integer(), 5)
      << "the current value comes first, then the further arguments";
  EXPECT_EQ(cell->integer(), 5);
  // With no further arguments the function gets the current value alone: the sum of just 5 is 5.
  EXPECT_EQ(pref(var, cell, true, {apply(), builtin(t_add)}).integer(), 5);
  EXPECT_EQ(error(), "");

  // Taking an address is allowed on a read-only place too; the permission travels in the pointer's
  // attribute and is enforced when the pointer is used.
  for (bool writable : {true, false}) {
    // Read anew in each round, because the pointer made in the previous round has released its
    // reference by then.
    unsigned before = var->get_refcount();
    qo_element_t p = pref(var, cell, writable, {address()});
    ASSERT_TRUE(p.is_pointer());
    EXPECT_EQ(p.pointer().addr, cell);
    EXPECT_EQ(p.pointer().dynamic, var);
    EXPECT_EQ(p.elem_type_attr.is_writable_pointer, writable);
    EXPECT_EQ(var->get_refcount(), before + 1) << "a pointer counts its owner";
  }
}

TEST_F(AccessorTest, GeneralCellRefusals) {
  QoSmartPointer<qo_var_t> var(new qo_var_t(num(10)));
  qo_element_t* cell = &var->value;
  // The order of checks shows in the messages. A read-only cell with a bare bind keyword reports
  // "read only", not "too few arguments", and :foo with an extra argument reports the count before
  // the unknown mode.
  struct {
    bool writable;
    args_t args;
    char const* message;
  } cases[] = {
      {false, {bind()}, ":access-to-bind mode: operand is read only"},
      {false, {bind(), num(1)}, ":access-to-bind mode: operand is read only"},
      {false, {apply(), builtin(t_add)}, ":access-to-apply mode: operand is read only"},
      {true, {bind()}, ":access-to-bind mode: too few arguments"},
      {true, {apply()}, ":access-to-apply mode: too few arguments"},
      {true, {address(), num(1)}, ":access-to-address mode: too many arguments"},
      {true, {keyword_of(":foo")}, "unknown access mode :foo"},
      {true, {keyword_of(":foo"), num(1)}, ":foo mode: too many arguments"},
      {true, {num(5)}, "accessor-mode: 5 is not an access keyword"},
      {true, {text("k"), num(1)}, "accessor-mode: \"k\" is not an access keyword"},
      {true, {apply(), num(5)}, ":access-to-apply mode: 5 is not a function"},
      {true, {apply(), builtin(t_acc_fail)}, "failed"},
  };
  // Every case must leave the cell at 10 and its error taken, so the cases stay independent of
  // each other and can be reordered.
  for (auto& c : cases) {
    EXPECT_TRUE(pref(var, cell, c.writable, c.args).is_none()) << c.message;
    EXPECT_EQ(error(), c.message);
    EXPECT_EQ(cell->integer(), 10) << c.message;
  }
}

TEST_F(AccessorTest, ApplyOnAFullStackFailsCleanly) {
  // Four stack slots are too few: the call needs the current value and five further arguments, six
  // values in all. The failed call must take back whatever it had pushed.
  QoEvaluatorBase small(4);
  QoSmartPointer<qo_var_t> var(new qo_var_t(num(10)));
  args_t args = {apply(), builtin(t_add), num(1), num(2), num(3), num(4), num(5)};
  EXPECT_TRUE(var->pref(&var->value, true, 7, args.data(), &small).is_none());
  EXPECT_EQ(small.interruption.error_msg, "value stack overflow");
  // TearDown looks only at ev, so this evaluator's stack needs its own check.
  EXPECT_EQ(small.stack.size(), 0);
  EXPECT_EQ(var->value.integer(), 10);
}

TEST_F(AccessorTest, ApplyKeepsTheFunctionAndTheOwnerAlive) {
  // The closure is held by nothing but the argument vector.
  qo_element_t adder = list_of({builtin(t_add), qo_element_t().symbol(sym("a0")),
                                qo_element_t().symbol(sym("a1"))});
  // The closure's two parameters receive the cell's 10 and the further argument 5, which makes 15.
  args_t args = {apply(), obj(make_closure(2, {adder})), num(5)};
  QoSmartPointer<qo_var_t> var(new qo_var_t(num(10)));
  EXPECT_EQ(var->pref(&var->value, true, 3, args.data(), &ev).integer(), 15);
  EXPECT_EQ(error(), "");

  // The owner's last holder lets it go while the function runs; the store
  // still lands in live storage.
  static qo_element_t holder;
  // holder is static because the lambda below must convert to a plain function pointer and so
  // cannot capture a local variable.
  holder = obj(new qo_var_t(num(1)));
  // A raw pointer adds no reference, so holder remains the only one outside the call.
  qo_var_t* owner = static_cast<qo_var_t*>(holder.get_dynamic());
  // Drops that last reference between reading the old value and storing the new one. Unless pref
  // holds the owner itself, the store of 2 would hit freed memory.
  side_effect = [] { holder.nil(); };
  args = {apply(), builtin(t_then), num(2)};
  EXPECT_EQ(owner->pref(&owner->value, true, 3, args.data(), &ev).integer(), 2);
}

// ---- defaults and dispatch

TEST_F(AccessorTest, ObjectsWithoutAFormatterOrIndexer) {
  // The message starts with the printed value, so the same default text serves every kind of
  // object. A string has an indexer but no formatter, hence its case below.
  qo_element_t probe = obj(new qotest::probe_t);
  EXPECT_TRUE(fmt(probe, {}).is_none());
  EXPECT_EQ(error(), "##(DynamicObject): no formatter defined");
  EXPECT_TRUE(at(probe, {num(0)}).is_none());
  EXPECT_EQ(error(), "##(DynamicObject): no indexer defined");
  EXPECT_TRUE(fmt(text("abc"), {}).is_none());
  EXPECT_EQ(error(), "\"abc\": no formatter defined");

  // Values that are not objects answer nil and raise nothing, unlike the probe above, which leaves
  // an error. The empty error() at the end confirms it.
  for (qo_element_t v : {qo_element_t().symbol(sym("s")), num(5), qo_element_t().floatnum(1.5),
                         qo_element_t()})
    EXPECT_TRUE(at(v, {num(0)}).nullp()) << v.show(false);
  EXPECT_TRUE(fmt(qo_element_t().symbol(sym("s")), {}).nullp());
  EXPECT_TRUE(fmt(qo_element_t().floatnum(1.5), {keyword_of(":base"), num(2)}).nullp());
  EXPECT_EQ(error(), "");
}

// ---- integer formatting

TEST_F(AccessorTest, FormatsIntegers) {
  // Options come in pairs and a later :base replaces an earlier one. In base 8, 255 is 3*64 + 7*8
  // + 7, giving "377". The magnitude of LLONG_MIN does not fit a long long, so it cannot simply be
  // negated; in base 2 it takes 64 digits and a sign, the longest text possible.
  struct {
    long long value;
    args_t options;
    char const* digits;
  } cases[] = {
      {255, {}, "255"},
      {255, {keyword_of(":base"), num(16)}, "FF"},
      {255, {keyword_of(":base"), num(2)}, "11111111"},
      {255, {keyword_of(":fill"), num(3)}, "255"},
      {255, {keyword_of(":fill"), num(3), keyword_of(":base"), num(8)}, "377"},
      {255, {keyword_of(":base"), num(10), keyword_of(":base"), num(16)}, "FF"},
      {-255, {keyword_of(":base"), num(16)}, "-FF"},
      {35, {keyword_of(":base"), num(36)}, "Z"},
      {0, {keyword_of(":base"), num(2)}, "0"},
      {LLONG_MIN, {}, "-9223372036854775808"},
      {LLONG_MIN, {keyword_of(":base"), num(2)},
       "-1000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (auto& c : cases) {
    qo_element_t s = fmt(num(c.value), c.options);
    EXPECT_EQ(qotest::text_of(s), c.digits);
  }
  EXPECT_EQ(error(), "");
}

TEST_F(AccessorTest, FormatRefusals) {
  // The keyword is checked before its pairing: a lone :foo is "not a valid keyword", while a lone
  // :base "should occur pairwise". A valid first pair does not hide a bad keyword after it. Bases
  // 1 and 37 lie just outside the allowed range.
  struct {
    args_t options;
    char const* message;
  } cases[] = {
      {{keyword_of(":base")}, ":base should occur pairwise"},
      {{keyword_of(":fill")}, ":fill should occur pairwise"},
      {{keyword_of(":foo"), num(1)}, ":foo is not a valid keyword"},
      {{keyword_of(":foo")}, ":foo is not a valid keyword"},
      {{num(5), num(1)}, "5 is not a valid keyword"},
      {{keyword_of(":base"), num(16), keyword_of(":foo")}, ":foo is not a valid keyword"},
      {{keyword_of(":base"), text("x")}, "arg(2) \"x\" isn't integer"},
      {{keyword_of(":base"), num(1)}, "arg(2) 1 isn't integer from 2 to 36"},
      {{keyword_of(":base"), num(37)}, "arg(2) 37 isn't integer from 2 to 36"},
      {{keyword_of(":fill"), num(3), keyword_of(":base"), num(-2)}, "arg(4) -2 isn't integer from 2 to 36"},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(fmt(num(255), c.options).is_none()) << c.message;
    EXPECT_EQ(error(), c.message);
  }
}

TEST(FloatDecoder, ReadsTheExactTextOfAString) {
  // Starting as an integer lets the check below show that the decoder changes the type as well as
  // the number.
  qo_element_t out = qo_element_t().integer(9);
  EXPECT_TRUE(_floating_number_decoder(list_of({text("8x1")}).get_cons(), out));
  EXPECT_TRUE(out.is_floatnum());
  // The digits act as a hexadecimal fraction and the part after x as a power of two: 8/16 * 2 is
  // 1.
  EXPECT_EQ(out.floatnum(), 1.0);
  // C/16 is 0.75, times 4 is 3, with the sign in front. The extra list element is ignored.
  EXPECT_TRUE(_floating_number_decoder(list_of({text("-Cx2"), num(1)}).get_cons(), out));
  EXPECT_EQ(out.floatnum(), -3.0);
  char exact[QO_FTONFP_SIZE];
  // 0.1 has no finite binary form, so an exact comparison after the round trip shows that the text
  // keeps every bit of the double.
  ftonfp(0.1, exact);
  EXPECT_TRUE(_floating_number_decoder(list_of({text(exact)}).get_cons(), out));
  EXPECT_EQ(out.floatnum(), 0.1);

  // Put back to 9 so that a refusal that wrote to out would be noticed. The refused forms are a
  // number, a symbol spelled like a valid text, and an empty list.
  out.integer(9);
  EXPECT_FALSE(_floating_number_decoder(list_of({num(1)}).get_cons(), out));
  qo_element_t symbol_form = list_of({qo_element_t().symbol(sym("8x1"))});
  EXPECT_FALSE(_floating_number_decoder(symbol_form.get_cons(), out));
  EXPECT_FALSE(_floating_number_decoder(nullptr, out));
  EXPECT_EQ(out.integer(), 9) << "a refused form leaves the value untouched";
}

// ---- strings

struct StringAccessorTest : AccessorTest {
  // The same object as value below: s is for inspecting the string directly, value for going
  // through the dispatch.
  QoSmartPointer<qo_string_t> s;
  qo_element_t value;
  // Replaces both holders with a fresh string, so call it before at(). Under Shift-JIS the bytes
  // 82 A0 form one letter, which keeps letter and byte indexes apart.
  void make(char const* t) {
    s = new qo_string_t(QoShiftJis::get_static_instance(), t, true);
    value = obj(s);
  }
  // Hides the base version, so the call has to name AccessorTest to reach it.
  qo_element_t at(args_t args) { return AccessorTest::at(value, std::move(args)); }
};

TEST_F(StringAccessorTest, ReadsLettersAndBytes) {
  make("A\x82\xA0z");
  // Three letters in four bytes. Letter 1 reads as lead byte * 256 + trail byte, 130 * 256 + 160 =
  // 33440, while :c picks single bytes. An index equal to the length, letter 3 or byte 4, reads
  // the terminator as 0.
  struct {
    args_t args;
    long long expect;
  } cases[] = {
      {{num(0)}, 65}, {{num(1)}, 33440}, {{num(2)}, 'z'}, {{num(3)}, 0},
      {{num(1), keyword_of(":c")}, 0x82}, {{num(2), keyword_of(":c")}, 0xA0}, {{num(4), keyword_of(":c")}, 0},
  };
  for (auto& c : cases) EXPECT_EQ(at(c.args).integer(), c.expect) << c.args[0].integer();
  EXPECT_EQ(error(), "");
}

TEST_F(StringAccessorTest, Refusals) {
  // Several numbers would pass if they were narrowed to 32 bits: 1 << 40 would become index 0, and
  // (1 << 32) + 65 would become the letter 'A'. 130 is a lead byte without a trail byte and 33024
  // is 0x8100, whose trail byte is 0. Index 3 is the terminator, which can be read but takes no
  // nonzero value.
  struct {
    args_t args;
    char const* message;
  } cases[] = {
      {{}, "too few arguments specified"},
      {{text("x")}, "arg(2) \"x\" isn't integer"},
      {{num(-1)}, "negative index number"},
      {{num(-1), keyword_of(":c")}, "negative index number"},
      {{num(4)}, "out of string buffer"},
      {{num(4), keyword_of(":c")}, "out of string buffer"},
      {{num(0), keyword_of(":d")}, "unknown access mode :d"},
      {{num(1LL << 40)}, "out of string buffer"},
      {{num(0), bind(), num(130)}, "invalid multibyte character code 130"},
      {{num(0), bind(), num(33024)}, "invalid multibyte character code 33024"},
      {{num(0), bind(), num(-1)}, "invalid multibyte character code -1"},
      {{num(0), bind(), num(0x82A0A0)}, "invalid multibyte character code 8560800"},
      {{num(0), bind(), num(1LL << 32 | 65)}, "invalid multibyte character code 4294967361"},
      {{num(0), bind(), text("x")}, "\"x\" is not a integer"},
      {{num(0), keyword_of(":c"), bind(), text("x")}, "\"x\" is not a integer"},
      {{num(3), bind(), num(65)}, "violation of boundary address"},
      {{num(3), keyword_of(":c"), bind(), num(65)}, "violation of boundary address"},
      {{num(0), apply(), builtin(t_acc_fail)}, "failed"},
  };
  for (auto& c : cases) {
    // A new string for every case, so the checks for an unchanged "abc" do not lean on the case
    // before.
    make("abc");
    EXPECT_TRUE(at(c.args).is_none()) << c.message;
    EXPECT_EQ(error(), c.message);
    EXPECT_STREQ(s->c_str(), "abc");
    EXPECT_EQ(s->c_str_length(), 3);
  }
}

TEST_F(StringAccessorTest, StoresLettersAndBytes) {
  // Storing 0 cuts the text at that place, and at the terminator it changes nothing. A letter of
  // another width moves the tail. With :c only the low eight bits count: 300 - 256 is 44, a comma,
  // and 256 becomes 0 and cuts. The trail byte of 0x8341 equals 'A', so it must be counted with
  // its lead byte.
  struct {
    char const* before;
    args_t args;
    long long answer;
    char const* after;
    int letters;
  } cases[] = {
      {"abc", {num(1), bind(), num(0)}, 0, "a", 1},
      {"abc", {num(3), bind(), num(0)}, 0, "abc", 3},
      {"abc", {num(0), bind(), num(0x82A0)}, 33440, "\x82\xA0" "bc", 3},
      {"abc", {num(2), bind(), num(0x82A0)}, 33440, "ab\x82\xA0", 3},
      {"\x82\xA0" "bc", {num(0), bind(), num('A')}, 'A', "Abc", 3},
      {"a\x82\xA0", {num(1), bind(), num(0x8341)}, 0x8341, "a\x83\x41", 2},
      {"abc", {num(1), apply(), builtin(t_add), num(1)}, 'c', "acc", 3},
      {"abc", {num(1), keyword_of(":c"), bind(), num(300)}, 44, "a,c", 3},
      {"abc", {num(1), keyword_of(":c"), bind(), num(256)}, 0, "a", 1},
      {"abc", {num(3), keyword_of(":c"), bind(), num(256)}, 0, "abc", 3},
      {"abc", {num(0), keyword_of(":c"), apply(), builtin(t_sub), num(32)}, 'A', "Abc", 3},
  };
  for (auto& c : cases) {
    make(c.before);
    EXPECT_EQ(at(c.args).integer(), c.answer) << c.before;
    EXPECT_EQ(error(), "") << c.before;
    EXPECT_STREQ(s->c_str(), c.after);
    EXPECT_EQ(s->c_str_length(), static_cast<int>(std::strlen(c.after)));
    // Byte length and letter count are checked apart, because a store can change one without the
    // other: a two-byte letter put in place of 'a' leaves three letters but four bytes.
    EXPECT_EQ(s->length(), c.letters) << c.before;
  }
}

TEST_F(StringAccessorTest, ALetterGrowsAFullBuffer) {
  make("ab");
  // The precondition of the test: with spare room in the buffer, the two-byte letter would fit
  // without any growth. Afterwards the text needs three bytes.
  ASSERT_EQ(s->get_buffer_length(), 2);
  EXPECT_EQ(at({num(0), bind(), num(0x82A0)}).integer(), 33440);
  EXPECT_STREQ(s->c_str(), "\x82\xA0" "b");
  EXPECT_EQ(s->get_buffer_length(), 3);
  EXPECT_EQ(s->length(), 2);
}

TEST_F(StringAccessorTest, AnAppliedFunctionThatCutsTheTextLosesItsStore) {
  static qo_string_t* target;
  make("abc");
  // A static raw pointer, because the lambda cannot capture; s keeps the string alive during the
  // call.
  target = s;
  // Leaves "a", whose terminator is at index 1, so letter 2 has gone by the time the function
  // answers 66. The place has to be looked up again after the call, or the store would land past
  // the text.
  side_effect = [] { target->cut(1, -1); };
  EXPECT_TRUE(at({num(2), apply(), builtin(t_then), num(66)}).is_none());
  EXPECT_EQ(error(), ":access-to-apply mode: place no longer exists");
  EXPECT_STREQ(s->c_str(), "a");
}

TEST_F(StringAccessorTest, PointersReachTheirLetterOrByte) {
  make("\x82\xA0" "A");
  // Three pointers into the bytes 82 A0 41: letter 0, its first byte, and the letter 'A' that
  // starts at byte 2.
  qo_element_t letter0 = at({num(0), address()});
  qo_element_t byte0 = at({num(0), keyword_of(":c"), address()});
  qo_element_t letter1 = at({num(1), address()});
  ASSERT_TRUE(letter0.is_pointer());
  EXPECT_TRUE(letter0.elem_type_attr.is_writable_pointer);
  EXPECT_EQ(letter0.pointer().dynamic, s);
  // Both start at the same byte, so the address value itself has to tell a letter from a byte; the
  // reads below give 33440 for one and 0x82 for the other.
  EXPECT_NE(letter0.pointer().addr, byte0.pointer().addr) << "letter 0 is not byte 0";

  // No arguments means a plain read. This shorter pref takes no write permission, so the string
  // judges the access itself.
  auto read = [&](qo_element_t const& p) { return s->pref(p.pointer().addr, 0, nullptr, &ev); };
  EXPECT_EQ(read(letter0).integer(), 33440);
  EXPECT_EQ(read(byte0).integer(), 0x82);
  EXPECT_EQ(read(letter1).integer(), 'A');

  args_t store = {bind(), num('B')};
  // One byte replaces two, and 'A' moves from byte 2 to byte 1. The older letter1 pointer still
  // finds it below, since it names a letter by its index and not by a memory position.
  EXPECT_EQ(s->pref(letter0.pointer().addr, 2, store.data(), &ev).integer(), 'B');
  EXPECT_STREQ(s->c_str(), "BA");
  qo_element_t again = pref(s, letter1.pointer().addr, true, {address()});
  EXPECT_EQ(again.pointer().addr, letter1.pointer().addr) << "the address mode of a pointer";
  EXPECT_EQ(read(again).integer(), 'A');

  // Through the general entry a read-only pointer only reads.
  EXPECT_TRUE(pref(s, letter1.pointer().addr, false, {bind(), num('C')}).is_none());
  EXPECT_EQ(error(), ":access-to-bind mode: operand is read only");
  EXPECT_EQ(pref(s, letter1.pointer().addr, false, {}).integer(), 'A');

  // Cuts "BA" down to "B". Letter 1 is then the terminator, still readable as 0; only after
  // clear() does it lie beyond the end and count as stale.
  s->cut(1, 1);
  EXPECT_EQ(read(letter1).integer(), 0) << "letter 1 is now the terminator";
  s->clear();
  EXPECT_TRUE(read(letter1).is_none());
  EXPECT_EQ(error(), "stale pointer");
  // An address value built by hand goes through the same check and is reported as stale, not
  // followed as a memory address.
  EXPECT_TRUE(read(qo_element_t().pointer(reinterpret_cast<void*>(5), s, true)).is_none());
  EXPECT_EQ(error(), "stale pointer");
}

// ---- memory streams

struct StreamAccessorTest : AccessorTest {
  QoSmartPointer<qo_string_t> target = new qo_string_t("abc", true);
  QoSmartPointer<qo_str_stream_t> stream;
  qo_element_t value;
  // Must run before at() or deref(). With borrowed false the stream accepts stores; with true it
  // is read only and follows the current text of target.
  void open(bool borrowed) {
    stream = new qo_str_stream_t(target, borrowed);
    value = obj(stream);
  }
  qo_element_t at(args_t args) { return AccessorTest::at(value, std::move(args)); }
  // Takes only the address out of the pointer and ignores its writable attribute, so whether a
  // store is allowed is left to the stream.
  qo_element_t deref(qo_element_t const& p, args_t args = {}) {
    return stream->pref(p.pointer().addr, static_cast<int>(args.size()), args.data(), &ev);
  }
};

TEST_F(StreamAccessorTest, ReadsAndStoresBytes) {
  open(false);
  // The fourth round reads the literal's own terminator: the stream holds four bytes, with the
  // final 0 among its data.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at({num(i)}).integer(), "abc"[i]);
  // The answer is the byte as stored, 300 - 256 = 44, not the number passed in.
  EXPECT_EQ(at({num(1), bind(), num(300)}).integer(), 44);
  EXPECT_EQ(at({num(1)}).integer(), 44);
  EXPECT_EQ(at({num(0), apply(), builtin(t_add), num(1)}).integer(), 'b');
  // Bytes are unsigned, so -1 comes back as 255. Unlike a string's terminator, this last byte may
  // be overwritten.
  EXPECT_EQ(at({num(3), bind(), num(-1)}).integer(), 255) << "the data's own 0 byte is data";
  EXPECT_EQ(error(), "");
}

TEST_F(StreamAccessorTest, Refusals) {
  // Index 4 is the first one past the data. (1 << 32) + 1 would turn into the valid index 1 if it
  // were narrowed to 32 bits, and the message shows the full number.
  struct {
    bool borrowed;
    args_t args;
    char const* message;
  } cases[] = {
      {false, {}, "too few arguments specified"},
      {false, {text("x")}, "arg(2) \"x\" isn't integer"},
      {false, {num(-1)}, "index number must be positive"},
      {false, {num(4)}, "wrong index 4: out of stream buffer"},
      {false, {num((1LL << 32) + 1)}, "wrong index 4294967297: out of stream buffer"},
      {false, {num(0), bind(), text("x")}, "\"x\" is not a integer"},
      {false, {num(0), bind()}, ":access-to-bind mode: too few arguments"},
      {true, {num(0), bind(), num(1)}, ":access-to-bind mode: operand is read only"},
      {true, {num(0), apply(), builtin(t_add)}, ":access-to-apply mode: operand is read only"},
  };
  for (auto& c : cases) {
    open(c.borrowed);
    EXPECT_TRUE(at(c.args).is_none()) << c.message;
    EXPECT_EQ(error(), c.message);
    // The stream stays usable after an error, and the refused bind and apply at index 0 have left
    // 'a' in place.
    EXPECT_EQ(at({num(0)}).integer(), 'a');
  }
}

TEST_F(StreamAccessorTest, PointersAreOffsetsThatOutliveGrowth) {
  open(false);
  qo_element_t p = at({num(1), address()});
  ASSERT_TRUE(p.is_pointer());
  EXPECT_TRUE(p.elem_type_attr.is_writable_pointer);
  EXPECT_EQ(p.pointer().dynamic, stream);
  EXPECT_EQ(deref(p).integer(), 'b');

  bool done;
  // The && also fixes the order: seek_set fills in done before it is read. Moving to 100 makes the
  // data grow from 4 to 100 bytes.
  ASSERT_TRUE(stream->seek_set(100, done) && done);  // a new, larger block
  EXPECT_EQ(deref(p).integer(), 'b');
  // The store goes through the old pointer into the new block, and the indexed read after it
  // confirms that both reach the same byte.
  EXPECT_EQ(deref(p, {bind(), num('x')}).integer(), 'x');
  EXPECT_EQ(at({num(1)}).integer(), 'x');

  // Offset 100 is the first past the grown data, and -1 below tests the lower bound. Both must be
  // refused before any byte is touched.
  qo_element_t past = qo_element_t().pointer(reinterpret_cast<void*>(100), stream, true);
  EXPECT_TRUE(deref(past).is_none());
  EXPECT_EQ(error(), "stale pointer");
  qo_element_t before = qo_element_t().pointer(reinterpret_cast<void*>(-1), stream, true);
  EXPECT_TRUE(deref(before).is_none());
  EXPECT_EQ(error(), "stale pointer");
  // The stream itself is writable here; the false flag alone makes the store fail.
  EXPECT_TRUE(pref(stream, p.pointer().addr, false, {bind(), num(1)}).is_none());
  EXPECT_EQ(error(), ":access-to-bind mode: operand is read only");
}

TEST_F(StreamAccessorTest, ABorrowedStreamReadsItsStringAsItIsNow) {
  open(true);
  qo_element_t p = at({num(2), address()});
  EXPECT_FALSE(p.elem_type_attr.is_writable_pointer);
  // deref passes no permission, so this refusal comes from the borrowed stream itself.
  EXPECT_TRUE(deref(p, {bind(), num(1)}).is_none());
  EXPECT_EQ(error(), ":access-to-bind mode: operand is read only");

  target->set("a much longer text than before", true);  // the text moves
  // The bounds follow the new text as well: index 20 was outside "abc" and is now the 'h' of
  // "than". The older pointer keeps offset 2, which now holds 'm'.
  EXPECT_EQ(at({num(20)}).integer(), 'h');
  EXPECT_EQ(deref(p).integer(), 'm');
  // Leaves only offsets 0 and 1, the 'x' and its terminator, so the pointer to offset 2 is out of
  // range and has to be refused.
  target->set("x", true);
  EXPECT_TRUE(deref(p).is_none());
  EXPECT_EQ(error(), "stale pointer");
}

}  // namespace
