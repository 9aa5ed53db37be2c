/*
 * Runs compute_tax on rows of price, mode and rate and compares both results. Mode 1 splits a
 * price that includes tax into net price and tax. Mode 2 keeps the price and works out the tax on
 * it, dropping the fraction: 999 at 0.08 is 79.92, so 79.
 */
#include "telmar/tax.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

struct Case {
  int price, mode;
  double rate;
  int new_price, new_tax;
};

void check(const Case& c) {
  // -7 stands for a tax that was not written; rows that expect it show the call left it alone.
  int price = c.price, tax = -7;
  compute_tax(&price, &tax, c.mode, c.rate);
  EXPECT_EQ(price, c.new_price) << c.price << " mode " << c.mode << " rate " << c.rate;
  EXPECT_EQ(tax, c.new_tax) << c.price << " mode " << c.mode << " rate " << c.rate;
}

TEST(Tax, Computes) {
  // For 105 at 0.08, 105 / 1.08 is about 97.2, rounded up to 98, which leaves 7.
  const Case cases[] = {
      {1050, 1, 0.05, 1000, 50},
      {1000, 2, 0.05, 1000, 50},
      {1051, 1, 0.05, 1001, 50},   // the smallest net price whose tax covers the rest
      {105, 1, 0.08, 98, 7},
      {0, 1, 0.05, 0, 0},
      {-1050, 1, 0.05, -1000, -50},
      {999, 2, 0.08, 999, 79},
      {1000, 3, 0.05, 1000, -7},   // another mode changes nothing
      {INT_MAX, 1, 1.0, 1073741824, 1073741823},
  };
  for (const Case& c : cases) check(c);
}

TEST(Tax, BadRatesAndResultsChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A rate of -1.0 would make the divisor 1 + rate zero.
  const Case cases[] = {
      {1050, 1, -1.0, 1050, -7},
      {1050, 1, -2.0, 1050, -7},
      {1050, 1, nan, 1050, -7},
      {1050, 1, inf, 1050, -7},
      {1050, 1, -inf, 1050, -7},
      {1050, 2, nan, 1050, -7},
      {1050, 2, inf, 1050, -7},
      {INT_MAX, 1, -0.5, INT_MAX, -7},   // the net price would be beyond int
      {INT_MAX, 2, 1.5, INT_MAX, -7},    // the tax would be beyond int
      {INT_MIN, 2, 2.0, INT_MIN, -7},
      {1, 1, 1e300, 1, -7},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
