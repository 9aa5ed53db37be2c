/*
 * Exercises the typed slot operations of generic on native slots and on qo_element_t slots. The
 * conversion tests run tables of rows that name a slot type by its string and pick the matching
 * C++ type out of generic::element_types(). The reference tests watch the counts of probe_t
 * objects, to tell operations that count references from raw ones that only move or wipe bytes.
 * The last tests put general slots inside a collected object and check that it marks them and is
 * freed through its own hooks.
 */
#include "qo/generic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qo/pointer.h"
#include "qo/qo.h"
#include "qo/string.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::num;
using qotest::obj;
using qotest::probe_t;

namespace {

qo_element_t symb(char const* name) { return qo_element_t().symbol(qo_symbol_get(name)); }
qo_element_t real(double v) { return qo_element_t().floatnum(v); }

// Same kind and same value; none matches none.
bool same_value(qo_element_t const& a, qo_element_t const& b) {
  // The kinds are compared first, so the integer 3 does not pass for the float 3.0. Two nones are
  // settled before == is asked.
  return a.elem_type == b.elem_type && (a.is_none() || a == b);
}

// What a slot held before a conversion was tried on it.
template <class T> qo_element_t sentinel() {
  // A symbol slot refuses numbers, so it needs a symbol to start from; 7 fits the integer types,
  // float and general.
  return std::is_same_v<T, char const*> ? symb("untouched") : num(7);
}

// The slot is read back whether or not the conversion succeeded, so a refusal can be checked for
// leaving the slot untouched.
struct conversion_t {
  bool converted;
  qo_element_t read_back;
};

// Converts value into a slot of the named type that held the sentinel, and
// reads the slot back.
template <class T> conversion_t convert_as(qo_element_t const& value) {
  T slot{};
  // A sentinel that the type itself refused would make the later check for an untouched slot
  // meaningless, so storing it must succeed.
  EXPECT_TRUE(generic::native_convert(sentinel<T>(), slot));
  bool converted = generic::native_convert(value, slot);
  return {converted, generic::general_convert(slot)};
}

template <class... T>
conversion_t convert_by_name(char const* type, qo_element_t const& value,
                             generic::type_list<T...>) {
  // Stays none when no registered type has the given name.
  conversion_t result{false, qo_element_t().none()};
  // The fold over || stops at the first type whose name matches, so convert_as runs for that type
  // alone. The comma expression yields true after it even when the conversion was refused: found
  // says that the name is known, not that the value was taken.
  bool found = ((std::strcmp(generic::name_of_type<T>(), type) == 0
                     ? (result = convert_as<T>(value), true)
                     : false) ||
                ...);
  EXPECT_TRUE(found) << type;
  return result;
}

conversion_t convert_by_name(char const* type, qo_element_t const& value) {
  return convert_by_name(type, value, generic::element_types());
}

qo_element_t sentinel_by_name(char const* type) {
  // The sentinel has to be compared as the type reads it back: a float slot turns 7 into 7.0,
  // which same_value tells apart from the integer 7.
  return std::strcmp(type, "symbol") == 0 ? symb("untouched")
                                          : convert_by_name(type, num(7)).read_back;
}

TEST(Generic, NamesFollowTheRegistryOrder) {
  std::vector<std::string> names;
  // The comma fold runs from left to right, so the names arrive in the order of the type list.
  [&]<class... T>(generic::type_list<T...>) {
    (names.push_back(generic::name_of_type<T>()), ...);
  }(generic::element_types());
  EXPECT_EQ(names, (std::vector<std::string>{"int8", "uint8", "int16", "uint16", "int32", "uint32",
                                             "int64", "uint64", "float", "symbol", "general"}));
  // This form takes the type from its argument: a double is called "float" here, and an unsigned
  // short "uint16".
  EXPECT_STREQ(generic::name_of_type(static_cast<unsigned short>(1)), "uint16");
  EXPECT_STREQ(generic::name_of_type(2.0), "float");
  EXPECT_STREQ(generic::name_of_type(qo_element_t()), "general");
  EXPECT_STREQ(generic::name_of_type<char const*>(), "symbol");
}

TEST(Generic, ConversionsThereAndBack) {
  qo_element_t const string = obj(new qo_string_t("s", true));
  qo_element_t const key = qo_element_t().keyword(qo_keyword_get(":key"));
  // 2^63 is exact as a double and one more than the largest long long, so it is the first float
  // past the top of int64.
  double const two63 = 9223372036854775808.0;
  // Integers wrap to the width of the slot: 200 - 256 = -56 in int8, 70000 - 65536 = 4464 in
  // int16. Floats lose their fraction first, so 200.9 becomes 200 and then -56, and -1.5 becomes
  // -1 and then 255. A uint64 slot reads back as a signed integer: 2^64 - 2048 comes back as
  // -2048.
  struct row {
    char const* type;
    qo_element_t value;
    bool converted;
    qo_element_t read_back;  // for a refused value: unused, the slot must keep the sentinel
  } const rows[] = {
      {"int8", num(200), true, num(-56)},
      {"uint8", num(-1), true, num(255)},
      {"uint16", num(-1), true, num(65535)},
      {"int16", num(70000), true, num(4464)},
      {"int8", real(200.9), true, num(-56)},
      {"uint8", real(-1.5), true, num(255)},
      {"int32", real(-2.7), true, num(-2)},
      {"int32", real(3.7), true, num(3)},
      {"int64", num(std::numeric_limits<long long>::min()), true,
       num(std::numeric_limits<long long>::min())},
      {"int64", real(-two63), true, num(std::numeric_limits<long long>::min())},
      {"int64", real(two63), false, {}},
      {"uint64", real(-3.7), true, num(0)},
      {"uint64", real(-1e300), true, num(0)},
      {"uint64", num(-1), true, num(-1)},
      {"uint32", num(-1), true, num(4294967295LL)},
      {"uint64", real(two63), true, num(std::numeric_limits<long long>::min())},
      {"uint64", real(2 * two63 - 2048), true, num(-2048)},
      {"uint64", real(2 * two63), false, {}},
      {"float", num(3), true, real(3.0)},
      {"float", real(-2.5), true, real(-2.5)},
      {"float", symb("a"), false, {}},
      {"float", qo_element_t(), false, {}},
      {"symbol", key, true, symb(":key")},
      {"symbol", symb("a"), true, symb("a")},
      {"symbol", qo_element_t(), true, qo_element_t()},
      {"symbol", qo_element_t().scheme_nil(), true, qo_element_t()},
      {"symbol", num(5), false, {}},
      {"symbol", string, false, {}},
      {"symbol", qo_element_t().t(), false, {}},
      {"general", qo_element_t().none(), true, qo_element_t().none()},
      {"general", string, true, string},
      {"general", key, true, key},
  };
  for (row const& r : rows) {
    std::string what = std::string(r.type) + " <- " + r.value.show(true);
    conversion_t c = convert_by_name(r.type, r.value);
    EXPECT_EQ(c.converted, r.converted) << what;
    qo_element_t expected = r.converted ? r.read_back : sentinel_by_name(r.type);
    EXPECT_TRUE(same_value(c.read_back, expected)) << what << " read back " << c.read_back.show(true);
  }

  // What no integer type takes.
  qo_element_t const refused[] = {
      qo_element_t(),  qo_element_t().t(), qo_element_t().f(), qo_element_t().scheme_nil(),
      symb("a"),        key,                string,             real(std::nan("")),
      real(INFINITY),   real(-INFINITY),     real(1e300),         real(-1e300),
  };
  for (char const* type : {"int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"})
    for (qo_element_t const& value : refused) {
      // The comparison is exact, so only -1e300 is passed over: negative infinity must still be
      // refused by uint64. Asking is_floatnum() first keeps floatnum() to values that are floats.
      if (std::strcmp(type, "uint64") == 0 && value.is_floatnum() && value.floatnum() == -1e300)
        continue;  // a negative float stores 0 in uint64
      conversion_t c = convert_by_name(type, value);
      EXPECT_FALSE(c.converted) << type << " <- " << value.show(true);
      EXPECT_TRUE(same_value(c.read_back, num(7))) << type << " <- " << value.show(true);
    }
}

TEST(Generic, ConvertingOutReleasesWhatOutHeld) {
  // The counter is shared by the tests of the process, so the test compares against its value at
  // the start.
  int const deleted = probe_t::deleted;
  // This is the probe's only reference, so overwriting out must delete the probe at once, without
  // a collection.
  qo_element_t out = obj(new probe_t);
  short const slot = -3;
  EXPECT_TRUE(generic::general_convert(slot, out));
  EXPECT_EQ(probe_t::deleted, deleted + 1);
  EXPECT_TRUE(same_value(out, num(-3)));
}

TEST(Generic, EmptyValues) {
  // Emptiness is judged on the slot after conversion, not on the value given: 256 wraps to 0 in
  // int8 and is empty there, but not in int32. Both zeros of float are empty, while NaN and 1e-300
  // are not. For general slots nil and the empty list are empty, but #f and none are not.
  struct row {
    char const* type;
    qo_element_t value;
    bool empty;
  } const rows[] = {
      {"int8", num(0), true},          {"uint64", num(0), true},
      {"int32", num(256), false},       {"int8", num(256), true},  // stores 0
      {"float", real(0.0), true},       {"float", real(-0.0), true},
      {"float", real(std::nan("")), false},
      {"float", real(1e-300), false},   {"symbol", qo_element_t(), true},
      {"symbol", symb("a"), false},     {"general", qo_element_t(), true},
      {"general", qo_element_t().scheme_nil(), true},
      {"general", qo_element_t().f(), false},
      {"general", qo_element_t().none(), false},
  };
  for (row const& r : rows) {
    // Catches a row whose type name matches no registered type, which would otherwise pass without
    // checking anything.
    bool seen = false;
    [&]<class... T>(generic::type_list<T...>) {
      (
          [&] {
            if (std::strcmp(generic::name_of_type<T>(), r.type) != 0) return;
            T slot{};
            // A failed ASSERT leaves just the inner lambda, before seen is set, so the check after
            // the fold fails as well.
            ASSERT_TRUE(generic::native_convert(r.value, slot));
            EXPECT_EQ(generic::empty(slot), r.empty) << r.type << " " << r.value.show(true);
            seen = true;
          }(),
          ...);
    }(generic::element_types());
    EXPECT_TRUE(seen) << r.type;
  }
}

// Slots that hold counted references to probes, and the probes with a
// reference of the test's own each.
struct GeneralSlots : ::testing::Test {
  static constexpr int N = 4;
  std::vector<QoSmartPointer<probe_t>> probes;
  std::vector<qo_element_t> slots;

