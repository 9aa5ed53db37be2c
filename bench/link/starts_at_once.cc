// link_starts_bench: COUNT link servers (default 32) started at once in a fresh link folder, as
// threads of this process or as processes of its own (--processes); prints the ms from their
// release until the last one's start returned, and how many were refused when any was. With
// --dead N, the folder holds N sockets that programs which ended left there first. With --beside, COUNT single starts (default 30)
// 10 ms apart beside 4 processes that each start 300 servers one after another; prints their
// median and worst ms; what a start met (a folder held) is on standard error. Run by hand, never as a test;
// starts-at-once.sh runs it against several build trees in turn.
//
//   link_starts_bench [--processes | --beside] [--dead N] [COUNT]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/link.h"

namespace {

namespace link = platform::link;

std::int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

std::unique_ptr<link::Server> start(const std::string& dir, std::uint64_t handle) {
  link::Server::Options o;
  o.folder = dir;
  o.handle = handle;
  o.title = "VESMORVIRTUALMIDIDEVICE:05bench05bench";
  std::string error;
  std::unique_ptr<link::Server> s = link::Server::start(std::move(o), &error);
  if (!s) std::fprintf(stderr, "link_starts_bench: start %llu: %s\n",
                       static_cast<unsigned long long>(handle), error.c_str());
  return s;
}

// Leaves `count` socket files in `dir` that nothing listens on, as programs that were killed do.
bool leave_dead_sockets(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/vdev-%d.sock", dir.c_str(), 1000000 + i);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (!bound) return false;
  }
  return true;
}

// Threads released together; the last start's end, and how many were refused.
std::int64_t in_threads(const std::string& dir, int count, std::int64_t& released, int& refused) {
  std::vector<std::unique_ptr<link::Server>> servers(count);
  std::vector<std::int64_t> ends(count);
  std::latch ready(count), go(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      ready.count_down();
      go.wait();
      servers[i] = start(dir, i + 1);
      ends[i] = now_ns();
    });
  ready.wait();
  released = now_ns();
  go.count_down();
  for (std::thread& t : threads) t.join();
  refused = static_cast<int>(std::count(servers.begin(), servers.end(), nullptr));
  return *std::max_element(ends.begin(), ends.end());
}

// Processes released together by the end of a pipe; each writes its start's end (negative when
// it was refused) to another.
std::int64_t in_processes(const std::string& dir, int count, std::int64_t& released, int& refused) {
  int go[2], done[2];
  if (pipe(go) != 0 || pipe(done) != 0) return -1;
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) < 0) {
      }
      std::unique_ptr<link::Server> s = start(dir, i + 1);
      const std::int64_t end = s ? now_ns() : -now_ns();
      if (write(done[1], &end, sizeof end) != sizeof end) _exit(1);
      pause();
      _exit(0);
    }
    if (pid > 0) pids.push_back(pid);
  }
  close(go[0]);
  close(done[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every child waits at `go`
  released = now_ns();
  close(go[1]);
  std::int64_t last = 0;
  refused = 0;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::int64_t end;
    if (read(done[0], &end, sizeof end) != sizeof end) {
      last = -1;
      break;
    }
    refused += end < 0;
    last = std::max(last, end < 0 ? -end : end);
  }
  for (const pid_t pid : pids) kill(pid, SIGTERM);
  for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
  close(done[0]);
  return static_cast<int>(pids.size()) == count ? last : -1;
}

// Single starts beside 4 processes that start 300 servers each, one after another, all kept
// running; prints the median and worst ms of the single starts.
int beside_others(const std::string& dir, int count) {
  int go[2];
  if (pipe(go) != 0) return 1;
  std::vector<pid_t> pids;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) < 0) {
      }
      std::vector<std::unique_ptr<link::Server>> running;
      for (int n = 0; n < 300; ++n) running.push_back(start(dir, 100000 * (i + 1) + n));
      _exit(0);
    }
    if (pid > 0) pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the streams are under way
  std::vector<double> took;
  for (int i = 0; i < count; ++i) {
    link::Server::Options o;
    o.folder = dir;
    o.handle = i + 1;
    o.title = "VESMORVIRTUALMIDIDEVICE:05bench05bench";
    std::string error;
    const std::int64_t start = now_ns();
    if (!link::Server::start(std::move(o), &error))
      std::fprintf(stderr, "link_starts_bench: start %d: %s\n", i + 1, error.c_str());
    took.push_back((now_ns() - start) / 1e6);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
  std::sort(took.begin(), took.end());
  std::printf("median %.1f worst %.1f\n", took[took.size() / 2], took.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool processes = false, beside = false;
  int count = 0, dead = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--processes") == 0)
      processes = true;
    else if (std::strcmp(argv[i], "--beside") == 0)
      beside = true;
    else if (std::strcmp(argv[i], "--dead") == 0 && i + 1 < argc && (dead = std::atoi(argv[i + 1])) > 0)
      ++i;
    else if ((count = std::atoi(argv[i])) <= 0) {
      std::fprintf(stderr, "usage: link_starts_bench [--processes | --beside] [--dead N] [COUNT]\n");
      return 2;
    }
  }
  std::string dir = (std::filesystem::temp_directory_path() / "link-starts-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  if (beside) {
    const int status = beside_others(dir, count ? count : 30);
    std::filesystem::remove_all(dir);
    return status;
  }
  if (!count) count = 32;
  if (!leave_dead_sockets(dir, dead)) return 1;
  std::int64_t released = 0;
  int refused = 0;
  const std::int64_t last = processes ? in_processes(dir, count, released, refused)
                                      : in_threads(dir, count, released, refused);
  std::filesystem::remove_all(dir);
  if (last < 0) return 1;
  std::printf("%.1f", (last - released) / 1e6);
  if (refused) std::printf(" (%d refused)", refused);
  std::printf("\n");
  return 0;
}
