#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "qo/eval.h"

namespace host {

void report(std::string const& text) {
  std::fflush(stdout);
  std::fputs("error: ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

namespace {

int usage_error(char const* usage, std::string const& message) {
  report(message);
  std::fputs(usage, stderr);
  return USAGE_ERROR;
}

// Interprets standard input as a file: a read error is no end of input, it is reported as an
// unreadable file.
bool run_standard_input(QoEvaluatorBase& ev, int& status) {
  if (!ev.interpret(&std::cin, false)) return false;
  if (!std::ferror(stdin)) return true;
  report("could not read standard input");
  status = USAGE_ERROR;
  return false;
}

}  // namespace

int parse_command_line(int argc, char** argv, char const* usage, std::vector<option_t> const& own,
                       command_line_t& out) {
  std::vector<option_t> options = {
      {"-I", true, [&](char const* v) { out.folders.push_back(v); return std::string(); }},
      {"-e", true, [&](char const* v) { out.sources.push_back({false, v}); return std::string(); }},
  };
  options.insert(options.end(), own.begin(), own.end());
  for (int i = 1; i < argc; ++i) {
    char const* arg = argv[i];
    if (!std::strcmp(arg, "--help")) {
      out.help = true;
      return OK;
    }
    if (arg[0] != '-' || !arg[1]) {
      out.sources.push_back({true, arg});
      continue;
    }
    option_t const* option = nullptr;
    for (option_t const& o : options)
      if (!std::strcmp(arg, o.name)) option = &o;
    if (!option) return usage_error(usage, std::string("unknown option ") + arg);
    char const* value = nullptr;
    if (option->takes_value) {
      if (i + 1 == argc) return usage_error(usage, std::string("option ") + arg + " needs a value");
      value = argv[++i];
    }
    std::string refused = option->take(value);
    if (!refused.empty()) return usage_error(usage, refused);
  }
  if (out.sources.empty()) return usage_error(usage, "nothing to run");
  return OK;
}

bool run_source(QoEvaluatorBase& ev, source_t const& source, int& status,
                std::function<int()> const& reports) {
  if (!source.is_file) return ev.interpret_strings(source.text, false);
  if (!std::strcmp(source.text, "-")) return run_standard_input(ev, status);
  std::error_code failed;
  std::filesystem::path path = std::filesystem::absolute(source.text, failed);
  if (failed) {
    report(std::string("could not open file ") + source.text);
    status = USAGE_ERROR;
    return false;
  }
  int before = reports();
  if (ev.interpret(path.lexically_normal().c_str(), false)) return true;
  if (ev.get_interrupt_type() == QO_INT_ERROR && reports() == before) {
    report(ev.interruption.error_msg);
    ev.capture_interruption();
    status = USAGE_ERROR;
  }
  return false;
}

}  // namespace host
