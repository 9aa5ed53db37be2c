// platform/midi, inside the library: the pieces of the JACK backend. The process is one JACK
// client; every open port of the layer is a port of it, served by the client's process callback:
// an input hands each event, stamped with its frame, to its InputPort; an output writes what its
// queue holds for the cycle into the port's buffer.
#ifndef PLATFORM_MIDI_JACK_H
#define PLATFORM_MIDI_JACK_H

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "backends.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::midi::jack {

// ThreadSanitizer sees neither the barriers with which libjack's ring buffer hands what one side
// wrote to the other, nor the futexes in shared memory through which the server runs the process
// cycles that write a port's buffer and read it in turn: each hand-off is told to it, by the
// address of what is handed over (the ring's write index for what was written, its read index
// for the room freed; `cycle_order` from one cycle to the next). Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
inline void hand_over(const volatile void* what) { __tsan_release(const_cast<void*>(what)); }
inline void take_over(const volatile void* what) { __tsan_acquire(const_cast<void*>(what)); }
#else
inline void hand_over(const volatile void*) {}
inline void take_over(const volatile void*) {}
#endif

// Process threads of this process's clients, at the beginning and the end of each cycle: a
// cycle takes over what the cycles before it wrote into the ports' buffers, whichever client
// ran them.
inline char cycle_order;
inline void cycle_begins() { take_over(&cycle_order); }
inline void cycle_ends() { hand_over(&cycle_order); }

// A ring of libjack's with one writer and one reader. Under ThreadSanitizer this side copies its
// bytes itself, so that each hand-off is told (see hand_over) after the copy and before libjack
// moves the index that shows it to the other side; elsewhere libjack copies them, which costs
// less.
//
// Writer: puts `size` bytes, for which `jack_ringbuffer_write_space` said there is room.
// Reader: copies the first `size` bytes the ring holds into `to` and, when `take`, takes them
// out; false, taking nothing, when it holds fewer.
// Reader: takes out the first `size` bytes, which the ring holds.
#if defined(__SANITIZE_THREAD__)
void ring_write(jack_ringbuffer_t* ring, const void* bytes, std::size_t size);
bool ring_read(jack_ringbuffer_t* ring, void* to, std::size_t size, bool take = true);
void ring_skip(jack_ringbuffer_t* ring, std::size_t size);
#else
inline void ring_write(jack_ringbuffer_t* ring, const void* bytes, std::size_t size) {
  jack_ringbuffer_write(ring, static_cast<const char*>(bytes), size);
}
inline bool ring_read(jack_ringbuffer_t* ring, void* to, std::size_t size, bool take = true) {
  if (!take) return jack_ringbuffer_peek(ring, static_cast<char*>(to), size) == size;
  if (jack_ringbuffer_read_space(ring) < size) return false;
  jack_ringbuffer_read(ring, static_cast<char*>(to), size);
  return true;
}
inline void ring_skip(jack_ringbuffer_t* ring, std::size_t size) {
  jack_ringbuffer_read_advance(ring, size);
}
#endif

// The time mark of a frame: JACK's frame times are 32 bits wide (and wrap); bit 32 is set, so
// that no mark is `no_time`.
inline Time mark(jack_nframes_t frame) { return (Time{1} << 32) | frame; }

// The queue of one output port: one writer at a time puts whole messages in, each with its time;
// the process callback takes out those due in its cycle.
class Queue {
 public:
  // A queue that takes a message of `longest` bytes whole (and more bytes when it rounds up).
  explicit Queue(std::size_t longest);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // The longest message the queue takes whole.
  std::size_t longest() const;
  // The longest event the port's buffer took in the last cycle, once cleared
  // (jack_midi_max_event_size); 0 before the first cycle.
  std::size_t room() const { return room_.load(std::memory_order_relaxed); }
  // Whether a message of `size` bytes fits now.
  bool has_room(std::size_t size) const;
  // Queues a message that `has_room` said fits.
  void put(std::span<const unsigned char> message, Time time);
  bool empty() const;

  // Process thread: clears `buffer` and writes into it, in order, the queued messages due in the
  // cycle of `frames` frames that begins at frame `start`: a message with a time leaves one
  // period after it, at the same offset, or at once when that is past; one without, at once. A
  // message due later, or that the buffer has no room left for, waits with all behind it.
  void drain(void* buffer, jack_nframes_t start, jack_nframes_t frames);

