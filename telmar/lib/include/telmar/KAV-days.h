// KAV-days: day numbers, the count of days since 1 January of year 1 of the proleptic Gregorian
// calendar (day 0): 1970-01-01 is 719162, 2000-01-01 is 730119.
//
// Any int arguments are accepted: the arithmetic is 64-bit and a result beyond int is the nearest
// int. Dates of the years 1 to 9999 round-trip exactly.
#ifndef TELMAR_KAV_DAYS_H
#define TELMAR_KAV_DAYS_H

#include <ctime>
#include <string>

class Days {
 public:
  // Day number of year y, month m (1-12) and day d (1-31).
  static int days(int y, int m, int d);
  // Day number of the date that strdate_parse reads from text; a text without a date reads as
  // year, month and day 0, which gives days(0, 0, 0).
  static int days(const std::string& text);
  // Day number of today in local time.
  static int days();

  // Year, month and day of day number n, each stored through its pointer when that is not null.
  static void decode_from_days(int n, int* y, int* m, int* d);
  // The date of day number n as strdate_pack writes it, with the weekday mark when weekday is set.
  static std::string decode_from_days(int n, bool weekday);
};

// The current time of the library's date functions (Days::days(), the log's time stamps, the
// temporary file names): time() unless a source was set. Test seam: set_wall_clock(source)
// replaces it, null restores it.
using WallClock = std::time_t (*)();
void set_wall_clock(WallClock source);
std::time_t wall_clock();

#endif  // TELMAR_KAV_DAYS_H
