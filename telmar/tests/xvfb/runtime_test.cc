// telmar and the runtime together: a script run by vesmor-run lists telmar, connects both sides,
// plays into its monitor and takes a key pressed on its window as a Note On; the built program
// serves its link in the folder given and ends cleanly on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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
#include "startup.h"
#include "telmar_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

// A fresh folder with the link folder "link" (mode 0700) in it, removed with what is left.
struct Folder {
  Folder() {
    char name[] = "/tmp/telmar-runtime-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    path = name;
    link = path + "/link";
    EXPECT_EQ(mkdir(link.c_str(), 0700), 0);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path, link;
};

// A program started with its standard output and error in files; ended by its pid and reaped.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& out, const std::string& err)
      : out_(out), err_(err) {
    pid_ = fork();
    if (pid_ == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether it has ended (reaping it); `status` is then its exit status, -1 after a signal.
  bool ended() {
    int raw = 0;
    if (status_ < 0 && pid_ > 0 && waitpid(pid_, &raw, WNOHANG) == pid_)
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
    return status_ >= 0;
  }
  int wait() {
    int raw = 0;
    if (status_ < 0 && waitpid(pid_, &raw, 0) == pid_)
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
    return status_;
  }
  void signal(int sig) { kill(pid_, sig); }
  std::string out() const { return read(out_); }
  std::string err() const { return read(err_); }

 private:
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_, err_;
};

std::string text(const WSCbase* w) { return w->getPropertyV("labelString").getString(); }

bool both(const char* status) {
  return text(input_status_text) == status && text(output_status_text) == status;
}

std::vector<std::string> vesmor_run(const std::string& link, const std::string& script) {
  return {VESMOR_RUN_PATH, "-L", SCRIPTS_LIB, "--wait", "20", "--vdev-dir", link, "--midi",
          "loopback", "-e", script};
}

TEST(XvfbTelmar, Runtime) {
  TOOLKIT_XVFB_ONLY();
  Folder folder;
  std::string name = "telmar", option = "--vdev-dir";
  char* argv[] = {name.data(), option.data(), folder.link.data(), nullptr};
  const std::string script =
      "(print (midi::list-win-outdevs))\n"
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
    EXPECT_EQ(runtime.out(), "((\"telmar\" . 1000000))\n0 0 9 36 64\n0 0 9 36 0\n");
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

// The sockets "vdev-*.sock" in `dir`.
int sockets_in(const std::string& dir) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename();
    n += file.rfind("vdev-", 0) == 0 && file.size() > 5 && file.ends_with(".sock");
  }
  return n;
}

// Waits, at most 10 s, until `dir` holds `count` sockets; woken by the folder's changes.
bool sockets_become(const std::string& dir, int count) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool done = sockets_in(dir) == count;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {watch, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) == 1) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    done = sockets_in(dir) == count;
  }
  close(watch);
  return done;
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
  ASSERT_TRUE(sockets_become(folder.link, 1)) << first.err();
  Child runtime(vesmor_run(folder.link, "(print (midi::list-win-outdevs))"),
                folder.path + "/out", folder.path + "/err");
  EXPECT_EQ(runtime.wait(), 0) << runtime.err();
  EXPECT_EQ(runtime.out(), "((\"telmar\" . 1000000))\n");

  // A second telmar in the same folder is listed too, under a handle of its own.
  Child second({TELMAR_PATH, "--vdev-dir", folder.link}, folder.path + "/out2", folder.path + "/err2");
  ASSERT_TRUE(sockets_become(folder.link, 2)) << second.err();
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

}  // namespace
