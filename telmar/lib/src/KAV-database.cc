// The record database: its file blocks, byte order, common folder and DBaccessBase (see
// KAV-database.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "telmar/KAV-database.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/texts.h"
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

void database_header::encode(unsigned char* bytes) const {
  bytes[0] = flag;
  bytes[1] = older;
  put_le(bytes + 2, key_length);
  put_le(bytes + 6, data_length);
}

bool database_header::write(FILE* stream) const {
  unsigned char bytes[kSize];
  encode(bytes);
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

// ---------------------------------------------------------------------------------------------
// DBaccessBase

namespace {

using Tree = BalancedTree<int, int>;

constexpr int kBlockHeader = database_header::kSize;
constexpr int kMaxKeyLength = 65535;  // an iterator file keeps a key's length in 16 bits
constexpr int kKeyDraws = 10000;
constexpr int kProgressEvery = 250;
constexpr int kPauseMs = 250;

DBaccessBase::DeferredCallHook& deferred_call_hook() {
  static DBaccessBase::DeferredCallHook hook;
  return hook;
}

DBaccessBase::ProgressHook& progress_hook() {
  static DBaccessBase::ProgressHook hook;
  return hook;
}

bool key_is_number(int rule) { return rule == 4 || rule == 8; }
bool data_is_number(int rule) { return rule == 2 || rule == 8; }

// The key generator of find_new_key: one 64-bit state for the process, mixed on first use.
std::uint64_t key_generator = 1;
bool rand_not_inited = true;

// Whole reads and writes of byte runs, an empty run included.
bool read_all(FILE* stream, void* bytes, size_t length) {
  return length == 0 || std::fread(bytes, 1, length, stream) == length;
}

bool write_all(FILE* stream, const void* bytes, size_t length) {
  return length == 0 || std::fwrite(bytes, 1, length, stream) == length;
}

}  // namespace

std::set<DBaccessBase*> DBaccessBase::sleepy;

struct DBaccessBase::Iterator {
  std::string path;
  FILE* stream = nullptr;
};

bool DBaccessBase::database_key::operator<(const database_key& other) const {
  if (bytes.size() != other.bytes.size()) return bytes.size() < other.bytes.size();
  return bytes < other.bytes;
}

void DBaccessBase::set_deferred_call_hook(DeferredCallHook hook) {
  deferred_call_hook() = std::move(hook);
}

void DBaccessBase::set_progress_hook(ProgressHook hook) { progress_hook() = std::move(hook); }

DBaccessBase::DBaccessBase(const std::string& path, const std::string& name, int DBRule,
                           int DBIndexing)
    : path_(path), name_(name), DBRule_(DBRule), DBIndexing_(DBIndexing) {
  valid_indexing_ = DBIndexing == 0 || DBIndexing == 1;
  if (!valid_indexing_) return;
  free_index_ = std::make_unique<FreeIndex>(
      path_ + ".sdx", [this](int offset, int payload) { return force_free(offset, payload); });
  if (DBIndexing_ == 1) {
    // An index of the older format forces a rebuild.
    if (file_exists(path_ + ".ndx")) {
      std::remove((path_ + ".ndx").c_str());
      std::remove((path_ + ".qondx").c_str());
    }
    std::remove((path_ + ".qondx_tmp_").c_str());
    dirty_ = file_exists(path_ + ".dirty");
    tree_index_ = std::make_unique<Tree>(path_ + ".qondx");
  }
  // A compaction killed before its rename leaves its copy; the data file is intact.
  std::remove((path_ + "_opttmp_").c_str());
  FILE* file = std::fopen(path_.c_str(), "rbe");
  if (!file) file = std::fopen(path_.c_str(), "wbe");
  if (file) std::fclose(file);
  if (!_wakeup()) return;
  if (DBIndexing_ == 1 && !dirty_ && !tree_index_->error() && !free_index_->error() &&
      tree_index_->size() > 0) {
    tree_index_->read_usedspace_and_freespace(&used_space_, &free_space_);
    stale_ = tree_index_->error();
  } else {
    stale_ = true;
  }
  if (stale_) store_to_hash();
  sleep();
}

DBaccessBase::~DBaccessBase() {
  sleepy.erase(this);
  if (!valid_indexing_) return;
  optimize_if_needed();
  real_sleep();
}

bool DBaccessBase::_wakeup() {
  if (!valid_indexing_) return false;
  if (stream_) return true;
  stream_ = std::fopen(path_.c_str(), "r+be");
  opened_ = stream_ != nullptr;
  if (!stream_) return false;
  std::setvbuf(stream_, buffer_, _IOFBF, sizeof buffer_);
  struct stat st;
  if (fstat(fileno(stream_), &st) != 0) {
    std::fclose(stream_);
    stream_ = nullptr;
    opened_ = false;
    return false;
  }
  file_size_ = st.st_size;
  return true;
}

// Wakes the database and rebuilds its indexes when they may not match the data file.
bool DBaccessBase::ready() {
  if (!_wakeup()) return false;
  return !stale_ || store_to_hash();
}

// Whether an index file failed; the indexes are then rebuilt before the next use.
bool DBaccessBase::index_error() {
  const bool failed = free_index_->error() || (tree_index_ && tree_index_->error());
  if (failed) stale_ = true;
  return failed;
}

void DBaccessBase::progress(const char* format, int number, int pause_ms) {
  if (!progress_hook()) return;
  char text[512];
  if (number < 0)
    std::snprintf(text, sizeof text, format, name_.c_str());
  else
    std::snprintf(text, sizeof text, format, name_.c_str(), number);
  progress_hook()(text, pause_ms);
}

bool DBaccessBase::mark_dirty() {
  if (DBIndexing_ != 1 || dirty_) return true;
  const int fd = ::open((path_ + ".dirty").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  ::close(fd);
  dirty_ = true;
  return true;
}

// Writes the bytes at offset in one system call. The stream only reads: a write through it after
// a seek goes out in two calls when it crosses the end of the buffered block, and a kill between
// them leaves a header half new, with lengths that misplace every later block. Flushing the
// stream first drops what it has read ahead, so that it next reads the new bytes.
bool DBaccessBase::put_bytes(long long offset, const void* bytes, size_t length) {
  return std::fflush(stream_) == 0 &&
         pwrite(fileno(stream_), bytes, length, offset) == static_cast<ssize_t>(length);
}

// Zeroes count bytes from offset: the payload of a freed block.
bool DBaccessBase::put_zeros(long long offset, long long count) {
  static const char zeros[4096] = {};
  while (count > 0) {
    const size_t chunk = static_cast<size_t>(std::min<long long>(count, sizeof zeros));
    if (!put_bytes(offset, zeros, chunk)) return false;
    offset += static_cast<long long>(chunk);
    count -= static_cast<long long>(chunk);
  }
  return true;
}

bool DBaccessBase::force_free(int offset, int payload) {
  database_header header;
  header.key_length = payload;
  unsigned char bytes[kBlockHeader];
  header.encode(bytes);
  if (put_bytes(offset, bytes, sizeof bytes)) return true;
  stale_ = true;
  return false;
}

// Reads the header of the block at offset and checks that the block fits the file: lengths not
// negative, flag and second byte as the database writes them, a key as this database's keys
// are. False on a read error (then ferror) or a block that does not fit.
bool DBaccessBase::read_block(long long offset, database_header* header) {
  // A scan reads block after block: no seek (which would drop the buffer) when already there.
  if ((ftello(stream_) != offset && fseeko(stream_, offset, SEEK_SET) != 0) ||
      !header->read(stream_))
    return false;
  if ((header->flag & ~1) != 0 || header->older > 1 || header->key_length < 0 ||
      header->data_length < 0)
    return false;
  const long long end = offset + kBlockHeader + static_cast<long long>(header->key_length) +
                        header->data_length;
  if (end > file_size_ || end > INT_MAX) return false;
  if (header->in_use() && (header->key_length > kMaxKeyLength ||
                           (DBIndexing_ == 1 && header->key_length != 4)))
    return false;
  return true;
}

bool DBaccessBase::make_key(int key_length, const void* key, database_key* out) const {
  if (!valid_indexing_ || key_length < 0 || key_length > kMaxKeyLength ||
      (key_length > 0 && !key) || (DBIndexing_ == 1 && key_length != 4))
    return false;
  const auto* bytes = static_cast<const unsigned char*>(key);
  out->bytes.assign(bytes, bytes + key_length);
  return true;
}

bool DBaccessBase::index_find(const database_key& key, int* offset) {
  if (DBIndexing_ == 1) {
    int k;
    std::memcpy(&k, key.bytes.data(), sizeof k);
    return tree_index_->find(&k, offset);
  }
  const auto found = memory_index_.find(key);
  if (found == memory_index_.end()) return false;
  *offset = found->second;
  return true;
}

bool DBaccessBase::index_regist(const database_key& key, int offset) {
  if (DBIndexing_ == 1) {
    int k;
    std::memcpy(&k, key.bytes.data(), sizeof k);
    return tree_index_->regist(&k, &offset);
  }
  memory_index_[key] = offset;
  return true;
}

bool DBaccessBase::index_remove(const database_key& key) {
  if (DBIndexing_ == 1) {
    int k;
    std::memcpy(&k, key.bytes.data(), sizeof k);
    return tree_index_->remove(&k);
  }
  return memory_index_.erase(key) == 1;
}

bool DBaccessBase::index_clear() {
  if (DBIndexing_ == 1) {
    tree_index_->clear();
    return !tree_index_->error();
  }
  memory_index_.clear();
  return true;
}

int DBaccessBase::get_index_size() {
  return DBIndexing_ == 1 ? tree_index_->size() : static_cast<int>(memory_index_.size());
}

bool DBaccessBase::regist_usedspace_and_freespace() {
  return DBIndexing_ != 1 || tree_index_->write_usedspace_and_freespace(used_space_, free_space_);
}

bool DBaccessBase::db_needs_updating(int free_space, int used_space) {
  return static_cast<double>(free_space) / (used_space + 1.0) > 0.3;
}

// Finds the key's offset; an index that fails is rebuilt from the data file and asked again.
// False only when the index cannot be used.
bool DBaccessBase::lookup(const database_key& key, int* offset, bool* found) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    *found = index_find(key, offset);
    if (!index_error()) return true;
    if (!ready()) return false;
  }
  return false;
}

