// platform/midi: the JACK client's side of real time. The process callback reads the list of
// ports without a lock and copies each input event into the port's preallocated ring; the
// client's input thread takes the events out and hands them to the input ports, whose parse,
// system exclusive assembly and delivery run there. Nothing the callback does waits on another
// thread or calls the allocator.
#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "jack.h"

namespace platform::midi::jack {

// ---- rings -------------------------------------------------------------------------------

#if defined(__SANITIZE_THREAD__)

namespace {

// Hands `part` each piece of the first `size` bytes of the ring's free (or filled) space, which
// libjack gives in two parts, with where it begins in those bytes.
template <class Part>
void each_part(jack_ringbuffer_data_t (&parts)[2], std::size_t size, Part part) {
  const std::size_t first = std::min(size, parts[0].len);
  if (first != 0) part(parts[0].buf, 0, first);
  if (size > first) part(parts[1].buf, first, size - first);
}

}  // namespace

void ring_write(jack_ringbuffer_t* ring, const void* bytes, std::size_t size) {
  take_over(&ring->read_ptr);  // the room the reader freed
  jack_ringbuffer_data_t parts[2];
  jack_ringbuffer_get_write_vector(ring, parts);
  each_part(parts, size, [&](char* at, std::size_t from, std::size_t count) {
    std::memcpy(at, static_cast<const char*>(bytes) + from, count);
  });
  hand_over(&ring->write_ptr);
  jack_ringbuffer_write_advance(ring, size);
}

bool ring_read(jack_ringbuffer_t* ring, void* to, std::size_t size, bool take) {
  jack_ringbuffer_data_t parts[2];
  jack_ringbuffer_get_read_vector(ring, parts);
  if (parts[0].len + parts[1].len < size) return false;
  take_over(&ring->write_ptr);
  each_part(parts, size, [&](char* at, std::size_t from, std::size_t count) {
    std::memcpy(static_cast<char*>(to) + from, at, count);
  });
  if (take) ring_skip(ring, size);
  return true;
}

void ring_skip(jack_ringbuffer_t* ring, std::size_t size) {
  hand_over(&ring->read_ptr);
  jack_ringbuffer_read_advance(ring, size);
}

#endif

// ---- InputRing ---------------------------------------------------------------------------

namespace {

// Each event in the ring: its size, its frame and whether events were lost just before it
// (dropped, or in cycles the client missed), then its bytes.
struct EventHead {
  std::uint32_t size;
  jack_nframes_t frame;
  std::uint32_t after_loss;
};

static_assert(InputRing::kBytes >
                  8 * (4096 + sizeof(EventHead) + 1024 * (3 + sizeof(EventHead))),
              "a ring holds 8 cycles of a 4,096-byte system exclusive message and 1,024 short "
              "ones");

}  // namespace

InputRing::InputRing() : ring_(jack_ringbuffer_create(kBytes)) {
  // Touched now, so that the process callback meets no page the kernel has yet to supply.
  std::memset(ring_->buf, 0, ring_->size);
  event_.reserve(kBytes);
}

InputRing::~InputRing() { jack_ringbuffer_free(ring_); }

bool InputRing::put(const unsigned char* bytes, std::size_t size, jack_nframes_t frame) {
  if (jack_ringbuffer_write_space(ring_) < sizeof(EventHead) + size) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    after_loss_ = true;
    return false;
  }
  const EventHead head{static_cast<std::uint32_t>(size), frame, after_loss_};
  after_loss_ = false;
  ring_write(ring_, &head, sizeof head);
  ring_write(ring_, bytes, size);
  return true;
}

void InputRing::take(InputPort& port) {
  EventHead head;
  // The writer puts the head and the bytes before the reader can see the space they took, but
  // the two writes are separate: an event is taken once all of it is there.
  while (ring_read(ring_, &head, sizeof head, false) &&
         jack_ringbuffer_read_space(ring_) >= sizeof head + head.size) {
    ring_skip(ring_, sizeof head);
    event_.resize(head.size);
    ring_read(ring_, event_.data(), head.size);
    if (head.after_loss) port.lost();
    port.receive(event_, mark(head.frame));
  }
}

std::uint64_t InputRing::newly_dropped() {
  const std::uint64_t now = dropped_.load(std::memory_order_relaxed);
  const std::uint64_t fresh = now - reported_;
  reported_ = now;
  return fresh;
}

// ---- CycleClock --------------------------------------------------------------------------

std::uint64_t CycleClock::missed(jack_nframes_t start, jack_nframes_t frames) {
  // Frame times wrap at 32 bits; the distance between two does too, and one past half the
  // range is a step back (the server reset its clock), not a gap. A cycle that begins part of a
  // period late (the period changed) counts as one missed.
  const jack_nframes_t since = start - last_start_;
  const std::uint64_t period = last_frames_;
  last_start_ = start;
  last_frames_ = frames;
  if (period == 0 || since <= period || since > 0x80000000u) return 0;
  return (since + period - 1) / period - 1;
}

// ---- InputGaps ---------------------------------------------------------------------------

