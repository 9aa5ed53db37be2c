/*
 * Keeps byte blocks under integer keys and turns them into one flat buffer and back. The typed
 * store methods reduce their value to bytes and end in store(), and the getters look the block up
 * with find() and return the caller's default when it is absent. generate() writes a 4-byte count,
 * then for each field a 4-byte key, a 4-byte length and the bytes. parse() rebuilds the fields
 * from such a buffer, while the static take methods read one entry straight from it without
 * building an object; both rely on walk() for the bounds.
 */
#include "telmar/KAV-memoryfield.h"

#include <climits>
#include <cstring>
#include <type_traits>

namespace {

// The length given for a buffer made by generate, which holds its own bounds.
constexpr int kGeneratedLength = INT_MAX;

// Values are written and read byte by byte, least significant first, so blocks and buffers are
// little-endian on any host.
template <typename T>
void put_le(char* out, T value) {
  // Shifting is done on the unsigned type so that negative values give plain bit patterns: the
  // short -2 becomes 0xFFFE and is written as FE FF.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<char>(bits & 0xFF);
    bits = static_cast<std::make_unsigned_t<T>>(bits >> 8);
  }
}

template <typename T>
T get_le(const char* in) {
  std::make_unsigned_t<T> bits = 0;
  // Starts at the last, most significant byte. The cast to unsigned char keeps a byte such as 0xFF
  // from being sign-extended over the bits already gathered.
  for (std::size_t i = sizeof(T); i-- > 0;)
    bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | static_cast<unsigned char>(in[i]));
  return static_cast<T>(bits);
}

// Calls visit(key, bytes, length) for each entry of a serialised buffer of length bytes, in
// order; false when the buffer is not well formed (then some entries may have been visited).
// A null buffer has no entries.
template <typename Visit>
bool walk(const void* buffer, int length, Visit visit) {
  if (!buffer) return true;
  const char* base = static_cast<const char*>(buffer);
  if (length < 4) return false;
  const int count = get_le<int>(base);
  if (count < 0) return false;
  // A wide offset keeps the sums below from overflowing when length is INT_MAX.
  long long at = 4;
  for (int i = 0; i < count; ++i) {
    // The header must fit before it is read, and the size is checked before visit sees the bytes.
    // Bytes left over after the last counted entry are accepted.
    if (length - at < 8) return false;
    const int key = get_le<int>(base + at);
    const int size = get_le<int>(base + at + 4);
    at += 8;
    if (size < 0 || length - at < size) return false;
    visit(key, base + at, size);
    at += size;
  }
  return true;
}

template <typename T>
T take_value(const void* buffer, int length, int key, T def) {
  int size = 0;
  const char* bytes = MemoryField::_take(buffer, length, key, &size);
  // A field shorter than T gives def; a longer one is read by its low bytes, so an int32 258 (02
  // 01 00 00) taken as int8 gives 2.
  return bytes && size >= static_cast<int>(sizeof(T)) ? get_le<T>(bytes) : def;
}

}  // namespace

MemoryField::MemoryField() = default;

// Only the fields are copied; generated_ stays with the object whose generate() filled it.
MemoryField::MemoryField(const MemoryField& other) : fields_(other.fields_) {}

MemoryField::~MemoryField() = default;

MemoryField& MemoryField::operator=(const MemoryField& other) {
  if (this != &other) fields_ = other.fields_;
  return *this;
}

void MemoryField::clear() { fields_.clear(); }

const char* MemoryField::generate(int* length) {
  // One int16 field takes 4 + 8 + 2 = 14 bytes. With key 7 and value 258 the buffer is 01 00 00
  // 00, 07 00 00 00, 02 00 00 00, 02 01.
  std::size_t total = 4;
  for (const auto& [key, field] : fields_) total += 8 + field.length();
  generated_.clear();
  if (total > static_cast<std::size_t>(INT_MAX)) {
    generated_.shrink_to_fit();
    *length = 0;
    // The total must fit the int length, so a larger set gives null and length 0, and the old
    // buffer's memory is released.
    return nullptr;
  }
  generated_.resize(total);
  char* out = generated_.data();
  put_le(out, static_cast<int>(fields_.size()));
  out += 4;
  for (const auto& [key, field] : fields_) {
    put_le(out, key);
    put_le(out + 4, field.length());
    std::memcpy(out + 8, field.data(), field.length());
    out += 8 + field.length();
  }
  *length = static_cast<int>(total);
  // The buffer belongs to this object and is overwritten by the next generate().
  return generated_.data();
}

