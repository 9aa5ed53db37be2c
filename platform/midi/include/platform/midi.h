// platform/midi: the MIDI ports of the runtime. Ports are listed and opened through one backend,
// chosen once per process on first use: JACK (over libjack) or ALSA (through RtMidi), or the
// loopback backend, which keeps its ports inside the process.
// This header is the layer's whole contract; libplatform_midi.so implements it.
//
// Messages. A short message is 1 to 3 bytes, packed as status + first data byte * 256 + second
// data byte * 65536; its length follows its status byte (`short_length`). A system exclusive
// message runs from 0xF0 to 0xF7 and is at most `max_sysex` bytes when it reaches a listener.
//
// Input contract: listener calls come from the port's own delivery thread (or, for an immediate
// listener, from the thread that received the bytes), in arrival order; none before `start`, none
// after `stop` returns. Only whole messages that begin with a status byte are
// delivered, each in one call, never split. Bytes that make no such message are dropped with a
// line to the log hook: data bytes without a status byte (there is no running status), a short
// message cut short, undefined status bytes, a system exclusive message that another status
// byte ends before its 0xF7, and one of which the backend lost a piece. Of a system exclusive
// message longer than `max_sysex` the first `max_sysex` bytes are delivered when its 0xF7 arrives
// and the rest is dropped (one line). Real-time bytes are messages of their own, also when they
// arrive inside another message.
#ifndef PLATFORM_MIDI_H
#define PLATFORM_MIDI_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/sys.h"

namespace platform::midi {

// ---- Results -----------------------------------------------------------------------------

// Error texts of the layer.
inline constexpr const char* bad_device_id = "bad device id";
inline constexpr const char* device_already_allocated = "device already allocated";
inline constexpr const char* backend_not_available = "midi backend not available";
inline constexpr const char* io_error = "midi i/o error";

// The outcome of an operation: success, or a failure with its text.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string text) { return Status(std::move(text)); }

  bool ok() const { return !failed_; }
  const std::string& error() const { return text_; }  // empty on success

 private:
  explicit Status(std::string text) : failed_(true), text_(std::move(text)) {}
  bool failed_ = false;
  std::string text_;
};

// ---- Messages ----------------------------------------------------------------------------

inline constexpr std::size_t max_sysex = 65535;

// The length of a short message with this status byte: 3 for notes, key pressure, controls,
// pitch bend and song position; 2 for program change, channel pressure, time code and song
// select; 1 for tune request and the real-time bytes 0xF8, 0xFA, 0xFB, 0xFC, 0xFE; 0 for a
// data byte, system exclusive (0xF0, 0xF7) and the undefined 0xF4, 0xF5, 0xF9, 0xFD, 0xFF.
unsigned short_length(unsigned char status);

// The bytes of a packed short message, `short_length` of its status long (empty when 0).
std::vector<unsigned char> unpack(std::uint32_t packed);

// ---- Times ------------------------------------------------------------------------------

// When a message arrived at an input port, as a mark on the backend's own clock (JACK: the frame
// of its event), or `no_time` where the backend keeps none. The mark travels with the message
// and with what the message causes, so that an output of the same backend can keep the timing
// (see OutputPort); elsewhere it means nothing.
using Time = std::uint64_t;
inline constexpr Time no_time = 0;

// ---- Log hook ----------------------------------------------------------------------------

// Receives each line the layer writes (ending in "\n"), from whatever thread writes it. Calls
// are serialised; a hook must not set the hook.
using LogHook = std::function<void(std::string_view line)>;
void set_log_hook(LogHook hook);  // an empty hook drops the lines (the default)
// Writes a line to the hook, formatted printf-style; for the layer and its backends.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Input ports -------------------------------------------------------------------------

// What an input port delivers to. Both calls come from the port's delivery thread, or, when the
// listener is immediate, from the backend's thread that received the bytes.
class Listener {
 public:
  virtual ~Listener() = default;
  // Whether the port may call this listener on the thread that received the bytes, with no
  // delivery thread between: for a listener whose calls only hand the message on, never wait and
  // never call into the port. Asked once, when the port is made.
  virtual bool immediate() const { return false; }
  // A short message of `length` bytes (1 to 3), packed, that arrived at `time`.
  virtual void short_message(std::uint32_t packed, unsigned length, Time time) = 0;
  // A system exclusive message, 0xF0 first, at most `max_sysex` bytes; its time is that of the
  // piece that ended it.
  virtual void long_message(std::vector<unsigned char> message, Time time) = 0;
};

// An open input port. A backend makes it and feeds it the bytes the port receives; the port
// parses them into messages and delivers these on a thread of its own while it is started.
class InputPort {
 public:
  // `close` is called once, by the destructor: after it returns the backend calls `receive` no
  // more. `connect`, when given, is called once, at the first `start`, after the port delivers:
  // a backend whose peer sends as soon as it is connected connects there, so that nothing the
  // peer sends first is lost. The listener must outlive the port.
  InputPort(Listener& listener, std::function<void()> close, std::function<void()> connect = {});
  InputPort(const InputPort&) = delete;
  InputPort& operator=(const InputPort&) = delete;
  // Stops, closes the backend's side and ends the delivery thread. Not from a listener call.
  ~InputPort();

