// platform/link: the link between the MIDI runtime and device programs, over Unix-domain stream
// sockets in a private folder. A device program runs a `Server`: a listening socket named
// "vdev-<handle>.sock" that takes one connection per side, and beside it its title, published in
// "vdev-<handle>.title", and the lock by which it owns its handle, "vdev-<handle>.lock", for as
// long as it runs. The runtime lists the devices with `enumerate`,
// which reads the titles and asks no program anything, and holds one `ClientLink` per connected
// side. This header is the layer's whole contract; libplatform_link.so implements it.
//
// Frames: four little-endian 32-bit words (code, wparam, lparam, length), then `length` bytes.
// An unknown code is skipped; a length above its code's limit, or a connection that ends inside a
// frame, closes the connection. Every peer must run under the same user id (checked on both ends),
// every write is bounded by `write_limit` without progress, and so is every wait: a peer that
// takes nothing for that long is given up.
//
// Sides: 0 carries MIDI from the device to the runtime, 1 from the runtime to the device.
#ifndef PLATFORM_LINK_H
#define PLATFORM_LINK_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys.h"

namespace platform::link {

using sys::Duration;
using sys::ThreadQueue;
using namespace std::chrono_literals;

// ---- Frames ------------------------------------------------------------------------------

enum Code : std::uint32_t {
  kCopyData = 0x004A,    // wparam: connection id; payload: one system-exclusive message
  kConnect = 0x80D7,     // lparam: the side
  kReply = 0x80D8,       // wparam: connection id or 0; lparam: 1 accepted, 0 refused
  kDisconnect = 0x80D9,  // wparam: connection id; lparam: the side
  kData = 0x80DA,        // wparam: connection id; lparam: up to four MIDI bytes, first lowest
};

inline constexpr std::size_t max_title = 1023;
inline constexpr std::size_t max_copydata = 65535;

struct Frame {
  std::uint32_t code = 0;
  std::uint32_t wparam = 0;
  std::uint32_t lparam = 0;
  std::vector<unsigned char> payload;
};

// ---- Bounds ------------------------------------------------------------------------------

inline constexpr Duration write_limit = 2s;        // a write without progress so long fails
inline constexpr Duration connect_budget = 2050ms;  // CONNECT to REPLY
inline constexpr Duration reply_wait = 2s;          // a device's wait for an acknowledgement

// A reader stops taking frames while its backlog is full, and looks again every
// `backlog_recheck`: a peer that outpaces the reader's consumer waits instead of growing this
// side's memory, and nothing it sent is dropped (a write that waits `write_limit` without progress
// still fails). A `ClientLink`'s backlog is the queue it posts to, full at `max_queued` messages;
// a `Server`'s is per connection: the events that connection's frames caused and the consumer has
// not freed yet, full at `max_queued` of them or `max_queued_bytes` of their payloads. So a
// flooding connection waits alone, and every other is read meanwhile. A system-exclusive message
// of 65535 bytes arrives as 16384 DATA words, which pass through in turns.
inline constexpr std::size_t max_queued = 4096;
inline constexpr std::size_t max_queued_bytes = 1u << 20;
inline constexpr Duration backlog_recheck = 10ms;

// A device's writes never wait: what a peer has not read yet waits in the connection's own
// buffer, and a connection fails when that buffer makes no progress for `write_limit` or grows
// past `max_output` (room for a system-exclusive message of the largest size as DATA words,
// four times over). A connection that holds no side and has sent no whole frame for
// `idle_limit` is closed. So a peer that neither reads nor speaks holds up no other.
inline constexpr std::size_t max_output = 1u << 20;
inline constexpr Duration idle_limit = 5s;

// Connections a device holds at once (its two sides and those that have not become one). At the
// bound, a new connection is taken in place of the one that holds no side and has sent no whole
// frame for the longest time, which is closed; a side is never closed for it.
inline constexpr std::size_t max_connections = 66;

// ---- Folder, log and checks --------------------------------------------------------------

// The link folder: VESMOR_VDEV_DIR when set, else $XDG_RUNTIME_DIR/vesmor-vdev, else
// vesmor-vdev-<uid> in the system's temporary folder.
std::string default_folder();

// Where the layer says why something was refused or dropped: one line per call, without a
// newline, possibly from the layer's own threads, never after `set_log_hook` has replaced the
// hook (so the hook must not call it). Null (the default) drops the lines.
using LogHook = std::function<void(const std::string& line)>;
void set_log_hook(LogHook hook);

// Decides whether a peer's user id (from SO_PEERCRED, or the owner of a published title) is
// acceptable. Null (the default) accepts exactly the effective user id of this process. Tests set it to force a mismatch.
using PeerCheck = bool (*)(uid_t peer);
void set_peer_check(PeerCheck check);

// ---- Runtime side ------------------------------------------------------------------------

struct Device {
  std::uint64_t handle = 0;
  std::string title;
};

// Every device program running in `folder`, with the title it published, in ascending handle
// order. Reads the folder, the titles and whether each handle's lock is held (taking none): it
// waits for no program, so a stopped or hung program is listed as quickly as any (a connect to
// it then times out). A program that ended, however it ended, is not listed, nor is one that has not published its title yet. A title that
// is not a regular file of the user's of at most `max_title` bytes is refused, and so is a
// folder that is missing, a symbolic link, not the user's or writable by others (the log hook
// says why).
std::vector<Device> enumerate(const std::string& folder);

// Why a listing in `folder` can name no device program, whatever runs there, in one line: "link
// folder F does not exist", "link folder F cannot be reached: REASON", the line `enumerate` logs
// when it refuses the folder ("link folder F refused: it is a symbolic link"), or "link folder F
// cannot be read: REASON". Empty when it can be listed. For a host to refuse a folder its user
// named before anything runs.
std::string why_unlistable(const std::string& folder);

enum class ConnectStatus { connected = 0, refused = 1, timed_out = 2 };

// Messages a `ClientLink` posts to its queue: kData (wparam the connection id, lparam the packed
// bytes) for DATA on side 0, and `link_ended` (wparam the id, lparam the side) once when the
// connection ends on its own: end of file, an oversize or broken frame, a failed write.
inline constexpr std::uint32_t link_ended = 0x80DB;

// One side of one device program, seen from the runtime. Not connected until `connect` answers
// `connected`; sends nothing while not connected. The destructor closes without DISCONNECT.
class ClientLink {
 public:
  // `queue` receives the messages above; it must outlive the link.
  ClientLink(std::string folder, ThreadQueue& queue);
  ~ClientLink();
  ClientLink(const ClientLink&) = delete;
  ClientLink& operator=(const ClientLink&) = delete;

