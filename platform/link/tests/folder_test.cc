// The link folder: a program owns its handle by the handle's lock for as long as it runs, no
// start waits for another program, and what ended programs left goes at the next start.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "../src/title_file.h"
#include "link_support.h"

namespace link_test {
namespace {

namespace link = platform::link;
using platform::link::testing::FakeDevice;

constexpr char kFolderTitle[] = "VESMORVIRTUALMIDIDEVICE:06folder06folder";

class FolderTest : public LinkTest {};

// A server of `handle` in `folder`, or null with `error` set.
std::unique_ptr<link::Server> start_in(const std::string& folder, std::uint64_t handle,
                                       std::string* error = nullptr) {
  link::Server::Options o;
  o.folder = folder;
  o.handle = handle;
  o.title = kFolderTitle;
  return link::Server::start(std::move(o), error);
}

// Leaves a socket file at `path` that nothing listens on, as a program that was killed does.
bool leave_socket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return bound;
}

bool leave_file(const std::string& path, const std::string& bytes = kFolderTitle) {
  std::ofstream(path) << bytes;
  return chmod(path.c_str(), 0600) == 0;
}

// The names in `folder` but "." and "..", sorted.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names a running program of `handle` has in its folder.
std::vector<std::string> running_names(std::uint64_t handle) {
  const std::string h = std::to_string(handle);
  return {"vdev-" + h + ".lock", "vdev-" + h + ".sock", "vdev-" + h + ".title"};
}

// A process that starts a server of `handle` in `folder` and, once it runs, says so on a pipe and
// waits to be signalled; its id once it said so, -1 when it did not start.
pid_t start_process(const std::string& folder, std::uint64_t handle) {
  int said[2];
  if (pipe2(said, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    const std::unique_ptr<link::Server> server = start_in(folder, handle);
    if (!server || write(said[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(said[1]);
  char c = 0;
  const bool running = pid > 0 && read(said[0], &c, 1) == 1;
  close(said[0]);
  if (running || pid <= 0) return running ? pid : -1;
  waitpid(pid, nullptr, 0);
  return -1;
}

// Servers of `handles` in `folder`, each started on a thread of its own, all released at once; a
// refused one is null, with its reason in `errors`.
std::vector<std::unique_ptr<link::Server>> start_at_once(const std::string& folder,
                                                         const std::vector<std::uint64_t>& handles,
                                                         std::vector<std::string>& errors) {
  std::vector<std::unique_ptr<link::Server>> servers(handles.size());
  errors.assign(handles.size(), "");
  std::atomic<std::size_t> waiting{handles.size()};
  std::vector<std::thread> starts;
  for (std::size_t i = 0; i < handles.size(); ++i)
    starts.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      servers[i] = start_in(folder, handles[i], &errors[i]);
    });
  for (std::thread& t : starts) t.join();
  return servers;
}

void end_process(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Takes from the calling thread (a thread's capabilities are its own) the right to read and
// search whatever it likes, which a test run as root has.
bool drop_file_mode_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(FolderTest, AHandleRunsOneProgramAtATimeAndLeavesNothing) {
  {
    std::string error;
    const auto first = start_in(dir_, 6);
    ASSERT_TRUE(first);
    EXPECT_FALSE(start_in(dir_, 6, &error));
    EXPECT_EQ(error, "handle in use");
    EXPECT_EQ(folder_names(dir_), running_names(6));
  }
  EXPECT_EQ(folder_names(dir_), std::vector<std::string>{});
  EXPECT_TRUE(start_in(dir_, 6));
}

// Whatever a program that ended left, of each kind and of all kinds at once, goes at the next
// start: the start of that very handle removes it before it puts its own files in place, any
// other start removes it as a clean-up, but for a lock file alone, which a program makes before
// it locks it. What a running program has stays.
TEST_F(FolderTest, WhatEndedProgramsLeftGoesAtTheNextStart) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& folder, std::uint64_t handle)> leave;
    bool cleaned = true;  // by another handle's start
  };
  auto name = [](const std::string& folder, std::uint64_t handle, const char* suffix) {
    return folder + "/vdev-" + std::to_string(handle) + suffix;
  };
  const Case cases[] = {
      {"a socket", [&](const std::string& f, std::uint64_t h) { return leave_socket(name(f, h, ".sock")); }},
      {"a title", [&](const std::string& f, std::uint64_t h) { return leave_file(name(f, h, ".title")); }},
      {"a title being written",
       [](const std::string& f, std::uint64_t h) { return leave_file(link::title_file::temp_path(f, h)); }},
      {"a lock file alone, that nobody holds",
       [&](const std::string& f, std::uint64_t h) { return leave_file(name(f, h, ".lock"), ""); },
       false},
      {"all of a killed program's files",
       [](const std::string& f, std::uint64_t h) {
         const pid_t pid = start_process(f, h);
         if (pid > 0) end_process(pid);
         return pid > 0;
       }},
  };
  FakeDevice running(dir_, 5, kFolderTitle);
  ASSERT_TRUE(running.ok()) << running.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As a clean-up, by the start of another handle.
    ASSERT_TRUE(c.leave(dir_, 10));
    {
      const auto other = start_in(dir_, 11);
      ASSERT_TRUE(other);
      std::vector<std::string> expected = running_names(5);
      for (const std::string& n : running_names(11)) expected.push_back(n);
      if (!c.cleaned) expected.push_back("vdev-10.lock");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(folder_names(dir_), expected);
    }
    unlink((dir_ + "/vdev-10.lock").c_str());
    // By the start of that handle.
    ASSERT_TRUE(c.leave(dir_, 12));
    {
      const auto again = start_in(dir_, 12);
      ASSERT_TRUE(again);
      std::vector<std::string> expected = running_names(5);
      for (const std::string& n : running_names(12)) expected.push_back(n);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(folder_names(dir_), expected);
      std::string title;
      EXPECT_TRUE(link::title_file::read(link::title_file::path(dir_, 12), title));
      EXPECT_EQ(title, kFolderTitle);
    }
    EXPECT_EQ(folder_names(dir_), running_names(5));
  }
  EXPECT_TRUE(RawPeer(path_of(5)).ok()) << "the running program is reached";
}

// A file planted at any of a handle's names, as a hard link or a symbolic link to a file of the
// user's elsewhere, is never followed, written or given rights: at the lock's name the handle is
// refused, with the reason, and its files are left alone; at the others the name goes, and the
// file it led to stays as it was.
TEST_F(FolderTest, PlantedLinksAreNeverFollowed) {
  const std::string precious = dir_ + "/precious";
  const std::string bytes = "what the user keeps";
  const char* suffixes[] = {".lock", ".sock", ".title", "title being written"};
  std::uint64_t handle = 20;
  for (const bool hard : {true, false}) {
    for (const char* suffix : suffixes) {
      SCOPED_TRACE(std::string(hard ? "a hard link at " : "a symbolic link at ") + suffix);
      const bool at_lock = std::strcmp(suffix, ".lock") == 0;
      ASSERT_TRUE(leave_file(precious, bytes));
      ASSERT_EQ(chmod(precious.c_str(), 0644), 0);
      auto plant = [&](std::uint64_t h) {
        const std::string at = std::strcmp(suffix, "title being written") == 0
                                   ? link::title_file::temp_path(dir_, h)
                                   : dir_ + "/vdev-" + std::to_string(h) + suffix;
        return (hard ? ::link(precious.c_str(), at.c_str()) : symlink(precious.c_str(), at.c_str())) == 0;
      };
      // At the starting program's own handle.
      const std::uint64_t own = handle++;
      ASSERT_TRUE(plant(own));
      std::string error;
      {
        const auto dev = start_in(dir_, own, &error);
        EXPECT_EQ(dev == nullptr, at_lock);
        if (at_lock) {
          EXPECT_EQ(error, dir_ + "/vdev-" + std::to_string(own) + ".lock refused: " +
                               (hard ? "it has more than one link" : "it is a symbolic link"));
        }
      }
      // At another handle, with a socket (or, at the socket's name, a title) left beside it.
      const std::uint64_t other = handle++;
      ASSERT_TRUE(plant(other));
      const bool at_socket = std::strcmp(suffix, ".sock") == 0;
      const std::string beside = at_socket ? link::title_file::path(dir_, other) : path_of(other);
      ASSERT_TRUE(at_socket ? leave_file(beside) : leave_socket(beside));
      {
        const auto cleaner = start_in(dir_, handle++);
        ASSERT_TRUE(cleaner);
      }
      struct stat st;
      EXPECT_EQ(access(beside.c_str(), F_OK) == 0, at_lock) << "the file beside it";
      ASSERT_EQ(lstat(precious.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      std::ifstream in(precious);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
      // What is left is the user's file and, at the lock's name, what was planted there.
      std::vector<std::string> left = {"precious"};
      if (at_lock) {
        for (const std::uint64_t h : {own, other}) left.push_back("vdev-" + std::to_string(h) + ".lock");
        left.push_back(beside.substr(dir_.size() + 1));
      }
      std::sort(left.begin(), left.end());
      EXPECT_EQ(folder_names(dir_), left);
      for (const std::string& n : folder_names(dir_)) unlink((dir_ + "/" + n).c_str());
    }
  }
}

// As a program ends and lets go of its handle, a start that opened the handle's lock file before
// the name went and locks it after, and a start right before the name goes: neither owns the
// handle beside the program that starts after, and of each pair exactly one runs.
TEST_F(FolderTest, AStartAsAProgramEndsNeverMakesTwoOwners) {
  // Opened before the end, locked after it.
  auto ending = start_in(dir_, 7);
  ASSERT_TRUE(ending);
  std::atomic<int> phase{0};  // 1: the start is about to lock; 2: the program ended
  const std::thread::id main_thread = std::this_thread::get_id();
  before_each_lock = [&] {
    if (std::this_thread::get_id() == main_thread || phase.load() != 0) return;
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
  };
  std::unique_ptr<link::Server> late;
  std::thread starting([&] { late = start_in(dir_, 7); });
  while (phase.load() != 1) std::this_thread::yield();
  ending.reset();
  phase = 2;
  starting.join();
  before_each_lock = nullptr;
  std::string error;
  auto next = start_in(dir_, 7, &error);
  EXPECT_TRUE(late) << "the start after the end";
  EXPECT_FALSE(next);
  EXPECT_EQ(error, "handle in use");
  late.reset();
  next.reset();
  // Right before the ending program's lock file loses its name.
  ending = start_in(dir_, 7);
  ASSERT_TRUE(ending);
  std::unique_ptr<link::Server> beside;
  std::string beside_error;
  bool started_beside = false;
  before_each_unlink = [&](const std::string& path) {
    if (started_beside || path.size() < 5 || path.compare(path.size() - 5, 5, ".lock") != 0) return;
    started_beside = true;
    std::thread([&] { beside = start_in(dir_, 7, &beside_error); }).join();
  };
  ending.reset();
  before_each_unlink = nullptr;
  EXPECT_TRUE(started_beside);
  EXPECT_FALSE(beside);
  EXPECT_EQ(beside_error, "handle in use");
  next = start_in(dir_, 7, &error);
  EXPECT_TRUE(next) << error;
  EXPECT_EQ(folder_names(dir_), running_names(7));
}

// A running program of an earlier build, which listens without a lock file, is left alone by a
// start's clean-up; the socket and title of one that ended go.
TEST_F(FolderTest, AProgramOfAnEarlierBuildIsLeftAlone) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_of(30).c_str(), sizeof addr.sun_path - 1);
  const int earlier = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(earlier, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(earlier, 4), 0);
  ASSERT_TRUE(leave_file(link::title_file::path(dir_, 30)));
  ASSERT_TRUE(leave_socket(path_of(31)));
  ASSERT_TRUE(leave_file(link::title_file::path(dir_, 31)));
  {
    const auto dev = start_in(dir_, 32);
    ASSERT_TRUE(dev);
  }
  EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"vdev-30.sock", "vdev-30.title"}));
  close(earlier);
}

