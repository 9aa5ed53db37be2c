// Figures of the record database and its B-tree, in a temporary folder of their own, with no
// hooks installed. Facts beside a figure (file sizes, space counters) are printed as "# " lines.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "figure.h"
#include "telmar/KAV-database.h"

#ifdef TELMAR_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 100000;
constexpr int kDataBytes = 100;
constexpr int kTreeKeys = 1000000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fresh folder for one figure, removed with what is in it at the end of its scope.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "telmar_db_bench.XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  bool ok() const { return !path_.empty(); }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

database_record record_of(long long key, int data_bytes) {
  database_record record;
  record.key.resize(8);
  std::memcpy(record.key.data(), &key, 8);
  record.data.assign(static_cast<size_t>(data_bytes), static_cast<char>('a' + key % 26));
  return record;
}

long long file_size(const std::string& path) {
  std::error_code ignored;
  return static_cast<long long>(fs::file_size(path, ignored));
}

// Writes kRecords records of 8-byte keys (4-byte keys with the B-tree index) and answers the
// rate in records/s, 0 on a failed write.
double write_records(DBaccessBase& db, int key_bytes) {
  const auto start = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    database_record record = record_of(i, kDataBytes);
    record.key.resize(static_cast<size_t>(key_bytes));
    if (!db.write_record(record)) return 0;
  }
  db.sleep();
  return kRecords / seconds_since(start);
}

// A database in folder's file "data" (DBIndexing 0) holding kRecords records; null on failure.
std::unique_ptr<DBaccessBase> filled(const Folder& folder) {
  if (!folder.ok()) return nullptr;
  auto db = std::make_unique<DBaccessBase>(folder.file("data"), "bench", 0, 0);
  if (write_records(*db, 8) == 0) return nullptr;
  return db;
}

Figure write_new(int indexing, const char* name) {
  Figure fig{{}, "records/s"};
  for (int s = 0; s < 3; ++s) {
    Folder folder;
    if (!folder.ok()) return {};
    const std::string path = folder.file("data");
    DBaccessBase db(path, "bench", 0, indexing);
    const double rate = write_records(db, indexing == 1 ? 4 : 8);
    if (rate == 0) return {};
    fig.samples.push_back(rate);
    if (s == 0) std::printf("# %s: data file %lld bytes\n", name, file_size(path));
  }
  return fig;
}

}  // namespace

// db.write.new: 100,000 new records of 8-byte keys and 100-byte data, records/s.
Figure db_write_new() { return write_new(0, "db.write.new"); }

// db.write.new.btree: the same with the key index in a B-tree file (4-byte keys), records/s.
Figure db_write_new_btree() { return write_new(1, "db.write.new.btree"); }

// db.read.random: 100,000 reads of random records of that file, us per read.
Figure db_read_random() {
  Figure fig{{}, "us"};
  Folder folder;
  const auto db = filled(folder);
  if (!db) return {};
  std::mt19937 rng(1);
  database_record record;
  for (int i = 0; i < kRecords; ++i) {
    const long long key = static_cast<long long>(rng() % kRecords);
    const auto start = Clock::now();
    if (!db->read_record(8, &key, &record)) return {};
    fig.samples.push_back(seconds_since(start) * 1e6);
  }
  db->sleep();
  return fig;
}

// db.rewrite.grow: every record rewritten 20 bytes longer, records/s.
Figure db_rewrite_grow() {
  Figure fig{{}, "records/s"};
  Folder folder;
  const auto db = filled(folder);
  if (!db) return {};
  const auto start = Clock::now();
  for (int i = 0; i < kRecords; ++i)
    if (!db->write_record(record_of(i, kDataBytes + 20))) return {};
  db->sleep();
  fig.samples.push_back(kRecords / seconds_since(start));
  const long long size = file_size(folder.file("data"));
  const long long used = static_cast<long long>(db->how_many_records()) * (10 + 8 + kDataBytes + 20);
  std::printf("# db.rewrite.grow: after it, used %lld bytes, free %lld bytes\n", used, size - used);
  return fig;
}

