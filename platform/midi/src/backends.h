// platform/midi, inside the library: what the layer's choice and the backends share.
#ifndef PLATFORM_MIDI_BACKENDS_H
#define PLATFORM_MIDI_BACKENDS_H

#include <functional>
#include <memory>
#include <string_view>

#include "platform/midi.h"

namespace platform::midi {

// Makes the backend of a setting at first use; null when it cannot start.
using Maker = std::function<std::shared_ptr<Backend>()>;

// The maker of a "loopback..." setting; empty when `setting` is none.
Maker loopback_maker(std::string_view setting);

// The chosen backend (choosing it now if need be); null when the choice failed.
std::shared_ptr<Backend> chosen_backend();

// Fails every later write of a loopback backend's ports; other backends are left as they are.
void detach(Backend& backend);

}  // namespace platform::midi

#endif  // PLATFORM_MIDI_BACKENDS_H
