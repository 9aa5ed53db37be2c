// The desktop services: opening with the desktop's program (a stub xdg-open on PATH), the
// scripted file chooser, and an alert without a provider.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/toolkit/loop.h"
#include "platform/toolkit/object.h"
#include "platform/toolkit/services.h"

namespace tk = platform::toolkit;
namespace fs = std::filesystem;

namespace {

// A temporary folder that is also the current folder and leads PATH, for the test's life.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/toolkit-shell-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // Puts an executable xdg-open holding `body` in a folder of its own and lets PATH lead there
  // (with the rest of PATH after it when `keep_path`).
  void stub(const std::string& body, bool keep_path = true) {
    fs::create_directory(dir_ / "bin");
    fs::path program = dir_ / "bin" / "xdg-open";
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(program, fs::perms::owner_all);
    std::string path = (dir_ / "bin").string() + (keep_path ? ":" + old_path_ : "");
    setenv("PATH", path.c_str(), 1);
  }
  // Runs the GUI thread's posts until every started program is reported, for at most 5 s.
  void settle() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tk::shell_open_pending() > 0 && std::chrono::steady_clock::now() < deadline) {
      tk::wait_for_post(deadline);
      tk::run_pending();
    }
    tk::run_pending();
    EXPECT_EQ(tk::shell_open_pending(), 0u);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_, old_cwd_;
  std::string old_path_;
};

// Failure reports: how many, on which thread, and the first reason.
struct Reports {
  int count = 0;
  bool on_gui_thread = true;
  std::string reason;
  std::function<void(const std::string&)> callback() {
    auto gui = std::this_thread::get_id();
    return [this, gui](const std::string& why) {
      ++count;
      on_gui_thread = on_gui_thread && std::this_thread::get_id() == gui;
      if (reason.empty()) reason = why;
    };
  }
};

TEST_F(Shell, TheTargetIsOneArgumentNoShellReadsIt) {
  stub("printf '%s\\n' \"$#\" \"$@\" > \"" + (dir_ / "args").string() + "\"");
  Reports reports;
  tk::shell_open("a b;touch x", reports.callback());
  settle();
  EXPECT_EQ(read(dir_ / "args"), "1\na b;touch x\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_EQ(reports.count, 0);
}

TEST_F(Shell, NonZeroExitIsReportedOnceOnTheGuiThread) {
  stub("exit 1");
  Reports reports;
  tk::shell_open("file.csv", reports.callback());
  settle();
  EXPECT_EQ(reports.count, 1);
  EXPECT_TRUE(reports.on_gui_thread);
  EXPECT_EQ(reports.reason, "xdg-open exited with status 1");
}

TEST_F(Shell, NoProgramOnPathIsReportedOnce) {
  setenv("PATH", (dir_ / "nowhere").c_str(), 1);
  Reports reports;
  tk::shell_open("http://example.com/", reports.callback());
  settle();
  EXPECT_EQ(reports.count, 1);
  EXPECT_TRUE(reports.on_gui_thread);
  EXPECT_NE(reports.reason.find("xdg-open"), std::string::npos) << reports.reason;
}

TEST_F(Shell, AReportForADeletedObjectIsDropped) {
  stub("exit 3");
  Reports reports;
  WSCbase* owner = new WSCbase(nullptr, "owner");
  tk::shell_open("file.csv", reports.callback(), owner);
  WSGFdestroyWindow(owner);
  settle();
  EXPECT_EQ(reports.count, 0);
}

TEST(Desktop, ScriptedChooserAnswersInTurnAndRecords) {
  tk::ScriptedDesktop desktop;
  desktop.answers = {"/tmp/a.csv", std::nullopt};
  tk::set_desktop_services(&desktop);
  tk::FileRequest request;
  request.title = "Load";
  request.pattern = "*.csv";
  EXPECT_EQ(tk::choose_file(request), "/tmp/a.csv");
  request.save = true;
  EXPECT_EQ(tk::choose_file(request), std::nullopt);
  EXPECT_EQ(tk::choose_file(request), std::nullopt);  // the script is used up
  tk::alert("title", "text");
  tk::set_desktop_services(nullptr);
  ASSERT_EQ(desktop.requests.size(), 3u);
  EXPECT_FALSE(desktop.requests[0].save);
  EXPECT_TRUE(desktop.requests[1].save);
  EXPECT_EQ(desktop.requests[0].pattern, "*.csv");
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.alerts[0], std::make_pair(std::string("title"), std::string("text")));
}

TEST(Desktop, WithoutAProviderNothingIsChosen) {
  ASSERT_EQ(tk::desktop_services(), nullptr);
  EXPECT_EQ(tk::choose_file({}), std::nullopt);
  testing::internal::CaptureStderr();
  tk::alert("title", "text");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "title: text\n");
}

}  // namespace
