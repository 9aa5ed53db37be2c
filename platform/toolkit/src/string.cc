/*
 * Implements the parts of WSCstring that depend on one process-wide default encoding: counting and
 * replacing go by Shift-JIS characters or by single bytes. Changing the default alters how
 * existing strings are read, not the bytes they hold.
 */
#include "platform/toolkit/string.h"

#include <atomic>

#include "platform/toolkit/text.h"

namespace {

std::atomic<long> default_encoding{WS_EN_SJIS};

bool shift_jis() { return default_encoding.load() == WS_EN_SJIS; }

}  // namespace

bool WSCstring::setDefaultEncoding(long code) {
  if (code != WS_EN_SJIS && code != WS_EN_SINGLE_BYTE) return false;
  default_encoding = code;
  return true;
}

long WSCstring::getDefaultEncoding() { return default_encoding; }

// The encoding argument is ignored: the stored bytes come back without conversion.
std::string WSCstring::getString(long) const { return bytes_; }

std::size_t WSCstring::getChars() const {
  return shift_jis() ? platform::toolkit::char_count(bytes_) : bytes_.size();
}

// Works from left to right and returns the number of replacements; a max of 0 or less sets no
// limit. Inserted text is not searched again, so "a" to "aa" in "aba" gives "aabaa" and 2.
long WSCstring::replaceString(const char* from, const char* to, long max) {
  std::string_view pattern(from ? from : "");
  std::string_view with(to ? to : "");
  if (pattern.empty()) return 0;
  bool sjis = shift_jis();
  std::string out;
  long count = 0;
  std::size_t pos = 0;
  while (max <= 0 || count < max) {
    std::size_t at = sjis ? platform::toolkit::find(bytes_, pattern, pos)
                          : bytes_.find(pattern, pos);
    if (at == std::string::npos) break;
    out.append(bytes_, pos, at - pos);
    out.append(with);
    pos = at + pattern.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(bytes_, pos, std::string::npos);
  bytes_ = std::move(out);
  return count;
}
