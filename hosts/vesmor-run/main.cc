// vesmor-run [-L DIR] [-I DIR]... [-v] [--wait SECONDS] [--midi SETTING] [--vdev-dir DIR]
//            [-e TEXT]... [FILE]...
// vesmor-run --help
//
// Boots the MIDI runtime with DIR (which holds stdlib.qo) as its script folder, adds the -I
// folders to the search list, then runs the -e texts and the files in command-line order, each
// under the execution lock, and stops at the first top-level form that fails; the file "-" is
// standard input. When they all ran, it waits while the runtime has work pending (a timer or an
// open logical device), until an exit, a signal or the --wait limit (0: no wait). --midi chooses
// the MIDI backend (auto, jack, alsa, loopback...; VESMOR_MIDI when absent), which must start
// before anything runs; --vdev-dir names the folder where device programs listen
// (VESMOR_VDEV_DIR when absent). Script output goes to standard output, errors to standard error.
// Exit status: the integer of an exit form; else 1 when a script error, an uncaught throw or the
// loss of the MIDI backend's server was reported, else 0; 2 for a usage error, a missing
// DIR/stdlib.qo, an unreadable file, or a backend (--midi or VESMOR_MIDI) that is unknown or not
// available, or a --vdev-dir (VESMOR_VDEV_DIR when absent) that names no folder a listing can
// read; 130 after SIGINT, 143 after SIGTERM and 129 after SIGHUP or a hangup of the terminal that
// standard input or output is (the first signal stops the script at its next step as an exit
// would, whatever it does, and so ends the run, its devices closed; ending.h says when the host
// steps in instead, and what a further signal does; a signal ignored at start stays ignored). From an exit on, no callback or timer
// closure runs and nothing is sent. Standard output that could not be written is said on
// standard error at the first write that failed, and makes a status 0 a 2. An option's value
// follows it as the next argument, or after "=" (--midi=jack).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "command_line.h"
#include "ending.h"
#include "platform/link.h"
#include "platform/midi.h"
#include "process.h"
#include "qo/big_stack.h"
#include "qo/eval.h"
#include "qo/qo.h"
#include "vesmor/vesmor.h"

