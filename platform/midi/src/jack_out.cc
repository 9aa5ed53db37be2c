// platform/midi: the JACK output port. A write queues the message in lock-free rings that the
// client's process callback drains into the port's buffer, each message whole and at its frame.
//
// A peer's input that mixes an output's buffer never written by its process callback (a port
// just registered, or one being unregistered) drops every message of the cycle, also those of
// other ports: an output is connected only once the callback wrote its buffer, and closing
// lets what was written leave (for at most a second) and be read, disconnects the port and
// waits until that took effect before it takes the port out of the callback's list, releases
// it (Owner::release) and frees the queue.
#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "jack.h"

namespace platform::midi::jack {

namespace {

// The byte ring holds each message after its length word, and keeps one byte free; the time
// ring holds one time per message of at least one byte.
constexpr std::size_t kLengthWord = sizeof(std::uint32_t);
constexpr std::size_t kLeastRing = 16384;
// What a JACK MIDI buffer spends on its header and an event's record (jack2 takes 48).
constexpr std::size_t kMidiBufferOverhead = 64;

// The size of a MIDI port's buffer less what it spends on itself and an event.
std::size_t largest_event(Client& client) {
  const std::size_t buffer = jack_port_type_get_buffer_size(client.get(), JACK_DEFAULT_MIDI_TYPE);
  return buffer > kMidiBufferOverhead ? buffer - kMidiBufferOverhead : 0;
}

jack_ringbuffer_t* byte_ring(std::size_t longest) {
  return jack_ringbuffer_create(std::max(kLeastRing, longest + kLengthWord + 1));
}

}  // namespace

Queue::Queue(std::size_t longest)
    : bytes_(byte_ring(longest)),
      times_(jack_ringbuffer_create((bytes_->size / (kLengthWord + 1) + 1) * sizeof(Time))) {}

Queue::~Queue() {
  jack_ringbuffer_free(bytes_);
  jack_ringbuffer_free(times_);
}

std::size_t Queue::longest() const { return bytes_->size - 1 - kLengthWord; }

bool Queue::has_room(std::size_t size) const {
  return jack_ringbuffer_write_space(bytes_) >= kLengthWord + size &&
         jack_ringbuffer_write_space(times_) >= sizeof(Time);
}

// The time goes first and the length before the bytes: the process callback takes a message
// once all of it is there.
void Queue::put(std::span<const unsigned char> message, Time time) {
  const std::uint32_t size = message.size();
  ring_write(times_, &time, sizeof time);
  ring_write(bytes_, &size, kLengthWord);
  ring_write(bytes_, message.data(), size);
}

bool Queue::empty() const { return jack_ringbuffer_read_space(bytes_) == 0; }

void Queue::drain(void* buffer, jack_nframes_t start, jack_nframes_t frames) {
  jack_midi_clear_buffer(buffer);
  room_.store(jack_midi_max_event_size(buffer), std::memory_order_relaxed);
  jack_nframes_t at = 0;  // offsets only grow, so that messages leave in order
  std::uint32_t size = 0;
  Time time = no_time;
  while (ring_read(bytes_, &size, kLengthWord, false) &&
         jack_ringbuffer_read_space(bytes_) >= kLengthWord + size &&
         ring_read(times_, &time, sizeof time, false)) {
    if (time != no_time) {
      // Frame times wrap: the distance to the start is taken modulo 2^32.
      const auto ahead = static_cast<std::int32_t>(static_cast<jack_nframes_t>(time) + frames - start);
      if (ahead >= static_cast<std::int32_t>(frames)) break;
      if (ahead > static_cast<std::int32_t>(at)) at = static_cast<jack_nframes_t>(ahead);
    }
    if (jack_midi_max_event_size(buffer) < size) break;
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, at, size);
    if (!event) break;
    ring_skip(times_, sizeof time);
    ring_skip(bytes_, kLengthWord);
    ring_read(bytes_, event, size);
  }
}

namespace {

class Output final : public OutputPort {
 public:
  Output(std::shared_ptr<Owner> owner, Client& client, jack_port_t* port, std::string peer)
      : owner_(std::move(owner)),
        client_(client),
        peer_(std::move(peer)),
        estimate_(largest_event(client_)),
        queue_(estimate_) {
    record_.port = port;
    record_.queue = &queue_;
    client_.add(&record_);
  }

  // What the port's buffer takes in one event, as the process callback found it; before its
  // first cycle, the estimate.
  std::size_t longest() const override {
    const std::size_t room = queue_.room();
    return std::min(queue_.longest(), room != 0 ? room : estimate_);
  }

  ~Output() override {
    // A stalled server takes nothing: the close does not wait for it.
    client_.wait_until([this] { return queue_.empty() || client_.stalled(); });
    if (!queue_.empty())
      trace("midi out %s: closed before the server took what was written\n", peer_.c_str());
    // Two cycles have then cleared the port's buffer, unless the server stalled; the callback
    // keeps clearing it while the port stays registered (PortList::remove): its connections,
    // kept for a device opened again at once, carry nothing.
    client_.settle();
    client_.remove(&record_);
    owner_->release(client_, record_.port, peer_);
  }

 protected:
  Status write(std::span<const unsigned char> message, Time time) override {
    Status status;
    if (!writable(status)) return status;
    std::lock_guard lk(m_);
    if (!client_.wait_until([&] { return queue_.has_room(message.size()); })) {
      trace("midi out %s: the port's queue stays full\n", peer_.c_str());
      return Status::failure(io_error);
    }
    queue_.put(message, time);
    return {};
  }

  // At once when no other writer holds the queue and it has room for the message.
  bool write_at_once(std::span<const unsigned char> message, Time time, Status& status) override {
    std::unique_lock lk(m_, std::try_to_lock);
    if (!lk.owns_lock() || !queue_.has_room(message.size())) return false;
    if (writable(status)) queue_.put(message, time);
    return true;
  }

 private:
  // Whether the port takes messages at all; else the failure, traced, into `status`.
  bool writable(Status& status) {
    if (client_.gone()) {
      trace("midi out %s: the JACK server is gone\n", peer_.c_str());
      status = Status::failure(io_error);
    } else if (!jack_port_by_name(client_.get(), peer_.c_str())) {
      trace("midi out %s: write to a port that is gone\n", peer_.c_str());
      status = Status::failure(io_error);
    }
    return status.ok();
  }

  const std::shared_ptr<Owner> owner_;
  Client& client_;  // open until `owner_` is released
  const std::string peer_;
  const std::size_t estimate_;  // the largest event a port's buffer takes, estimated
  std::mutex m_;  // one writer at a time
  Queue queue_;
  Port record_;
};

}  // namespace

std::unique_ptr<OutputPort> output(std::shared_ptr<Owner> owner, Client& client,
                                   jack_port_t* port, std::string peer) {
  return std::make_unique<Output>(std::move(owner), client, port, std::move(peer));
}

}  // namespace platform::midi::jack