// Rebuilds both indexes by a scan of the data file; with DBIndexing 1 the key index is written
// to a fresh file renamed into place.
bool DBaccessBase::store_to_hash() {
  progress(telmar::texts::db_indexing, -1, 0);
  if (!mark_dirty()) return false;
  const std::string index_path = path_ + ".qondx";
  const std::string fresh_path = path_ + ".qondx_tmp_";
  if (DBIndexing_ == 1) {
    tree_index_.reset();
    tree_index_ = std::make_unique<Tree>(fresh_path);
  }
  used_space_ = 0;
  free_space_ = 0;
  free_index_->clear();
  bool ok = index_clear() && !free_index_->error() && scan() && regist_usedspace_and_freespace() &&
            !free_index_->error();
  free_index_->sleep();
  if (DBIndexing_ == 1) {
    ok = ok && !tree_index_->error();
    tree_index_.reset();
    if (!ok || std::rename(fresh_path.c_str(), index_path.c_str()) != 0) {
      std::remove(fresh_path.c_str());
      ok = false;
    }
    tree_index_ = std::make_unique<Tree>(index_path);
  }
  stale_ = !ok;
  progress(telmar::texts::db_indexed, -1, 0);
  return ok;
}

// The scan of store_to_hash: every block from offset 0 into the indexes. A key met twice keeps
// the block marked as the newer (second header byte 1; else the later one) and frees the other;
// the marks of the kept blocks are cleared at the end. A block that does not fit the file ends
// the scan: the tail from there is moved aside.
bool DBaccessBase::scan() {
  std::clearerr(stream_);
  std::set<long long> marked;  // blocks kept in use that were read with the second byte set
  long long offset = 0;
  for (int block = 0; offset < file_size_; ++block) {
    if (block % kProgressEvery == 0) progress(telmar::texts::db_indexing_block, block + 1, 0);
    database_header header;
    if (!read_block(offset, &header)) {
      if (std::ferror(stream_)) return false;
      if (!move_damaged_tail(offset)) return false;
      break;
    }
    const int size = kBlockHeader + header.key_length + header.data_length;
    if (!header.in_use()) {
      if (!free_index_->insert_free(static_cast<int>(offset), size)) return false;
      free_space_ += size;
      offset += size;
      continue;
    }
    database_key key;
    key.bytes.resize(static_cast<size_t>(header.key_length));
    if (!read_all(stream_, key.bytes.data(), key.bytes.size()))
      return false;
    if (key_is_number(DBRule_)) endian_conv(key.bytes.data(), header.key_length);
    if (!skip_data(header.data_length)) return false;
    int previous = -1;
    const bool twice = index_find(key, &previous);
    if (index_error()) return false;
    bool keep = true;
    if (twice) {
      keep = header.older != 0 || marked.count(previous) == 0;
      if (!(keep ? drop_block(previous, true) : drop_block(offset, false))) return false;
      if (keep) marked.erase(previous);
    }
    if (keep) {
      if (!index_regist(key, static_cast<int>(offset))) return false;
      used_space_ += size;
      if (header.older) marked.insert(offset);
    }
    offset += size;
  }
  const unsigned char zero = 0;
  for (const long long block : marked)
    if (!put_bytes(block + 1, &zero, 1)) return false;
  return true;
}

