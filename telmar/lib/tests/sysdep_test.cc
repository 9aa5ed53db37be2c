/*
 * Checks on the real file system where the program and data folders are found, how temporary files
 * are named and removed, and how folders are deleted. The Sysdep fixture points XDG_DATA_HOME into
 * a new temporary folder, which keeps what the tests create out of the user's own data. The
 * program folder, temporary folder and clock are state of the whole process, so the fixture's
 * destructor puts them back before the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support_env.h"
#include "telmar/KAV-days.h"
#include "telmar/KAV-sysdep.h"

namespace {

namespace fs = std::filesystem;

std::time_t fixed_time() { return 1700000000; }

void touch_file(const fs::path& path) { std::ofstream(path) << "x"; }

// The file type is masked off, so a private folder compares equal to 0700. A path that stat cannot
// read gives -1, which equals no mode.
int mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A fresh data home for the test, and the process's temporary-file state, program folder and
// clock as at start-up when it ends.
class Sysdep : public ::testing::Test {
 protected:
  // Runs while XDG_DATA_HOME and the folder still stand. The members go after this body in reverse
  // order: the variable is restored first, then the folder is removed.
  ~Sysdep() override {
    reset_tempdir();
    set_program_home(nullptr);
    set_wall_clock(nullptr);
  }

  // Must stay declared before data_home_, whose initialiser asks it for a path.
  TempFolder folder_;
  ScopedEnv data_home_{"XDG_DATA_HOME", folder_.file("data").c_str()};
};

TEST_F(Sysdep, ProgramHome) {
  const std::string expected = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(__get_program_home(), expected);
  EXPECT_EQ(get_program_home(), expected);
  EXPECT_EQ(get_program_home(), expected);
  set_program_home("/p/q/");
  EXPECT_EQ(get_program_home(), "/p/q/");
  // Null drops the folder set by hand and brings back the one found from the executable.
  set_program_home(nullptr);
  EXPECT_EQ(get_program_home(), expected);
}

TEST_F(Sysdep, DataPaths) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    const char* program_home;
    const char* expected;
  };
  // The base is XDG_DATA_HOME if absolute, else .local/share under HOME, else the program folder;
  // an empty variable counts as unset. The program folder also becomes the suffix, with slashes of
  // both kinds turned to "_" and ":" to "-", so "C:\a b\c:d/" gives "C-_a b_c-d_", its space kept.
  const Case cases[] = {
      {"/x", "/h", "/p/q/", "/x/db._p_q_"},
      {nullptr, "/h", "/p/q/", "/h/.local/share/db._p_q_"},
      {"", "/h", "/p/q/", "/h/.local/share/db._p_q_"},
      {"relative", "/h", "/p/q/", "/h/.local/share/db._p_q_"},
      {nullptr, nullptr, "/p/q/", "/p/q/db._p_q_"},
      {nullptr, "", "/p/q/", "/p/q/db._p_q_"},
      {"/x", nullptr, "C:\\a b\\c:d/", "/x/db.C-_a b_c-d_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    set_program_home(c.program_home);
    EXPECT_EQ(__datadir_path("db"), c.expected);
  }
}

TEST_F(Sysdep, DataFolderIsMadeOnFirstUse) {
  const std::string deep = folder_.file("deep/er");
  ScopedEnv xdg("XDG_DATA_HOME", deep.c_str());
  set_program_home("/p/q/");
  const std::string name = fs::read_symlink("/proc/self/exe").filename().string();
  const std::string expected = deep + "/" + name + "._p_q_/";
  EXPECT_EQ(get_datadir(), expected);
  EXPECT_TRUE(directory_exists(expected));
  EXPECT_EQ(mode_of(expected), 0700);
  // The missing parent is made as well, and just as private.
  EXPECT_EQ(mode_of(folder_.file("deep")), 0700);
  EXPECT_EQ(get_datadir(), expected);
}

TEST_F(Sysdep, FileTests) {
  const std::string file = folder_.file("file"), dir = folder_.file("dir");
  touch_file(file);
  ASSERT_TRUE(createdir(dir));
  EXPECT_EQ(mode_of(dir), 0700);
  EXPECT_FALSE(createdir(dir));
  EXPECT_TRUE(file_exists(file));
  EXPECT_FALSE(file_exists(dir));
  EXPECT_TRUE(directory_exists(dir));
  EXPECT_FALSE(directory_exists(file));
  EXPECT_FALSE(file_exists(folder_.file("none")));
  EXPECT_FALSE(directory_exists(folder_.file("none")));
}

TEST_F(Sysdep, IdentitiesAndVersion) {
  EXPECT_EQ(correct_path("a/b\\c"), "a/b\\c");
  EXPECT_EQ(correct_path(std::string("/a/b/")), "/a/b/");
  EXPECT_EQ(nativeencode_to_defaultencode("\x82\xA0/x"), "\x82\xA0/x");
  EXPECT_EQ(defaultencode_to_nativeencode("\x82\xA0/x"), "\x82\xA0/x");
  EXPECT_EQ(__win_version_major(), 6);
  EXPECT_TRUE(__xp_or_later_p());
  EXPECT_TRUE(__vista_or_later_p());
}

TEST_F(Sysdep, TemporaryFiles) {
  // With the clock fixed, the number after the dash is what tells two paths of the same second
  // apart.
  set_wall_clock(fixed_time);
  EXPECT_EQ(get_tempdir(), "");
  const std::string first = get_tempfilepath("html");
  const std::string second = get_tempfilepath("html");
  const std::string tmp = __datadir_path("tmp") + "/";
  EXPECT_EQ(get_tempdir(), tmp);
  EXPECT_EQ(first, tmp + "1700000000-1.html");
  EXPECT_EQ(second, tmp + "1700000000-2.html");
  EXPECT_EQ(mode_of(tmp), 0700);

  touch_file(first);
  delete_tempfiles();
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(get_tempdir(), tmp);
  // Deleting does not restart the count: the next path is number 3, so one handed out earlier does
  // not come back within the same second.
  EXPECT_EQ(get_tempfilepath("txt"), tmp + "1700000000-3.txt");
}

TEST_F(Sysdep, TemporaryFolderThatIsNotAFolderIsRefused) {
  const fs::path target = folder_.file("target");
  fs::create_directories(target);
  fs::create_directories(folder_.file("data"));
  const std::string tmp = __datadir_path("tmp");
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "link" : "file");
    if (link)
      fs::create_directory_symlink(target, tmp);
    else
      touch_file(tmp);
    create_tempdir("tmp");
    EXPECT_EQ(get_tempdir(), "");
    EXPECT_EQ(get_tempfilepath("html"), "");
    EXPECT_TRUE(fs::is_empty(target));
    // Removes the link itself, not its target, and frees the name for the next round.
    fs::remove(tmp);
  }
}

TEST_F(Sysdep, DeleteDirectoryRemovesANestedTree) {
  const fs::path top = folder_.file("top");
  fs::create_directories(top / "b" / "c" / "d");
  fs::create_directories(top / "e");
  for (const fs::path& file : {top / "f1", top / "b" / "f2", top / "b" / "c" / "f3",
                               top / "b" / "c" / "d" / "f4", top / "e" / "f5"})
    touch_file(file);
  delete_directory(top.string());
  EXPECT_FALSE(fs::exists(top));
  EXPECT_TRUE(fs::exists(folder_.path()));
}

TEST_F(Sysdep, DeleteDirectoryNeverFollowsALink) {
  const fs::path outside = folder_.file("outside"), top = folder_.file("top");
  fs::create_directories(outside);
  touch_file(outside / "one");
  touch_file(outside / "two");
  fs::create_directories(top / "inner");
  fs::create_directory_symlink(outside, top / "link");
  fs::create_directory_symlink(outside, top / "inner" / "link");
  fs::create_symlink(outside / "one", top / "file-link");

  // A link given as the folder itself, with or without a final "/", is left alone.
  fs::create_directory_symlink(outside, folder_.file("top-link"));
  delete_directory(folder_.file("top-link"));
  // With a final "/" the system resolves the link to the folder behind it, so a plain check of
  // this path would see a real folder.
  delete_directory(folder_.file("top-link") + "/");
  EXPECT_TRUE(fs::is_symlink(folder_.file("top-link")));

  delete_directory(top.string() + "/");
  // symlink_status does not follow links, so even a dangling link left at top would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_TRUE(fs::exists(outside / "one"));
  EXPECT_TRUE(fs::exists(outside / "two"));

  delete_directory(folder_.file("none"));
  EXPECT_FALSE(fs::exists(folder_.file("none")));
  EXPECT_TRUE(fs::exists(outside / "two"));
}

}  // namespace
