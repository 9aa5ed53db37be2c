/*
 * Checks the conversion between Gregorian dates and consecutive day numbers, where 1 January of
 * year 1 is 0, and the texts made from dates and times. Most tests are pure arithmetic; those
 * about today or local time also fix the zone, and the wall clock where it is read, because the
 * answer is the local date.
 */
#include "telmar/KAV-days.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include "support_env.h"
#include "telmar/KAV-wrapper.h"

namespace {

// 2008-05-13 09:30:00 UTC.
std::time_t may_13_2008() { return 1210671000; }

// Installs a wall clock for one test and restores time() after it.
class ClockAt {
 public:
  explicit ClockAt(WallClock clock) { set_wall_clock(clock); }
  ~ClockAt() { set_wall_clock(nullptr); }
};

TEST(Days, Numbers) {
  EXPECT_EQ(Days::days(1, 1, 1), 0);
  EXPECT_EQ(Days::days(1970, 1, 1), 719162);
  EXPECT_EQ(Days::days(2000, 1, 1), 730119);
  // 2000 is divisible by 400 and has a 29 February, so the gap is 2; 1900 is not, so it is 1.
  EXPECT_EQ(Days::days(2000, 3, 1) - Days::days(2000, 2, 28), 2);
  EXPECT_EQ(Days::days(1900, 3, 1) - Days::days(1900, 2, 28), 1);
  EXPECT_EQ(Days::days(9999, 12, 31), 3652058);
  EXPECT_EQ(Days::days("2000/1/1"), 730119);
  // A text without a date reads as year, month and day 0.
  EXPECT_EQ(Days::days("no date"), Days::days(0, 0, 0));
}

// The expected number grows by one per date, so a gap or a repeat anywhere in years 1 to 9999
// shows at once. ASSERT stops at the first mismatch instead of reporting millions.
TEST(Days, DecodeGivesBackEveryDate) {
  int expected = 0;
  const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int y = 1; y <= 9999; ++y) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    for (int m = 1; m <= 12; ++m) {
      const int length = month_days[m - 1] + (m == 2 && leap);
      for (int d = 1; d <= length; ++d, ++expected) {
        ASSERT_EQ(Days::days(y, m, d), expected) << y << "/" << m << "/" << d;
        int yy = 0, mm = 0, dd = 0;
        Days::decode_from_days(expected, &yy, &mm, &dd);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << expected;
      }
    }
  }
  EXPECT_EQ(Days::decode_from_days(Days::days(2008, 3, 5), true), "2008/03/05(\x90\x85)");
  // The year is not padded, while month and day take two digits.
  EXPECT_EQ(Days::decode_from_days(0, false), "1/01/01");
  // Null outputs must be accepted; there is no result to compare.
  Days::decode_from_days(1000, nullptr, nullptr, nullptr);
}

// Dates beyond the int range stick at INT_MAX or INT_MIN instead of wrapping round.
TEST(Days, BadInputIsClamped) {
  EXPECT_EQ(Days::days(INT_MAX, 12, 31), INT_MAX);
  EXPECT_EQ(Days::days(INT_MIN, 1, 1), INT_MIN);
  EXPECT_EQ(Days::days(2000, INT_MAX, INT_MAX), INT_MAX);
  EXPECT_EQ(Days::days("99999999999/12/31"), INT_MAX);
  for (int n : {INT_MIN, INT_MIN + 1, -1000000, -1, INT_MAX - 1, INT_MAX}) {
    int y = 0, m = 0, d = 0;
    Days::decode_from_days(n, &y, &m, &d);
    EXPECT_TRUE(m >= 1 && m <= 12) << n;
    EXPECT_GE(d, 1) << n;
    // Even at the ends of the int range, decoding must give a date that encodes back to the same
    // number.
    EXPECT_EQ(Days::days(y, m, d), n) << n;
  }
}

TEST(Days, Today) {
  ScopedTz utc("UTC");
  ClockAt clock(may_13_2008);
  EXPECT_EQ(Days::days(), Days::days(2008, 5, 13));
  ScopedTz tokyo("JST-9");  // 18:30 there, the same day
  EXPECT_EQ(Days::days(), Days::days(2008, 5, 13));
  ScopedTz honolulu("HST10");  // 23:30 of the day before
  EXPECT_EQ(Days::days(), Days::days(2008, 5, 12));
}

TEST(Days, LocalDateAndTimeTexts) {
  ScopedTz utc("UTC");
  EXPECT_EQ(strdate_pack(static_cast<long>(may_13_2008()), true), "2008/05/13(\x89\xCE)");
  EXPECT_EQ(strdate_pack(static_cast<long>(may_13_2008()), false), "2008/05/13");
  EXPECT_EQ(strtime_pack(static_cast<long>(may_13_2008())), "09:30");
  // The same instant, nine hours later on the local clock: 09:30 becomes 18:30.
  ScopedTz tokyo("JST-9");
  EXPECT_EQ(strtime_pack(static_cast<long>(may_13_2008())), "18:30");
}

}  // namespace
