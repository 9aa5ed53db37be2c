// telmar and the runtime together: a script run by vesmor-run lists telmar, connects both sides,
// plays into its monitor and takes a key pressed on its window as a Note On; the built program
// serves its link in the folder given and ends cleanly on SIGTERM.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "form.h"
#include "platform/link.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/grid.h"
#include "programs.h"
#include "startup.h"
#include "telmar_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using telmar_xvfb::Child;
using telmar_xvfb::Folder;
using telmar_xvfb::listed_become;
using telmar_xvfb::sockets_become;
using telmar_xvfb::sockets_in;
using telmar_xvfb::vesmor_run;

std::string text(const WSCbase* w) { return w->getPropertyV("labelString").getString(); }

// What programs left in the link folder `link`, sorted.
std::vector<std::string> left_in(const std::string& link) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(link))
    left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  return left;
}

bool both(const char* status) {
  return text(input_status_text) == status && text(output_status_text) == status;
}

TEST(XvfbTelmar, Runtime) {
  TOOLKIT_XVFB_ONLY();
  Folder folder;
  std::string name = "telmar", option = "--vdev-dir";
  char* argv[] = {name.data(), option.data(), folder.link.data(), nullptr};
  const std::string script =
      "(print (midi::list-win-outdevs))\n"
      "(print (midi::list-win-indevs))\n"
      "(midi::register-device 1000000)\n"
      "(midi::open 0)\n"
      "(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print d c m a b) (if (eq? b 0) (exit))))\n"
      "(midi::send-chmsg 0 0 9 60 100)\n";
  bool ran = false;
  const int status = telmar_main(3, argv, [&] {
    ran = true;
    Child runtime(vesmor_run(folder.link, script), folder.path + "/out", folder.path + "/err");
    ASSERT_TRUE(toolkit_xvfb::wait_until(
        [] { return text(mon1) == "IN(chmsg): 90 3C 64" && both("CONNECTED"); }, 20s))
        << text(mon1) << " / " << text(input_status_text) << " / " << text(output_status_text)
        << "\n" << runtime.err();
    short x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(kbd_white_grid->getCellGeometry(0, 0, x, y, w, h));
    const WSCrect r = kbd_white_grid->getAbsoluteRect();
    const int px = r.x + x + 3, py = r.y + y + 3;
    ASSERT_TRUE(toolkit_xvfb::mouse_down(px, py));
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return text(mon2) == "OUT(chmsg): 90 24 40"; }));
    ASSERT_TRUE(toolkit_xvfb::mouse_up());
    EXPECT_TRUE(toolkit_xvfb::wait_until([&] { return runtime.ended(); }, 20s));
    EXPECT_EQ(runtime.wait(), 0) << runtime.err();
    EXPECT_EQ(runtime.out(),
              "((\"telmar\" . 1000000))\n((\"telmar\" . 1000000))\n0 0 9 36 64\n0 0 9 36 0\n");
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return both("disconnected"); }));
    EXPECT_EQ(text(mon2), "OUT(chmsg): 90 24 40");
    EXPECT_EQ(text(mon3), "OUT(chmsg): 90 24 00");
    Fl_Window* peer = platform::toolkit::fltk::window_peer(mainwin);
    ASSERT_NE(peer, nullptr);
    const WSCrect win = mainwin->getAbsoluteRect();
    EXPECT_TRUE(toolkit_xvfb::wait_until([&] {
      toolkit_xvfb::flush();
      return toolkit_xvfb::read_window(peer).at(px - win.x, py - win.y) ==
             toolkit_xvfb::Rgb{0xFF, 0xFF, 0xFF};
    }));
    toolkit_xvfb::save_shot(toolkit_xvfb::read_window(peer), "Runtime");
    mainwin->setVisible(false);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(status, 0);
  stop_watchdog();
}

// The script of the README's "Playing telmar into a script", as the shell passes it.
std::string readme_script() {
  std::ifstream in(README_PATH);
  std::stringstream s;
  s << in.rdbuf();
  const std::string readme = s.str(), start = "build/bin/vesmor-run -e '";
  const std::size_t from = readme.find(start);
  if (from == std::string::npos) return "";
  const std::size_t to = readme.find("'\n", from + start.size());
  return to == std::string::npos ? "" : readme.substr(from + start.size(), to - from - start.size());
}