namespace {

char const USAGE[] =
    "usage: vesmor-run [-L DIR] [-I DIR]... [-v] [--wait SECONDS] [--midi SETTING]"
    " [--vdev-dir DIR] [-e TEXT]... [FILE]...\n";

char const HELP[] =
    "Boots the MIDI runtime and runs qo scripts in it: the -e texts and the FILEs in the\n"
    "order given, stopping at the first form that fails. A form that fails in a file that\n"
    "load or require reads is reported, and the rest of that file runs on. The FILE \"-\" is\n"
    "standard input.\n"
    "  -L DIR          the runtime's script folder, which holds stdlib.qo\n"
    "                  (default: " VESMOR_SCRIPTS_DIR ")\n"
    "  -I DIR          search DIR too, after the script folder, for the files that load\n"
    "                  and require name\n"
    "  -v              trace start-up and calls\n"
    "  --wait SECONDS  wait at most this long, after the scripts, for pending work\n"
    "  --midi SETTING  the MIDI backend: auto, jack, alsa or loopback[:in=N,out=M][,wire];\n"
    "                  a backend that cannot start ends the run with status 2\n"
    "  --vdev-dir DIR  the folder where device programs listen: a folder of yours, no\n"
    "                  symbolic link, that nobody else may write to\n"
    "  -e TEXT         run TEXT as a script\n"
    "  --help          print this help and run nothing\n"
    "Without --midi, the environment variable VESMOR_MIDI chooses the MIDI backend; without\n"
    "--vdev-dir, VESMOR_VDEV_DIR names the device programs' folder, checked alike. A value\n"
    "may also follow its option after \"=\": --midi=jack.\n"
    "Exit status: that of (exit N) for an integer N; else 1 when an error was reported, else\n"
    "0; 2 for a usage error or a file that cannot be read; 130 after SIGINT, 143 after\n"
    "SIGTERM, 129 after SIGHUP.\n"
    "Standard output that could not be written is said on standard error, and makes a\n"
    "status 0 a 2.\n"
    "The runtime: " QO_DOCS_DIR "/runtime.md; every built-in: " QO_DOCS_DIR "/reference.md\n";

struct options_t {
  host::command_line_t command_line;
  char const* lib_dir = VESMOR_SCRIPTS_DIR;
  bool verbose = false;
  double wait_seconds = -1;  // no limit
  char const* midi = nullptr;  // the MIDI backend's setting; VESMOR_MIDI's when null
  char const* vdev_dir = nullptr;  // the device programs' folder; VESMOR_VDEV_DIR's when null
};

// Readable once a signal asked the run to end, for a wait on standard input to see it.
int signalled_fds[2] = {-1, -1};

// At the first signal, once the script is asked to stop: a wait for standard input or for pending
// work ends at once.
void wake_waits() {
  char const byte = 0;
  while (::write(signalled_fds[1], &byte, 1) < 0 && errno == EINTR) continue;
  vesmor::note_work_change();
}

void route_signals() {
  // Without the pipe a signal still ends the run, only not a wait for input.
  if (pipe2(signalled_fds, O_CLOEXEC) != 0) signalled_fds[0] = signalled_fds[1] = -1;
  ending::take_signals(wake_waits);
}

// The runtime shuts down: the devices close and their workers end, and no signal reaches the
// evaluator any more. The run owns its end from here: the signal thread no longer steps in while
// the devices close.
void end_runtime() {
  ending::begin_end();
  ending::set_stoppable(nullptr);
  vesmor::shutdown();
}

// Ends the run from inside a read of standard input, which a signal cut off: what was read of
// the form under way is dropped, unreported, since the reader would take its end for a syntax
// error. The runtime shuts down and the process ends as after its sources.
[[noreturn]] void end_while_reading() {
  end_runtime();
  ending::end_run(host::OK);
}

// Standard input for the file "-", read through poll so that a signal ends a wait for more:
// the first SIGINT, SIGTERM or SIGHUP ends a run that waits for its next form at once, and one that
// came while a form ran ends it at the next read. The end of input from a terminal that hung up is
// such a SIGHUP.
class signalled_input_buf : public std::streambuf {
 public:
  explicit signalled_input_buf(std::streambuf* stdio)
      : stdio(stdio), terminal(::isatty(STDIN_FILENO)) {}

 protected:
  int_type underflow() override {
    for (;;) {
      if (ending::signalled()) end_while_reading();
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalled_fds[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0 && fds[1].revents) continue;  // the signal is noted
      const ssize_t n = ready > 0 ? read_some() : -1;
      if (n > 0) return filled(n);
      // A hung-up terminal answers no more isatty: whether it is one was seen at the start.
      if (n == 0 && terminal && (fds[0].revents & POLLHUP) && ending::take_hangup()) continue;
      if (n == 0) return traits_type::eof();
      if (errno == EINTR || errno == EAGAIN) continue;
      // An error: standard input's stdio stream reads on, and keeps the error where the host
      // looks for it.
      const int_type c = stdio->sbumpc();
      if (traits_type::eq_int_type(c, traits_type::eof())) return c;
      buffer[0] = traits_type::to_char_type(c);
      return filled(1);
    }
  }

 private:
  // A read that poll said would not wait may wait all the same: a background job's read of its
  // terminal stops the process each time it is tried.
  ssize_t read_some() {
    ending::host_read_t reading(terminal);
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) reading.continued();
    return n;
  }
  int_type filled(std::streamsize n) {
    setg(buffer, buffer, buffer + n);
    return traits_type::to_int_type(buffer[0]);
  }

  std::streambuf* stdio;
  const bool terminal;
  char buffer[4096];
};

// The application: script text to standard output, errors and warnings to standard error,
// each write whole and flushed, from any thread, and a write of standard output that failed said
// at once; failures and exits are counted and recorded.
class RunApp : public vesmor::AppBase {
 public:
  int reports() const { return reported; }
  bool exited() const { return exit_requested; }
  // Whether the exit form's value was an integer, and that integer.
  bool exit_status(int& status) const {
    status = exit_code;
    return exit_integer;
  }

