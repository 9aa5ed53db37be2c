/*
 * Rewrites Shift_JIS text as escape-switched JIS, tracking whether two-byte mode is on so that a
 * run of double-byte characters shares one escape.
 */
#include "telmar/ISO2022JP.h"

#include "platform/toolkit/text.h"

namespace {

constexpr char to_two_byte[] = "\x1B$B";
constexpr char to_roman[] = "\x1B(J";
constexpr char to_ascii[] = "\x1B(B";

bool is_second_byte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

}  // namespace

// The row parity depends on the original *lo, so *hi must be computed first. For example, 0x88
// 0x9F becomes 0x30 0x21.
void jis(int* hi, int* lo) {
  if (*hi <= 0x9F)
    *hi = *lo <= 0x9E ? 2 * *hi - 0xE1 : 2 * *hi - 0xE0;
  else
    *hi = *lo <= 0x9E ? 2 * *hi - 0x161 : 2 * *hi - 0x160;
  if (*lo <= 0x7E)
    *lo -= 0x1F;
  else if (*lo <= 0x9E)
    *lo -= 0x20;
  else
    *lo -= 0x7E;
}

std::string ISO2022JP::convert_from_SJIS(const std::string& text) {
  const char* p = text.c_str();  // read up to the terminating zero
  std::string out;
  bool two_byte = false;
  auto leave_two_byte = [&] {
    if (two_byte) out += to_roman;
    two_byte = false;
  };
  for (; *p; ++p) {
    const auto c = static_cast<unsigned char>(p[0]);
    const auto next = static_cast<unsigned char>(p[1]);
    if (!platform::toolkit::is_lead_byte(c)) {
      leave_two_byte();
      out += p[0];
    } else if (!is_second_byte(next)) {
      leave_two_byte();
      out += p[0];
      // A lead byte ends the text; stepping over the terminator would make the loop read past the
      // string.
      if (next == 0) break;
      out += p[1];
      ++p;
    } else {
      int hi = c, lo = next;
      jis(&hi, &lo);
      if (!two_byte) out += to_two_byte;
      two_byte = true;
      out += static_cast<char>(hi);
      out += static_cast<char>(lo);
      ++p;
    }
  }
  // Appended even to empty text; it also ends a two-byte run still open here.
  out += to_ascii;
  return out;
}