  void SetUp() override {
    // Each probe ends up with two references, one from probes and one from slots, so all(2)
    // describes the untouched state.
    for (int i = 0; i < N; ++i) {
      probes.emplace_back(new probe_t);
      slots.push_back(obj(probes.back()));
    }
  }
  std::vector<uint64_t> counts() const {
    std::vector<uint64_t> c;
    for (auto const& p : probes) c.push_back(p->get_refcount());
    return c;
  }
  // The parentheses matter: they ask for N copies of n, where braces would give a list of the two
  // numbers.
  static std::vector<uint64_t> all(uint64_t n) { return std::vector<uint64_t>(N, n); }
};

TEST_F(GeneralSlots, ClearReleasesEveryReference) {
  generic::clear(slots.data(), N);
  EXPECT_EQ(counts(), all(1));
  for (auto const& s : slots) EXPECT_TRUE(s.nullp());
}

TEST_F(GeneralSlots, ClearByCountsOrClears) {
  // The empty list clears; nil releases every old reference.
  generic::clear_by(slots.data(), 2, qo_element_t().scheme_nil());
  // Only the first two slots were in the range, so probes 0 and 1 keep just the test's own
  // reference.
  EXPECT_EQ(counts(), (std::vector<uint64_t>{1, 1, 2, 2}));
  EXPECT_EQ(slots[0].elem_type, QO_NIL);
  // A value taken from the range itself fills every slot.
  generic::clear_by(slots.data(), N, slots[3]);
  // The old references to probes 0 to 2 are gone. Probe 3 has four slots and the test's own
  // reference, 4 + 1 = 5, although its source slot was itself overwritten.
  EXPECT_EQ(counts(), (std::vector<uint64_t>{1, 1, 1, 5}));
  generic::clear_by(slots.data(), N, qo_element_t());
  EXPECT_EQ(counts(), all(1));
}

// The raw operations forget references that moved elsewhere; nothing is counted.
TEST_F(GeneralSlots, RawOperationsCountNothing) {
  std::vector<qo_element_t> moved(N);
  generic::relocate<qo_element_t>(moved.data(), slots.data(), N);
  // After the relocation both vectors show the same bytes, but moved now owns the references. The
  // old slots must be wiped without counting, or the two vectors' destructors would drop each
  // reference twice.
  generic::lowlevel_clear(slots.data(), 2);
  generic::invalidate(slots.data() + 2, 2);
  EXPECT_EQ(counts(), all(2));
  for (auto const& s : slots) EXPECT_EQ(s.elem_type, QO_NIL);
  for (int i = 0; i < N; ++i) EXPECT_EQ(moved[i].get_dynamic(), probes[i]);

  // Two ways of exchanging a pair: afterwards moved holds probes 1, 0, 3, 2.
  generic::swap(moved[0], moved[1]);
  generic::_memswp(moved[2], moved[3]);
  EXPECT_EQ(counts(), all(2));
  EXPECT_EQ(moved[0].get_dynamic(), probes[1]);
  EXPECT_EQ(moved[3].get_dynamic(), probes[2]);

  // A stale slot shows bytes whose reference another slot owns: a raw store
  // into it takes one reference and drops none, a raw reset drops none.
  generic::relocate<qo_element_t>(&slots[0], &moved[3], 1);
  generic::safe_assign(slots[0], moved[1]);
  // Probe 0 gained the reference stored in slots[0]. Probe 2, whose bytes were lying there, lost
  // none.
  EXPECT_EQ(counts(), (std::vector<uint64_t>{3, 2, 2, 2}));
  generic::relocate<qo_element_t>(&slots[1], &moved[3], 1);
  __lowlevel_clear(&slots[1]);
  EXPECT_EQ(slots[1].elem_type, QO_NIL);
  EXPECT_EQ(counts(), (std::vector<uint64_t>{3, 2, 2, 2}));
}

TEST_F(GeneralSlots, CopyRegionTakesOneReferencePerCopy) {
  std::vector<qo_element_t> copy(N);
  generic::copy_region(copy.data(), slots.data(), N);
  EXPECT_EQ(counts(), all(3));
  generic::__clear_by(copy.data(), N, slots[0]);
  // The fill drops the copies' references, taking each count from 3 back to 2, and then probe 0 is
  // held by four more slots: 2 + 4 = 6.
  EXPECT_EQ(counts(), (std::vector<uint64_t>{6, 2, 2, 2}));
}

TEST(Generic, PlainSlotRanges) {
  double d[3] = {1.5, 2.5, 3.5};
  generic::clear_by(d, 3, -0.0);  // an empty fill clears: +0.0
  // -0.0 == 0.0 holds, so the sign bit has to be checked separately.
  for (double x : d) EXPECT_TRUE(x == 0.0 && !std::signbit(x));
  generic::clear_by(d, 3, 4.0);
  for (double x : d) EXPECT_EQ(x, 4.0);
  generic::invalidate(d, 3);  // plain slots have nothing to forget
  EXPECT_EQ(d[1], 4.0);
  generic::lowlevel_clear(d, 2);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[2], 4.0);

