/*
 * Turns colour names and "#rrggbb" texts into small numbers, and numbers back into colours. A text
 * is parsed to a triple, and one table for the whole process gives each distinct triple a number,
 * counted from 1 in order of first use. Every `WSCcolorSet` works on that table under its mutex.
 * Entries are never removed, so a number keeps its colour until the process ends.
 */
#include "platform/toolkit/color.h"

#include <cctype>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"
#include "platform/toolkit/variant.h"

namespace {

struct Named {
  const char* name;
  int r, g, b;
};

constexpr Named kNames[] = {
    {"black", 0, 0, 0},         {"silver", 192, 192, 192}, {"gray", 128, 128, 128},
    {"grey", 128, 128, 128},    {"white", 255, 255, 255},  {"maroon", 128, 0, 0},
    {"red", 255, 0, 0},         {"purple", 128, 0, 128},   {"fuchsia", 255, 0, 255},
    {"green", 0, 128, 0},       {"lime", 0, 255, 0},       {"olive", 128, 128, 0},
    {"yellow", 255, 255, 0},    {"navy", 0, 0, 128},       {"blue", 0, 0, 255},
    {"teal", 0, 128, 128},      {"aqua", 0, 255, 255},     {"tomato", 255, 99, 71},
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The triple of a name; false for an unknown or malformed one.
bool parse(std::string_view name, int& r, int& g, int& b) {
  // "#FF6347" gives 255, 99, 71, the same triple as "tomato", so both share one number.
  if (!name.empty() && name[0] == '#') {
    if (name.size() != 7) return false;
    int v[6];
    for (int i = 0; i < 6; ++i)
      if ((v[i] = hex_digit(name[i + 1])) < 0) return false;
    r = v[0] * 16 + v[1];
    g = v[2] * 16 + v[3];
    b = v[4] * 16 + v[5];
    return true;
  }
  std::string lower(name);
  // `tolower` is undefined for negative values, which a plain char above 0x7F can be; hence the
  // cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Named& n : kNames)
    if (lower == n.name) {
      r = n.r;
      g = n.g;
      b = n.b;
      return true;
    }
  return false;
}

struct Table {
  std::mutex m;
  std::map<int, short> by_rgb;
  std::deque<WSDcolor> colors;  // number n is colors[n - 1]; a deque keeps them in place
};

Table& table() {
  static Table* t = new Table;  // used until the process ends, by any thread
  return *t;
}

}  // namespace

short WSCcolorSet::getColorNo(std::string_view name) {
  int r, g, b;
  if (!parse(name, r, g, b)) return -1;
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.m);
  int key = (r << 16) | (g << 8) | b;
  auto it = t.by_rgb.find(key);
  if (it != t.by_rgb.end()) return it->second;
  // Checked after the lookup, so colours already numbered are still found when the table is full.
  if (t.colors.size() >= 32767) return -1;  // every 16-bit number is taken
  t.colors.emplace_back(r, g, b);
  short number = static_cast<short>(t.colors.size());
  t.by_rgb.emplace(key, number);
  return number;
}

const WSDcolor* WSCcolorSet::getColor(short number) const {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.m);
  if (number < 1 || static_cast<std::size_t>(number) > t.colors.size()) return nullptr;
  // The pointer outlives the lock: appending to a deque does not move its elements.
  return &t.colors[number - 1];
}

WSCcolorSet* WSGIappColorSet() {
  static WSCcolorSet set;
  return &set;
}

namespace platform::toolkit::detail {

short color_number(const WSCvariant& color) {
  if (color.kind() == WSCvariant::TEXT) return WSGIappColorSet()->getColorNo(color.getString());
  long number = color.getLong();
  // 0 passes through although no colour has it; an empty variant ends here too.
  if (number == 0) return 0;
  // Must precede the narrowing: 65537 would otherwise become colour 1.
  if (number < 0 || number > SHRT_MAX) return -1;
  auto n = static_cast<short>(number);
  return WSGIappColorSet()->getColor(n) ? n : -1;
}

}  // namespace platform::toolkit::detail
