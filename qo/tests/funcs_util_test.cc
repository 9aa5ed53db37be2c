/*
 * Checks the clock and random-number built-ins, the alist and plist groups, and the order in which
 * the groups register their functions. Built-ins with several answers go through values, which
 * collects the main result and then the extra ones from the evaluator's stack. The random tests
 * use draws, which seeds first so that a sequence can be repeated.
 */
#include <ctime>
#include <iterator>

#include "funcs_test_support.h"
#include "qo/builtin.h"

using qotest::flo;
using qotest::num;
using qotest::str;
using qotest::sym;

namespace {

class UtilBuiltins : public qotest::FuncsTest {
 protected:
  // (name args...) with its extra values, as values::list shows them.
  std::vector<qo_element_t> values(char const* name, std::vector<qo_element_t> args) {
    // Unlike FuncsTest::result, this passes true as the last argument of funcall, and it reads the
    // extra values before clearing them, so none are left for a later call.
    qo_element_t fn = ev.symbol_function(sym(name));
    std::vector<qo_element_t> out{ev.funcall(fn, static_cast<int>(args.size()), args.data(), true)};
    for (int i = 0; i < ev.stack.aux_values_length(); ++i)
      out.push_back(*ev.stack.aux_value_get(i));
    ev.stack.clear_aux_values();
    return out;
  }
  std::vector<long long> draws(long long seed, int n) {
    call("srand", {num(seed)});
    std::vector<long long> out;
    for (int i = 0; i < n; ++i) out.push_back(result("rand", {}).integer());
    return out;
  }
};

TEST_F(UtilBuiltins, GroupsAreBoundInOrder) {
  struct group_t {
    qo_builtin_group_t group;
    std::vector<char const*> names;
  };
  group_t const groups[] = {{QO_FUNCS_UTIL, {"time", "time*", "srand", "rand", "rand*"}},
                            {QO_FUNCS_ALIST, {"assoc"}},
                            {QO_FUNCS_PLIST, {"unkoman"}}};
  for (group_t const& g : groups) {
    std::list<func_register_t> const& list = __qo_funcs(g.group);
    // This has to be an ASSERT: the loop below advances entry once per name with no check for the
    // end of the list.
    ASSERT_EQ(list.size(), g.names.size());
    auto entry = list.begin();
    for (char const* name : g.names) {
      EXPECT_STREQ(entry->name, name);
      EXPECT_EQ(ev.symbol_function(sym(name)).get_sysfunc(), entry->funcp) << name;
      ++entry;
    }
  }
}

// Seconds of the precise real-time clock the built-ins read; std::time may read a coarser
// clock that lags it by a tick, across a second boundary.
long long realtime_seconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST_F(UtilBuiltins, TimeIsTheClockInSecondsAndMicroseconds) {
  // The calls are bracketed by two readings of the same clock, so the seconds must fall between
  // before and after, inclusive.
  long long before = realtime_seconds();
  std::vector<qo_element_t> t = values("time", {num(1), str("ignored")});
  double exact = result("time*", {}).floatnum();
  long long after = realtime_seconds();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_GE(t[0].integer(), before);
  EXPECT_LE(t[0].integer(), after);
  EXPECT_GE(t[1].integer(), 0);
  EXPECT_LT(t[1].integer(), 1000000);
  // time* is called after time, so it can't be earlier than the seconds and microseconds joined
  // together.
  EXPECT_GE(exact, static_cast<double>(t[0].integer()) + t[1].integer() / 1e6);
  // after is cut to whole seconds: if it is 100, exact may be 100.7, so the bound is after + 1.
  EXPECT_LT(exact, static_cast<double>(after + 1));
}

TEST_F(UtilBuiltins, RandDrawsOneSeededSequence) {
  std::vector<long long> seven = draws(7, 50);
  EXPECT_EQ(draws(7, 50), seven);
  // 4294967303 is 2^32 + 7, so its low 32 bits are 7 and the sequence is that of seed 7.
  EXPECT_EQ(draws(4294967303LL, 50), seven);  // only the low 32 bits seed
  EXPECT_NE(draws(8, 50), seven);
  for (long long r : seven) {
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 32767);
  }
  std::vector<qo_element_t> r = values("rand", {});
  ASSERT_EQ(r.size(), 2u);
  // The second value of rand is the largest possible draw, which lets a caller scale the first.
  EXPECT_EQ(r[1].integer(), 32767);
  EXPECT_EQ(call("srand", {num(7)}), "nil");
}

TEST_F(UtilBuiltins, RandStarIsTheNextDrawStrictlyInsideTheUnitInterval) {
  std::vector<long long> seven = draws(7, 20);
  // draws has already used up 20 numbers, so the seed is set again to make rand* start from the
  // same first draw.
  call("srand", {num(7)});
  for (long long r : seven) {
    double x = result("rand*", {}).floatnum();
    // Adding 0.5 keeps both ends out: a draw of 0 gives 0.5 / 32768, above 0, and 32767 gives
    // 32767.5 / 32768, below 1.
    EXPECT_DOUBLE_EQ(x, (r + 0.5) / 32768);
    EXPECT_GT(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
}

TEST_F(UtilBuiltins, CountsAndKinds) {
  run({
      {"rand", {num(1)}, "error: too many arguments specified"},
      {"rand*", {num(1)}, "error: too many arguments specified"},
      {"srand", {flo(1.5)}, "error: arg(1) 1.500000 isn't integer"},
      {"srand", {}, "error: too few arguments specified"},
      {"srand", {num(1), num(2)}, "error: too many arguments specified"},
      {"assoc", {}, "#t"},
      {"assoc", {num(1), str("x")}, "#t"},
      {"unkoman", {}, "#t"},
      {"unkoman", {qo_element_t()}, "#t"},
  });
}

}  // namespace