  char const* s[2] = {qo_symbol_get("a"), qo_symbol_get("b")};
  char const* t[2] = {};
  generic::copy_region(t, s, 2);
  EXPECT_EQ(t[1], qo_symbol_get("b"));
  generic::swap(t[0], t[1]);
  EXPECT_EQ(t[0], qo_symbol_get("b"));
  generic::clear(t, 2);
  EXPECT_EQ(t[0], nullptr);
  // On a symbol slot this leaves the value alone, whereas on a general slot it writes nil, as
  // RawOperationsCountNothing shows.
  __lowlevel_clear(&s[0]);
  EXPECT_EQ(s[0], qo_symbol_get("a"));

  long long i[3] = {1, 2, 3};
  generic::safe_assign(i[0], i[2]);
  // The array is 3, 2, 3 after the assignment, and the fill with 0 clears its last two slots.
  generic::__clear_by(i + 1, 2, 0LL);
  EXPECT_EQ(i[0], 3);
  EXPECT_EQ(i[2], 0);
}

TEST(Generic, CollectorAndIsolatorHooks) {
  // Of the types tried here, only the general slot can hold references to collected objects, so
  // only it asks for marking and isolation.
  EXPECT_TRUE(generic::need_gc_mark<qo_element_t>());
  EXPECT_FALSE(generic::need_gc_mark<double>());
  EXPECT_FALSE(generic::need_gc_mark<char const*>());
  EXPECT_FALSE(generic::need_gc_mark<unsigned char>());
  qo_element_t v;
  char const* s = nullptr;
  long long i = 0;
  EXPECT_TRUE(_need_isolation(v));
  EXPECT_FALSE(_need_isolation(s));
  EXPECT_FALSE(_need_isolation(i));
}

