// KAV-memoryfield: records of byte blocks under int keys, and their serialised form.
//
// A record maps each key (ascending) to a block of bytes it owns. Numbers are stored
// little-endian in blocks of their width, texts with their terminating zero, raw blocks as given,
// and password texts scrambled. The serialised form (generate, parse, the takes) is, in 32-bit
// little-endian integers: the number of fields n, then n entries in ascending key order, each
// the key, the block's length L and the L bytes, without gaps (4 + the sum of 8 + L bytes).
//
// Reading is bounded. A typed get or take of a block shorter than its type answers the default
// (a longer block gives its first bytes). A buffer is read only within the length given: a
// negative count or entry length, or a count, key, length or block running past the end,
// rejects the whole buffer (parse answers false and leaves the record empty; a take answers its
// default); bytes after the last entry are ignored. Of a key present twice the first counts.
//
// Texts come back as stored, as a pointer into the block (or the serialised buffer) that stays
// valid as long as that storage. Records are not shared between threads.
#ifndef TELMAR_KAV_MEMORYFIELD_H
#define TELMAR_KAV_MEMORYFIELD_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MemoryField {
 public:
  // One field's block. bytes holds the block followed by one zero byte that is not part of it,
  // so that a block without a final zero still reads as a text.
  struct FieldData {
    std::vector<char> bytes;
    int length() const { return static_cast<int>(bytes.size()) - 1; }
    const char* data() const { return bytes.data(); }
  };

  MemoryField();
  // Copies every field; the copy has no generated buffer.
  MemoryField(const MemoryField& other);
  ~MemoryField();
  // Copies every field; assigning a record to itself leaves it unchanged.
  MemoryField& operator=(const MemoryField& other);

  // Removes every field.
  void clear();

  // The serialised form and its length in *length. The buffer belongs to the record and lasts
  // until the next generate or the record's end. A form longer than INT_MAX bytes is not made:
  // null and a length of 0.
  const char* generate(int* length);

  // Clears the record and reads the fields of buffer, at most length bytes of it: true when the
  // buffer is well formed; otherwise false and the record stays empty. A null buffer is empty.
  bool parse(const void* buffer, int length);
  // The same for a buffer made by generate, whose length it takes from the buffer's own entries.
  bool parse(const void* buffer);

  // Equal when both have the same keys with blocks of the same length and bytes.
  bool operator==(const MemoryField& other) const;
  bool operator!=(const MemoryField& other) const { return !(*this == other); }

  // Create or replace the field of key.
  void int8_store(int key, signed char value);
  void uint8_store(int key, unsigned char value);
  void int16_store(int key, short value);
  void uint16_store(int key, unsigned short value);
  void int32_store(int key, int value);
  void uint32_store(int key, unsigned int value);
  void int64_store(int key, long long value);
  void uint64_store(int key, unsigned long long value);

  // The value of key, or def when the key is absent or its block is shorter than the type.
  signed char int8_get(int key, signed char def) const;
  unsigned char uint8_get(int key, unsigned char def) const;
  short int16_get(int key, short def) const;
  unsigned short uint16_get(int key, unsigned short def) const;
  int int32_get(int key, int def) const;
  unsigned int uint32_get(int key, unsigned int def) const;
  long long int64_get(int key, long long def) const;
  unsigned long long uint64_get(int key, unsigned long long def) const;

  // Stores text with its terminating zero (a null text as the empty text).
  void chars_store(int key, const char* text);
  // The stored bytes of key as a text (a block without a final zero reads up to its end), or
  // def when the key is absent.
  const char* chars_get(int key, const char* def) const;

  // Stores a copy of length bytes (none for a negative length or null bytes).
  void memblock_store(int key, int length, const void* bytes);
  // The block of key and its length in *length, or def when the key is absent (*length
  // untouched).
  const void* memblock_get(int key, int* length, const void* def) const;

  // Stores text with its terminating zero, scrambled with the key as seed.
  void passwd_store(int key, const char* text);
  // The unscrambled text of key up to its first zero, or def (null: the empty text) when the
  // key is absent.
  std::string passwd_get(int key, const char* def) const;

  // The block of key in a serialised buffer of length bytes (its length in *found_length when
  // that is not null), or null when the key is absent or the buffer is not well formed.
  static const char* _take(const void* buffer, int length, int key, int* found_length);
  // The same for a buffer made by generate.
  static const char* _take(const void* buffer, int key, int* found_length);

  // Typed reads from a serialised buffer of length bytes, with the defaults of the gets.
  static signed char take_int8(const void* buffer, int length, int key, signed char def);
  static unsigned char take_uint8(const void* buffer, int length, int key, unsigned char def);
  static short take_int16(const void* buffer, int length, int key, short def);
  static unsigned short take_uint16(const void* buffer, int length, int key, unsigned short def);
  static int take_int32(const void* buffer, int length, int key, int def);
  static unsigned int take_uint32(const void* buffer, int length, int key, unsigned int def);
  static long long take_int64(const void* buffer, int length, int key, long long def);
  static unsigned long long take_uint64(const void* buffer, int length, int key,
                                        unsigned long long def);
  // The text of key in the buffer, up to its zero; def when the key is absent or its block holds
  // no zero (the text would run past the block).
  static const char* take_chars(const void* buffer, int length, int key, const char* def);
  // The block of key and its length in *found_length, or def (*found_length untouched).
  static const void* take_memblock(const void* buffer, int length, int key, int* found_length,
                                   const void* def);

  // The text of a block as it is: stored texts are already in the program's character set.
  static const char* fix2sjis(const char* text, int length);

  // XORs length bytes with the generator's stream from seed: a 32-bit linear congruential step
  // (state * 1103515245 + 12345) per byte, the byte taken from bits 16-23 of the new state.
  // Applying it twice with the same seed gives the bytes back.
  static void _do_passwd_XOR(std::uint32_t seed, int length, unsigned char* bytes);

 private:
  void store(int key, const void* bytes, int length);
  template <typename T>
  void store_number(int key, T value);
  template <typename T>
  T get_number(int key, T def) const;
  const FieldData* find(int key) const;

  std::map<int, FieldData> fields_;
  std::vector<char> generated_;
};

#endif  // TELMAR_KAV_MEMORYFIELD_H