bool MemoryField::parse(const void* buffer, int length) {
  clear();
  const bool well_formed = walk(buffer, length, [this](int key, const char* bytes, int size) {
    // The first entry of a repeated key wins, as it does in _take.
    if (!fields_.count(key)) store(key, bytes, size);
  });
  // Entries seen before the bad one are already stored, so they are dropped to leave the object
  // empty on failure.
  if (!well_formed) clear();
  return well_formed;
}

// Only for an intact buffer from generate(): the walk is then bounded by the count and sizes
// inside it.
bool MemoryField::parse(const void* buffer) { return parse(buffer, kGeneratedLength); }

bool MemoryField::operator==(const MemoryField& other) const {
  // With equal counts, finding each of our keys in other is enough; no second pass is needed.
  if (fields_.size() != other.fields_.size()) return false;
  for (const auto& [key, field] : fields_) {
    const FieldData* theirs = other.find(key);
    if (!theirs || theirs->bytes != field.bytes) return false;
  }
  return true;
}

void MemoryField::store(int key, const void* bytes, int length) {
  if (length < 0 || !bytes) length = 0;
  FieldData field;
  // The extra byte is zero, so text read through chars_get ends even if the stored block had no
  // terminator.
  field.bytes.resize(static_cast<std::size_t>(length) + 1);
  if (length > 0) std::memcpy(field.bytes.data(), bytes, length);
  // The copy is complete before the old field is replaced, so bytes may point into that same
  // field.
  fields_.insert_or_assign(key, std::move(field));
}

const MemoryField::FieldData* MemoryField::find(int key) const {
  auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &it->second;
}

template <typename T>
void MemoryField::store_number(int key, T value) {
  char block[sizeof(T)];
  put_le(block, value);
  store(key, block, sizeof(T));
}

template <typename T>
T MemoryField::get_number(int key, T def) const {
  const FieldData* field = find(key);
  return field && field->length() >= static_cast<int>(sizeof(T)) ? get_le<T>(field->data()) : def;
}

void MemoryField::int8_store(int key, signed char value) { store_number(key, value); }
void MemoryField::uint8_store(int key, unsigned char value) { store_number(key, value); }
void MemoryField::int16_store(int key, short value) { store_number(key, value); }
void MemoryField::uint16_store(int key, unsigned short value) { store_number(key, value); }
void MemoryField::int32_store(int key, int value) { store_number(key, value); }
void MemoryField::uint32_store(int key, unsigned int value) { store_number(key, value); }
void MemoryField::int64_store(int key, long long value) { store_number(key, value); }
void MemoryField::uint64_store(int key, unsigned long long value) { store_number(key, value); }

signed char MemoryField::int8_get(int key, signed char def) const { return get_number(key, def); }
unsigned char MemoryField::uint8_get(int key, unsigned char def) const {
  return get_number(key, def);
}
short MemoryField::int16_get(int key, short def) const { return get_number(key, def); }
unsigned short MemoryField::uint16_get(int key, unsigned short def) const {
  return get_number(key, def);
}
int MemoryField::int32_get(int key, int def) const { return get_number(key, def); }
unsigned int MemoryField::uint32_get(int key, unsigned int def) const {
  return get_number(key, def);
}
long long MemoryField::int64_get(int key, long long def) const { return get_number(key, def); }
unsigned long long MemoryField::uint64_get(int key, unsigned long long def) const {
  return get_number(key, def);
}

