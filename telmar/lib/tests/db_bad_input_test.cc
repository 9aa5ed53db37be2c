// Damaged and failing files under the record database: nothing crashes, nothing stored is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "db_checker.h"
#include "support_env.h"
#include "telmar/KAV-database.h"

namespace {

namespace fs = std::filesystem;

std::string key_of(int i) { return "key" + std::to_string(i); }
std::string data_of(int i) { return std::string(static_cast<size_t>(10 + i), static_cast<char>('a' + i)); }

// Writes bytes at offset of the file, or (offset -1) appends them.
void patch(const std::string& path, long offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (offset < 0)
    file.seekp(0, std::ios::end);
  else
    file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string word(int value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(static_cast<unsigned>(value) >> (8 * i));
  return bytes;
}

struct Row {
  const char* name;
  int indexing;
  // Before the database is opened again.
  std::function<void(const std::string& path)> before_open;
  // On the opened database, given what the opening wrote on standard error.
  std::function<void(DBaccessBase& db, const std::string& path, const std::string& errors)> act;
};

// A new record written and read back.
void write_succeeds(DBaccessBase& db) {
  ASSERT_TRUE(db.write_record(make_record("new1", "fresh")));
  EXPECT_EQ(read_text(db, "new1"), "fresh");
}

// The free-space index overwritten while the database sleeps; its root page is at 20.
std::function<void(DBaccessBase&, const std::string&, const std::string&)> sdx_damage(
    std::function<void(const std::string&)> damage) {
  return [damage](DBaccessBase& db, const std::string& path, const std::string&) {
    damage(path + ".sdx");
    write_succeeds(db);
  };
}

// A damaged tail (a block header with a huge key length) appended, and path + ".damaged" made
// by plant something that cannot take the tail. The records before the damage stay readable; the
// tail stays where it is and writes and deletes fail while it cannot be set aside. The opening
// says so once, with what is refused and what to remove; the failing calls say nothing more.
// Once path + ".damaged" is removed, the next write sets the tail aside and succeeds. A file that
// path + ".damaged" was another name of keeps its content.
Row damaged_tail_beside(const char* name, int indexing, void (*plant)(const std::string& damaged),
                        const char* why) {
  const std::string tail = std::string("\x01\x00", 2) + word(0x7FFFFFFF) + word(0);
  return Row{
      name, indexing,
      [plant, tail](const std::string& path) {
        patch(path, -1, tail);
        plant(path + ".damaged");
      },
      [indexing, why, tail](DBaccessBase& db, const std::string& path, const std::string& errors) {
        const std::string damaged = path + ".damaged";
        const std::string kept = "database " + path + ": a damaged tail at offset " +
                                 std::to_string(fs::file_size(path) - tail.size()) +
                                 " cannot be moved aside: writes and deletes are refused until " +
                                 damaged + " is removed\n";
        EXPECT_EQ(errors, "database file " + damaged + " refused: it " + why + "\n" + kept);
        for (int i = 0; i < 6; ++i)
          EXPECT_EQ(read_text(db, key_of(i)), i == 3 ? "<absent>" : data_of(i));
        {
          DBaccessBase another(path, "test", 0, indexing);
          EXPECT_EQ(read_text(another, key_of(5)), data_of(5));
          EXPECT_EQ(another.how_many_records(), 5);
        }
        const auto size = fs::file_size(path);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
          EXPECT_FALSE(db.write_record(make_record("new1", "fresh")));
          EXPECT_FALSE(db.delete_record(4, key_of(i).data()));
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fs::file_size(path), size);
        EXPECT_EQ(DbChecker::read_file(path).substr(size - tail.size()), tail);
        EXPECT_FALSE(fs::exists(path + ".victim"));
        if (fs::exists(path + ".other")) {
          EXPECT_EQ(DbChecker::read_file(path + ".other"), "someone else's");
        }
        fs::remove(damaged);
        write_succeeds(db);
        EXPECT_EQ(DbChecker::read_file(damaged), tail);
      }};
}

TEST(DbBadInput, DamagedAndFailingFiles) {
  const Row rows[] = {
      damaged_tail_beside(
          "a damaged tail beside a symbolic link at .damaged", 0,
          [](const std::string& damaged) {
            fs::create_symlink(fs::path(damaged).replace_extension(".victim"), damaged);
          },
          "is a symbolic link"),
      damaged_tail_beside(
          "a damaged tail beside a FIFO at .damaged", 0,
          [](const std::string& damaged) { ASSERT_EQ(mkfifo(damaged.c_str(), 0600), 0); },
          "is not a regular file"),
      damaged_tail_beside(
          "a damaged tail beside a folder at .damaged", 0,
          [](const std::string& damaged) { fs::create_directory(damaged); },
          "is not a regular file"),
      damaged_tail_beside(
          "a damaged tail beside a second name of another file at .damaged", 0,
          [](const std::string& damaged) {
            const std::string other = fs::path(damaged).replace_extension(".other").string();
            std::ofstream(other) << "someone else's";
            fs::create_hard_link(other, damaged);
          },
          "has more than one hard link"),
      damaged_tail_beside(
          "a damaged tail beside a folder at .damaged, the key index in a file", 1,
          [](const std::string& damaged) { fs::create_directory(damaged); },
          "is not a regular file"),
      {"header with a huge key length appended", 0,
       [](const std::string& path) {
         patch(path, -1, std::string("\x01\x00", 2) + word(0x7FFFFFFF) + word(0));
       },
       [](DBaccessBase& db, const std::string& path, const std::string& errors) {
         const std::string damaged = path + ".damaged";
         EXPECT_EQ(errors, "database " + path + ": 10 damaged bytes moved to " + damaged + "\n");
         EXPECT_EQ(DbChecker::read_file(damaged), std::string("\x01\x00", 2) + word(0x7FFFFFFF) + word(0));
         EXPECT_EQ(static_cast<long long>(fs::file_size(path)),
                   DbChecker::kFileHeader + DbChecker::used_space(db) + DbChecker::free_space(db));
         write_succeeds(db);
       }},
      {"free-space page with a count of 1000", 0, nullptr,
       sdx_damage([](const std::string& sdx) { patch(sdx, 20, word(1000)); })},
      {"free-space index cut to 30 bytes", 0, nullptr,
       sdx_damage([](const std::string& sdx) { fs::resize_file(sdx, 30); })},
      {"free-space page whose child is itself", 0, nullptr,
       sdx_damage([](const std::string& sdx) {
         // The root page holds the free block's two entries: make it an inner page over itself.
         patch(sdx, 20 + 4 + 16, word(20) + word(20) + word(20));
       })},
      {"a write that fails", 0, nullptr,
       [](DBaccessBase& db, const std::string& path, const std::string&) {
         const pid_t child = fork();
         if (child == 0) {
           struct rlimit limit;
           limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fs::file_size(path));
           signal(SIGXFSZ, SIG_IGN);
           const bool written = setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                                db.write_record(make_record(key_of(0), std::string(200, 'z')));
           _exit(written ? 1 : 0);
         }
         int status = -1;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "write_record answered true";
       }},
      {"a leftover compaction copy and held name", 0,
       [](const std::string& path) {
         const fs::path folder = fs::path(path).parent_path();
         std::ofstream(folder / ".~data.tmp") << "partial copy";
         std::ofstream(folder / ".~data.held") << "an older data file";
       },
       [](DBaccessBase&, const std::string& path, const std::string&) {
         const fs::path folder = fs::path(path).parent_path();
         EXPECT_FALSE(fs::exists(folder / ".~data.tmp"));
         EXPECT_FALSE(fs::exists(folder / ".~data.held"));
       }},
      {"a leftover .dirty and a key index of zeros", 1,
       [](const std::string& path) {
         const auto size = fs::file_size(path + ".qondx");
         std::ofstream(path + ".qondx", std::ios::binary | std::ios::trunc)
             << std::string(static_cast<size_t>(size), '\0');
         std::ofstream(path + ".dirty");
       },
       [](DBaccessBase& db, const std::string&, const std::string&) { write_succeeds(db); }},
      {"key index entries pointing inside a block, the index otherwise in step", 1,
       [](const std::string& path) {
         // Five keys in the root page at 20: each entry's value (after its key) made 19.
         for (int i = 0; i < 5; ++i) patch(path + ".qondx", 20 + 4 + 8 * i + 4, word(19));
       },
       [](DBaccessBase& db, const std::string&, const std::string&) {
         ASSERT_TRUE(db.write_record(make_record(key_of(0), data_of(0))));
         ASSERT_TRUE(db.delete_record(4, key_of(1).data()));
         ASSERT_TRUE(db.write_record(make_record(key_of(1), data_of(1))));
       }},
      {"free-space index naming the first record's block free, the index otherwise in step", 0,
       [](const std::string& path) {
         // key0's block: 22, after the header block, of 10 + 4 + 10 bytes.
         BalancedTree<int, int> tree(path + ".sdx");
         const int start = 22, size = 24, end = start + size, negative = -size;
         ASSERT_TRUE(tree.regist(&start, &size));
         ASSERT_TRUE(tree.regist(&end, &negative));
       },
       [](DBaccessBase& db, const std::string&, const std::string&) {
         // Only the forged block fits a record of 14 bytes exactly.
         ASSERT_TRUE(db.write_record(make_record("new1", std::string(10, 'n'))));
         EXPECT_EQ(read_text(db, "new1"), std::string(10, 'n'));
       }},
      {"find_new_key with every 1-byte key present", 0, nullptr,
       [](DBaccessBase& db, const std::string&, const std::string&) {
         for (int i = 0; i < 256; ++i)
           ASSERT_TRUE(db.write_record(make_record(std::string(1, static_cast<char>(i)), "")));
         unsigned char key = 0;
         EXPECT_FALSE(db.find_new_key(1, &key));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const std::string path = folder.file("data");
    {
      DBaccessBase db(path, "test", 0, row.indexing);
      for (int i = 0; i < 6; ++i) ASSERT_TRUE(db.write_record(make_record(key_of(i), data_of(i))));
      ASSERT_TRUE(db.delete_record(4, key_of(3).data()));
    }
    if (row.before_open) row.before_open(path);
    testing::internal::CaptureStderr();
    {
      DBaccessBase db(path, "test", 0, row.indexing);
      const std::string errors = testing::internal::GetCapturedStderr();
      row.act(db, path, errors);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(read_text(db, key_of(i)), i == 3 ? "<absent>" : data_of(i));
      EXPECT_EQ(DbChecker::check(db), "");
    }
    DBaccessBase db(path, "test", 0, row.indexing);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read_text(db, key_of(i)), i == 3 ? "<absent>" : data_of(i));
    EXPECT_EQ(DbChecker::check(db), "");
  }
}

// A side file of the database replaced, while it sleeps, by what someone else may plant in a
// folder others can write: a symbolic link (to nothing, or to another file), a second name of
// another file, a FIFO, a folder or another user's file. It is refused with a line on standard
// error, whatever the link names is neither made nor changed, and what was stored stays. A write
// succeeds where the refused file is not needed (the change ring is a hint) or is replaced (the
// key index is rebuilt into a new file renamed over it); the lock, the dirty mark and the
// free-space index are needed.
TEST(DbBadInput, SideFilesOtherThanOwnRegularFilesAreRefused) {
  enum class Plant { link_to_nothing, link_to_file, hard_link, fifo, folder, other_users_file };
  struct SideFileRow {
    const char* suffix;
    int indexing;
    Plant plant;
    bool write_succeeds;
  };
  const SideFileRow rows[] = {
      {".lock", 0, Plant::link_to_nothing, false},  {".changes", 0, Plant::link_to_nothing, true},
      {".dirty", 0, Plant::link_to_nothing, false}, {".sdx", 0, Plant::link_to_file, false},
      {".qondx", 1, Plant::link_to_nothing, true}, {".lock", 0, Plant::fifo, false},
      {".changes", 0, Plant::other_users_file, true}, {".dirty", 0, Plant::fifo, false},
      {".dirty", 0, Plant::folder, false},          {".sdx", 0, Plant::folder, false},
      {".changes", 0, Plant::folder, true},         {".sdx", 0, Plant::hard_link, false},
      {".changes", 0, Plant::hard_link, true},
  };
  for (const SideFileRow& row : rows) {
    SCOPED_TRACE(std::string(row.suffix) + " planted as kind " +
                 std::to_string(static_cast<int>(row.plant)));
    TempFolder folder;
    const std::string path = folder.file("data");
    const std::string side = path + row.suffix;
    const std::string victim = folder.file("victim");
    {
      DBaccessBase db(path, "test", 0, row.indexing);
      ASSERT_TRUE(db.write_record(make_record(key_of(0), "kept")));
    }
    fs::remove(side);
    std::string why = "is a symbolic link";
    switch (row.plant) {
      case Plant::link_to_file:
        std::ofstream(victim) << "someone else's";
        fs::create_symlink(victim, side);
        break;
      case Plant::link_to_nothing:
        fs::create_symlink(victim, side);
        break;
      case Plant::hard_link:
        std::ofstream(victim) << "someone else's";
        fs::create_hard_link(victim, side);
        why = "has more than one hard link";
        break;
      case Plant::fifo:
        ASSERT_EQ(mkfifo(side.c_str(), 0600), 0);
        why = "is not a regular file";
        break;
      case Plant::folder:
        fs::create_directory(side);
        why = "is not a regular file";
        break;
      case Plant::other_users_file:
        std::ofstream(side) << "";
        if (chown(side.c_str(), 65534, 65534) != 0) {
          std::printf("row skipped: only the superuser can give a file away\n");
          continue;
        }
        why = "belongs to another user";
        break;
    }
    testing::internal::CaptureStderr();
    {
      DBaccessBase db(path, "test", 0, row.indexing);
      EXPECT_EQ(db.write_record(make_record(key_of(1), "new")), row.write_succeeds);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string refusal = "database file " + side + " refused: it " + why + "\n";
    EXPECT_NE(errors.find(refusal), std::string::npos) << errors;
    if (row.plant == Plant::link_to_file || row.plant == Plant::hard_link) {
      EXPECT_EQ(DbChecker::read_file(victim), "someone else's");
    } else {
      EXPECT_FALSE(fs::exists(victim));
    }
    fs::remove(side);
    DBaccessBase db(path, "test", 0, row.indexing);
    EXPECT_EQ(read_text(db, key_of(0)), "kept");
    EXPECT_EQ(read_text(db, key_of(1)), row.write_succeeds ? "new" : "<absent>");
    EXPECT_EQ(DbChecker::check(db), "");
  }
}

// A damaged tail that path + ".damaged", a file of the user, cannot take (a file-size limit stops
// the append): the opening says once that the tail stays, why, and that writes and deletes are
// refused until it can be set aside; the failing calls say nothing more. Without the limit the
// next write sets the tail aside and succeeds.
TEST(DbBadInput, DamagedTailThatCannotBeWrittenAsideIsSaidOnce) {
  TempFolder folder;
  const std::string path = folder.file("data");
  const std::string damaged = path + ".damaged";
  const std::string errors_path = folder.file("errors");
  const std::string tail = std::string("\x01\x00", 2) + word(0x7FFFFFFF) + word(0);
  {
    DBaccessBase db(path, "test", 0, 0);
    ASSERT_TRUE(db.write_record(make_record(key_of(0), data_of(0))));
  }
  patch(path, -1, tail);
  const std::string earlier(4096, 'e');
  std::ofstream(damaged, std::ios::binary) << earlier;
  const pid_t child = fork();
  if (child == 0) {
    const int errors = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = earlier.size();
    signal(SIGXFSZ, SIG_IGN);
    if (errors < 0 || dup2(errors, 2) < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    DBaccessBase db(path, "test", 0, 0);
    bool refused = read_text(db, key_of(0)) == data_of(0);
    for (int i = 0; i < 3; ++i)
      refused = refused && !db.write_record(make_record("new1", "fresh")) &&
                !db.delete_record(4, key_of(0).data());
    _exit(refused ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const auto offset = static_cast<long long>(fs::file_size(path) - tail.size());
  EXPECT_EQ(DbChecker::read_file(errors_path),
            "database " + path + ": a damaged tail at offset " + std::to_string(offset) +
                " cannot be moved aside to " + damaged +
                " (File too large): writes and deletes are refused until it can be\n");
  EXPECT_EQ(DbChecker::read_file(damaged), earlier);
  testing::internal::CaptureStderr();
  DBaccessBase db(path, "test", 0, 0);
  testing::internal::GetCapturedStderr();
  write_succeeds(db);
  EXPECT_EQ(DbChecker::read_file(damaged), earlier + tail);
  EXPECT_EQ(read_text(db, key_of(0)), data_of(0));
  EXPECT_EQ(DbChecker::check(db), "");
}

}  // namespace
