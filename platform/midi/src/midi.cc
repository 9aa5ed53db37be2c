// platform/midi: message lengths, the log hook, output checks and the choice of the backend.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "backends.h"

namespace platform::midi {

// ---- Messages ----------------------------------------------------------------------------

unsigned short_length(unsigned char status) {
  // The system messages 0xF0 to 0xFF, by their low four bits.
  static constexpr unsigned char system[16] = {0, 2, 3, 2, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0};
  if (status < 0x80) return 0;
  if (status >= 0xF0) return system[status & 0x0F];
  const unsigned command = status >> 4;
  return command == 0xC || command == 0xD ? 2 : 3;
}

std::vector<unsigned char> unpack(std::uint32_t packed) {
  std::vector<unsigned char> bytes(short_length(packed & 0xFF));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (packed >> (8 * i)) & 0xFF;
  return bytes;
}

// ---- Log hook ----------------------------------------------------------------------------

namespace {
std::mutex hook_m;  // held while the hook runs, so that a hook that is unset is done with
LogHook hook;

// Formats a line and hands it to `to`, if set, holding `m` while it runs.
void vsay(std::mutex& m, const LogHook& to, const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard lk(m);
  if (to) to(line);
}
}  // namespace

void set_log_hook(LogHook h) {
  std::lock_guard lk(hook_m);
  hook = std::move(h);
}

void trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsay(hook_m, hook, format, args);
  va_end(args);
}

// ---- Failure hook ------------------------------------------------------------------------

namespace {
std::mutex failure_m;  // held while the hook runs
FailureHook failure_hook;
}  // namespace

void set_failure_hook(FailureHook h) {
  std::lock_guard lk(failure_m);
  failure_hook = std::move(h);
}

void notify_failure(std::string_view name) {
  std::lock_guard lk(failure_m);
  if (failure_hook) failure_hook(name);
}

// ---- Lost input -------------------------------------------------------------------------

