// The activation stop and the late deactivation: this program defines jack_activate and
// jack_deactivate, ahead of libjack's, so that every call of the process (the backend's among
// them) comes here and is passed on to libjack's; once armed, the next activation stops a server
// before it asks, and each deactivation waits before it asks.
#include "activation_stop.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<pid_t> armed{0};
std::atomic<std::chrono::milliseconds::rep> deactivation_delay{0};

}  // namespace

namespace activation_stop {

Armed::Armed(pid_t server) { armed.store(server); }

Armed::~Armed() { armed.store(0); }

LateDeactivation::LateDeactivation(std::chrono::milliseconds delay) {
  deactivation_delay.store(delay.count());
}

LateDeactivation::~LateDeactivation() { deactivation_delay.store(0); }

}  // namespace activation_stop

extern "C" int jack_activate(jack_client_t* client) {
  using Activate = int (*)(jack_client_t*);
  static const auto libjack = reinterpret_cast<Activate>(dlsym(RTLD_NEXT, "jack_activate"));
  if (const pid_t server = armed.exchange(0)) kill(server, SIGSTOP);
  return libjack(client);
}

extern "C" int jack_deactivate(jack_client_t* client) {
  using Deactivate = int (*)(jack_client_t*);
  static const auto libjack = reinterpret_cast<Deactivate>(dlsym(RTLD_NEXT, "jack_deactivate"));
  std::this_thread::sleep_for(std::chrono::milliseconds(deactivation_delay.load()));
  return libjack(client);
}
