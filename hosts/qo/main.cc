// qo [-I DIR]... [--no-stdlib] [-e TEXT]... [FILE]...
//
// Runs the -e texts and the files in command-line order and stops at the
// first top-level form that fails; the file "-" is standard input. Exit
// status: 0 when everything succeeded, 1 after a script error, 2 for a usage
// error or a file that cannot be read; after an exit form, the status it
// asked for.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host.h"
#include "qo/big_stack.h"
#include "qo/qo.h"

namespace {

char const USAGE[] = "usage: qo [-I DIR]... [--no-stdlib] [-e TEXT]... [FILE]...\n";

enum { OK = 0, SCRIPT_ERROR = 1, USAGE_ERROR = 2 };

// A program text given with -e, or a file.
struct source_t {
  bool is_file;
  char const* text;
};

struct options_t {
  std::vector<char const*> folders;
  std::vector<source_t> sources;
  bool stdlib = true;
};

int usage_error(std::string const& message) {
  qo_host_report(message);
  std::fputs(USAGE, stderr);
  return USAGE_ERROR;
}

// Fills options; a usage error's status, or OK.
int parse_options(int argc, char** argv, options_t& options) {
  for (int i = 1; i < argc; ++i) {
    char const* arg = argv[i];
    bool takes_value = !std::strcmp(arg, "-I") || !std::strcmp(arg, "-e");
    if (takes_value && i + 1 == argc)
      return usage_error(std::string("option ") + arg + " needs a value");
    if (!std::strcmp(arg, "-I"))
      options.folders.push_back(argv[++i]);
    else if (!std::strcmp(arg, "-e"))
      options.sources.push_back({false, argv[++i]});
    else if (!std::strcmp(arg, "--no-stdlib"))
      options.stdlib = false;
    else if (arg[0] == '-' && arg[1])
      return usage_error(std::string("unknown option ") + arg);
    else
      options.sources.push_back({true, arg});
  }
  if (options.sources.empty()) return usage_error("nothing to run");
  return OK;
}

// Interprets standard input as run does a file: a read error is no end of
// input, it is reported as an unreadable file.
bool run_standard_input(QoHost& host, int& status) {
  if (!host.interpret(&std::cin, false)) return false;
  if (!std::ferror(stdin)) return true;
  qo_host_report("could not read standard input");
  status = USAGE_ERROR;
  return false;
}

// Interprets one source; false when a form failed or the file is unreadable,
// with status set to USAGE_ERROR for the latter.
bool run(QoHost& host, source_t const& source, int& status) {
  if (!source.is_file) return host.interpret_strings(source.text, false);
  if (!std::strcmp(source.text, "-")) return run_standard_input(host, status);
  // Files are named relative to the working folder, never to the search list.
  std::error_code failed;
  std::filesystem::path path = std::filesystem::absolute(source.text, failed);
  if (failed) {
    qo_host_report(std::string("could not open file ") + source.text);
    status = USAGE_ERROR;
    return false;
  }
  int reports = host.reports();
  if (host.interpret(path.lexically_normal().c_str(), false)) return true;
  // A file that cannot be opened leaves its error pending, unreported.
  if (host.get_interrupt_type() == QO_INT_ERROR && host.reports() == reports) {
    qo_host_report(host.interruption.error_msg);
    host.capture_interruption();
    status = USAGE_ERROR;
  }
  return false;
}

}  // namespace

static int run_host(int argc, char** argv) {
  options_t options;
  if (int status = parse_options(argc, argv, options)) return status;

  Qo::initialize();
  for (char const* folder : options.folders) Qo::add_search_path(folder, false);
  Qo::add_search_path(QO_SCRIPTS_DIR, false);

  QoHost host;
  if (options.stdlib && !host.prepare()) return USAGE_ERROR;
  int status = OK;
  for (source_t const& source : options.sources) {
    if (!run(host, source, status)) {
      if (host.exited()) return host.exit_status();
      if (status == OK) status = SCRIPT_ERROR;
      break;
    }
  }
  if (status == OK && host.reports() > 0) status = SCRIPT_ERROR;
  return status;
}

// Deep recursion in scripts needs more native stack than the main thread has.
int main(int argc, char** argv) {
  int status = 0;
  qo_run_on_big_stack([&] { status = run_host(argc, argv); });
  return status;
}
