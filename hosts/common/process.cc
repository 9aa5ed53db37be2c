#include "process.h"

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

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

namespace {

void take_signals(void (*take)(int, sigset_t const&), sigset_t taken) {
  for (;;) {
    int signal = 0;
    if (sigwait(&taken, &signal) == 0) take(signal, taken);
  }
}

}  // namespace

void route_signals(void (*take)(int signal, sigset_t const& taken)) {
  sigset_t taken;
  sigemptyset(&taken);
  bool any = false;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action = {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&taken, signal);
    any = true;
  }
  if (!any) return;
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);
  try {
    std::thread(take_signals, take, taken).detach();
  } catch (std::system_error const&) {
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
  }
}

void say_if_output_failed() {
  static std::atomic<bool> said{false};
  // As report() says it, without an allocation: this also runs when a signal ends the run.
  if (std::ferror(stdout) && !said.exchange(true))
    std::fputs("error: could not write standard output\n", stderr);
}

int finish_output(int status) {
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  say_if_output_failed();
  return written || status != OK ? status : USAGE_ERROR;
}

}  // namespace host