  // Before the standard library runs: an exit ends the run at once, inside a file that load
  // reads (the standard library too) as anywhere else, and a signal stops the scripts from now.
  void register_sysfuncs(QoEvaluatorBase* evaluator) override {
    evaluator->set_exit_ends_interpreting(true);
    ending::set_stoppable(evaluator);
  }
  // Runs under the execution lock, as the failing code does: the evaluator's report is its own.
  void on_error(char const* message, std::list<std::string> const&) override {
    // The text a signal's stop refused ends the run as the signal does, said by nothing.
    if (ending::signalled() && !std::strcmp(message, QoEvaluatorBase::REFUSED_BY_REQUEST)) return;
    ++reported;
    QoEvaluatorBase* evaluator = vesmor::get_evaluator();
    std::lock_guard<std::mutex> lock(output);
    host::report_error(message, evaluator ? evaluator->reported_place() : nullptr);
  }
  void on_capture_excepstion(qo_element_t tag, qo_element_t value) override {
    ++reported;
    write_report("uncaught throw " + tag.show(false) + " " + value.show(false));
  }
  void on_exit(qo_element_t value) override {
    exit_integer = value.is_integer();
    exit_code = exit_integer ? static_cast<int>(value.integer()) : 0;
    exit_requested = true;
    vesmor::note_work_change();
  }

 protected:
  void std_vprintf(char const* fmt, va_list ap) override { write(stdout, fmt, ap); }
  void err_vprintf(char const* fmt, va_list ap) override { write(stderr, fmt, ap); }
  void warn_vprintf(char const* fmt, va_list ap) override { write(stderr, fmt, ap); }

 private:
  void write(FILE* out, char const* fmt, va_list ap) {
    std::lock_guard<std::mutex> lock(output);
    if (out != stdout) std::fflush(stdout);
    const int n = std::vfprintf(out, fmt, ap);
    if (std::fflush(out) == 0 && out == stdout && n > 0) host::count_written(n);
    host::say_if_output_failed();
  }
  void write_report(std::string const& text) {
    std::lock_guard<std::mutex> lock(output);
    host::report(text);
  }

  std::mutex output;
  std::atomic<int> reported{0};
  std::atomic<bool> exit_requested{false};
  std::atomic<bool> exit_integer{false};
  std::atomic<int> exit_code{0};
};

std::string take_wait(char const* value, double& seconds) {
  if (!*value) return "option --wait needs a number of seconds";
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(value, &end);
  if (end == value || *end || errno || !(v >= 0))
    return std::string("option --wait needs a number of seconds, not ") + value;
  seconds = v;
  return {};
}

// The device programs' folder must be one a listing can read: in any other, a listing would
// find nothing, and the run would go on with a folder its user mistyped.
std::string take_vdev_dir(char const* value, char const*& dir) {
  if (!*value) return "option --vdev-dir needs a folder";
  std::string refused = platform::link::why_unlistable(value);
  if (refused.empty()) dir = value;
  return refused;
}

// The folder VESMOR_VDEV_DIR names, when no --vdev-dir is given, is checked as the option's is.
bool environment_vdev_dir_listable(char const* option) {
  char const* dir = std::getenv("VESMOR_VDEV_DIR");
  if (option || !dir || !*dir) return true;
  std::string refused = platform::link::why_unlistable(dir);
  if (refused.empty()) return true;
  host::report("VESMOR_VDEV_DIR: " + refused);
  return false;
}

int parse_options(int argc, char** argv, options_t& options) {
  std::vector<host::option_t> const own = {
      {"-L", true, [&](char const* v) { options.lib_dir = v; return std::string(); }},
      {"-v", false, [&](char const*) { options.verbose = true; return std::string(); }},
      {"--wait", true, [&](char const* v) { return take_wait(v, options.wait_seconds); }},
      {"--midi", true, [&](char const* v) { options.midi = v; return std::string(); }},
      {"--vdev-dir", true, [&](char const* v) { return take_vdev_dir(v, options.vdev_dir); }},
  };
  return host::parse_command_line(argc, argv, USAGE, own, options.command_line);
}

// The script folder's stdlib.qo must be readable: start-up goes on without it.
bool stdlib_readable(char const* lib_dir) {
  std::error_code failed;
  std::filesystem::path dir = std::filesystem::absolute(lib_dir, failed);
  std::string stdlib = (dir / "stdlib.qo").lexically_normal().string();
  if (!failed && Qo::find_file(stdlib)) return true;
  host::report("could not open file " + stdlib);
  return false;
}

