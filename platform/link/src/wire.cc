// Frames, bounded socket I/O, folder and peer checks, the log and the folder setting.
#include "wire.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform::link {

namespace {

// Never destroyed: the layer's threads may log while the process ends.
std::mutex log_m;
LogHook& log_hook = *new LogHook;
std::atomic<PeerCheck> peer_check{nullptr};

// The payload limit of each code; an unknown code is read up to `max_copydata` and skipped.
struct CodeLimit {
  std::uint32_t code;
  std::size_t limit;
};
constexpr CodeLimit code_limits[] = {
    {kCopyData, max_copydata}, {kConnect, 0}, {kReply, 0}, {kDisconnect, 0}, {kData, 0},
};

const CodeLimit* known(std::uint32_t code) {
  for (const CodeLimit& c : code_limits)
    if (c.code == code) return &c;
  return nullptr;
}

std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr std::size_t header_size = 16;

}  // namespace

void set_log_hook(LogHook hook) {
  std::lock_guard lk(log_m);
  log_hook = std::move(hook);
}

void set_peer_check(PeerCheck check) { peer_check.store(check); }

std::string default_folder() {
  if (const char* dir = std::getenv("VESMOR_VDEV_DIR"); dir && *dir) return dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
    return std::string(run) + "/vesmor-vdev";
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/vesmor-vdev-" +
         std::to_string(geteuid());
}

std::vector<unsigned char> encode(const Frame& frame) {
  return wire::encode(frame.code, frame.wparam, frame.lparam, frame.payload);
}

std::uint64_t next_handle() {
  static std::atomic<std::uint32_t> sequence{0};
  return static_cast<std::uint64_t>(getpid()) * 65536 + (sequence.fetch_add(1) & 0xFFFF);
}

std::uint32_t pack(std::span<const unsigned char> bytes) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
    word |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return word;
}

