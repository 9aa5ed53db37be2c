/*
 * Exercises the process-wide search list of Qo and the file lookup built on it, using real
 * folders, files and pipes. Entries are turned into absolute paths ending in a slash as they are
 * added, so the working folder at that moment decides what a relative entry means. find_file then
 * tries the list in order and the working folder last, and rewrites the name it was given. The
 * fixture clears the list and changes the working folder around each test, since both belong to
 * the whole process.
 */
#include "qo/qo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh temporary working folder D with an empty list.
class SearchPath : public testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // mkdtemp replaces the X characters in place, so the template has to be a modifiable string
    // and holds the real name afterwards.
    std::string templ = (fs::temp_directory_path() / "qo-search-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = fs::canonical(templ).string();  // getcwd answers the resolved path
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    Qo::initialize();
  }
  void TearDown() override {
    Qo::initialize();
    // The process leaves the temporary folder before the folder is deleted.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  void make_file(fs::path const& path) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(path) << "()\n";
  }
  std::vector<std::string> paths() {
    auto& list = Qo::get_search_paths();
    return std::vector<std::string>(list.begin(), list.end());
  }

  fs::path old_cwd_;
  std::string dir_;  // D
};

TEST_F(SearchPath, EntriesAreFixedAndEndInSlash) {
  Qo::add_search_path("scripts", false);
  Qo::add_search_path("/abs", false);
  Qo::add_search_path("/abs/", false);
  Qo::add_search_path("x/", false);
  // An empty path adds no entry, which is why eight calls leave seven entries.
  Qo::add_search_path("", false);
  Qo::add_search_path("win\\", false);  // a backslash is an ordinary character
  Qo::add_search_path("first", true);
  Qo::add_search_path("scripts", false);  // duplicates are kept
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         dir_ + "/first/", dir_ + "/scripts/", "/abs/", "/abs/", dir_ + "/x/",
                         dir_ + "/win\\/", dir_ + "/scripts/"}));
  Qo::initialize();
  EXPECT_TRUE(Qo::get_search_paths().empty());
}

TEST_F(SearchPath, FindsInListOrder) {
  make_file(dir_ + "/A/f.qo");
  make_file(dir_ + "/B/f.qo");
  make_file(dir_ + "/B/g.qo");
  Qo::add_search_path("A", false);
  Qo::add_search_path("B", false);

  // The name is both input and output: a successful search replaces it with the full path, so it
  // is set anew before the next one.
  std::string name = "f.qo";
  EXPECT_TRUE(Qo::find_file(name));
  EXPECT_EQ(name, dir_ + "/A/f.qo");

  name = "g.qo";
  EXPECT_TRUE(Qo::find_file(name));
  EXPECT_EQ(name, dir_ + "/B/g.qo");

  Qo::add_search_path("B", true);  // a front entry is searched first
  name = "f.qo";
  EXPECT_TRUE(Qo::find_file(name));
  EXPECT_EQ(name, dir_ + "/B/f.qo");
}

TEST_F(SearchPath, SkipsWhatIsNotARegularFile) {
  // A folder with the wanted name stands in the first entry; the search has to pass over it and go
  // on to B.
  fs::create_directories(dir_ + "/A/f.qo");
  make_file(dir_ + "/B/f.qo");
  ASSERT_EQ(mkfifo((dir_ + "/A/p.qo").c_str(), 0600), 0);  // opening it must not hang
  Qo::add_search_path("A", false);
  Qo::add_search_path("B", false);

  std::string name = "f.qo";
  EXPECT_TRUE(Qo::find_file(name));
  EXPECT_EQ(name, dir_ + "/B/f.qo");

  name = "p.qo";
  EXPECT_FALSE(Qo::find_file(name));
}

TEST_F(SearchPath, NotFoundBecomesWorkingFolderName) {
  make_file(dir_ + "/here.qo");
  // The folder A does not exist here; a missing folder in the list is merely a place where nothing
  // is found.
  Qo::add_search_path("A", false);

  std::string name = "missing.qo";
  EXPECT_FALSE(Qo::find_file(name));
  EXPECT_EQ(name, dir_ + "/missing.qo");

  name = "here.qo";  // the working folder is the last place looked in
  EXPECT_TRUE(Qo::find_file(name));
  EXPECT_EQ(name, dir_ + "/here.qo");
}

// An absolute name bypasses the list and stays unchanged whether or not it is found.
TEST_F(SearchPath, AbsoluteNamesAreTestedAsTheyAre) {
  make_file(dir_ + "/A/f.qo");
  Qo::add_search_path("A", false);
  struct {
    std::string name;
    bool found;
  } const cases[] = {
      {dir_ + "/A/f.qo", true},
      {dir_ + "/A/none.qo", false},
      {dir_ + "/A", false},  // a directory
  };
  for (auto const& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(Qo::find_file(name), c.found) << c.name;
    EXPECT_EQ(name, c.name);
  }
}

// An empty reason means the file can be read. In the last case a regular file stands where the
// path needs a folder.
TEST_F(SearchPath, TellsWhyAFileCannotBeRead) {
  make_file(dir_ + "/f.qo");
  fs::create_directories(dir_ + "/folder");
  ASSERT_EQ(mkfifo((dir_ + "/p.qo").c_str(), 0600), 0);  // looking at it must not hang
  struct {
    std::string name;
    std::string reason;
  } const cases[] = {
      {"f.qo", ""},
      {"missing.qo", "No such file or directory"},
      {"folder", "Is a directory"},
      {"p.qo", "not a regular file"},
      {"f.qo/x", "Not a directory"},
  };
  for (auto const& c : cases) EXPECT_EQ(Qo::why_unreadable(dir_ + "/" + c.name), c.reason) << c.name;
}

// A working folder that cannot be read leaves relative names relative.
TEST_F(SearchPath, RemovedWorkingFolderGivesEmptyPrefix) {
  std::string gone = dir_ + "/gone";
  ASSERT_TRUE(fs::create_directory(gone));
  // Removing the folder the process stands in makes asking for the working folder fail, so x gets
  // its slash but no prefix.
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);

  Qo::add_search_path("x", false);
  EXPECT_EQ(paths(), std::vector<std::string>{"x/"});
  std::string name = "missing.qo";
  EXPECT_FALSE(Qo::find_file(name));
  EXPECT_EQ(name, "missing.qo");
}

// The working folder is read in full, however long its path.
TEST_F(SearchPath, LongWorkingFolder) {
  std::string deep = dir_;
  // Each round adds 101 characters, a slash and a 100-letter folder name. A start of 20 characters
  // takes 15 rounds and ends at 1535.
  for (int i = 0; deep.size() <= 1500; ++i)
    deep += "/" + std::string(100, 'a' + i % 26);
  fs::create_directories(deep);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  Qo::add_search_path("s", false);
  EXPECT_EQ(paths(), std::vector<std::string>{deep + "/s/"});
}

TEST_F(SearchPath, RootWorkingFolder) {
  // The root already ends in a slash, so joining must not add another and give //s/.
  ASSERT_EQ(chdir("/"), 0);
  Qo::add_search_path("s", false);
  EXPECT_EQ(paths(), std::vector<std::string>{"/s/"});
}

}  // namespace
