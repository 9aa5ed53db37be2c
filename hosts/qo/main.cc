// qo [-I DIR]... [--no-stdlib] [-e TEXT]... [FILE]...
// qo --help
//
// Runs the -e texts and the files in command-line order and stops at the
// first top-level form that fails; the file "-" is standard input. Exit
// status: 0 when everything succeeded, 1 after a script error, 2 for a usage
// error or a file that cannot be read; after an exit form, the integer it
// was given, else the status the run has by then; 130 after SIGINT, 143
// after SIGTERM and 129 after SIGHUP (unless ignored at start), what the
// scripts wrote written out. Standard output that could not be written is
// said on standard error, at the first write that failed, and makes a
// status 0 a 2.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command_line.h"
#include "host.h"
#include "print.h"
#include "process.h"
#include "qo/big_stack.h"
#include "qo/file_stream.h"
#include "qo/qo.h"

namespace {

char const USAGE[] = "usage: qo [-I DIR]... [--no-stdlib] [-e TEXT]... [FILE]...\n";

char const HELP[] =
    "Runs qo scripts: the -e texts and the FILEs in the order given, in one interpreter,\n"
    "stopping at the first form that fails. A form that fails in a file that load or require\n"
    "reads is reported, and the rest of that file runs on. The FILE \"-\" is standard input.\n"
    "  -I DIR       search DIR, before the shipped scripts, for stdlib.qo and the files\n"
    "               that load and require name\n"
    "  --no-stdlib  do not load the standard library (stdlib.qo)\n"
    "  -e TEXT      run TEXT as a script\n"
    "  --help       print this help and run nothing\n"
    "Exit status: 0 when everything succeeded, 1 after a script error, 2 for a usage error\n"
    "or a file that cannot be read; (exit N) ends the run with status N modulo 256;\n"
    "130 after SIGINT, 143 after SIGTERM, 129 after SIGHUP. Standard output that could\n"
    "not be written is said on standard error, and makes a status 0 a 2.\n"
    "The language: " QO_DOCS_DIR "/language.md; every built-in: " QO_DOCS_DIR "/reference.md\n";

// How long the output may take nothing before a further signal ends the process.
constexpr std::chrono::seconds stuck_after{1};

// The bytes that print, princ and the scripts' file streams have written so far.
unsigned long long bytes_written() { return printed_bytes() + qo_file_stream_t::bytes_put(); }

// Waits for a further SIGINT, SIGTERM or SIGHUP while the first one's output is written out; after
// it, ends the process with status 128 + that signal once the output has taken no byte for
// `stuck_after` (a full pipe that nobody reads, a stopped terminal). A reader that takes the output
// slowly but steadily gets all of it.
void end_when_output_stuck(sigset_t taken) {
  int signal = 0;
  while (sigwait(&taken, &signal) != 0) continue;
  for (unsigned long long seen = bytes_written();;) {
    std::this_thread::sleep_for(stuck_after);
    const unsigned long long now = bytes_written();
    if (now == seen) std::_Exit(128 + signal);
    seen = now;
  }
}

// Takes the first SIGINT, SIGTERM or SIGHUP and ends the process with status 128 + the signal,
// whatever form is under way: a script may be in a loop that never returns. What the scripts
// wrote goes out first, as each write under way ends: to their file streams, then to standard
// output (to a file or a pipe, each is written in blocks, which ending by the signal itself
// would lose), and a line on standard error when standard output could not be written. A second
// signal, even one sent with the first, lets that write go on unless it is stuck; when no thread
// can watch for it, it ends the process by its own action.
void end_on_signal(int signal, sigset_t const& taken) {
  try {
    std::thread(end_when_output_stuck, taken).detach();
  } catch (std::system_error const&) {
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
  }
  qo_file_stream_t::write_out_all_and_hold();
  flockfile(stdout);  // kept: nothing goes into the buffer after the flush
  host::finish_output(host::OK);
  std::_Exit(128 + signal);
}

}  // namespace

static int run_host(int argc, char** argv) {
  host::command_line_t command_line;
  bool stdlib = true;
  std::vector<host::option_t> const own = {
      {"--no-stdlib", false, [&](char const*) { stdlib = false; return std::string(); }},
  };
  if (int status = host::parse_command_line(argc, argv, USAGE, own, command_line)) return status;
  if (command_line.help) {
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    return host::OK;
  }

  Qo::initialize();
  for (char const* folder : command_line.folders) Qo::add_search_path(folder, false);
  Qo::add_search_path(QO_SCRIPTS_DIR, false);

  QoHost qo;
  bool const prepared = !stdlib || qo.prepare();
  if (qo.exited()) return qo.exit_status();
  if (!prepared) return host::USAGE_ERROR;
  int status = host::OK;
  for (host::source_t const& source : command_line.sources) {
    bool ok = host::run_source(qo, source, status);
    if (qo.exited()) return qo.exit_status();
    if (!ok) {
      if (status == host::OK) status = host::SCRIPT_ERROR;
      break;
    }
  }
  if (status == host::OK && qo.reports() > 0) status = host::SCRIPT_ERROR;
  return status;
}

// Deep recursion in scripts needs more native stack than the main thread has.
// The interpreter reports running out of memory inside scripts itself; what
// reaches here failed outside them (setting up, say) and ends the run.
int main(int argc, char** argv) {
  host::keep_standard_descriptors();
  host::route_signals(end_on_signal);
  int status = 0;
  qo_run_on_big_stack([&] {
    try {
      status = run_host(argc, argv);
    } catch (std::bad_alloc const&) {
      host::report("out of memory");
      status = host::SCRIPT_ERROR;
    }
  });
  return host::finish_output(status);
}