// A store that owns general slots: marks them and cuts them through the hooks.
struct store_t : qo_base_t {
  qo_element_t slots[2];
  int get_object_size() const override { return sizeof(store_t); }
  // A collection finds the objects in the slots through this method; an object held by the store
  // alone would be freed if its slot were not marked.
  void gc_work() override {
    for (qo_element_t const& s : slots) generic::gc_mark(s);
  }
  void _isolate(Isolator& iso) override { generic::unbind_range(slots, 2, iso); }
};

TEST(Generic, AStoreMarksItsSlots) {
  int const deleted = probe_t::deleted;
  // The guard makes the store reachable for the collector, so the probe's survival depends on
  // gc_work alone.
  QoSmartGuardedPointer<store_t> store(new store_t);
  store->slots[1] = obj(new probe_t);
  Qo::gc();
  EXPECT_EQ(probe_t::deleted, deleted);
  // The probe goes at once, which shows that the collection left its count at one.
  store->slots[1].nil();
  EXPECT_EQ(probe_t::deleted, deleted + 1);
}

// Freeing a long chain of stores through their slots takes constant stack.
TEST(Generic, AChainOfStoresIsFreedWithoutRecursion) {
  size_t const live = GCAdmin.size();
  qotest::run_with_stack(256 * 1024, [] {
    QoSmartPointer<store_t> head(new store_t);
    for (int i = 0; i < 100000; ++i) {
      store_t* s = new store_t;
      s->slots[0] = obj(head);
      s->slots[1] = num(i);
      // The slot took its reference to the old head above, so giving up head's own here does not
      // free the chain.
      head = s;
    }
    // Drops the sole outside reference to 100001 stores. With 256 KB of stack there are under
    // three bytes per store, so one nested call per link could not fit.
    head = nullptr;
  });
  EXPECT_EQ(GCAdmin.size(), live);
}

}  // namespace