// db.open.scan: construction over a file of 100,000 records (a full scan), ms.
Figure db_open_scan() {
  Figure fig{{}, "ms"};
  Folder folder;
  if (!filled(folder)) return {};
  for (int s = 0; s < 5; ++s) {
    const auto start = Clock::now();
    DBaccessBase db(folder.file("data"), "bench", 0, 0);
    fig.samples.push_back(seconds_since(start) * 1e3);
    if (db.how_many_records() != kRecords) return {};
  }
  return fig;
}

// db.compact: the destructor compacting a file of 100,000 records of which half were deleted, ms.
Figure db_compact() {
  Figure fig{{}, "ms"};
  for (int s = 0; s < 3; ++s) {
    Folder folder;
    auto db = filled(folder);
    if (!db) return {};
    const std::string path = folder.file("data");
    for (long long key = 0; key < kRecords; key += 2)
      if (!db->delete_record(8, &key)) return {};
    const long long before = file_size(path);
    const auto start = Clock::now();
    db.reset();
    fig.samples.push_back(seconds_since(start) * 1e3);
    if (s == 0)
      std::printf("# db.compact: data file %lld bytes before, %lld after\n", before, file_size(path));
  }
  return fig;
}

namespace {

// Inserts 1,000,000 random keys into a fresh tree (or finds them in it), ops/s.
Figure tree_figure(bool find) {
  Figure fig{{}, "ops/s"};
  Folder folder;
  if (!folder.ok()) return {};
  const std::string path = folder.file("tree");
  BalancedTree<int, int> tree(path);
  std::mt19937 rng(7);
  std::vector<int> keys(kTreeKeys);
  for (int& k : keys) k = static_cast<int>(rng());
  auto start = Clock::now();
  for (int k : keys)
    if (!tree.regist(&k, &k)) return {};
  if (!find) {
    fig.samples.push_back(kTreeKeys / seconds_since(start));
    std::printf("# btree.insert: %d keys, file %lld bytes\n", tree.size(), file_size(path));
    return fig;
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  start = Clock::now();
  for (int k : keys) {
    int value;
    if (!tree.find(&k, &value) || value != k) return {};
  }
  fig.samples.push_back(kTreeKeys / seconds_since(start));
  return fig;
}

}  // namespace

// btree.insert: 1,000,000 random keys into a B-tree file, ops/s.
Figure btree_insert() { return tree_figure(false); }

// btree.find: 1,000,000 finds of those keys in random order, ops/s.
Figure btree_find() { return tree_figure(true); }

// The record database beside SQLite on the same records: 8-byte keys (SQLite's integer primary
// key), 100-byte data, one transaction per change and nothing synced (synchronous OFF), as an
// embedded store is used by a program that keeps a history. N records are first written, then
// the file is reopened, looked up and rewritten.
namespace {

constexpr int kPeerOps = 10000;

// The database of folder's file "data" with n records; false on failure.
bool fill_db(const Folder& folder, int n) {
  DBaccessBase db(folder.file("data"), "bench", 0, 0);
  for (int i = 0; i < n; ++i)
    if (!db.write_record(record_of(i, kDataBytes))) return false;
  return true;
}

// Reopen: construction, then the first lookup, ms.
Figure db_reopen(int n) {
  Figure fig{{}, "ms"};
  Folder folder;
  if (!folder.ok() || !fill_db(folder, n)) return {};
  database_record record;
  for (int s = 0; s < 5; ++s) {
    const auto start = Clock::now();
    DBaccessBase db(folder.file("data"), "bench", 0, 0);
    const long long key = n / 2;
    if (!db.read_record(8, &key, &record)) return {};
    fig.samples.push_back(seconds_since(start) * 1e3);
  }
  return fig;
}

// kPeerOps lookups (or rewrites, with data of the same length) of random records, records/s.
Figure db_ops(int n, bool rewrite) {
  Figure fig{{}, "records/s"};
  Folder folder;
  if (!folder.ok() || !fill_db(folder, n)) return {};
  DBaccessBase db(folder.file("data"), "bench", 0, 0);
  std::mt19937 rng(3);
  database_record record;
  for (int s = 0; s < 3; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < kPeerOps; ++i) {
      const long long key = static_cast<long long>(rng() % static_cast<unsigned>(n));
      if (rewrite ? !db.write_record(record_of(key + s, kDataBytes))
                  : !db.read_record(8, &key, &record))
        return {};
    }
    fig.samples.push_back(kPeerOps / seconds_since(start));
  }
  db.sleep();
  return fig;
}

}  // namespace

