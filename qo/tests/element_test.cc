/*
 * Checks how a qo_element_t prints, compares, hashes, converts and gives up what it holds, mostly
 * by running tables of values against expected results. The hash tests go from single values to
 * long lists and to lists that lead back to themselves. Such rings are cut again before the test
 * ends, since their cells hold one another and reference counts alone would not free them. The
 * last test counts destroyed objects in the static probe_t::deleted, which it must set to 0 first.
 */
#include "qo/element.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "qo/hash.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::num;
using qotest::obj;
using qotest::probe_t;

namespace {

qo_element_t element_flo(double d) { return qo_element_t().floatnum(d); }

// Never called in these tests, which only need the address of a function with this signature.
qo_element_t some_sysfunc(int, qo_element_t*, QoEvaluatorBase*, bool) { return qo_element_t(); }

TEST(Element, ShowTable) {
  QoSmartPointer<probe_t> owner(new probe_t);
  int place = 0;
  struct row {
    qo_element_t value;
    char const* exact;
  } rows[] = {
      {qo_element_t().none(), "<ERROR>"},
      {qo_element_t(), "nil"},
      {qo_element_t().f(), "#f"},
      {qo_element_t().t(), "#t"},
      {num(-42), "-42"},
      {num(0), "0"},
      {num(LLONG_MIN), "-9223372036854775808"},
      {qo_element_t().scheme_nil(), "()"},
      {qo_element_t().scheme_char(65), "#\\A"},
      {qo_element_t().scheme_char(10), "#\\newline"},
      {qo_element_t().scheme_char(32), "#\\space"},
      {qo_element_t().pointer(&place, owner, true), "##(POINTER)"},
      {qo_element_t().const_pointer(&place, owner), "##(POINTER const)"},
      {qo_element_t().localvar({7, 0, false, nullptr}), "<localvar:7>"},
      {qo_element_t().symbol(qo_symbol_get("abc")), "abc"},
      {qo_element_t().keyword(qo_keyword_get(":abc")), ":abc"},
      {element_flo(1.0), "##{FLOAT \"8x1\"}"},
      {element_flo(0.75), "##{FLOAT \"C\"}"},
      {element_flo(-0.75), "##{FLOAT \"-C\"}"},
      {element_flo(-3.0), "##{FLOAT \"-Cx2\"}"},
      {element_flo(0.1), "##{FLOAT \"CCCCCCCCCCCCDx-3\"}"},
      {element_flo(0.0), "##{FLOAT \"0\"}"},
      {element_flo(-0.0), "##{FLOAT \"0\"}"},
      {element_flo(HUGE_VAL), "##{FLOAT \"INF\"}"},
      {element_flo(-HUGE_VAL), "##{FLOAT \"-INF\"}"},
      {element_flo(std::nan("")), "##{FLOAT \"NAN\"}"},
  };
  // The exact form is a hexadecimal fraction with a power of two after the "x". "8x1" is 8/16 * 2
  // = 1.0, and "-Cx2" is -12/16 * 4 = -3.0.
  for (row const& r : rows) EXPECT_EQ(r.value.show(true), r.exact) << r.exact;
  EXPECT_EQ(element_flo(1.0).show(false), "1.000000");
  // 301 digits, the point and 6 decimals make 308 characters, so the text must not be cut to a
  // small fixed buffer.
  EXPECT_EQ(element_flo(1e300).show(false).size(), 308u);  // the whole "%f" text
  qo_element_t bad;
  // Written straight into the field to reach the answer of `show` for a type number it doesn't
  // know.
  bad.elem_type = 16;
  EXPECT_EQ(bad.show(false), "??");
}

TEST(Element, ShowsAddressesOfFunctionsAndRawPointers) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "##(SYSTEM-FUNCTION \"%p\")", reinterpret_cast<void*>(&some_sysfunc));
  EXPECT_EQ(qo_element_t().sysfunc(some_sysfunc).show(false), buf);
  // The buffer's own address is the pointer to be shown, so `buf` holds the text of where it lies
  // itself.
  std::snprintf(buf, sizeof buf, "##(VOID-PTR \"%p\")", static_cast<void*>(buf));
  EXPECT_EQ(qo_element_t().voidptr(buf).show(false), buf);
}

