/*
 * Provides a listening stream socket and time-limited reads and writes on the connections it
 * takes. WSCvssocket opens the listener, waits for a connection up to a deadline and hands it over
 * as a WSDsocket, which then owns the descriptor. Both classes try the system call first and poll
 * only when it would block. The order of calls is open, accept, then grab_connected_socket;
 * another accept or a close drops a connection that was not grabbed.
 */
#include "platform/toolkit/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sys = platform::sys;

namespace {

// Milliseconds left until `deadline` for poll: 0 once it has passed, at most a minute per call
// (a longer wait polls again), never a negative "wait for ever".
int poll_ms(sys::TimePoint deadline) {
  const auto left = deadline - sys::now();
  if (left <= sys::Duration::zero()) return 0;
  // Rounded up: 0.4 ms left gives 1. Rounding down would give 0, and wait_ready would then give up
  // before the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

// Waits until `fd` is ready for `events` or `deadline` passes; false on the deadline or an error.
bool wait_ready(int fd, short events, sys::TimePoint deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ms = poll_ms(deadline);
    const int r = poll(&p, 1, ms);
    // Also taken when poll reports an error or hang-up on the descriptor; the caller's next system
    // call then finds out which.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    // Only a poll of zero length ends the wait, so a descriptor is looked at once even if the
    // deadline has already passed, and a capped minute that runs out leads to another round.
    if (r == 0 && ms == 0) return false;
  }
}

// `now() + limit` without overflowing for very long limits.
sys::TimePoint deadline_after(sys::Duration limit) {
  const sys::TimePoint now = sys::now();
  // Compares the limit with the room that is left instead of adding first, as the sum itself could
  // overflow.
  return limit >= sys::TimePoint::max() - now ? sys::TimePoint::max() : now + limit;
}

std::string address_text(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
    // An IPv6 listener can report an IPv4 peer in mapped form. The last 4 of its 16 bytes are the
    // IPv4 address, and these are written in the usual dotted form.
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
      inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, text, sizeof text);
    else
      inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

// ---- WSDsocket ---------------------------------------------------------------------------

WSDsocket::WSDsocket(int fd) : fd_(fd) {}

WSDsocket::~WSDsocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns as soon as some bytes are there, so the count can be less than size; 0 means the peer
// has finished sending. One deadline covers the whole call, and running past it gives -1 just as
// an error does.
ssize_t WSDsocket::read(void* buffer, std::size_t size) {
  if (fd_ < 0) return -1;
  const sys::TimePoint deadline = deadline_after(limit_);
  for (;;) {
    const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait_ready(fd_, POLLIN, deadline)) return -1;
  }
}

// Sends everything or returns false, in which case part of the data may already have gone out. The
// limit starts afresh for each wait, so a slow peer that keeps taking bytes can make the call last
// longer than one limit.
bool WSDsocket::write(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    const ssize_t w = send(fd_, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_ready(fd_, POLLOUT, deadline_after(limit_))) return false;
  }
  return true;
}

// ---- WSCvssocket -------------------------------------------------------------------------

WSCvssocket::~WSCvssocket() { close(); }

// Closes an earlier listener first, even when the new arguments are then refused. The address must
// be numeric, as no name lookup is done. With port 0 the system picks a free port.
bool WSCvssocket::open(const char* address, int port) {
  close();
  if (!address || port < 0 || port > 65535) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(address, std::to_string(port).c_str(), &hints, &found) != 0) return false;
  // Non-blocking, because a connection that poll announced can vanish before accept4 takes it, and
  // a blocking call would then outlast the deadline.
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  found->ai_protocol);
  const int on = 1;
  // Lets a restarted server bind its port again while old connections on it are still in
  // TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd >= 0 && (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0)) {
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return false;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    ::close(fd);
    return false;
  }
  // The members are set only after every step has succeeded, so a failed open leaves the object
  // closed. The port is read back from the socket because the requested one may have been 0.
  fd_ = fd;
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  return true;
}

void WSCvssocket::close() {
  if (accepted_ >= 0) ::close(accepted_);
  if (fd_ >= 0) ::close(fd_);
  accepted_ = fd_ = -1;
  port_ = 0;
  peer_.clear();
}

bool WSCvssocket::accept(sys::TimePoint deadline) {
  if (fd_ < 0) return false;
  if (accepted_ >= 0) ::close(accepted_);
  accepted_ = -1;
  peer_.clear();
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // The listening socket never blocks; the connection does, and WSDsocket bounds its waits.
    const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd >= 0) {
      accepted_ = fd;
      peer_ = address_text(peer);
      return true;
    }
    // A connection reset before it was taken is skipped; the next one is waited for.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      return false;
    if (!wait_ready(fd_, POLLIN, deadline)) return false;
  }
}

// The caller owns the returned object. A second call gives null until accept succeeds again, while
// the peer's address stays readable.
WSDsocket* WSCvssocket::grab_connected_socket() {
  if (accepted_ < 0) return nullptr;
  auto* s = new WSDsocket(accepted_);
  accepted_ = -1;
  return s;
}

std::string WSCvssocket::getDestAddr() { return peer_; }
