// What the command-line hosts share: the "error: " line and where an error happened, the options
// -I DIR and -e TEXT and the FILE arguments, and running one text or file in an evaluator.
#ifndef HOST_COMMAND_LINE_H
#define HOST_COMMAND_LINE_H

#include <functional>
#include <string>
#include <vector>

class QoEvaluatorBase;
struct qo_error_place_t;

namespace host {

// Exit statuses every host gives.
enum { OK = 0, SCRIPT_ERROR = 1, USAGE_ERROR = 2 };

// Writes "error: " and text to standard error, and a line end unless text ends with one.
// Standard output is flushed first, so that the two keep their order on one terminal.
void report(std::string const& text);

// Reports a script error on standard error: "error: " and its message, then, when anything of
// it is known, a line that says where it happened: two spaces, "in" the innermost call, "called
// from" its callers (a run of calls of one name as "NAME (xN)"; past eight runs only how many
// calls more), then "at FILE:LINE" of the top-level form. For example:
//   error: arg(1) "loud" isn't a number
//     in +, called from inner, mapcar, outer; at /x/deep.qo:7
void report_error(char const* message, qo_error_place_t const* place);

// A program text given with -e, or a file ("-": standard input).
struct source_t {
  bool is_file;
  char const* text;
};

// An option of one host: its name, whether a value follows, and what takes it, answering an
// error message for a value it refuses (empty when it takes it).
struct option_t {
  char const* name;
  bool takes_value;
  std::function<std::string(char const* value)> take;
};

struct command_line_t {
  std::vector<char const*> folders;  // -I, in order
  std::vector<source_t> sources;     // -e and FILE, in order
  bool help = false;                 // --help: the host prints its help and runs nothing
};

// Scans the arguments: -I DIR, -e TEXT, FILE and the host's own options; the value of an option
// whose name begins with "--" may also follow it after "=" (--midi=jack). A usage error is
// reported with the usage line and answers USAGE_ERROR; otherwise OK. --help ends the scan
// at once with OK and `help` set; the values are taken only after the scan, in order, so a
// value an option refuses does not keep a later --help from answering.
int parse_command_line(int argc, char** argv, char const* usage, std::vector<option_t> const& own,
                       command_line_t& out);

// Interprets one source at top level; false when a form failed or the source is unreadable,
// and then status is USAGE_ERROR for the latter, which is reported here. A FILE is named
// relative to the working folder, never looked up on the search list. A text or file whose
// last byte is no line feed reads as if it had one.
bool run_source(QoEvaluatorBase& ev, source_t const& source, int& status);

}  // namespace host

#endif
