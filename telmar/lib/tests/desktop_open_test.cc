// csv_open, html_open and html_show against a stand-in xdg-open put first on PATH: it records
// its arguments, each followed by a NUL byte, one call after another, and exits with the status
// the test chose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "platform/toolkit/services.h"
#include "support_env.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-csv.h"
#include "telmar/KAV-days.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/html.h"
#include "telmar/texts.h"
#include "toolkit_test_support.h"

namespace {

std::string read_opened(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Box {
  std::string title, text;
};
std::vector<Box> boxes;

// Runs as the modal hook: the title and the label of the last child are copied before the dialog
// is answered, so a test can check them after the box has gone.
void record_box(WSCbaseDialog* d) {
  boxes.push_back({d->getPropertyV("titleString").getString(),
                   d->getChildren().back()->getPropertyV("labelString").getString()});
  toolkit_test::answer(d, 1);
}

// The box's label holds text that went through reform_text, so an expected text has to take the
// same way before the two are compared.
std::string reformed(const char* title, const std::string& text) {
  int w = 0, h = 0;
  return reform_text(title, text.c_str(), 1, 0, w, h);
}

class DesktopOpen : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the folder and the changed PATH are
  // already in place. The script ends each argument with a NUL and each call with a newline:
  // arguments "a b" and "c" are stored as a b, NUL, c, NUL, newline. It reads the status file when
  // it runs, so exit_with can change the result between two calls.
  DesktopOpen() {
    std::ofstream(stub_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '"
                         << folder_.file("calls") << "'; done\nprintf '\\n' >> '"
                         << folder_.file("calls") << "'\nexit $(cat '" << folder_.file("status")
                         << "')\n";
    // The stream was a temporary, so the script is written and closed by now. Without the execute
    // bit it could not be started.
    chmod(stub_.c_str(), 0700);
    exit_with(0);
    boxes.clear();
    toolkit_test::on_modal(record_box);
  }
  // This body runs before the members are destroyed, so the temporary folder is reset while
  // folder_ and its environment still exist. Resetting the clock undoes what a test may have
  // fixed.
  ~DesktopOpen() override {
    toolkit_test::on_modal(nullptr);
    toolkit_test::clock().advance(1000);  // the window mapper's last tick
    for (WSCbase* top : WSGIappObjectList()->getTopLevel())
      if (std::string(top->getInstanceName()) == "msgdlg1") WSGFdestroyWindow(top);
    toolkit_test::run_until_idle();
    reset_tempdir();
    set_wall_clock(nullptr);
  }

  void exit_with(int status) { std::ofstream(folder_.file("status")) << status << "\n"; }
  // Waits until every started xdg-open has been reaped and its failure, if any, shown.
  void settle() {
    EXPECT_TRUE(toolkit_test::run_until([] { return platform::toolkit::shell_open_pending() == 0; }));
  }
  // The arguments of each call of the stand-in.
  std::vector<std::vector<std::string>> calls() {
    // Splits first at newlines, then at NULs, so an argument may hold spaces and quotes but no
    // newline. The NUL after the last argument adds no empty one.
    std::vector<std::vector<std::string>> all;
    std::istringstream in(read_opened(folder_.file("calls")));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      std::istringstream fields(line);
      for (std::string arg; std::getline(fields, arg, '\0');) args.push_back(arg);
      all.push_back(args);
    }
    return all;
  }

  // Keep folder_ first: the three members below build their values from it, and members are
  // initialised in order of declaration.
  TempFolder folder_;
  std::string stub_ = folder_.file("xdg-open");
  // The rest of PATH stays behind the test folder because the script itself needs cat.
  ScopedEnv path_{"PATH", (folder_.path().string() + ":" + std::getenv("PATH")).c_str()};
  ScopedEnv data_home_{"XDG_DATA_HOME", folder_.file("home").c_str()};
};

TEST_F(DesktopOpen, TargetsAreOneArgumentAndNothingElseRuns) {
  // This file would appear if a shell ran one of the touch commands in the names below.
  const std::string pwned = folder_.file("pwned");
  struct Case {
    std::string given, passed;
    bool csv;
  } cases[] = {
      {"/d/a b.csv", "/d/a b.csv", true},
      {"x.csv; touch " + pwned, "x.csv; touch " + pwned, true},
      {"\"q\" 'r' $(touch " + pwned + ")", "\"q\" 'r' $(touch " + pwned + ")", true},
      {"-v.csv", "./-v.csv", true},  // never taken for an option
      {"http://h/?a=1&b=2;x", "http://h/?a=1&b=2;x", false},
      {"file:///t/a b.html", "file:///t/a b.html", false},
      {"--help", "./--help", false},
      {"`touch " + pwned + "`.html", "`touch " + pwned + "`.html", false},
  };
  std::vector<std::vector<std::string>> want;
  for (const Case& c : cases) {
    if (c.csv)
      csv_open(c.given.c_str());
    else
      html_open(c.given);
    // Waiting after each open keeps the calls, which append to one file, in the order of the
    // cases.
    settle();
    want.push_back({c.passed});
  }
  EXPECT_EQ(calls(), want);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(file_exists(pwned));
}

TEST_F(DesktopOpen, CsvOpenShowsItsBoxOnceWhenTheOpenFails) {
  const std::string text =
      std::string(telmar::texts::csv_not_associated) + "\n" + telmar::texts::csv_no_application;
  exit_with(3);
  csv_open("/d/a.csv");
  settle();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, telmar::texts::csv_cannot_open);
  EXPECT_EQ(boxes[0].text, reformed(telmar::texts::csv_cannot_open, text));

