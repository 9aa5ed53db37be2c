#include "telmar/KAV-days.h"

#include <atomic>
#include <climits>

#include "telmar/KAV-wrapper.h"

namespace {

std::atomic<WallClock> clock_source{nullptr};

// The day number in 64 bits, by the library's formula (division truncating toward zero).
long long day_number(long long y, long long m, long long d) {
  if (m <= 2)
    y -= 1;
  else
    d -= 367;
  const long long m1 = m - 1;
  if (m1 & 9) d += 1;
  return 365 * y + y / 4 - y / 100 + y / 400 + 30 * m1 + m1 / 2 + d - 1;
}

int clamp_to_int(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

}  // namespace

int Days::days(int y, int m, int d) { return clamp_to_int(day_number(y, m, d)); }

int Days::days(const std::string& text) {
  int y, m, d;
  strdate_parse(text, &y, &m, &d, nullptr);
  return days(y, m, d);
}

int Days::days() {
  const std::time_t now = wall_clock();
  std::tm tm;
  if (!localtime_r(&now, &tm)) return 0;
  return days(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void Days::decode_from_days(int n, int* y, int* m, int* d) {
  // The year from an estimate (146097 days in 400 years), moved by a step or two until the year
  // begins on or before day n and the next one after it.
  long long year = 400LL * n / 146097 + 1;
  while (n < day_number(year, 1, 1)) --year;
  while (n >= day_number(year + 1, 1, 1)) ++year;
  int month = 12;
  while (n - day_number(year, month, 0) <= 0) --month;
  if (y) *y = static_cast<int>(year);
  if (m) *m = month;
  if (d) *d = static_cast<int>(n - day_number(year, month, 0));
}

std::string Days::decode_from_days(int n, bool weekday) {
  int y, m, d;
  decode_from_days(n, &y, &m, &d);
  return strdate_pack(y, m, d, weekday);
}

void set_wall_clock(WallClock source) { clock_source.store(source); }

std::time_t wall_clock() {
  const WallClock source = clock_source.load();
  return source ? source() : std::time(nullptr);
}
