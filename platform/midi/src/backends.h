// platform/midi, inside the library: what the layer's choice and the backends share.
#ifndef PLATFORM_MIDI_BACKENDS_H
#define PLATFORM_MIDI_BACKENDS_H

#include <jack/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/midi.h"

namespace platform::midi {

// Makes the backend of a setting at first use; null when it cannot start.
using Maker = std::function<std::shared_ptr<Backend>()>;

// The maker of a "loopback..." setting; empty when `setting` is none.
Maker loopback_maker(std::string_view setting);

// The maker of a "jack", "alsa" or "auto" setting; empty for any other.
Maker system_maker(std::string_view setting);

// What the RtMidi adapter asks of the server or sequencer beneath it, beyond RtMidi itself.
class Server {
 public:
  virtual ~Server() = default;
  // Whether the port RtMidi lists by this name is still there to be written to.
  virtual bool present(const std::string& port) = 0;
  // Returns once the connections made so far carry messages.
  virtual void settle() = 0;
};

// The backend's end of an open JACK or ALSA output port.
class Sender {
 public:
  virtual ~Sender() = default;
  // The longest message it takes whole.
  virtual std::size_t max_message() const = 0;
  // Sends one message whole; false, with a trace, when it fails. One caller at a time.
  virtual bool send(std::span<const unsigned char> message) = 0;
};

// A JACK output over libjack: a client of its own whose port `name` is wired to the JACK port
// `peer`; null, with a trace, when it does not open. RtMidi's own JACK output is not used: it
// frees its queue before it closes its client, so a close under traffic can crash the process.
std::unique_ptr<Sender> jack_sender(const std::string& peer, const std::string& name);

// Closes a JACK client on a thread of its own and waits for the close for at most `limit`:
// libjack waits for its server without a bound, and a server that stays busy must not hold the
// caller for ever. True once the client is closed; false when the close has not returned in
// time: the client is then left behind with `state`, what its callbacks use, which the thread
// keeps until the close returns, if ever.
bool close_client(jack_client_t* client, std::shared_ptr<void> state,
                  std::chrono::milliseconds limit);

// Probes that never start a server: null, with the libraries' complaints traced, when no JACK
// server answers or the ALSA sequencer does not open. The first call routes what libjack or
// alsa-lib would write to standard error into the log hook, for good.
std::unique_ptr<Server> jack_server();
std::unique_ptr<Server> alsa_server();

// The name of the process's clients: "vesmor-<pid>".
std::string client_name();

// The chosen backend (choosing it now if need be); null when the choice failed.
std::shared_ptr<Backend> chosen_backend();

// Fails every later write of a loopback backend's ports; other backends are left as they are.
void detach(Backend& backend);

}  // namespace platform::midi

#endif  // PLATFORM_MIDI_BACKENDS_H