// The backend --midi names, else the one VESMOR_MIDI names, is chosen and started now: a script
// must not run without the ports it was given. Reports why it cannot.
bool start_midi(char const* setting) {
  namespace midi = platform::midi;
  if (!setting) setting = std::getenv("VESMOR_MIDI");
  if (!setting || !*setting) return true;
  midi::Status status = midi::choose(setting);
  if (status.ok()) status = midi::backend_status();
  if (status.ok()) return true;
  host::report(status.error() == midi::backend_not_available
                   ? "midi backend " + std::string(setting) + " is not available"
                   : status.error());
  return false;
}

// Runs the sources in order until one fails (false), an exit form ran or a signal came.
bool run_sources(RunApp& app, options_t const& options, int& status) {
  for (host::source_t const& source : options.command_line.sources) {
    // Looked at under the lock: a timer's exit may come while this thread waits for it.
    vesmor::exec_lock();
    if (app.exited() || ending::signalled()) {
      vesmor::exec_unlock();
      break;
    }
    bool ok = host::run_source(*vesmor::get_evaluator(), source, status);
    vesmor::exec_unlock();
    if (!ok) return false;
  }
  return true;
}

// Lets the runtime run on, without the lock, while it has work pending, until an exit, a
// signal or `seconds` (negative: no limit). The runtime, the exit form and the signal thread
// each note a change of pending work, which is all that wakes the wait.
void wait_for_pending_work(RunApp const& app, double seconds) {
  using namespace std::chrono;
  // Beyond about thirty years, as good as no limit (and no overflow of the clock's count).
  const bool unlimited = seconds < 0 || seconds > 1e9;
  const auto deadline = unlimited ? steady_clock::time_point::max()
                                  : steady_clock::now() + duration_cast<steady_clock::duration>(
                                                              duration<double>(seconds));
  for (;;) {
    const unsigned long long seen = vesmor::work_changes();
    if (app.exited() || ending::signalled() || !vesmor::work_pending() ||
        steady_clock::now() >= deadline)
      return;
    vesmor::wait_for_work_change(seen, deadline);
  }
}

int run_host(options_t const& options) {
  if (!environment_vdev_dir_listable(options.vdev_dir) || !stdlib_readable(options.lib_dir) ||
      !start_midi(options.midi))
    return host::USAGE_ERROR;
  auto app = std::make_unique<RunApp>();
  vesmor::verbose_mode(options.verbose);
  vesmor::set_vdev_dir(options.vdev_dir);
  vesmor::set_exit_ends_work(true);
  try {
    vesmor::boot(options.lib_dir);
  } catch (...) {
    ending::set_stoppable(nullptr);  // the evaluator that boot made is gone
    throw;
  }
  vesmor::exec_lock();
  for (char const* folder : options.command_line.folders) Qo::add_search_path(folder, false);
  vesmor::exec_unlock();

  signalled_input_buf input(std::cin.rdbuf());
  std::streambuf* const stdio = std::cin.rdbuf(&input);
  int status = host::OK;
  if (run_sources(*app, options, status)) wait_for_pending_work(*app, options.wait_seconds);
  std::cin.rdbuf(stdio);
  // The devices close and their workers end while the application is whole.
  end_runtime();
  int exit_code = 0;
  bool exit_integer = app->exit_status(exit_code);
  int reports = app->reports();
  app.reset();

  if (exit_integer) return exit_code;
  if (status == host::USAGE_ERROR) return status;
  return reports > 0 ? host::SCRIPT_ERROR : host::OK;
}

// An allocation that fails outside the scripts (setting up, booting the runtime) ends the run.
int out_of_memory() {
  host::report("out of memory");
  return host::SCRIPT_ERROR;
}

// Deep recursion in scripts needs more native stack than the main thread has.
int run(int argc, char** argv) {
  int status = 0;
  try {
    options_t options;
    if (int usage = parse_options(argc, argv, options)) return usage;
    if (options.command_line.help) {
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      return host::OK;
    }
    route_signals();
    qo_run_on_big_stack([&] {
      try {
        status = run_host(options);
      } catch (std::bad_alloc const&) {
        status = out_of_memory();
      }
    });
  } catch (std::bad_alloc const&) {
    status = out_of_memory();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  host::keep_standard_descriptors();
  ending::end_run(run(argc, argv));
}
