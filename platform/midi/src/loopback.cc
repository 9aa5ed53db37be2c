// platform/midi: the loopback backend. Its ports live inside the process: what a test injects
// reaches an input's listener, what is written to an output is logged with its time and, with
// `wire`, fed to the input of the same number.
#include <charconv>
#include <condition_variable>
#include <limits>
#include <set>

#include "backends.h"

namespace platform::midi {

namespace {

constexpr unsigned kMaxPorts = 256;

class Loopback final : public Backend, public std::enable_shared_from_this<Loopback> {
 public:
  Loopback(unsigned ins, unsigned outs, bool wire) : wire_(wire), inputs_(ins) {
    for (unsigned i = 0; i < outs; ++i) outputs_.push_back(std::make_unique<Output>());
  }

  std::vector<std::string> port_names(Direction direction) override {
    const bool in = direction == Direction::in;
    const std::size_t count = in ? inputs_.size() : outputs_.size();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
      names.push_back((in ? "loopback in " : "loopback out ") + std::to_string(i));
    return names;
  }

  Opened<InputPort> open_in(unsigned index, Listener& listener, std::string_view) override {
    std::lock_guard lk(m_);
    if (index >= inputs_.size()) return {nullptr, Status::failure(bad_device_id)};
    if (inputs_[index]) return {nullptr, Status::failure(device_already_allocated)};
    auto port = std::make_unique<InputPort>(listener, [self = shared_from_this(), index] {
      std::lock_guard lk(self->m_);
      self->inputs_[index] = nullptr;
    });
    inputs_[index] = port.get();
    return {std::move(port), {}};
  }

  Opened<OutputPort> open_out(unsigned index, std::string_view) override;

  Status inject(unsigned in, std::span<const unsigned char> bytes) {
    std::lock_guard lk(m_);
    if (in >= inputs_.size()) return Status::failure(bad_device_id);
    if (inputs_[in]) inputs_[in]->receive(bytes);
    return {};
  }

  Status write(unsigned out, std::span<const unsigned char> message) {
    if (detached_.load(std::memory_order_acquire)) {
      trace("loopback out %u: write to a port that is gone\n", out);
      return Status::failure(io_error);
    }
    Output& o = *outputs_[out];
    // Logged and fed to the wire under the output's lock: both see the writes in one order.
    std::lock_guard lk(o.m);
    o.log.push_back({{message.begin(), message.end()}, sys::now()});
    if (wire_) {
      std::lock_guard in_lk(m_);
      if (out < inputs_.size() && inputs_[out]) inputs_[out]->receive(message);
    }
    // Woken only when the log reaches a count someone waits for: a writer's flood does not wake
    // a waiter at each message.
    if (!o.awaited.empty() && o.log.size() >= *o.awaited.begin()) o.grown.notify_all();
    return {};
  }

  std::vector<loopback::Written> output_log(unsigned out, std::size_t from) {
    if (out >= outputs_.size()) return {};
    Output& o = *outputs_[out];
    std::lock_guard lk(o.m);
    if (from >= o.log.size()) return {};
    return {o.log.begin() + static_cast<std::ptrdiff_t>(from), o.log.end()};
  }

  bool wait_for_output(unsigned out, std::size_t count, sys::Duration timeout) {
    if (out >= outputs_.size()) return false;
    Output& o = *outputs_[out];
    const auto enough = [&] { return o.log.size() >= count; };
    std::unique_lock lk(o.m);
    if (enough()) return true;
    const auto waiting = o.awaited.insert(count);
    const sys::TimePoint start = sys::now();
    bool reached = true;
    if (timeout >= sys::TimePoint::max() - start)  // no deadline can be told: wait for ever
      o.grown.wait(lk, enough);
    else
      reached = o.grown.wait_until(lk, start + timeout, enough);
    o.awaited.erase(waiting);
    return reached;
  }

  void detach() { detached_.store(true, std::memory_order_release); }

 private:
  struct Output {
    std::mutex m;  // guards `log` and `awaited`
    std::condition_variable grown;
    std::vector<loopback::Written> log;
    std::multiset<std::size_t> awaited;  // the log sizes that `wait_for_output` callers wait for
  };

