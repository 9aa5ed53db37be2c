// midi_device: opening and closing a logical device, and its worker threads.
#include "midi_device.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "common.h"
#include "list_info.h"

namespace vesmor {

namespace sys = platform::sys;
namespace pm = platform::midi;
namespace pl = platform::link;

namespace {

// Input workers of devices closed from their own callbacks, to be joined once they ended. Never
// destroyed, as the lists below: a process may end without shutdown while workers run and a timer
// or callback closes devices; nothing joins them then (see wait_closed_devices).
std::mutex& finished_m = *new std::mutex;
std::list<std::thread>& finished_workers = *new std::list<std::thread>;

// Output workers of closed devices on device programs, which deliver what was sent before the
// close without holding it up; each keeps its device object whole until it is joined.
struct Draining {
  std::thread worker;
  std::shared_ptr<MIDI> device;
  std::shared_ptr<OutputEnd> end;
  std::string link_dir;
  std::uint64_t handle;
};
std::mutex& draining_m = *new std::mutex;
std::condition_variable& draining_cv = *new std::condition_variable;  // an output worker ended
std::list<Draining>& draining = *new std::list<Draining>;

// The output workers of closed devices that still deliver to the device program `handle`, by
// their ends: the program holds its input side until they and the connections they leave
// lingering have let go of it.
std::vector<std::shared_ptr<OutputEnd>> draining_to(std::string const& link_dir, std::uint64_t handle) {
  std::vector<std::shared_ptr<OutputEnd>> ends;
  std::lock_guard lk(draining_m);
  for (Draining const& d : draining)
    if (!d.end->ended.load() && d.handle == handle && d.link_dir == link_dir) ends.push_back(d.end);
  return ends;
}

// Waits until each of these output workers has ended, each by the link's rule: once its program
// took all, or took nothing for the write limit.
void wait_ended(std::vector<std::shared_ptr<OutputEnd>> const& ends) {
  std::unique_lock lk(draining_m);
  draining_cv.wait(lk, [&] {
    return std::all_of(ends.begin(), ends.end(), [](auto const& e) { return e->ended.load(); });
  });
}

// What a closed device sent that its program stopped taking is given up by the link's rule, and
// the user is told: the run goes on, the program missed the rest.
void say_given_up(int device) {
  VESMOR_TRACE("midi", "dev %d: device program output given up after the close\n", device);
  vesmor::warn_printf("dev %d: device program output given up after the close: the program took nothing for %lld s\n",
                      device, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(pl::write_limit).count()));
}

// The name the device's ports go by in a port graph: "devN".
std::string port_owner(int device) { return "dev" + std::to_string(device); }

thread_local pm::Time delivered_time = pm::no_time;  // see routing_time

// The error that the first device closed after its ports failed reports; empty once reported.
std::mutex failure_m;
std::string& failure_report = *new std::string;  // never destroyed, as the lists above

}  // namespace

pm::Time routing_time() { return delivered_time; }

// Allocates nothing, so that closing every device never fails.
void join_finished_workers() {
  std::list<std::thread> ending;
  {
    std::lock_guard lk(finished_m);
    for (auto it = finished_workers.begin(); it != finished_workers.end();) {
      auto next = std::next(it);
      if (it->get_id() != std::this_thread::get_id())
        ending.splice(ending.end(), finished_workers, it);
      it = next;
    }
  }
  for (std::thread& t : ending) t.join();
  std::list<Draining> drained;
  {
    std::lock_guard lk(draining_m);
    for (auto it = draining.begin(); it != draining.end();) {
      auto next = std::next(it);
      if (it->end->ended.load()) drained.splice(drained.end(), draining, it);
      it = next;
    }
  }
  for (Draining& d : drained) d.worker.join();
}

void wait_closed_devices() {
  std::list<Draining> all;
  {
    std::lock_guard lk(draining_m);
    all.swap(draining);
  }
  for (Draining& d : all) d.worker.join();
  pl::wait_lingering();
}

MIDI::MIDI(DeviceInfo& info) : InterfaceMIDI(info), record(info.shared_from_this()) {}

MIDI::~MIDI() = default;

void MIDI::_do_sync() {
  __sync_mutex.lock();
  ++__syncs;
  __sync_mutex.unlock();
  __sync_cond.signal();
}

void MIDI::_wait_for_sync() {
  __sync_mutex.lock();
  while (__syncs == 0) __sync_cond.wait(__sync_mutex);
  --__syncs;
  __sync_mutex.unlock();
}

