// jack-idle-run: chooses the JACK backend and starts it, as a run that opens no device does,
// writes "ready" on standard output once it has, and waits until its standard input ends.
#include <unistd.h>

#include <cstdio>

#include "platform/midi.h"

int main() {
  platform::midi::Status chosen = platform::midi::choose("jack");
  if (chosen.ok()) chosen = platform::midi::backend_status();
  if (!chosen.ok()) {
    std::fprintf(stderr, "jack-idle-run: %s\n", chosen.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  platform::midi::reset();
  return 0;
}
