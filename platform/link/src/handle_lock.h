// How a device program owns its handle in a link folder: an open file description's write lock
// on "vdev-<handle>.lock", taken without waiting and held for as long as the program runs. The
// system lets it go when the process ends, however it ends, so a handle whose lock nobody holds
// is one whose program ended, and whatever is left under the handle's names may go.
//
// The lock file is a regular file of the user's with one link, that nobody else may open (no
// permission for group or others), never followed through a symbolic link; any other file under
// its name is refused, and the handle's files are then left alone.
//
// A program holds bytes 0 and 1 of the file; a clean-up of a handle that no program owns holds
// byte 0 alone, for the few calls that remove what was left. Byte 0 keeps programs and clean-ups
// of one handle apart; byte 1 tells a listing that a program runs, and not a clean-up.
#ifndef PLATFORM_LINK_HANDLE_LOCK_H
#define PLATFORM_LINK_HANDLE_LOCK_H

#include <cstdint>
#include <string>

namespace platform::link::handle_lock {

// "<folder>/vdev-<handle>.lock".
std::string path(const std::string& folder, std::uint64_t handle);

enum class Taken { taken, in_use, failed };

// The lock of one handle, held or not. Not copyable: the lock lives with the descriptor.
class Held {
 public:
  Held() = default;
  ~Held() { release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Takes the lock of `handle` in `folder`, as its program (`program`) or as a clean-up, without
  // waiting; the file is made when missing. `in_use` when another holds it; `failed`, with `why`
  // set ("F refused: it is a symbolic link", or the system's reason), when the file cannot serve.
  // Taken only once the name still leads to the file locked. Nothing is held before.
  Taken take(const std::string& folder, std::uint64_t handle, bool program, std::string* why);

  // Removes the lock file's name, then lets the lock go: a start that opened the file before
  // and locks it after finds that the name no longer leads to it, and tries again.
  void release();

 private:
  std::string path_;
  int fd_ = -1;
};

// Whether the lock of `handle` is held now: by its program (`program`), or by anyone, a
// clean-up included. Takes no lock, so a start never meets it.
bool held(const std::string& folder, std::uint64_t handle, bool program);

}  // namespace platform::link::handle_lock

#endif  // PLATFORM_LINK_HANDLE_LOCK_H