void MIDI::_fail(char const* text) {
  has_error = true;
  std::snprintf(_last_error, sizeof _last_error, "%s", text);
}

void MIDI::_fail_port(pm::Status const& status, pm::Direction direction, std::uint32_t id) {
  std::string text = status.error();
  if (text.starts_with(pm::bad_device_id)) {
    // What the backend says of the listing that missed the port follows the id.
    const std::string listing = text.substr(std::strlen(pm::bad_device_id));
    const std::string side = direction == pm::Direction::in ? "input" : "output";
    text = std::string(pm::bad_device_id) + " (" + side + " port " + std::to_string(id) + ")";
    if (id < first_vdev_number && !listing.empty()) text += listing;
    // With no port of that direction at all, the id is not what is wrong: the default backend
    // setting falls back to no ports when neither JACK nor ALSA answers.
    else if (id < first_vdev_number && pm::port_names(direction).empty())
      text += ": no " + side +
              " port is listed (no midi backend answered, or the one that did has none)";
    // A device program's number counts only while the last listing gives it.
    if (id >= first_vdev_number)
      text += id >= static_cast<std::uint32_t>(vdev_next_number)
                  ? ": no device program with that number was listed in this run"
                  : ": the last listing did not find the device program with that number";
  }
  _fail(text.c_str());
}

// A worker, or a port's own thread, that cannot start, and an allocation that fails, fail the
// opening like a port that does not open; what the earlier steps took is released all the same.
bool MIDI::open() {
  try {
    _open_steps();
  } catch (std::system_error const&) {
    _fail("cannot start a thread");
  } catch (std::bad_alloc const&) {
    _fail("out of memory");
  }
  if (!has_error) {
    _ready = true;
    return true;
  }
  // Each worker disconnects its side when it is connected. What the input side received
  // meanwhile is dropped: a dispatch waiting for the execution lock this open holds lets go, and
  // the worker reaches its quit message. The closing steps follow (open_device).
  closing.store(true);
  sm_thread::exec_mutex().wake_waiters();
  if (_midi_in_thread_id.joinable()) _quit_worker(in_queue, _midi_in_thread_id);
  if (_midi_out_thread_id.joinable()) _quit_worker(out_queue, _midi_out_thread_id);
  closing.store(false);
  return false;
}

void MIDI::_open_steps() {
  _midi_in_thread_id = sys::start_thread(_midi_in_thread, shared_from_this());
  _wait_for_sync();
  DeviceInfo& info = *device_info;
  link_dir = vdev_dir();
  if (info.output_device_specified) outhwnd = fetch_vdev_hwnd(info.physical_output_device_id);
  if (info.input_device_specified) inhwnd = fetch_vdev_hwnd(info.physical_input_device_id);
  if (outhwnd) {
    _midi_out_thread_id = sys::start_thread(_midi_out_thread, this);
    _wait_for_sync();
  }
  bool connect_later = false;
  // The sides' connects run at once, each on its worker, so that an open waits one connect
  // budget in all; `connects` answers are waited for below, under the caller's execution lock.
  int connects = 0;
  if (inhwnd) {
    in_queue.post(short_post(MSG_CONNECT));
    ++connects;
  } else if (info.input_device_specified) {
    pm::Opened<pm::InputPort> in =
        pm::open_in(info.physical_input_device_id, *this, port_owner(_device_id));
    if (in.port) {
      indev = std::move(in.port);
      available_input = true;
      // The worker runs the callbacks of what the port receives: as soon as the backend lets it.
      const std::string worker = "dev " + std::to_string(_device_id) + "'s input worker";
      pm::raise_to_real_time(_midi_in_thread_id.native_handle(), worker);
      in_worker.lead();
    } else {
      _fail_port(in.status, pm::Direction::in, info.physical_input_device_id);
    }
  }
  if (!has_error && outhwnd) {
    // Closed devices that still deliver to the program hold its input side: the output connects
    // once they have let go, on its worker, and what is sent meanwhile waits behind the connect.
    // Only those closed before this open are waited for, so that this device, closed again
    // before it connected, never waits for itself.
    out_waits_for = draining_to(link_dir, *outhwnd);
    if (_output_awaited_by_another()) {
      // The program would refuse the second connection of a side, as it does at once when the
      // first is made.
      _fail("rejected");
    } else if (!out_waits_for.empty() || pl::lingers(link_dir, *outhwnd, 1)) {
      connect_later = true;
      out_connecting = true;
      available_output = true;
    } else {
      out_queue.post(short_post(MSG_CONNECT));
      ++connects;
    }
  } else if (!has_error && info.output_device_specified) {
    pm::Opened<pm::OutputPort> out =
        pm::open_out(info.physical_output_device_id, port_owner(_device_id));
    if (out.port) {
      outdev = std::move(out.port);
      out_longest = outdev->longest();
      available_output = true;
      _midi_out_thread_id = sys::start_thread(_midi_out_thread, this);
      ++connects;  // the worker's start
    } else {
      _fail_port(out.status, pm::Direction::out, info.physical_output_device_id);
      _invalidate_input();
    }
  }
  while (connects-- > 0) _wait_for_sync();
  // The input side's outcome is told first, as when the sides connected one after the other.
  for (short status : {in_connect_status, out_connect_status}) {
    if (has_error) break;
    if (status == 1) _fail("rejected");
    if (status == 2) _fail("connection timed out");
    if (status == 3) _fail("cannot start a thread");
    if (status == 4) _fail("out of memory");
  }
  if (inhwnd) available_input = in_connect_status == 0;
  if (outhwnd && !available_output) available_output = out_connect_status == 0;
  on_ports = indev || outdev;
  if (!has_error && available_input && indev) indev->start();
  // Asked for only once the open succeeded, its last step included: an open that fails quits
  // the worker and waits for it, which must not mean waiting for the closed devices' delivery.
  if (connect_later && !has_error) out_queue.post(short_post(MSG_CONNECT_LATER));
  else out_connecting = false;
}

