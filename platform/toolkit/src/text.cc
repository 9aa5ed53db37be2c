#include "platform/toolkit/text.h"

namespace platform::toolkit {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether a match of `pattern` ends on a boundary only at the end of the text: the pattern's
// last character is a lead byte standing alone, which inside a longer text would take the next
// byte as its second.
bool ends_in_lone_lead(std::string_view pattern) {
  const std::size_t last = last_char_start(pattern);
  return pattern.size() - last == 1 && is_lead_byte(static_cast<unsigned char>(pattern[last]));
}

}  // namespace

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += char_length(s, i)) ++n;
  return n;
}

std::size_t last_char_start(std::string_view s) {
  if (s.empty()) return 0;
  // A byte that is not a lead byte always ends a character, so a boundary follows it; from there
  // on the lead bytes pair up. Count the lead bytes before the last byte back to such a boundary.
  const std::size_t last = s.size() - 1;
  std::size_t run = 0;
  while (run < last && is_lead_byte(static_cast<unsigned char>(s[last - 1 - run]))) ++run;
  return run % 2 == 0 ? last : last - 1;
}

std::size_t find(std::string_view s, std::string_view pattern, std::size_t from) {
  if (pattern.empty()) return std::string_view::npos;
  const bool only_at_end = ends_in_lone_lead(pattern);
  std::size_t boundary = from;  // the last boundary known, never past `at`
  std::size_t at = from;
  while ((at = s.find(pattern, at)) != std::string_view::npos) {
    while (boundary < at) boundary += char_length(s, boundary);
    if (boundary == at && (!only_at_end || at + pattern.size() == s.size())) return at;
    at = boundary > at ? boundary : at + 1;
  }
  return std::string_view::npos;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = find(s, from); at != std::string_view::npos;
       at = find(s, from, done)) {
    out.append(s, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  if (done == 0) return std::string(s);
  out.append(s, done);
  return out;
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    const std::size_t len = char_length(s, i);
    if (len == 1 && is_blank(s[i])) {
      if (i > start) words.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
    i += len;
  }
  if (i > start) words.emplace_back(s.substr(start, i - start));
  return words;
}

}  // namespace platform::toolkit