 private:
  jack_ringbuffer_t* const bytes_;  // each message after its length word
  jack_ringbuffer_t* const times_;  // the time of each message, in the same order
  std::atomic<std::size_t> room_{0};
};

// The events one input port received, from the process callback to the input thread: a
// single-producer, single-consumer ring allocated when the port opens, so that a cycle only
// copies bytes. An event that does not fit is dropped and counted, and the port hears of the
// loss before the next event that fits (InputPort::lost), so that no message is built across it;
// so it does after cycles the client missed (`gap`).
class InputRing {
 public:
  InputRing();
  ~InputRing();
  InputRing(const InputRing&) = delete;
  InputRing& operator=(const InputRing&) = delete;

  // Room for 8 cycles that each carry a 4,096-byte system exclusive message and 1,024 short
  // messages: an input thread that a loaded machine holds up for a while loses nothing.
  static constexpr std::size_t kBytes = 262144;

  // Process thread: copies the event of `size` bytes received at `frame`; false, counting it as
  // dropped, when the ring has no room for it.
  bool put(const unsigned char* bytes, std::size_t size, jack_nframes_t frame);
  // Process thread: events may have come in cycles the client missed; the port hears of the
  // loss before the next event.
  void gap() { after_loss_ = true; }
  // Input thread: hands each event in the ring to `port`, in order, as received at its frame.
  void take(InputPort& port);
  // Input thread: the events dropped since the last call.
  std::uint64_t newly_dropped();

 private:
  jack_ringbuffer_t* const ring_;     // each event after its head (jack_in.cc), then its bytes
  std::vector<unsigned char> event_;  // the input thread's copy of the event it hands on
  std::atomic<std::uint64_t> dropped_{0};
  bool after_loss_ = false;     // process thread: an event was lost since the last one put
  std::uint64_t reported_ = 0;  // the drops `newly_dropped` answered so far
};

// The cycles a client was given, by their first frames, to find those it missed: the server
// ran a cycle without it when the next one it sees begins more than one period after the last.
// Process thread only.
class CycleClock {
 public:
  // The cycles missed before the one of `frames` frames that begins at frame `start`; none
  // before the first cycle seen.
  std::uint64_t missed(jack_nframes_t start, jack_nframes_t frames);

 private:
  jack_nframes_t last_start_ = 0;
  jack_nframes_t last_frames_ = 0;  // 0 before the first cycle
};

// Of the cycles a client missed, those in which an open input may have lost what its peer
// sent: the gaps that follow a cycle in which an input listened (had a connection, its own to
// its peer or one a user made by hand). A client that only lists, or whose inputs are still
// being opened and connected, loses nothing in a gap: no peer reaches it yet. Process thread
// only.
class InputGaps {
 public:
  // Of the `missed` cycles before this one (CycleClock::missed), those that count as input
  // maybe lost; `listening` says whether an input listens in this cycle.
  std::uint64_t lost(std::uint64_t missed, bool listening);

 private:
  bool listened_ = false;  // an input listened in the last cycle seen
};

// One port of the client as the process callback serves it: an input copies its events into
// `ring` for `input`, an output drains `queue`; an output with neither, closed but still
// registered (PortList::remove), has its buffer cleared. `listening` holds while the input has
// a connection, whoever made it and whenever: its own connect to its peer, a user's by hand, or
// a patchbay's made as the port appeared (PortList::connection).
struct Port {
  jack_port_t* port = nullptr;
  InputPort* input = nullptr;
  InputRing* ring = nullptr;
  Queue* queue = nullptr;
  std::atomic<bool> listening{false};
};

// The ports the process callback serves, published without a lock: a change swaps in a new
// array, which the callback reads from its next cycle on, and frees the old one once no cycle
// reads it. The callback never waits for a change, and a change waits only for a cycle under
// way, which takes no lock and never waits.
class PortList {
 public:
  PortList() = default;
  ~PortList() { delete published_.load(); }
  PortList(const PortList&) = delete;
  PortList& operator=(const PortList&) = delete;

  // Process thread: the ports of this cycle, until `leave`.
  const std::vector<Port*>& enter();
  void leave();