bool MIDI::_output_awaited_by_another() const {
  for (int n = 0; n < max_devices; ++n)
    if (std::shared_ptr<DeviceInfo> info = device_record(n))
      if (auto other = std::dynamic_pointer_cast<MIDI>(info->device()))
        if (other.get() != this && other->out_connecting && other->outhwnd == outhwnd &&
            other->link_dir == link_dir)
          return true;
  return false;
}

// The steps of closing, traced as they run; a second call finds nothing to do.
void MIDI::shutdown() {
  if (closing.exchange(true)) return;
  sm_thread::exec_mutex().wake_waiters();
  VESMOR_TRACE("midi", "dev %d: entering ~MIDI()\n", _device_id);
  if (available_input) {
    VESMOR_TRACE("midi", "dev %d: stopping midi in...\n", _device_id);
    if (indev) indev->stop();
  }
  _cancel_threads();
  _invalidate_input();
  _invalidate_output();
  _ready = false;
  VESMOR_TRACE("midi", "dev %d: ~MIDI() done\n", _device_id);
}

void MIDI::_cancel_threads() {
  if (!_ready) return;
  VESMOR_TRACE("midi", "dev %d: cancel threads...\n", _device_id);
  _stop_input_thread();
  if (!_midi_out_thread_id.joinable()) return;
  if (!outhwnd || !_leave_output_worker()) _quit_worker(out_queue, _midi_out_thread_id);
}

bool MIDI::_leave_output_worker() {
  try {
    std::lock_guard lk(draining_m);
    draining.push_back({std::thread(), shared_from_this(), out_end, link_dir, *outhwnd});
    if (!_post_quit(out_queue)) {
      draining.pop_back();
      return false;
    }
    draining.back().worker = std::move(_midi_out_thread_id);
    return true;
  } catch (std::bad_alloc const&) {
    return false;
  }
}

void MIDI::_stop_input_thread() {
  if (_midi_in_thread_id.get_id() != std::this_thread::get_id())
    return _quit_worker(in_queue, _midi_in_thread_id);
  _post_quit(in_queue);
  std::lock_guard lk(finished_m);
  try {
    finished_workers.push_back(std::move(_midi_in_thread_id));
  } catch (std::bad_alloc const&) {
    // Nowhere to keep it for a later join: the thread ends on its own.
    _midi_in_thread_id.detach();
  }
}

bool MIDI::_post_quit(sys::ThreadQueue& queue) {
  try {
    return queue.post(short_post(MSG_QUIT));
  } catch (std::bad_alloc const&) {
    // No room for the message: closing the queue ends the worker's loop as well, without its
    // disconnect and answer.
    queue.close();
    return false;
  }
}

void MIDI::_quit_worker(sys::ThreadQueue& queue, std::thread& worker) {
  if (_post_quit(queue)) _wait_for_sync();
  worker.join();
}

