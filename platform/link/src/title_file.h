// The title a device program publishes beside its socket, "vdev-<handle>.title", so that a
// listing reads it without asking the program anything. The file holds the title's bytes and
// nothing else; it is written whole under a temporary name, ".vdev-<handle>.title", and renamed
// into place, so a reader sees one title or the next, never a mix. Only the program that holds
// the handle's lock (handle_lock.h) writes or removes them; whether a title is a running
// program's is that lock's to say.
#ifndef PLATFORM_LINK_TITLE_FILE_H
#define PLATFORM_LINK_TITLE_FILE_H

#include <cstdint>
#include <string>

namespace platform::link::title_file {

// "<folder>/vdev-<handle>.title", and the name the next title is written under.
std::string path(const std::string& folder, std::uint64_t handle);
std::string temp_path(const std::string& folder, std::uint64_t handle);

// One program's published title.
class Published {
 public:
  Published() = default;
  ~Published() { withdraw(); }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // Puts `title` in place of the one published (or publishes it first). False, with `error`
  // set and the title published before left as it was, when that fails.
  bool publish(const std::string& folder, std::uint64_t handle, const std::string& title,
               std::string* error);
  // Removes the file.
  void withdraw();

 private:
  std::string path_;
};

// Reads the title under `path`: false when there is none, or when the file is not one this
// user's programs could have written (a symbolic link, not a regular file, another user's, longer
// than a title; the log says why).
bool read(const std::string& path, std::string& title);

}  // namespace platform::link::title_file

#endif  // PLATFORM_LINK_TITLE_FILE_H