  // Other threads: from the next cycle on the callback serves `port` too, or no longer; once
  // `remove` returns, no cycle touches `port`. An input added listens at once when
  // connections to it were made before. An output removed stays registered, and a buffer left
  // unread every cycle would replay its last events to its connections: the callback clears it
  // each cycle until an output of that JACK port is added or it is forgotten.
  void add(Port* port);
  void remove(Port* port);
  // Other threads: the callback no longer clears the buffer of the closed output `port`, which
  // is to be unregistered.
  void forget(jack_port_t* port);
  // libjack's notification thread: the connection from the port `peer` to the client's input
  // `port` was made (`made`) or broken. The input, served or not yet, listens while it has one.
  void connection(jack_port_t* port, jack_port_id_t peer, bool made);

 private:
  void publish(std::vector<Port*> ports);  // `change_m_` is held
  std::list<Port>::iterator closed(jack_port_t* port);  // `change_m_` is held
  bool connected(jack_port_t* port) const;  // `change_m_` is held

  friend struct RealTimeProbe;  // the real-time test holds `change_m_`
  std::mutex change_m_;  // serialises changes and `connection`; never taken by the process callback
  std::atomic<const std::vector<Port*>*> published_{new std::vector<Port*>};
  std::atomic<bool> reading_{false};  // a cycle reads the array it took from `published_`
  // The connections into the client's inputs, each as {input, peer}, as the client is told of
  // them: also those made between an input's registration and its being served (a patchbay
  // that connects a port as it appears), which the input's own connect then finds made.
  std::set<std::pair<jack_port_t*, jack_port_id_t>> inbound_;
  std::list<Port> closed_;  // closed outputs whose buffers are cleared; `change_m_` guards it
};

// The client's input thread: woken by a cycle that put events in an input's ring, it hands
// them to their input ports, whose parse and delivery run there, and traces drops and the
// cycles the client missed.
class InputThread {
 public:
  InputThread();
  ~InputThread();  // ends the thread
  InputThread(const InputThread&) = delete;
  InputThread& operator=(const InputThread&) = delete;

  // Process thread: wakes the thread; never waits.
  void wake();
  // Process thread: the server gave the client no cycle for `cycles` periods, whose input may
  // be lost; the thread reports it when next woken. Never waits.
  void missed(std::uint64_t cycles);
  pthread_t native_handle() { return thread_.native_handle(); }
  // Other threads: the thread takes from `port`'s ring from now on, or no longer; once
  // `remove` returns the thread does not touch the port.
  void add(Port* port);
  void remove(Port* port);

 private:
  void run();
  void take_all();  // `m_` is held
  void report_missed();

  friend struct RealTimeProbe;  // the gap test reads `missed_`
  std::atomic<std::uint64_t> missed_{0};  // cycles missed so far
  std::uint64_t reported_missed_ = 0;     // those `report_missed` told of

  sem_t wakes_;
  std::atomic<bool> ending_{false};
  std::mutex m_;  // guards `ports_`; held while the thread takes from the rings
  std::vector<Port*> ports_;
  std::thread thread_;
};

// Keeps libjack's notification thread out of the client's list of ports while a port is taken
// out of it (Client::retire). The list is walked only in a notification of a latency
// recomputation, which the server sends and then waits for the answer to, sending nothing else;
// the client's latency callback runs at the end of each such walk. The notification thread is
// held there while another thread unregisters the port, and let go once that thread waits for
// the server's answer: libjack has taken the port out of the list by then.
class WalkGate {
 public:
  // Unregistering thread: the next latency callback holds the notification thread.
  void want();
  // Unregistering thread: waits until the notification thread is held; false, the wish
  // withdrawn, when it is not by `deadline`.
  bool wait_held(sys::TimePoint deadline);
  // Unregistering thread: the thread `taker` takes the port out now; false when the
  // notification thread is no longer held (the hold ran out), and nothing may be taken out.
  bool taking_out(pid_t taker);
  // Unregistering thread: the port is out (or the unregister failed); the hold ends.
  void taken_out();
  // Notification thread, in the latency callback: holds while wanted, until the taker waits for
  // the server or is done, or for at most 1.5 s: the server waits 2 s for an answer.
  void hold();