std::uint64_t InputGaps::lost(std::uint64_t missed, bool listening) {
  const bool listened = std::exchange(listened_, listening);
  return listened ? missed : 0;
}

// ---- PortList ----------------------------------------------------------------------------

// The flag and the array are read and written in one total order (sequentially consistent): a
// change that finds no cycle reading after it published knows that any cycle that starts later
// takes the new array.
const std::vector<Port*>& PortList::enter() {
  reading_.store(true);
  return *published_.load();
}

void PortList::leave() { reading_.store(false); }

void PortList::add(Port* port) {
  std::lock_guard lk(change_m_);
  if (port->ring) port->listening.store(connected(port->port), std::memory_order_release);
  std::vector<Port*> ports = *published_.load();
  const auto was = closed(port->port);
  if (was == closed_.end()) {
    ports.push_back(port);
    publish(std::move(ports));
    return;
  }
  *std::find(ports.begin(), ports.end(), &*was) = port;
  publish(std::move(ports));
  closed_.erase(was);
}

// In the same array the closed output takes the place of the open one: no cycle leaves the
// buffer as the open one wrote it.
void PortList::remove(Port* port) {
  std::lock_guard lk(change_m_);
  std::vector<Port*> ports = *published_.load();
  const auto at = std::find(ports.begin(), ports.end(), port);
  if (port->queue) {
    closed_.emplace_back().port = port->port;
    *at = &closed_.back();
  } else {
    ports.erase(at);
  }
  publish(std::move(ports));
}

void PortList::forget(jack_port_t* port) {
  std::lock_guard lk(change_m_);
  const auto was = closed(port);
  if (was == closed_.end()) return;
  std::vector<Port*> ports = *published_.load();
  ports.erase(std::find(ports.begin(), ports.end(), &*was));
  publish(std::move(ports));
  closed_.erase(was);
}

std::list<Port>::iterator PortList::closed(jack_port_t* port) {
  return std::find_if(closed_.begin(), closed_.end(),
                      [&](const Port& record) { return record.port == port; });
}

// The lock keeps the array, and the ports in it, from being freed while it is read. Each
// connection is one element of `inbound_`, so that none counts twice.
void PortList::connection(jack_port_t* port, jack_port_id_t peer, bool made) {
  std::lock_guard lk(change_m_);
  if (made)
    inbound_.emplace(port, peer);
  else
    inbound_.erase({port, peer});
  for (Port* served : *published_.load())
    if (served->port == port && served->ring)
      served->listening.store(connected(port), std::memory_order_release);
}

bool PortList::connected(jack_port_t* port) const {
  const auto first = inbound_.lower_bound({port, 0});
  return first != inbound_.end() && first->first == port;
}

void PortList::publish(std::vector<Port*> ports) {
  const std::vector<Port*>* old = published_.exchange(new std::vector<Port*>(std::move(ports)));
  // A cycle under way may read the old array; it runs without waiting, so it ends soon.
  while (reading_.load()) std::this_thread::yield();
  delete old;
}

// ---- InputThread -------------------------------------------------------------------------

InputThread::InputThread() {
  sem_init(&wakes_, 0, 0);
  thread_ = std::thread(&InputThread::run, this);
}

InputThread::~InputThread() {
  ending_.store(true, std::memory_order_release);
  sem_post(&wakes_);
  thread_.join();
  sem_destroy(&wakes_);
}

// sem_post neither blocks nor allocates: it wakes the thread only when it waits.
void InputThread::wake() {
  int waiting = 0;
  if (sem_getvalue(&wakes_, &waiting) == 0 && waiting > 0) return;  // a wake is pending already
  sem_post(&wakes_);
}

void InputThread::missed(std::uint64_t cycles) {
  missed_.fetch_add(cycles, std::memory_order_relaxed);
}

void InputThread::add(Port* port) {
  std::lock_guard lk(m_);
  ports_.push_back(port);
}

void InputThread::remove(Port* port) {
  std::lock_guard lk(m_);
  ports_.erase(std::find(ports_.begin(), ports_.end(), port));
}

void InputThread::run() {
  for (;;) {
    while (sem_wait(&wakes_) != 0) {
    }
    if (ending_.load(std::memory_order_acquire)) return;
    report_missed();
    std::lock_guard lk(m_);
    take_all();
  }
}

// Said before the events after the gap are handed on, so that the trace tells the loss before
// what it broke.
void InputThread::report_missed() {
  const std::uint64_t now = missed_.load(std::memory_order_relaxed);
  if (now == reported_missed_) return;
  note_missed_cycles("jack", now - reported_missed_);
  reported_missed_ = now;
}

void InputThread::take_all() {
  for (Port* port : ports_) {
    port->ring->take(*port->input);
    if (const std::uint64_t dropped = port->ring->newly_dropped()) {
      note_input_drops(dropped);
      trace("jack: %s dropped %llu events: its ring was full\n", jack_port_name(port->port),
            static_cast<unsigned long long>(dropped));
    }
  }
}

}  // namespace platform::midi::jack
