/*
 * Serves one HTTP request on a connected socket. execute() reads the request line, the header
 * lines and, for POST, the body, then fills cgiparams, decodes and checks the path and calls
 * handle_request(). Those reads go through read_some(), which holds each to the read limit and all
 * of them together to the request deadline. Answers go out piece by piece through out(), so status
 * line, header lines, blank line and body must be written in that order.
 */
#include "telmar/httpserverbase.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "telmar/texts.h"

namespace {

// The cast matters: isspace is undefined for a negative char, which a Shift_JIS byte above 0x7F is
// where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool same_ignoring_case(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The number at the start of a Content-Length value, after white space: 0 when there is none or it
// is negative, clamped to a value above any allowed length when it does not fit.
long long body_length(const std::string& value) {
  // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this call's.
  errno = 0;
  const long long n = std::strtoll(value.c_str(), nullptr, 10);
  // Too many digits give max_body + 1, which _read_body refuses; "12abc" gives 12 and "-5" gives
  // 0.
  if (errno == ERANGE) return n < 0 ? 0 : HTTPServerBase::max_body + 1;
  return n < 0 ? 0 : n;
}

// A path that, decoded, must not reach a handler: one holding a NUL byte or a whole ".." segment.
bool forbidden_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    // Compares whole segments: "/a/../b" is caught, "/a..b" is not. After a final "/" start equals
    // the size, which compare accepts as an empty segment.
    if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

// ---- _Tag ---------------------------------------------------------------------------------

HTTPServerBase::_Tag::_Tag(HTTPServerBase* server, const char* tag, const char* attributes)
    : server_(server), tag_(tag ? tag : "") {
  if (attributes && *attributes)
    server_->out("<" + tag_ + " " + attributes + ">");
  else
    server_->out("<" + tag_ + ">");
}

// Runs when the scope ends, early returns included, so nested tags close in reverse order. The
// server must outlive the tag.
HTTPServerBase::_Tag::~_Tag() { server_->out("</" + tag_ + ">"); }

// ---- The responder ------------------------------------------------------------------------

HTTPServerBase::HTTPServerBase(WSCvssocket* listener)
    : client_address(listener->getDestAddr()), socket_(listener->grab_connected_socket()) {
  set_read_limit(default_read_limit);
}

// The responder owns the socket it took from the listener; deleting a null one does nothing.
HTTPServerBase::~HTTPServerBase() { delete socket_; }

void HTTPServerBase::set_read_limit(platform::sys::Duration limit) {
  read_limit_ = limit;
  if (socket_) socket_->set_time_limit(limit);
}

// Read by execute() when it starts, so a change during a request does not move that request's end.
void HTTPServerBase::set_request_deadline(platform::sys::Duration limit) { request_limit_ = limit; }

ssize_t HTTPServerBase::read_some(void* buffer, std::size_t size) {
  namespace sys = platform::sys;
  const sys::TimePoint now = sys::now();
  // Tested first, so the limit set next is always above zero. With a read limit of 10 s and 3 s
  // left, the read may wait 3 s; a client sending one byte at a time still runs out of time.
  if (now >= request_end_) return -1;
  socket_->set_time_limit(std::min(read_limit_, request_end_ - now));
  const ssize_t n = socket_->read(buffer, size);
  // Writes keep waiting as long as the read limit says.
  socket_->set_time_limit(read_limit_);
  return n;
}

void HTTPServerBase::execute() {
  if (!accept_connection() || !socket_) return;
  headers.clear();
  cgiparams.clear();
  content_length_.clear();
  const platform::sys::TimePoint start = platform::sys::now();
  // Compared by subtraction because start + request_limit_ would overflow for a very large limit;
  // such a limit means no deadline.
  request_end_ = request_limit_ >= platform::sys::TimePoint::max() - start
                     ? platform::sys::TimePoint::max()
                     : start + request_limit_;
  std::string body;
  // The order counts: the method decides whether there is a body, and the header lines give its
  // length. The first failure skips the rest.
  const bool whole =
      _read_request_line() && _read_header_lines() && (method != "POST" || _read_body(body));
  // From here on the deadline is off, so reads made by handle_request() are held to the read limit
  // alone.
  request_end_ = platform::sys::TimePoint::max();
  // A request cut short, too long or too late gets no answer at all.
  if (!whole) return;
  if (method != "POST") {
    // The query is split off before decoding, so a "%3F" in the path stays part of the path.
    const std::size_t query = path.find('?');
    if (query != std::string::npos) {
      _parse_cgiparams(path.substr(query + 1));
      path.erase(query);
    }
  } else {
    _parse_cgiparams(body);
  }
  path = urldecode(path);
  // Checked after decoding, since "/%2e%2e/x" shows its ".." segment only then.
  if (forbidden_path(path)) {
    response_403Forbidden();
    return;
  }
  handle_request();
}

bool HTTPServerBase::_read_body(std::string& body) {
  const long long length = body_length(content_length_);
  // Refused before the resize, so the announced length cannot make the body larger than max_body.
  // A length of 0 gives an empty body and success.
  if (length > max_body) return false;
  body.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = read_some(body.data() + done, body.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool HTTPServerBase::read_line(char* buffer, std::size_t size) {
  if (!buffer || size == 0 || !socket_) return false;
  std::size_t n = 0;
  for (;;) {
    char c;
    // One byte at a time, so nothing after the line is taken from the socket and the body is left
    // for _read_body.
    if (read_some(&c, 1) != 1) break;
    if (c == '\n') {
      if (n > 0 && buffer[n - 1] == '\r') --n;
      buffer[n] = '\0';
      return true;
    }
    // Keeps a place for the closing NUL: a size of 8 takes lines of up to 7 characters, counting a
    // "\r". A longer line fails.
    if (n + 1 >= size) break;
    buffer[n++] = c;
  }
  buffer[n] = '\0';
  return false;
}

// Takes the first word off text, with the white space on both sides: " GET  /a b" answers "GET"
// and leaves "/a b". Empty when no word is left.
std::string HTTPServerBase::parse(std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_space(text[end])) ++end;
  std::string word = text.substr(start, end - start);
  while (end < text.size() && is_space(text[end])) ++end;
  text.erase(0, end);
  return word;
}

bool HTTPServerBase::_read_request_line() {
  char line[max_line];
  if (!read_line(line, sizeof line)) return false;
  std::string rest = line;
  method = parse(rest);
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  path = parse(rest);
  return true;
}

bool HTTPServerBase::_read_header_lines() {
  char line[max_line];
  for (std::size_t count = 0;; ++count) {
    if (!read_line(line, sizeof line)) return false;
    if (line[0] == '\0') return true;
    // Tested after the blank line, so exactly max_header_lines lines are still accepted.
    if (count == max_header_lines) return false;
    const char* start = line;
    while (*start && is_space(*start)) ++start;
    const char* colon = std::strchr(start, ':');
    const std::string name = colon ? std::string(start, colon) : std::string(start);
    const std::string value = colon ? std::string(colon + 1) : std::string();
    // The key is spelled as the client sent it and the value keeps the space after the colon.
    // Hence the length is picked out below regardless of case, and body_length skips the space.
    headers[name] = value;
    if (same_ignoring_case(name, "Content-Length")) content_length_ = value;
  }
}

void HTTPServerBase::_parse_cgiparams(const std::string& text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = text.find('&', start);
    // Words are split before decoding, so "b=x%26y" gives b the value "x&y". Empty words are
    // passed over, and a word without "=" gets an empty value.
    const std::string word =
        text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    const std::size_t eq = word.find('=');
    std::string value;
    if (word.empty()) {
      if (amp == std::string::npos) return;
      start = amp + 1;
      continue;
    }
    if (eq != std::string::npos) {
      const std::size_t next = word.find('=', eq + 1);
      value = word.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
    }
    cgiparams[urldecode(word.substr(0, eq))] = urldecode(value);
    if (amp == std::string::npos) return;
    start = amp + 1;
  }
}

int HTTPServerBase::get_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string HTTPServerBase::urldecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
      continue;
    }
    // "%41" becomes 4 * 16 + 1 = 65, "A". An incomplete or non-hex escape such as "%4" at the end
    // is kept as it stands.
    if (c == '%' && i + 2 < text.size() && get_hex(text[i + 1]) >= 0 &&
        get_hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(get_hex(text[i + 1]) * 16 + get_hex(text[i + 2]));
      i += 2;
      continue;
    }
    decoded += c;
  }
  return decoded;
}

