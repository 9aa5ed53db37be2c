#include "process.h"

#include <cstdio>

#include "command_line.h"

namespace host {

int finish_output(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  // As report() says it, without an allocation: this also runs when a signal ends the run.
  std::fputs("error: could not write standard output\n", stderr);
  return status == OK ? USAGE_ERROR : status;
}

}  // namespace host
