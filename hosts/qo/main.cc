// qo [-I DIR]... [--no-stdlib] [-e TEXT]... [FILE]...
// qo --help
//
// Runs the -e texts and the files in command-line order and stops at the
// first top-level form that fails; the file "-" is standard input. Exit
// status: 0 when everything succeeded, 1 after a script error, 2 for a usage
// error or a file that cannot be read; after an exit form, the integer it
// was given, else the status the run has by then; 130 after SIGINT, 143
// after SIGTERM and 129 after SIGHUP or a hangup of the terminal that
// standard input or output is (unless ignored at start), what the scripts
// wrote written out: the first one stops the script at its next step
// (ending.h). Standard output
// that could not be written is said on standard error, at the first write
// that failed, and makes a status 0 a 2.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "ending.h"
#include "host.h"
#include "input.h"
#include "process.h"
#include "qo/big_stack.h"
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

}  // namespace

// Runs the standard library and the sources, until one fails, an exit or a signal.
static int run_scripts(QoHost& qo, host::command_line_t const& command_line, bool stdlib) {
  ending::stoppable_t stoppable(qo);
  standard_input_t input;
  bool const prepared = !stdlib || qo.prepare();
  if (qo.exited()) return qo.exit_status();
  if (!prepared) return host::USAGE_ERROR;
  int status = host::OK;
  for (host::source_t const& source : command_line.sources) {
    if (ending::signalled()) break;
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
  int status = run_scripts(qo, command_line, stdlib);
  // Standard output goes out before the file streams that the evaluator closes as it goes: one of
  // them may be stuck.
  std::fflush(stdout);
  return status;
}

// Deep recursion in scripts needs more native stack than the main thread has.
// The interpreter reports running out of memory inside scripts itself; what
// reaches here failed outside them (setting up, say) and ends the run.
int main(int argc, char** argv) {
  host::keep_standard_descriptors();
  ending::take_signals();
  int status = 0;
  qo_run_on_big_stack([&] {
    try {
      status = run_host(argc, argv);
    } catch (std::bad_alloc const&) {
      host::report("out of memory");
      status = host::SCRIPT_ERROR;
    }
  });
  ending::end_run(status);
}
