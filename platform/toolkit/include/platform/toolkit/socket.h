// The toolkit's TCP sockets: a listening socket (WSCvssocket) and the connections it accepts
// (WSDsocket). Every wait is bounded: a connection's reads and writes each wait at most its time
// limit, and accept waits until a deadline the caller gives. Writes never raise SIGPIPE: a peer
// that has gone gives an error.
#ifndef PLATFORM_TOOLKIT_SOCKET_H
#define PLATFORM_TOOLKIT_SOCKET_H

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "platform/sys.h"

// One connected stream socket, closed when deleted.
class WSDsocket {
 public:
  // The time limit of each read and write unless the owner sets another.
  static constexpr platform::sys::Duration default_time_limit = std::chrono::seconds(10);

  // Takes over the connected descriptor `fd`.
  explicit WSDsocket(int fd);
  ~WSDsocket();
  WSDsocket(const WSDsocket&) = delete;
  WSDsocket& operator=(const WSDsocket&) = delete;

  // Reads at most `size` bytes, waiting at most the time limit for the first: the count read,
  // 0 when the peer has closed its side, -1 on an error or when the limit passed without a byte.
  ssize_t read(void* buffer, std::size_t size);
  // Writes all `size` bytes, each wait for room bounded by the time limit; false on an error
  // (a peer that has gone included) or when the peer takes nothing for that long.
  bool write(const void* data, std::size_t size);

  void set_time_limit(platform::sys::Duration limit) { limit_ = limit; }
  platform::sys::Duration time_limit() const { return limit_; }

 private:
  int fd_;
  platform::sys::Duration limit_ = default_time_limit;
};

// A listening TCP socket. After `accept` succeeds, the accepted connection waits to be taken
// with `grab_connected_socket` and its peer is told by `getDestAddr`; the next `accept` closes
// a connection nobody took.
class WSCvssocket {
 public:
  WSCvssocket() = default;
  virtual ~WSCvssocket();
  WSCvssocket(const WSCvssocket&) = delete;
  WSCvssocket& operator=(const WSCvssocket&) = delete;

  // Binds to the numeric `address` (IPv4 or IPv6) and `port` (0: one the system picks) and
  // listens; false, with nothing open, when the address is not numeric or cannot be bound. A
  // socket already open is closed first.
  bool open(const char* address = "127.0.0.1", int port = 0);
  // The bound port; 0 while not open.
  int port() const { return port_; }
  // Closes the listening socket and any connection not taken.
  void close();

  // Waits until a connection arrives or `deadline` passes; true when one was accepted.
  bool accept(platform::sys::TimePoint deadline = platform::sys::TimePoint::max());
  // Hands over the accepted connection (the caller deletes it); null when there is none.
  virtual WSDsocket* grab_connected_socket();
  // The accepted peer's address: dotted decimal for IPv4 (an IPv4-mapped IPv6 address
  // "::ffff:a.b.c.d" given as a.b.c.d), the usual text for other IPv6 addresses; empty when
  // nothing was accepted.
  virtual std::string getDestAddr();

 private:
  int fd_ = -1;
  int port_ = 0;
  int accepted_ = -1;
  std::string peer_;
};

#endif  // PLATFORM_TOOLKIT_SOCKET_H
