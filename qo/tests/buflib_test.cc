/*
 * Checks the in-place swap, rotate and reverse templates on plain numbers and on reference-counted
 * elements. A case pairs a starting run and an operation with the expected run; verify builds the
 * run, has apply_case perform the operation, then compares the numbers and the counts. Both a
 * hand-written table and a sweep over every small shape go through that path, the sweep with
 * expected runs worked out by separate means. A last test calls the templates directly on other
 * element types.
 */
#include "qo/buflib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qo/pointer.h"
#include "qo/string.h"
#include "test_support.h"

namespace {

using values_t = std::vector<int>;

// A run of slots of exactly its length (so a sanitizer sees any access past
// it) holding the given numbers; a general run holds them as distinct
// strings, each also held by the run's keepers.
template <class T> struct run_t {
  long long n;
  std::unique_ptr<T[]> slots;
  // Stays empty for plain types. For general ones it keeps every string alive even if an operation
  // loses a slot's count, so the run can still be read back and the loss reported.
  std::vector<QoSmartPointer<qo_string_t>> keepers;

  explicit run_t(values_t const& values)
      : n(static_cast<long long>(values.size())), slots(new T[values.size()]) {
    for (long long i = 0; i < n; ++i) {
      // The branch must be chosen at compile time, since the code for one kind of slot does not
      // compile for the other.
      if constexpr (generic::is_general<T>) {
        keepers.emplace_back(new qo_string_t(std::to_string(values[i]).c_str(), true));
        slots[i] = qotest::obj(keepers.back());
      } else {
        slots[i] = values[i];
      }
    }
  }
  // Turns general slots back into numbers, so one expected list serves both kinds of run.
  values_t values() const {
    values_t v;
    for (long long i = 0; i < n; ++i) {
      if constexpr (generic::is_general<T>)
        v.push_back(std::stoi(dynamic_cast<qo_string_t*>(slots[i].get_dynamic())->c_str()));
      else
        v.push_back(slots[i]);
    }
    return v;
  }
  // Every string is held by its keeper and by exactly one slot.
  bool counts_unchanged() const {
    // A string dropped from its slot would stand at 1 and one held by two slots at 3. With no
    // keepers all_of is true, so plain runs pass.
    return std::all_of(keepers.begin(), keepers.end(),
                       [](auto const& k) { return k->get_refcount() == 2; });
  }
};

enum op_t { ADJACENT, REGIONS, ROTATE, REVERSE, PAIR };

struct case_t {
  values_t run;
  op_t op;
  // Operands whose meaning depends on op; those an operation does not read are left 0 in the
  // table.
  long long a, b, c, d;
  values_t expected;
};

// ADJACENT: blocks of a and b slots; REGIONS: a slots at b and c slots at d;
// ROTATE by a; PAIR: slots a and b.
template <class T> void apply_case(case_t const& k, T* p, long long n) {
  // Three overloads of swap are reached here, told apart by their arguments. REGIONS 1, 0, 2, 3 on
  // 1..6 exchanges {1} at slot 0 with {4, 5} at slot 3; the gap {2, 3} shifts by one, giving 4 5 2
  // 3 1 6.
  switch (k.op) {
    case ADJACENT: buflib::swap(p, k.a, k.b); break;
    case REGIONS: buflib::swap(p + k.b, k.a, p + k.d, k.c); break;
    case ROTATE: buflib::rotate(p, n, k.a); break;
    case REVERSE: buflib::reverse(p, n); break;
    case PAIR: buflib::swap(p[k.a], p[k.b]); break;
  }
}

template <class T> void verify(case_t const& k, std::string const& what) {
  run_t<T> run(k.run);
  apply_case(k, run.slots.get(), run.n);
  EXPECT_EQ(run.values(), k.expected) << what;
  EXPECT_TRUE(run.counts_unchanged()) << what;
}

long long const MIN = std::numeric_limits<long long>::min();
long long const MAX = std::numeric_limits<long long>::max();
// The table copies these when it is initialised, so they must stay defined above it.
values_t const V4 = {1, 2, 3, 4}, V6 = {1, 2, 3, 4, 5, 6}, V7 = {1, 2, 3, 4, 5, 6, 7};

// Positive rotation moves elements towards the end, modulo the length. MIN is a multiple of 4 and
// leaves V4 alone; on 3 slots it amounts to one step right. MAX is 3 modulo 4, the same as one
// step left. MIN has no positive counterpart in long long, so an implementation cannot simply
// negate it.
case_t const cases[] = {
    {V4, ADJACENT, 3, 1, 0, 0, {4, 1, 2, 3}},
    {V4, ADJACENT, 1, 3, 0, 0, {2, 3, 4, 1}},
    {V4, ADJACENT, 2, 2, 0, 0, {3, 4, 1, 2}},
    {V7, ADJACENT, 5, 2, 0, 0, {6, 7, 1, 2, 3, 4, 5}},
    {V7, ADJACENT, 2, 5, 0, 0, {3, 4, 5, 6, 7, 1, 2}},
    {V7, ADJACENT, 4, 3, 0, 0, {5, 6, 7, 1, 2, 3, 4}},
    {V4, ADJACENT, 0, 4, 0, 0, V4},
    {V4, ADJACENT, 4, 0, 0, 0, V4},
    {V6, REGIONS, 1, 0, 2, 3, {4, 5, 2, 3, 1, 6}},
    {V6, REGIONS, 2, 0, 1, 4, {5, 3, 4, 1, 2, 6}},
    {V6, REGIONS, 0, 0, 2, 2, {3, 4, 1, 2, 5, 6}},
    {V6, REGIONS, 2, 1, 0, 5, {1, 4, 5, 2, 3, 6}},
    {V6, REGIONS, 2, 0, 2, 2, {3, 4, 1, 2, 5, 6}},
    {V6, REGIONS, 2, 0, 2, 4, {5, 6, 3, 4, 1, 2}},
    {V4, ROTATE, 1, 0, 0, 0, {4, 1, 2, 3}},
    {V4, ROTATE, -1, 0, 0, 0, {2, 3, 4, 1}},
    {V4, ROTATE, 4, 0, 0, 0, V4},
    {V4, ROTATE, -4, 0, 0, 0, V4},
    {V4, ROTATE, 6, 0, 0, 0, {3, 4, 1, 2}},
    {V4, ROTATE, 2, 0, 0, 0, {3, 4, 1, 2}},
    {V4, ROTATE, MIN, 0, 0, 0, V4},
    {V4, ROTATE, 0, 0, 0, 0, V4},
    {V4, ROTATE, MAX, 0, 0, 0, {2, 3, 4, 1}},
    {{1, 2, 3}, ROTATE, MIN, 0, 0, 0, {3, 1, 2}},
    {{1, 2, 3, 4, 5}, REVERSE, 0, 0, 0, 0, {5, 4, 3, 2, 1}},
    {V4, REVERSE, 0, 0, 0, 0, {4, 3, 2, 1}},
    {V4, PAIR, 0, 3, 0, 0, {4, 2, 3, 1}},
    {V4, PAIR, 2, 2, 0, 0, V4},
    // Runs of 0 and 1 slots stay as they are.
    {{}, ADJACENT, 0, 0, 0, 0, {}},
    {{}, REGIONS, 0, 0, 0, 0, {}},
    {{}, ROTATE, 3, 0, 0, 0, {}},
    {{}, ROTATE, MIN, 0, 0, 0, {}},
    {{}, REVERSE, 0, 0, 0, 0, {}},
    {{9}, ADJACENT, 1, 0, 0, 0, {9}},
    {{9}, ADJACENT, 0, 1, 0, 0, {9}},
    {{9}, REGIONS, 1, 0, 0, 1, {9}},
    {{9}, REGIONS, 0, 0, 1, 0, {9}},
    {{9}, ROTATE, -5, 0, 0, 0, {9}},
    {{9}, ROTATE, MIN, 0, 0, 0, {9}},
    {{9}, REVERSE, 0, 0, 0, 0, {9}},
    {{9}, PAIR, 0, 0, 0, 0, {9}},
};

TEST(Buflib, CasesOnPlainAndGeneralRuns) {
  for (size_t i = 0; i < std::size(cases); ++i) {
    verify<int>(cases[i], "int32 case " + std::to_string(i));
    verify<qo_element_t>(cases[i], "general case " + std::to_string(i));
  }
}

// Each value equals its starting index, so a wrong result shows where an element came from.
values_t iota(int n) {
  values_t v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Every shape up to a small size, against a model built from whole blocks.
template <class T> void check_every_shape(int limit) {
  for (int total = 0; total <= limit; ++total) {
    values_t v = iota(total);
    for (int n = 0; n <= total; ++n) {
      values_t expected = v;
      // Exchanging adjacent blocks of n and total - n is the same as rotating left by n.
      std::rotate(expected.begin(), expected.begin() + n, expected.end());
      verify<T>({v, ADJACENT, n, total - n, 0, 0, expected}, "adjacent " + std::to_string(n) + "+" +
                                                                std::to_string(total - n));
    }
    for (int n = 0; n <= total; ++n)
      for (int m = 0; n + m <= total; ++m) {
        // The two regions and the gap between them fill the run. For total 4, n 1, m 2 the gap is
        // 1, and 0 1 2 3 becomes 2 3 1 0.
        int g = total - n - m;
        values_t expected(v.begin() + n + g, v.end());
        expected.insert(expected.end(), v.begin() + n, v.begin() + n + g);
        expected.insert(expected.end(), v.begin(), v.begin() + n);
        verify<T>({v, REGIONS, n, 0, m, n + g, expected},
                 "regions " + std::to_string(n) + " " + std::to_string(g) + " " + std::to_string(m));
      }
    // Goes one step beyond two full turns in both directions.
    for (int k = -2 * total - 1; k <= 2 * total + 1; ++k) {
      values_t expected(total);
      // The remainder of a negative number is negative in C++, hence the added total: i 0, k -1,
      // total 4 gives -1, then 3. With total 0 the loop does not run, so nothing divides by zero.
      for (int i = 0; i < total; ++i) expected[((i + k) % total + total) % total] = v[i];
      verify<T>({v, ROTATE, k, 0, 0, 0, expected}, "rotate " + std::to_string(total) + " by " +
                                                      std::to_string(k));
    }
    values_t reversed(v.rbegin(), v.rend());
    verify<T>({v, REVERSE, 0, 0, 0, 0, reversed}, "reverse " + std::to_string(total));
  }
}

TEST(Buflib, EveryShapeOnPlainRuns) { check_every_shape<int>(16); }
TEST(Buflib, EveryShapeOnGeneralRuns) { check_every_shape<qo_element_t>(8); }

// The other plain widths go through the same code; one pass each.
TEST(Buflib, OtherElementTypes) {
  unsigned char b[5] = {1, 2, 3, 4, 5};
  buflib::rotate(b, 5, 2);
  EXPECT_EQ(values_t(b, b + 5), (values_t{4, 5, 1, 2, 3}));
  double d[3] = {1.5, 2.5, 3.5};
  // One-slot regions around a one-slot gap, so the outer two change places.
  buflib::swap(d, 1, d + 2, 1);
  EXPECT_EQ(d[0], 3.5);
  EXPECT_EQ(d[2], 1.5);
  char const* s[3] = {"a", "b", "c"};
  buflib::reverse(s, 3);
  EXPECT_STREQ(s[0], "c");
  // All 64 bits are set, a value that a detour through a double would change.
  unsigned long long u[4] = {1, 2, 3, ~0ULL};
  buflib::swap(u, 3, 1);
  EXPECT_EQ(u[0], ~0ULL);
  EXPECT_EQ(u[3], 3u);
}

}  // namespace
