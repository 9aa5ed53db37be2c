/*
 * Exercises the record database through DBaccessBase and checks the resulting file, index and
 * space counters through DbChecker. The first tests take the byte-order helpers, the record header
 * and the common folder alone. The later ones use a fixture with a fresh folder. Many open the
 * database in an inner block, because compaction happens when the object is destroyed, and then
 * open the same path again to see what reached the disk. The hooks belong to the class and not to
 * one database, so the fixture clears them after each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_checker.h"
#include "support_env.h"
#include "telmar/KAV-database.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/texts.h"

namespace {

TEST(DbEndian, LittleEndianHostKeepsBytesAndReversalReverses) {
  int value = 0x01020304;
  endian_conv(&value, sizeof value);
  EXPECT_EQ(value, 0x01020304);  // the build hosts are little-endian
  struct Case {
    std::vector<unsigned char> in, out;
  };
  // endian_conv changes nothing on this host, so the reversal is tried directly. The rows cover no
  // bytes, a single byte, and an odd length whose middle byte stays in place.
  const Case cases[] = {{{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}},
                        {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}}};
  for (Case c : cases) {
    reverse_bytes(c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(DbHeader, TenLittleEndianBytes) {
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  database_header header;
  header.flag = 1;
  header.older = 1;
  // The two bytes differ, so a swapped order would show: 0x0201 is stored as 1, 2, 0, 0. The
  // length -2 becomes FE FF FF FF. With one byte each for flag and older, that makes 1 + 1 + 4 + 4
  // = 10.
  header.key_length = 0x0201;
  header.data_length = -2;
  ASSERT_TRUE(header.write(stream));
  EXPECT_EQ(std::ftell(stream), 10);
  std::rewind(stream);
  unsigned char bytes[10];
  ASSERT_EQ(std::fread(bytes, 1, 10, stream), 10u);
  const std::vector<unsigned char> expected{1, 1, 1, 2, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 10), expected);
  std::rewind(stream);
  database_header back;
  ASSERT_TRUE(back.read(stream));
  EXPECT_TRUE(back.in_use());
  EXPECT_EQ(back.older, 1);
  EXPECT_EQ(back.key_length, 0x0201);
  EXPECT_EQ(back.data_length, -2);
  // A short header is a failed read.
  std::rewind(stream);
  // Starting at byte 1 leaves nine bytes of the ten.
  std::fseek(stream, 1, SEEK_SET);
  EXPECT_FALSE(back.read(stream));
  std::fclose(stream);
}

TEST(DbCommonDir, SlashAppendedWhenMissing) {
  struct Case {
    const char* folder;
    const char* stored;
  };
  // A closing backslash counts as a separator too, so nothing is added to it. An empty folder
  // stays empty, since a lone slash would name the root, and null is stored as empty.
  const Case cases[] = {{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"c:\\x\\", "c:\\x\\"},
                        {"rel", "rel/"},   {"", ""},            {nullptr, ""}};
  EXPECT_EQ(LocalDBaccess::get_common_dir(), "");
  for (const Case& c : cases) {
    LocalDBaccess::set_common_dir(c.folder);
    EXPECT_EQ(LocalDBaccess::get_common_dir(), c.stored);
  }
  // The folder is static and would otherwise carry over into later tests.
  LocalDBaccess::set_common_dir("");
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A fresh folder and data home per test; hooks and the temporary folder as at start-up when it
// ends.
class Db : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the temporary files are deleted while the
  // folder and the data home still exist.
  ~Db() override {
    DBaccessBase::set_deferred_call_hook(nullptr);
    DBaccessBase::set_progress_hook(nullptr);
    delete_tempfiles();
    reset_tempdir();
  }
  std::string path() const { return folder_.file("data"); }

  // Must be declared before data_home_, whose initializer asks it for a path.
  TempFolder folder_;
  ScopedEnv data_home_{"XDG_DATA_HOME", folder_.file("home").c_str()};
};

// Holds the int in the host's byte order. The tests of the B-tree index need keys of exactly four
// bytes.
std::string key4(int n) {
  std::string key(4, '\0');
  std::memcpy(key.data(), &n, 4);
  return key;
}

TEST_F(Db, PlacementReuseAndCompaction) {
  {
    DBaccessBase db(path(), "test", 0, 0);
    struct Step {
      const char* key;
      int data;  // bytes of data, -1: delete
      // -1 once the key has no record. The used and free counts leave out the file's header block.
      int offset, used, free;
      long long file;
    };
    // A rewritten record moves to a new place; its old block is freed and taken by a later write.
    // Blocks follow the 22-byte header block.
    const Step steps[] = {{"a", 10, 22, 21, 0, 43},    {"b", 30, 43, 62, 0, 84},
                          {"a", 10, 84, 62, 21, 105},  {"a", 10, 22, 62, 21, 105},
                          {"b", -1, -1, 21, 62, 105}};
    // A block is a 10-byte header, the key and the data: "a" takes 10 + 1 + 10 = 21 bytes and "b"
    // 41. Rewriting "a" puts it at 84, the end of the file, and frees the 21 bytes at 22. The next
    // rewrite fits there and frees 84 instead. Deleting "b" leaves 21 + 41 = 62 free bytes, and
    // the file stays at 105 until it is closed.
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.key) + " " + std::to_string(s.data));
      if (s.data < 0)
        ASSERT_TRUE(db.delete_record(1, s.key));
      else
        ASSERT_TRUE(db.write_record(make_record(s.key, std::string(static_cast<size_t>(s.data), 'x'))));
      EXPECT_EQ(DbChecker::offset_of(db, s.key), s.offset);
      EXPECT_EQ(DbChecker::used_space(db), s.used);
      EXPECT_EQ(DbChecker::free_space(db), s.free);
      EXPECT_EQ(static_cast<long long>(fs::file_size(path())), s.file);
      EXPECT_EQ(DbChecker::check(db), "");
    }
    EXPECT_EQ(read_text(db, "a"), std::string(10, 'x'));
    EXPECT_EQ(db.how_many_records(), 1);
  }
  // What remains is the 22-byte header block and the 21 bytes of "a".
  EXPECT_EQ(fs::file_size(path()), 43u);  // compacted: 62 / 22 > 0.3
  EXPECT_FALSE(fs::exists(folder_.file(".~data.tmp")));
  DBaccessBase db(path(), "test", 0, 0);
  EXPECT_EQ(read_text(db, "a"), std::string(10, 'x'));
  EXPECT_EQ(read_text(db, "b"), "<absent>");
  EXPECT_EQ(DbChecker::check(db), "");
}

TEST_F(Db, CompactionThreshold) {
  struct Case {
    int freed_data;  // data bytes of the deleted record, 1-byte key: a free block of 11 + this
    long long file_after;
  };
  // The record kept takes 69 bytes: free / 70 of exactly 0.3 keeps the file, above compacts it.
  const Case cases[] = {{10, 112}, {11, 91}};  // with the 22-byte header block
  // The kept record is 10 + 1 + 58 = 69 bytes, and the divisor is one more. A freed block of 21
  // gives 21 / 70 = 0.3, so the file keeps 22 + 21 + 69 = 112 bytes. A freed block of 22 gives
  // about 0.314, and the file shrinks to 22 + 69 = 91.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freed_data);
    // Both rows use the same path, so the file of the row before has to go. When there is none,
    // remove just returns false.
    fs::remove(path());
    {
      DBaccessBase db(path(), "test", 0, 0);
      ASSERT_TRUE(db.write_record(make_record("a", std::string(static_cast<size_t>(c.freed_data), 'a'))));
      ASSERT_TRUE(db.write_record(make_record("b", std::string(58, 'b'))));
      ASSERT_TRUE(db.delete_record(1, "a"));
    }
    EXPECT_EQ(static_cast<long long>(fs::file_size(path())), c.file_after);
    DBaccessBase db(path(), "test", 0, 0);
    EXPECT_EQ(read_text(db, "b"), std::string(58, 'b'));
    EXPECT_EQ(DbChecker::check(db), "");
  }
}

TEST_F(Db, ReservedRoom) {
  struct Case {
    int minimum, step, data;
    int stored;
  };
  // With a minimum or a step of 0 the data is stored at its own length. Otherwise it is filled up
  // to the minimum, and beyond that to the minimum plus whole steps: 11 bytes become 10 + 5 = 15,
  // and 16 become 20.
  const Case cases[] = {{0, 5, 7, 7},     {10, 0, 7, 7},    {10, 5, 3, 10}, {10, 5, 10, 10},
                        {10, 5, 11, 15},  {10, 5, 15, 15},  {10, 5, 16, 20}};
  DBaccessBase db(path(), "test", 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minimum) + " " + std::to_string(c.step) + " " + std::to_string(c.data));
    const std::string data(static_cast<size_t>(c.data), 'd');
    // The same key is rewritten in every row. The fill characters become part of the record, so a
    // reader gets them back with the data.
    ASSERT_TRUE(db.write_record(make_record("k", data), c.minimum, c.step, '*'));
    EXPECT_EQ(read_text(db, "k"), data + std::string(static_cast<size_t>(c.stored - c.data), '*'));
    EXPECT_EQ(DbChecker::check(db), "");
  }
}

TEST_F(Db, BytesStoredExactlyWhateverTheRule) {
  // On a little-endian host the rules change nothing: keys and data are stored as given.
  const std::string key("\x01\x02\x03\x04", 4), data("\x05\x06\x00", 3);
  for (int rule : {0, 2, 4, 8}) {
    SCOPED_TRACE(rule);
    fs::remove(path());
    {
      DBaccessBase db(path(), "test", rule, 0);
      ASSERT_TRUE(db.write_record(make_record(key, data)));
      EXPECT_EQ(read_text(db, key), data);
    }
    // Read after the block has closed the database. The ten header bytes are flag 1, older 0, key
    // length 4 and data length 3. The data's last byte is a zero, which has to survive.
    EXPECT_EQ(DbChecker::read_file(path()).substr(DbChecker::kFileHeader),
              std::string("\x01\x00\x04\x00\x00\x00\x03\x00\x00\x00", 10) + key + data);
  }
}

TEST_F(Db, IterationOrderAndSnapshot) {
  DBaccessBase db(path(), "test", 0, 0);
  DBaccessBase::Iterator* empty = db.iterator_new();
  database_record record;
  EXPECT_FALSE(db.iterate(empty, &record));
  db.iterator_free(empty);

  for (const char* key : {"zz", "\x80", "aa", "\x7f", "gone"})
    ASSERT_TRUE(db.write_record(make_record(key, std::string("v") + key)));
  // The keys are fixed here. "gone", deleted afterwards, is passed over, and "new", written
  // afterwards, doesn't appear.
  DBaccessBase::Iterator* it = db.iterator_new();
  ASSERT_TRUE(db.delete_record(4, "gone"));
  ASSERT_TRUE(db.write_record(make_record("new", "later")));
  std::vector<std::string> seen;
  while (db.iterate(it, &record)) {
    seen.emplace_back(record.key.begin(), record.key.end());
    EXPECT_EQ(std::string(record.data.begin(), record.data.end()), "v" + seen.back());
  }
  db.iterator_free(it);
  // Shorter keys come first, which puts 0x7F ahead of "aa" although 'a' is the smaller byte.
  // Within one length the bytes compare as unsigned, so 0x80 follows 0x7F.
  EXPECT_EQ(seen, (std::vector<std::string>{"\x7f", "\x80", "aa", "zz"}));
}

// An iteration that cannot make its snapshot is an error, not an empty database.
TEST_F(Db, IterationWithoutTemporaryFileFails) {
  std::ofstream(folder_.file("plain")) << "a file, not a folder";
  // A path below a plain file can't be created as a folder, whatever the user's rights, so no
  // temporary file can be made there.
  ScopedEnv data_home("XDG_DATA_HOME", folder_.file("plain/home").c_str());
  // Drops the temporary folder chosen so far, so that the changed data home takes effect.
  reset_tempdir();
  DBaccessBase db(path(), "test", 0, 0);
  ASSERT_TRUE(db.write_record(make_record("k", "v")));
  DBaccessBase::Iterator* it = db.iterator_new();
  EXPECT_EQ(it, nullptr);
  database_record record;
  // Callers may pass the null iterator on: iterate answers false and iterator_free accepts it.
  EXPECT_FALSE(db.iterate(it, &record));
  db.iterator_free(it);
}

TEST_F(Db, KeysAnIteratorFileCannotHoldAreRefused) {
  DBaccessBase db(path(), "test", 0, 0);
  // One byte above the longest key accepted. The refused write must leave no trace, which is why
  // the count below is 1.
  EXPECT_FALSE(db.write_record(make_record(std::string(65536, 'k'), "v")));
  EXPECT_TRUE(db.write_record(make_record(std::string(65535, 'k'), "v")));
  EXPECT_EQ(read_text(db, std::string(65535, 'k')), "v");
  EXPECT_EQ(db.how_many_records(), 1);
  EXPECT_EQ(DbChecker::check(db), "");
}

TEST_F(Db, BTreeIndexedDatabase) {
  std::map<int, std::string> expected;
  {
    DBaccessBase db(path(), "test", 0, 1);
    for (int i = 0; i < 300; ++i) {
      // The factor spreads the keys out; the largest, 299 * 7919 = 2367781, still fits an int.
      // Data lengths run from 0 to 39, so empty records are stored as well.
      expected[i * 7919] = std::string(static_cast<size_t>(i % 40), 'a' + i % 26);
      ASSERT_TRUE(db.write_record(make_record(key4(i * 7919), expected[i * 7919])));
    }
    // Removes 100 of the 300 records, so the index is checked after deletions too, not just after
    // growth.
    for (int i = 0; i < 300; i += 3) {
      ASSERT_TRUE(db.delete_record(4, key4(i * 7919).data()));
      expected.erase(i * 7919);
    }
    // This index takes keys of four bytes only. Another length is refused on writing and simply
    // not found on lookup.
    EXPECT_FALSE(db.write_record(make_record("abc", "3-byte key")));
    EXPECT_FALSE(db.exists(3, "abc"));
    EXPECT_EQ(DbChecker::check(db), "");
    DBaccessBase::Iterator* it = db.iterator_new();
    database_record record;
    std::map<int, std::string> seen;
    while (db.iterate(it, &record)) {
      int key;
      std::memcpy(&key, record.key.data(), 4);
      seen[key] = std::string(record.data.begin(), record.data.end());
    }
    db.iterator_free(it);
    EXPECT_EQ(seen, expected);
  }
  EXPECT_FALSE(fs::exists(path() + ".dirty"));
  // Reopened from the index file; then once more with that file damaged, which forces a rebuild,
  // and a file named as the older format's index beside it, which may be another database's and
  // stays.
  for (bool older_format : {false, true}) {
    SCOPED_TRACE(older_format);
    if (older_format) {
      std::ofstream(path() + ".ndx") << "old";
      // Replaces the whole index, so the records can be found again only by reading the data file.
      std::ofstream(path() + ".qondx", std::ios::trunc) << "not a tree";
    }
    DBaccessBase db(path(), "test", 0, 1);
    // Opening neither creates the .ndx file in the first pass nor removes it in the second.
    EXPECT_EQ(fs::exists(path() + ".ndx"), older_format);
    EXPECT_EQ(db.how_many_records(), static_cast<int>(expected.size()));
    for (const auto& [key, data] : expected) EXPECT_EQ(read_text(db, key4(key)), data);
    EXPECT_EQ(DbChecker::check(db), "");
  }
}

// Other DBIndexing values, and names that begin as temporaries' names do (which no database may
// have, so that a temporary is never another database's file), whether a file has the name or not,
// also as the name of the file a symbolic link names. Nothing is made or changed; a refused name
// is said on standard error.
TEST_F(Db, OtherIndexingValuesAndNamesOfTemporariesNeverOpen) {
  struct Row {
    const char* name;
    int indexing;
    bool present;                 // a file has the name before
    const char* names = nullptr;  // the name is a symbolic link to a file of this name
  };
  // The last row's own name is allowed, but the link leads to a name that isn't, so the check has
  // to follow the link.
  const Row rows[] = {{"data", -1, false},
                      {"data", 2, false},
                      {"data", 7, false},
                      {".~data.tmp", 0, true},
                      {".~data.held", 1, false},
                      {".~", 0, false},
                      {"data", 0, true, ".~other.tmp"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ", indexing " + std::to_string(row.indexing));
    const std::string path = folder_.file(row.name);
    // The file behind the name: the link's target if there is one. Its path is the one the refusal
    // message gives.
    const std::string named = row.names ? folder_.file(row.names) : path;
    if (row.present) std::ofstream(named) << "a temporary";
    // The target is a bare name, which the system resolves in the folder that holds the link.
    if (row.names) fs::create_symlink(row.names, path);
    testing::internal::CaptureStderr();
    DBaccessBase db(path, "test", 0, row.indexing);
    database_record record;
    char key[4] = {};
    EXPECT_FALSE(db.write_record(make_record("abcd", "x")));
    EXPECT_FALSE(db.read_record(4, "abcd", &record));
    EXPECT_FALSE(db.delete_record(4, "abcd"));
    EXPECT_FALSE(db.exists(4, "abcd"));
    EXPECT_EQ(db.how_many_records(), 0);
    EXPECT_FALSE(db.find_new_key(4, key));
    DBaccessBase::Iterator* it = db.iterator_new();
    EXPECT_EQ(it, nullptr);
    EXPECT_FALSE(db.iterate(it, &record));
    db.iterator_free(it);
    // Only the names of temporaries are reported. A wrong indexing value under the plain name
    // fails in silence.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fs::path(named).filename().string()[0] == '.'
                  ? "database " + named + " refused: a name that begins with .~ is a temporary's\n"
                  : "");
    EXPECT_EQ(fs::exists(named), row.present);
    if (row.present) {
      EXPECT_EQ(DbChecker::read_file(named), "a temporary");
      // For a link this removes the link and the next line its target. Otherwise both are one
      // file, and the second call finds nothing to remove.
      fs::remove(path);
      fs::remove(named);
    }
    // Catches index files or other side files that a refused database might have made.
    EXPECT_TRUE(fs::is_empty(folder_.path()));
  }
}

TEST_F(Db, FindNewKey) {
  DBaccessBase db(path(), "test", 0, 0);
  // Takes 255 of the 256 one-byte keys, 0 to 254, each with empty data.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(db.write_record(make_record(std::string(1, static_cast<char>(i)), "")));
  unsigned char key[3];
  ASSERT_TRUE(db.find_new_key(1, key));  // the one byte left
  EXPECT_EQ(key[0], 255);
  ASSERT_TRUE(db.find_new_key(3, key));
  EXPECT_FALSE(db.exists(3, key));
  // No key of length 0 can be given out.
  EXPECT_FALSE(db.find_new_key(0, key));
}

TEST_F(Db, SleepThroughTheDeferredCallHook) {
  // Both vectors are declared before the databases and so outlive them, because the hook holds
  // references to them.
  std::vector<void (*)()> queued;
  std::vector<int> delays;
  DBaccessBase::set_deferred_call_hook([&](void (*call)(), int delay_ms) {
    queued.push_back(call);
    delays.push_back(delay_ms);
  });
  // Counts this process's open descriptors on the data file and its two index files. The database
  // "other" has a different path and isn't counted.
  const auto open_files = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      // A descriptor may be gone by the time its link is read. The error then leaves an empty
      // target, which matches none of the names.
      std::error_code ignored;
      const std::string target = fs::read_symlink(entry.path(), ignored).string();
      for (const char* suffix : {"", ".sdx", ".qondx"})
        if (target == path() + suffix) ++count;
    }
    return count;
  };
  DBaccessBase db(path(), "test", 0, 1);
  DBaccessBase other(folder_.file("other"), "other", 0, 0);
  ASSERT_EQ(queued.size(), 1u);  // both constructions queued in one call
  EXPECT_EQ(delays[0], 1);
  queued[0]();
  EXPECT_EQ(open_files(), 0);
  ASSERT_TRUE(db.write_record(make_record(key4(1), "one")));
  db.sleep();
  ASSERT_EQ(queued.size(), 2u);
  // The write opened the files again, and sleep() has only queued their closing: all three stay
  // open until the queued call runs.
  EXPECT_EQ(open_files(), 3);
  queued[1]();
  EXPECT_EQ(open_files(), 0);
  // A sleeping database opens its files again by itself when it is read.
  EXPECT_EQ(read_text(db, key4(1)), "one");

  // Without the hook the files close at once.
  DBaccessBase::set_deferred_call_hook(nullptr);
  db.sleep();
  EXPECT_EQ(open_files(), 0);
  EXPECT_EQ(queued.size(), 2u);
}

TEST_F(Db, ProgressTexts) {
  std::vector<std::pair<std::string, int>> shown;
  // Builds an expected text with the database's name filled in. A negative number stands for a
  // format that takes the name alone.
  const auto text = [](const char* format, int number = -1) {
    char out[256];
    if (number < 0)
      std::snprintf(out, sizeof out, format, "hist");
    else
      std::snprintf(out, sizeof out, format, "hist", number);
    return std::string(out);
  };
  {
    DBaccessBase db(path(), "hist", 0, 0);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(db.write_record(make_record(key4(i), "data")));
  }
  // Installed after the first database has closed, so filling it leaves no texts in the list.
  DBaccessBase::set_progress_hook([&](const std::string& t, int pause) { shown.emplace_back(t, pause); });
  {
    DBaccessBase db(path(), "hist", 0, 0);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, int>>{
                         {text(telmar::texts::db_indexing), 0},
                         {text(telmar::texts::db_indexing_block, 1), 0},
                         {text(telmar::texts::db_indexing_block, 251), 0},
                         {text(telmar::texts::db_indexed), 0}}));
    // A record takes 10 + 4 + 4 = 18 bytes, so deleting 150 leaves 2700 bytes free against 2700
    // used. That is far above the 0.3 threshold, and closing compacts the file.
    for (int i = 0; i < 300; i += 2) ASSERT_TRUE(db.delete_record(4, key4(i).data()));
    // Drops the texts of the opening, so that the list afterwards starts with those of the
    // closing.
    shown.clear();
  }
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.front(), std::make_pair(text(telmar::texts::db_optimizing), 250));
  EXPECT_EQ(shown[1], std::make_pair(text(telmar::texts::db_optimizing_block, 1), 0));
  // Only 150 records are left, so a count that reaches 251 includes the freed blocks.
  EXPECT_EQ(shown[2], std::make_pair(text(telmar::texts::db_optimizing_block, 251), 0));
  EXPECT_EQ(shown.back(), std::make_pair(text(telmar::texts::db_optimized), 250));
}

}  // namespace