  // Deliver from now on (and connect, the first time). Bytes received while stopped are dropped.
  void start();
  // Deliver nothing more: when `stop` returns no listener call is running (unless `stop` is
  // called from one) and none follows until the next `start`.
  void stop();

  // Backend side: bytes as the port received them at `time`, from any thread. A short message
  // must come whole in one call; a system exclusive message may come in pieces over several calls.
  void receive(std::span<const unsigned char> bytes, Time time = no_time);
  // Backend side: bytes the port received before those of the next `receive` were lost (the
  // backend had no room for them). The system exclusive message under way is dropped whole, with
  // a line to the log hook, and the parse waits for the next status byte: no message is ever
  // built of pieces from both sides of a loss.
  void lost();

 private:
  class Parse;
  void deliver_loop();
  // Delivers a parsed message: at once to an immediate listener, else queued to the delivery
  // thread, stamped with the current run.
  void push(sys::Message m);
  void call_listener(sys::Message& m);

  Listener& listener_;
  std::function<void()> close_;
  std::function<void()> connect_;  // emptied once called
  const bool immediate_;  // the listener is called on the receiving thread, under `state_m_`
  std::mutex state_m_;  // guards started_, run_ and the parse state
  bool started_ = false;
  std::uint64_t run_ = 0;  // counts starts: a message queued in one run is not delivered in another
  std::unique_ptr<Parse> parse_;
  std::mutex call_m_;  // held around each listener call, so that `stop` can wait for one
  sys::ThreadQueue queue_;
  std::thread thread_;  // the delivery thread; none for an immediate listener
};

// ---- Output ports ------------------------------------------------------------------------

// An open output port. Writes are synchronous, from any thread, each message whole, and leave
// in the order written. A message given the time of a message that came in through the same
// backend leaves one period after that time, at the same place in the period, when it is written
// in time for it; a message written later than that, or with `no_time`, leaves as soon as the
// backend can (JACK: at the start of the next period it writes). Backends that keep no time
// write every message at once.
class OutputPort {
 public:
  virtual ~OutputPort() = default;
  // Writes a short message; system reset (0xFF) is one byte. Fails with `io_error` (and a log
  // line) when its status byte gives it no length, or when the port fails.
  Status short_msg(std::uint32_t packed, Time time = no_time);
  // Writes a system exclusive message. Fails with `io_error` (and a log line) unless it runs from
  // 0xF0 to 0xF7, when it is longer than `longest`, or when the port fails.
  Status long_msg(std::span<const unsigned char> bytes, Time time = no_time);
  // Writes a short message like `short_msg` when the port takes it without waiting (for room,
  // for another writer or for a peer), into `status`: true. False, with nothing written and
  // `status` untouched, when the write would wait; the caller then writes it with `short_msg`
  // from a thread that may wait. A port keeps the order of the messages it took either way.
  bool short_msg_at_once(std::uint32_t packed, Time time, Status& status);
  // The longest message the port takes whole. JACK: the largest event a port's buffer holds
  // (32,720 bytes with the usual 32 KiB buffer); ALSA: `max_sysex`; loopback: any length.
  virtual std::size_t longest() const { return max_sysex; }

 protected:
  // Writes one checked, whole message to the port.
  virtual Status write(std::span<const unsigned char> message, Time time) = 0;
  // Writes one checked, whole message when that needs no wait: false, writing nothing, when it
  // would wait. By default every write may wait.
  virtual bool write_at_once(std::span<const unsigned char> message, Time time, Status& status);
};

// ---- Backends ----------------------------------------------------------------------------

enum class Direction { in, out };

template <class Port>
struct Opened {
  std::unique_ptr<Port> port;  // null on failure
  Status status;
};

// A source of ports. Ids are indexes in the backend's current list of each direction, which is
// read again at each listing and each open: a port that comes or goes in between shifts them.
// `device` names the logical device that opens a port; a backend whose ports show in a graph
// names its own end of the connection after it ("dev3 in", "dev3 out").
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<std::string> port_names(Direction direction) = 0;
  // An input port can be open once at a time: a second open fails with
  // `device_already_allocated`. A bad index fails with `bad_device_id`.
  virtual Opened<InputPort> open_in(unsigned index, Listener& listener, std::string_view device) = 0;
  // An output port can be open any number of times.
  virtual Opened<OutputPort> open_out(unsigned index, std::string_view device) = 0;
  // See `raise_to_real_time`; by default the thread runs as it is.
  virtual void raise_to_real_time(pthread_t, std::string_view) {}
};

