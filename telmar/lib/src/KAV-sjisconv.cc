/*
 * Converts Shift_JIS text one character at a time. sjisconv offers each one- or two-byte character
 * to the functions of a null-terminated table, in order, until one returns true. A character that
 * all of them refuse is dropped, so a table that should keep the rest ends with sjisconv_plain.
 * The functions append to the output, and a half-width sound mark may instead change the character
 * written last.
 */
#include "telmar/KAV-sjisconv.h"

#include <string_view>

#include "platform/toolkit/text.h"
#include "telmar/texts.h"

namespace tk = platform::toolkit;

namespace {

unsigned code_of(const char* ch) {
  return static_cast<unsigned char>(ch[0]) << 8 | static_cast<unsigned char>(ch[1]);
}

void append_code(std::string& out, unsigned code) {
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
}

// When the last character of out is the i-th two-byte character of from, replaces it by the i-th
// character of to.
bool replace_last(std::string& out, std::string_view from, const char* to) {
  const std::size_t last = tk::last_char_start(out);
  if (out.size() - last != 2) return false;
  for (std::size_t i = 0; i + 1 < from.size(); i += 2)
    if (out.compare(last, 2, from.data() + i, 2) == 0) {
      out.replace(last, 2, to + i, 2);
      return true;
    }
  return false;
}

}  // namespace

void sjisconv(const std::string& in, std::string& out, const sjisconv_func* table) {
  // out is cleared before reading starts, so converting a string into itself needs a copy.
  const std::string source = &in == &out ? in : std::string();
  const std::string& text = &in == &out ? source : in;
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = tk::char_length(text, i);
    for (const sjisconv_func* f = table; f && *f; ++f)
      if ((*f)(text.data() + i, static_cast<int>(len), out)) break;
    i += len;
  }
}

bool sjisconv_hankaku(const char* ch, int len, std::string& out) {
  if (len == 1) {
    out += ch[0];
    return true;
  }
  const unsigned code = code_of(ch);
  const auto second = static_cast<unsigned char>(ch[1]);
  // Digits and capitals share one offset: 0x824F gives 0x4F - 0x1F = 0x30, "0", and 0x8260 gives
  // 0x41, "A". Small letters need 0x20: 0x8281 gives 0x61, "a".
  if ((code >= 0x824F && code <= 0x8258) || (code >= 0x8260 && code <= 0x8279))
    out += static_cast<char>(second - 0x1F);
  else if (code >= 0x8281 && code <= 0x829A)
    out += static_cast<char>(second - 0x20);
  else
    return false;
  return true;
}

bool sjisconv_hiragana(const char* ch, int len, std::string& out) {
  if (len == 2) {
    const unsigned code = code_of(ch);
    const unsigned second = static_cast<unsigned char>(ch[1]);
    // Shift_JIS has no second byte 0x7F, so the katakana row is split there while the hiragana
    // codes run on: 0x837E becomes 0x82DD and 0x8380 becomes 0x82DE.
    if (code >= 0x829F && code <= 0x82F1)
      append_code(out, code);
    else if (code >= 0x8340 && code <= 0x837E)
      append_code(out, 0x829F + (second - 0x40));
    else if (code >= 0x8380 && code <= 0x8393)
      append_code(out, 0x82DE + (second - 0x80));
    else
      return false;
    return true;
  }
  const auto c = static_cast<unsigned char>(ch[0]);
  if (c < 0xA6 || c > 0xDF) return false;
  // A mark that cannot join the previous character falls through to the table and is written as a
  // character of its own.
  if (c == 0xDE && _try_hiragana_dakuon(out)) return true;
  if (c == 0xDF && _try_hiragana_handakuon(out)) return true;
  // Two bytes per entry, starting at 0xA6: 0xB1 is entry 11, at offset 22.
  out.append(telmar::texts::halfwidth_kana_as_hiragana + 2 * (c - 0xA6), 2);
  return true;
}

bool sjisconv_plain(const char* ch, int len, std::string& out) {
  out.append(ch, static_cast<std::size_t>(len));
  return true;
}

bool _try_hiragana_dakuon(std::string& out) {
  return replace_last(out, telmar::texts::hiragana_voiceable, telmar::texts::hiragana_voiced);
}

bool _try_hiragana_handakuon(std::string& out) {
  return replace_last(out, telmar::texts::hiragana_semivoiceable, telmar::texts::hiragana_semivoiced);
}