TEST(Element, ExactFloatTextReadsBackBitForBit) {
  // Includes values with endless binary fractions, the largest double and two below the normal
  // range, 5e-324 and -1e-310, where digits are lost most easily.
  double const cases[] = {0.1, 123.456, 1e300, 5e-324, -2.5, HUGE_VAL, -HUGE_VAL,
                          std::numeric_limits<double>::max(), 1.0 / 3, -1e-310};
  for (double d : cases) {
    char text[QO_FTONFP_SIZE];
    ftonfp(d, text);
    double back = nfptof(text);
    // Compares the bytes, so a difference in the last bit fails too. NaN is left to the separate
    // isnan check below.
    EXPECT_EQ(std::memcmp(&d, &back, sizeof d), 0) << text;
  }
  EXPECT_TRUE(std::isnan(nfptof("NAN")));
  EXPECT_EQ(nfptof("  +8x1"), 1.0);
  EXPECT_EQ(nfptof("cx2"), 3.0);  // lower-case digits
  // The exponent doesn't fit in 32 bits. It must end in infinity, or in 0 when negative, and not
  // wrap round to an ordinary number.
  EXPECT_EQ(nfptof("8x999999999999"), HUGE_VAL);
  EXPECT_EQ(nfptof("8x-999999999999"), 0.0);
}

TEST(Element, Identity) {
  QoSmartPointer<probe_t> o(new probe_t);
  int place = 0;
  // The kind counts as well as the value, so integer 2 and float 2.0 differ.
  EXPECT_FALSE(num(2).eq(element_flo(2.0)));
  // Floats compare as numbers and not by their bits: the two zeros are eq, and NaN is not eq even
  // to another NaN. The hash table test below accordingly expects one hash for both zeros.
  EXPECT_TRUE(element_flo(0.0).eq(element_flo(-0.0)));
  EXPECT_FALSE(element_flo(std::nan("")).eq(element_flo(std::nan(""))));
  EXPECT_TRUE(num(7) == num(7));
  EXPECT_TRUE(qo_element_t().scheme_char(65).eq(qo_element_t().scheme_char(65)));
  EXPECT_TRUE(obj(o).eq(obj(o)));
  // Kinds that are never eq, not even to a copy of themselves.
  qo_element_t never[] = {qo_element_t().none(), qo_element_t().sysfunc(some_sysfunc),
                          qo_element_t().voidptr(&place),
                          qo_element_t().localvar({1, 0, false, nullptr}),
                          qo_element_t().pointer(&place, o, true)};
  for (qo_element_t const& v : never) {
    qo_element_t copy = v;
    EXPECT_FALSE(v.eq(copy)) << v.show(false);
  }
}

TEST(Element, TruthAndPredicates) {
  // The error value counts as true, so a plain truth test doesn't reveal it.
  EXPECT_TRUE(qo_element_t().none().truep());
  EXPECT_FALSE(qo_element_t().none().nullp());
  EXPECT_TRUE(num(0).truep());
  for (qo_element_t v : {qo_element_t(), qo_element_t().scheme_nil(), qo_element_t().f()})
    EXPECT_TRUE(v.falsep()) << v.show(false);
  EXPECT_TRUE(qo_element_t().is_a_list());
  EXPECT_TRUE(qotest::list_of({num(1)}).is_a_list());
  EXPECT_TRUE(qo_element_t().sysfunc(some_sysfunc).is_a_function());
  QoSmartPointer<qo_closure_t> closure(new qo_closure_t);
  EXPECT_TRUE(obj(closure).is_a_function());
  EXPECT_TRUE(obj(closure).is_closure());
  EXPECT_FALSE(num(1).is_a_function());
}

TEST(Element, TypeChains) {
  qo_element_t nil;
  EXPECT_STREQ(nil.type_of(0), "null");
  // The chain of nil has five names, from the most specific at 0 to "object" at 4. An index on
  // either side gives a null pointer.
  EXPECT_STREQ(nil.type_of(4), "object");
  EXPECT_EQ(nil.type_of(5), nullptr);
  EXPECT_EQ(nil.type_of(-1), nullptr);
  // Matches a name anywhere in the chain, not just the first one.
  EXPECT_TRUE(nil.type_comp(qo_symbol_get("list")));
  EXPECT_FALSE(nil.type_comp(qo_symbol_get("number")));
  EXPECT_STREQ(qo_element_t().keyword(qo_keyword_get(":k")).type_of(1), "symbol");
  EXPECT_STREQ(element_flo(1).type_of(1), "number");
  EXPECT_STREQ(qo_element_t().scheme_char(1).type_of(0), "static");
  EXPECT_EQ(qo_element_t().t().type_cons().show(false), "(t boolean static object)");
  QoSmartPointer<probe_t> o(new probe_t);
  EXPECT_STREQ(obj(o).type_of(0), "dynamic");
  EXPECT_EQ(obj(o).type_of(2), nullptr);
  EXPECT_EQ(obj(o).type_cons().show(false), "(dynamic object)");
  EXPECT_TRUE(obj(o).type_comp(qo_symbol_get("object")));
  EXPECT_EQ(qotest::list_of({num(1)}).type_cons().show(false), "(cons list dynamic object)");
}

