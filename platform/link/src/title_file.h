// The title a device program publishes beside its socket, "vdev-<handle>.title", so that a
// listing reads it without asking the program anything. The file holds the title's bytes and
// nothing else; it is locked, written whole under a temporary name and renamed into place, so a
// reader sees one title or the next, never a mix. The program holds an open-file-description
// write lock on the file under the name for as long as it runs: the system drops the lock when
// the process ends, however it ends, so a title that nobody holds the lock of is one that a
// program that ended left behind.
#ifndef PLATFORM_LINK_TITLE_FILE_H
#define PLATFORM_LINK_TITLE_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::link::title_file {

// "<folder>/vdev-<handle>.title".
std::string path(const std::string& folder, std::uint64_t handle);

// One program's published title. Not copyable: the lock lives with the descriptor.
class Published {
 public:
  Published() = default;
  ~Published() { withdraw(); }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // Puts `title` in place of the one published (or publishes it first) and holds its lock.
  // False, with `error` set and the title published before left as it was, when that fails.
  bool publish(const std::string& folder, std::uint64_t handle, const std::string& title,
               std::string* error);
  // Removes the file while it is still ours, and lets its lock go.
  void withdraw();

 private:
  std::string path_;
  int fd_ = -1;
  ino_t ino_ = 0;
};

// What reading a published title found.
enum class Found {
  live,     // a running program's title, now in `title`
  ended,    // a title that no program holds: its program ended
  refused,  // not a title this user's programs could have written (logged)
};
Found read(const std::string& path, std::string& title);

// A descriptor of the file under `path` when it is a title that no program holds (what `read`
// answers `ended` for), so that the file judged stays that file while the caller removes it;
// -1 for anything else. `running` tells whether it is a title that a program holds.
int open_ended(const std::string& path, bool& running);

}  // namespace platform::link::title_file

#endif  // PLATFORM_LINK_TITLE_FILE_H
