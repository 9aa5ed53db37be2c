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

bool refuse(const std::string& path, const char* why) {
  wire::log("%s refused: %s", path.c_str(), why);
  return false;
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

}  // namespace

std::string path(const std::string& folder, std::uint64_t handle) {
  return folder + "/vdev-" + std::to_string(handle) + ".title";
}

std::string temp_path(const std::string& folder, std::uint64_t handle) {
  return folder + "/.vdev-" + std::to_string(handle) + ".title";
}

bool Published::publish(const std::string& folder, std::uint64_t handle, const std::string& title,
                        std::string* error) {
  const std::string target = path(folder, handle);
  const std::string temp = temp_path(folder, handle);
  // Whatever a program that ended left under the temporary name goes, a link included: the new
  // file is made afresh, never opened through a name that leads elsewhere.
  unlink(temp.c_str());
  const int fd = wire::above_stdio(
      open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool ok = fd >= 0 && write_all(fd, title);
  int why = ok ? 0 : errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    why = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    why = errno;
  }
  if (!ok) {
    if (error) *error = std::strerror(why);
    unlink(temp.c_str());
    return false;
  }
  path_ = target;
  return true;
}

void Published::withdraw() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  path_.clear();
}

bool read(const std::string& path, std::string& title) {
  // Never blocks: a FIFO put in a title's place is refused once it is open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return refuse(path, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  }
  struct stat st;
  bool found = false;
  if (fstat(fd, &st) != 0)
    refuse(path, std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    refuse(path, "it is not a regular file");
  else if (!wire::user_ok(st.st_uid))
    refuse(path, "it belongs to another user");
  else if (static_cast<std::size_t>(st.st_size) > max_title)
    refuse(path, "it is longer than a title");
  else if (!(found = read_title(fd, static_cast<std::size_t>(st.st_size), title)))
    refuse(path, "unreadable");
  close(fd);
  return found;
}

}  // namespace platform::link::title_file
