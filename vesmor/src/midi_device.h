// midi_device: the open logical device. It opens the device's ports through platform/midi and
// runs two worker threads, each with a queue of thread messages: the input worker routes every
// message that enters the device (from its input port, or raised on it), the output worker writes
// what leaves it to its output port. Messages cross to a worker only by posting; short ones are
// packed into the message's lParam, the others travel as owned payloads.
//
// Closing may come from any script code, which runs under the execution lock, while the input
// worker may be waiting for that lock to dispatch: closing sets `closing` and wakes the lock's
// waiters, so that a waiting dispatch drops its message and the worker reaches its quit message.
// A close on the input worker's own thread (from a callback) does not wait for that thread: it
// ends once the callback returned and is joined later (join_finished_workers).
//
// A short message written to a port need not cross to the output worker: the sending thread
// writes it itself when nothing it or another thread posted to the worker is still unwritten and
// the port takes it without waiting (platform::midi::OutputPort::short_msg_at_once). Everything
// else, and every write to a device program, goes through the worker as before.
//
// A side of the device may instead be a device program reached over the link (platform/link):
// its worker connects on MSG_CONNECT, exchanges the link's frames and disconnects on MSG_QUIT.
// Each link is owned by its worker alone; its reader posts what arrives to the worker's queue.
#ifndef VESMOR_MIDI_DEVICE_H
#define VESMOR_MIDI_DEVICE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi.h"
#include "platform/link.h"
#include "platform/midi.h"
#include "platform/sys.h"
#include "sm_thread.h"

