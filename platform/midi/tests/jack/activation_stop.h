#ifndef PLATFORM_MIDI_TESTS_ACTIVATION_STOP_H
#define PLATFORM_MIDI_TESTS_ACTIVATION_STOP_H

#include <sys/types.h>

#include <chrono>

namespace activation_stop {

// While it lives, the next jack_activate the process makes stops the JACK server `server`
// (SIGSTOP) first: the server took the client's open, and leaves its activation unanswered. One
// that no activation used by its end is disarmed then, so that no later test meets it.
class Armed {
 public:
  explicit Armed(pid_t server);
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// While it lives, each jack_deactivate the process makes waits `delay` before it asks: a
// deactivation that takes that much longer to come into force.
class LateDeactivation {
 public:
  explicit LateDeactivation(std::chrono::milliseconds delay);
  ~LateDeactivation();
  LateDeactivation(const LateDeactivation&) = delete;
  LateDeactivation& operator=(const LateDeactivation&) = delete;
};

}  // namespace activation_stop

#endif  // PLATFORM_MIDI_TESTS_ACTIVATION_STOP_H