// Moves the stream past length bytes: small ones are read through the buffer, so that a scan of
// small records costs no seek per record.
bool DBaccessBase::skip_data(int length) {
  if (length > static_cast<int>(sizeof buffer_)) return fseeko(stream_, length, SEEK_CUR) == 0;
  char skipped[sizeof buffer_];
  return std::fread(skipped, 1, static_cast<size_t>(length), stream_) == static_cast<size_t>(length);
}

// Frees the block in use at offset that the scan found superseded; counted: its size is in the
// used space.
bool DBaccessBase::drop_block(long long offset, bool counted) {
  database_header header;
  if (!read_block(offset, &header)) return false;
  const int size = kBlockHeader + header.key_length + header.data_length;
  const unsigned char zero = 0;
  if (!put_bytes(offset, &zero, 1)) return false;
  if (counted) used_space_ -= size;
  free_space_ += size;
  return free_index_->insert_free(static_cast<int>(offset), size);
}

// Appends the bytes from offset to the end to path + ".damaged", then cuts the data file there.
bool DBaccessBase::move_damaged_tail(long long offset) {
  const std::string damaged_path = path_ + ".damaged";
  FILE* out = std::fopen(damaged_path.c_str(), "abe");
  if (!out) return false;
  std::clearerr(stream_);
  bool ok = fseeko(stream_, offset, SEEK_SET) == 0;
  char chunk[4096];
  for (long long left = file_size_ - offset; ok && left > 0;) {
    const size_t want = static_cast<size_t>(std::min<long long>(left, sizeof chunk));
    ok = std::fread(chunk, 1, want, stream_) == want && std::fwrite(chunk, 1, want, out) == want;
    left -= static_cast<long long>(want);
  }
  ok = std::fflush(out) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  if (!ok || std::fflush(stream_) != 0 || ftruncate(fileno(stream_), offset) != 0) return false;
  std::fprintf(stderr, "database %s: %lld damaged bytes moved to %s\n", path_.c_str(),
               file_size_ - offset, damaged_path.c_str());
  file_size_ = offset;
  return true;
}

