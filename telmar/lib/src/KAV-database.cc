// The record database: its file blocks, byte order, common folder and DBaccessBase (see
// KAV-database.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "telmar/KAV-database.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/texts.h"
#include "db_files.h"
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

namespace {

// Why a side file of status st is refused, or null for a regular file of this user that, when
// used as written, has no other name (writing through another name would change another file).
const char* side_file_refusal(const struct stat& st, SideFileUse use) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != geteuid()) return "belongs to another user";
  if (use == SideFileUse::written && st.st_nlink > 1) return "has more than one hard link";
  return nullptr;
}

}  // namespace

int off_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

int open_side_file(const std::string& path, int flags, SideFileUse use, const char** why) {
  const int fd = off_standard_streams(
      ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR));
  struct stat st;
  const char* refusal = nullptr;
  if (why) *why = nullptr;
  if (fd < 0) {
    // A link, folder, FIFO without a reader or socket fails the open itself: say which.
    const int error = errno;
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
      errno = error;
      return -1;
    }
    refusal = side_file_refusal(st, use);
  } else if (fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  } else {
    refusal = side_file_refusal(st, use);
  }
  if (!refusal) return fd;
  if (fd >= 0) ::close(fd);
  if (why) *why = refusal;
  errno = EPERM;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// DBaccessBase

