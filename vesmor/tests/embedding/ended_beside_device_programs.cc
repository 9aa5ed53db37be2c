// ended_beside_device_programs SCRIPT_DIR VDEV_FAKE ROUNDS: a host of its own, built on the
// embedding interface and the interpreter's public headers alone, whose process ends (returns
// from main) without vesmor::shutdown while a timer and a callback close and open devices on a
// device program, an echoing vdev-fake. Each round starts a fake in a folder of its own and runs
// this program again as the round's host, which must end with status 0 and say nothing on
// standard error: no abort, no crash, no sanitizer report. Status 1 and the reason when a round
// fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "qo/eval.h"
#include "tick_app.h"
#include "vesmor/vesmor.h"

namespace {

using namespace std::chrono_literals;

// The first device has both sides on the program; its callback closes and opens it. The timer
// sends, closes and opens the second, an output alone, and opens and closes the first's input
// worker's device again from its thread.
char const SCRIPT[] =
    "(midi::list-win-outdevs)"
    "(defvar dv (midi::register-device 1000000 1000000))"
    "(midi::open dv)"
    "(defvar out (midi::register-device nil 1000000))"
    "(midi::set-chmsg-callback/0 dv"
    "  (lambda (d c m a b) (print 'note) (midi::close dv) (midi::open dv)"
    "    (midi::send-chmsg dv 0 9 60 100)))"
    "(midi::set-timer-callback 0.001"
    "  (lambda (s) (print 'tick) (midi::send-chmsg dv 0 9 60 100)"
    "    (midi::open out) (let ((i 0)) (repeat (if (>= i 50) (return))"
    "      (midi::send-chmsg out 0 9 60 100) (setq i (+ i 1))))"
    "    (midi::close out)))"
    "(midi::send-chmsg dv 0 9 60 100)";


// The round's host: returns from main at a moment that depends on the round.
int host(char const* script_dir, int round) {
  TickApp* app = new TickApp;  // never deleted: the process ends with the runtime running
  vesmor::boot(script_dir);
  vesmor::exec_lock();
  QoEvaluatorBase* evaluator = vesmor::get_evaluator();
  const bool ran = evaluator && evaluator->interpret_strings(SCRIPT, false);
  vesmor::exec_unlock();
  if (!ran) {
    std::fputs("the script did not run\n", stderr);
    return 3;
  }
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (app->ticks() < 5 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  if (app->ticks() < 5) {
    std::fputs("the timer did not run\n", stderr);
    return 3;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(round % 11 * 700));
  return 0;
}

// Starts the fake in `dir` and waits for its "ready"; its process id, or -1.
pid_t start_fake(char const* fake, std::string const& dir) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    // What the fake says of the ends of connections is no part of the test.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(out[0]);
    close(out[1]);
    execl(fake, fake, "--dir", dir.c_str(), "--handle", "1", "--echo", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char line[16] = {};
  std::size_t got = 0;
  ssize_t n;
  while (got < 6 && (n = read(out[0], line + got, 6 - got)) > 0) got += static_cast<std::size_t>(n);
  close(out[0]);
  return pid > 0 && std::strncmp(line, "ready\n", 6) == 0 ? pid : -1;
}

bool round_passes(char const* self, char const* script_dir, char const* fake, int round) {
  char templ[] = "/tmp/vesmor-ended-XXXXXX";
  if (!mkdtemp(templ)) return false;
  const std::string dir = templ;
  const pid_t fake_pid = start_fake(fake, dir);
  bool passed = false;
  if (fake_pid > 0) {
    const std::string err = dir + "/host.err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      setenv("VESMOR_VDEV_DIR", dir.c_str(), 1);
      const std::string n = std::to_string(round);
      execl(self, self, script_dir, "--host", n.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    const bool quiet = std::filesystem::file_size(err, ec) == 0 && !ec;
    passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && quiet;
    if (!passed) {
      std::fprintf(stderr, "round %d: %s %d; its standard error:\n", round,
                   WIFEXITED(status) ? "status" : "signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
      std::string cmd = "head -c 4000 " + err + " >&2";
      if (std::system(cmd.c_str()) != 0) std::fputs("(unreadable)\n", stderr);
    }
    kill(fake_pid, SIGTERM);
    waitpid(fake_pid, nullptr, 0);
  } else {
    std::fprintf(stderr, "round %d: the device program did not start\n", round);
  }
  std::filesystem::remove_all(dir);
  return passed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[2], "--host") == 0) return host(argv[1], std::atoi(argv[3]));
  if (argc != 4) {
    std::fputs("usage: ended_beside_device_programs SCRIPT_DIR VDEV_FAKE ROUNDS\n", stderr);
    return 2;
  }
  const int rounds = std::atoi(argv[3]);
  for (int round = 0; round < rounds; ++round)
    if (!round_passes(argv[0], argv[1], argv[2], round)) return 1;
  std::printf("%d rounds\n", rounds);
  return 0;
}
