// The 32-bit little-endian words of the record database's files, on any host.
#ifndef TELMAR_SRC_DB_WORDS_H
#define TELMAR_SRC_DB_WORDS_H

#include <cstdint>

inline void put_le(unsigned char* out, int value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline int get_le(const unsigned char* in) {
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | in[i];
  return static_cast<int>(bits);
}

#endif  // TELMAR_SRC_DB_WORDS_H
