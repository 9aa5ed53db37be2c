// platform/midi: the JACK and ALSA backends, one adapter over RtMidi; JACK outputs are the
// layer's own (jack_out.cc).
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

// Whether a port of this name belongs to one of the process's clients: "vesmor-<pid>", or one
// JACK renamed to "vesmor-<pid>-NN" because the name was taken.
bool own_port(const std::string& port) {
  static const std::string mine = client_name();
  const std::string client = port.substr(0, port.find(':'));
  if (client.compare(0, mine.size(), mine) != 0) return false;
  const std::string rest = client.substr(mine.size());
  return rest.empty() || (rest.size() > 1 && rest[0] == '-' &&
                          rest.find_first_not_of("0123456789", 1) == std::string::npos);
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

// RtMidi's input callback: on JACK it runs on the server's process thread, where the port only
// parses and queues.
void receive(double, std::vector<unsigned char>* message, void* port) {
  static_cast<InputPort*>(port)->receive(*message);
}

class RtBackend final : public Backend, public std::enable_shared_from_this<RtBackend> {
 public:
  RtBackend(RtMidi::Api api, std::unique_ptr<Server> server)
      : api_(api), server_(std::move(server)) {}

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
    server_->settle();
    return {std::move(port), {}};
  }

  Opened<OutputPort> open_out(unsigned index, std::string_view device) override;

  Server& server() { return *server_; }

 private:
  std::vector<Listed> listing(Direction direction) {
    std::lock_guard lk(m_);
    return direction == Direction::in ? others(*in_lister_) : others(*out_lister_);
  }

  const RtMidi::Api api_;
  const std::unique_ptr<Server> server_;
  std::mutex m_;  // guards the listers and `open_inputs_`
  std::unique_ptr<Endpoint<RtMidiIn>> in_lister_;
  std::unique_ptr<Endpoint<RtMidiOut>> out_lister_;
  std::set<std::string> open_inputs_;  // the peers of the open input ports
};

// RtMidi's output as a sender (ALSA's: it grows its buffer to the message).
class RtSender final : public Sender {
 public:
  explicit RtSender(std::unique_ptr<Endpoint<RtMidiOut>> end) : end_(std::move(end)) {}

  std::size_t max_message() const override { return max_sysex; }
  bool send(std::span<const unsigned char> message) override {
    return end_->ok([&](RtMidiOut& out) { out.sendMessage(message.data(), message.size()); });
  }

 private:
  std::unique_ptr<Endpoint<RtMidiOut>> end_;
};

std::unique_ptr<Sender> rt_sender(RtMidi::Api api, unsigned index, const std::string& name) {
  std::unique_ptr<Endpoint<RtMidiOut>> end = make_endpoint<RtMidiOut>(api);
  if (!end || !end->ok([&](RtMidiOut& out) { out.openPort(index, name); })) return nullptr;
  return std::make_unique<RtSender>(std::move(end));
}

class SystemOutput final : public OutputPort {
 public:
  SystemOutput(std::shared_ptr<RtBackend> backend, std::unique_ptr<Sender> sender,
               std::string peer)
      : backend_(std::move(backend)), sender_(std::move(sender)), peer_(std::move(peer)) {}

 protected:
  Status write(std::span<const unsigned char> message) override {
    // A message the sender cannot take whole would be lost or cut: refused here.
    if (message.size() > sender_->max_message()) {
      trace("midi out %s: a message of %zu bytes is longer than the port takes (%zu)\n",
            peer_.c_str(), message.size(), sender_->max_message());
      return Status::failure(io_error);
    }
    if (!backend_->server().present(peer_)) {
      trace("midi out %s: write to a port that is gone\n", peer_.c_str());
      return Status::failure(io_error);
    }
    std::lock_guard lk(m_);
    return sender_->send(message) ? Status() : Status::failure(io_error);
  }

 private:
  std::shared_ptr<RtBackend> backend_;
  std::mutex m_;  // one writer at a time: a sender takes one
  std::unique_ptr<Sender> sender_;
  std::string peer_;
};

Opened<OutputPort> RtBackend::open_out(unsigned index, std::string_view device) {
  const std::vector<Listed> ports = listing(Direction::out);
  if (index >= ports.size()) return {nullptr, Status::failure(bad_device_id)};
  const Listed& peer = ports[index];
  const std::string name = std::string(device) + " out";
  std::unique_ptr<Sender> sender =
      api_ == RtMidi::UNIX_JACK ? jack_sender(peer.name, name) : rt_sender(api_, peer.index, name);
  if (!sender) return {nullptr, Status::failure(io_error)};
  server_->settle();
  return {std::make_unique<SystemOutput>(shared_from_this(), std::move(sender), peer.name), {}};
}

// The backend over `api` when its server answers; null otherwise.
std::shared_ptr<Backend> start(RtMidi::Api api) {
  std::unique_ptr<Server> server = api == RtMidi::UNIX_JACK ? jack_server() : alsa_server();
  if (!server) return nullptr;
  auto backend = std::make_shared<RtBackend>(api, std::move(server));
  return backend->start() ? backend : nullptr;
}

std::shared_ptr<Backend> start_named(RtMidi::Api api, const char* name) {
  std::shared_ptr<Backend> backend = start(api);
  if (!backend) trace("midi backend %s is not available\n", name);
  return backend;
}

}  // namespace

std::string client_name() { return "vesmor-" + std::to_string(getpid()); }

Maker system_maker(std::string_view setting) {
  if (setting == "jack") return [] { return start_named(RtMidi::UNIX_JACK, "jack"); };
  if (setting == "alsa") return [] { return start_named(RtMidi::LINUX_ALSA, "alsa"); };
  if (setting != "auto") return {};
  return []() -> std::shared_ptr<Backend> {
    if (std::shared_ptr<Backend> jack = start(RtMidi::UNIX_JACK)) {
      trace("midi backend: jack\n");
      return jack;
    }
    if (std::shared_ptr<Backend> alsa = start(RtMidi::LINUX_ALSA)) {
      trace("midi backend: alsa\n");
      return alsa;
    }
    trace("midi backend: loopback\n");
    return loopback_maker("loopback")();
  };
}

}  // namespace platform::midi
