// The interpreter's one hash function: every value, object and hash-table
// key is hashed through it. Each byte steps h = h * 3 + 1 + byte; the result
// is h * 999979, all modulo 2^32. Chaining calls (one result as the next
// seed) differs from hashing the joined bytes, so composite hashes must
// chain the same way everywhere.
#ifndef QO_HASH_H
#define QO_HASH_H

// Hash of the bytes of a NUL-terminated text, terminator excluded.
inline unsigned mkhashval(unsigned seed, char const* text) {
  for (unsigned char const* p = reinterpret_cast<unsigned char const*>(text); *p; ++p)
    seed = seed * 3u + 1u + *p;
  return seed * 999979u;
}

// Hash of length bytes at data; a length of 0 or less hashes no bytes.
inline unsigned mkhashval(unsigned seed, void const* data, int length) {
  unsigned char const* p = static_cast<unsigned char const*>(data);
  for (int i = 0; i < length; ++i)
    seed = seed * 3u + 1u + p[i];
  return seed * 999979u;
}

#endif
