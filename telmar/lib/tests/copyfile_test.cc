// copyfile: a copy is complete or absent; the destination is replaced only by a whole copy.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support_env.h"
#include "telmar/KAV-sysdep.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, because the iterator on a failed stream
// equals the end iterator at once. A destination that has vanished therefore shows up as a
// mismatch with the expected text.
std::string read_copy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compared with an exact set of names, so a temporary left beside the destination fails the test
// as surely as a missing file does.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(Copyfile, CopiesWholeAndReplaces) {
  TempFolder folder;
  const std::string source = folder.file("s"), target = folder.file("d");
  const std::string data(200000, 'x');
  std::ofstream(source, std::ios::binary) << data;
  // Set by chmod because the mode of a file made by ofstream depends on the umask. The copy must
  // carry 0640 over.
  chmod(source.c_str(), 0640);
  struct Case {
    const char* why;
    const char* before;  // the destination's text, null: none
  } cases[] = {{"a new file", nullptr}, {"over a longer file", "old old old"}, {"over a copy", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A row with no text leaves the destination alone. The third row thus copies over the file the
    // second row produced.
    if (c.before) std::ofstream(target) << c.before;
    EXPECT_TRUE(copyfile(source, target));
    EXPECT_EQ(read_copy(target), data);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"s", "d"}));
  }
}

TEST(Copyfile, AFailureLeavesTheDestinationAsItWas) {
  TempFolder folder;
  const std::string source = folder.file("s"), target = folder.file("d");
  std::ofstream(source) << "new";
  fs::create_directory(folder.file("folder"));
  struct Case {
    const char* why;
    std::string from, to;
  } cases[] = {
      {"no source", folder.file("none"), target},
      {"a folder as source", folder.file("folder"), target},
      {"a folder that does not exist", source, folder.file("none/d")},
      {"a folder as destination", source, folder.file("folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Written again for each row, so that damage done by one row can't hide or cause a failure in
    // the next.
    std::ofstream(target) << "old";
    EXPECT_FALSE(copyfile(c.from, c.to));
    EXPECT_EQ(read_copy(target), "old");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"s", "d", "folder"}));
    EXPECT_TRUE(fs::is_empty(folder.file("folder")));
  }
}

TEST(Copyfile, AWriteThatFailsHalfwayLeavesTheDestination) {
  TempFolder folder;
  const std::string source = folder.file("s"), target = folder.file("d");
  std::ofstream(source, std::ios::binary) << std::string(300000, 'x');
  std::ofstream(target) << "old";
  // The child takes the limit because an unprivileged process can't raise a lowered hard limit
  // again. The later tests keep theirs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 100000;  // a disk that fills a third of the way through
    // By default SIGXFSZ would kill the child at byte 100000. Ignored, it lets the write fail with
    // an error that copyfile must report.
    signal(SIGXFSZ, SIG_IGN);
    // _exit skips the destructors, so the child doesn't run the TempFolder cleanup on the folder
    // the parent still reads. Status 0 needs both the limit set and a false from copyfile.
    _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && !copyfile(source, target) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "copyfile answered true";
  EXPECT_EQ(read_copy(target), "old");
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"s", "d"}));
}

}  // namespace