std::string HTTPServerBase::urlencode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // Unsigned, so that the shift gives an index from 0 to 15: byte 0x82 becomes "%82". A space
    // becomes "%20", which urldecode reads back just as it does "+".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 15];
    }
  }
  return encoded;
}

bool HTTPServerBase::out(const std::string& text) {
  return socket_ && socket_->write(text.data(), text.size());
}

bool HTTPServerBase::outf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The first vsnprintf only measures and uses up ap, so the second needs its own copy.
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text;
  if (n > 0) {
    // One more byte for the NUL vsnprintf writes, cut off again afterwards.
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return n >= 0 && out(text);
}

bool HTTPServerBase::connect_from_localaddr() {
  std::string address = client_address;
  // An IPv4 address in IPv6 form loses its prefix, so the test of its first two numbers below
  // applies to it too.
  if (address.size() > 7 && same_ignoring_case(address.substr(0, 7), "::ffff:"))
    address.erase(0, 7);
  bool local = address == "::1";
  if (!local) {
    unsigned a = 0, b = 0;
    char dot1, dot2;
    if (std::sscanf(address.c_str(), "%u%c%u%c", &a, &dot1, &b, &dot2) == 4 && dot1 == '.' &&
        dot2 == '.')
      local = a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || a == 127;
  }
  if (local) {
    std::puts("connected!");
    std::fflush(stdout);
  }
  return local;
}

// An address that cannot be read counts as global. The call also prints the line above when the
// client is local.
bool HTTPServerBase::connect_from_globaladdr() { return !connect_from_localaddr(); }

// Does not end the header: the caller still has to write the blank line before the body.
bool HTTPServerBase::_output_common_header() {
  return out("Server: PiroBuiltin/1.0\r\n") && out("Connection: close\r\n");
}

bool HTTPServerBase::ContentType_texthtml() {
  return out("Content-Type: text/html; charset=Shift_JIS\r\n");
}

bool HTTPServerBase::response_200Ok() {
  return out("HTTP/1.1 200 OK\r\n") && _output_common_header();
}

namespace {

// A complete error answer: the status line, the common header lines and an HTML body holding
// message.
bool error_answer(HTTPServerBase& server, const char* status, const char* message) {
  // Stops at the first write that fails. The leading "\r\n" is the blank line that ends the
  // header.
  return server.out(status) && server._output_common_header() && server.ContentType_texthtml() &&
         server.out("\r\n<html><body>") && server.out(message) && server.out("</body></html>");
}

}  // namespace

bool HTTPServerBase::response_404NotFound() {
  return error_answer(*this, "HTTP/1.1 404 Not Found\r\n", telmar::texts::http_not_found);
}

bool HTTPServerBase::response_403Forbidden() {
  return error_answer(*this, "HTTP/1.1 403 Forbidden\r\n", telmar::texts::http_forbidden);
}