 private:
  enum class State { idle, wanted, held };
  std::mutex m_;  // guards what follows
  std::condition_variable changed_;
  State state_ = State::idle;
  pid_t taker_ = 0;  // the thread taking the port out, once it does
  bool done_ = false;
};

// Whether the thread `thread` of this process waits in a read from a descriptor: a thread
// making a request of the server waits so for the answer, once the request is written. Read in
// `task_folder`/THREAD/syscall.
bool waits_in_read(pid_t thread);
// Whether `waits_in_read` can tell: not where /proc is hidden, or belongs to another PID
// namespace, or the process has no descriptor left to read it.
bool threads_watchable();
// The folder of the process's threads, "/proc/self/task"; tests point it elsewhere.
extern std::string task_folder;

// Gives `thread` (named `name` in the trace) the real-time scheduling just below the server of
// `client`, when the server runs real time; traced either way.
void raise_to_real_time(jack_client_t* client, pthread_t thread, std::string_view name);

// Why no client opened, the failure of a port's open when it needed one.
inline constexpr const char* no_server = "no JACK server is running";
inline constexpr const char* client_not_opened = "the JACK client does not open";
inline constexpr const char* server_silent = "the JACK server does not answer";
inline constexpr const char* open_left_behind =
    "the JACK server does not answer: an earlier client has not opened yet";
inline constexpr const char* close_left_behind =
    "the JACK server does not answer: an earlier client has not closed yet";
inline constexpr const char* not_activated = "the JACK client does not activate";
// Why a request was not made or not granted.
inline constexpr const char* server_gone = "the JACK server is gone";
inline constexpr const char* no_cycles = "the JACK server runs no process cycle";
inline constexpr const char* server_refused = "the JACK server refused it";