void MIDI::_invalidate_input() {
  if (!available_input) return;
  VESMOR_TRACE("midi", "dev %d: invalidate input...\n", _device_id);
  available_input = false;
  indev.reset();
}

void MIDI::_invalidate_output() {
  if (!available_output) return;
  VESMOR_TRACE("midi", "dev %d: invalidate output...\n", _device_id);
  available_output = false;
  // A sending thread may be writing at once: the port goes once that write is done.
  std::lock_guard lk(out_write_m);
  outdev.reset();
}

void MIDI::_link_lost(char const* side) {
  VESMOR_TRACE("midi", "dev %d: device program %s lost\n", _device_id, side);
  if (!told_link_lost.exchange(true))
    vesmor::warn_printf("dev %d: device program %s lost\n", _device_id, side);
}

void MIDI::_send_failed() {
  if (!out_link->given_up()) return;
  out_end->given_up = true;
  // Open, the device hears of the end from the link (link_ended); closed, its worker ends first.
  if (closing && !told_given_up.exchange(true)) say_given_up(_device_id);
}

void MIDI::_connect_later() {
  wait_ended(out_waits_for);
  const bool given_up = std::any_of(out_waits_for.begin(), out_waits_for.end(),
                                    [](auto const& e) { return e->given_up.load(); });
  out_waits_for.clear();
  if (closing && given_up) {
    // Without the link, what the device sent is dropped as the worker comes to it.
    out_end->given_up = true;
    out_connecting = false;
    if (out_unwritten.load() > 0 && !told_given_up.exchange(true)) say_given_up(_device_id);
    return;
  }
  // Nobody waits for this answer: a connect that fails loses the side.
  const bool connected = _try_to_connect_vdev(1);
  out_connecting = false;
  if (connected) return;
  if (out_connect_status == 2) out_end->given_up = true;
  _link_lost("output");
}

void MIDI::port_failed() {
  if (on_ports) in_queue.post(short_post(MSG_PORT_FAILED));
}

void MIDI::_close_failed() {
  sm_thread::mutex_t& exec = sm_thread::exec_mutex();
  if (!exec.lock_unless(closing)) return;
  std::string report;
  {
    std::lock_guard lk(failure_m);
    report.swap(failure_report);
  }
  if (!report.empty())
    if (vesmor::AppBase* app = vesmor::_get_appbase()) app->on_error(report.c_str(), {});
  // Closed as the device's script would close it: the record gets a closed device object.
  if (!closing && record->device().get() == this) close_device(*record);
  exec.unlock();
}

void ports_failed(std::string_view backend) {
  {
    std::lock_guard lk(failure_m);
    failure_report = "midi backend " + std::string(backend) + " shut down";
  }
  for (int n = 0; n < max_devices; ++n)
    if (std::shared_ptr<DeviceInfo> info = device_record(n))
      if (auto midi = std::dynamic_pointer_cast<MIDI>(info->device())) midi->port_failed();
}

bool MIDI::_write_at_once(std::uint32_t packed) {
  if (outhwnd || out_unwritten.load(std::memory_order_acquire) != 0) return false;
  std::unique_lock lk(out_write_m, std::try_to_lock);
  // Tested again under the lock: a message posted meanwhile keeps its place before this one.
  if (!lk.owns_lock() || !outdev || out_unwritten.load(std::memory_order_acquire) != 0) return false;
  // A failed write is traced by the port layer; the message is lost, as on the worker.
  pm::Status status;
  return outdev->short_msg_at_once(packed, routing_time(), status);
}

