#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <streambuf>

#include "process.h"
#include "qo/eval.h"
#include "qo/qo.h"

namespace host {

void report(std::string const& text) {
  std::fflush(stdout);
  say_if_output_failed();
  std::fputs("error: ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

namespace {

// Past this many runs of callers, a place tells only how many calls more there are.
constexpr int shown_callers = 8;

// The callers of the innermost call (`calls` after the first), outermost last: each run of one
// name once, with its count when it is more than one.
std::string describe_callers(std::vector<std::string> const& calls) {
  std::string text;
  int runs = 0;
  for (std::size_t i = 1; i < calls.size();) {
    std::size_t end = i;
    while (end < calls.size() && calls[end] == calls[i]) ++end;
    if (runs == shown_callers) {
      text += " and " + std::to_string(calls.size() - i) + " more";
      break;
    }
    text += (runs++ ? ", " : "") + calls[i];
    if (end - i > 1) text += " (x" + std::to_string(end - i) + ")";
    i = end;
  }
  return text;
}

// The line that tells where an error happened; empty when nothing of it is known.
std::string describe_place(qo_error_place_t const* place) {
  if (!place) return {};
  std::string text;
  if (!place->calls.empty()) {
    text = "in " + place->calls.front();
    if (place->calls.size() > 1) text += ", called from " + describe_callers(place->calls);
  }
  if (!place->file.empty())
    text += (text.empty() ? "at " : "; at ") + place->file + ":" + std::to_string(place->line);
  return text.empty() ? text : "  " + text;
}

}  // namespace

void report_error(char const* message, qo_error_place_t const* place) {
  std::string text = message;
  std::string where = describe_place(place);
  if (!where.empty()) {
    if (text.empty() || text.back() != '\n') text += '\n';
    text += where;
  }
  report(text);
}

namespace {

int usage_error(char const* usage, std::string const& message) {
  report(message);
  std::fputs(usage, stderr);
  return USAGE_ERROR;
}

// The bytes of another stream buffer, then one line feed more when the last of them was none:
// the reader takes a number at the very end of its input for a symbol, so a text whose last line
// has no line end would not read as the user sees it. It takes what the other buffer holds
// already and never waits for more than one byte, so that standard input can be interactive.
class line_ended_buf : public std::streambuf {
 public:
  explicit line_ended_buf(std::streambuf* from) : from(from) {}

 protected:
  int_type underflow() override {
    int_type c = from->sbumpc();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      if (last == '\n') return c;
      last = '\n';
      buffer[0] = '\n';
      setg(buffer, buffer, buffer + 1);
      return traits_type::to_int_type('\n');
    }
    buffer[0] = traits_type::to_char_type(c);
    std::streamsize held = std::min<std::streamsize>(from->in_avail(), sizeof buffer - 1);
    std::streamsize n = 1 + (held > 0 ? from->sgetn(buffer + 1, held) : 0);
    last = buffer[n - 1];
    setg(buffer, buffer, buffer + n);
    return traits_type::to_int_type(buffer[0]);
  }

 private:
  std::streambuf* from;
  char last = '\n';  // an empty text needs no line end
  char buffer[4096];
};

// Interprets a stream, ended with a line feed, as a file named `name` (null: none).
bool interpret_line_ended(QoEvaluatorBase& ev, std::istream& in, char const* name) {
  line_ended_buf ended(in.rdbuf());
  std::istream text(&ended);
  char const* outer = ev.current_interpreting_filename;
  ev.current_interpreting_filename = name;
  bool ok = false;
  try {
    ok = ev._interpret(&text, false);
  } catch (...) {
    ev.current_interpreting_filename = outer;
    throw;
  }
  ev.current_interpreting_filename = outer;
  return ok;
}

// Interprets standard input as a file: a read error is no end of input, it is reported as an
// unreadable file.
bool run_standard_input(QoEvaluatorBase& ev, int& status) {
  if (!interpret_line_ended(ev, std::cin, nullptr)) return false;
  if (!std::ferror(stdin)) return true;
  report("could not read standard input");
  status = USAGE_ERROR;
  return false;
}

// Opens a script file: regular files only, since a folder or a device is no script. Answers why
// it cannot, in the system's words where it has them; empty once `in` is open.
std::string open_script(std::ifstream& in, std::string const& path) {
  std::string refused = Qo::why_unreadable(path);
  if (!refused.empty()) return refused;
  errno = 0;
  in.open(path, std::ios::binary);
  if (in.is_open()) return {};
  return errno ? std::strerror(errno) : "cannot be read";
}

// Runs one source; may throw std::bad_alloc.
bool run_source_text(QoEvaluatorBase& ev, source_t const& source, int& status) {
  if (!source.is_file) {
    std::string text = source.text;
    if (text.empty() || text.back() != '\n') text += '\n';
    return ev.interpret_strings(text.c_str(), false);
  }
  if (!std::strcmp(source.text, "-")) return run_standard_input(ev, status);
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(source.text, failed);
  std::string path = failed ? source.text : Qo::plain_path(absolute);
  std::ifstream in;
  std::string refused = !*source.text ? "the name is empty"
                        : failed      ? failed.message()
                                      : open_script(in, path);
  if (!refused.empty()) {
    report("could not open file " + path + ": " + refused);
    status = USAGE_ERROR;
    return false;
  }
  return interpret_line_ended(ev, in, path.c_str());
}

}  // namespace

int parse_command_line(int argc, char** argv, char const* usage, std::vector<option_t> const& own,
                       command_line_t& out) {
  std::vector<option_t> options = {
      {"-I", true, [&](char const* v) { out.folders.push_back(v); return std::string(); }},
      {"-e", true, [&](char const* v) { out.sources.push_back({false, v}); return std::string(); }},
  };
  options.insert(options.end(), own.begin(), own.end());
  // The options with their values and the files, in order: the values are taken once the scan
  // is done, so that --help after a value that would be refused still prints the help.
  struct given_t {
    option_t const* option;  // null: a FILE
    char const* value;
  };
  std::vector<given_t> given;
  for (int i = 1; i < argc; ++i) {
    char const* arg = argv[i];
    if (!std::strcmp(arg, "--help")) {
      out.help = true;
      return OK;
    }
    if (arg[0] != '-' || !arg[1]) {
      given.push_back({nullptr, arg});
      continue;
    }
    // A long option may have its value after "=" in the same argument.
    char const* equals = arg[1] == '-' ? std::strchr(arg, '=') : nullptr;
    std::string const name = equals ? std::string(arg, equals) : std::string(arg);
    option_t const* option = nullptr;
    for (option_t const& o : options)
      if (name == o.name) option = &o;
    if (!option && name != "--help") return usage_error(usage, "unknown option " + name);
    char const* value = nullptr;
    if (equals && (!option || !option->takes_value))
      return usage_error(usage, "option " + name + " takes no value");
    if (equals) {
      value = equals + 1;
    } else if (option->takes_value) {
      if (i + 1 == argc) return usage_error(usage, "option " + name + " needs a value");
      value = argv[++i];
    }
    given.push_back({option, value});
  }
  for (given_t const& g : given) {
    if (!g.option) {
      out.sources.push_back({true, g.value});
      continue;
    }
    std::string refused = g.option->take(g.value);
    if (!refused.empty()) return usage_error(usage, refused);
  }
  if (out.sources.empty()) return usage_error(usage, "nothing to run");
  return OK;
}

bool run_source(QoEvaluatorBase& ev, source_t const& source, int& status) {
  try {
    return run_source_text(ev, source, status);
  } catch (std::bad_alloc const&) {
    // Copying the text, resolving the file's name or opening it found no memory: the source
    // fails as a form that runs out of memory does.
    ev.system_error_handler("out of memory", nullptr);
    return false;
  }
}

}  // namespace host
