// What the client and the server share: frame parsing and writing, bounded socket I/O, folder
// and peer checks, the log.
#ifndef PLATFORM_LINK_WIRE_H
#define PLATFORM_LINK_WIRE_H

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/link.h"

namespace platform::link::wire {

using sys::TimePoint;

// How often a connect to a listener whose queue of connections is full is tried again.
inline constexpr Duration connect_retry = 5ms;

// Milliseconds to `deadline` for poll(), rounded up so that a wait never ends early; at most
// a minute (callers loop).
int poll_ms(TimePoint deadline);

// Writes one line to the log hook, printf-style.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The bytes of one frame.
std::vector<unsigned char> encode(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
                                  std::span<const unsigned char> payload);

// Frames out of a byte stream. Bytes are fed as they arrive; `next` answers whole frames and
// skips frames of unknown codes. A header whose length is above its code's limit breaks the
// stream for good, before any room is made for the payload.
class FrameParser {
 public:
  enum class Status { need_more, frame, broken };
  void feed(const unsigned char* bytes, std::size_t n);
  Status next(Frame& out);
  // The bytes the frame begun in the buffer still lacks; 0 when none is begun.
  std::size_t missing() const;

 private:
  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0;
  bool broken_ = false;
};

// What reading a socket gave: some bytes (fed to the parser), nothing yet, or the end (end of
// file or an error). A read takes a kilobyte, no more than `frames` short frames (at least one),
// or the rest of a longer frame under way.
enum class ReadResult { bytes, nothing, ended };
ReadResult read_some(int fd, FrameParser& parser, std::size_t frames = SIZE_MAX);

// Waits until `parser` holds a frame, reading `fd` until `deadline`.
enum class WaitResult { frame, ended, timed_out };
WaitResult wait_frame(int fd, FrameParser& parser, Frame& out, TimePoint deadline);

// What `fd` holds sent and not yet read by its peer, in the kernel's count; -1 when it does not
// say.
int unsent(int fd);

// Writes `n` bytes, waiting for room at most `write_limit` in all; false on an error or
// time-out (errno ETIMEDOUT). `write_frame` writes one frame so. With `while_taken`, the wait goes on as long as
// the peer takes what was sent: each `write_limit` in which fewer bytes came to wait unsent, or
// more of the write went out, gives it another (a peer that reads slowly but steadily).
bool write_bytes(int fd, const unsigned char* bytes, std::size_t n, bool while_taken = false);
bool write_frame(int fd, std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
                 std::span<const unsigned char> payload = {}, bool while_taken = false);

// Whether `folder` may hold link sockets: a real folder (not a symbolic link) owned by the
// effective user and writable by nobody else. With `create`, a missing folder is made with mode
// 0700 first. Logs why not.
bool folder_usable(const std::string& folder, bool create);
// Why a folder whose lstat is `st` may not hold link sockets ("is a symbolic link", ...); null
// when it may.
const char* folder_flaw(const struct stat& st);

// "<folder>/vdev-<handle>.sock"; and the handle of a file name "vdev-<handle><suffix>" (false for
// other names), ".sock" for a socket, ".title" for a published title.
std::string socket_path(const std::string& folder, std::uint64_t handle);
bool parse_file_name(const char* name, const char* suffix, std::uint64_t& handle);
// What a file name of a link folder names, and the handle whose program it belongs to:
// "vdev-<handle>" followed by ".sock", ".title" or ".lock", or ".vdev-<handle>.title", a title
// being written. `other` for other names.
enum class FileKind { other, socket, title, title_temp, lock };
FileKind file_kind(const char* name, std::uint64_t& handle);

// Connects a non-blocking stream socket to `path` without waiting, and checks the peer's user
// id. -1 (errno set) when that fails: `again` tells a listener whose queue of connections is
// full (worth another try) from a failure (the reason logged).
int connect_now(const std::string& path, bool& again);

// `connect_now`, tried again while the listener's queue is full, at most until `deadline`.
int connect_to(const std::string& path, TimePoint deadline);

// `fd`, or a duplicate of it above standard error when it is one of descriptors 0 to 2 (then
// closed): a program that closed those may still write to them, and its writes must not land in
// a file of the link. -1, with errno set and `fd` closed, when no duplicate can be made.
int above_stdio(int fd);

// Whether `uid` is an acceptable peer's user id (see `set_peer_check`).
bool user_ok(uid_t uid);

// Whether the peer of a connected socket runs under an acceptable user id (logs why not).
bool peer_ok(int fd);

}  // namespace platform::link::wire

#endif  // PLATFORM_LINK_WIRE_H
