// ISO2022JP: Shift_JIS text to ISO-2022-JP, the 7-bit form of Japanese mail.
#ifndef TELMAR_ISO2022JP_H
#define TELMAR_ISO2022JP_H

#include <string>

class ISO2022JP {
 public:
  // text up to its first zero byte, converted: two-byte characters as JIS X 0208 between
  // ESC "$" "B" and ESC "(" "J", everything else (half-width katakana and a lead byte without a
  // valid second byte included) as it is; ESC "(" "B" at the end.
  static std::string convert_from_SJIS(const std::string& text);
};

// The Shift_JIS byte pair *hi, *lo converted in place to its JIS X 0208 row and cell bytes.
void jis(int* hi, int* lo);

#endif  // TELMAR_ISO2022JP_H
