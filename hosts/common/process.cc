#include "process.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "command_line.h"

namespace host {

void keep_standard_descriptors() {
  // A descriptor opened with O_PATH refuses read, write and poll as a closed one does. In this
  // order the lowest free descriptor, which open takes, is the one found closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (open("/", O_PATH | O_CLOEXEC) < 0) return;
  }
}

int finish_output(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  // As report() says it, without an allocation: this also runs when a signal ends the run.
  std::fputs("error: could not write standard output\n", stderr);
  return status == OK ? USAGE_ERROR : status;
}

}  // namespace host
