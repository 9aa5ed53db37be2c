/*
 * Tests the log file writer by comparing whole files. Each test logs into a temporary folder,
 * closes or destroys the Logger and reads the file back. Two process-wide hooks, one for the wall
 * clock and one for open failures, make stamps and error reports predictable, and TearDown clears
 * both. The last test has several threads share one Logger.
 */
#include "telmar/KAV-logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support_env.h"
#include "telmar/KAV-days.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened also reads as empty, so tests that care about existence ask the
// file system.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_log(const std::string& path, const std::string& data) {
  // The temporary stream closes at the end of the statement, so the data is written before a
  // Logger opens the file.
  std::ofstream(path, std::ios::binary) << data;
}

// 2008-05-13 09:05:07 UTC, a Tuesday.
std::time_t stamp_time() { return 1210669507; }

class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_wall_clock(nullptr);
    set_logger_open_failure(nullptr);
  }
  TempFolder folder_;
};

// The three kinds of line share one serial, and stamps take none, so [APP-4] follows [SYS-3]
// across a stamp. The conditional stamp needs a line since the previous stamp, so the second of
// two calls in a row writes nothing; the forced one writes regardless.
TEST_F(LoggerTest, WritesNumberedLinesAndTimeStamps) {
  ScopedTz utc("UTC");
  set_wall_clock(stamp_time);
  const std::string path = folder_.file("syslog");
  write_log(path, "kept\n");
  Logger log(path);
  log.timestamp_if_needed();  // no line yet: no stamp
  log.general("x");
  log.mail("%s", "y");
  log.system("%d", 3 * 4);
  log.timestamp_if_needed();
  log.timestamp_if_needed();
  log.general("%s %d", "after", 1);
  log.timestamp_forced();
  log.close();
  EXPECT_EQ(contents(path),
            "kept\n"
            "[APP-1] x\n"
            "[MAIL-2] y\n"
            "[SYS-3] 12\n"
            "## Tue May 13 09:05:07 2008\n"
            "[APP-4] after 1\n"
            "## Tue May 13 09:05:07 2008\n");
  log.general("after close");  // dropped
  EXPECT_EQ(contents(path).find("after close"), std::string::npos);
}

TEST_F(LoggerTest, TimeStampPadsTheDayLikeCtime) {
  ScopedTz utc("UTC");
  set_wall_clock([]() -> std::time_t { return 1207440000; });  // 2008-04-06 00:00:00, a Sunday
  const std::string path = folder_.file("syslog");
  {
    Logger log(path);
    log.timestamp_forced();
  }
  EXPECT_EQ(contents(path), "## Sun Apr  6 00:00:00 2008\n");
}

// The depth goes 0, 1, 2, 1, and "hidden" is dropped because it is still 1. Dropped lines use up
// no serial, so "two" gets 2.
TEST_F(LoggerTest, SuppressionNests) {
  const std::string path = folder_.file("syslog");
  Logger log(path);
  log.general("one");
  log.invalidate();
  log.invalidate();
  log.validate();
  log.general("hidden");
  log.timestamp_forced();
  log.validate();
  log.validate();  // at depth 0: nothing
  log.general("two");
  log.close();
  EXPECT_EQ(contents(path), "[APP-1] one\n[APP-2] two\n");
}

TEST_F(LoggerTest, CreatesTheFile) {
  const std::string path = folder_.file("new.log");
  Logger log(path);
  log.general("first");
  log.close();
  EXPECT_EQ(contents(path), "[APP-1] first\n");
}

TEST_F(LoggerTest, ReportsAnUnopenableFileOnceThenStaysSilent) {
  const std::string path = folder_.file("missing/syslog");
  testing::internal::CaptureStderr();
  {
    Logger log(path);
    log.general("nothing");
    log.timestamp_forced();
    log.close();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot open log file " + path + "\n");
  EXPECT_FALSE(fs::exists(path));

  // The hook is a plain function pointer, so the lambda cannot capture and needs a static to write
  // to.
  static std::vector<std::string> reported;
  reported.clear();
  set_logger_open_failure([](const char* p) { reported.push_back(p); });
  { Logger log(path); }
  // Construction alone reports the failure; nothing was logged.
  EXPECT_EQ(reported, std::vector<std::string>{path});
}

TEST_F(LoggerTest, CloseTrimsOnlyPastTwoMebibytes) {
  const std::string path = folder_.file("syslog");
  std::string data;
  for (int i = 0; data.size() < 2097152; ++i) data += "line " + std::to_string(i) + "\n";
  // Cuts the last line so that the file is exactly at the limit, where closing must not trim.
  data.resize(2097152);
  write_log(path, data);
  Logger(path).close();
  EXPECT_EQ(contents(path), data);

  data += "x";  // one byte more
  write_log(path, data);
  Logger(path).close();
  // Only the last 1048576 bytes remain. The cut is made by size, so it can fall inside a line.
  EXPECT_EQ(contents(path), data.substr(data.size() - 1048576));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(LoggerTest, CloseLeavesTheLogWhenTheCopyCannotBeMade) {
  const std::string path = folder_.file("syslog");
  const std::string data(2097153, 'a');
  write_log(path, data);
  fs::create_directory(path + ".tmp");  // the copy's name is taken by a folder
  Logger(path).close();
  EXPECT_EQ(contents(path), data);
  EXPECT_TRUE(fs::is_directory(path + ".tmp"));
}

TEST_F(LoggerTest, ThreadsWriteWholeLinesWithUniqueSerials) {
  const std::string path = folder_.file("syslog");
  constexpr int kThreads = 4, kLines = 10000;
  {
    // The Logger outlives the joined threads and is destroyed before the file is read.
    Logger log(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log.general("thread %d line %d end", t, i);
      });
    for (auto& th : threads) th.join();
  }
  std::istringstream in(contents(path));
  std::set<int> serials;
  std::vector<int> next_line(kThreads, 0);
  std::string line;
  while (std::getline(in, line)) {
    int serial, t, i;
    // Room for the three characters that %3s reads and the final zero.
    char end[4] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "[APP-%d] thread %d line %d %3s", &serial, &t, &i, end), 4)
        << line;
    ASSERT_STREQ(end, "end");
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next_line[t]++);  // each thread's lines in its order
    serials.insert(serial);
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(*serials.begin(), 1);
  // 40000 distinct serials from 1 to 40000 leave no gap and no duplicate.
  EXPECT_EQ(*serials.rbegin(), kThreads * kLines);
}

}  // namespace