  // Connects to device `handle` for `side` (0 or 1) and waits up to `budget` for its REPLY; a
  // connection this link still holds is closed first, and one that a disconnect left lingering
  // on the same side of the same device is waited for before, for as long as it lingers (see
  // `disconnect`), and outside the budget. A refusal or a missed budget closes the connection; a
  // device that cannot be reached at all answers timed_out at once. On success a reader thread
  // serves the connection.
  ConnectStatus connect(std::uint64_t handle, int side, Duration budget = connect_budget);

  bool connected() const;
  std::uint32_t id() const { return id_; }

  // DATA (id, packed); REPLY (0, 1 or 0); COPYDATA (id) with at most `max_copydata` bytes. Each
  // write waits for room at most `write_limit` without progress: room, or fewer bytes waiting
  // unread by the device than at the last look (what it answers meanwhile does not count: it
  // says nothing of what it took). False when not connected or when the write failed, which ends
  // the connection.
  bool send_data(std::uint32_t packed);
  bool send_reply(bool accepted);
  bool send_copydata(std::span<const unsigned char> bytes);
  // Whether the connection ended because a write waited `write_limit` without progress (the
  // device took nothing), not because the device went away.
  bool given_up() const;

  // DISCONNECT (id, side), and the link is free at once. On side 1 the connection then lingers,
  // served by its reader alone (which posts nothing more), until the device closes it, as it
  // does once it has taken all that was sent before; one that takes nothing for `write_limit`
  // (no unsent byte taken) is given up and closed: what it holds unread stays in the device's
  // socket, which the device may still read. Side 0 carries nothing to the device but
  // acknowledgements: it closes at once. Nothing is sent when not connected.
  void disconnect();

 private:
  struct Conn;  // shared with the reader, which keeps it while the connection lingers
  bool send(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
            std::span<const unsigned char> payload = {});
  static void read_loop(std::shared_ptr<Conn> conn);
  // Hands the connection and its reader to the lingering ones; false when the reader ended
  // already or cannot be woken, and the connection is the link's still.
  bool linger();
  void close();

