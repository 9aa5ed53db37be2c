// jack-idle-run [PEER]: chooses the JACK backend and starts it, as a run does; with PEER, the
// full name of another client's MIDI input, opens a device writing to it and closes it again,
// and waits until the client is inactive once more. Then, with no device open, writes "ready" on
// standard output and waits until its standard input ends.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "backends.h"
#include "jack.h"
#include "platform/midi.h"

namespace midi = platform::midi;

namespace {

// Opens a device writing to `peer` and closes it; false, said on standard error, when it does
// not open or the client stays active for 10 s after.
bool open_and_close(const std::string& peer) {
  const std::vector<std::string> inputs = midi::port_names(midi::Direction::out);
  const auto found = std::find(inputs.begin(), inputs.end(), peer);
  if (found == inputs.end()) {
    std::fprintf(stderr, "jack-idle-run: no port %s\n", peer.c_str());
    return false;
  }
  auto opened = midi::open_out(static_cast<unsigned>(found - inputs.begin()), "dev0");
  if (!opened.port) {
    std::fprintf(stderr, "jack-idle-run: %s\n", opened.status.error().c_str());
    return false;
  }
  opened.port.reset();
  midi::jack::Client* const client = midi::jack::current_client(*midi::chosen_backend());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client && client->active()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "jack-idle-run: the client stays active\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  midi::Status chosen = midi::choose("jack");
  if (chosen.ok()) chosen = midi::backend_status();
  if (!chosen.ok()) {
    std::fprintf(stderr, "jack-idle-run: %s\n", chosen.error().c_str());
    return 1;
  }
  if (argc > 1 && !open_and_close(argv[1])) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  midi::reset();
  return 0;
}
