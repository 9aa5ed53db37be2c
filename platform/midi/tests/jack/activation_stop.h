#ifndef PLATFORM_MIDI_TESTS_ACTIVATION_STOP_H
#define PLATFORM_MIDI_TESTS_ACTIVATION_STOP_H

#include <sys/types.h>

namespace activation_stop {

// The next jack_activate the process makes stops the JACK server `server` (SIGSTOP) first: the
// server took the client's open, and leaves its activation unanswered.
void arm(pid_t server);

}  // namespace activation_stop

#endif  // PLATFORM_MIDI_TESTS_ACTIVATION_STOP_H
