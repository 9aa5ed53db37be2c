// QoFlexLexer: the fields behind the side channel, the module-tag table and
// the number conversions. Its input is in lexer.l, beside the buffer it fills.
#include "qo/lexer.h"

#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

QoFlexLexer::~QoFlexLexer() = default;

void QoFlexLexer::LexerOutput(char const* text, int kind) {
  switch (kind) {
    case QO_LEX_TEXT:
      string_text_ = text;
      break;
    case QO_LEX_CHAR:
      std::memcpy(char_buffer_, text, sizeof char_buffer_);
      break;
    case QO_LEX_NAMESPACE:
      public_prefix_ = std::string(text) + "::";
      private_prefix_ = std::string(";PL;") + text + ";";
      break;
    case QO_LEX_MODULE:
      module_tag_ = text;
      break;
    case QO_LEX_CLEAR_FLAGS:
      symbol_flags_ = 0;
      break;
    case QO_LEX_INDEXER:
      symbol_flags_ |= QO_SYM_INDEXER;
      break;
    case QO_LEX_ARGS:
      symbol_flags_ |= QO_SYM_ARGS;
      break;
    case QO_LEX_CALL:
      symbol_flags_ |= QO_SYM_CALL;
      break;
    case QO_LEX_DOTTED:
      symbol_flags_ |= QO_SYM_DOTTED;
      break;
    case QO_LEX_OPEN_STRING:
      std::memcpy(&open_string_line_, text, sizeof open_string_line_);
      break;
    case QO_LEX_QUOTE_TAKEN:
      if (quote_taken_line_ == 0)
        std::memcpy(&quote_taken_line_, text, sizeof quote_taken_line_);
      break;
    default:
      break;
  }
}

// The scanner calls this where it cannot go on. The bad bit makes every
// later yylex answer the end before it touches its buffers. (A stream gone
// bad sets the bit too; it has ended the input anyway.)
void QoFlexLexer::LexerError(char const* msg) {
  abandon();
  throw QoLexerError(msg);
}

void QoFlexLexer::abandon() {
  failed_ = true;
  yyin.setstate(std::ios::badbit);
}

std::string QoFlexLexer::get_moduletag(std::string const& name) {
  static std::map<std::string, unsigned> table;
  static unsigned next_number = 0;
  unsigned number;
  if (name.empty()) {
    number = next_number++;
  } else {
    auto [it, inserted] = table.try_emplace(name, next_number);
    if (inserted)
      ++next_number;
    number = it->second;
  }
  char tag[32];
  std::snprintf(tag, sizeof tag, ";ML%u;", number);
  return tag;
}

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  return 99;
}

}  // namespace

long long qo_token_integer(int code, char const* text) {
  unsigned base = 10;
  bool negative = false;
  switch (code) {
    case QO_TK_BINARY: base = 2; text += 2; break;
    case QO_TK_HEX: base = 16; text += 2; break;
    case QO_TK_OCTAL: base = 8; text += 2; break;
    default:
      if (*text && digit_value(*text) > 9)
        negative = *text++ == '-';
      break;
  }
  unsigned long long value = 0;
  for (unsigned d; (d = digit_value(*text)) < base; ++text)
    value = value * base + d;
  if (negative)
    value = 0 - value;
  return static_cast<long long>(value);
}

double qo_token_float(char const* text) {
  if (*text == '+' || *text == '|')
    ++text;
  bool negative = *text == '-';
  double value = 0.0;
  char const* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Out of range one way only: up, when a digit before the point is not 0.
    char const* p = text + negative;
    while (*p == '0') ++p;
    value = *p >= '1' && *p <= '9' ? HUGE_VAL : 0.0;
    if (negative)
      value = -value;
  }
  return value;
}
