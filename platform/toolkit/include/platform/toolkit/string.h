// The toolkit's string: a byte text read in the default encoding, Shift_JIS (a lead byte and the
// byte after it make one character, as text.h says) until a program sets single-byte (every byte
// a character). Texts stay bytes in either encoding; only the drawing backend converts them.
#ifndef PLATFORM_TOOLKIT_STRING_H
#define PLATFORM_TOOLKIT_STRING_H

#include <cstddef>
#include <string>

// Encoding codes.
enum {
  WS_EN_SINGLE_BYTE = 1,  // every byte a character
  WS_EN_SJIS = 21,        // Shift_JIS
};

class WSCstring {
 public:
  WSCstring() = default;
  WSCstring(const char* text) : bytes_(text ? text : "") {}
  WSCstring(std::string text) : bytes_(std::move(text)) {}

  // The default encoding of every string; an unknown code is refused (false).
  static bool setDefaultEncoding(long code);
  static long getDefaultEncoding();

  const char* getString() const { return bytes_.c_str(); }
  // The text in encoding `code`: Shift_JIS and single-byte texts are their bytes.
  std::string getString(long code) const;
  void setString(const char* text) { bytes_ = text ? text : ""; }
  // Bytes, and characters in the default encoding.
  std::size_t getBytes() const { return bytes_.size(); }
  std::size_t getChars() const;

  // Replaces matches of `from` by `to`, left to right without overlap, at most `max` of them (0:
  // every one). Under Shift_JIS a match starts and ends on character boundaries, so a byte
  // pattern never matches the second byte of a two-byte character. Answers how many it replaced.
  long replaceString(const char* from, const char* to, long max = 0);

  WSCstring& operator+=(const char* text) {
    bytes_ += text ? text : "";
    return *this;
  }
  bool operator==(const WSCstring& o) const { return bytes_ == o.bytes_; }

 private:
  std::string bytes_;
};

#endif  // PLATFORM_TOOLKIT_STRING_H
