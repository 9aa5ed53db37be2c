// "print" and "princ": the arguments on one line of standard output.
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "host.h"
#include "process.h"
#include "qo/string.h"

namespace {

// The most one write of a line hands to standard output at a time.
constexpr std::size_t piece_size = 64 * 1024;

// What standard output is, as far as the size of a write goes: a pipe (with its size), a
// terminal or socket, or anything else (a file).
struct output_kind {
  std::size_t pipe_size = 0;  // 0 when it is no pipe
  bool terminal_or_socket = false;
};

output_kind const& standard_output() {
  static const output_kind kind = [] {
    output_kind k;
    struct stat s;
    if (fstat(STDOUT_FILENO, &s) != 0) return k;
    if (S_ISFIFO(s.st_mode)) {
      const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
      k.pipe_size = size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    k.terminal_or_socket = S_ISSOCK(s.st_mode) || isatty(STDOUT_FILENO);
    return k;
  }();
  return kind;
}

// The next piece of `left` bytes. To a pipe no more than it has room for, and no less than a page
// (what it frees at a time); to a terminal or socket, whose room is not told, a page: a reader
// that takes a little each second then sees each piece end.
std::size_t next_piece(std::size_t left) {
  const std::size_t most = std::min(left, piece_size);
  if (most <= PIPE_BUF) return most;
  output_kind const& kind = standard_output();
  if (kind.terminal_or_socket) return PIPE_BUF;
  int held = 0;
  if (!kind.pipe_size || ioctl(STDOUT_FILENO, FIONREAD, &held) != 0) return most;
  const std::size_t room = kind.pipe_size - std::min<std::size_t>(held, kind.pipe_size);
  return std::min(most, std::max<std::size_t>(room, PIPE_BUF));
}

// Writes `size` bytes to standard output, whose lock the caller holds, in pieces, counting each
// one that was written; stops at one that was not.
void write_out(char const* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = next_piece(size - done);
    if (fwrite_unlocked(data + done, 1, n, stdout) < n) return;
    host::count_written(n);
    done += n;
  }
}

// A string that princ writes and that is longer than this is written from where it stands, not
// copied into the line: a copy would need as much memory again.
constexpr int copied_at_most = 4096;

// The string that princ (`raw`) writes for `v`, or null.
qo_string_t* raw_string(bool raw, qo_element_t const& v) { return raw ? v.get_string() : nullptr; }

bool written_in_place(qo_string_t const* string) {
  return string && string->c_str_length() > copied_at_most;
}

// Each argument in its printed form, or a string's own text when raw,
// separated by blanks; a line end after the last. The line goes out under
// the stream's lock, so that output flushed when a signal ends the run holds
// whole lines; a write that failed is said at once. Answers the count.
qo_element_t print(bool raw, int argc, qo_element_t* argv) {
  std::string line;                // all of it but the strings written in place
  std::vector<std::size_t> cuts;  // where those go into it, in order
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    qo_string_t* string = raw_string(raw, argv[i]);
    if (written_in_place(string))
      cuts.push_back(line.size());
    else if (string)
      line.append(string->c_str(), string->c_str_length());
    else
      line += argv[i].show(false);
  }
  line += '\n';
  flockfile(stdout);
  std::size_t from = 0;
  auto cut = cuts.begin();
  for (int i = 0; cut != cuts.end(); ++i) {
    qo_string_t* string = raw_string(raw, argv[i]);
    if (!written_in_place(string)) continue;
    write_out(line.data() + from, *cut - from);
    write_out(string->c_str(), string->c_str_length());
    from = *cut++;
  }
  write_out(line.data() + from, line.size() - from);
  host::say_if_output_failed();
  funlockfile(stdout);
  return qo_element_t().integer(argc);
}

qo_element_t _print(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return print(false, argc, argv);
}

qo_element_t _princ(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return print(true, argc, argv);
}

__func_register__ __fr__print("print", _print, qo_host_funcs());
__func_register__ __fr__princ("princ", _princ, qo_host_funcs());

}  // namespace
