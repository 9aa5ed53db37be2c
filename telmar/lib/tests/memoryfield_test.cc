/*
 * Tests MemoryField, a set of byte blocks under integer keys, in its two forms: the record object
 * and the flat buffer that generate writes and parse reads. The static take functions read one
 * entry straight from such a buffer, so many tests check that they agree with the record's own
 * getters. The bad-input tests feed damaged and random buffers to both ways of reading, which must
 * refuse them without reading outside the given length.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "telmar/KAV-memoryfield.h"

namespace {

std::vector<unsigned char> bytes_of(const void* data, int length) {
  const auto* p = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(p, p + length);
}

// Copies the bytes out, so that the result does not depend on the buffer generate returned.
std::vector<unsigned char> generated(MemoryField& record) {
  int length = -1;
  const char* buffer = record.generate(&length);
  return bytes_of(buffer, length);
}

// The 16-byte form of a record holding int32_store(7, 0x01020304).
const std::vector<unsigned char> kShow1 = {1, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 4, 3, 2, 1};

// The buffer is a 4-byte count, then for each entry a 4-byte key, a 4-byte length and the block,
// with numbers low byte first. One int32 takes 4 + 4 + 4 + 4 = 16 bytes, and an empty record is
// just the zero count.
TEST(MemoryField, SerialisedForm) {
  MemoryField record;
  record.int32_store(7, 0x01020304);
  EXPECT_EQ(generated(record), kShow1);

  MemoryField empty;
  EXPECT_EQ(generated(empty), (std::vector<unsigned char>{0, 0, 0, 0}));
  MemoryField parsed;
  parsed.int8_store(1, 1);
  // Parsing replaces what the record held, so the int8 stored above must be gone.
  ASSERT_TRUE(parsed.parse("\0\0\0\0", 4));
  EXPECT_EQ(parsed, empty);
  EXPECT_TRUE(parsed.parse(nullptr, 0));
  EXPECT_EQ(parsed, empty);
}

TEST(MemoryField, NumbersRoundTripLittleEndian) {
  MemoryField record;
  record.int8_store(1, -2);
  record.uint8_store(2, 0xFE);
  record.int16_store(3, -3);
  record.uint16_store(4, 0xABCD);
  record.int32_store(5, INT_MIN);
  record.uint32_store(6, 0xDEADBEEF);
  record.int64_store(7, LLONG_MIN + 5);
  record.uint64_store(8, 0x0102030405060708ull);
  EXPECT_EQ(record.int8_get(1, 0), -2);
  EXPECT_EQ(record.uint8_get(2, 0), 0xFE);
  EXPECT_EQ(record.int16_get(3, 0), -3);
  EXPECT_EQ(record.uint16_get(4, 0), 0xABCD);
  EXPECT_EQ(record.int32_get(5, 0), INT_MIN);
  EXPECT_EQ(record.uint32_get(6, 0), 0xDEADBEEF);
  EXPECT_EQ(record.int64_get(7, 0), LLONG_MIN + 5);
  EXPECT_EQ(record.uint64_get(8, 0), 0x0102030405060708ull);
  int length = 0;
  const void* block = record.memblock_get(8, &length, nullptr);
  // The block itself is compared, so the byte order is fixed and not merely the same on writing
  // and reading.
  EXPECT_EQ(bytes_of(block, length), (std::vector<unsigned char>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(record.int32_get(99, -7), -7);

  // A longer block gives its first bytes; a store replaces the block whatever its kind.
  EXPECT_EQ(record.int16_get(6, 0), static_cast<short>(0xBEEF));
  record.int8_store(6, 9);
  EXPECT_EQ(record.int8_get(6, 0), 9);
  // Key 6 now holds a single byte, too short for a 32-bit number, so the default comes back.
  EXPECT_EQ(record.uint32_get(6, 42), 42u);
}

// A number is read only if its block has at least that many bytes. One byte is enough for int8,
// while wider reads give the default instead of padding the value, in the record and in the buffer
// alike.
TEST(MemoryField, ShortBlockGivesTheDefault) {
  MemoryField record;
  record.memblock_store(1, 1, "\x05");
  EXPECT_EQ(record.int32_get(1, -1), -1);
  EXPECT_EQ(record.int16_get(1, -1), -1);
  EXPECT_EQ(record.uint64_get(1, 3), 3u);
  EXPECT_EQ(record.int8_get(1, -1), 5);
  int length = 0;
  const char* buffer = record.generate(&length);
  EXPECT_EQ(MemoryField::take_int32(buffer, length, 1, -1), -1);
  EXPECT_EQ(MemoryField::take_uint16(buffer, length, 1, 8), 8);
  EXPECT_EQ(MemoryField::take_int8(buffer, length, 1, -1), 5);
}

TEST(MemoryField, TextsComeBackAsStored) {
  MemoryField record;
  record.chars_store(1, "");
  int length = 0;
  record.memblock_get(1, &length, nullptr);
  // The final zero is stored with the text, so an empty text is a block of one byte and differs
  // from an absent key.
  EXPECT_EQ(length, 1);
  EXPECT_STREQ(record.chars_get(1, "default"), "");

  // Shift_JIS hiragana A: the bytes stored, not a conversion of them.
  record.chars_store(2, "\x82\xA0");
  EXPECT_STREQ(record.chars_get(2, nullptr), "\x82\xA0");
  // The pointer handed out for key 2 must stay the same while other keys are stored and read.
  const char* kept = record.chars_get(2, nullptr);
  record.chars_store(3, "another");
  record.chars_get(3, nullptr);
  EXPECT_EQ(record.chars_get(2, nullptr), kept);

  // A block without a final zero reads as a text up to its end.
  record.memblock_store(4, 3, "abc");
  EXPECT_STREQ(record.chars_get(4, nullptr), "abc");
  const char* absent = "absent";
  EXPECT_EQ(record.chars_get(5, absent), absent);

  // The buffer readers return pointers into the buffer itself, so a text there needs its own final
  // zero, which the block under key 4 lacks.
  const char* buffer = record.generate(&length);
  EXPECT_STREQ(MemoryField::take_chars(buffer, length, 2, nullptr), "\x82\xA0");
  EXPECT_STREQ(MemoryField::take_chars(buffer, length, 1, nullptr), "");
  // In a buffer a block without a zero cannot be returned as a text.
  EXPECT_EQ(MemoryField::take_chars(buffer, length, 4, absent), absent);
  EXPECT_EQ(MemoryField::take_chars(buffer, length, 5, absent), absent);
  // The length 3 counts the final zero, which the returned text does not include.
  EXPECT_EQ(MemoryField::fix2sjis("\xA4\xA2", 3), std::string("\xA4\xA2"));
}

TEST(MemoryField, Passwords) {
  MemoryField record;
  record.passwd_store(3, "secret \x82\xA0");
  EXPECT_EQ(record.passwd_get(3, nullptr), "secret \x82\xA0");
  int length = 0;
  const void* block = record.memblock_get(3, &length, nullptr);
  // Seven bytes of "secret ", two of the Shift_JIS character and the final zero: scrambling keeps
  // the length and changes the bytes.
  ASSERT_EQ(length, 10);
  EXPECT_NE(std::memcmp(block, "secret \x82\xA0", 10), 0);

  record.chars_store(4, "secret");
  // A plain text read as a password is unscrambled all the same and comes out as something else.
  EXPECT_NE(record.passwd_get(4, nullptr), "secret");
  EXPECT_EQ(record.passwd_get(5, "none"), "none");
  EXPECT_EQ(record.passwd_get(5, nullptr), "");

  // The generator is part of the file format: the first bytes for seed 1 are fixed.
  unsigned char stream[4] = {0, 0, 0, 0};
  // XOR with zeros leaves the generator's own bytes in stream. For seed 1 the first state is
  // 1103527590, and its bits 16 to 23 give 198.
  MemoryField::_do_passwd_XOR(1, 4, stream);
  std::uint32_t state = 1;
  for (unsigned char byte : stream) {
    state = state * 1103515245u + 12345u;
    EXPECT_EQ(byte, (state >> 16) & 0xFF);
  }
}

TEST(MemoryField, EqualityCopyAndAssignment) {
  MemoryField a;
  a.chars_store(1, "one");
  a.int32_store(2, 2);
  MemoryField b(a);
  EXPECT_EQ(a, b);
  // Changing the copy must not reach a, so the blocks cannot be shared.
  b.chars_store(1, "onf");
  EXPECT_NE(a, b);
  MemoryField c = a;
  c.int8_store(3, 0);
  // Compared both ways round, since a check that walked only one side's keys would miss the extra
  // entry in c.
  EXPECT_NE(a, c);
  EXPECT_NE(c, a);

  MemoryField& same = a;
  // Self-assignment must keep the blocks; clearing the target before copying would lose them.
  a = same;
  EXPECT_EQ(a, MemoryField(b = a));
  EXPECT_STREQ(a.chars_get(1, nullptr), "one");
  EXPECT_EQ(a.int32_get(2, 0), 2);

  a.clear();
  EXPECT_EQ(a, MemoryField());
}

// Both entries have key 5. Record and take_int8 must agree on the first, 'a', and the second is
// dropped: the record is written back as 4 + 4 + 4 + 1 = 13 bytes instead of 22.
TEST(MemoryField, ParseKeepsTheFirstOfTwoKeys) {
  const std::vector<unsigned char> buffer = {2, 0,   0, 0, 5, 0, 0, 0, 1, 0, 0,
                                             0, 'a', 5, 0, 0, 0, 1, 0, 0, 0, 'b'};
  MemoryField record;
  ASSERT_TRUE(record.parse(buffer.data(), static_cast<int>(buffer.size())));
  EXPECT_EQ(record.int8_get(5, 0), 'a');
  EXPECT_EQ(MemoryField::take_int8(buffer.data(), static_cast<int>(buffer.size()), 5, 0), 'a');
  int length = -1;
  record.generate(&length);
  EXPECT_EQ(length, 13);
}

TEST(MemoryField, GenerateTwiceGivesTheSameBytes) {
  MemoryField record;
  record.chars_store(10, "ten");
  // Keys may be negative; this one is looked up again in the buffer below.
  record.uint16_store(-4, 65535);
  const std::vector<unsigned char> first = generated(record);
  int second_length = 0;
  const char* second = record.generate(&second_length);
  EXPECT_EQ(bytes_of(second, second_length), first);

  MemoryField copy;
  ASSERT_TRUE(copy.parse(second, second_length));
  EXPECT_EQ(copy, record);
  MemoryField trusted;
  // Without a length, parse has only the counts inside the buffer to go by, so the buffer must be
  // well formed.
  ASSERT_TRUE(trusted.parse(second));
  EXPECT_EQ(trusted, record);
  EXPECT_EQ(MemoryField::take_uint16(second, second_length, -4, 0), 65535);
}

TEST(MemoryField, Takes) {
  EXPECT_EQ(MemoryField::take_int32(kShow1.data(), 16, 7, -1), 0x01020304);
  EXPECT_EQ(MemoryField::take_int32(kShow1.data(), 16, 8, -1), -1);
  EXPECT_EQ(MemoryField::take_uint8(kShow1.data(), 16, 7, 0), 4);
  // The entry has 4 bytes and an int64 needs 8, so the default is returned.
  EXPECT_EQ(MemoryField::take_int64(kShow1.data(), 16, 7, -9), -9);

  int length = 0;
  const void* block = MemoryField::take_memblock(kShow1.data(), 16, 7, &length, nullptr);
  // The block starts after the count, the key and the length, 12 bytes in; the pointer leads into
  // the buffer and is no copy.
  EXPECT_EQ(block, kShow1.data() + 12);
  EXPECT_EQ(length, 4);
  length = 77;
  const char* fallback = "x";
  EXPECT_EQ(MemoryField::take_memblock(kShow1.data(), 16, 1, &length, fallback), fallback);
  // When the key is absent the length is left as it was, so callers cannot use it to tell whether
  // something was found.
  EXPECT_EQ(length, 77);

  EXPECT_EQ(MemoryField::_take(kShow1.data(), 16, 7, nullptr),
            reinterpret_cast<const char*>(kShow1.data() + 12));
  EXPECT_EQ(MemoryField::_take(kShow1.data(), 7, &length),
            reinterpret_cast<const char*>(kShow1.data() + 12));
  EXPECT_EQ(MemoryField::_take(nullptr, 0, 7, &length), nullptr);
}

// A buffer exactly as long as its content, on the heap, so that ASan sees any read past it.
struct Forged {
  std::string name;
  std::vector<unsigned char> bytes;
  // How many leading bytes to use; it must not exceed the size of bytes, since the test copies
  // that many.
  int length;
};

TEST(MemoryFieldBadInput, ForgedBuffersAreRejected) {
  std::vector<unsigned char> huge_count = kShow1;
  huge_count[0] = 0xFF, huge_count[1] = 0xFF, huge_count[2] = 0xFF, huge_count[3] = 0x7F;
  std::vector<unsigned char> negative_length = kShow1;
  negative_length[8] = negative_length[9] = negative_length[10] = negative_length[11] = 0xFF;
  std::vector<unsigned char> one_past = kShow1;
  // The block starts at 12, so a length of 5 would end at 17 in a buffer of 16.
  one_past[8] = 5;
  std::vector<unsigned char> negative_count = kShow1;
  // Sets the sign bit of the little-endian count, turning 1 into a negative number.
  negative_count[3] = 0x80;
  const std::vector<Forged> cases = {
      {"length 15", kShow1, 15},
      {"count 2^31-1", huge_count, 16},
      {"entry length -1", negative_length, 16},
      {"entry one byte past the end", one_past, 16},
      {"negative count", negative_count, 16},
      {"shorter than a count", kShow1, 3},
      {"key cut", kShow1, 6},
  };
  for (const Forged& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.begin() + c.length);
    const unsigned char* buffer = exact.data();
    MemoryField record;
    // The record starts with an entry, so finding it empty afterwards shows that a failed parse
    // clears it.
    record.int32_store(1, 1);
    EXPECT_FALSE(record.parse(buffer, c.length));
    EXPECT_EQ(record, MemoryField());
    int length = 55;
    EXPECT_EQ(MemoryField::_take(buffer, c.length, 7, &length), nullptr);
    // A refused lookup must not touch the length either.
    EXPECT_EQ(length, 55);
    EXPECT_EQ(MemoryField::take_int8(buffer, c.length, 7, -1), -1);
    EXPECT_EQ(MemoryField::take_uint8(buffer, c.length, 7, 1), 1);
    EXPECT_EQ(MemoryField::take_int16(buffer, c.length, 7, -1), -1);
    EXPECT_EQ(MemoryField::take_uint16(buffer, c.length, 7, 1), 1);
    EXPECT_EQ(MemoryField::take_int32(buffer, c.length, 7, -1), -1);
    EXPECT_EQ(MemoryField::take_uint32(buffer, c.length, 7, 1), 1u);
    EXPECT_EQ(MemoryField::take_int64(buffer, c.length, 7, -1), -1);
    EXPECT_EQ(MemoryField::take_uint64(buffer, c.length, 7, 1), 1u);
    // The std::string makes this a comparison of texts, not of pointers.
    EXPECT_EQ(MemoryField::take_chars(buffer, c.length, 7, "d"), std::string("d"));
    EXPECT_EQ(MemoryField::take_memblock(buffer, c.length, 7, &length, nullptr), nullptr);
  }
}

TEST(MemoryFieldBadInput, RandomBuffersStayInBounds) {
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> size(0, 64);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> small(0, 3);
  int well_formed = 0;
  for (int i = 0; i < 10000; ++i) {
    std::vector<unsigned char> bytes(size(random));
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(random));
    // Small counts, keys and lengths now and then, so that some buffers are well formed.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
      if (small(random) == 0)
        bytes[at] = small(random), bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
    const int length = static_cast<int>(bytes.size());
    // A copy on the heap of exactly length bytes (a null pointer when empty).
    std::unique_ptr<unsigned char[]> exact(length ? new unsigned char[length] : nullptr);
    if (length) std::memcpy(exact.get(), bytes.data(), length);
    MemoryField record;
    if (record.parse(exact.get(), length)) {
      // An empty buffer parses too, so it is left out of the count.
      if (length > 0) ++well_formed;
      MemoryField again;
      int out = 0;
      const char* form = record.generate(&out);
      EXPECT_TRUE(again.parse(form, out));
      // Compared as records, not as bytes: a buffer that repeats a key parses but is written back
      // without the repeat.
      EXPECT_EQ(again, record);
    }
    // These keys are the small numbers planted above, so some of the lookups can find an entry.
    for (int key = 0; key < 4; ++key) {
      int found = 0;
      MemoryField::_take(exact.get(), length, key, &found);
      MemoryField::take_uint64(exact.get(), length, key, 0);
      MemoryField::take_chars(exact.get(), length, key, nullptr);
      MemoryField::take_memblock(exact.get(), length, key, &found, nullptr);
    }
  }
  // Guards the test itself: without one well-formed buffer the round trip above would never have
  // been tried on real content.
  EXPECT_GT(well_formed, 0);
}

}  // namespace