// A program stopped while it runs (at the terminal, in a debugger) keeps its handle and is listed;
// every other start goes on at once, and its handle is free once it ends.
TEST_F(FolderTest, AStoppedProgramKeepsItsHandleWhileEveryOtherStartGoesOn) {
  const pid_t stopped = start_process(dir_, 5);
  ASSERT_GT(stopped, 0);
  kill(stopped, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(stopped, &status, WUNTRACED), stopped);
  std::string error;
  EXPECT_FALSE(start_in(dir_, 5, &error));
  EXPECT_EQ(error, "handle in use");
  std::vector<std::unique_ptr<link::Server>> others;
  for (std::uint64_t h = 100; h < 150; ++h) {
    others.push_back(start_in(dir_, h, &error));
    EXPECT_TRUE(others.back()) << error;
  }
  const auto listed = link::enumerate(dir_);
  ASSERT_EQ(listed.size(), 51u);
  EXPECT_EQ(listed[0].handle, 5u);
  end_process(stopped);
  EXPECT_TRUE(start_in(dir_, 5, &error)) << error;
}

// Of forty programs that start with one handle at once, where a killed one left its files, one
// runs and the others find the handle in use.
TEST_F(FolderTest, OfManyStartsOfOneHandleAtOnceOneRuns) {
  const pid_t killed = start_process(dir_, 7);
  ASSERT_GT(killed, 0);
  end_process(killed);
  std::vector<std::string> errors;
  const auto servers = start_at_once(dir_, std::vector<std::uint64_t>(40, 7), errors);
  int running = 0;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    running += servers[i] != nullptr;
    if (!servers[i]) {
      EXPECT_EQ(errors[i], "handle in use");
    }
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(folder_names(dir_), running_names(7));
  EXPECT_TRUE(RawPeer(path_of(7)).ok());
}