// With no telmar to find, the README's example says so and ends, rather than opening nothing
// and waiting for ever.
TEST(XvfbTelmar, ReadmeExampleWithoutTelmar) {
  TOOLKIT_XVFB_ONLY();
  Folder folder;
  const std::string script = readme_script();
  ASSERT_NE(script.find("find-named"), std::string::npos) << script;
  Child runtime({VESMOR_RUN_PATH, "--vdev-dir", folder.link, "--midi", "loopback", "-e", script},
                folder.path + "/out", folder.path + "/err");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!runtime.ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(runtime.ended()) << "still waiting: " << runtime.out();
  EXPECT_EQ(runtime.wait(), 1) << runtime.err();
  EXPECT_EQ(runtime.out(), "no device named \"telmar\" is running\n");
}

TEST(XvfbTelmar, Program) {
  TOOLKIT_XVFB_ONLY();
  Folder folder;
  Child first({TELMAR_PATH, "--vdev-dir", folder.link}, folder.path + "/out1", folder.path + "/err1");
  ASSERT_TRUE(listed_become(folder.link, 1)) << first.err();
  Child runtime(vesmor_run(folder.link, "(print (midi::list-win-outdevs))"),
                folder.path + "/out", folder.path + "/err");
  EXPECT_EQ(runtime.wait(), 0) << runtime.err();
  EXPECT_EQ(runtime.out(), "((\"telmar\" . 1000000))\n");

  // A second telmar in the same folder is listed too, under a handle of its own.
  Child second({TELMAR_PATH, "--vdev-dir", folder.link}, folder.path + "/out2", folder.path + "/err2");
  ASSERT_TRUE(listed_become(folder.link, 2)) << second.err();
  const std::vector<platform::link::Device> devices = platform::link::enumerate(folder.link);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(devices[0].handle, devices[1].handle);
  for (const platform::link::Device& d : devices)
    EXPECT_EQ(d.title, "VESMORVIRTUALMIDIDEVICE:06telmar06telmar");

  first.signal(SIGTERM);
  second.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(sockets_in(folder.link), 0);

  Child bogus({TELMAR_PATH, "--bogus"}, folder.path + "/out3", folder.path + "/err3");
  EXPECT_EQ(bogus.wait(), 2);
  EXPECT_EQ(bogus.err(), "telmar: unknown option --bogus\nusage: telmar [--vdev-dir DIR]\n");

  // A link folder it refuses is said once, in words, and the program plays on to its monitor.
  const std::string open = folder.path + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  Child refused({TELMAR_PATH, "--vdev-dir", open}, folder.path + "/out4", folder.path + "/err4");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (refused.err().find('\n') == std::string::npos && !refused.ended() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  refused.signal(SIGTERM);
  EXPECT_EQ(refused.wait(), 0);
  // Its own lines only: under the sanitizers the leak checker adds a report of its suppressions.
  std::string said;
  std::istringstream err(refused.err());
  for (std::string line; std::getline(err, line);)
    if (line.rfind("telmar", 0) == 0) said += line + "\n";
  EXPECT_EQ(said, "telmar: cannot open the device link: link folder " + open +
                      " refused: it is writable by others\n");
}

// The signals of line `field` ("SigIgn", "SigCgt") of /proc/PID/status.
unsigned long long signals_of(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

unsigned long long bit(int sig) { return 1ull << (sig - 1); }

// Whether process `pid` runs telmar with its own handlers of SIGINT, SIGTERM and SIGHUP in place.
bool takes_stop_signals(pid_t pid) {
  std::error_code error;
  if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) !=
      std::filesystem::canonical(TELMAR_PATH, error))
    return false;
  const unsigned long long all = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP);
  return (signals_of(pid, "SigCgt") & all) == all;
}

