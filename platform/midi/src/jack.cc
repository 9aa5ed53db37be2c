// platform/midi: the JACK server beneath the JACK backend. A client of the layer's own, opened
// with JackNoStartServer, is the probe; it stays open to tell whether the server is still up,
// whether a peer port still exists, and when new connections carry messages.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "backends.h"

namespace platform::midi {

namespace {

void route(const char* text) { trace("jack: %s\n", text); }

// How long the probe's close may take.
constexpr auto kCloseLimit = std::chrono::seconds(5);

class JackServer final : public Server {
 public:
  explicit JackServer(jack_client_t* client) : client_(client) {
    jack_on_shutdown(client_, &JackServer::shut_down, state_.get());
    jack_set_process_callback(client_, &JackServer::count_cycle, state_.get());
    if (jack_activate(client_) != 0) trace("jack: the probe client does not activate\n");
  }
  ~JackServer() override {
    if (!close_client(client_, state_, kCloseLimit))
      trace("jack: the probe client does not close; it is left behind\n");
  }

  bool present(const std::string& port) override {
    return !state_->gone.load(std::memory_order_acquire) &&
           jack_port_by_name(client_, port.c_str()) != nullptr;
  }

  // A connection is made at once but carries messages from the next cycle on: waits for two,
  // for at most a second (the server may be gone).
  void settle() override {
    const std::uint64_t from = state_->cycles.load(std::memory_order_acquire);
    const sys::TimePoint deadline = sys::now() + std::chrono::seconds(1);
    while (state_->cycles.load(std::memory_order_acquire) < from + 2 && sys::now() < deadline &&
           !state_->gone.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  // What the client's callbacks write: it outlives the probe when the close is left behind.
  struct State {
    std::atomic<bool> gone{false};          // the server went away
    std::atomic<std::uint64_t> cycles{0};  // process cycles run so far
  };

  static int count_cycle(jack_nframes_t, void* state) {
    static_cast<State*>(state)->cycles.fetch_add(1, std::memory_order_release);
    return 0;
  }

  static void shut_down(void* state) {
    static_cast<State*>(state)->gone.store(true, std::memory_order_release);
  }

  jack_client_t* const client_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

bool close_client(jack_client_t* client, std::shared_ptr<void> state,
                  std::chrono::milliseconds limit) {
  std::promise<void> closed;
  std::future<void> done = closed.get_future();
  std::thread closer([client, state = std::move(state), closed = std::move(closed)]() mutable {
    jack_client_close(client);
    closed.set_value();
  });
  if (done.wait_for(limit) == std::future_status::ready) {
    closer.join();
    return true;
  }
  closer.detach();
  return false;
}

std::unique_ptr<Server> jack_server() {
  static std::once_flag routed;
  std::call_once(routed, [] {
    jack_set_error_function(&route);
    jack_set_info_function(&route);
  });
  jack_status_t status{};
  jack_client_t* client = jack_client_open(client_name().c_str(), JackNoStartServer, &status);
  if (!client) {
    trace("jack: no server answers (status 0x%x)\n", static_cast<unsigned>(status));
    return nullptr;
  }
  return std::make_unique<JackServer>(client);
}

}  // namespace platform::midi
