// The record database's file blocks, byte order and common folder (see KAV-database.h).
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "telmar/KAV-database.h"
#include "db_words.h"

namespace {

std::mutex common_dir_lock;
std::string common_dir;

}  // namespace

void reverse_bytes(void* p, int n) {
  auto* bytes = static_cast<unsigned char*>(p);
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(bytes[i], bytes[j]);
}

void endian_conv(void* p, int n) {
  // The first byte in memory of 0xFF00 is nonzero only on a big-endian host.
  const std::uint16_t check = 0xFF00;
  unsigned char first;
  std::memcpy(&first, &check, 1);
  if (first != 0) reverse_bytes(p, n);
}

bool database_header::read(FILE* stream) {
  unsigned char bytes[kSize];
  if (std::fread(bytes, 1, kSize, stream) != static_cast<size_t>(kSize)) return false;
  flag = bytes[0];
  older = bytes[1];
  key_length = get_le(bytes + 2);
  data_length = get_le(bytes + 6);
  return true;
}

bool database_header::write(FILE* stream) const {
  unsigned char bytes[kSize];
  bytes[0] = flag;
  bytes[1] = older;
  put_le(bytes + 2, key_length);
  put_le(bytes + 6, data_length);
  return std::fwrite(bytes, 1, kSize, stream) == static_cast<size_t>(kSize);
}

void LocalDBaccess::set_common_dir(const char* folder) {
  std::string text = folder ? folder : "";
  if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
  std::lock_guard<std::mutex> hold(common_dir_lock);
  common_dir = std::move(text);
}

std::string LocalDBaccess::get_common_dir() {
  std::lock_guard<std::mutex> hold(common_dir_lock);
  return common_dir;
}