// Reads the record at offset into record, checking that the block is in use and holds key.
bool DBaccessBase::_read(long long offset, const database_key& key, database_record* record) {
  database_header header;
  if (!read_block(offset, &header) || !header.in_use() ||
      header.key_length != static_cast<int>(key.bytes.size()))
    return false;
  std::vector<char> key_bytes(static_cast<size_t>(header.key_length));
  std::vector<char> data(static_cast<size_t>(header.data_length));
  if (!read_all(stream_, key_bytes.data(), key_bytes.size()) ||
      !read_all(stream_, data.data(), data.size()))
    return false;
  if (key_is_number(DBRule_)) endian_conv(key_bytes.data(), header.key_length);
  if (data_is_number(DBRule_)) endian_conv(data.data(), header.data_length);
  if (!key_bytes.empty() && std::memcmp(key_bytes.data(), key.bytes.data(), key_bytes.size()) != 0)
    return false;
  record->key = std::move(key_bytes);
  record->data = std::move(data);
  return true;
}

bool DBaccessBase::read_record(int key_length, const void* key, database_record* record) {
  database_key k;
  if (!make_key(key_length, key, &k) || !record || !ready()) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int offset = -1;
    bool found = false;
    if (!lookup(k, &offset, &found) || !found) return false;
    if (_read(offset, k, record)) return true;
    // The index does not match the data file: rebuild it and look again.
    stale_ = true;
    if (!ready()) return false;
  }
  return false;
}

