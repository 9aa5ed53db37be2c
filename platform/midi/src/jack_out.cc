// platform/midi: the JACK output port, over libjack. Each open output is a client of its own
// ("vesmor-<pid>", which JACK numbers when the name is taken) with one port wired to the peer.
// A write queues the message in a lock-free ring that the client's process callback drains into
// the port's buffer, each message whole, in the next cycle or, when that cycle's buffer is
// full, a later one.
//
// Closing lets what was written leave (for at most a second), then closes the client (for at
// most five) and only then frees the ring: once jack_client_close returns no process cycle is left
// to read it. A close that does not return in time leaves the client behind, with the ring.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "backends.h"

namespace platform::midi {

namespace {

// The ring holds each message after its length word, and keeps one byte free.
constexpr std::size_t kRing = 16384;
constexpr std::size_t kLengthWord = sizeof(std::uint32_t);
// What a JACK MIDI buffer spends on its header and an event's record (jack2 takes 48).
constexpr std::size_t kMidiBufferOverhead = 64;
// How long a write waits for room in the ring, and a close for the ring to drain.
constexpr auto kPatience = std::chrono::seconds(1);
// How long the client's close may take.
constexpr auto kCloseLimit = std::chrono::seconds(5);

// What the client's callbacks use: it outlives the sender when the close is left behind.
struct Queue {
  jack_ringbuffer_t* const ring = jack_ringbuffer_create(kRing);
  jack_port_t* port = nullptr;
  std::atomic<bool> gone{false};  // the server went away
  ~Queue() { jack_ringbuffer_free(ring); }
};

class JackSender final : public Sender {
 public:
  explicit JackSender(std::string peer) : peer_(std::move(peer)) {}
  ~JackSender() override {
    wait_until([this] { return jack_ringbuffer_read_space(queue_->ring) == 0; });
    if (client_ && !close_client(client_, queue_, kCloseLimit))
      trace("midi out %s: the JACK client does not close; it is left behind\n", peer_.c_str());
  }

  // Opens the client and its port `name`, wired to the peer; false, with a trace, when any step
  // fails.
  bool open(const std::string& name) {
    client_ = jack_client_open(client_name().c_str(), JackNoStartServer, nullptr);
    if (client_) {
      queue_->port =
          jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
      jack_set_process_callback(client_, &JackSender::process, queue_.get());
      jack_on_shutdown(client_, &JackSender::shut_down, queue_.get());
    }
    if (!queue_->port || jack_activate(client_) != 0 ||
        jack_connect(client_, jack_port_name(queue_->port), peer_.c_str()) != 0) {
      trace("midi out %s: the JACK port does not open\n", peer_.c_str());
      return false;
    }
    const std::size_t buffer = jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
    max_message_ = std::min(kRing - 1 - kLengthWord,
                            buffer > kMidiBufferOverhead ? buffer - kMidiBufferOverhead : 0);
    return true;
  }

  std::size_t max_message() const override { return max_message_; }

  bool send(std::span<const unsigned char> message) override {
    const std::uint32_t size = message.size();
    jack_ringbuffer_t* ring = queue_->ring;
    if (!wait_until([&] { return jack_ringbuffer_write_space(ring) >= kLengthWord + size; })) {
      trace("midi out %s: the port's queue stays full\n", peer_.c_str());
      return false;
    }
    // The length goes first: the process callback takes a message once all of it is there.
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&size), kLengthWord);
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(message.data()), size);
    return true;
  }

 private:
  // Moves the queued messages that are whole and fit into this cycle's buffer.
  static int process(jack_nframes_t frames, void* queue) {
    auto& q = *static_cast<Queue*>(queue);
    void* buffer = jack_port_get_buffer(q.port, frames);
    jack_midi_clear_buffer(buffer);
    jack_ringbuffer_t* ring = q.ring;
    std::uint32_t size = 0;
    while (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), kLengthWord) == kLengthWord &&
           jack_ringbuffer_read_space(ring) >= kLengthWord + size &&
           jack_midi_max_event_size(buffer) >= size) {
      jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, size);
      if (!event) break;
      jack_ringbuffer_read_advance(ring, kLengthWord);
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(event), size);
    }
    return 0;
  }

  static void shut_down(void* queue) {
    static_cast<Queue*>(queue)->gone.store(true, std::memory_order_release);
  }

  // Waits until `done` holds: false when the server goes or `kPatience` passes first.
  template <class Done>
  bool wait_until(Done done) const {
    const sys::TimePoint deadline = sys::now() + kPatience;
    while (!done()) {
      if (queue_->gone.load(std::memory_order_acquire) || sys::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  const std::string peer_;
  const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  jack_client_t* client_ = nullptr;
  std::size_t max_message_ = 0;
};

}  // namespace

std::unique_ptr<Sender> jack_sender(const std::string& peer, const std::string& name) {
  auto sender = std::make_unique<JackSender>(peer);
  return sender->open(name) ? std::move(sender) : nullptr;
}

}  // namespace platform::midi