  std::string folder_;
  ThreadQueue& queue_;
  std::uint32_t id_ = 0;
  std::shared_ptr<Conn> conn_;
  std::thread reader_;
};

// Waits until every connection that a disconnect left lingering has closed: all at once, so
// devices that take nothing cost one `write_limit` in all, and one that goes on taking is waited
// for until it has taken everything. Their threads are joined. The end of the process does not
// wait: what the lingering connections still hold is lost unless this is called first.
void wait_lingering();
// Whether a connection that a disconnect left lingering on side `side` of the device `handle` in
// `folder` remains: a `connect` to that side would wait for it first.
bool lingers(const std::string& folder, std::uint64_t handle, int side);

// ---- Device side -------------------------------------------------------------------------

// Events a `Server` posts to its queue, as Message codes; wparam is the side. Each carries a
// payload (empty but for kSysexIn), which counts in its connection's backlog until it is freed.
enum Event : std::uint32_t {
  kConnected = 1,     // lparam: the new connection id (1, 2, 3, ... per server; never 0)
  kRefused = 2,       // a CONNECT refused: the side is taken, or `Answer::refuse`
  kDisconnected = 3,  // DISCONNECT with the side's id, end of file or a failed write
  kShortIn = 4,       // lparam: the packed message of a DATA on side 1
  kSysexIn = 5,       // payload: the bytes of a COPYDATA on side 1
};

// How a server answers a CONNECT for a side. Anything but `accept` is for fakes that play a
// faulty device: `hold` leaves the CONNECT unanswered (for ever, or until `answer_held`).
enum class Answer { accept, refuse, hold };

class Server {
 public:
  struct Options {
    std::string folder;
    std::uint64_t handle = 0;
    std::string title;              // published; cut to `max_title` bytes
    ThreadQueue* events = nullptr;  // receives the Event messages; may be null
    // Called on the server's thread with every frame read, before it is handled (for fakes).
    std::function<void(int side, const Frame&)> frame_seen;  // side -1: not yet connected
  };

  // Checks (or creates, mode 0700) the folder and removes what ended programs left under
  // other handles, each whose lock ("vdev-<handle>.lock") it can take at once (a folder that may
  // not be read, mode 0300, is left as it is). Then it takes its own handle's lock without
  // waiting and holds it for as long as the server lives: held by another program, stopped or
  // not, the start fails at once, "handle in use". With the lock, it removes what a program that
  // ended left under the handle's names, binds and listens under "vdev-<handle>.sock" and
  // publishes the title. No start waits for another program.
  // Null, with `error` set, when that fails.
  static std::unique_ptr<Server> start(Options options, std::string* error);
  // Withdraws the title, closes every connection, stops the thread, removes the socket file and
  // lets go of the handle, removing its lock file: nothing of the program is left.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Publishes `title` in place of the last one before it returns, so the next listing reads it;
  // when that fails (the log hook says why), the last one stays.
  void set_title(std::string title);
  bool connected(int side) const;
  std::uint32_t id(int side) const;

  // A short message as DATA on side 0; then `posted` (when given) and, with `wait`, a wait of up
  // to `reply_wait` for a REPLY. False when side 0 is not connected, the write failed or no
  // REPLY came.
  bool send_short(std::uint32_t packed, bool wait, const std::function<void()>& posted = {});
  // A system-exclusive message from 0xF0 to its first 0xF7 as DATA chunks of four bytes on side
  // 0; with `wait`, one wait after the chunk that holds 0xF7.
  bool send_sysex(std::span<const unsigned char> bytes, bool wait);

  // Seams for fakes.
  void set_answer(int side, Answer answer);
  bool answer_held(int side, bool accept);  // answers a held CONNECT; false when none is held
  // Off: nothing more is read from any connection, from its return on (the server's thread has
  // begun a turn since, which reads nothing).
  void set_reading(bool on);
  bool send_raw(int side, std::span<const unsigned char> bytes);  // any bytes on a side

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The bytes of a frame on the wire; its length word is the payload's size.
std::vector<unsigned char> encode(const Frame& frame);

// A handle for a device program that does not choose one: the process id times 65536 plus a
// sequence number of this process.
std::uint64_t next_handle();

// Packs up to four MIDI bytes into a DATA word, the first in the lowest byte.
std::uint32_t pack(std::span<const unsigned char> bytes);

}  // namespace platform::link

#endif  // PLATFORM_LINK_H