TEST(Element, EqHashes) {
  struct row {
    qo_element_t value;
    unsigned hash;
  } rows[] = {
      {qo_element_t(), 1425970054u},    {qo_element_t().f(), 210995569u},
      {qo_element_t().t(), 224995275u}, {num(1), 1171917897u},
      {element_flo(0.0), 3279931120u},          {element_flo(-0.0), 3279931120u},
      {qo_element_t().none(), 0u},      {qo_element_t().scheme_char(3), 0u},
  };
  // The numbers are fixed, so a change in how a value is fed into the hash fails here even if
  // equal values still hash alike.
  for (row const& r : rows) EXPECT_EQ(r.value.hashval_for_eq(0), r.hash) << r.value.show(false);
  char const* s = qo_symbol_get("hashme");
  // A symbol hashes the bytes of its pointer and not the letters of its name.
  EXPECT_EQ(qo_element_t().symbol(s).hashval_for_eq(0), mkhashval(0, &s, sizeof s));
}

TEST(Element, ListHashesByContents) {
  EXPECT_EQ(qotest::list_of({num(1), num(2)}).hashval_for_equal(0), 2031601395u);
  qo_element_t a = qotest::iota_list(50), b = qotest::iota_list(50);
  // Two lists with the same contents but separate cells: the hash for `equal` agrees, and the one
  // for `eq` tells them apart.
  EXPECT_EQ(a.hashval_for_equal(9), b.hashval_for_equal(9));
  EXPECT_NE(a.hashval_for_eq(9), b.hashval_for_eq(9));
  EXPECT_NE(qotest::iota_list(3).hashval_for_equal(0), qotest::iota_list(4).hashval_for_equal(0));
  // Rings longer and shorter than the cells a hash keeps off the heap.
  for (int cells : {3, 20}) {
    qo_element_t ring = qotest::iota_list(cells), twin = qotest::iota_list(cells);
    // The last cell now leads back to the first, so a walk that waits for the end of the list
    // would never finish.
    ring.get_cons()->last()->part_cdr = ring;
    twin.get_cons()->last()->part_cdr = twin;
    unsigned h = ring.hashval_for_equal(0);
    EXPECT_EQ(ring.hashval_for_equal(0), h) << cells;
    // The twin has other cell addresses, so the hash of a ring may depend only on its contents and
    // shape.
    EXPECT_EQ(twin.hashval_for_equal(0), h) << cells;
    ring.get_cons()->last()->part_cdr.nil();
    twin.get_cons()->last()->part_cdr.nil();
  }
}

TEST(Element, LongListHashesOnSmallStack) {
  qo_element_t list = qotest::iota_list(100000);
  unsigned here = list.hashval_for_equal(0);
  unsigned there = 0;
  // 256 KiB for 100000 cells is under 3 bytes per cell, so hashing can't use a nested call for
  // each of them.
  qotest::run_with_stack(256 * 1024, [&] { there = list.hashval_for_equal(0); });
  EXPECT_EQ(here, there);
}

TEST(Element, SelfReferenceHashesAndTerminates) {
  qo_element_t list = qotest::list_of({num(1), num(2)});
  list.get_cons()->part_car = list;  // the list is its own first element
  unsigned h = list.hashval_for_equal(5);
  EXPECT_EQ(h, list.hashval_for_equal(5));
  list.get_cons()->part_car.nil();
}

TEST(Element, Conversions) {
  struct row {
    double in;
    long long out;
  } rows[] = {{2.9, 2}, {-2.9, -2}, {std::nan(""), 0}, {1e300, LLONG_MAX},
              {-1e300, LLONG_MIN}, {HUGE_VAL, LLONG_MAX}};
  // Fractions are cut towards zero, so -2.9 gives -2. Values beyond the range of long long stop at
  // its limits, and NaN gives 0.
  for (row const& r : rows) EXPECT_EQ(element_flo(r.in).convert_to_integer(), r.out) << r.in;
  EXPECT_EQ(num(-5).convert_to_integer(), -5);
  EXPECT_EQ(num(3).convert_to_float(), 3.0);
  EXPECT_EQ(element_flo(0.5).convert_to_float(), 0.5);
}

TEST(Element, MakersReleaseWhatTheyHeld) {
  probe_t::deleted = 0;
  qo_element_t v = obj(new probe_t);
  // Turning the element into an integer must drop its reference, the only one, and so delete the
  // object.
  v.integer(3);
  EXPECT_EQ(probe_t::deleted, 1);
  EXPECT_EQ(v.integer(), 3);
  v.set_dynamic(new probe_t);
  qo_element_t moved = std::move(v);
  EXPECT_TRUE(v.nullp());
  // A move hands the reference over and leaves nil behind. A copy would make this count 2.
  EXPECT_EQ(moved.get_dynamic()->get_refcount(), 1u);
  moved = qo_element_t().t();
  EXPECT_EQ(probe_t::deleted, 2);
}

}  // namespace