signed char MemoryField::take_int8(const void* buffer, int length, int key, signed char def) {
  return take_value(buffer, length, key, def);
}
unsigned char MemoryField::take_uint8(const void* buffer, int length, int key, unsigned char def) {
  return take_value(buffer, length, key, def);
}
short MemoryField::take_int16(const void* buffer, int length, int key, short def) {
  return take_value(buffer, length, key, def);
}
unsigned short MemoryField::take_uint16(const void* buffer, int length, int key,
                                        unsigned short def) {
  return take_value(buffer, length, key, def);
}
int MemoryField::take_int32(const void* buffer, int length, int key, int def) {
  return take_value(buffer, length, key, def);
}
unsigned int MemoryField::take_uint32(const void* buffer, int length, int key, unsigned int def) {
  return take_value(buffer, length, key, def);
}
long long MemoryField::take_int64(const void* buffer, int length, int key, long long def) {
  return take_value(buffer, length, key, def);
}
unsigned long long MemoryField::take_uint64(const void* buffer, int length, int key,
                                            unsigned long long def) {
  return take_value(buffer, length, key, def);
}

void MemoryField::chars_store(int key, const char* text) {
  if (!text) text = "";
  const std::size_t size = std::strlen(text) + 1;
  // The terminator is stored too. Text too long for an int length becomes an empty field.
  store(key, text, size > static_cast<std::size_t>(INT_MAX) ? 0 : static_cast<int>(size));
}

const char* MemoryField::chars_get(int key, const char* def) const {
  const FieldData* field = find(key);
  return field ? fix2sjis(field->data(), field->length()) : def;
}

void MemoryField::memblock_store(int key, int length, const void* bytes) {
  store(key, bytes, length);
}

const void* MemoryField::memblock_get(int key, int* length, const void* def) const {
  const FieldData* field = find(key);
  // When the key is absent, *length is left as the caller set it.
  if (!field) return def;
  *length = field->length();
  return field->data();
}

void MemoryField::passwd_store(int key, const char* text) {
  if (!text) text = "";
  std::vector<unsigned char> block(text, text + std::strlen(text) + 1);
  // The key seeds the byte stream, so a block can be restored only under the key it was stored
  // with.
  _do_passwd_XOR(static_cast<std::uint32_t>(key), static_cast<int>(block.size()), block.data());
  store(key, block.data(), static_cast<int>(block.size()));
}

std::string MemoryField::passwd_get(int key, const char* def) const {
  const FieldData* field = find(key);
  if (!field) return def ? def : "";
  std::vector<unsigned char> block(field->data(), field->data() + field->length());
  _do_passwd_XOR(static_cast<std::uint32_t>(key), field->length(), block.data());
  std::string text(block.begin(), block.end());
  // Cuts at the terminator that was stored with the text; without one, the whole block is
  // returned.
  return text.substr(0, text.find('\0'));
}

const char* MemoryField::_take(const void* buffer, int length, int key, int* found_length) {
  const char* found = nullptr;
  int found_size = 0;
  // The walk goes on after a match because a malformed later entry must still make the result
  // null.
  const bool well_formed = walk(buffer, length, [&](int k, const char* bytes, int size) {
    if (!found && k == key) {
      found = bytes;
      found_size = size;
    }
  });
  if (!well_formed || !found) return nullptr;
  if (found_length) *found_length = found_size;
  return found;
}

const char* MemoryField::_take(const void* buffer, int key, int* found_length) {
  return _take(buffer, kGeneratedLength, key, found_length);
}

const char* MemoryField::take_chars(const void* buffer, int length, int key, const char* def) {
  int size = 0;
  const char* bytes = _take(buffer, length, key, &size);
  // A raw buffer has no added zero after a field, so the terminator must lie within the field
  // itself.
  if (!bytes || !std::memchr(bytes, '\0', size)) return def;
  return fix2sjis(bytes, size);
}

const void* MemoryField::take_memblock(const void* buffer, int length, int key, int* found_length,
                                       const void* def) {
  const char* bytes = _take(buffer, length, key, found_length);
  return bytes ? bytes : def;
}

const char* MemoryField::fix2sjis(const char* text, int) { return text; }

void MemoryField::_do_passwd_XOR(std::uint32_t seed, int length, unsigned char* bytes) {
  std::uint32_t state = seed;
  for (int i = 0; i < length; ++i) {
    // Arithmetic wraps at 32 bits. Seed 0 gives the states 12345 and 3554416254, whose bits 16 to
    // 23 are the masks 0x00 and 0xDC. XOR undoes itself, so the same call both hides and restores.
    state = state * 1103515245u + 12345u;
    bytes[i] ^= static_cast<unsigned char>(state >> 16);
  }
}
