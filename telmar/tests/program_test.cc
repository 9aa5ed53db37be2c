// The built program: without a display it says so, naming the display, and ends with status 1;
// a usage error ends with status 2; --help needs no display; SIGTERM, SIGINT and SIGHUP while it
// waits for its display end it with status 0, unless ignored at start, also when blocked at start;
// descriptors 0 to 2 closed at start stay free of what it opens.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// Starts the program with `args` and DISPLAY `display` (unset without one), its standard error
// into `err`; with descriptor `closed` closed, signal `ignored` ignored and the signals `blocked`
// blocked, when given, as a parent may start it. Every other signal has its default action and
// is unblocked, whatever this process was started with (nohup, a script's background job).
pid_t start(const std::vector<std::string>& args, const std::optional<std::string>& display,
            int err, int closed = -1, int ignored = 0, const std::vector<int>& blocked = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err, 2);
    if (closed >= 0) close(closed);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int sig : blocked) sigaddset(&mask, sig);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (display)
      setenv("DISPLAY", display->c_str(), 1);
    else
      unsetenv("DISPLAY");
    std::vector<char*> argv{const_cast<char*>(TELMAR_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TELMAR_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status of the program `pid`, -1 when a signal ended it, or when it was still running
// 20 s after this was called (it is killed then).
int status_of(pid_t pid) {
  using namespace std::chrono_literals;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (ended != pid) {
    ADD_FAILURE() << "the program was still running 20 s later";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the program `pid` writes to `fd` until it closes it; the program is killed when that
// has not come in 20 s.
std::string read_to_end(int fd, pid_t pid) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + 20s;
  std::string text;
  char buffer[256];
  for (bool killed = false;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd readable = {fd, POLLIN, 0};
    const int ready = killed ? 1 : poll(&readable, 1, static_cast<int>(std::max(left, 0L)));
    if (ready < 0) continue;
    if (ready == 0) {
      ADD_FAILURE() << "the program still held its standard error 20 s later";
      kill(pid, SIGKILL);
      killed = true;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, n);
  }
}

// Runs the program with `args` and DISPLAY `display`, and collects its standard error.
Outcome run(const std::vector<std::string>& args,
            const std::optional<std::string>& display = std::nullopt) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = start(args, display, pipe_fds[1]);
  close(pipe_fds[1]);
  Outcome r;
  r.err = read_to_end(pipe_fds[0], pid);
  close(pipe_fds[0]);
  r.status = status_of(pid);
  return r;
}

// The listening socket of display `name` (":N"), in the abstract namespace where the X library
// looks first; -1 when another process has it.
int listen_as_display(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + name.substr(1);
  std::memcpy(address.sun_path + 1, path.data(), path.size());
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A display that no server serves, its socket held by `fd` (listening, or -1 when `keep` is false).
std::string free_display(int& fd, bool keep) {
  for (int n = 200; n < 400; ++n) {
    const std::string name = ":" + std::to_string(n);
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
    fd = listen_as_display(name);
    if (fd < 0) continue;
    if (!keep) {
      close(fd);
      fd = -1;
    }
    return name;
  }
  ADD_FAILURE() << "no free display number";
  return ":0";
}

// The connection that process `pid` made to the display `listening` serves; -1 when it made none
// within 20 s. One from another process is closed: a program that a test started on a display
// it left unserved may connect once another test serves that display.
int connection_of(pid_t pid, int listening) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + 20s;
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd waiting = {listening, POLLIN, 0};
    if (left <= 0 || poll(&waiting, 1, static_cast<int>(left)) != 1) return -1;
    const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == pid)
      return connection;
    close(connection);
  }
}

// Without a display the program says which one it tried.
TEST(Program, WithoutADisplay) {
  int fd = -1;
  const std::string unserved = free_display(fd, false);
  const struct {
    std::optional<std::string> display;
    std::string said;
  } cases[] = {
      {std::nullopt, "telmar: cannot open display (DISPLAY is not set)\n"},
      {"", "telmar: cannot open display (DISPLAY is not set)\n"},
      {unserved, "telmar: cannot open display " + unserved + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.value_or("unset"));
    Outcome r = run({}, c.display);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.said);
    r = run({"--vdev-dir", "/tmp"}, c.display);
    EXPECT_EQ(r.status, 1);
  }
}

// Ends the program `pid` with `sig`: its exit status, as `status_of` gives it.
int end_by(pid_t pid, int sig) {
  kill(pid, sig);
  return status_of(pid);
}