// Two processes on one file of 100,000 records: this one and a child it forks, each with a
// database object of its own, as two programs sharing a history would be.
namespace {

constexpr double kSharedSeconds = 2;

// A child process with its own object on folder's file "data", rewriting random records of it:
// one at each byte this process sends ('w'), answered by '1' (done) or '0' (failed), or, from the
// first 'r', without pause until the next byte. It ends at end of input.
class Partner {
 public:
  explicit Partner(const Folder& folder) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return;
    if (pipe(from_child) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      _exit(serve(folder.file("data"), to_child[0], from_child[1]));
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    out_ = to_child[1];
    in_ = from_child[0];
    if (pid_ < 0) close();
  }
  ~Partner() {
    close();
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  bool ok() const { return out_ >= 0; }
  // One rewrite by the child; false when it failed.
  bool write() { return send('w') && answer() == '1'; }
  // Starts the child rewriting without pause; stop() ends that and answers how many it made, -1
  // when one failed.
  bool start() { return send('r'); }
  long long stop() {
    long long count = -1;
    if (!send('s') || ::read(in_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
      return -1;
    return count;
  }

 private:
  bool send(char command) { return out_ >= 0 && ::write(out_, &command, 1) == 1; }
  char answer() {
    char reply = '0';
    return in_ >= 0 && ::read(in_, &reply, 1) == 1 ? reply : '0';
  }
  void close() {
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    out_ = in_ = -1;
  }

  static int serve(const std::string& path, int in, int out) {
    DBaccessBase db(path, "bench", 0, 0);
    std::mt19937 rng(11);
    const auto rewrite = [&] {
      const long long key = static_cast<long long>(rng() % kRecords);
      return db.write_record(record_of(key + 1, kDataBytes));
    };
    char command;
    while (::read(in, &command, 1) == 1) {
      if (command == 'w') {
        const char reply = rewrite() ? '1' : '0';
        if (::write(out, &reply, 1) != 1) break;
        continue;
      }
      long long count = 0;
      pollfd input{in, POLLIN, 0};
      while (poll(&input, 1, 0) == 0)
        if (count >= 0) count = rewrite() ? count + 1 : -1;
      if (::read(in, &command, 1) != 1 || ::write(out, &count, sizeof count) != sizeof count) break;
    }
    db.sleep();
    return 0;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

// A database of kRecords records in a folder of its own, open here and in the child.
struct Shared {
  Folder folder;
  std::optional<Partner> partner;
  std::optional<DBaccessBase> db;

  bool open() {
    if (!folder.ok() || !fill_db(folder, kRecords)) return false;
    partner.emplace(folder);
    if (!partner->ok()) return false;
    db.emplace(folder.file("data"), "bench", 0, 0);
    return true;
  }
};

}  // namespace

// db.shared.write: this process and the child rewrite random records in turn, one each, for at
// most kPeerOps rewrites or kSharedSeconds; records/s of both together.
Figure db_shared_write() {
  Figure fig{{}, "records/s"};
  Shared shared;
  if (!shared.open()) return {};
  Partner& partner = *shared.partner;
  DBaccessBase& db = *shared.db;
  std::mt19937 rng(5);
  for (int s = 0; s < 3; ++s) {
    const auto start = Clock::now();
    int writes = 0;
    while (writes < kPeerOps && seconds_since(start) < kSharedSeconds) {
      const long long key = static_cast<long long>(rng() % kRecords);
      if (!db.write_record(record_of(key + s, kDataBytes)) || !partner.write()) return {};
      writes += 2;
    }
    fig.samples.push_back(writes / seconds_since(start));
  }
  db.sleep();
  return fig;
}

// db.shared.lookup: lookups of random records while the child rewrites others without pause, for
// at most kPeerOps lookups or kSharedSeconds; lookups/s.
Figure db_shared_lookup() {
  Figure fig{{}, "records/s"};
  Shared shared;
  if (!shared.open()) return {};
  Partner& partner = *shared.partner;
  DBaccessBase& db = *shared.db;
  std::mt19937 rng(3);
  database_record record;
  for (int s = 0; s < 3; ++s) {
    if (!partner.start()) return {};
    const auto start = Clock::now();
    int lookups = 0;
    while (lookups < kPeerOps && seconds_since(start) < kSharedSeconds) {
      const long long key = static_cast<long long>(rng() % kRecords);
      if (!db.read_record(8, &key, &record)) return {};
      ++lookups;
    }
    const double rate = lookups / seconds_since(start);
    const long long writes = partner.stop();
    if (writes < 0) return {};
    fig.samples.push_back(rate);
    std::printf("# db.shared.lookup: the other process rewrote %lld records meanwhile\n", writes);
  }
  db.sleep();
  return fig;
}

Figure db_reopen_1k() { return db_reopen(1000); }
Figure db_reopen_10k() { return db_reopen(10000); }
Figure db_reopen_100k() { return db_reopen(100000); }
Figure db_lookup_1k() { return db_ops(1000, false); }
Figure db_lookup_10k() { return db_ops(10000, false); }
Figure db_lookup_100k() { return db_ops(100000, false); }
Figure db_rewrite_1k() { return db_ops(1000, true); }
Figure db_rewrite_10k() { return db_ops(10000, true); }
Figure db_rewrite_100k() { return db_ops(100000, true); }

#ifdef TELMAR_BENCH_SQLITE

namespace {

// A SQLite connection to folder's file "peer", closed at the end of its scope.
class Peer {
 public:
  explicit Peer(const Folder& folder) {
    if (sqlite3_open(folder.file("peer").c_str(), &db_) != SQLITE_OK) close();
  }
  ~Peer() { close(); }
  bool ok() const { return db_ != nullptr; }
  bool exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (db_ && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return nullptr;
    return statement;
  }

 private:
  void close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
};

// Binds key and (when data) 100 bytes, runs the statement once and resets it; false on an error
// or, for a lookup, a missing row.
bool step(sqlite3_stmt* statement, long long key, bool data) {
  sqlite3_bind_int64(statement, 1, key);
  if (data) {
    const database_record record = record_of(key, kDataBytes);
    sqlite3_bind_blob(statement, 2, record.data.data(), kDataBytes, SQLITE_TRANSIENT);
  }
  const int result = sqlite3_step(statement);
  sqlite3_reset(statement);
  return data ? result == SQLITE_DONE : result == SQLITE_ROW;
}

const char* const kReplace = "INSERT OR REPLACE INTO t VALUES (?, ?)";
const char* const kLookup = "SELECT v FROM t WHERE k = ?";

bool fill_peer(const Folder& folder, int n) {
  Peer peer(folder);
  if (!peer.exec("PRAGMA synchronous = OFF") ||
      !peer.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v BLOB)") || !peer.exec("BEGIN"))
    return false;
  sqlite3_stmt* insert = peer.prepare(kReplace);
  bool ok = insert != nullptr;
  for (int i = 0; ok && i < n; ++i) ok = step(insert, i, true);
  sqlite3_finalize(insert);
  return ok && peer.exec("COMMIT");
}

Figure sqlite_reopen(int n) {
  Figure fig{{}, "ms"};
  Folder folder;
  if (!folder.ok() || !fill_peer(folder, n)) return {};
  for (int s = 0; s < 5; ++s) {
    const auto start = Clock::now();
    Peer peer(folder);
    sqlite3_stmt* lookup = peer.prepare(kLookup);
    const bool found = lookup && step(lookup, n / 2, false);
    sqlite3_finalize(lookup);
    if (!found) return {};
    fig.samples.push_back(seconds_since(start) * 1e3);
  }
  return fig;
}

// Open, then read every row: the work the record database's reopen does.
Figure sqlite_scan(int n) {
  Figure fig{{}, "ms"};
  Folder folder;
  if (!folder.ok() || !fill_peer(folder, n)) return {};
  for (int s = 0; s < 5; ++s) {
    const auto start = Clock::now();
    Peer peer(folder);
    sqlite3_stmt* all = peer.prepare("SELECT k, v FROM t");
    int rows = 0;
    while (all && sqlite3_step(all) == SQLITE_ROW)
      if (sqlite3_column_bytes(all, 1) == kDataBytes) ++rows;
    sqlite3_finalize(all);
    if (rows != n) return {};
    fig.samples.push_back(seconds_since(start) * 1e3);
  }
  return fig;
}

Figure sqlite_ops(int n, bool rewrite) {
  Figure fig{{}, "records/s"};
  Folder folder;
  if (!folder.ok() || !fill_peer(folder, n)) return {};
  Peer peer(folder);
  if (!peer.exec("PRAGMA synchronous = OFF")) return {};
  sqlite3_stmt* statement = peer.prepare(rewrite ? kReplace : kLookup);
  if (!statement) return {};
  std::mt19937 rng(3);
  for (int s = 0; s < 3; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < kPeerOps; ++i) {
      const long long key = static_cast<long long>(rng() % static_cast<unsigned>(n));
      if (!step(statement, key, rewrite)) {
        sqlite3_finalize(statement);
        return {};
      }
    }
    fig.samples.push_back(kPeerOps / seconds_since(start));
  }
  sqlite3_finalize(statement);
  return fig;
}

}  // namespace

Figure sqlite_reopen_1k() { return sqlite_reopen(1000); }
Figure sqlite_reopen_10k() { return sqlite_reopen(10000); }
Figure sqlite_reopen_100k() { return sqlite_reopen(100000); }
Figure sqlite_scan_1k() { return sqlite_scan(1000); }
Figure sqlite_scan_10k() { return sqlite_scan(10000); }
Figure sqlite_scan_100k() { return sqlite_scan(100000); }
Figure sqlite_lookup_1k() { return sqlite_ops(1000, false); }
Figure sqlite_lookup_10k() { return sqlite_ops(10000, false); }
Figure sqlite_lookup_100k() { return sqlite_ops(100000, false); }
Figure sqlite_rewrite_1k() { return sqlite_ops(1000, true); }
Figure sqlite_rewrite_10k() { return sqlite_ops(10000, true); }
Figure sqlite_rewrite_100k() { return sqlite_ops(100000, true); }

#else

// Without SQLite's headers (Debian's libsqlite3-dev) the peer's figures have no samples.
Figure sqlite_reopen_1k() { return {}; }
Figure sqlite_reopen_10k() { return {}; }
Figure sqlite_reopen_100k() { return {}; }
Figure sqlite_scan_1k() { return {}; }
Figure sqlite_scan_10k() { return {}; }
Figure sqlite_scan_100k() { return {}; }
Figure sqlite_lookup_1k() { return {}; }
Figure sqlite_lookup_10k() { return {}; }
Figure sqlite_lookup_100k() { return {}; }
Figure sqlite_rewrite_1k() { return {}; }
Figure sqlite_rewrite_10k() { return {}; }
Figure sqlite_rewrite_100k() { return {}; }

#endif
