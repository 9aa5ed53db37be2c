// vdev-fake: a device program for tests, on the link server.
//
//   vdev-fake [--dir DIR] [--title TITLE] [--handle N] [--echo] [--refuse SIDE] [--pace MS]
//             [--count]
//
// Prints "ready" on standard output once it can be found, then serves until SIGTERM or SIGINT,
// when it removes its socket and exits with status 0. --echo sends every short message and
// system-exclusive message that arrives on side 1 back on side 0; --refuse refuses every
// CONNECT for SIDE; --pace takes each short message MS milliseconds after the one before, as a
// slow program (its server stops reading while its backlog is full); --count prints "took N" at
// its end, N the short messages it took. Status 2 for a usage error, 1 when the device cannot
// start.
#include <cerrno>
#include <chrono>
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
               "[--refuse SIDE] [--pace MS] [--count]\n");
  return 2;
}

bool parse_number(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
}

struct Taking {
  bool echo = false;
  std::uint64_t pace_ms = 0;
  std::uint64_t taken = 0;
};

void take(link::Server& server, sys::ThreadQueue& events, Taking& t) {
  sys::Message m;
  while (events.get(m)) {
    if (m.code == link::kShortIn) {
      if (t.pace_ms) std::this_thread::sleep_for(std::chrono::milliseconds(t.pace_ms));
      ++t.taken;
      if (t.echo) server.send_short(static_cast<std::uint32_t>(m.lparam), true);
    } else if (m.code == link::kSysexIn && m.payload && t.echo) {
      server.send_sysex(m.payload->bytes, true);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  link::Server::Options o;
  o.folder = link::default_folder();
  o.handle = link::next_handle();
  o.title = "VESMORVIRTUALMIDIDEVICE:08vdevfake08vdevfake";
  Taking taking;
  bool counting = false;
  int refused_side = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    std::uint64_t n;
    if (a == "--echo") {
      taking.echo = true;
    } else if (a == "--count") {
      counting = true;
    } else if (a == "--pace" && has_value && parse_number(argv[i + 1], n)) {
      taking.pace_ms = n;
      ++i;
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
  const bool taken_here = taking.echo || taking.pace_ms || counting;
  o.events = taken_here ? &events : nullptr;
  std::string error;
  auto server = link::Server::start(std::move(o), &error);
  if (!server) {
    std::fprintf(stderr, "vdev-fake: %s\n", error.c_str());
    return 1;
  }
  if (refused_side >= 0) server->set_answer(refused_side, link::Answer::refuse);
  std::thread taker;
  if (taken_here) taker = sys::start_thread(take, std::ref(*server), std::ref(events), std::ref(taking));
  std::printf("ready\n");
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  // What was read is taken first, for a minute at most.
  for (int i = 0; counting && i < 6000 && events.size() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  events.close();
  if (taker.joinable()) taker.join();
  server.reset();
  if (counting) std::printf("took %llu\n", static_cast<unsigned long long>(taking.taken));
  return 0;
}