  const bool wire_;
  std::atomic<bool> detached_{false};
  std::mutex m_;                    // guards `inputs_`
  std::vector<InputPort*> inputs_;  // the open input ports; null where closed
  std::vector<std::unique_ptr<Output>> outputs_;
};

class LoopbackOutput final : public OutputPort {
 public:
  LoopbackOutput(std::shared_ptr<Loopback> backend, unsigned index)
      : backend_(std::move(backend)), index_(index) {}
  // Any length: what is wired to an input is cut there, as a port's input cuts it.
  std::size_t longest() const override { return std::numeric_limits<std::size_t>::max(); }

 protected:
  Status write(std::span<const unsigned char> message, Time) override {
    return backend_->write(index_, message);
  }
  // A loopback write never waits for the reader.
  bool write_at_once(std::span<const unsigned char> message, Time time, Status& status) override {
    status = write(message, time);
    return true;
  }

 private:
  std::shared_ptr<Loopback> backend_;
  unsigned index_;
};

Opened<OutputPort> Loopback::open_out(unsigned index, std::string_view) {
  if (index >= outputs_.size()) return {nullptr, Status::failure(bad_device_id)};
  return {std::make_unique<LoopbackOutput>(shared_from_this(), index), {}};
}

// Parses a port count of "in=N" or "out=N" after its `key`; false unless it is 0 to kMaxPorts.
bool parse_count(std::string_view option, std::string_view key, unsigned& count) {
  const std::string_view digits = option.substr(key.size());
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
         count <= kMaxPorts;
}

// Takes one option of a loopback setting; the reason when it is refused, else empty.
std::string take_option(std::string_view option, unsigned& ins, unsigned& outs, bool& wire) {
  if (option == "wire") {
    wire = true;
    return {};
  }
  const std::pair<std::string_view, unsigned*> counts[] = {{"in=", &ins}, {"out=", &outs}};
  for (auto [key, count] : counts) {
    if (option.substr(0, key.size()) != key) continue;
    if (parse_count(option, key, *count)) return {};
    return "loopback port count out of range (0 to " + std::to_string(kMaxPorts) +
           "): " + std::string(option);
  }
  if (option.empty()) return "empty loopback option";
  return "unknown loopback option " + std::string(option);
}

std::shared_ptr<Loopback> current_loopback() {
  return std::dynamic_pointer_cast<Loopback>(chosen_backend());
}

}  // namespace

// "loopback" followed by options, the first after ':' or ',', the others after ','.
Maker loopback_maker(std::string_view setting, std::string& refused) {
  constexpr std::string_view name = "loopback";
  if (setting.substr(0, name.size()) != name) return {};
  std::string_view rest = setting.substr(name.size());
  unsigned ins = 0, outs = 0;
  bool wire = false;
  if (!rest.empty()) {
    if (rest.front() != ':' && rest.front() != ',') return {};
    rest.remove_prefix(1);
    for (;;) {
      const std::size_t comma = rest.find(',');
      refused = take_option(rest.substr(0, comma), ins, outs, wire);
      if (!refused.empty()) return {};
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return [=] { return std::make_shared<Loopback>(ins, outs, wire); };
}

void detach(Backend& backend) {
  if (auto* loop = dynamic_cast<Loopback*>(&backend)) loop->detach();
}

namespace loopback {

Status inject(unsigned in, std::span<const unsigned char> bytes) {
  const std::shared_ptr<Loopback> loop = current_loopback();
  return loop ? loop->inject(in, bytes) : Status::failure(backend_not_available);
}

std::vector<Written> output_log(unsigned out, std::size_t from) {
  const std::shared_ptr<Loopback> loop = current_loopback();
  return loop ? loop->output_log(out, from) : std::vector<Written>{};
}

bool wait_for_output(unsigned out, std::size_t count, sys::Duration timeout) {
  const std::shared_ptr<Loopback> loop = current_loopback();
  return loop && loop->wait_for_output(out, count, timeout);
}

}  // namespace loopback

}  // namespace platform::midi
