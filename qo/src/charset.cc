// The three character sets and the process-wide default.
#include "qo/charset.h"

int QoCharSetBase::int_to_mb(int code, char* dst) const {
  char bytes[4];
  int count = 0;
  do {
    int q = code / 256;
    bytes[3 - count++] = static_cast<char>(code - 256 * q);
    code = q;
  } while (code > 0);
  for (int i = 0; i < count; ++i)
    dst[i] = bytes[4 - count + i];
  return count;
}

// Folded in unsigned arithmetic: a long run wraps instead of overflowing.
int QoCharSetBase::mb_to_int(char const* src, int n) {
  if (n < 1)
    return 0;
  unsigned code = static_cast<unsigned char>(src[0]);
  for (int i = 1; i < n; ++i)
    code = code * 256u + static_cast<unsigned char>(src[i]);
  return static_cast<int>(code);
}

int QoAscii::char_length(char first) const {
  return first == 0 ? 0 : 1;
}

int QoEucJp::char_length(char first) const {
  unsigned char b = static_cast<unsigned char>(first);
  if (b == 0)
    return 0;
  if (b == 0x8F)
    return 3;
  if (b == 0x8E || (b >= 0xA1 && b <= 0xFE))
    return 2;
  return 1;
}

int QoShiftJis::char_length(char first) const {
  unsigned char b = static_cast<unsigned char>(first);
  if (b == 0)
    return 0;
  if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF))
    return 2;
  return 1;
}

// The sets hold no data and destroy trivially, so plain function-local
// objects are built at compile time and never torn down.
QoAscii const* QoAscii::get_static_instance() {
  static QoAscii const instance;
  return &instance;
}

QoEucJp const* QoEucJp::get_static_instance() {
  static QoEucJp const instance;
  return &instance;
}

QoShiftJis const* QoShiftJis::get_static_instance() {
  static QoShiftJis const instance;
  return &instance;
}

static QoCharSetBase const* system_default = nullptr;

QoCharSetBase const* QoCharSetRoot::get_system_default() {
  return system_default ? system_default : QoShiftJis::get_static_instance();
}

void QoCharSetRoot::set_system_default(QoCharSetBase const* set) {
  system_default = set;
}
