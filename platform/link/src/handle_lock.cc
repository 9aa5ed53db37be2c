// The lock by which a device program owns its handle.
#include "handle_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire.h"

namespace platform::link::handle_lock {

namespace {

// The bytes a program holds, and those a clean-up holds.
constexpr off_t program_bytes = 2, cleanup_bytes = 1;
// The byte that only a program holds.
constexpr off_t program_byte = 1;

// Why the file of `st` may not serve as a lock file; null when it may.
const char* flaw(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (!wire::user_ok(st.st_uid)) return "it belongs to another user";
  if (st.st_nlink > 1) return "it has more than one link";
  if (st.st_mode & 077) return "others may open it";
  return nullptr;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Taken fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return Taken::failed;
}

}  // namespace

std::string path(const std::string& folder, std::uint64_t handle) {
  return folder + "/vdev-" + std::to_string(handle) + ".lock";
}

Taken Held::take(const std::string& folder, std::uint64_t handle, bool program, std::string* why) {
  release();
  const std::string name = path(folder, handle);
  for (;;) {
    // Held for the program's life, so never on standard input, output or error.
    const int fd = wire::above_stdio(
        open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd < 0)
      return fail(why, name + (errno == ELOOP ? " refused: it is a symbolic link"
                                              : std::string(": ") + std::strerror(errno)));
    struct stat st, now;
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      return fail(why, name + ": " + std::strerror(error));
    }
    if (st.st_nlink == 0) {  // removed since the open: its holder let go of the name
      close(fd);
      continue;
    }
    if (const char* bad = flaw(st)) {
      close(fd);
      return fail(why, name + " refused: " + bad);
    }
    // Made by this process under a mask that took its own rights away: every later open of
    // the name needs them.
    if ((st.st_mode & 0600) != 0600) fchmod(fd, 0600);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_len = program ? program_bytes : cleanup_bytes;
    if (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
      const int error = errno;
      close(fd);
      if (error == EAGAIN || error == EACCES) return Taken::in_use;
      return fail(why, name + ": " + std::strerror(error));
    }
    // Whoever held it before may have removed the name and let go since the open: the lock is
    // the handle's only while the name leads to the file locked.
    const int looked = lstat(name.c_str(), &now) == 0 ? 0 : errno;
    if (!looked && same_file(now, st)) {
      path_ = name;
      fd_ = fd;
      return Taken::taken;
    }
    close(fd);
    if (looked && looked != ENOENT) return fail(why, name + ": " + std::strerror(looked));
  }
}

void Held::release() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

bool held(const std::string& folder, std::uint64_t handle, bool program) {
  const std::string name = path(folder, handle);
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) wire::log("%s cannot be looked at: %s", name.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st;
  struct flock lk {};
  lk.l_type = F_RDLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = program ? program_byte : 0;
  lk.l_len = 1;
  bool locked = false;
  if (fstat(fd, &st) != 0 || fcntl(fd, F_OFD_GETLK, &lk) != 0)
    wire::log("%s cannot be looked at: %s", name.c_str(), std::strerror(errno));
  else
    locked = S_ISREG(st.st_mode) && lk.l_type != F_UNLCK;
  close(fd);
  return locked;
}

}  // namespace platform::link::handle_lock
