// platform/midi, inside the library: what the layer's choice and the backends share.
#ifndef PLATFORM_MIDI_BACKENDS_H
#define PLATFORM_MIDI_BACKENDS_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/midi.h"

namespace platform::midi {

// Makes the backend of a setting at first use; null when it cannot start.
using Maker = std::function<std::shared_ptr<Backend>()>;

// The maker of a "loopback..." setting; empty when `setting` is none, or when it is one with an
// option that the backend does not take, and then `refused` says why.
Maker loopback_maker(std::string_view setting, std::string& refused);

// The JACK backend (jack.cc) and the ALSA backend (rtmidi.cc), when their server answers;
// null, with the libraries' complaints traced, otherwise. Neither ever starts a server. The
// first try routes what libjack or alsa-lib would write to standard error into the log hook,
// for good.
std::shared_ptr<Backend> jack_backend();
std::shared_ptr<Backend> alsa_backend();

// What the RtMidi adapter asks of the ALSA sequencer beneath it, beyond RtMidi itself.
class Server {
 public:
  virtual ~Server() = default;
  // Whether the port RtMidi lists by this name is still there to be written to.
  virtual bool present(const std::string& port) = 0;
};

// The sequencer handle of the layer's own; null, with a trace, when the sequencer does not open.
std::unique_ptr<Server> alsa_server();

// The name of the process's clients: "vesmor-<pid>".
std::string client_name();
// Whether a port of this full name belongs to one of the process's clients: "vesmor-<pid>", or
// one JACK numbered "vesmor-<pid>-NN" because the name was taken.
bool own_port(const std::string& port);

// Adds `count` to what `input_drops` answers.
void note_input_drops(std::uint64_t count);
// The server of the backend `name` ran no cycle of the process for `count` periods: adds them to
// what `missed_cycles` answers and traces them; the first time, the warning hook hears it too.
void note_missed_cycles(std::string_view name, std::uint64_t count);

// Calls the failure hook (set_failure_hook) for the backend `name`.
void notify_failure(std::string_view name);

// The chosen backend (choosing it now if need be); null when the choice failed.
std::shared_ptr<Backend> chosen_backend();

// Fails every later write of a loopback backend's ports; other backends are left as they are.
void detach(Backend& backend);

}  // namespace platform::midi

#endif  // PLATFORM_MIDI_BACKENDS_H