// Three hundred starts at once into a folder where ended programs left four thousand sockets: all
// start, and once they end nothing is left.
TEST_F(FolderTest, ManyStartsAmongManyDeadFilesAllStart) {
  for (std::uint64_t h = 10000; h < 14000; ++h) ASSERT_TRUE(leave_socket(path_of(h)));
  std::vector<std::uint64_t> handles(300);
  std::iota(handles.begin(), handles.end(), 100);
  std::vector<std::string> errors;
  auto servers = start_at_once(dir_, handles, errors);
  for (std::size_t i = 0; i < servers.size(); ++i) EXPECT_TRUE(servers[i]) << errors[i];
  EXPECT_EQ(link::enumerate(dir_).size(), 300u);
  servers.clear();
  EXPECT_EQ(folder_names(dir_), std::vector<std::string>{});
}

// A start stopped, then killed, at each system call it makes in turn: while it is stopped,
// another program starts at once; once it is killed, it is not listed, the next start of its
// handle runs, and a clean-up leaves nothing of it but a lock file alone, that start nothing.
// The system calls counted are those of the starting thread, up to the one after which it runs.
TEST_F(FolderTest, AStartStoppedAndKilledAtAnySystemCallLeavesTheFolderSound) {
  bool done = false;
  for (int k = 1; !done && k < 2000; ++k) {
    SCOPED_TRACE("at system call " + std::to_string(k));
    int said[2];
    ASSERT_EQ(pipe2(said, O_CLOEXEC | O_NONBLOCK), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(said[0]);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
      raise(SIGSTOP);
      const std::unique_ptr<link::Server> server = start_in(dir_, 9);
      if (!server || write(said[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(said[1]);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    int entries = 0, signal = 0;
    bool entering = true;
    for (;;) {
      ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, signal), 0);
      signal = 0;
      ASSERT_EQ(waitpid(pid, &status, __WALL), pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the start ended on its own";
      char c;
      if (read(said[0], &c, 1) == 1) {
        done = true;
        break;
      }
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        signal = WSTOPSIG(status);
        continue;
      }
      if (entering && ++entries == k) break;
      entering = !entering;
    }
    close(said[0]);
    // Stopped there: another start goes on.
    {
      std::string error;
      EXPECT_TRUE(start_in(dir_, 10, &error)) << error;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, __WALL);
    EXPECT_TRUE(link::enumerate(dir_).empty());
    if (k % 2) {
      const auto cleaner = start_in(dir_, 10);
      ASSERT_TRUE(cleaner);
      std::vector<std::string> names = folder_names(dir_);
      names.erase(std::remove(names.begin(), names.end(), "vdev-9.lock"), names.end());
      EXPECT_EQ(names, running_names(10));
    }
    {
      std::string error;
      const auto next = start_in(dir_, 9, &error);
      ASSERT_TRUE(next) << error;
      EXPECT_EQ(link::enumerate(dir_).size(), 1u);
    }
    EXPECT_EQ(folder_names(dir_), std::vector<std::string>{});
  }
  EXPECT_TRUE(done) << "the start never ran";
}

// A program that closed its standard input, output and error and still writes to them, as a
// careless one may, writes into none of the files and connections of its link: its title stays
// whole, its lock file empty, and a peer connected to it reads frames only.
TEST_F(FolderTest, AProgramWithoutStandardDescriptorsKeepsItsLinkWhole) {
  int said[2], go[2];
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    close(go[1]);
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    const std::unique_ptr<link::Server> server = start_in(dir_, 3);
    char c;
    if (!server || write(said[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
    for (int fd = 0; fd <= 2; ++fd)
      if (write(fd, "written to a closed descriptor\n", 31) < 0) continue;
    if (write(said[1], "w", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(said[1]);
  close(go[0]);
  char c = 0;
  ASSERT_EQ(read(said[0], &c, 1), 1);
  RawPeer peer(path_of(3));
  Frame f;
  ASSERT_TRUE(peer.send(link::kConnect, 0, 1) && peer.read(f));
  ASSERT_EQ(f.code, link::kReply);
  const std::uint32_t id = f.wparam;
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(read(said[0], &c, 1), 1);
  close(said[0]);
  close(go[1]);
  ASSERT_TRUE(peer.send(link::kData, id, 0x643C90));
  ASSERT_TRUE(peer.read(f)) << "what the peer read is no frame";
  EXPECT_EQ(f.code, link::kReply);
  EXPECT_EQ(f.lparam, 1u);
  std::string title;
  EXPECT_TRUE(link::title_file::read(link::title_file::path(dir_, 3), title));
  EXPECT_EQ(title, kFolderTitle);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/vdev-3.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(link::enumerate(dir_).size(), 1u);
  end_process(pid);
}

// A listing that can open no more files says why it passes a program over.
TEST_F(FolderTest, AListingWithNoDescriptorLeftSaysWhy) {
  const auto dev = start_in(dir_, 3);
  ASSERT_TRUE(dev);
  int said[2];
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    std::string lines;
    link::set_log_hook([&lines](const std::string& line) { lines += line + "\n"; });
    const int lowest_free = dup(said[1]);
    close(lowest_free);
    // Room for the folder's own descriptor alone.
    const rlimit one{static_cast<rlim_t>(lowest_free + 1), static_cast<rlim_t>(lowest_free + 1)};
    if (setrlimit(RLIMIT_NOFILE, &one) != 0) _exit(1);
    const std::size_t listed = link::enumerate(dir_).size();
    lines = std::to_string(listed) + "\n" + lines;
    _exit(write(said[1], lines.data(), lines.size()) > 0 ? 0 : 1);
  }
  close(said[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(said[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(text, "0\n" + dir_ + "/vdev-3.lock cannot be looked at: " + std::strerror(EMFILE) + "\n");
}

// A start that can open no file fails with the system's reason and leaves nothing.
TEST_F(FolderTest, AStartWithNoDescriptorLeftFailsAndLeavesNothing) {
  int said[2];
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    const int lowest_free = dup(said[1]);
    close(lowest_free);
    const rlimit none{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(1);
    std::string error;
    const bool started = start_in(dir_, 4, &error) != nullptr;
    const std::string said_text = started ? "started" : error;
    _exit(write(said[1], said_text.data(), said_text.size()) > 0 ? 0 : 1);
  }
  close(said[1]);
  char text[512];
  const ssize_t n = read(said[0], text, sizeof text);
  close(said[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(n)),
            dir_ + "/vdev-4.lock: " + std::strerror(EMFILE));
  EXPECT_EQ(folder_names(dir_), std::vector<std::string>{});
}

// Another user who may read and search the folder (mode 0755) opens it, locks it, and tries to
// open every file in it, and holds what it got: every start goes on, and listings list.
TEST_F(FolderTest, AnotherUserHoldsOffNoStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const auto first = start_in(dir_, 1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(leave_socket(path_of(2)));
  int said[2];
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  const pid_t other = fork();
  if (other == 0) {
    close(said[0]);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
    std::vector<int> held;
    const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || flock(folder, LOCK_EX) != 0) _exit(1);
    held.push_back(folder);
    int opened = 0;
    for (const std::string& n : folder_names(dir_)) {
      const int fd = open((dir_ + "/" + n).c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) continue;
      ++opened;
      struct flock lk {};
      lk.l_type = F_RDLCK;
      fcntl(fd, F_OFD_SETLK, &lk);
      held.push_back(fd);
    }
    const char c = static_cast<char>('0' + std::min(opened, 9));
    if (write(said[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(said[1]);
  char opened = 0;
  ASSERT_EQ(read(said[0], &opened, 1), 1) << "the other user could not open the folder";
  close(said[0]);
  EXPECT_EQ(opened, '0') << "the other user opened a file of the folder";
  std::vector<std::unique_ptr<link::Server>> started;
  for (std::uint64_t h = 2; h < 12; ++h) {
    std::string error;
    started.push_back(start_in(dir_, h, &error));
    EXPECT_TRUE(started.back()) << error;
  }
  EXPECT_EQ(link::enumerate(dir_).size(), 11u);
  end_process(other);
}

// A link folder this user may write and search but not read (mode 0300): programs start in it,
// are reached by their handles, one handle still starts once, and a start still removes what an
// ended program left under its own handle. Nothing can list it, so other handles are left.
TEST_F(FolderTest, AFolderThatMayNotBeReadServesAsAnyOther) {
  ASSERT_TRUE(leave_socket(path_of(5)));
  ASSERT_TRUE(leave_socket(path_of(6)));
  ASSERT_EQ(chmod(dir_.c_str(), 0300), 0);
  std::unique_ptr<link::Server> first, second;
  std::string error;
  bool unreadable = false;
  std::thread([&] {
    if (!drop_file_mode_override()) return;
    unreadable = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) < 0 && errno == EACCES;
    first = start_in(dir_, 5);
    second = start_in(dir_, 5, &error);
  }).join();
  ASSERT_TRUE(unreadable) << "the folder could be read";
  ASSERT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(error, "handle in use");
  RawPeer peer(path_of(5));
  ASSERT_TRUE(peer.ok());
  Frame f;
  ASSERT_TRUE(peer.send(link::kConnect, 0, 1) && peer.read(f));
  EXPECT_EQ(f.lparam, 1u);
  chmod(dir_.c_str(), 0700);
  std::vector<std::string> expected = running_names(5);
  expected.push_back("vdev-6.sock");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(dir_), expected);
}

}  // namespace
}  // namespace link_test
