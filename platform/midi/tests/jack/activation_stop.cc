// The activation stop: this program defines jack_activate, ahead of libjack's, so that every call
// of the process (the backend's among them) comes here and is passed on to libjack's; once armed,
// the next one stops a server before it asks.
#include "activation_stop.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <signal.h>

#include <atomic>

namespace {

std::atomic<pid_t> armed{0};

}  // namespace

namespace activation_stop {

Armed::Armed(pid_t server) { armed.store(server); }

Armed::~Armed() { armed.store(0); }

}  // namespace activation_stop

extern "C" int jack_activate(jack_client_t* client) {
  using Activate = int (*)(jack_client_t*);
  static const auto libjack = reinterpret_cast<Activate>(dlsym(RTLD_NEXT, "jack_activate"));
  if (const pid_t server = armed.exchange(0)) kill(server, SIGSTOP);
  return libjack(client);
}
