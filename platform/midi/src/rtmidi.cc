// platform/midi: the ALSA backend, an adapter over RtMidi. Each port is an RtMidi object, so an
// ALSA client of its own.
//
// RtMidi prints to standard error and throws unless an error callback is set: every RtMidi
// object gets one at once, and what its constructor throws is caught. RtMidi's listings hold the
// process's own ports too; they are left out, and an index is mapped back to RtMidi's at each open.
#include <rtmidi/RtMidi.h>

#include <set>

#include "backends.h"

namespace platform::midi {

namespace {

// Takes an RtMidi object's errors: each goes to the log hook, the last is kept so that the caller
// of the call that failed can tell.
struct Errors {
  std::string last;
  static void report(RtMidiError::Type, const std::string& text, void* self) {
    trace("rtmidi: %s\n", text.c_str());
    static_cast<Errors*>(self)->last = text;
  }
};

// An RtMidi object with the errors it reports.
template <class Rt>
struct Endpoint {
  Errors errors;
  std::unique_ptr<Rt> rt;

  // Whether `call` ran without an error.
  template <class Call>
  bool ok(Call call) {
    errors.last.clear();
    call(*rt);
    return errors.last.empty();
  }
};

template <class Rt>
std::unique_ptr<Endpoint<Rt>> make_endpoint(RtMidi::Api api) {
  auto end = std::make_unique<Endpoint<Rt>>();
  try {
    end->rt = std::make_unique<Rt>(api, client_name());
  } catch (const RtMidiError& e) {
    trace("rtmidi: %s\n", e.getMessage().c_str());
    return nullptr;
  }
  end->rt->setErrorCallback(&Errors::report, &end->errors);
  return end;
}

// A port of another client, by RtMidi's index and name.
struct Listed {
  unsigned index;
  std::string name;
};

template <class Rt>
std::vector<Listed> others(Endpoint<Rt>& lister) {
  std::vector<Listed> ports;
  const unsigned count = lister.rt->getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    std::string name = lister.rt->getPortName(i);
    if (!name.empty() && !own_port(name)) ports.push_back({i, std::move(name)});
  }
  return ports;
}

// RtMidi's input callback: the port parses and queues.
void receive(double, std::vector<unsigned char>* message, void* port) {
  static_cast<InputPort*>(port)->receive(*message);
}

class RtBackend final : public Backend, public std::enable_shared_from_this<RtBackend> {
 public:
  explicit RtBackend(std::unique_ptr<Server> server) : server_(std::move(server)) {}

  // Makes the listing objects; false when RtMidi cannot.
  bool start() {
    in_lister_ = make_endpoint<RtMidiIn>(api_);
    out_lister_ = make_endpoint<RtMidiOut>(api_);
    return in_lister_ && out_lister_;
  }

  std::vector<std::string> port_names(Direction direction) override {
    std::vector<std::string> names;
    for (Listed& port : listing(direction)) names.push_back(std::move(port.name));
    return names;
  }

  Opened<InputPort> open_in(unsigned index, Listener& listener, std::string_view device) override {
    const std::vector<Listed> ports = listing(Direction::in);
    if (index >= ports.size()) return {nullptr, Status::failure(bad_device_id)};
    const Listed peer = ports[index];
    {
      std::lock_guard lk(m_);
      if (!open_inputs_.insert(peer.name).second)
        return {nullptr, Status::failure(device_already_allocated)};
    }
    std::shared_ptr<Endpoint<RtMidiIn>> end = make_endpoint<RtMidiIn>(api_);
    if (!end) {
      std::lock_guard lk(m_);
      open_inputs_.erase(peer.name);
      return {nullptr, Status::failure(io_error)};
    }
    // Closing destroys the RtMidi object, which closes its client: no callback comes after.
    auto port = std::make_unique<InputPort>(listener, [self = shared_from_this(), end, peer] {
      end->rt.reset();
      std::lock_guard lk(self->m_);
      self->open_inputs_.erase(peer.name);
    });
    const std::string name = std::string(device) + " in";
    if (!end->ok([&](RtMidiIn& in) {
          in.ignoreTypes(false, false, false);  // system exclusive, timing and sensing too
          in.setCallback(&receive, port.get());
          in.openPort(peer.index, name);
        }))
      return {nullptr, Status::failure(io_error)};
    return {std::move(port), {}};
  }

  Opened<OutputPort> open_out(unsigned index, std::string_view device) override;

  Server& server() { return *server_; }

 private:
  std::vector<Listed> listing(Direction direction) {
    std::lock_guard lk(m_);
    return direction == Direction::in ? others(*in_lister_) : others(*out_lister_);
  }

  static constexpr RtMidi::Api api_ = RtMidi::LINUX_ALSA;
  const std::unique_ptr<Server> server_;
  std::mutex m_;  // guards the listers and `open_inputs_`
  std::unique_ptr<Endpoint<RtMidiIn>> in_lister_;
  std::unique_ptr<Endpoint<RtMidiOut>> out_lister_;
  std::set<std::string> open_inputs_;  // the peers of the open input ports
};

// RtMidi's output (it grows its buffer to the message, so it takes any the layer lets out).
class RtOutput final : public OutputPort {
 public:
  RtOutput(std::shared_ptr<RtBackend> backend, std::unique_ptr<Endpoint<RtMidiOut>> end,
           std::string peer)
      : backend_(std::move(backend)), end_(std::move(end)), peer_(std::move(peer)) {}

 protected:
  Status write(std::span<const unsigned char> message, Time) override {
    if (!backend_->server().present(peer_)) {
      trace("midi out %s: write to a port that is gone\n", peer_.c_str());
      return Status::failure(io_error);
    }
    std::lock_guard lk(m_);
    return end_->ok([&](RtMidiOut& out) { out.sendMessage(message.data(), message.size()); })
               ? Status()
               : Status::failure(io_error);
  }

 private:
  std::shared_ptr<RtBackend> backend_;
  std::mutex m_;  // one writer at a time on the RtMidi object
  std::unique_ptr<Endpoint<RtMidiOut>> end_;
  std::string peer_;
};

Opened<OutputPort> RtBackend::open_out(unsigned index, std::string_view device) {
  const std::vector<Listed> ports = listing(Direction::out);
  if (index >= ports.size()) return {nullptr, Status::failure(bad_device_id)};
  const Listed& peer = ports[index];
  const std::string name = std::string(device) + " out";
  std::unique_ptr<Endpoint<RtMidiOut>> end = make_endpoint<RtMidiOut>(api_);
  if (!end || !end->ok([&](RtMidiOut& out) { out.openPort(peer.index, name); }))
    return {nullptr, Status::failure(io_error)};
  return {std::make_unique<RtOutput>(shared_from_this(), std::move(end), peer.name), {}};
}

}  // namespace

std::shared_ptr<Backend> alsa_backend() {
  std::unique_ptr<Server> server = alsa_server();
  if (!server) return nullptr;
  auto backend = std::make_shared<RtBackend>(std::move(server));
  return backend->start() ? backend : nullptr;
}

}  // namespace platform::midi