namespace wire {

int poll_ms(TimePoint deadline) {
  const auto left = deadline - sys::now();
  if (left <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

void log(const char* format, ...) {
  std::lock_guard lk(log_m);
  if (!log_hook) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  log_hook(line);
}

std::vector<unsigned char> encode(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
                                  std::span<const unsigned char> payload) {
  std::vector<unsigned char> bytes(header_size + payload.size());
  put32(bytes.data(), code);
  put32(bytes.data() + 4, wparam);
  put32(bytes.data() + 8, lparam);
  put32(bytes.data() + 12, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), bytes.begin() + header_size);
  return bytes;
}

void FrameParser::feed(const unsigned char* bytes, std::size_t n) {
  if (pos_ != 0 && pos_ * 2 >= buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buf_.insert(buf_.end(), bytes, bytes + n);
}

FrameParser::Status FrameParser::next(Frame& out) {
  for (;;) {
    if (broken_) return Status::broken;
    const std::size_t have = buf_.size() - pos_;
    if (have < header_size) return Status::need_more;
    const unsigned char* h = buf_.data() + pos_;
    const std::uint32_t code = get32(h), length = get32(h + 12);
    const CodeLimit* k = known(code);
    if (length > (k ? k->limit : max_copydata)) {
      log("frame 0x%04X of %u bytes refused: the connection is closed", code, length);
      broken_ = true;
      return Status::broken;
    }
    if (have < header_size + length) return Status::need_more;
    pos_ += header_size + length;
    if (!k) continue;
    out.code = code;
    out.wparam = get32(h + 4);
    out.lparam = get32(h + 8);
    out.payload.assign(h + header_size, h + header_size + length);
    return Status::frame;
  }
}

std::size_t FrameParser::missing() const {
  const std::size_t have = buf_.size() - pos_;
  if (have == 0) return 0;
  if (have < header_size) return header_size - have;
  const std::size_t whole = header_size + get32(buf_.data() + pos_ + 12);
  return whole > have ? whole - have : 0;
}

ReadResult read_some(int fd, FrameParser& parser, std::size_t frames) {
  // What a read takes beyond the room its reader has waits unseen by the writer, which judges
  // the peer by what it holds unsent: a server whose consumer takes a message every few hundred
  // milliseconds, with a full backlog, took a kilobyte (64 DATA frames) whenever one message
  // left, and the writer saw nothing taken for tens of seconds and gave the rest up. So a read
  // takes no more short frames than the room, and a kilobyte at most; a long frame under way is
  // read in larger pieces, since nothing of it counts before its end.
  constexpr std::size_t short_read = 1024;
  unsigned char chunk[16384];
  const std::size_t room = std::min(std::max<std::size_t>(frames, 1), short_read / header_size);
  const std::size_t want = std::clamp(parser.missing(), room * header_size, sizeof chunk);
  const ssize_t n = recv(fd, chunk, want, MSG_DONTWAIT);
  if (n > 0) {
    parser.feed(chunk, static_cast<std::size_t>(n));
    return ReadResult::bytes;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return ReadResult::nothing;
  return ReadResult::ended;
}

WaitResult wait_frame(int fd, FrameParser& parser, Frame& out, TimePoint deadline) {
  for (;;) {
    switch (parser.next(out)) {
      case FrameParser::Status::frame:
        return WaitResult::frame;
      case FrameParser::Status::broken:
        return WaitResult::ended;
      case FrameParser::Status::need_more:
        break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ms = poll_ms(deadline);
    const int r = poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) return WaitResult::ended;
    if (r > 0 && read_some(fd, parser) == ReadResult::ended) {
      // Frames read before the end still count.
      if (parser.next(out) == FrameParser::Status::frame) return WaitResult::frame;
      return WaitResult::ended;
    }
    if (r == 0 && ms == 0) return WaitResult::timed_out;
  }
}

int unsent(int fd) {
  int n = 0;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

namespace {

// Whether one send puts `n` bytes into `fd` whole: nothing waits unsent (the peer keeps up), and
// they take at most half the socket's buffer.
bool whole_at_once(int fd, std::size_t n) {
  int buffer = 0;
  socklen_t size = sizeof buffer;
  return unsent(fd) == 0 && getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &size) == 0 &&
         n < static_cast<std::size_t>(buffer) / 2;
}

}  // namespace

bool write_bytes(int fd, const unsigned char* bytes, std::size_t n, bool while_taken) {
  // What waits unsent falls only as the peer takes a whole piece of what was written, and one
  // send may make a piece of tens of kilobytes: a peer that takes less than that within
  // `write_limit`, steadily, would seem to take nothing. So a long write to a peer that lags
  // (something still waits unsent, or the write fills the socket) goes a page at a time; to one
  // that keeps up it goes whole, in one send.
  constexpr std::size_t page = 4096;
  TimePoint deadline = sys::now() + write_limit;
  int held = -1;  // unsent when the wait for room began
  std::size_t done = 0;
  bool whole = !while_taken || n <= page || whole_at_once(fd, n);
  while (done < n) {
    const std::size_t piece = whole ? n - done : std::min(n - done, page);
    const ssize_t w = send(fd, bytes + done, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      // A piece cut short met a full socket: the peer lags.
      whole = whole && (!while_taken || static_cast<std::size_t>(w) == piece);
      if (while_taken && held >= 0) {
        held = -1;
        deadline = sys::now() + write_limit;
      }
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      const int e = errno;
      log("write failed: %s", std::strerror(e));
      errno = e;
      return false;
    }
    if (while_taken && held < 0) held = unsent(fd);
    pollfd p{fd, POLLOUT, 0};
    const int ms = poll_ms(deadline);
    if (poll(&p, 1, ms) == 0 && ms == 0) {
      const int now_held = while_taken ? unsent(fd) : -1;
      if (now_held >= 0 && now_held < held) {
        held = now_held;
        deadline = sys::now() + write_limit;
        continue;
      }
      log("write timed out: the peer reads nothing");
      errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

bool write_frame(int fd, std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
                 std::span<const unsigned char> payload, bool while_taken) {
  const std::vector<unsigned char> bytes = encode(code, wparam, lparam, payload);
  return write_bytes(fd, bytes.data(), bytes.size(), while_taken);
}

bool folder_usable(const std::string& folder, bool create) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 && create && errno == ENOENT) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      log("link folder %s cannot be made: %s", folder.c_str(), std::strerror(errno));
      return false;
    }
  }
  if (lstat(folder.c_str(), &st) != 0) {
    log("link folder %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  const char* why = folder_flaw(st);
  if (why) log("link folder %s refused: it %s", folder.c_str(), why);
  return why == nullptr;
}

const char* folder_flaw(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != geteuid()) return "belongs to another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by others";
  return nullptr;
}

std::string socket_path(const std::string& folder, std::uint64_t handle) {
  return folder + "/vdev-" + std::to_string(handle) + ".sock";
}

bool parse_file_name(const char* name, const char* suffix, std::uint64_t& handle) {
  static constexpr char prefix[] = "vdev-";
  if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return false;
  const char* d = name + sizeof prefix - 1;
  std::uint64_t h = 0;
  const char* p = d;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (h > (UINT64_MAX - digit) / 10) return false;
    h = h * 10 + digit;
  }
  // Digits only, at least one, no leading zero: one name per handle.
  if (p == d || (*d == '0' && p - d > 1) || std::strcmp(p, suffix) != 0) return false;
  handle = h;
  return true;
}

int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

FileKind file_kind(const char* name, std::uint64_t& handle) {
  if (name[0] == '.')
    return parse_file_name(name + 1, ".title", handle) ? FileKind::title_temp : FileKind::other;
  if (parse_file_name(name, ".sock", handle)) return FileKind::socket;
  if (parse_file_name(name, ".title", handle)) return FileKind::title;
  if (parse_file_name(name, ".lock", handle)) return FileKind::lock;
  return FileKind::other;
}

bool user_ok(uid_t uid) {
  const PeerCheck check = peer_check.load();
  return check ? check(uid) : uid == geteuid();
}

bool peer_ok(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    log("peer credentials unreadable: %s", std::strerror(errno));
    return false;
  }
  const bool ok = user_ok(cred.uid);
  if (!ok) log("peer of user id %u refused", static_cast<unsigned>(cred.uid));
  return ok;
}

int connect_now(const std::string& path, bool& again) {
  again = false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    log("socket path too long: %s", path.c_str());
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = above_stdio(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd < 0) return -1;
  // A Unix stream socket connects at once or not at all; EAGAIN is a full queue of connections.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    again = e == EAGAIN;
    if (!again) log("connect to %s failed: %s", path.c_str(), std::strerror(e));
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!peer_ok(fd)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int connect_to(const std::string& path, TimePoint deadline) {
  for (;;) {
    bool again = false;
    const int fd = connect_now(path, again);
    if (fd >= 0 || !again) return fd;
    if (sys::now() >= deadline) {
      log("connect to %s failed: the device takes no connection", path.c_str());
      errno = ETIMEDOUT;
      return -1;
    }
    std::this_thread::sleep_for(connect_retry);
  }
}

}  // namespace wire
}  // namespace platform::link
