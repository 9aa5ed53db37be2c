/*
 * Parses a table of comma-separated font entries into the process-wide font set and measures text
 * by its byte count. A font's number is its place in the table: an entry that fails to parse keeps
 * its slot with a default font, so the numbers after it do not shift.
 */
#include "platform/toolkit/font.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Thirteen integers and then a string. All the integers must parse, though just the first and the
// fifth are used.
constexpr int kFields = 14;

// One integer field, as a whole; false when it is not one.
bool parse_int(std::string_view field, long& out) {
  std::string text(field);
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol() sets errno on overflow but does not clear it on success.
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && out > -100000 && out < 100000;
}

bool parse(std::string_view entry, WSDfont& font) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t comma = entry.find(',', start);
    // Without a further comma, npos - start is larger than what is left, and substr() cuts it to
    // the rest of the entry.
    fields.push_back(entry.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() != kFields) return false;
  long numbers[kFields - 1];
  for (int i = 0; i < kFields - 1; ++i)
    if (!parse_int(fields[i], numbers[i])) return false;
  // The sign is dropped, so -16 and 16 both give height 16; 0 selects the default height.
  long height = std::labs(numbers[0]);
  font = WSDfont(height == 0 ? WSDfont::kDefaultHeight : static_cast<int>(height),
                 static_cast<int>(numbers[4]), std::string(fields[kFields - 1]));
  return true;
}

}  // namespace

long WSDfont::getStringWidth(const char* text) const {
  return text ? static_cast<long>(std::strlen(text)) * kByteWidth : 0;
}

// The pointer may reach into fonts_, so it must not be kept across a load(), which reassigns them.
const WSDfont* WSCfontSet::getFont(long number) const {
  if (number < 0 || static_cast<std::size_t>(number) >= fonts_.size()) return &default_;
  return &fonts_[number];
}

int WSCfontSet::load(const char* const* table, int count) {
  fonts_.assign(count > 0 && table ? count : 0, WSDfont());
  int accepted = 0;
  for (std::size_t i = 0; i < fonts_.size(); ++i)
    if (table[i] && parse(table[i], fonts_[i])) ++accepted;
  return accepted;
}

WSCfontSet* WSGIappFontSet() {
  static WSCfontSet set;
  return &set;
}

int WSGFloadFontData(const char* const* table, int count) {
  return WSGIappFontSet()->load(table, count);
}
