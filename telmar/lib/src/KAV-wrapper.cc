#include "telmar/KAV-wrapper.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/toolkit/text.h"
#include "telmar/texts.h"

namespace {

const char* const weekday_marks[7] = {
    telmar::texts::weekday_sun, telmar::texts::weekday_mon, telmar::texts::weekday_tue,
    telmar::texts::weekday_wed, telmar::texts::weekday_thu, telmar::texts::weekday_fri,
    telmar::texts::weekday_sat,
};

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The number at the start of text as atoi reads it (blanks, a sign, digits; 0 when there is
// none), a number beyond int giving the nearest int.
int to_int(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Weekday number of a date, 0 (Sunday) to 6 (Saturday), for any year, month and day.
int weekday(int y, int m, int d) {
  long long yy = y, mm = m;
  if (m <= 2) {
    yy -= 1;
    mm += 12;
  }
  const long long w = (yy + yy / 4 - yy / 100 + yy / 400 + (13 * mm + 8) / 5 + d) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

template <class Container>
std::string join_items(const Container& items, const std::string& sep) {
  std::string out;
  bool first = true;
  for (const std::string& item : items) {
    if (!first) out += sep;
    out += item;
    first = false;
  }
  return out;
}

template <class Container>
int split_into(Container& out, const std::string& text, const std::string& sep) {
  out.clear();
  std::size_t start = 0;
  if (!sep.empty())
    for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
      out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return static_cast<int>(out.size());
}

// Pieces 0 to 2 of text split at sep, as numbers; n is how many pieces text has.
struct Numbers {
  int value[3] = {0, 0, 0};
  int n = 0;
};

Numbers read_numbers(const std::string& text, const char* sep) {
  std::vector<std::string> pieces;
  Numbers numbers;
  numbers.n = split(pieces, text, sep);
  for (int i = 0; i < 3 && i < numbers.n; ++i) numbers.value[i] = to_int(pieces[i]);
  return numbers;
}

bool local_time(long t, std::tm& out) {
  const std::time_t tt = t;
  return localtime_r(&tt, &out) != nullptr;
}

}  // namespace

char* _ulltoa(unsigned long long v, char* buf, int size) {
  int digits = 1;
  for (unsigned long long rest = v / 10; rest != 0; rest /= 10) ++digits;
  if (size <= 0 || digits + 1 > size) return nullptr;
  char* p = buf + size - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return p;
}

std::string ulltoa(unsigned long long v) {
  char buf[64];
  return _ulltoa(v, buf, sizeof buf);
}

std::string lltoa(long long v) {
  if (v >= 0) return ulltoa(static_cast<unsigned long long>(v));
  return "-" + ulltoa(0ULL - static_cast<unsigned long long>(v));
}

unsigned long long md_hash(const void* data, int len, unsigned long long seed) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  unsigned long long h = seed;
  for (int i = 0; i < len; ++i) h = h * 37 + bytes[i];
  return h;
}

std::string chr_escape(const std::string& s, const char* from, const char* to) {
  return platform::toolkit::replace_all(s, from ? from : "", to ? to : "");
}

std::string comma_escape(const std::string& s) {
  return chr_escape(s, ",", telmar::texts::fullwidth_comma);
}

std::string colon_escape(const std::string& s) {
  return chr_escape(s, ":", telmar::texts::fullwidth_colon);
}

std::string escape(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (is_ascii_letter(c)) {
      out += ch;
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%03d", c);
      out += code;
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_ascii_letter(static_cast<unsigned char>(s[i]))) {
      out += s[i++];
    } else if (s.size() - i < 3) {
      out.append(s, i);  // a code cut short by the end stays as it is
      break;
    } else {
      out += static_cast<char>(static_cast<unsigned char>(to_int(s.substr(i, 3))));
      i += 3;
    }
  }
  return out;
}

std::string join(const std::list<std::string>& items, std::string sep) {
  return join_items(items, sep);
}

std::string join(const std::vector<std::string>& items, std::string sep) {
  return join_items(items, sep);
}

int split(std::list<std::string>& out, std::string text, std::string sep) {
  return split_into(out, text, sep);
}

int split(std::vector<std::string>& out, std::string text, std::string sep) {
  return split_into(out, text, sep);
}

std::string strdate_pack(int y, int m, int d, bool weekday_mark) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%02d/%02d%s", y, m, d,
                weekday_mark ? weekday_marks[weekday(y, m, d)] : "");
  return buf;
}

std::string strdate_pack(long t, bool weekday_mark) {
  std::tm tm;
  if (!local_time(t, tm)) return std::string();
  return strdate_pack(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, weekday_mark);
}

void strdate_parse(std::string text, int* y, int* m, int* d, int* w) {
  const Numbers date = read_numbers(text, "/");
  if (y) *y = date.value[0];
  if (m) *m = date.value[1];
  if (d) *d = date.value[2];
  if (w) *w = weekday(date.value[0], date.value[1], date.value[2]);
}

std::string strdate_long(const std::string& text) {
  int y, m, d;
  strdate_parse(text, &y, &m, &d, nullptr);
  return strdate_pack(y, m, d, true);
}

std::string strdate_short(const std::string& text) {
  int y, m, d;
  strdate_parse(text, &y, &m, &d, nullptr);
  return strdate_pack(y, m, d, false);
}

std::string strtime_pack(int h, int min) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", h, min);
  return buf;
}

std::string strtime_pack(long t) {
  std::tm tm;
  if (!local_time(t, tm)) return std::string();
  return strtime_pack(tm.tm_hour, tm.tm_min);
}

void strtime_parse(std::string text, int* h, int* min) {
  const Numbers time = read_numbers(text, ":");
  if (h) *h = time.value[0];
  if (min && time.n > 1) *min = time.value[1];
}