namespace {
std::mutex warning_m;  // held while the hook runs
LogHook warning_hook;
std::atomic<std::uint64_t> dropped_inputs{0};
std::atomic<std::uint64_t> missed{0};
// Whether the warning hook heard of a drop, and of a missed cycle, since the last reset.
std::atomic<bool> drops_told{false}, missed_told{false};

// Formats a line for the warning hook and hands it on, unless `told` says it was already.
void warn_once(std::atomic<bool>& told, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void warn_once(std::atomic<bool>& told, const char* format, ...) {
  if (told.exchange(true)) return;
  va_list args;
  va_start(args, format);
  vsay(warning_m, warning_hook, format, args);
  va_end(args);
}

const char* plural(std::uint64_t count) { return count == 1 ? "" : "s"; }
}  // namespace

void set_warning_hook(LogHook h) {
  std::lock_guard lk(warning_m);
  warning_hook = std::move(h);
}

void note_input_drops(std::uint64_t count) {
  dropped_inputs.fetch_add(count, std::memory_order_relaxed);
  warn_once(drops_told,
            "midi input lost: %llu event%s dropped where an input's ring was full; later drops "
            "are only traced\n",
            static_cast<unsigned long long>(count), plural(count));
}

std::uint64_t input_drops() { return dropped_inputs.load(std::memory_order_relaxed); }

void note_missed_cycles(std::string_view backend, std::uint64_t count) {
  missed.fetch_add(count, std::memory_order_relaxed);
  const int size = static_cast<int>(backend.size());
  const auto periods = static_cast<unsigned long long>(count);
  trace("%.*s: the server ran no process cycle of this process for %llu period%s: what its "
        "inputs received then may be lost\n",
        size, backend.data(), periods, plural(count));
  warn_once(missed_told,
            "midi input may be lost: the %.*s server ran no process cycle of this process for "
            "%llu period%s; later gaps are only traced\n",
            size, backend.data(), periods, plural(count));
}

std::uint64_t missed_cycles() { return missed.load(std::memory_order_relaxed); }

// ---- Output ports ------------------------------------------------------------------------

namespace {

// The bytes of a packed short message to write, or none (traced) when its status byte gives it
// no length or a data byte is not one. System reset has no length as input, where it is dropped,
// but is a message to send.
struct ShortBytes {
  unsigned char bytes[3];
  unsigned size = 0;
  std::span<const unsigned char> span() const { return {bytes, size}; }
};

ShortBytes short_bytes(std::uint32_t packed) {
  ShortBytes b;
  const unsigned char status = packed & 0xFF;
  const unsigned size = status == 0xFF ? 1 : short_length(status);
  for (unsigned i = 0; i < size; ++i) b.bytes[i] = (packed >> (8 * i)) & 0xFF;
  if (size == 0 || std::any_of(b.bytes + 1, b.bytes + size, [](unsigned char c) { return c >= 0x80; }))
    trace("midi out: refused short message 0x%06X\n", static_cast<unsigned>(packed & 0xFFFFFF));
  else
    b.size = size;
  return b;
}

}  // namespace

Status OutputPort::short_msg(std::uint32_t packed, Time time) {
  const ShortBytes b = short_bytes(packed);
  if (b.size == 0) return Status::failure(io_error);
  return write(b.span(), time);
}

bool OutputPort::short_msg_at_once(std::uint32_t packed, Time time, Status& status) {
  const ShortBytes b = short_bytes(packed);
  if (b.size == 0) {
    status = Status::failure(io_error);
    return true;
  }
  return write_at_once(b.span(), time, status);
}

bool OutputPort::write_at_once(std::span<const unsigned char>, Time, Status&) { return false; }

Status OutputPort::long_msg(std::span<const unsigned char> bytes, Time time) {
  // Inside the message only data bytes and real-time bytes: any other status byte would end
  // the message early at the receiver.
  const bool whole = bytes.size() >= 2 && bytes.front() == 0xF0 && bytes.back() == 0xF7 &&
                     std::all_of(bytes.begin() + 1, bytes.end() - 1,
                                 [](unsigned char b) { return b < 0x80 || b >= 0xF8; });
  if (!whole) {
    trace("midi out: refused system exclusive of %zu bytes\n", bytes.size());
    return Status::failure(io_error);
  }
  // A message the port cannot take whole would be lost or cut.
  if (const std::size_t most = longest(); bytes.size() > most) {
    trace("midi out: a message of %zu bytes is longer than the port takes (%zu)\n", bytes.size(),
          most);
    return Status::failure(io_error);
  }
  return write(bytes, time);
}

// ---- Choice of the backend ---------------------------------------------------------------

std::string client_name() { return "vesmor-" + std::to_string(getpid()); }

bool own_port(const std::string& port) {
  static const std::string mine = client_name();
  const std::string client = port.substr(0, port.find(':'));
  if (client.compare(0, mine.size(), mine) != 0) return false;
  const std::string rest = client.substr(mine.size());
  return rest.empty() || (rest.size() > 1 && rest[0] == '-' &&
                          rest.find_first_not_of("0123456789", 1) == std::string::npos);
}

namespace {

// The JACK or ALSA backend, or none with the trace "midi backend NAME is not available".
std::shared_ptr<Backend> named(std::shared_ptr<Backend> (*start)(), const char* name) {
  std::shared_ptr<Backend> backend = start();
  if (!backend) trace("midi backend %s is not available\n", name);
  return backend;
}

// The maker of a "jack", "alsa" or "auto" setting; empty for any other.
Maker system_maker(std::string_view setting) {
  if (setting == "jack") return [] { return named(&jack_backend, "jack"); };
  if (setting == "alsa") return [] { return named(&alsa_backend, "alsa"); };
  if (setting != "auto") return {};
  return []() -> std::shared_ptr<Backend> {
    if (std::shared_ptr<Backend> jack = jack_backend()) {
      trace("midi backend: jack\n");
      return jack;
    }
    if (std::shared_ptr<Backend> alsa = alsa_backend()) {
      trace("midi backend: alsa\n");
      return alsa;
    }
    trace("midi backend: loopback\n");
    std::string refused;
    return loopback_maker("loopback", refused)();
  };
}

struct Choice {
  std::mutex m;
  bool made = false;
  std::shared_ptr<Backend> installed;  // by a host, before first use
  Maker given;                         // from a host's setting, before first use
  std::shared_ptr<Backend> backend;    // the choice; null when it failed
  Status status;                       // the outcome of the choice
};

Choice& choice() {
  static Choice c;
  return c;
}

// The refusal of a setting that names no backend: it names those that are.
Status unknown_backend(std::string_view setting) {
  return Status::failure("unknown midi backend " + std::string(setting) +
                         "; valid settings: auto, jack, alsa, loopback[:in=N,out=M][,wire]");
}

// The maker for a setting; empty when the setting names no backend or is one that the backend
// refuses, and then `refused` says why.
Maker maker_for(std::string_view setting, Status& refused) {
  if (Maker maker = system_maker(setting)) return maker;
  std::string why;
  Maker maker = loopback_maker(setting, why);
  if (!maker) refused = why.empty() ? unknown_backend(setting) : Status::failure(why);
  return maker;
}

Status already_chosen() { return Status::failure("midi backend already chosen"); }

// Makes the choice; `c.m` is held.
void make_choice(Choice& c) {
  c.made = true;
  Maker maker = std::move(c.given);
  if (c.installed) {
    c.backend = std::move(c.installed);
    return;
  }
  if (!maker) {
    const char* env = std::getenv("VESMOR_MIDI");
    const std::string_view setting = env && *env ? env : "auto";
    maker = maker_for(setting, c.status);
    if (!maker) {
      trace("%s\n", c.status.error().c_str());
      return;
    }
  }
  c.backend = maker();
  if (!c.backend) c.status = Status::failure(backend_not_available);
}

}  // namespace

std::shared_ptr<Backend> chosen_backend() {
  Choice& c = choice();
  std::lock_guard lk(c.m);
  if (!c.made) make_choice(c);
  return c.backend;
}

Status choose(std::string_view setting) {
  Status refused;
  Maker maker = maker_for(setting, refused);
  if (!maker) return refused;
  Choice& c = choice();
  std::lock_guard lk(c.m);
  if (c.made) return already_chosen();
  c.given = std::move(maker);
  return {};
}

Status install(std::unique_ptr<Backend> backend) {
  Choice& c = choice();
  std::lock_guard lk(c.m);
  if (c.made) return already_chosen();
  c.installed = std::move(backend);
  return {};
}

Status backend_status() {
  Choice& c = choice();
  std::lock_guard lk(c.m);
  if (!c.made) make_choice(c);
  return c.status;
}

std::vector<std::string> port_names(Direction direction) {
  const std::shared_ptr<Backend> backend = chosen_backend();
  return backend ? backend->port_names(direction) : std::vector<std::string>{};
}

void raise_to_real_time(pthread_t thread, std::string_view name) {
  if (const std::shared_ptr<Backend> backend = chosen_backend())
    backend->raise_to_real_time(thread, name);
}

Opened<InputPort> open_in(unsigned index, Listener& listener, std::string_view device) {
  const std::shared_ptr<Backend> backend = chosen_backend();
  return backend ? backend->open_in(index, listener, device)
                 : Opened<InputPort>{nullptr, backend_status()};
}

Opened<OutputPort> open_out(unsigned index, std::string_view device) {
  const std::shared_ptr<Backend> backend = chosen_backend();
  return backend ? backend->open_out(index, device) : Opened<OutputPort>{nullptr, backend_status()};
}

void reset() {
  std::shared_ptr<Backend> dropped;
  {
    Choice& c = choice();
    std::lock_guard lk(c.m);
    dropped = std::move(c.backend);
    c.installed.reset();
    c.given = nullptr;
    c.status = {};
    c.made = false;
  }
  if (dropped) detach(*dropped);
  set_log_hook(nullptr);
  set_failure_hook(nullptr);
  set_warning_hook(nullptr);
  drops_told.store(false);
  missed_told.store(false);
}

}  // namespace platform::midi