// The process's client, "vesmor-<pid>". It is active (the server runs its process callback in
// each cycle) only while it has ports in use: from the first `register_port` until the last
// port it handed out is retired and given up. Inactive, it takes no part in the server's
// cycles, so a process that is stopped then (Ctrl-Z) holds up no other client of a
// synchronous server. A client left open (`abandon`) is the exception: it stays as it was.
class Client {
 public:
  // Null, with a trace and one of the texts above in `failure`, when no server answers (within
  // a few seconds, when one accepted the connection: the open is then left behind, and the
  // client it makes once it returns is the next open's), or the open or close of an earlier
  // client has not returned (see `close`). The client opens inactive.
  static std::unique_ptr<Client> open(const char*& failure);
  // Closes the client; after it no process callback runs. libjack waits for its server without
  // a bound: a close that has not returned after a few seconds, or at once when the server ran
  // no cycle for a second (it is stopped; for an inactive client, which nothing needs closed
  // before the process ends, for a tenth of a second), leaves the client behind, with what its
  // callbacks use, and says so in a trace. A close made after a request went unanswered (see
  // `change_graph`) begins once that request is answered.
  static void close(std::unique_ptr<Client> client);
  // Leaves the client open, with what its callbacks use, until the process ends; says so in a
  // trace. Its ports are no longer served, but stay registered, and the client stays active if
  // it was: no request can be made on it.
  static void abandon(std::unique_ptr<Client> client);
  ~Client() { stop_retiring(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  jack_client_t* get() const { return client_; }
  // Whether the server shut the client down.
  bool gone() const { return gone_.load(std::memory_order_acquire); }
  // Whether a request went unanswered, and `answering` has not seen its answer since.
  bool deaf() const { return deaf_.load(std::memory_order_acquire); }
  // Whether the server runs cycles: its frame count, which the client reads from the server's
  // shared memory also while inactive, moves on by two periods within `patience` of the last
  // cycle the client ran or, when the server's timer tells a later one, the server began (at
  // once false, when that was longer ago).
  bool runs_cycles(std::chrono::milliseconds patience = std::chrono::seconds(1)) const;
  // Whether the server stopped answering: it is gone, it left a request unanswered, or a wait
  // for cycles ran out and fewer than two cycles have run since (one may have been under way
  // when the server stopped). libjack would wait for the answer to a request for ever then,
  // so none is made; a server that runs cycles again (on a busy machine, not a stopped server)
  // takes them again.
  bool stalled() const {
    const std::uint64_t at = stalled_at_.load(std::memory_order_acquire);
    return gone() || deaf_.load(std::memory_order_acquire) ||
           (at != kNoStall && cycles_.load(std::memory_order_acquire) < at + 2);
  }

  // Whether a request may be made: at once while the server runs cycles; during a stall, once
  // it runs one within a second of the stall's start, so that a server slowed by a busy machine
  // still takes its requests; false when it runs none by then, left a request unanswered that
  // it has not answered since, or is gone. `requests_m_` is held.
  bool answering();
  // Why no request is made while `answering` says false: one of the texts above.
  const char* refusal() const;
  // `refusal` when `answering` says false, else null; takes `requests_m_`.
  const char* not_answering();

  // Activates the client when it is not, then registers a MIDI port named `name` ("name 2",
  // "name 3"... when the name is taken), or takes back a retired port of that name, or a kept
  // port of its direction (its own of that name first; another renamed, when no port has the
  // name), or, when the server's table of ports is full, a retired port of its direction so
  // named; null, with a trace and why in `why` (when given), when it cannot (`server_silent`
  // or `not_activated` when the activation is left unanswered or refused). `peer` is the full
  // name of the port the caller connects it to: a port taken back under its name keeps the
  // connections others made (a patchbay's), and loses the one to its former peer when that is
  // another. The port is in use until `retire`.
  jack_port_t* register_port(const std::string& name, unsigned long flags,
                             const std::string& peer, const char** why = nullptr);
  // Whether the server runs the client's process callback in its cycles.
  bool active() const { return active_.load(std::memory_order_acquire); }
  // The process callback (and, for an input, the input thread) serves `port` from its next
  // cycle on, and no more once `remove` returns.
  void add(Port* port);
  void remove(Port* port);
  // Gives up a port that was removed, without waiting: the client's retiring thread
  // unregisters it half a second later unless an open of its name took it back meanwhile, or,
  // where that cannot be made safe, disconnects it and keeps it for a later `register_port` of
  // the same direction, which renames it. While the server does not answer (it runs no process
  // cycle, or left a request unanswered: a busy machine can hold it up for seconds), or when
  // the notification thread was not held in time, the port waits, and is tried again every
  // half second, so that it leaves the graph once the server answers again. A port kept, or
  // still waiting, goes with the client's close. Once no port is in use or waiting, the client
  // is deactivated.
  //
  // libjack takes a port out of the client's list of ports, unlocked, before it asks the
  // server, while its notification thread may be walking that list: in each notification of
  // the latency recomputation that any client's change of the graph brings about (a user
  // connecting a port by hand). The notification thread is therefore held in the client's
  // latency callback while the port is taken out (see WalkGate); it is let go once the
  // unregistering thread is seen waiting for the server's answer, which only /proc tells.
  // Without a readable /proc (`threads_watchable`, asked for each port) no port is unregistered.
  // `peer` is the full name of the port its device connected it to.
  void retire(jack_port_t* port, std::string peer);
  // Connects the port `from` to the port `to` and waits until the connection carries messages;
  // false, with a trace and why in `why` (when given), when they do not connect.
  bool connect(const std::string& from, const std::string& to, const char** why = nullptr);
  // Connects another client's output `from` to the client's input `to` like `connect`, so that
  // the server runs the client after that one in each cycle: the client then reads what the
  // other wrote in the same cycle, as a plain reader of the port does. Outputs of the client
  // already connected to the other client made it run after this one, and the new connection
  // would close a loop that the server breaks there: the client would read the port while the
  // other may still write it, and lose what it wrote when its cycle runs late. So those outputs
  // are connected again after it, closing the loop on their side; meanwhile every output holds
  // its messages, which wait in their queues.
  bool connect_input(const std::string& from, const std::string& to);
  // Waits until two more process cycles have run (at most a second, and not once the server is
  // gone): what a port's buffer held has then been read, also by a peer that runs before the
  // client in the cycle, and the buffers were written again. A wait that runs out marks the
  // client stalled (see `stalled`).
  void settle();
  // Waits until `done` answers true: false when the server goes or a second passes first.
  template <class Done>
  bool wait_until(Done done) const {
    return wait_until(done, sys::now() + std::chrono::seconds(1));
  }
  // The same until `deadline`.
  template <class Done>
  bool wait_until(Done done, sys::TimePoint deadline) const;

 private:
  explicit Client(jack_client_t* client) : client_(client) {}
  // Activates the client unless it is active; false, with why in `why`, when the server
  // refuses or leaves it unanswered. `requests_m_` is held.
  bool activate(const char** why);
  // Deactivates the client when no port is in use or retired: the server leaves it out of its
  // cycles from then on. `requests_m_` is held.
  void rest();
  // `register_port` once the client is active. `requests_m_` is held.
  jack_port_t* find_or_register(const std::string& name, unsigned long flags,
                                const std::string& peer, const char** why);
  // The last cycle the client ran or, when later, the cycle the server's timer says it began.
  sys::TimePoint last_cycle() const;
  static int process(jack_nframes_t frames, void* self);
  // The connections from the client's outputs to ports of the client named `other`, each as
  // {output, input}.
  std::vector<std::pair<std::string, std::string>> outputs_into(const std::string& other) const;
  // Breaks the connection from `from` to `to`; false, with a trace, when it is not broken.
  bool break_connection(const std::string& from, const std::string& to);
  static void shut_down(void* self);
  static int graph_order(void* self);
  static void latency(jack_latency_callback_mode_t mode, void* self);
  // A connection from the port `from` to the port `to` was made (`made` nonzero) or broken,
  // by any client.
  static void port_connect(jack_port_id_t from, jack_port_id_t to, int made, void* self);
  // The retiring thread: gives up each retired port in turn, until `stop_retiring`.
  void retire_ports();
  // Ends the retiring thread, the ports it has not reached left as they are, and waits for it.
  void stop_retiring();
  // Disconnects `port`, then unregisters it (see `retire`) or keeps it; keeps it connected when
  // it cannot be disconnected. False, the port left registered to be tried again (see
  // `retire`), when the server does not answer but is not gone, or the notification thread was
  // not held in time. `requests_m_` is held.
  bool give_up(jack_port_t* port);
  // Whether a port that could not be given up now is to be tried again: the server does not
  // answer, but is not gone.
  bool answers_later() const { return stalled() && !gone(); }
  // Unregisters `port` with the notification thread held; false, the port still registered,
  // when the thread was not held in time or the server left the request unanswered.
  // `requests_m_` is held.
  bool unregister_held(jack_port_t* port);
  // The retired port of the direction `flags` named `name`, not yet given up, its former peer
  // exchanged for `peer` (see `register_port`); else, when `any` (where no port is
  // unregistered, or the server's table is full), one of that direction, renamed and
  // disconnected; or null. `requests_m_` is held.
  jack_port_t* take_back(const std::string& name, unsigned long flags, const std::string& peer,
                         bool any);
  // Breaks the connection of `port` with its former peer `was`, when it has one and `peer` is
  // another; false when it is not broken. `requests_m_` is held.
  bool leave_peer(jack_port_t* port, const std::string& was, const std::string& peer);
  // The kept port of the direction `flags` named `name`, else one of that direction renamed
  // `name`, or null. `requests_m_` is held.
  jack_port_t* take_kept(const std::string& name, unsigned long flags);
  // Disconnects `port` and names it `name`; false when either fails, or when another port has
  // that name. `requests_m_` is held.
  bool reuse(jack_port_t* port, const std::string& name);
  // Makes the request `make` on a thread of its own, waited for at most `limit` (see
  // `change_graph`); makes none, and answers nothing, while an earlier one is unanswered. When
  // the wait ran out before the answer came and the server grants the request later, the
  // request's thread makes `undo` (when given) at once, before `answering` can see the answer:
  // what the caller gave up on is not left in force. Exactly one of the two owns the outcome:
  // the caller, when the answer came before it gave up; else the request's thread.
  // `requests_m_` is held.
  std::optional<int> request(std::function<int()> make, std::chrono::milliseconds limit,
                             std::function<void()> undo = {});
  // Makes the request `make` (which answers libjack's result; 0 when the server took it) and,
  // when taken, waits until the client has handled the round of notifications it brings about.
  // The request runs on a thread of its own, waited for at most `limit`: the server may
  // stop after the client saw it run cycles (a client that lags behind it still runs those it
  // was woken for), and libjack would wait for the answer for ever. Unanswered, it is left to
  // its thread, with what it uses, and no other request is made on the client: they share one
  // socket. Answers libjack's result; nothing when the request went unanswered (`undo`: see
  // `request`). `requests_m_` is held.
  std::optional<int> change_graph(std::function<int()> make,
                                  std::chrono::milliseconds limit = std::chrono::seconds(2),
                                  std::function<void()> undo = {});

  friend struct RealTimeProbe;  // the real-time test reads `ports_` and `cycles_`
  jack_client_t* const client_;
  // Held around each request to the server: libjack sends a client's requests over one socket,
  // and two threads asking at once garble them. Held also until the round of notifications a
  // request brings about has been handled (see `change_graph`).
  std::mutex requests_m_;
  std::atomic<std::uint64_t> rounds_{0};  // rounds of notifications handled so far
  PortList ports_;
  InputThread inputs_;
  // Shared with a request's thread, which may outlive the client's close (see `change_graph`).
  std::shared_ptr<WalkGate> walk_gate_ = std::make_shared<WalkGate>();
  std::vector<jack_port_t*> kept_;  // retired ports not unregistered; `requests_m_` guards it
  std::mutex retired_m_;  // guards what follows; taken after `requests_m_`
  std::condition_variable retired_changed_;
  // Ports retired, not yet given up, each with its device's peer and when it is given up: a
  // device closed and opened again at once (a script that toggles one) takes its port back,
  // which costs the server no change of the graph and keeps what a patchbay connected.
  struct Retired {
    jack_port_t* port = nullptr;
    std::string peer;
    sys::TimePoint until;
  };
  std::deque<Retired> retired_;
  static constexpr auto kRetiredGrace = std::chrono::milliseconds(500);
  bool retiring_ends_ = false;
  std::thread retirer_;  // started at the first retire
  std::atomic<bool> gone_{false};
  std::atomic<bool> deaf_{false};       // a request went unanswered
  std::shared_future<int> unanswered_;  // its answer, once it comes; `requests_m_` guards it
  // The port an unanswered registration makes when answered late, kept like a closed one;
  // `requests_m_` guards it.
  std::shared_ptr<jack_port_t*> unanswered_port_;
  static constexpr std::uint64_t kNoStall = ~std::uint64_t{0};
  std::atomic<std::uint64_t> stalled_at_{kNoStall};  // the cycle count when the stall began
  std::atomic<sys::TimePoint> stall_began_{};
  std::atomic<bool> refusing_{false};  // a request was refused in this stall (traced once)
  std::atomic<std::uint64_t> cycles_{0};  // process cycles run so far
  // When the last one ran; when the client opened, before the first.
  std::atomic<sys::TimePoint> last_cycle_{sys::now()};
  std::atomic<bool> active_{false};  // changed with `requests_m_` held
  // Ports handed out by `register_port` and not yet retired; changed with `requests_m_` held,
  // or, by `retire`, with `retired_m_`.
  std::atomic<int> in_use_{0};
  std::atomic<int> served_{0};  // ports the process callback serves (`add`, `remove`)
  std::atomic<int> output_holds_{0};  // while above 0, outputs write nothing; messages wait
  CycleClock clock_;  // process thread
  InputGaps gaps_;    // process thread
};

template <class Done>
bool Client::wait_until(Done done, sys::TimePoint deadline) const {
  while (!done()) {
    if (gone() || sys::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What an open port asks of the backend it came from: the client, while the port is open.
class Owner {
 public:
  virtual ~Owner() = default;
  // The port `port` of `client`, taken out of the process callback, no longer uses it: it is
  // retired (Client::retire) with `peer`, the full name of the port it was connected to, or,
  // when `client` was replaced and this is its last port, the client goes (see
  // Backend::release).
  virtual void release(Client& client, jack_port_t* port, const std::string& peer) = 0;
};

// The client the JACK backend `backend` makes its requests on now; null when it has none or
// `backend` is another backend's.
Client* current_client(midi::Backend& backend);

// The output port `port`, registered on `client`, that the caller wires to the JACK port `peer`:
// the process callback serves it from now on and writes queue messages for it. Closing lets
// what was written leave (for at most a second), then takes the port out and releases it.
std::unique_ptr<OutputPort> output(std::shared_ptr<Owner> owner, Client& client,
                                   jack_port_t* port, std::string peer);

}  // namespace platform::midi::jack

#endif  // PLATFORM_MIDI_JACK_H