// Choosing the backend. Before first use a host may give a setting (which overrides the
// environment variable VESMOR_MIDI) or install a backend of its own; at first use the layer takes
// the installed backend, else the setting, else VESMOR_MIDI, else "auto". Settings:
//   auto                                  JACK when a server answers (none is started for it),
//                                         else ALSA when the sequencer opens, else the loopback
//                                         backend with no ports; traced as "midi backend: NAME"
//   jack, alsa                            that backend; when it cannot start, no ports, the
//                                         trace "midi backend NAME is not available" and the
//                                         choice fails with `backend_not_available`
//   loopback[:in=N,out=M][,wire]          N input and M output loopback ports (0 to 256 each);
//                                         `wire` feeds what output k writes into input k
// An unknown setting fails with "unknown midi backend SETTING; valid settings: auto, jack, alsa,
// loopback[:in=N,out=M][,wire]"; a loopback setting with a count beyond 0 to 256 with
// "loopback port count out of range (0 to 256): OPTION", and one with another option with
// "unknown loopback option OPTION" ("empty loopback option" for an empty one); after first use
// both fail with "midi backend already chosen".
//
// JACK: the process is one client, "vesmor-<pid>", opened at the first listing or opening and
// closed when its last port closes (or at exit); each open port is a port of it, named after its
// device ("dev3 in", "dev3 out"), and an input is connected to its peer at its first `start`.
// ALSA: each port is a client of its own, "vesmor-<pid>". Listings give other clients' ports by
// the backend's full names and leave out the process's own, so that a device is never wired into
// the runtime itself. What libjack and alsa-lib would write to standard error goes to the log
// hook. A write to a port that is gone, or longer than the port takes whole (`longest`), fails
// with `io_error`.
Status choose(std::string_view setting);
Status install(std::unique_ptr<Backend> backend);
// Makes the choice now (if not yet made) and answers its outcome.
Status backend_status();

// Through the chosen backend; when the choice failed, no ports and its error.
std::vector<std::string> port_names(Direction direction);
Opened<InputPort> open_in(unsigned index, Listener& listener, std::string_view device = "vesmor");
Opened<OutputPort> open_out(unsigned index, std::string_view device = "vesmor");

// Called once when the chosen backend's server goes away (JACK: the server shuts the process's
// client down), with the backend's name: every port open on it has failed, its writes fail with
// `io_error` and its inputs receive nothing more. The call comes from a thread of the backend's,
// and must neither wait nor call into the layer. An empty hook (the default) is not called.
using FailureHook = std::function<void(std::string_view backend)>;
void set_failure_hook(FailureHook hook);

// Gives `thread`, one that delivers what an input of the chosen backend receives (a worker that
// runs a script's callbacks, named `name` in the trace), the real-time scheduling of the
// backend's own threads, where it has one: JACK with a server that runs real time, just below
// the server's priority. Traced either way; where the backend has none, the server does not run
// real time or the system refuses, the thread runs as it is.
void raise_to_real_time(pthread_t thread, std::string_view name);

// Events that inputs dropped because they came faster than the process took them (JACK: an
// input's ring held no room for them), since the process began; each drop is also traced, and
// the first told to the warning hook.
std::uint64_t input_drops();

// Periods in which the backend's server ran no cycle of the process while one of its inputs
// listened (JACK: had a connection, to its peer or one made by hand), so that what they
// received then may be lost, since the process began. JACK: a cycle's frame time came more than
// one period after the last one the process's client saw (a server that woke late skips frames
// too, and counts alike); a gap while the client only lists or its inputs are still being opened
// and connected loses nothing and is not counted. Each counted gap is traced, and a system exclusive message under
// way across any gap is dropped whole, as after a drop.
std::uint64_t missed_cycles();
// Receives the lines a person should see even where the trace is not shown: the first drop of
// input and the first gap of missed cycles (later ones are only traced). Calls are serialised;
// an empty hook (the default) drops the lines.
void set_warning_hook(LogHook hook);

// Forgets the choice, the setting, the installed backend, the log, failure and warning hooks
// (the next drop and missed cycle are told to the warning hook again), so that the next use
// chooses again; loopback ports still open fail their writes with `io_error` from then on. For
// tests: ports of an installed backend must be closed first.
void reset();

// ---- Loopback test hooks -----------------------------------------------------------------
// They act on the chosen backend and fail with `backend_not_available` unless it is loopback.
namespace loopback {

// Hands `bytes` to input `in` as a message the port received (dropped unless the input is open
// and started). Fails with `bad_device_id` for an index outside the list.
Status inject(unsigned in, std::span<const unsigned char> bytes);

struct Written {
  std::vector<unsigned char> bytes;
  sys::TimePoint time;  // when the write happened
};
// The messages written to output `out` since the backend was chosen, oldest first, from the
// `from`th (counted from 0) on.
std::vector<Written> output_log(unsigned out, std::size_t from = 0);
// Waits until output `out` has logged at least `count` messages: false when `timeout` passes first.
bool wait_for_output(unsigned out, std::size_t count, sys::Duration timeout);

}  // namespace loopback

}  // namespace platform::midi

#endif  // PLATFORM_MIDI_H