// SIGTERM, SIGINT or SIGHUP while the program waits for its display to answer ends it at once
// with status 0, saying nothing and leaving nothing in its link folder.
TEST(Program, AStopSignalWhileTheDisplayOpensEndsItCleanly) {
  using namespace std::chrono_literals;
  char name[] = "/tmp/telmar-program-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string link = std::string(name) + "/link";
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int listening = -1;
    const std::string display = free_display(listening, true);
    ASSERT_GE(listening, 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = start({"--vdev-dir", link}, display, pipe_fds[1]);
    close(pipe_fds[1]);
    // The program's X connection, which is never answered.
    const int connection = connection_of(pid, listening);
    EXPECT_GE(connection, 0) << "the program never connected to " << display;
    EXPECT_EQ(end_by(pid, sig), 0);
    std::string err;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
    close(pipe_fds[0]);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(!std::filesystem::exists(link) || std::filesystem::is_empty(link));
    if (connection >= 0) close(connection);
    close(listening);
  }
  std::filesystem::remove_all(name);
}

// The program, started as `start` starts it (`closed`, `ignored`, `blocked`) on a display that
// never answers, once it has connected to it, which it does first thing; at most 20 s.
struct Waiting {
  Waiting(int closed, int ignored, const std::vector<int>& blocked = {}) {
    const std::string display = free_display(listening, true);
    EXPECT_GE(listening, 0);
    pid = start({}, display, 2, closed, ignored, blocked);
    connection = connection_of(pid, listening);
    EXPECT_GE(connection, 0) << "the program never connected to " << display;
  }
  ~Waiting() {
    if (connection >= 0) close(connection);
    if (listening >= 0) close(listening);
  }
  int end_by(int sig) { return ::end_by(pid, sig); }

  int listening = -1;
  int connection = -1;
  pid_t pid = -1;
};

// The signals of /proc/PID/status line `field` ("SigIgn", "SigCgt").
unsigned long long signals_of(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

unsigned long long bit(int sig) { return 1ull << (sig - 1); }

// A descriptor 0, 1 or 2 closed at start stays free of what the program opens: the connection to
// its display never stands in for a standard stream.
TEST(Program, ClosedStandardDescriptorsStayFree) {
  for (const int fd : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
    Waiting program(fd, 0);
    std::error_code error;
    const std::string taken =
        std::filesystem::read_symlink(
            "/proc/" + std::to_string(program.pid) + "/fd/" + std::to_string(fd), error)
            .string();
    EXPECT_EQ(taken.rfind("socket:", 0), std::string::npos) << taken;
    EXPECT_EQ(program.end_by(SIGTERM), 0);
  }
}

// SIGINT, SIGTERM or SIGHUP ignored when the program starts (a shell starts the background jobs
// of a script with SIGINT ignored, nohup its command with SIGHUP ignored) stays ignored; another
// one still ends it, with status 0.
TEST(Program, AStopSignalIgnoredAtStartStaysIgnored) {
  const struct {
    int sig, other;
  } cases[] = {{SIGINT, SIGTERM}, {SIGTERM, SIGHUP}, {SIGHUP, SIGINT}};
  for (const auto [sig, other] : cases) {
    SCOPED_TRACE(strsignal(sig));
    Waiting program(-1, sig);
    EXPECT_TRUE(signals_of(program.pid, "SigIgn") & bit(sig));
    EXPECT_EQ(signals_of(program.pid, "SigCgt") & (bit(sig) | bit(other)), bit(other));
    kill(program.pid, sig);
    EXPECT_EQ(program.end_by(other), 0);
  }
}

// Started with SIGINT, SIGTERM and SIGHUP blocked (a parent's mask is inherited), the program takes
// each of them all the same.
TEST(Program, StopSignalsBlockedAtStartEndIt) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Waiting program(-1, 0, {SIGINT, SIGTERM, SIGHUP});
    EXPECT_EQ(program.end_by(sig), 0);
  }
}

// A usage error names what is wrong before the usage.
TEST(Program, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"--vdev-dir"}, "telmar: --vdev-dir needs a folder\n"},
      {{"--vdev-dir", ""}, "telmar: --vdev-dir needs a folder\n"},
      {{"--vdev-dir="}, "telmar: --vdev-dir needs a folder\n"},
      {{"--help=1"}, "telmar: --help takes no value\n"},
      {{"-x"}, "telmar: unknown option -x\n"},
      {{"--bogus"}, "telmar: unknown option --bogus\n"},
      {{"file"}, "telmar: unknown option file\n"},
      {{"--help", "--vdev-dir", "/tmp", "--bogus"}, "telmar: unknown option --bogus\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.said) + "usage: telmar [--vdev-dir DIR]\n");
  }
}

// --help answers after the options too, the folder's value given either way the runtime's hosts
// take it.
TEST(Program, Help) {
  const std::vector<std::string> cases[] = {
      {"--help"}, {"--vdev-dir", "/tmp", "--help"}, {"--vdev-dir=/tmp", "--help"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