bool DBaccessBase::write_record(const database_record& record) {
  database_key k;
  if (!make_key(record.key_length(), record.key.data(), &k) ||
      record.data.size() > static_cast<size_t>(INT_MAX) || !ready() || !mark_dirty())
    return false;
  Outcome outcome = write_once(k, record);
  if (outcome == Outcome::index_failed) {
    stale_ = true;
    if (!ready()) return false;
    outcome = write_once(k, record);
  }
  return outcome == Outcome::done;
}

bool DBaccessBase::write_record(const database_record& record, int minimum, int step, char fill) {
  if (minimum <= 0 || step <= 0) return write_record(record);
  const long long length = record.data_length();
  long long reserved = minimum;
  if (length > minimum) reserved += (length - minimum + step - 1) / step * static_cast<long long>(step);
  if (reserved == length) return write_record(record);
  if (reserved > INT_MAX) return false;
  database_record padded = record;
  padded.data.resize(static_cast<size_t>(reserved), fill);
  return write_record(padded);
}

// One attempt of write_record. The record goes to a free block or the end of the file, never
// over a block in use; it is committed by its flag, and only then is the key's older block
// freed. index_failed: an index failed before anything was committed.
DBaccessBase::Outcome DBaccessBase::write_once(const database_key& key,
                                               const database_record& record) {
  int previous = -1;
  bool replaces = false;
  if (!lookup(key, &previous, &replaces)) return Outcome::failed;
  const long long n = static_cast<long long>(record.key_length()) + record.data_length();
  if (n > INT_MAX - 2 * kBlockHeader) return Outcome::failed;
  const int position = free_index_->get_free(static_cast<int>(n), &free_space_, &used_space_);
  if (index_error()) return Outcome::index_failed;
  const bool append = position < 0;
  const long long at = append ? file_size_ : position;
  if (append && at + n + kBlockHeader > INT_MAX) {
    used_space_ -= static_cast<int>(n) + kBlockHeader;
    return Outcome::failed;
  }
  // 1. The block, not yet in use, in one write.
  database_header header;
  header.key_length = record.key_length();
  header.data_length = record.data_length();
  std::vector<unsigned char> block(static_cast<size_t>(n) + kBlockHeader);
  header.encode(block.data());
  unsigned char* key_bytes = block.data() + kBlockHeader;
  unsigned char* data = key_bytes + header.key_length;
  if (!record.key.empty()) std::memcpy(key_bytes, record.key.data(), record.key.size());
  if (!record.data.empty()) std::memcpy(data, record.data.data(), record.data.size());
  if (key_is_number(DBRule_)) endian_conv(key_bytes, header.key_length);
  if (data_is_number(DBRule_)) endian_conv(data, header.data_length);
  const bool written = put_bytes(at, block.data(), block.size());
  if (append) {
    struct stat st;
    if (fstat(fileno(stream_), &st) == 0) file_size_ = st.st_size;
  }
  if (!written) {
    // What reached the file is a block not in use (or, at the end, a tail the next scan moves
    // aside): cut it off and let the indexes be rebuilt.
    stale_ = true;
    if (append && ftruncate(fileno(stream_), at) == 0) file_size_ = at;
    return Outcome::failed;
  }
  // 2. The commit: in use, marked as the newer block while the older one exists.
  const unsigned char commit[2] = {1, static_cast<unsigned char>(replaces ? 1 : 0)};
  if (!put_bytes(at, commit, 2)) {
    stale_ = true;
    return Outcome::failed;
  }
  // 3. The older block freed: flag first, then the payload zeroed; 4. the mark cleared.
  if (replaces) {
    database_header old;
    const unsigned char zero = 0;
    bool freed = read_block(previous, &old) && old.in_use();
    const int size = kBlockHeader + old.key_length + old.data_length;
    freed = freed && put_bytes(previous, &zero, 1) &&
            put_zeros(previous + kBlockHeader, size - kBlockHeader) && put_bytes(at + 1, &zero, 1);
    if (!freed) {
      // The new record is committed; the next scan settles the rest.
      stale_ = true;
      return Outcome::done;
    }
    used_space_ -= size;
    free_space_ += size;
    if (!free_index_->insert_free(previous, size)) stale_ = true;
  }
  if (!index_regist(key, static_cast<int>(at)) || !regist_usedspace_and_freespace())
    stale_ = true;
  index_error();
  return Outcome::done;
}

