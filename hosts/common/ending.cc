#include "ending.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "command_line.h"
#include "process.h"
#include "qo/eval.h"
#include "qo/file_stream.h"

namespace ending {

namespace {

using std::chrono::steady_clock;

// How long the script may take no step after the first signal before the signal thread ends the
// process itself: it waits in a native call that does not return soon.
constexpr std::chrono::milliseconds step_in_after{250};
// How often the signal thread looks for a step meanwhile. A script that two looks in a row find
// waiting in a read of a file stream, without a step between, waits there.
constexpr std::chrono::milliseconds look_every{10};
// How long the output may take nothing before a further signal ends the process.
constexpr std::chrono::seconds stuck_after{1};

// The first signal taken, 0 while none has; a hangup of standard input's terminal is its SIGHUP.
std::atomic<int> first_signal{0};

enum class taken_as { first, further, same };

// Notes `signal` and says what it is to the run. A SIGHUP after a SIGHUP is the same end: a
// closed terminal window sends one from the shell and one when the shell, leading the session,
// ends; the hangup of standard input's terminal is one more.
taken_as note(int signal) {
  int seen = 0;
  if (first_signal.compare_exchange_strong(seen, signal)) return taken_as::first;
  return signal == SIGHUP && seen == SIGHUP ? taken_as::same : taken_as::further;
}

// Who ends the process: the run on its own thread, or the signal thread when the script takes no
// step. The first to claim it; the other never touches the output again.
enum owner_t { nobody, the_run, the_signal_thread };
std::atomic<int> owner{nobody};

bool claim(owner_t who) {
  int seen = nobody;
  return owner.compare_exchange_strong(seen, who) || seen == who;
}

// A further signal's number: the signal thread steps in at once, cleanup code's grace or not, so
// that what the output holds is written out before that signal's own rule may cut it, and the run
// ends with that signal's status, as the rule would.
std::atomic<int> insisted{0};

// The host's own reads of its forms under way (host_read_t).
std::atomic<int> host_reads{0};

// What the host does at the first signal, besides the stop of its script.
void (*wake_host)() = nullptr;

// The evaluator a signal stops, null while there is none.
std::mutex stoppable_lock;
QoEvaluatorBase* stoppable = nullptr;

// Asks the script to stop; the host's waits are woken once in the run, at the first call: a wake
// stays seen (vesmor-run's is a byte in a pipe that nobody drains).
void request_stop() {
  {
    std::lock_guard<std::mutex> hold(stoppable_lock);
    if (stoppable) stoppable->set_exit_request(true);
  }
  static std::atomic<bool> woken{false};
  if (wake_host && !woken.exchange(true)) wake_host();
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

// Grows while the output takes anything: what standard output and the file streams took, each
// counted per write call.
unsigned long long output_progress() { return host::written() + qo_file_stream_t::bytes_put(); }

// Standard output first, then the file streams, each once the write under way on it has ended; a
// file stream that a read holds is passed over. The process then ends by the signal's status.
[[noreturn]] void write_out_and_end(int signal) {
  flockfile(stdout);  // kept: nothing goes into the buffer after the flush
  host::finish_output(host::OK);
  qo_file_stream_t::write_out_all_and_hold();
  std::_Exit(128 + signal);
}

// Ends the process by `signal`, unless the run owns its end.
void step_in(int signal) {
  if (claim(the_signal_thread)) write_out_and_end(signal);
}

// After the first signal: the run ends by itself once the script has stopped, unless the script
// takes no step for `step_in_after`, or waits in a read, cleanup code within its grace aside, or
// the host reads its next forms, or a further signal comes; then this thread ends the process, if
// the run has not begun its end by then.
void end_unless_stepping(int signal) {
  unsigned long long seen = steps_met();
  auto quiet_since = steady_clock::now();
  bool read_seen = false;  // at the last look, with no step since
  while (owner.load() == nobody) {
    std::this_thread::sleep_for(look_every);
    if (const int further = insisted.load()) return step_in(further);
    if (host_reads.load() > 0) return step_in(signal);
    const auto now = steady_clock::now();
    const unsigned long long now_seen = steps_met();
    const bool reading = qo_file_stream_t::read_waits();
    if (now_seen != seen || in_cleanup_grace()) {
      seen = now_seen;
      quiet_since = now;
    } else if ((reading && read_seen) || now - quiet_since >= step_in_after) {
      return step_in(signal);
    }
    read_seen = reading;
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

// Whether a thread of its own watches the script's steps (end_unless_stepping).
std::mutex watcher_lock;
bool watcher = false;

// Starts that thread after the first signal or hangup, unless it runs already; false when none
// could be made.
bool watch_steps(int signal) {
  std::lock_guard<std::mutex> hold(watcher_lock);
  if (watcher) return true;
  try {
    std::thread(end_unless_stepping, signal).detach();
  } catch (std::system_error const&) {
    return false;
  }
  watcher = true;
  return true;
}

// The first signal asks the script to stop, and a thread of its own watches for its steps, and
// steps in when the host reads its forms (the read may never end: a terminal that stops the
// process at each try, when it runs in the background). This thread, which never writes the
// output, then takes the next signal, also while the watcher waits for a write that nobody
// takes. When no thread can be made, this one watches, and a next signal ends the process by its
// own action. A SIGHUP that is the same end as a hangup taken before does the same when that
// hangup could start no watcher: a closed terminal window sends nothing else.
void take_signal(int signal, sigset_t const& taken) {
  switch (note(signal)) {
    case taken_as::further:
      insisted.store(signal);
      host::signals_settled();
      end_when_output_stuck(signal);
    case taken_as::first:
      request_stop();
      break;
    case taken_as::same:
      break;
  }
  host::signals_settled();
  if (watch_steps(signal)) return;
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
  end_unless_stepping(signal);
}

// A file stream's read answered no byte (its end, or an error): when the file is a terminal that
// hung up, and the run's own terminal (standard input's or output's) did, that is the hangup's
// end, as at standard input. Whether to hear of that file's reads again: only a terminal's.
bool file_ended(int fd) {
  if (!host::hung_up_terminal(fd)) return ::isatty(fd);
  if (host::hung_up_terminal(STDIN_FILENO) || host::hung_up_terminal(STDOUT_FILENO))
    take_hangup();
  return true;
}

// Only a read of the terminal takes SIGCONT, and only to be cut short by it.
void continued(int) {}

// Lets SIGCONT cut a read on the calling thread short (EINTR), or no longer.
void let_continue_cut(bool cut) {
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  pthread_sigmask(cut ? SIG_UNBLOCK : SIG_BLOCK, &cont, nullptr);
}

// A script's read of a terminal through a file stream, cut short by a continue as the host's own
// read is, reads again unless a signal came before the continue: the script then answers no
// byte, and its next step meets the stop.
void terminal_read_begins() { let_continue_cut(true); }

bool terminal_read_ends(bool cut) {
  let_continue_cut(false);
  if (cut) host::settle_signals();
  return !signalled();
}

qo_file_stream_t::terminal_read_t const terminal_read = {terminal_read_begins, terminal_read_ends};

}  // namespace

void take_signals(void (*woken)()) {
  wake_host = woken;
  struct sigaction action = {};
  action.sa_handler = continued;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  let_continue_cut(false);
  sigaction(SIGCONT, &action, nullptr);
  host::route_signals(take_signal);
  qo_file_stream_t::on_end_of_file(file_ended);
  qo_file_stream_t::on_terminal_read(&terminal_read);
}

void set_stoppable(QoEvaluatorBase* evaluator) {
  std::lock_guard<std::mutex> hold(stoppable_lock);
  stoppable = evaluator;
  if (evaluator && signalled()) evaluator->set_exit_request(true);
}

int signalled() { return first_signal.load(); }

bool take_hangup() {
  struct sigaction action = {};
  if (sigaction(SIGHUP, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return false;
  const bool first = note(SIGHUP) == taken_as::first;
  // Asked here too when a signal was noted first: the signal thread may not have asked yet, and
  // the caller's next step must meet the request.
  request_stop();
  // A script that reads on after the hangup's end is watched as after a first signal; without a
  // thread for it, a further signal still ends the run.
  if (first) watch_steps(SIGHUP);
  return true;
}

host_read_t::host_read_t(bool terminal) : terminal(terminal) {
  host_reads.fetch_add(1);
  if (terminal) let_continue_cut(true);
}

void host_read_t::continued() {
  const int cut = errno;  // the read's EINTR, which the host looks at after
  host::settle_signals();
  errno = cut;
}

host_read_t::~host_read_t() {
  if (terminal) let_continue_cut(false);
  host_reads.fetch_sub(1);
}

void begin_end() {
  if (!claim(the_run))
    for (;;) pause();
}

void end_run(int status) {
  begin_end();
  if (host::hung_up_terminal(STDIN_FILENO) || host::hung_up_terminal(STDOUT_FILENO)) take_hangup();
  if (int signal = signalled()) status = 128 + signal;
  std::exit(host::finish_output(status));
}

}  // namespace ending
