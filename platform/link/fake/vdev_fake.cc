// vdev-fake: a device program for tests, on the link server.
//
//   vdev-fake [--dir DIR] [--title TITLE] [--handle N] [--echo] [--refuse SIDE]
//
// Prints "ready" on standard output once it can be found, then serves until SIGTERM or SIGINT,
// when it removes its socket and exits with status 0. --echo sends every short message and
// system-exclusive message that arrives on side 1 back on side 0; --refuse refuses every
// CONNECT for SIDE. Status 2 for a usage error, 1 when the device cannot start.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/link.h"

namespace {

namespace link = platform::link;
namespace sys = platform::sys;

int usage() {
  std::fprintf(stderr,
               "usage: vdev-fake [--dir DIR] [--title TITLE] [--handle N] [--echo] "
               "[--refuse SIDE]\n");
  return 2;
}

bool parse_number(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
}

void echo(link::Server& server, sys::ThreadQueue& events) {
  sys::Message m;
  while (events.get(m)) {
    if (m.code == link::kShortIn)
      server.send_short(static_cast<std::uint32_t>(m.lparam), true);
    else if (m.code == link::kSysexIn && m.payload)
      server.send_sysex(m.payload->bytes, true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  link::Server::Options o;
  o.folder = link::default_folder();
  o.handle = link::next_handle();
  o.title = "VESMORVIRTUALMIDIDEVICE:08vdevfake08vdevfake";
  bool echoing = false;
  int refused_side = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    std::uint64_t n;
    if (a == "--echo") {
      echoing = true;
    } else if (a == "--dir" && has_value) {
      o.folder = argv[++i];
    } else if (a == "--title" && has_value) {
      o.title = argv[++i];
    } else if (a == "--handle" && has_value && parse_number(argv[i + 1], n)) {
      o.handle = n;
      ++i;
    } else if (a == "--refuse" && has_value && parse_number(argv[i + 1], n) && n <= 1) {
      refused_side = static_cast<int>(n);
      ++i;
    } else {
      return usage();
    }
  }
  link::set_log_hook([](const std::string& line) { std::fprintf(stderr, "vdev-fake: %s\n", line.c_str()); });

  // The signals are taken by sigwait on this thread; every thread started later inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  sys::ThreadQueue events;
  o.events = echoing ? &events : nullptr;
  std::string error;
  auto server = link::Server::start(std::move(o), &error);
  if (!server) {
    std::fprintf(stderr, "vdev-fake: %s\n", error.c_str());
    return 1;
  }
  if (refused_side >= 0) server->set_answer(refused_side, link::Answer::refuse);
  std::thread echoer;
  if (echoing) echoer = sys::start_thread(echo, std::ref(*server), std::ref(events));
  std::printf("ready\n");
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  events.close();
  if (echoer.joinable()) echoer.join();
  server.reset();
  return 0;
}