bool DBaccessBase::delete_record(int key_length, const void* key) {
  database_key k;
  if (!make_key(key_length, key, &k) || !ready() || !mark_dirty()) return false;
  int offset = -1;
  bool found = false;
  if (!lookup(k, &offset, &found) || !found) return false;
  database_header header;
  if (!read_block(offset, &header) || !header.in_use()) {
    stale_ = true;
    return false;
  }
  const int size = kBlockHeader + header.key_length + header.data_length;
  const unsigned char zero = 0;
  if (!put_bytes(offset, &zero, 1)) {
    stale_ = true;
    return false;
  }
  if (!put_zeros(offset + kBlockHeader, size - kBlockHeader)) stale_ = true;
  used_space_ -= size;
  free_space_ += size;
  if (!index_remove(k) || !free_index_->insert_free(offset, size) ||
      !regist_usedspace_and_freespace())
    stale_ = true;
  index_error();
  return true;
}

bool DBaccessBase::exists(int key_length, const void* key) {
  database_key k;
  if (!make_key(key_length, key, &k) || (stale_ && !ready())) return false;
  int offset = -1;
  bool found = false;
  return lookup(k, &offset, &found) && found;
}

int DBaccessBase::how_many_records() {
  if (!valid_indexing_ || (stale_ && !ready())) return 0;
  return get_index_size();
}

bool DBaccessBase::iteratorfile_write(FILE* stream) {
  if (DBIndexing_ == 1) {
    const bool ok = tree_index_->write_to_iteratorfile(stream);
    index_error();
    return ok;
  }
  for (const auto& [key, offset] : memory_index_) {
    const auto length = static_cast<std::uint16_t>(key.bytes.size());
    if (std::fwrite(&length, sizeof length, 1, stream) != 1 ||
        !write_all(stream, key.bytes.data(), key.bytes.size()))
      return false;
  }
  return true;
}

bool DBaccessBase::iteratorfile_read(FILE* stream, database_key* key) {
  std::uint16_t length;
  if (std::fread(&length, sizeof length, 1, stream) != 1) return false;
  key->bytes.resize(length);
  return read_all(stream, key->bytes.data(), length);
}

DBaccessBase::Iterator* DBaccessBase::iterator_new() {
  auto* iterator = new Iterator;
  if (!valid_indexing_ || (stale_ && !ready())) return iterator;
  const std::string path = get_tempfilepath("itr");
  if (path.empty()) return iterator;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return iterator;
  FILE* stream = fdopen(fd, "w+b");
  if (!stream) {
    ::close(fd);
    std::remove(path.c_str());
    return iterator;
  }
  if (!iteratorfile_write(stream) || std::fflush(stream) != 0 || fseeko(stream, 0, SEEK_SET) != 0) {
    std::fclose(stream);
    std::remove(path.c_str());
    return iterator;
  }
  iterator->path = path;
  iterator->stream = stream;
  return iterator;
}

bool DBaccessBase::iterate(Iterator* iterator, database_record* record) {
  if (!iterator || !iterator->stream || !record) return false;
  database_key key;
  while (iteratorfile_read(iterator->stream, &key)) {
    if (!exists(static_cast<int>(key.bytes.size()), key.bytes.data())) continue;
    return read_record(static_cast<int>(key.bytes.size()), key.bytes.data(), record);
  }
  return false;
}