namespace {

using Tree = BalancedTree<int, int>;

constexpr int kBlockHeader = database_header::kSize;
// The header block: "qoDB", the change counter and the history.
constexpr int kFileHeader = kBlockHeader + 12;
constexpr int kCounterAt = kBlockHeader + 4;
constexpr int kHistoryAt = kCounterAt + 4;
constexpr unsigned char kMagic[4] = {'q', 'o', 'D', 'B'};
constexpr int kMaxKeyLength = 65535;  // an iterator file keeps a key's length in 16 bits
constexpr int kKeyDraws = 10000;
constexpr int kProgressEvery = 250;
constexpr int kPauseMs = 250;
constexpr size_t kScanChunk = 1 << 16;
constexpr unsigned kRingSlots = 1024;  // the changes the change ring keeps
constexpr int kSlotSize = 32;
constexpr char kSnapshotPrefix[] = "itr-";  // an iteration's snapshot: itr-PID-XXXXXX
// The temporaries of a database NAME are ".~NAME" and a kind in its folder: no database takes a
// name that begins with ".~" (see the constructor), so no other database's file bears one of them.
// They are written only under the exclusive lock: one found by a holder of it was left by a
// process that ended or failed.
constexpr char kTemporaryPrefix[] = ".~";
constexpr char kWorkKind[] = ".tmp";   // a file being written to replace another
constexpr char kHeldKind[] = ".held";  // the data file's other name while its folder is unshared

enum { kRefreshed, kNeedsExclusive, kRefreshFailed };

DBaccessBase::DeferredCallHook& deferred_call_hook() {
  static DBaccessBase::DeferredCallHook hook;
  return hook;
}

DBaccessBase::ProgressHook& progress_hook() {
  static DBaccessBase::ProgressHook hook;
  return hook;
}

// Where the data file at path keeps its temporary of kind.
std::string temporary_path(const std::string& path, const char* kind) {
  const size_t name_at = path.rfind('/') + 1;  // 0 with no folder
  return path.substr(0, name_at) + kTemporaryPrefix + path.substr(name_at) + kind;
}

// Whether the file name of path begins as a temporary's does.
bool names_a_temporary(const std::string& path) {
  return path.compare(path.rfind('/') + 1, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0;
}

// Sets *file to the file that path names: path itself, or, when it is a symbolic link, what the
// link and any link it leads to name (a relative target taken from its link's folder), so that the
// database's own names lie beside that file. Answers 0, or the error with which the link *file
// cannot be read or followed (more links than the system follows in one path: ELOOP); a name that
// is no link (EINVAL), or that names nothing yet (ENOENT, ENOTDIR: the open then says why), ends
// the walk.
int resolve_links(const std::string& path, std::string* file) {
  constexpr int kMaxLinks = 40;  // as many links as the system follows in one path
  *file = path;
  std::vector<char> target(PATH_MAX);
  for (int links = 0;; ++links) {
    const ssize_t length = readlink(file->c_str(), target.data(), target.size());
    if (length < 0) return errno == EINVAL || errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    if (links == kMaxLinks) return ELOOP;
    if (length == 0) return ENOENT;  // an empty target names nothing
    if (static_cast<size_t>(length) == target.size()) return ENAMETOOLONG;
    std::string next(target.data(), static_cast<size_t>(length));
    if (next[0] != '/') next.insert(0, *file, 0, file->rfind('/') + 1);
    *file = std::move(next);
  }
}

bool key_is_number(int rule) { return rule == 4 || rule == 8; }
bool data_is_number(int rule) { return rule == 2 || rule == 8; }

// The key generator of find_new_key: one 64-bit state for the process, mixed on first use.
std::uint64_t key_generator = 1;
bool rand_not_inited = true;

bool write_all(FILE* stream, const void* bytes, size_t length) {
  return length == 0 || std::fwrite(bytes, 1, length, stream) == length;
}

bool read_all(FILE* stream, void* bytes, size_t length) {
  return length == 0 || std::fread(bytes, 1, length, stream) == length;
}

// Reads length bytes at offset of fd whole.
bool pread_all(int fd, void* bytes, size_t length, long long offset) {
  auto* out = static_cast<char*>(bytes);
  while (length > 0) {
    const ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = 0;  // past the end: no error to say
    if (got <= 0) return false;
    out += got;
    offset += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

database_header decode_header(const unsigned char* bytes) {
  database_header header;
  header.flag = bytes[0];
  header.older = bytes[1];
  header.key_length = get_le(bytes + 2);
  header.data_length = get_le(bytes + 6);
  return header;
}

// The header block holding counter and history word.
void encode_file_header(unsigned counter, unsigned history, unsigned char* bytes) {
  database_header header;
  header.key_length = 4;
  header.data_length = 8;
  header.encode(bytes);
  std::memcpy(bytes + kBlockHeader, kMagic, 4);
  put_le(bytes + kCounterAt, static_cast<int>(counter));
  put_le(bytes + kHistoryAt, static_cast<int>(history));
}

// A random word: the history word of a data file made empty (one file emptied or made again in
// the same place gets another, so that nothing seen of the former is taken for it), or the draw
// of a change. Drawn from the system each time: a process and its forked children draw apart.
unsigned random_word() {
  unsigned word = 0;
  if (getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_sec) * 1000000007u +
                        static_cast<std::uint64_t>(now.tv_nsec) +
                        (static_cast<std::uint64_t>(getpid()) << 32);
  mixed ^= mixed >> 29;
  mixed *= 0xBF58476D1CE4E5B9u;
  return static_cast<unsigned>(mixed ^ (mixed >> 32));
}

// The history word after a change of the given draw. Two changes from one history word get two
// others (but for a chance of 2^-32), so a file put back to an older copy of itself and changed
// again never comes back to a history word an object saw.
unsigned next_history(unsigned history, unsigned draw) {
  std::uint64_t mixed = (static_cast<std::uint64_t>(history) << 32) | draw;
  mixed ^= mixed >> 30;
  mixed *= 0xBF58476D1CE4E5B9u;
  mixed ^= mixed >> 27;
  mixed *= 0x94D049BB133111EBu;
  mixed ^= mixed >> 31;
  return static_cast<unsigned>(mixed ^ (mixed >> 32));
}

// A slot of the change ring (see KAV-database.h).
struct ChangeSlot {
  unsigned counter = 0;
  unsigned draw = 0;
  bool followable = false;
  int written = -1;
  int freed = -1;
  int used = 0;
  int size = 0;
};

std::uint32_t slot_check(const unsigned char* bytes) {
  std::uint32_t hash = 2166136261u;
  for (int i = 0; i < kSlotSize - 4; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

void encode_slot(const ChangeSlot& slot, unsigned char* bytes) {
  put_le(bytes, static_cast<int>(slot.counter));
  put_le(bytes + 4, slot.followable ? 1 : 0);
  put_le(bytes + 8, slot.written);
  put_le(bytes + 12, slot.freed);
  put_le(bytes + 16, slot.used);
  put_le(bytes + 20, slot.size);
  put_le(bytes + 24, static_cast<int>(slot.draw));
  put_le(bytes + 28, static_cast<int>(slot_check(bytes)));
}

// False when the check word does not match.
bool decode_slot(const unsigned char* bytes, ChangeSlot* slot) {
  if (static_cast<std::uint32_t>(get_le(bytes + 28)) != slot_check(bytes)) return false;
  slot->counter = static_cast<unsigned>(get_le(bytes));
  slot->followable = get_le(bytes + 4) == 1;
  slot->written = get_le(bytes + 8);
  slot->freed = get_le(bytes + 12);
  slot->used = get_le(bytes + 16);
  slot->size = get_le(bytes + 20);
  slot->draw = static_cast<unsigned>(get_le(bytes + 24));
  return true;
}

bool is_file_header(const unsigned char* bytes) {
  const database_header header = decode_header(bytes);
  return header.flag == 0 && header.older == 0 && header.key_length == 4 &&
         header.data_length == 8 && std::memcmp(bytes + kBlockHeader, kMagic, 4) == 0;
}

// Reads a data file forward through a large buffer: a scan costs one system call per chunk, not
// one per block.
class BlockReader {
 public:
  BlockReader(int fd, long long end) : fd_(fd), end_(end), buffer_(kScanChunk) {}

  // The n bytes at offset (inside the file), or null with errno set on a read error (0 past the
  // end).
  const unsigned char* at(long long offset, size_t n) {
    if (offset >= base_ && offset + static_cast<long long>(n) <= base_ + length_)
      return buffer_.data() + (offset - base_);
    if (n > buffer_.size()) buffer_.resize(n);
    const size_t want =
        static_cast<size_t>(std::min<long long>(static_cast<long long>(buffer_.size()), end_ - offset));
    if (want < n) {
      errno = 0;  // past the end: no error to say
      return nullptr;
    }
    if (!pread_all(fd_, buffer_.data(), want, offset)) return nullptr;
    base_ = offset;
    length_ = static_cast<long long>(want);
    return buffer_.data();
  }

 private:
  int fd_;
  long long end_;
  std::vector<unsigned char> buffer_;
  long long base_ = 0;
  long long length_ = 0;
};

}  // namespace

std::set<DBaccessBase*> DBaccessBase::sleepy;

struct DBaccessBase::Iterator {
  std::string path;
  FILE* stream = nullptr;
};

// One operation's hold on the database: awake, locked, its indexes matching the data file.
struct DBaccessBase::Hold {
  Hold(DBaccessBase* database, bool exclusive) : db(database), ok(database->begin(exclusive)) {}
  ~Hold() { db->end(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  DBaccessBase* db;
  bool ok;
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
    : given_path_(path), name_(name), DBRule_(DBRule), DBIndexing_(DBIndexing) {
  valid_ = DBIndexing == 0 || DBIndexing == 1;
  if (!valid_) return;
  if (names_a_temporary(path)) {
    refuse_temporary_name(path);
    return;
  }
  { Hold hold(this, true); }
  sleep();
}

void DBaccessBase::refuse_temporary_name(const std::string& path) {
  say_once("database " + path + " refused: a name that begins with " + kTemporaryPrefix +
           " is a temporary's");
  valid_ = false;
}

// Finds the file that the given path names, once, and makes it when missing. Until then every
// operation tries again, refused with a line while a link cannot be read or followed: never the
// link's own name in place of the file, as its lock would not be the file's.
bool DBaccessBase::resolve() {
  if (resolved_) return true;
  std::string file;
  const int error = resolve_links(given_path_, &file);
  if (error == ELOOP) {
    say_once("database " + given_path_ + " refused: " + given_path_ +
             " cannot be followed: " + std::strerror(ELOOP));
    return false;
  }
  if (error) {
    say_once("database " + given_path_ + " refused: " + file +
             " cannot be followed: " + std::strerror(error));
    return false;
  }
  if (names_a_temporary(file)) {
    refuse_temporary_name(file);
    return false;
  }
  // Made when missing; a file that exists is not opened here (a device may act on an open).
  const int created =
      off_standard_streams(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (created >= 0) ::close(created);
  path_ = std::move(file);
  resolved_ = true;
  return true;
}

DBaccessBase::~DBaccessBase() {
  sleepy.erase(this);
  if (!valid_) return;
  optimize_if_needed();
  real_sleep();
}

bool DBaccessBase::open_data() {
  // A device or FIFO would take writes that are never read back; a device is not even opened.
  const auto refuse = [this] {
    say_once("database file " + path_ + " refused: it is not a regular file");
    close_data();
    return false;
  };
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse();
  fd_ = off_standard_streams(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    say_failure(path_, "opened", errno);
    close_data();
    return false;
  }
  if (!S_ISREG(st.st_mode)) return refuse();  // one put in its place since the first look
  // The indexes stay valid across a sleep unless another file took the path meanwhile.
  if (st.st_dev != data_dev_ || st.st_ino != data_ino_) {
    seen_ = false;
    held_cleared_ = false;
  }
  data_dev_ = st.st_dev;
  data_ino_ = st.st_ino;
  file_size_ = st.st_size;
  return true;
}

void DBaccessBase::close_data() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DBaccessBase::_wakeup() {
  if (!valid_) return false;
  if (fd_ >= 0) return true;
  // The data file first: no side file is made beside a file that is refused.
  if (!resolve() || !open_data()) return false;
  if (lock_fd_ < 0) {
    const char* why = nullptr;
    lock_fd_ = open_side_file(path_ + ".lock", O_RDONLY | O_CREAT, SideFileUse::never_written,
                              &why);
    if (lock_fd_ < 0) {
      say_side_failure(path_ + ".lock", "opened", why, errno);
      close_data();
      return false;
    }
  }
  return true;
}

// Wakes the database, takes the lock and brings the indexes up to date. A shared lock is traded
// for an exclusive one when the indexes must be rebuilt.
bool DBaccessBase::begin(bool exclusive) {
  if (!_wakeup()) return false;
  for (int operation = exclusive ? LOCK_EX : LOCK_SH;; operation = LOCK_EX) {
    while (flock(lock_fd_, operation) != 0) {
      if (errno != EINTR) {
        say_failure(path_ + ".lock", "locked", errno);
        return false;
      }
    }
    locked_ = operation;
    // The one look at the data file by name of an operation: its other names, then its identity.
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
      say_failure(path_, "found", errno);
      return false;
    }
    if (st.st_nlink > 1) {
      // The folder was copied by hard links: files of its own first, under the exclusive lock. A
      // data file that cannot have one is refused: a write would change its other names.
      if (st.st_dev == shared_dev_ && st.st_ino == shared_ino_) return false;
      if (operation != LOCK_EX) continue;
      if (!unshare_files(&st)) return false;
    }
    if (!free_index_) {
      // The first hold of the constructor: clear what a killed process left, then open the
      // indexes; they are trusted only when the last user synced them.
      std::remove(temporary_path(path_, kWorkKind).c_str());
      free_index_ = std::make_unique<FreeIndex>(
          path_ + ".sdx", [this](int offset, int payload) { return force_free(offset, payload); },
          [this](int offset, int size) { return is_free_block(offset, size); });
      if (DBIndexing_ == 1) tree_index_ = std::make_unique<Tree>(path_ + ".qondx");
      stale_ = file_exists(path_ + ".dirty");
    }
    const int refreshed = refresh(operation == LOCK_EX, st);
    if (refreshed == kRefreshed) {
      if (!held_cleared_ && st.st_nlink == 1) {
        // A data file new to this object with no other name: a held name left (by an unsharing
        // killed once it had replaced the data file) names an older file, which it keeps shared.
        std::remove(temporary_path(path_, kHeldKind).c_str());
        held_cleared_ = true;
      }
      return true;
    }
    if (refreshed == kRefreshFailed || operation == LOCK_EX) return false;
  }
}

namespace {

// Gives the file at path, when it is a regular file of this user with other names, one of its
// own: a copy written at copy and renamed into place, so that no write through path reaches the
// other names. True when done or when there is nothing to do (no file; a file of another kind or
// user, readable or not, is refused where it is used); false when a regular file of this user
// cannot be opened, so that none stays shared behind a data file given a file of its own.
bool unshare(const std::string& path, const std::string& copy) {
  const int in =
      off_standard_streams(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in < 0) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return !S_ISREG(st.st_mode) || st.st_uid != geteuid();
  }
  struct stat st;
  bool ok = fstat(in, &st) == 0;
  if (ok && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink > 1) {
    std::remove(copy.c_str());
    const int out = off_standard_streams(::open(
        copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    ok = out >= 0;
    if (ok) {
      std::vector<char> chunk(kScanChunk);
      for (long long at = 0; ok && at < st.st_size;) {
        const auto want = static_cast<size_t>(std::min<long long>(st.st_size - at, kScanChunk));
        ok = pread_all(in, chunk.data(), want, at) &&
             pwrite(out, chunk.data(), want, at) == static_cast<ssize_t>(want);
        at += static_cast<long long>(want);
      }
      ok = ok && fchmod(out, st.st_mode & 0777) == 0 && fsync(out) == 0;
      ok = ::close(out) == 0 && ok;
      ok = ok && std::rename(copy.c_str(), path.c_str()) == 0;
    }
    if (!ok) std::remove(copy.c_str());  // also one made and then not kept off descriptors 0-2
  }
  ::close(in);
  return ok;
}

// Whether a link or rename that failed with `error` fails whenever it is made again: the file and
// its folder on different file systems, a file system without hard links or one read-only, a
// folder this user may not write.
bool never_links(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP ||
         error == EROFS || error == EACCES;
}

}  // namespace

// The data file has other names: its folder was copied by hard links (as cp -al does). The side
// files this database writes, then the data file, get files of their own (unshare), so that the
// copy keeps its files as they were; the lock (only locked) and the dirty mark (only made and
// removed) are never written and stay shared. Under the exclusive lock; false when a copy cannot
// be made, else *st is the new data file's status.
// First the data file takes one more name, the held temporary (made at the work name and renamed,
// so that a held name left before goes at once), which it keeps until it is replaced: however the
// unsharing is cut short, and whichever folder finishes first, this folder's data file keeps
// another name, and the next operation of every object on it unshares before it uses a side file,
// which may now be the copy's. The data file is always replaced, so that an object awake before
// sees another file at its next operation and opens its side files again by their names; those
// this object holds are closed here, done or not.
// When the data file cannot take the held name (its folder on another file system than the file,
// as a file mounted there; a file system without hard links, or a file with as many links as it
// may have), nothing is unshared and nothing written: this object says once that the file is
// refused, and refuses every operation while the file keeps its other names. Any other failure (no
// space left) fails the operation, said once, and leaves the files as they were.
bool DBaccessBase::unshare_files(struct stat* st) {
  const std::string work = temporary_path(path_, kWorkKind);
  const std::string held = temporary_path(path_, kHeldKind);
  std::remove(work.c_str());
  if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, work.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
      std::rename(work.c_str(), held.c_str()) != 0) {
    const int error = errno;
    std::remove(work.c_str());
    if (!never_links(error)) {
      say_failure(held, "made", error);  // the next operation tries again
      return false;
    }
    say_once("database file " + path_ +
             " refused: it has other names and cannot be given a file of its own: " +
             std::strerror(error));
    shared_dev_ = st->st_dev;
    shared_ino_ = st->st_ino;
    return false;
  }
  // A held name left naming this file already keeps the work name too (a rename between two
  // names of one file does nothing).
  std::remove(work.c_str());
  bool ok = true;
  for (const char* suffix : {".sdx", ".qondx", ".changes", ".damaged", ""}) {
    ok = unshare(path_ + suffix, work);
    if (!ok) {
      say_failure(path_ + suffix, "given a file of its own", errno);
      break;
    }
  }
  close_side_files();
  if (!ok) return false;
  close_data();
  if (!open_data() || fstat(fd_, st) != 0) return false;
  std::remove(held.c_str());
  return true;
}

// Closes the change ring and the index files; each opens again by its name on its next use.
void DBaccessBase::close_side_files() {
  if (changes_fd_ >= 0) ::close(changes_fd_);
  changes_fd_ = -1;
  if (tree_index_) tree_index_->sleep();
  if (free_index_) free_index_->sleep();
}

// Ends an operation: when it changed the data file, each index file records the state it now
// matches, the change ring tells the change, and the lock goes.
void DBaccessBase::end() {
  if (!locked_) return;
  if (changed_ && !stale_) {
    if (write_stamps())
      note_change();
    else
      stale_ = true;
  }
  changed_ = false;
  flock(lock_fd_, LOCK_UN);
  locked_ = 0;
}

// Compares the data file, of status st, with what this object saw last: a file replaced by a
// compaction is reopened, and a change counter or history word that moved makes the indexes
// reload (or rebuild, which needs the exclusive lock).
int DBaccessBase::refresh(bool exclusive, const struct stat& st) {
  if (st.st_dev != data_dev_ || st.st_ino != data_ino_) {
    // The side files open may be those of a copy of the folder that another process unshared
    // this database's files from: they are opened again by their names.
    close_side_files();
    close_data();
    if (!open_data()) return kRefreshFailed;
  } else {
    file_size_ = st.st_size;
  }
  unsigned char bytes[kFileHeader];
  if (file_size_ < kFileHeader || !pread_all(fd_, bytes, kFileHeader, 0) || !is_file_header(bytes)) {
    if (!exclusive) return kNeedsExclusive;
    return convert() ? kRefreshed : kRefreshFailed;
  }
  first_block_ = kFileHeader;
  const auto counter = static_cast<unsigned>(get_le(bytes + kCounterAt));
  const auto history = static_cast<unsigned>(get_le(bytes + kHistoryAt));
  if (seen_ && !stale_ && counter == counter_ && history == history_) return kRefreshed;
  const Seen seen{counter_, history_};
  const bool followable = seen_ && !stale_;
  counter_ = counter;
  history_ = history;
  seen_ = !stale_ && load_indexes(followable ? &seen : nullptr);
  if (seen_) return kRefreshed;
  if (!exclusive) return kNeedsExclusive;
  return store_to_hash() ? kRefreshed : kRefreshFailed;
}

// Gives a file without the header block one, starting a new history: an empty file gets it
// written; a file of records written before the header block existed, or with a header block
// that names no history (which a scan takes for a free block), is scanned as it is and rewritten
// whole behind it.
bool DBaccessBase::convert() {
  stale_ = true;
  history_ = random_word();
  if (file_size_ == 0) {
    unsigned char bytes[kFileHeader];
    encode_file_header(1, history_, bytes);
    if (!put_bytes(0, bytes, sizeof bytes)) return false;
    file_size_ = kFileHeader;
    first_block_ = kFileHeader;
    counter_ = 1;
    return store_to_hash();
  }
  first_block_ = 0;
  counter_ = 0;
  const bool ok = store_to_hash() && _optimize();
  first_block_ = kFileHeader;
  return ok;
}

// Takes the index files as they are when each records the data file as it is now. The key index
// in memory follows the changes since *seen, the state it matched (null when it matched none),
// or else is rebuilt by a scan that changes nothing.
bool DBaccessBase::load_indexes(const Seen* seen) {
  free_index_->sleep();
  int history = 0;
  int size = 0;
  free_index_->tree().read_usedspace_and_freespace(&history, &size);
  say_index_failures();  // a file refused, even where the rebuild replaces it
  if (free_index_->error() || static_cast<unsigned>(history) != history_ || size != file_size_)
    return false;
  if (DBIndexing_ == 1) {
    tree_index_->sleep();
    int used = 0;
    tree_index_->read_usedspace_and_freespace(&used, &history);
    say_index_failures();
    if (tree_index_->error() || static_cast<unsigned>(history) != history_ || used < 0 ||
        used > file_size_ - first_block_)
      return false;
    used_space_ = used;
    free_space_ = static_cast<int>(file_size_ - first_block_) - used;
    return true;
  }
  if (seen && follow_changes(*seen)) return true;
  progress(telmar::texts::db_indexing, -1, 0);
  index_clear();
  used_space_ = 0;
  free_space_ = 0;
  const bool ok = scan(false);
  progress(telmar::texts::db_indexed, -1, 0);
  return ok;
}

// Brings the in-memory key index from the data file as it was when seen to the data file as it
// is now (count counter_), through the slots of the change ring: the keys of every block a
// change put in use or freed are forgotten, then each block that the last change naming its
// offset put in use is read and indexed. Such a block is in use now, as freeing it would have
// been a later change; an offset freed last may now lie inside another block, so it is not read.
// False, with the index to be rebuilt, when a slot does not tell, the slots' draws do not lead
// from the history word seen to the file's (a change came between that the ring does not hold,
// as when the file was put back to an older copy of itself), or the blocks do not agree.
bool DBaccessBase::follow_changes(const Seen& seen) {
  const unsigned from = seen.counter;
  const unsigned count = counter_ - from;
  const int fd = changes_file();
  if (count == 0 || count > kRingSlots || fd < 0) return false;
  std::vector<unsigned char> bytes(static_cast<size_t>(count) * kSlotSize);
  const unsigned first = (from + 1) % kRingSlots;
  const unsigned to_end = std::min(count, kRingSlots - first);
  if (!pread_all(fd, bytes.data(), static_cast<size_t>(to_end) * kSlotSize,
                 static_cast<long long>(first) * kSlotSize) ||
      (count > to_end && !pread_all(fd, bytes.data() + static_cast<size_t>(to_end) * kSlotSize,
                                    static_cast<size_t>(count - to_end) * kSlotSize, 0)))
    return false;
  std::map<int, bool>
      in_use;  // each offset a change touched: whether the last one put a block there
  ChangeSlot slot;
  unsigned history = seen.history;
  for (unsigned i = 0; i < count; ++i) {
    if (!decode_slot(bytes.data() + static_cast<size_t>(i) * kSlotSize, &slot) ||
        slot.counter != from + 1 + i || !slot.followable)
      return false;
    history = next_history(history, slot.draw);
    if (slot.written >= 0) in_use[slot.written] = true;
    if (slot.freed >= 0) in_use[slot.freed] = false;
  }
  if (history != history_ || slot.size != file_size_ || slot.used < 0 ||
      slot.used > file_size_ - first_block_)
    return false;
  if (!key_at_kept_) {
    key_at_.clear();
    key_at_.reserve(memory_index_.size());
    for (auto it = memory_index_.begin(); it != memory_index_.end(); ++it)
      key_at_.emplace(it->second, it);
    key_at_kept_ = true;
  }
  for (const auto& [offset, put] : in_use) {
    const auto found = key_at_.find(offset);
    if (found == key_at_.end()) continue;
    memory_index_.erase(found->second);
    key_at_.erase(found);
  }
  for (const auto& [offset, put] : in_use) {
    if (!put) continue;
    database_header header;
    if (!read_block(offset, &header) || !header.in_use() || header.older) return false;
    database_key key;
    key.bytes.resize(static_cast<size_t>(header.key_length));
    if (!read_at(offset + kBlockHeader, key.bytes.data(), key.bytes.size())) return false;
    if (key_is_number(DBRule_)) endian_conv(key.bytes.data(), header.key_length);
    // A key still indexed elsewhere has a block in use no change touched: the ring is wrong.
    const auto [it, added] = memory_index_.try_emplace(std::move(key), offset);
    if (!added) return false;
    key_at_.emplace(offset, it);
  }
  used_space_ = slot.used;
  free_space_ = static_cast<int>(file_size_ - first_block_) - slot.used;
  return true;
}

// Writes the slot of the change just made into the change ring. A slot that cannot be written
// whole fails its check or names another count, so that whoever would follow it rebuilds.
bool DBaccessBase::note_change() {
  const int fd = changes_file();
  if (fd < 0) return false;
  ChangeSlot slot;
  slot.counter = counter_;
  slot.draw = draw_;
  slot.followable = change_.followable;
  slot.written = change_.written;
  slot.freed = change_.freed;
  slot.used = used_space_;
  slot.size = static_cast<int>(file_size_);
  unsigned char bytes[kSlotSize];
  encode_slot(slot, bytes);
  return pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(counter_ % kRingSlots) * kSlotSize) ==
         static_cast<ssize_t>(sizeof bytes);
}

// The change ring, opened on first use while awake; -1 when it cannot be opened.
int DBaccessBase::changes_file() {
  if (changes_fd_ >= 0) return changes_fd_;
  const char* why = nullptr;
  changes_fd_ = open_side_file(path_ + ".changes", O_RDWR | O_CREAT, SideFileUse::written, &why);
  // Only a planted file is said: the ring is a hint, and the database works without it.
  if (changes_fd_ < 0 && why) say_side_failure(path_ + ".changes", "opened", why, errno);
  return changes_fd_;
}

// Records in each index file the data file's state it matches: the history word and the size of
// the file up to a damaged tail kept in place, which so matches no file that holds the tail.
bool DBaccessBase::write_stamps() {
  const int history = static_cast<int>(history_);
  const long long size = damaged_at_ < 0 ? file_size_ : damaged_at_;
  return free_index_->tree().write_usedspace_and_freespace(history, static_cast<int>(size)) &&
         (DBIndexing_ != 1 || tree_index_->write_usedspace_and_freespace(used_space_, history));
}

// Counts a change in the data file before it is made, and moves its history word by a new draw
// (both in one write), so that every other process sees it and an index that is not brought up
// to date with it no longer matches.
bool DBaccessBase::bump_counter() {
  if (first_block_ == 0) return true;
  const unsigned draw = random_word();
  const unsigned history = next_history(history_, draw);
  unsigned char words[8];
  put_le(words, static_cast<int>(counter_ + 1));
  put_le(words + 4, static_cast<int>(history));
  if (!mark_dirty() || !put_bytes(kCounterAt, words, sizeof words)) return false;
  ++counter_;
  history_ = history;
  draw_ = draw;
  changed_ = true;
  change_ = Change{};
  return true;
}

// Has a damaged tail that was kept in place (its copy refused) tried again before a change, which
// it bars until it is set aside: the rebuild under the change's exclusive lock tries it.
void DBaccessBase::retry_damaged_tail() {
  if (damaged_at_ >= 0) stale_ = true;
}

// Whether an index file failed; the indexes are then rebuilt before the next use.
bool DBaccessBase::index_error() {
  const bool failed = free_index_->error() || (tree_index_ && tree_index_->error());
  if (failed) {
    stale_ = true;
    say_index_failures();
  }
  return failed;
}

// Says why an index file could not be used, when it was the file and not its content.
void DBaccessBase::say_index_failures() {
  for (Tree* tree : {&free_index_->tree(), tree_index_.get()})
    if (tree && tree->error() && !tree->failure().empty()) say_once(tree->failure());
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

// Creates path + ".dirty" unless it exists; another process's real_sleep may have removed it
// since this object last looked.
bool DBaccessBase::mark_dirty() {
  dirty_ = true;
  const std::string dirty = path_ + ".dirty";
  struct stat st;
  if (lstat(dirty.c_str(), &st) == 0 && !side_file_refusal(st, SideFileUse::never_written))
    return true;
  const char* why = nullptr;
  const int fd = open_side_file(dirty, O_RDONLY | O_CREAT, SideFileUse::never_written, &why);
  if (fd < 0) {
    say_side_failure(dirty, "made", why, errno);
    return false;
  }
  ::close(fd);
  return true;
}

// Says on standard error that the file cannot be (what: opened, made ...) for the error, once for
// this object and failure: a database that cannot do its work is told from an empty one.
void DBaccessBase::say_failure(const std::string& file, const char* what, int error) {
  say_once("database file " + file + " cannot be " + what + ": " + std::strerror(error));
}

// Says that the side file is refused (why) or cannot be (what) for the error.
void DBaccessBase::say_side_failure(const std::string& file, const char* what, const char* why,
                                    int error) {
  if (why)
    say_once("database file " + file + " refused: it " + why);
  else
    say_failure(file, what, error);
}

void DBaccessBase::say_once(const std::string& line) {
  if (said_.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {

// Makes the index file at path durable; true when there is none.
bool sync_index_file(const std::string& path) {
  const int fd = open_side_file(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT;
  const bool ok = fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Makes the data file and both index files durable, as every process wrote them.
bool DBaccessBase::sync_files() {
  return fsync(fd_) == 0 && sync_index_file(path_ + ".sdx") &&
         (DBIndexing_ != 1 || sync_index_file(path_ + ".qondx"));
}

// Writes the bytes at offset, or says why not. A write inside the file is one system call, so that
// a kill never leaves a header half new; only one that extends the file (a block not yet in use)
// can stop short, and its rest is then written by another.
bool DBaccessBase::put_bytes(long long offset, const void* bytes, size_t length) {
  const auto* in = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t put = pwrite(fd_, in, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      say_failure(path_, "written", put < 0 ? errno : EIO);
      return false;
    }
    in += put;
    offset += put;
    length -= static_cast<size_t>(put);
  }
  return true;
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

bool DBaccessBase::read_at(long long offset, void* bytes, size_t length) {
  if (length == 0 || pread_all(fd_, bytes, length, offset)) return true;
  say_read_failure();
  return false;
}

// Says why the data file could not be read, unless a read stopped at its end (errno 0).
void DBaccessBase::say_read_failure() {
  if (errno != 0) say_failure(path_, "read", errno);
}

// Whether a block with header at offset fits the file: lengths not negative, flag and second
// byte as the database writes them, a key as this database's keys are.
bool DBaccessBase::fits(long long offset, const database_header& header) const {
  if ((header.flag & ~1) != 0 || header.older > 1 || header.key_length < 0 ||
      header.data_length < 0)
    return false;
  const long long end = offset + kBlockHeader + static_cast<long long>(header.key_length) +
                        header.data_length;
  if (end > file_size_ || end > INT_MAX) return false;
  return !header.in_use() || (header.key_length <= kMaxKeyLength &&
                              (DBIndexing_ != 1 || header.key_length == 4));
}

// Reads the header of the block at offset; false on a read error or a block that does not fit.
bool DBaccessBase::read_block(long long offset, database_header* header) {
  unsigned char bytes[kBlockHeader];
  if (offset < first_block_ || offset + kBlockHeader > file_size_ ||
      !read_at(offset, bytes, sizeof bytes))
    return false;
  *header = decode_header(bytes);
  return fits(offset, *header);
}

// Whether the block at offset is in use and holds key; *size is then its size.
bool DBaccessBase::block_holds(long long offset, const database_key& key, int* size) {
  database_header header;
  if (!read_block(offset, &header) || !header.in_use() ||
      header.key_length != static_cast<int>(key.bytes.size()))
    return false;
  std::vector<unsigned char> stored(key.bytes.size());
  if (!read_at(offset + kBlockHeader, stored.data(), stored.size())) return false;
  if (key_is_number(DBRule_)) endian_conv(stored.data(), header.key_length);
  *size = kBlockHeader + header.key_length + header.data_length;
  return stored == key.bytes;
}

// Whether the data file holds a free block of size at offset; when not, the indexes are rebuilt.
bool DBaccessBase::is_free_block(int offset, int size) {
  database_header header;
  if (read_block(offset, &header) && !header.in_use() &&
      kBlockHeader + static_cast<long long>(header.key_length) + header.data_length == size)
    return true;
  stale_ = true;
  return false;
}

bool DBaccessBase::make_key(int key_length, const void* key, database_key* out) const {
  if (!valid_ || key_length < 0 || key_length > kMaxKeyLength || (key_length > 0 && !key) ||
      (DBIndexing_ == 1 && key_length != 4))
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
  const auto [it, added] = memory_index_.try_emplace(key, offset);
  if (!added) {
    if (key_at_kept_) key_at_.erase(it->second);
    it->second = offset;
  }
  if (key_at_kept_) key_at_[offset] = it;
  return true;
}

bool DBaccessBase::index_remove(const database_key& key) {
  if (DBIndexing_ == 1) {
    int k;
    std::memcpy(&k, key.bytes.data(), sizeof k);
    return tree_index_->remove(&k);
  }
  const auto found = memory_index_.find(key);
  if (found == memory_index_.end()) return false;
  if (key_at_kept_) key_at_.erase(found->second);
  memory_index_.erase(found);
  return true;
}

bool DBaccessBase::index_clear() {
  if (DBIndexing_ == 1) {
    tree_index_->clear();
    return !tree_index_->error();
  }
  memory_index_.clear();
  key_at_.clear();
  key_at_kept_ = false;
  return true;
}

int DBaccessBase::get_index_size() {
  return DBIndexing_ == 1 ? tree_index_->size() : static_cast<int>(memory_index_.size());
}

bool DBaccessBase::db_needs_updating(int free_space, int used_space) {
  return static_cast<double>(free_space) / (used_space + 1.0) > 0.3;
}

// Finds the key's offset; false when the index fails (the indexes are then rebuilt).
bool DBaccessBase::lookup(const database_key& key, int* offset, bool* found) {
  *found = index_find(key, offset);
  return !index_error();
}

// Rebuilds both indexes by a scan of the data file, under the exclusive lock; with DBIndexing 1
// the key index is written to a fresh file renamed into place. The change counter moves, so
// that every other process reopens the index files.
bool DBaccessBase::store_to_hash() {
  progress(telmar::texts::db_indexing, -1, 0);
  if (!bump_counter()) return false;
  const std::string index_path = path_ + ".qondx";
  const std::string fresh_path = temporary_path(path_, kWorkKind);
  if (DBIndexing_ == 1) {
    tree_index_.reset();
    std::remove(fresh_path.c_str());
    tree_index_ = std::make_unique<Tree>(fresh_path);
  }
  used_space_ = 0;
  free_space_ = 0;
  damaged_at_ = -1;
  free_index_->clear();
  bool ok = index_clear() && !free_index_->error() && scan(true) && write_stamps() &&
            !free_index_->error();
  if (DBIndexing_ == 1) {
    ok = ok && !tree_index_->error();
    tree_index_.reset();
    if (ok && std::rename(fresh_path.c_str(), index_path.c_str()) != 0) {
      say_failure(index_path, "replaced", errno);
      ok = false;
    }
    if (!ok) std::remove(fresh_path.c_str());
    tree_index_ = std::make_unique<Tree>(index_path);
  }
  if (!ok) say_index_failures();
  stale_ = !ok;
  seen_ = ok;
  progress(telmar::texts::db_indexed, -1, 0);
  return ok;
}

namespace {

// A key met by a scan, with its first 8 bytes as a big-endian number (zeros past a shorter key):
// keys of one length compare as their prefixes do when these differ.
struct ScannedKey {
  std::uint64_t prefix;
  DBaccessBase::database_key key;
  int offset;
};

std::uint64_t prefix_of(const DBaccessBase::database_key& key) {
  std::uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i)
    prefix = (prefix << 8) | (i < key.bytes.size() ? key.bytes[i] : 0);
  return prefix;
}

}  // namespace

// Walks every block from the first into the key index, counting the used and free space. With
// repair, free blocks go into the free-space index, a key met twice keeps the block marked as the
// newer (second header byte 1; else the later one) and frees the other, the marks of the kept
// blocks are cleared at the end, and a block that does not fit the file ends the walk, the tail
// from there moved aside. Without repair (the in-memory key index only) nothing is written: any
// of those answers false.
bool DBaccessBase::scan(bool repair) {
  std::set<long long> marked;  // blocks kept in use that were read with the second byte set
  std::vector<ScannedKey> keys;  // without repair, sorted into the map at the end
  BlockReader reader(fd_, file_size_);
  long long offset = first_block_;
  for (int block = 0; offset < file_size_; ++block) {
    if (block % kProgressEvery == 0)
      progress(telmar::texts::db_indexing_block, block + 1, 0);
    database_header header;
    const unsigned char* bytes = nullptr;
    if (offset + kBlockHeader <= file_size_) {
      bytes = reader.at(offset, kBlockHeader);
      if (!bytes) {
        say_read_failure();
        return false;
      }
      header = decode_header(bytes);
    }
    if (!bytes || !fits(offset, header)) {
      if (!repair) return false;
      // A tail that cannot be set aside stays, and the records before it stay readable.
      if (!move_damaged_tail(offset)) damaged_at_ = offset;
      break;
    }
    const int size = kBlockHeader + header.key_length + header.data_length;
    if (!header.in_use()) {
      if (repair && !free_index_->insert_free(static_cast<int>(offset), size)) return false;
      free_space_ += size;
      offset += size;
      continue;
    }
    const unsigned char* key_bytes =
        reader.at(offset + kBlockHeader, static_cast<size_t>(header.key_length));
    if (!key_bytes) {
      say_read_failure();
      return false;
    }
    database_key key;
    key.bytes.assign(key_bytes, key_bytes + header.key_length);
    if (key_is_number(DBRule_)) endian_conv(key.bytes.data(), header.key_length);
    if (!repair) {
      if (header.older) return false;
      keys.push_back(ScannedKey{prefix_of(key), std::move(key), static_cast<int>(offset)});
      used_space_ += size;
      offset += size;
      continue;
    }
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
  if (!repair) {
    // Only the in-memory key index is scanned without repair. Sorted keys go into the map at
    // its end, each in constant time; a key met twice needs the repair.
    std::sort(keys.begin(), keys.end(), [](const ScannedKey& a, const ScannedKey& b) {
      if (a.key.bytes.size() != b.key.bytes.size()) return a.key.bytes.size() < b.key.bytes.size();
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return a.key < b.key;
    });
    for (ScannedKey& scanned : keys) {
      if (!memory_index_.empty() && !(std::prev(memory_index_.end())->first < scanned.key))
        return false;
      memory_index_.emplace_hint(memory_index_.end(), std::move(scanned.key), scanned.offset);
    }
    return true;
  }
  const unsigned char zero = 0;
  for (const long long block : marked)
    if (!put_bytes(block + 1, &zero, 1)) return false;
  return true;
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

namespace {

// The side file at path opened by open_side_file with flags, as a stream of mode; null when it
// cannot be (*why as open_side_file sets it).
FILE* open_side_stream(const std::string& path, int flags, const char* mode, const char** why) {
  const int fd = open_side_file(path, flags, SideFileUse::written, why);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, mode);
  if (!stream) ::close(fd);
  return stream;
}

}  // namespace

// Appends the bytes from offset to the end to path + ".damaged", then cuts the data file there.
// When it cannot, it says so once for this object, with what is refused while the tail stays and,
// when path + ".damaged" was refused, that it is in the way; the retries of later writes and
// deletes say nothing more while it stays refused.
bool DBaccessBase::move_damaged_tail(long long offset) {
  const std::string damaged_path = path_ + ".damaged";
  struct stat st;
  if (damaged_said_ && lstat(damaged_path.c_str(), &st) == 0 &&
      side_file_refusal(st, SideFileUse::written))
    return false;
  const std::string refused = ": writes and deletes are refused until ";
  const char* why = nullptr;
  FILE* out = open_side_stream(damaged_path, O_WRONLY | O_CREAT | O_APPEND, "ab", &why);
  if (!out && why) {
    say_once("database file " + damaged_path + " refused: it " + why);
    say_damaged_tail_kept(offset, refused + damaged_path + " is removed");
    return false;
  }
  bool ok = out != nullptr;
  char chunk[4096];
  for (long long at = offset; ok && at < file_size_;) {
    const size_t want = static_cast<size_t>(std::min<long long>(file_size_ - at, sizeof chunk));
    ok = read_at(at, chunk, want) && std::fwrite(chunk, 1, want, out) == want;
    at += static_cast<long long>(want);
  }
  if (out) {
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
  }
  if (!ok || ftruncate(fd_, offset) != 0) {
    say_damaged_tail_kept(offset, " to " + damaged_path + " (" + std::strerror(errno) + ")" +
                                      refused + "it can be");
    return false;
  }
  std::fprintf(stderr, "database %s: %lld damaged bytes moved to %s\n", path_.c_str(),
               file_size_ - offset, damaged_path.c_str());
  file_size_ = offset;
  damaged_said_ = false;
  return true;
}

// Says on standard error, once for this object, that the damaged tail at offset stays: the line
// goes on with what.
void DBaccessBase::say_damaged_tail_kept(long long offset, const std::string& what) {
  if (damaged_said_) return;
  damaged_said_ = true;
  std::fprintf(stderr, "database %s: a damaged tail at offset %lld cannot be moved aside%s\n",
               path_.c_str(), offset, what.c_str());
}

// Reads the record at offset into record, checking that the block is in use and holds key.
bool DBaccessBase::_read(long long offset, const database_key& key, database_record* record) {
  database_header header;
  if (!read_block(offset, &header) || !header.in_use() ||
      header.key_length != static_cast<int>(key.bytes.size()))
    return false;
  std::vector<char> bytes(static_cast<size_t>(header.key_length) +
                          static_cast<size_t>(header.data_length));
  if (!read_at(offset + kBlockHeader, bytes.data(), bytes.size())) return false;
  std::vector<char> key_bytes(bytes.begin(), bytes.begin() + header.key_length);
  std::vector<char> data(bytes.begin() + header.key_length, bytes.end());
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
  if (!make_key(key_length, key, &k) || !record) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Hold hold(this, false);
    if (!hold.ok) return false;
    int offset = -1;
    bool found = false;
    if (!lookup(k, &offset, &found)) continue;
    if (!found) return false;
    if (_read(offset, k, record)) return true;
    // The index does not match the data file: rebuild it and look again.
    stale_ = true;
  }
  return false;
}

bool DBaccessBase::write_record(const database_record& record) {
  database_key k;
  if (!make_key(record.key_length(), record.key.data(), &k) ||
      record.data.size() > static_cast<size_t>(INT_MAX))
    return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    retry_damaged_tail();
    Hold hold(this, true);
    if (!hold.ok || damaged_at_ >= 0 || !bump_counter()) return false;
    const Outcome outcome = write_once(k, record);
    if (outcome != Outcome::index_failed) return outcome == Outcome::done;
    stale_ = true;
  }
  return false;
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

// One attempt of write_record, under the exclusive lock. The record goes to a block that the data
// file shows free, or to the end of the file, never over a block in use; it is committed by its
// flag, and only then is the key's older block freed, once read back and found to be the key's.
// index_failed: an index failed or did not match the data file before anything was committed.
DBaccessBase::Outcome DBaccessBase::write_once(const database_key& key,
                                               const database_record& record) {
  int previous = -1;
  bool replaces = false;
  if (!lookup(key, &previous, &replaces)) return Outcome::index_failed;
  const long long n = static_cast<long long>(record.key_length()) + record.data_length();
  if (n > INT_MAX - 2 * kBlockHeader) {
    say_too_large();
    return Outcome::failed;
  }
  const int position = free_index_->get_free(static_cast<int>(n), &free_space_, &used_space_);
  if (index_error() || stale_) return Outcome::index_failed;
  const bool append = position < 0;
  const long long at = append ? file_size_ : position;
  if (append && at + n + kBlockHeader > INT_MAX) {
    used_space_ -= static_cast<int>(n) + kBlockHeader;
    say_too_large();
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
    if (fstat(fd_, &st) == 0) file_size_ = st.st_size;
  }
  if (!written) {
    // What reached the file is a block not in use (or, at the end, a tail the next scan moves
    // aside): cut it off and let the indexes be rebuilt.
    stale_ = true;
    if (append && ftruncate(fd_, at) == 0) file_size_ = at;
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
    const unsigned char zero = 0;
    int size = 0;
    if (previous == at || !block_holds(previous, key, &size) || !put_bytes(previous, &zero, 1) ||
        !put_zeros(previous + kBlockHeader, size - kBlockHeader) || !put_bytes(at + 1, &zero, 1)) {
      // The new record is committed; the next scan settles the rest.
      stale_ = true;
      return Outcome::done;
    }
    used_space_ -= size;
    free_space_ += size;
    if (!free_index_->insert_free(previous, size)) stale_ = true;
  }
  if (!index_regist(key, static_cast<int>(at))) stale_ = true;
  index_error();
  change_ = Change{true, static_cast<int>(at), replaces ? previous : -1};
  return Outcome::done;
}

// Offsets of a data file are 32-bit: a record that would end past 2 GiB is refused.
void DBaccessBase::say_too_large() {
  say_once("database file " + path_ + " cannot take the record: it would end past 2 GiB");
}

bool DBaccessBase::delete_record(int key_length, const void* key) {
  database_key k;
  if (!make_key(key_length, key, &k)) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    retry_damaged_tail();
    Hold hold(this, true);
    if (!hold.ok || damaged_at_ >= 0) return false;
    const Outcome outcome = delete_once(k);
    if (outcome != Outcome::index_failed) return outcome == Outcome::done;
    stale_ = true;
  }
  return false;
}

// One attempt of delete_record, under the exclusive lock: the key's block is freed once read back
// and found to be the key's.
DBaccessBase::Outcome DBaccessBase::delete_once(const database_key& key) {
  int offset = -1;
  bool found = false;
  if (!lookup(key, &offset, &found)) return Outcome::index_failed;
  if (!found) return Outcome::failed;
  int size = 0;
  if (!block_holds(offset, key, &size)) return Outcome::index_failed;
  const unsigned char zero = 0;
  if (!bump_counter()) return Outcome::failed;  // nothing written: the indexes still match
  if (!put_bytes(offset, &zero, 1)) {
    stale_ = true;
    return Outcome::failed;
  }
  if (!put_zeros(offset + kBlockHeader, size - kBlockHeader)) stale_ = true;
  used_space_ -= size;
  free_space_ += size;
  if (!index_remove(key) || !free_index_->insert_free(offset, size)) stale_ = true;
  index_error();
  change_ = Change{true, -1, offset};
  return Outcome::done;
}

bool DBaccessBase::exists(int key_length, const void* key) {
  database_key k;
  if (!make_key(key_length, key, &k)) return false;
  Hold hold(this, false);
  int offset = -1;
  bool found = false;
  return hold.ok && lookup(k, &offset, &found) && found;
}

int DBaccessBase::how_many_records() {
  if (!valid_) return 0;
  Hold hold(this, false);
  return hold.ok ? get_index_size() : 0;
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
  if (!valid_) return nullptr;
  Hold hold(this, false);
  if (!hold.ok) return nullptr;
  if (get_tempdir().empty()) create_tempdir("tmp");
  const std::string folder = get_tempdir();
  if (folder.empty()) return nullptr;
  // Snapshots of processes killed while iterating.
  remove_files_of_gone_processes(folder, kSnapshotPrefix);
  const std::string pattern = folder + kSnapshotPrefix + std::to_string(getpid()) + "-XXXXXX";
  std::string path = pattern;
  // Said by the pattern: a failure that comes again is one line.
  const int made = mkostemp(path.data(), O_CLOEXEC);
  const int fd = off_standard_streams(made);
  if (fd < 0) {
    say_failure(pattern, "made", errno);
    if (made >= 0) std::remove(path.c_str());
    return nullptr;
  }
  FILE* stream = fdopen(fd, "w+b");
  if (!stream) {
    say_failure(pattern, "made", errno);
    ::close(fd);
    std::remove(path.c_str());
    return nullptr;
  }
  if (!iteratorfile_write(stream) || std::fflush(stream) != 0 || fseeko(stream, 0, SEEK_SET) != 0) {
    // An index that failed has said why; the snapshot's own write error is said here.
    if (std::ferror(stream)) say_failure(pattern, "written", errno);
    std::fclose(stream);
    std::remove(path.c_str());
    return nullptr;
  }
  auto* iterator = new Iterator;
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
  if (!valid_ || key_length <= 0 || key_length > kMaxKeyLength || !buffer ||
      (DBIndexing_ == 1 && key_length != 4))
    return false;
  Hold hold(this, false);
  if (!hold.ok) return false;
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
  if (fd_ < 0) return;
  if (!deferred_call_hook()) {
    real_sleep();
    return;
  }
  const bool first = sleepy.empty();
  sleepy.insert(this);
  if (first) deferred_call_hook()(sleepy_dbs_real_sleep, 1);
}

void DBaccessBase::real_sleep() {
  if (!valid_) return;
  // Index files that match the data file need no rebuild at the next construction, once all
  // three are durable.
  if (dirty_ && fd_ >= 0 && lock_fd_ >= 0 && flock(lock_fd_, LOCK_EX) == 0) {
    if (!stale_ && sync_files() && std::remove((path_ + ".dirty").c_str()) == 0) dirty_ = false;
    flock(lock_fd_, LOCK_UN);
  }
  close_data();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  close_side_files();
}

void DBaccessBase::sleepy_dbs_real_sleep() {
  const std::set<DBaccessBase*> databases = std::move(sleepy);
  sleepy.clear();
  for (DBaccessBase* database : databases) database->real_sleep();
}

void DBaccessBase::optimize_if_needed() {
  Hold hold(this, true);
  if (hold.ok && db_needs_updating(free_space_, used_space_)) _optimize();
}

// Copies the header block (with the next change count and the history word given) and every
// block in use, with its mark cleared, to out; false at a block that does not fit the file or on
// an error.
bool DBaccessBase::copy_blocks(FILE* out, unsigned history, long long* written) {
  unsigned char file_header[kFileHeader];
  encode_file_header(counter_ + 1, history, file_header);
  if (!write_all(out, file_header, sizeof file_header)) return false;
  *written = kFileHeader;
  BlockReader reader(fd_, file_size_);
  long long offset = first_block_;
  for (int block = 0; offset < file_size_; ++block) {
    if (block % kProgressEvery == 0) progress(telmar::texts::db_optimizing_block, block + 1, 0);
    if (offset + kBlockHeader > file_size_) return false;
    const unsigned char* bytes = reader.at(offset, kBlockHeader);
    if (!bytes) {
      say_read_failure();
      return false;
    }
    database_header header = decode_header(bytes);
    if (!fits(offset, header)) return false;
    const long long size = kBlockHeader + static_cast<long long>(header.key_length) + header.data_length;
    if (header.in_use()) {
      header.older = 0;
      unsigned char cleared[kBlockHeader];
      header.encode(cleared);
      if (!write_all(out, cleared, sizeof cleared)) return false;
      for (long long at = offset + kBlockHeader; at < offset + size;) {
        const auto want = static_cast<size_t>(
            std::min<long long>(offset + size - at, static_cast<long long>(kScanChunk)));
        const unsigned char* chunk = reader.at(at, want);
        if (!chunk) {
          say_read_failure();
          return false;
        }
        if (!write_all(out, chunk, want)) return false;
        at += static_cast<long long>(want);
      }
      *written += size;
    }
    offset += size;
  }
  return true;
}

// Writes the blocks in use to the work temporary (made anew, with the data file's permissions),
// makes it durable and renames it over the data file, then rebuilds the indexes; under the
// exclusive lock. On any failure the data file stays as it was.
bool DBaccessBase::_optimize() {
  progress(telmar::texts::db_optimizing, -1, kPauseMs);
  if (!mark_dirty()) return false;
  const std::string copy_path = temporary_path(path_, kWorkKind);
  std::remove(copy_path.c_str());
  const char* why = nullptr;
  FILE* out = open_side_stream(copy_path, O_WRONLY | O_CREAT | O_EXCL, "wb", &why);
  if (!out) {
    say_side_failure(copy_path, "made", why, errno);
    std::remove(copy_path.c_str());  // one made and then not kept off descriptors 0-2
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0 || fchmod(fileno(out), st.st_mode & 0777) != 0) {
    say_failure(copy_path, "made", errno);
    std::fclose(out);
    std::remove(copy_path.c_str());
    return false;
  }
  long long written = 0;
  const unsigned history = next_history(history_, random_word());
  const bool copied = copy_blocks(out, history, &written);
  bool ok = copied && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
  // A read error or a block that does not fit stopped the copy (said, or a damage the scan
  // settles); a write error is said here.
  if (!ok && (copied || std::ferror(out))) say_failure(copy_path, "written", errno);
  ok = ok && ftello(out) == written;
  if (std::fclose(out) != 0 && ok) {
    say_failure(copy_path, "written", errno);
    ok = false;
  }
  if (ok && std::rename(copy_path.c_str(), path_.c_str()) != 0) {
    say_failure(path_, "replaced", errno);
    ok = false;
  }
  if (!ok) {
    std::remove(copy_path.c_str());
    return false;
  }
  close_data();
  if (!open_data()) return false;
  first_block_ = kFileHeader;
  ++counter_;
  history_ = history;
  stale_ = true;
  if (!store_to_hash()) return false;
  progress(telmar::texts::db_optimized, -1, kPauseMs);
  return true;
}