void MIDI::_post_out(sys::Message m) {
  out_unwritten.fetch_add(1, std::memory_order_acq_rel);
  bool posted = false;
  try {
    posted = out_queue.post(std::move(m));
  } catch (...) {
    out_unwritten.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
  if (!posted) out_unwritten.fetch_sub(1, std::memory_order_acq_rel);
}

bool MIDI::_counted_out(std::uint32_t code) {
  return code == MSG_SHORT_OUT || code == MSG_LONG_OUT || code == MSG_VDEV_LONG_OUT;
}

void MIDI::short_message(std::uint32_t packed, unsigned, pm::Time time) {
  in_queue.post(short_post(MM_MIM_DATA, packed, sys::full_hop_budget, time));
}

void MIDI::long_message(std::vector<unsigned char> message, pm::Time time) {
  in_queue.post(payload_post(MM_MIM_LONGDATA, std::move(message), sys::full_hop_budget, time));
}

bool MIDI::_try_to_connect_vdev(short type) {
  std::unique_ptr<pl::ClientLink>& side = type == 0 ? in_link : out_link;
  short& status = type == 0 ? in_connect_status : out_connect_status;
  try {
    side = std::make_unique<pl::ClientLink>(link_dir, type == 0 ? in_queue : out_queue);
    status = static_cast<short>(side->connect(type == 0 ? *inhwnd : *outhwnd, type));
  } catch (std::system_error const&) {
    status = 3;
  } catch (std::bad_alloc const&) {
    status = 4;
  }
  if (status != 0) side.reset();
  return status == 0;
}

void MIDI::_disconnect_vdev(std::unique_ptr<pl::ClientLink>& link) {
  if (!link) return;
  try {
    link->disconnect();
  } catch (std::bad_alloc const&) {
    // The device program sees the connection close without DISCONNECT.
  }
  link.reset();
}

void MIDI::_deliver_short(std::uint32_t packed, int hops, pm::Time time) {
  if (closing) return;
  short_work[0] = packed & 0xFF;
  short_work[1] = (packed >> 8) & 0xFF;
  short_work[2] = (packed >> 16) & 0xFF;
  // The length by the status byte; 0 drops it, also a first byte below 0x80, which carries no
  // status.
  const int len = static_cast<int>(pm::short_length(short_work[0]));
  if (len == 0)
    VESMOR_TRACE("midi", "dev %d: DROP\n", _device_id);
  else
    deliver(short_work, len, hops, time);
}

void MIDI::_take_vdev_data(std::uint32_t con_id, std::uint32_t packed) {
  if (!in_link) return;
  if (con_id != in_link->id()) {
    in_link->send_reply(false);
    return;
  }
  if (!sysex_collecting && (packed & 0xFF) != 0xF0) {
    // Acknowledged before it is parsed and dispatched: the device program's wait never
    // depends on the execution lock.
    in_link->send_reply(true);
    return _deliver_short(packed, sys::full_hop_budget, pm::no_time);
  }
  if (!sysex_collecting) {
    sysex_collecting = true;
    sysex_skipping = false;
    sysex_in.clear();
  }
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(packed >> (8 * i));
    if (!sysex_skipping) sysex_in.push_back(byte);
    if (byte == 0xF7) {
      in_link->send_reply(true);
      sysex_collecting = false;
      if (!sysex_skipping && !closing) deliver(sysex_in, static_cast<int>(sysex_in.size()), sys::full_hop_budget);
      sysex_in = {};
      return;
    }
    if (!sysex_skipping && sysex_in.size() == pm::max_sysex) {
      // Cut at the bound: what was collected goes on as one message, the rest up to its 0xF7
      // is skipped.
      VESMOR_TRACE("midi", "dev %d: SysEx too long\n", _device_id);
      sysex_skipping = true;
      if (!closing) deliver(sysex_in, static_cast<int>(sysex_in.size()), sys::full_hop_budget);
      sysex_in = {};
    }
  }
}

// The worker holds its device object, so that a device closed from one of its callbacks stays
// whole until the routing under way has ended.
void MIDI::_midi_in_thread(std::shared_ptr<MIDI> midi) {
  VESMOR_TRACE("midi", "dev %d: _midi_in_thread() begins\n", midi->_device_id);
  // A script thread until it ends, however it ends.
  struct Listed {
    sm_thread::script_thread& thread;
    ~Listed() { thread.unlist(); }
  } listed{midi->in_worker};
  midi->in_worker.list();
  midi->_do_sync();
  sys::Message m;
  while (midi->in_queue.get(m)) {
    try {
      switch (m.code) {
        case MSG_CONNECT:
          midi->_try_to_connect_vdev(0);
          midi->_do_sync();
          break;
        case MSG_QUIT:
          _disconnect_vdev(midi->in_link);
          VESMOR_TRACE("midi", "dev %d: _midi_in_thread() canceled\n", midi->_device_id);
          midi->_do_sync();
          return;
        case MSG_PORT_FAILED:
          midi->_close_failed();
          break;
        case pl::kData:
          midi->_take_vdev_data(static_cast<std::uint32_t>(m.wparam), static_cast<std::uint32_t>(m.lparam));
          break;
        case pl::link_ended:
          // The device program went away or broke the link: the side stays silent from now on.
          midi->_link_lost("input");
          midi->in_link.reset();
          midi->sysex_collecting = false;
          midi->sysex_in = {};
          break;
        case MM_MIM_DATA:
          midi->_deliver_short(static_cast<std::uint32_t>(m.lparam), m.hops, m.time);
          break;
        case MM_MIM_LONGDATA:
        case MSG_RAISED:
          if (!midi->closing && m.payload && !m.payload->bytes.empty())
            midi->deliver(m.payload->bytes, static_cast<int>(m.payload->bytes.size()), m.hops, m.time);
          break;
        default:
          break;
      }
    } catch (std::bad_alloc const&) {
      midi->_drop_for_memory();
    }
    m.payload.reset();
  }
}