namespace vesmor {

// Codes of the workers' thread messages.
enum : std::uint32_t {
  MM_MIM_DATA = 0x3C3,      // input: a short message packed into lParam
  MM_MIM_LONGDATA = 0x3C4,  // input: a system exclusive message received, as the payload
  MSG_SHORT_OUT = 0x400,    // output: write the short message packed into lParam
  MSG_LONG_OUT = 0x401,     // output: write the system exclusive message of the payload
  MSG_RAISED = 0x403,       // input: a raised system or system exclusive message, as the payload
  MSG_VDEV_LONG_OUT = 0x402,  // output: send the system exclusive message of the payload to
                              // the device program
  MSG_QUIT = 0x404,         // input, output: end the thread
  MSG_CONNECT = 0x405,      // input, output: connect to the device program of the side
  MSG_PORT_FAILED = 0x406,  // input: the backend of the device's ports lost its server
  MSG_CONNECT_LATER = 0x407,  // output: connect once the closed devices in `out_waits_for`
                              // have let go of the program, answering nobody
};

// A thread message of `code` with a short message packed into lParam, or with `bytes` as its
// payload; MIDI messages carry their time (platform::midi::Time).
inline platform::sys::Message short_post(std::uint32_t code, std::uint32_t packed = 0,
                                         int hops = platform::sys::full_hop_budget,
                                         platform::midi::Time time = platform::midi::no_time) {
  platform::sys::Message m;
  m.code = code;
  m.lparam = static_cast<std::intptr_t>(packed);
  m.hops = hops;
  m.time = time;
  return m;
}
inline platform::sys::Message payload_post(std::uint32_t code, std::vector<unsigned char> bytes,
                                           int hops = platform::sys::full_hop_budget,
                                           platform::midi::Time time = platform::midi::no_time) {
  platform::sys::Message m = short_post(code, 0, hops, time);
  m.payload = std::make_unique<platform::sys::Payload>(std::move(bytes));
  return m;
}

// The time of the message the calling thread routes: while an input worker delivers a message,
// its arrival time, which what the routing and the callbacks make leave with, so that a port
// keeps its timing (platform::midi::OutputPort); `no_time` on any other thread.
platform::midi::Time routing_time();

// How the output worker of a device on a device program ended, shared with the devices opened
// on that program after the device was closed, whose output connects once it ended.
struct OutputEnd {
  std::atomic<bool> ended{false};
  // The program took nothing of it for the write limit (a write or its connect timed out).
  std::atomic<bool> given_up{false};
};

class MIDI final : public InterfaceMIDI,
                   public std::enable_shared_from_this<MIDI>,
                   private platform::midi::Listener {
 public:
  explicit MIDI(DeviceInfo& info);
  ~MIDI() override;  // frees; never waits (shutdown has run, or open failed)

  // The opening steps: the input worker, the input (port or device program), the output, the
  // output worker, starting the input port. False after a failure, with the workers ended; the
  // caller then discards the object with `shutdown`, which releases the ports.
  bool open();

  void logical_write(unsigned int len, unsigned char* bytes, bool raise, int hops) override;
  void physical_write(unsigned char* bytes, unsigned int len) override;
  bool do_chain(unsigned int len, unsigned char* bytes, chain_t const& chain, int index,
                char const* ident, int& hops) override;
  void raise_message(std::vector<unsigned char>* message, int len, int hops) override;
  void shutdown() override;
  std::size_t longest_out() const override { return out_longest; }
  // The backend of the device's ports lost its server: a device with a port closes itself on
  // its input worker. From any thread; never waits.
  void port_failed();

  // Runs the input routing of a complete message that arrived at `time` (input worker only).
  void deliver(std::vector<unsigned char>& message, int len, int hops,
               platform::midi::Time time = platform::midi::no_time);

 private:
  // platform::midi::Listener: posts to the input worker, so the port may call it on the thread
  // that received the message.
  bool immediate() const override { return true; }
  void short_message(std::uint32_t packed, unsigned length, platform::midi::Time time) override;
  void long_message(std::vector<unsigned char> message, platform::midi::Time time) override;

  // Writes a short message to the output port on the calling thread when that keeps the order of
  // the port's messages and needs no wait; false when it must go through the output worker.
  bool _write_at_once(std::uint32_t packed);
  // Posts a message for the output port to the output worker, counted until it is written.
  void _post_out(platform::sys::Message m);
  // Whether the output worker's message of this code was counted by `_post_out`.
  static bool _counted_out(std::uint32_t code);

  // Steps 2 to 6 of opening, which record a failure with `_fail` and may throw.
  void _open_steps();
  // Whether another open device's output waits to connect to the program side of this one's.
  bool _output_awaited_by_another() const;
  void _fail(char const* text);
  // A port that did not open; an id that names no port is told with its direction and number,
  // and, when the backend lists no port of that direction at all, with why there may be none;
  // a device program's number that the last listing did not give, with whether any listing of
  // the run gave it.
  void _fail_port(platform::midi::Status const& status, platform::midi::Direction direction,
                  std::uint32_t id);
  void _do_sync();
  void _wait_for_sync();
  void _cancel_threads();
  // Posts the quit message to a worker's queue, or closes the queue when even that fails: false
  // then, and the worker will not answer.
  static bool _post_quit(platform::sys::ThreadQueue& queue);
  // Ends the worker of `queue` from another thread and joins it.
  void _quit_worker(platform::sys::ThreadQueue& queue, std::thread& worker);
  // Asks the output worker of a device program to end once it has sent what it holds, without
  // waiting for it: it is joined by join_finished_workers once it ended, or by
  // wait_closed_devices. False when that cannot be arranged (no memory), and nothing was asked.
  bool _leave_output_worker();
  // Connects the calling worker's link for `type` (0 input, 1 output) to the device program of
  // that side and records the outcome in that side's connect status; true when connected.
  bool _try_to_connect_vdev(short type);
  // Parses a packed short message and delivers it (input worker only).
  void _deliver_short(std::uint32_t packed, int hops, platform::midi::Time time);
  // The input worker's handling of a DATA word from the device program: acknowledged first,
  // then collected into a system exclusive message or parsed as a short one and delivered.
  void _take_vdev_data(std::uint32_t con_id, std::uint32_t packed);
  // A worker's message that needed memory it could not get is dropped, traced.
  void _drop_for_memory();
  // Ends a connected link of the calling worker with DISCONNECT; the output side of `device`
  // (not for -1) says so when its program takes nothing more of what it lingers with.
  static void _disconnect_vdev(std::unique_ptr<platform::link::ClientLink>& link);
  // A write to the device program failed: marked when the program took nothing for the write
  // limit, and then said once when the device is closed.
  void _send_failed();
  // The output's late connect, once the closed devices in `out_waits_for` ended: not made for a
  // closed device when one of them was given up, since the program took nothing meanwhile;
  // what the device sent is then given up with theirs, and said.
  void _connect_later();
  void _invalidate_input();
  void _invalidate_output();
  // The input worker's close after its ports failed, under the execution lock unless the device
  // is closing already.
  void _close_failed();
  // A worker's link to the device program ended on its own: traced, and said once per device on
  // standard error, since the script runs on without the program.
  void _link_lost(char const* side);
  // Posts the quit message to the input worker and waits for it, or, on that worker's own
  // thread, leaves it to end after the callback under way.
  void _stop_input_thread();
  static void _midi_in_thread(std::shared_ptr<MIDI> midi);
  static void _midi_out_thread(MIDI* midi);

  // The routing (routing.cc): of a message entering the device, and of a channel message
  // entering or leaving it.
  void _enter_message(std::vector<unsigned char>& message, int len, int hops);
  void _enter_channel_message(std::vector<unsigned char>& message, int len, int hops);
  void _write_channel_message(unsigned int len, unsigned char* bytes, int hops);
  // Follows a system or system exclusive message's chain entries of one side, `first` and then
  // `second`, named by `names` (indexed by entry).
  void _follow_sys_chains(unsigned int len, unsigned char* bytes, chain_t const& chain, int first,
                          int second, char const* const* names, int hops);

  // The device's record, held while the device object lives: a worker that routes after its
  // device was closed (from one of its callbacks) finds it whole.
  std::shared_ptr<DeviceInfo> record;
  sm_thread::mutex_t __sync_mutex;
  sm_thread::cond_t __sync_cond;
  unsigned __syncs = 0;  // answers of the workers not yet waited for
  std::atomic<bool> available_input{false};
  std::atomic<bool> available_output{false};
  std::atomic<bool> closing{false};  // set first thing by shutdown; read by waiting dispatches
  bool on_ports = false;  // an input or output is a port; set by open() before the device is stored
  // The link handles of the device programs that are the input and the output; none for ports.
  std::optional<std::uint64_t> inhwnd, outhwnd;
  std::string link_dir;  // the link folder, taken when opening
  // The outcome of each side's connection attempt, 0 connected, 1 refused, 2 timed out, 3 a
  // thread did not start, 4 out of memory; written by its worker before its answer to MSG_CONNECT.
  short in_connect_status = 0, out_connect_status = 0;
  // The ends of the output workers of closed devices that MSG_CONNECT_LATER waits for; written
  // before that message is posted, then the output worker's.
  std::vector<std::shared_ptr<OutputEnd>> out_waits_for;
  // From the open that asked for the late connect until its worker made it, or did not: the
  // program's input side is this device's, which another open finds in the device table.
  std::atomic<bool> out_connecting{false};
  // Each worker's link, used by that worker alone.
  std::unique_ptr<platform::link::ClientLink> in_link, out_link;
  // The system exclusive message the input worker is collecting from DATA words; `sysex_skipping`
  // once it was cut at its bound, until its 0xF7 arrives.
  std::vector<unsigned char> short_work = std::vector<unsigned char>(3);
  std::vector<unsigned char> sysex_in;
  bool sysex_collecting = false;
  bool sysex_skipping = false;
  std::unique_ptr<platform::midi::InputPort> indev;
  std::unique_ptr<platform::midi::OutputPort> outdev;
  // The longest system exclusive message `outdev` takes whole, as it said when it opened.
  std::size_t out_longest = platform::midi::max_sysex;
  // A system exclusive message too long for `outdev` was dropped and said so on standard error.
  std::atomic<bool> told_too_long{false};
  // The device program's link ended on one side, and standard error was told.
  std::atomic<bool> told_link_lost{false};
  // A closed output's write was given up, and standard error was told.
  std::atomic<bool> told_given_up{false};
  // Held around each write to `outdev` and while it is let go; a sending thread only tries it.
  std::mutex out_write_m;
  // Messages posted to the output worker and not yet written (or dropped) by it.
  std::atomic<unsigned> out_unwritten{0};
  platform::sys::ThreadQueue in_queue, out_queue;
  std::thread _midi_in_thread_id, _midi_out_thread_id;
  // Set by the output worker; shared with the record of a worker left to end alone.
  std::shared_ptr<OutputEnd> out_end = std::make_shared<OutputEnd>();
  // The input worker runs script code (callbacks): listed while it runs, it leads when the
  // backend raised it to real time.
  sm_thread::script_thread in_worker;
};

// Joins the input workers of devices closed from their own callbacks whose threads have ended
// since, or end now; the calling thread's own is left for a later call. Joins too the output
// workers of closed devices on device programs that have ended.
void join_finished_workers();

}  // namespace vesmor

#endif
