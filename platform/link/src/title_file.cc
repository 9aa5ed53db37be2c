// The published title: written by its program, read by listings.
#include "title_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire.h"

namespace platform::link::title_file {

namespace {

// How often a reader opens a title again that its program replaced while it looked.
constexpr int max_replaced = 8;

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Locks the whole file of `fd` for writing, as an open file description's lock: it conflicts
// with every other description, this process's own included, and goes when the last descriptor
// of this one closes.
bool hold(int fd) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lk) == 0;
}

// Whether some other open file description holds a lock on the file of `fd`; false also when
// the question fails.
bool held(int fd, bool& failed) {
  struct flock lk {};
  lk.l_type = F_RDLCK;
  lk.l_whence = SEEK_SET;
  failed = fcntl(fd, F_OFD_GETLK, &lk) != 0;
  return !failed && lk.l_type != F_UNLCK;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Found refuse(const std::string& path, const char* why) {
  wire::log("%s refused: %s", path.c_str(), why);
  return Found::refused;
}

// Reads the title of an open, checked file of `size` bytes.
bool read_title(int fd, std::size_t size, std::string& title) {
  title.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t r = pread(fd, title.data() + done, size - done, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// One look at the title under `path`: `replaced` when the file opened was let go because
// another took its name meanwhile. With `keep`, the descriptor of a title found ended is left
// open there instead of closed.
Found read_once(const std::string& path, std::string& title, bool& replaced, int* keep = nullptr) {
  replaced = false;
  // Never blocks: a FIFO put in a title's place is refused once it is open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Found::ended;
    return refuse(path, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  }
  struct stat st;
  bool failed = false;
  Found found = Found::refused;
  if (fstat(fd, &st) != 0)
    refuse(path, std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    refuse(path, "it is not a regular file");
  else if (!wire::user_ok(st.st_uid))
    refuse(path, "it belongs to another user");
  else if (static_cast<std::size_t>(st.st_size) > max_title)
    refuse(path, "it is longer than a title");
  else if (held(fd, failed))
    found = read_title(fd, static_cast<std::size_t>(st.st_size), title) ? Found::live
                                                                         : refuse(path, "unreadable");
  else if (failed)
    refuse(path, std::strerror(errno));
  else {
    // Nobody holds it: its program ended, unless a newer title took the name meanwhile (its
    // program renames the next one into place before it lets this one go).
    struct stat now;
    replaced = lstat(path.c_str(), &now) == 0 && !same_file(now, st);
    found = Found::ended;
    if (keep && !replaced) {
      *keep = fd;
      return found;
    }
  }
  close(fd);
  return found;
}

}  // namespace

std::string path(const std::string& folder, std::uint64_t handle) {
  return folder + "/vdev-" + std::to_string(handle) + ".title";
}

bool Published::publish(const std::string& folder, std::uint64_t handle, const std::string& title,
                        std::string* error) {
  const std::string target = path(folder, handle);
  const std::string temp = folder + "/.vdev-" + std::to_string(handle) + "-" +
                           std::to_string(getpid()) + ".title";
  unlink(temp.c_str());
  // Locked before it is written, so that start-up clean-up sees a temporary that is being
  // written as held (until then, its process id tells it apart from one whose program ended).
  const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  if (fd < 0 || !hold(fd) || !write_all(fd, title) || fstat(fd, &st) != 0 ||
      rename(temp.c_str(), target.c_str()) != 0) {
    if (error) *error = std::strerror(errno);
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    return false;
  }
  // The new title holds the name now; the old one, unnamed, may go.
  if (fd_ >= 0) close(fd_);
  path_ = target;
  fd_ = fd;
  ino_ = st.st_ino;
  return true;
}

void Published::withdraw() {
  if (fd_ < 0) return;
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && st.st_ino == ino_) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

Found read(const std::string& path, std::string& title) {
  bool replaced = true;
  for (int i = 0; i < max_replaced && replaced; ++i) {
    const Found found = read_once(path, title, replaced);
    if (!replaced) return found;
  }
  return refuse(path, "it is replaced faster than it can be read");
}

int open_ended(const std::string& path, bool& running) {
  std::string title;
  bool replaced = false;
  int fd = -1;
  running = read_once(path, title, replaced, &fd) == Found::live;
  return fd;
}

}  // namespace platform::link::title_file
