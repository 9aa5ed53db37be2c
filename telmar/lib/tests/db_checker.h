// Test support of the record database: a consistency checker and a few file helpers.
//
// DbChecker::check walks a database's data file and answers what does not hold (first: that the
// database never opened), or "" when all does: the file starts with the header block holding the
// change counter and history last seen; every block after it fits the file and has a clear second
// header byte; every block in use is in the key index at its offset, and the index holds nothing
// else (and the offsets it keeps of the in-memory index name its entries); no two free blocks are
// neighbours; the used and free space counters are the sizes of the blocks in use and the free
// blocks, together the file's length less the header block; the free-space index holds exactly a
// start and an end entry of every free block.
#ifndef TELMAR_SUPPORT_TESTS_DB_CHECKER_H
#define TELMAR_SUPPORT_TESTS_DB_CHECKER_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "telmar/KAV-database.h"

class DbChecker {
 public:
  static std::string check(DBaccessBase& db) {
    if (!db.free_index_) return "never opened";
    const std::string bytes = read_file(db.path_);
    std::ostringstream problems;
    if (bytes.size() < kFileHeader ||
        bytes.compare(0, 10, std::string("\0\0\4\0\0\0\10\0\0\0", 10)) != 0 ||
        bytes.compare(10, 4, "qoDB") != 0)
      return "no header block";
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
    if (static_cast<unsigned>(word(header + 14)) != db.counter_)
      problems << "change counter differs; ";
    if (static_cast<unsigned>(word(header + 18)) != db.history_) problems << "history differs; ";
    long long offset = kFileHeader, used = 0, free = 0, in_use = 0;
    bool previous_free = false;
    std::map<int, int> free_entries;
    while (offset < static_cast<long long>(bytes.size())) {
      if (offset + 10 > static_cast<long long>(bytes.size())) {
        problems << "header cut short at " << offset << "; ";
        break;
      }
      const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
      const long long key_length = word(h + 2), data_length = word(h + 6);
      const long long size = 10 + key_length + data_length;
      if (key_length < 0 || data_length < 0 || offset + size > static_cast<long long>(bytes.size())) {
        problems << "block at " << offset << " does not fit; ";
        break;
      }
      if (h[1] != 0) problems << "block at " << offset << " still marked; ";
      if (h[0] & 1) {
        used += size;
        ++in_use;
        DBaccessBase::database_key key;
        key.bytes.assign(h + 10, h + 10 + key_length);
        int at = -1;
        if (!db.index_find(key, &at) || at != offset)
          problems << "block at " << offset << " indexed at " << at << "; ";
        previous_free = false;
      } else {
        if (previous_free) problems << "free blocks side by side at " << offset << "; ";
        free += size;
        free_entries[static_cast<int>(offset)] = static_cast<int>(size);
        free_entries[static_cast<int>(offset + size)] = static_cast<int>(-size);
        previous_free = true;
      }
      offset += size;
    }
    if (db.get_index_size() != in_use)
      problems << "index holds " << db.get_index_size() << " keys for " << in_use << " blocks; ";
    if (db.key_at_kept_) {
      bool matches = db.key_at_.size() == db.memory_index_.size();
      for (const auto& [at, entry] : db.key_at_) matches = matches && entry->second == at;
      if (!matches) problems << "offsets of the in-memory index do not match it; ";
    }
    if (used != db.used_space_ || free != db.free_space_)
      problems << "counters " << db.used_space_ << "/" << db.free_space_ << ", blocks " << used << "/"
               << free << "; ";
    if (kFileHeader + used + free != static_cast<long long>(bytes.size()))
      problems << "used + free " << used + free << " for a file of " << bytes.size() << "; ";
    std::map<int, int> entries;
    BalancedTree<int, int>& tree = db.free_index_->tree();
    tree.__travel(tree.root(), collect, &entries);
    if (tree.error()) problems << "free-space index fails; ";
    if (entries != free_entries)
      problems << "free-space index has " << entries.size() << " entries for " << free_entries.size()
               << "; ";
    int history = 0, size = 0;
    tree.read_usedspace_and_freespace(&history, &size);
    if (static_cast<unsigned>(history) != db.history_ || size != static_cast<long long>(bytes.size()))
      problems << "free-space index records another state; ";
    if (db.DBIndexing_ == 1) {
      int u = 0;
      db.tree_index_->read_usedspace_and_freespace(&u, &history);
      if (u != db.used_space_ || static_cast<unsigned>(history) != db.history_)
        problems << "key index records another state; ";
    }
    return problems.str();
  }

  // The size of the header block that starts every data file.
  static constexpr long long kFileHeader = 22;

  static int used_space(const DBaccessBase& db) { return db.used_space_; }
  static int free_space(const DBaccessBase& db) { return db.free_space_; }
  // The key's offset in the data file, -1 when absent.
  static int offset_of(DBaccessBase& db, const std::string& key) {
    DBaccessBase::database_key k;
    k.bytes.assign(key.begin(), key.end());
    int at = -1;
    return db.index_find(k, &at) ? at : -1;
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  static long long word(const unsigned char* p) {
    return static_cast<int>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24);
  }
  static bool collect(int key, int value, void* context) {
    (*static_cast<std::map<int, int>*>(context))[key] = value;
    return true;
  }
};

// A record of the given key and data texts.
inline database_record make_record(const std::string& key, const std::string& data) {
  database_record record;
  record.key.assign(key.begin(), key.end());
  record.data.assign(data.begin(), data.end());
  return record;
}

// The data of the key as a text, or "<absent>".
inline std::string read_text(DBaccessBase& db, const std::string& key) {
  database_record record;
  if (!db.read_record(static_cast<int>(key.size()), key.data(), &record)) return "<absent>";
  return std::string(record.data.begin(), record.data.end());
}

#endif  // TELMAR_SUPPORT_TESTS_DB_CHECKER_H