// Writes to a device program are bounded by the link's write limit; a side whose write failed
// or timed out is no longer connected, and what follows for it is dropped.
void MIDI::_midi_out_thread(MIDI* midi) {
  VESMOR_TRACE("midi", "dev %d: _midi_out_thread() begins\n", midi->_device_id);
  // Seen by join_finished_workers however the worker ends.
  struct Ended {
    std::atomic<bool>& ended;
    ~Ended() {
      std::lock_guard lk(draining_m);
      ended.store(true);
      draining_cv.notify_all();
    }
  } ended{midi->out_end->ended};
  midi->_do_sync();
  sys::Message m;
  while (midi->out_queue.get(m)) {
    try {
      switch (m.code) {
        case MSG_CONNECT:
          midi->_try_to_connect_vdev(1);
          midi->_do_sync();
          break;
        case MSG_CONNECT_LATER:
          midi->_connect_later();
          break;
        case MSG_QUIT:
          _disconnect_vdev(midi->out_link);
          VESMOR_TRACE("midi", "dev %d: _midi_out_thread() canceled\n", midi->_device_id);
          midi->_do_sync();
          return;
        case MSG_SHORT_OUT:
          if (midi->outhwnd) {
            if (midi->out_link && !midi->out_link->send_data(static_cast<std::uint32_t>(m.lparam)))
              midi->_send_failed();
          } else {
            // A failed write is traced by the port layer; the message is lost.
            std::lock_guard lk(midi->out_write_m);
            static_cast<void>(midi->outdev->short_msg(static_cast<std::uint32_t>(m.lparam), m.time));
          }
          break;
        case MSG_LONG_OUT:
          if (m.payload) {
            std::lock_guard lk(midi->out_write_m);
            static_cast<void>(midi->outdev->long_msg(m.payload->bytes, m.time));
          }
          break;
        case MSG_VDEV_LONG_OUT:
          if (m.payload && midi->out_link && !midi->out_link->send_copydata(m.payload->bytes))
            midi->_send_failed();
          break;
        case pl::link_ended:
          midi->_link_lost("output");
          midi->out_link.reset();
          break;
        default:
          break;
      }
    } catch (std::bad_alloc const&) {
      midi->_drop_for_memory();
    }
    // Written or dropped: a sending thread may write at once again when it was the last.
    if (_counted_out(m.code)) midi->out_unwritten.fetch_sub(1, std::memory_order_acq_rel);
    m.payload.reset();
  }
}

void MIDI::_drop_for_memory() {
  VESMOR_TRACE("midi", "dev %d: out of memory: message dropped\n", _device_id);
}

void MIDI::deliver(std::vector<unsigned char>& message, int len, int hops, pm::Time time) {
  delivered_time = time;
  _enter_message(message, len, hops);
  delivered_time = pm::no_time;
}

bool open_device(DeviceInfo& info, std::string& error) {
  join_finished_workers();
  auto midi = std::make_shared<MIDI>(info);
  if (!midi->open()) {
    // The failed device is discarded with the closing steps, as a closed one is.
    midi->shutdown();
    error = midi->last_error();
    return false;
  }
  info.midi.store(std::move(midi));
  return true;
}

// The object is shut down before the closed one takes its place, so that from then on
// everything sent to it is dropped; its memory goes with its last user. Closing never fails:
// without memory for the closed object, the shut-down one, no longer ready and dropping
// everything, stays in its place.
void close_device(DeviceInfo& info) {
  std::shared_ptr<InterfaceMIDI> closed;
  try {
    closed = std::make_shared<InterfaceMIDI>(info);
  } catch (std::bad_alloc const&) {
  }
  info.device()->shutdown();
  if (closed) info.midi.store(std::move(closed));
  join_finished_workers();
  vesmor::note_work_change();
}

}  // namespace vesmor