  boxes.clear();
  html_open("/d/a.html");  // a browser that fails says nothing
  settle();
  EXPECT_TRUE(boxes.empty());

  ScopedEnv no_program("PATH", folder_.file("empty").c_str());
  csv_open("/d/a.csv");  // xdg-open cannot be started
  settle();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, telmar::texts::csv_cannot_open);
}

TEST_F(DesktopOpen, HtmlShowWritesANewPrivateFileAndOpensIt) {
  html_show("a<b", "<p>body</p>\n");
  settle();
  const auto all = calls();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].size(), 1u);
  const std::string path = all[0][0];
  // A search backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(path.rfind(get_tempdir(), 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 5), ".html");
  EXPECT_EQ(read_opened(path), html_header("a<b") + "<p>body</p>\n" + html_footer());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DesktopOpen, HtmlShowReportsAFileItCannotCreate) {
  // A fixed time makes the file names predictable: 1000-1.html, then 1000-2.html.
  set_wall_clock([] { return std::time_t{1000}; });
  create_tempdir("tmp");
  const std::string taken = get_tempdir() + "1000-1.html";  // the name html_show takes next
  std::ofstream(taken) << "mine";
  // The link leads to the first file, so writing through it would replace "mine", which is checked
  // at the end.
  ASSERT_EQ(symlink(taken.c_str(), (get_tempdir() + "1000-2.html").c_str()), 0);
  struct Case {
    const char* why;
    std::string data_home;
  } cases[] = {
      {"the name exists", folder_.file("home")},
      {"the name is a link", folder_.file("home")},
      {"no temporary folder", folder_.file("status") + "/home"},  // under a regular file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScopedEnv home("XDG_DATA_HOME", c.data_home.c_str());
    // Repeated for each case because the data home has just changed; in the last one its parent is
    // a regular file, so no folder can be made there.
    create_tempdir("tmp");
    boxes.clear();
    html_show("t", "b");
    settle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, telmar::texts::error_title);
    EXPECT_EQ(boxes[0].text, reformed(telmar::texts::error_title, telmar::texts::file_create_failed));
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(read_opened(taken), "mine");
}

}  // namespace
