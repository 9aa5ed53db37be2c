/*
 * Puts its own stream buffer under std::cin, so that an interrupted, ended or failed read is
 * sorted out before the reader sees it.
 */
#include "input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "command_line.h"
#include "ending.h"

namespace {

// Whether standard input, whose read just ended or failed, is a terminal that hung up.
bool hung_up() {
  pollfd in = {STDIN_FILENO, POLLIN, 0};
  // POLLHUP comes back unasked, and the zero timeout keeps this from waiting.
  return ::poll(&in, 1, 0) > 0 && (in.revents & POLLHUP);
}

}  // namespace

standard_input_t::standard_input_t()
    : stdio(std::cin.rdbuf(this)), terminal(::isatty(STDIN_FILENO)) {}

standard_input_t::~standard_input_t() { std::cin.rdbuf(stdio); }

standard_input_t::int_type standard_input_t::underflow() {
  for (;;) {
    ssize_t n;
    {
      ending::host_read_t reading(terminal);
      n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) reading.continued();
    }
    if (n > 0) return filled(n);
    // Must precede the plain retry, which would wait for input again.
    if (n < 0 && errno == EINTR && ending::signalled()) ending::end_run(host::OK);
    if (n < 0 && errno == EINTR) continue;
    if (terminal && hung_up() && ending::take_hangup()) ending::end_run(host::OK);
    if (n == 0) return traits_type::eof();
    // Only a failed read gets here; the character taken from stdio must be kept in the buffer.
    const int_type c = stdio->sbumpc();
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    buffer[0] = traits_type::to_char_type(c);
    return filled(1);
  }
}

standard_input_t::int_type standard_input_t::filled(long n) {
  // With n = 3, three characters are served before the next underflow; n must be at least 1.
  setg(buffer, buffer, buffer + n);
  return traits_type::to_int_type(buffer[0]);
}
