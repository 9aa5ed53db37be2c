#include "ending.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "command_line.h"
#include "print.h"
#include "process.h"
#include "qo/eval.h"
#include "qo/file_stream.h"

namespace ending {

namespace {

using std::chrono::steady_clock;

// How long the script may take no step after the first signal before the signal thread ends the
// process itself: it waits in a read, or in a native call that does not return soon.
constexpr std::chrono::milliseconds step_in_after{250};
// How often the signal thread looks for a step meanwhile.
constexpr std::chrono::milliseconds look_every{10};
// How long the output may take nothing before a further signal ends the process.
constexpr std::chrono::seconds stuck_after{1};

// The signals taken, in one state, so that a hangup of standard input's terminal and the SIGHUP
// the closed terminal sends count as one signal in either order: the first signal's number, and
// whether the hangup and a SIGHUP have been taken.
constexpr unsigned signal_bits = 0xff;
constexpr unsigned hung_up = 1u << 8;
constexpr unsigned sighup_taken = 1u << 9;
std::atomic<unsigned> taken_signals{0};

enum class taken_as { first, further, same };

// Notes `signal`, or the hangup for 0, and says what it is to the run.
taken_as note(int signal) {
  unsigned old = taken_signals.load();
  for (;;) {
    unsigned next = old;
    bool pairs = false;  // the hangup and its SIGHUP: one signal
    if (signal == 0) {
      if (old & hung_up) return taken_as::same;
      next |= hung_up;
      pairs = old & sighup_taken;
    } else if (signal == SIGHUP) {
      pairs = (old & hung_up) && !(old & sighup_taken);
      next |= sighup_taken;
    }
    taken_as kind = pairs ? taken_as::same : old & signal_bits ? taken_as::further : taken_as::first;
    if (kind == taken_as::first) next |= signal ? signal : SIGHUP;
    if (taken_signals.compare_exchange_weak(old, next)) return kind;
  }
}

// Who ends the process: the run on its own thread, or the signal thread when the script takes no
// step. The first to claim it; the other never touches the output again.
enum owner_t { nobody, the_run, the_signal_thread };
std::atomic<int> owner{nobody};

// A further signal's number: the signal thread steps in at once, cleanup code's grace or not, so
// that what the output holds is written out before that signal's own rule may cut it, and the run
// ends with that signal's status, as the rule would.
std::atomic<int> insisted{0};

bool claim(owner_t who) {
  int none = nobody;
  return owner.compare_exchange_strong(none, who);
}

// The evaluator a signal stops, null while there is none.
std::mutex stoppable_lock;
QoEvaluatorBase* stoppable = nullptr;

void request_stop() {
  std::lock_guard<std::mutex> hold(stoppable_lock);
  if (stoppable) stoppable->set_exit_request(true);
}

// How many steps have met the request: it moves while the script stops, and its cleanup forms run.
unsigned long long steps_met() {
  std::lock_guard<std::mutex> hold(stoppable_lock);
  return stoppable ? stoppable->exit_request_steps() : 0;
}

// Whether cleanup code runs within the grace that the request leaves it: no step-in meanwhile.
bool in_cleanup_grace() {
  std::lock_guard<std::mutex> hold(stoppable_lock);
  return stoppable && stoppable->in_exit_request_grace();
}

// The bytes the process has handed to write calls that ended, to any file, as the system counts
// them; 0 when it cannot be read.
unsigned long long bytes_handed_to_writes() {
  const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  char const* at = std::strstr(text, "wchar:");
  return at ? std::strtoull(at + 6, nullptr, 10) : 0;
}

// Grows while the output takes anything: print's count, which stands alone where the system's
// cannot be read, and the system's, which sees the file streams' writes.
unsigned long long output_progress() { return printed_bytes() + bytes_handed_to_writes(); }

// Standard output first, then the file streams, each once the write under way on it has ended; a
// file stream that a read holds is passed over. The process then ends by the signal's status.
[[noreturn]] void write_out_and_end(int signal) {
  flockfile(stdout);  // kept: nothing goes into the buffer after the flush
  host::finish_output(host::OK);
  qo_file_stream_t::write_out_all_and_hold();
  std::_Exit(128 + signal);
}

// After the first signal: the run ends by itself once the script has stopped, unless the script
// takes no step for `step_in_after`, cleanup code within its grace aside, or a further signal
// comes; then this thread ends the process, if the run has not begun its end by then.
void end_unless_stepping(int signal) {
  unsigned long long seen = steps_met();
  auto quiet_since = steady_clock::now();
  while (owner.load() == nobody) {
    std::this_thread::sleep_for(look_every);
    const auto now = steady_clock::now();
    const unsigned long long now_seen = steps_met();
    if (const int further = insisted.load()) {
      if (claim(the_signal_thread)) write_out_and_end(further);
      return;
    }
    if (now_seen != seen || in_cleanup_grace()) {
      seen = now_seen;
      quiet_since = now;
    } else if (now - quiet_since >= step_in_after) {
      if (claim(the_signal_thread)) write_out_and_end(signal);
      return;
    }
  }
}

// After a further signal: ends the process with status 128 + that signal once the output has
// taken nothing for `stuck_after` (a full pipe that nobody reads, a stopped terminal). A reader
// that takes the output slowly but steadily gets all of it.
[[noreturn]] void end_when_output_stuck(int signal) {
  for (unsigned long long seen = output_progress();;) {
    std::this_thread::sleep_for(stuck_after);
    const unsigned long long now = output_progress();
    if (now == seen) std::_Exit(128 + signal);
    seen = now;
  }
}

// The first signal asks the script to stop, and a thread of its own watches for its steps, so
// that this one takes the next signal. When no thread can be made, this one watches, and a next
// signal ends the process by its own action.
void take_signal(int signal, sigset_t const& taken) {
  switch (note(signal)) {
    case taken_as::same:
      return;
    case taken_as::further:
      insisted.store(signal);
      end_when_output_stuck(signal);
    case taken_as::first:
      request_stop();
      try {
        std::thread(end_unless_stepping, signal).detach();
      } catch (std::system_error const&) {
        pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        end_unless_stepping(signal);
      }
      return;
  }
}

}  // namespace

void take_signals() { host::route_signals(take_signal); }

stoppable_t::stoppable_t(QoEvaluatorBase& evaluator) {
  std::lock_guard<std::mutex> hold(stoppable_lock);
  stoppable = &evaluator;
  if (signalled()) evaluator.set_exit_request(true);
}

stoppable_t::~stoppable_t() {
  std::lock_guard<std::mutex> hold(stoppable_lock);
  stoppable = nullptr;
}

int signalled() { return static_cast<int>(taken_signals.load() & signal_bits); }

bool take_hangup() {
  struct sigaction action = {};
  if (sigaction(SIGHUP, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return false;
  if (note(0) == taken_as::first) request_stop();
  return true;
}

void end_run(int status) {
  if (!claim(the_run))
    for (;;) pause();
  if (int signal = signalled()) status = 128 + signal;
  std::exit(host::finish_output(status));
}

}  // namespace ending