// SIGTERM, SIGINT or SIGHUP at the first moment telmar has taken them, and at moments on through
// its start (some before its display is open, some while its window is made), ends it with status
// 0, saying nothing and leaving nothing in its link folder; every other run starts it with the
// three blocked, as a parent's mask may leave them.
TEST(XvfbTelmar, StopSignalsFromTheStart) {
  TOOLKIT_XVFB_ONLY();
  Folder folder;
  const int after_ms[] = {0, 0, 1, 2, 5, 10, 20, 50, 100, 200, 400, -1};  // -1: once it serves
  const int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};
  int run = 0;
  for (const int after : after_ms) {
    const int sig = stop_signals[run % 3];
    const bool blocked = run++ % 2;
    SCOPED_TRACE(std::string(strsignal(sig)) + (blocked ? ", blocked at start, " : " ") +
                 (after < 0 ? "once it serves" : std::to_string(after) + " ms after it took them"));
    Child telmar({TELMAR_PATH, "--vdev-dir", folder.link}, folder.path + "/out",
                 folder.path + "/err", 0,
                 blocked ? std::vector<int>(std::begin(stop_signals), std::end(stop_signals))
                         : std::vector<int>{});
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool took = false;
    while (!(took = takes_stop_signals(telmar.pid())) && !telmar.ended() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(took) << (telmar.ended() ? "ended before: " + telmar.err() : "not in 20 s");
    if (after < 0)
      EXPECT_TRUE(sockets_become(folder.link, 1)) << telmar.err();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
    telmar.signal(sig);
    deadline = std::chrono::steady_clock::now() + 20s;
    while (!telmar.ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(telmar.ended()) << "still running 20 s after the signal";
    EXPECT_EQ(telmar.wait(), 0) << telmar.err();
    // Its own lines only: under the sanitizers the leak checker adds a report of its suppressions.
    std::istringstream err(telmar.err());
    for (std::string line; std::getline(err, line);) EXPECT_NE(line.rfind("telmar", 0), 0u) << line;
    EXPECT_EQ(left_in(folder.link), std::vector<std::string>{});
  }
}

// SIGINT, SIGTERM or SIGHUP ignored when telmar starts (a shell starts the background jobs of a
// script with SIGINT ignored, nohup its command with SIGHUP ignored) stays ignored while it serves
// its link: its loop takes the others only, which still end it cleanly.
TEST(XvfbTelmar, AStopSignalIgnoredAtStartStaysIgnored) {
  TOOLKIT_XVFB_ONLY();
  Folder folder;
  const struct {
    int sig, other;
  } cases[] = {{SIGINT, SIGTERM}, {SIGTERM, SIGHUP}, {SIGHUP, SIGINT}};
  for (const auto [sig, other] : cases) {
    SCOPED_TRACE(strsignal(sig));
    Child telmar({TELMAR_PATH, "--vdev-dir", folder.link}, folder.path + "/out",
                 folder.path + "/err", sig);
    ASSERT_TRUE(sockets_become(folder.link, 1)) << telmar.err();
    EXPECT_TRUE(signals_of(telmar.pid(), "SigIgn") & bit(sig));
    EXPECT_EQ(signals_of(telmar.pid(), "SigCgt") & (bit(sig) | bit(other)), bit(other));
    telmar.signal(sig);
    telmar.signal(other);
    EXPECT_EQ(telmar.wait(), 0) << telmar.err();
    EXPECT_EQ(sockets_in(folder.link), 0);
  }
}

// A device program of handle 1 in `folder`, in a process of its own, stopped once it serves (at
// the terminal, in a debugger). Killed when this goes.
class StoppedProgram {
 public:
  explicit StoppedProgram(const std::string& folder) : pid_(fork()) {
    if (pid_ == 0) {
      platform::link::Server::Options o;
      o.folder = folder;
      o.handle = 1;
      o.title = "VESMORVIRTUALMIDIDEVICE:07stopped07stopped";
      const auto server = platform::link::Server::start(std::move(o), nullptr);
      if (!server) _exit(1);
      raise(SIGSTOP);
      _exit(0);
    }
    int status = 0;
    stopped_ = pid_ > 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool stopped() const { return stopped_; }

 private:
  const pid_t pid_;
  bool stopped_ = false;
};

// A device program stopped in telmar's link folder holds up neither telmar's start nor its end:
// telmar serves its link beside it at once, and a stop signal ends it cleanly, leaving the stopped
// program's files alone.
TEST(XvfbTelmar, AStoppedProgramInTheLinkFolderHoldsUpNeitherItsStartNorItsEnd) {
  TOOLKIT_XVFB_ONLY();
  Folder folder;
  StoppedProgram stopped(folder.link);
  ASSERT_TRUE(stopped.stopped());
  const std::vector<std::string> stopped_files = left_in(folder.link);
  Child telmar({TELMAR_PATH, "--vdev-dir", folder.link}, folder.path + "/out",
               folder.path + "/err");
  ASSERT_TRUE(sockets_become(folder.link, 2)) << telmar.err();
  telmar.signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!telmar.ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(telmar.ended()) << "still running after the signal";
  EXPECT_EQ(telmar.wait(), 0) << telmar.err();
  std::istringstream err(telmar.err());
  for (std::string line; std::getline(err, line);) EXPECT_NE(line.rfind("telmar", 0), 0u) << line;
  EXPECT_EQ(left_in(folder.link), stopped_files);
  EXPECT_EQ(stopped_files,
            (std::vector<std::string>{"vdev-1.lock", "vdev-1.sock", "vdev-1.title"}));
}

}  // namespace
