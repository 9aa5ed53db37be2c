// Figures of the record database and its B-tree, in a temporary folder of their own, with no
// hooks installed. Facts beside a figure (file sizes, space counters) are printed as "# " lines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "figure.h"
#include "telmar/KAV-database.h"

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
