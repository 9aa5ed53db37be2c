// The toolkit's text unit: Shift_JIS text held as bytes.
//
// A lead byte (0x81-0x9F or 0xE0-0xFC) starts a two-byte character together with whatever byte
// follows it; a lead byte that ends the text is a one-byte character, and so is every other byte.
// Positions are byte offsets; a boundary is the offset where a character starts, or the end.
// Searching and replacing match only text that starts and ends on boundaries, so a one-byte
// pattern never matches the second byte of a two-byte character.
#ifndef PLATFORM_TOOLKIT_TEXT_H
#define PLATFORM_TOOLKIT_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::toolkit {

constexpr bool is_lead_byte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Byte length (1 or 2) of the character that starts at boundary `pos` (pos < s.size()).
inline std::size_t char_length(std::string_view s, std::size_t pos) {
  return is_lead_byte(static_cast<unsigned char>(s[pos])) && pos + 1 < s.size() ? 2 : 1;
}

// Number of characters in `s`.
std::size_t char_count(std::string_view s);

// Offset of the last character of `s` (0 for an empty text), found from the end without walking
// the whole text.
std::size_t last_char_start(std::string_view s);

// Offset of the first match of `pattern` that starts at or after boundary `from` and starts and
// ends on boundaries; npos when there is none or `pattern` is empty.
std::size_t find(std::string_view s, std::string_view pattern, std::size_t from = 0);

// `s` with every match of `from` (as `find` matches, left to right, without overlap) replaced by
// `to`; an empty `from` leaves `s` as it is.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// The words of `s`: the runs of characters between blanks (space, tab, line feed, carriage
// return, vertical tab, form feed). No word is empty.
std::vector<std::string> split_words(std::string_view s);

}  // namespace platform::toolkit

#endif  // PLATFORM_TOOLKIT_TEXT_H