void DBaccessBase::iterator_free(Iterator* iterator) {
  if (!iterator) return;
  if (iterator->stream) {
    std::fclose(iterator->stream);
    std::remove(iterator->path.c_str());
  }
  delete iterator;
}

bool DBaccessBase::find_new_key(int key_length, void* buffer) {
  if (!valid_indexing_ || key_length <= 0 || key_length > kMaxKeyLength || !buffer ||
      (DBIndexing_ == 1 && key_length != 4) || !ready())
    return false;
  if (rand_not_inited) {
    key_generator ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
    key_generator *= static_cast<std::uint64_t>(std::time(nullptr));
    rand_not_inited = false;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (int draw = 0; draw < kKeyDraws; ++draw) {
    for (int i = 0; i < key_length; ++i) {
      key_generator = key_generator * 1103515245u + 12345u;
      bytes[i] = static_cast<unsigned char>(key_generator >> 56);
    }
    database_key key;
    key.bytes.assign(bytes, bytes + key_length);
    int offset = -1;
    bool found = false;
    if (!lookup(key, &offset, &found)) return false;
    if (!found) return true;
  }
  return false;
}

void DBaccessBase::sleep() {
  if (!stream_) return;
  std::fflush(stream_);
  if (!deferred_call_hook()) {
    real_sleep();
    return;
  }
  const bool first = sleepy.empty();
  sleepy.insert(this);
  if (first) deferred_call_hook()(sleepy_dbs_real_sleep, 1);
}

void DBaccessBase::real_sleep() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!valid_indexing_) return;
  if (tree_index_) tree_index_->sleep();
  free_index_->sleep();
  // Index files that match the data file need no rebuild at the next construction.
  if (dirty_ && !stale_ && std::remove((path_ + ".dirty").c_str()) == 0) dirty_ = false;
}

void DBaccessBase::sleepy_dbs_real_sleep() {
  const std::set<DBaccessBase*> databases = std::move(sleepy);
  sleepy.clear();
  for (DBaccessBase* database : databases) database->real_sleep();
}

void DBaccessBase::optimize_if_needed() {
  if (ready() && db_needs_updating(free_space_, used_space_)) _optimize();
}

// Copies every block in use, with its mark cleared, to out; false at a block that does not fit
// the file or on an error.
bool DBaccessBase::copy_blocks(FILE* out, long long* written) {
  char chunk[4096];
  long long offset = 0;
  for (int block = 0; offset < file_size_; ++block) {
    if (block % kProgressEvery == 0) progress(telmar::texts::db_optimizing_block, block + 1, 0);
    database_header header;
    if (!read_block(offset, &header)) return false;
    const long long size = kBlockHeader + static_cast<long long>(header.key_length) + header.data_length;
    if (header.in_use()) {
      header.older = 0;
      if (!header.write(out)) return false;
      for (long long left = size - kBlockHeader; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<long long>(left, sizeof chunk));
        if (std::fread(chunk, 1, want, stream_) != want || std::fwrite(chunk, 1, want, out) != want)
          return false;
        left -= static_cast<long long>(want);
      }
      *written += size;
    }
    offset += size;
  }
  return true;
}

// Writes the blocks in use to path + "_opttmp_", makes it durable and renames it over the data
// file, then rebuilds the indexes. On any failure the data file stays as it was.
bool DBaccessBase::_optimize() {
  progress(telmar::texts::db_optimizing, -1, kPauseMs);
  if (!mark_dirty()) return false;
  const std::string copy_path = path_ + "_opttmp_";
  FILE* out = std::fopen(copy_path.c_str(), "wbe");
  if (!out) return false;
  long long written = 0;
  bool ok = copy_blocks(out, &written) && std::fflush(out) == 0 && fsync(fileno(out)) == 0 &&
            ftello(out) == written;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::remove(copy_path.c_str());
    return false;
  }
  std::fclose(stream_);
  stream_ = nullptr;
  if (std::rename(copy_path.c_str(), path_.c_str()) != 0) {
    std::remove(copy_path.c_str());
    return false;
  }
  stale_ = true;
  if (!ready()) return false;
  progress(telmar::texts::db_optimized, -1, kPauseMs);
  return true;
}
