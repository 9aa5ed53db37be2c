/*
 * Puts its own unlink, fcntl and send in front of the C library's, so that a test can act at the
 * moment the link code makes such a call. The fixture gathers log lines in a file-level vector,
 * emptied before the hook is installed and copied out under a mutex. RawPeer keeps one parser for
 * both read() and ended(). Watchdog bounds a blocking get by closing the queue from a second
 * thread.
 */
#include "link_support.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace link_test {

namespace {

std::mutex log_m;
std::vector<std::string> log_lines;

}  // namespace

// The wrappers below read these without a lock, so set or clear one only while no other thread can
// be in the call it wraps.
std::function<void(const std::string& path)> before_each_unlink;
std::function<void()> before_each_lock;
std::function<void(int fd, ssize_t sent)> after_each_send;

}  // namespace link_test

extern "C" int unlink(const char* path) noexcept {
  // RTLD_NEXT skips this definition; a plain call to unlink here would recurse.
  static const auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"));
  if (link_test::before_each_unlink) link_test::before_each_unlink(path);
  return real(path);
}

extern "C" int fcntl(int fd, int cmd, ...) {
  static const auto real = reinterpret_cast<int (*)(int, int, ...)>(dlsym(RTLD_NEXT, "fcntl"));
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  // The lock type is not looked at: an F_UNLCK request made with F_OFD_SETLK runs the hook too,
  // while F_OFD_SETLKW does not.
  if (cmd == F_OFD_SETLK && link_test::before_each_lock) link_test::before_each_lock();
  return real(fd, cmd, arg);
}

extern "C" ssize_t send(int fd, const void* bytes, size_t n, int flags) {
  static const auto real =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t, int)>(dlsym(RTLD_NEXT, "send"));
  const ssize_t sent = real(fd, bytes, n, flags);
  if (link_test::after_each_send) {
    // The hook may change errno, which callers such as send_all() test after a failed send.
    const int e = errno;
    link_test::after_each_send(fd, sent);
    errno = e;
  }
  return sent;
}

namespace link_test {

void remove_tree(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a folder is unlinked and its target left
  // alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          remove_tree(path + "/" + e->d_name);
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    // Goes through the wrapper above, so a before_each_unlink still set at TearDown runs here too.
    unlink(path.c_str());
  }
}

void LinkTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/link-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  {
    std::lock_guard lk(log_m);
    log_lines.clear();
  }
  platform::link::set_log_hook([](const std::string& line) {
    std::lock_guard lk(log_m);
    log_lines.push_back(line);
  });
}

void LinkTest::TearDown() {
  platform::link::set_log_hook(nullptr);
  platform::link::set_peer_check(nullptr);
  remove_tree(dir_);
}

std::vector<std::string> LinkTest::log() const {
  std::lock_guard lk(log_m);
  return log_lines;
}

bool LinkTest::logged(const std::string& part) const {
  for (const std::string& line : log())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

std::string LinkTest::path_of(std::uint64_t handle) const {
  return platform::link::wire::socket_path(dir_, handle);
}

RawPeer::RawPeer(const std::string& path, int send_buffer) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the array, so the zero from addr{} still ends a path that had to be cut.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && send_buffer > 0 &&
      setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer) != 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawPeer::~RawPeer() {
  if (fd_ >= 0) close(fd_);
}

bool RawPeer::send(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
                   std::vector<unsigned char> payload) {
  return send_bytes(platform::link::encode({code, wparam, lparam, std::move(payload)}));
}

bool RawPeer::send_bytes(const std::vector<unsigned char>& bytes) {
  return platform::link::wire::write_bytes(fd_, bytes.data(), bytes.size());
}

bool RawPeer::send_all(const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May take only part: with 100 bytes left and 60 accepted, the next turn offers the other 40.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawPeer::read(Frame& out) {
  return platform::link::wire::wait_frame(fd_, parser_, out,
                                          platform::sys::now() + std::chrono::seconds(5)) ==
         platform::link::wire::WaitResult::frame;
}

bool RawPeer::ended(platform::sys::Duration limit) {
  Frame f;
  // Fixed once, so frames that keep arriving do not extend the wait.
  const auto deadline = platform::sys::now() + limit;
  for (;;) {
    switch (platform::link::wire::wait_frame(fd_, parser_, f, deadline)) {
      case platform::link::wire::WaitResult::frame:
        continue;
      case platform::link::wire::WaitResult::ended:
        return true;
      case platform::link::wire::WaitResult::timed_out:
        return false;
    }
  }
}

// thread_ must stay the last member, since the new thread uses m_, cv_ and done_ at once. wait_for
// answers false only when the limit passed with done_ still unset.
Watchdog::Watchdog(ThreadQueue& q, platform::sys::Duration limit)
    : thread_([this, &q, limit] {
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, limit, [this] { return done_; })) q.close();
      }) {}

// Joins the thread, so q must outlive this object and is not closed by it afterwards.
Watchdog::~Watchdog() {
  {
    std::lock_guard lk(m_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

bool get_within(ThreadQueue& q, Message& out, platform::sys::Duration limit) {
  if (q.try_get(out)) return true;
  Watchdog watch(q, limit);
  return q.get(out);
}

double seconds_since(platform::sys::TimePoint start) {
  return std::chrono::duration<double>(platform::sys::now() - start).count();
}

}  // namespace link_test
