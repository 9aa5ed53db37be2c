// httpserverbase: a minimal HTTP responder. One responder answers one request on one connection
// accepted by a kit listening socket; a subclass decides whether the client is served
// (accept_connection) and writes the answer (handle_request). Nothing in the system creates one.
//
// Everything read from the peer is bounded: a request or header line is at most 1023 bytes, a
// request has at most 100 header lines, a POST body at most 1 MiB, each read waits at most the
// read limit (10 s unless the subclass sets another), and the whole request (line, headers and
// body) must arrive within the request deadline (30 s unless the subclass sets another), so a
// client that trickles bytes holds a serving loop no longer than that. A request that cannot be
// read whole in time is dropped without an answer; a path that, once decoded, holds a NUL byte or
// a ".." segment is answered with 403 and not handed to the subclass.
#ifndef TELMAR_HTTPSERVERBASE_H
#define TELMAR_HTTPSERVERBASE_H

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "platform/toolkit/socket.h"

class HTTPServerBase {
 public:
  static constexpr std::size_t max_line = 1024;          // a line's buffer, its end included
  static constexpr std::size_t max_header_lines = 100;
  static constexpr long long max_body = 1 << 20;
  static constexpr platform::sys::Duration default_read_limit = std::chrono::seconds(10);
  static constexpr platform::sys::Duration default_request_deadline = std::chrono::seconds(30);

  // Writes an opening tag when made and its closing tag when destroyed.
  class _Tag {
   public:
    // Writes "<tag attributes>", or "<tag>" when attributes are null or empty.
    _Tag(HTTPServerBase* server, const char* tag, const char* attributes = nullptr);
    // Writes "</tag>".
    ~_Tag();
    _Tag(const _Tag&) = delete;
    _Tag& operator=(const _Tag&) = delete;

   private:
    HTTPServerBase* server_;
    std::string tag_;
  };

  // Takes the client's address and the accepted connection from `listener`.
  explicit HTTPServerBase(WSCvssocket* listener);
  HTTPServerBase(const HTTPServerBase&) = delete;
  HTTPServerBase& operator=(const HTTPServerBase&) = delete;

  // True when the request may be served; asked before anything is read.
  virtual bool accept_connection() = 0;
  // Writes the whole answer to the request read.
  virtual void handle_request() = 0;
  // Closes the connection.
  virtual ~HTTPServerBase();

  // Serves one request: reads it, collects its parameters, decodes its path and hands it to
  // handle_request.
  void execute();

  // Write the text, or the text formatted like printf (any length), to the connection; false when
  // the socket reports an error (a peer that has gone included) or there is no connection.
  bool out(const std::string& text);
  bool outf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Reads one line into buffer (at most size - 1 bytes and a NUL), without its line feed and a
  // carriage return right before it; false when size is reached first or no byte comes (while
  // execute reads the request, also when its deadline passes).
  bool read_line(char* buffer, std::size_t size);

  // "+" becomes a blank and "%HH" (two hexadecimal digits) its byte; anything else, an incomplete
  // or non-hexadecimal "%" included, is copied.
  static std::string urldecode(const std::string& text);
  // ASCII letters and digits, "-" and "_" are kept; every other byte becomes "%HH" (upper case).
  static std::string urlencode(const std::string& text);

  // True when the client's address is private (10/8, 172.16/12, 192.168/16) or loopback (127/8,
  // "::1"), an IPv4-mapped IPv6 address read as the IPv4 one; then also prints "connected!" on
  // standard output.
  bool connect_from_localaddr();
  bool connect_from_globaladdr();

  // "HTTP/1.1 200 OK" and the common header lines.
  bool response_200Ok();
  // Complete 404 and 403 answers with their HTML bodies.
  bool response_404NotFound();
  bool response_403Forbidden();
  // "Server: PiroBuiltin/1.0" and "Connection: close".
  bool _output_common_header();
  // "Content-Type: text/html; charset=Shift_JIS".
  bool ContentType_texthtml();

 protected:
  // Sets how long each read of the request may wait.
  void set_read_limit(platform::sys::Duration limit);
  // Sets how long the whole request may take to arrive, counted from the start of its reading.
  void set_request_deadline(platform::sys::Duration limit);

  std::string client_address;                      // dotted decimal, from the listener
  std::string method;                              // upper case
  std::string path;                                // decoded; without the query unless POST
  std::map<std::string, std::string> headers;      // names as sent; a repeated one: the later value
  std::map<std::string, std::string> cgiparams;    // decoded; a repeated one: the later value

 private:
  bool _read_request_line();
  bool _read_header_lines();
  void _parse_cgiparams(const std::string& text);
  // Reads the announced POST body whole; false when it is too long or does not come.
  bool _read_body(std::string& body);
  // Reads like WSDsocket::read, waiting no longer than the read limit nor past the request's end.
  ssize_t read_some(void* buffer, std::size_t size);
  // The first blank-separated word of text, removed from it with the white space after it.
  static std::string parse(std::string& text);
  // The value of a hexadecimal digit; -1 for any other character.
  static int get_hex(char c);

  WSDsocket* socket_;
  platform::sys::Duration read_limit_ = default_read_limit;
  platform::sys::Duration request_limit_ = default_request_deadline;
  // When the request being read must be whole; the greatest time point outside execute's reading.
  platform::sys::TimePoint request_end_ = platform::sys::TimePoint::max();
  std::string content_length_;  // the value of the last Content-Length line, whatever its case
};

#endif  // TELMAR_HTTPSERVERBASE_H
