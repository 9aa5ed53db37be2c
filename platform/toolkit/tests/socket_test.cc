// The kit sockets on 127.0.0.1: listening, accepting, the peer's address, bounded reads and
// writes that survive a peer that has gone.
#include "platform/toolkit/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// A client socket connected to 127.0.0.1:port; -1 when the connection fails.
int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listen queue, so this returns before accept() is
  // called and one thread can play both sides.
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// A generous deadline for accepts that should succeed: a failure ends the test after 5 s and does
// not hang it.
platform::sys::TimePoint soon() { return platform::sys::now() + 5s; }

// A listener with one accepted connection: `server` is the accepted side, `client` the other.
struct Pair {
  WSCvssocket listener;
  std::unique_ptr<WSDsocket> server;
  int client = -1;

  explicit Pair(const char* address = "127.0.0.1") {
    // When a step fails, the constructor stops with `server` empty, so tests assert on `server`
    // before they use the pair.
    if (!listener.open(address, 0)) return;
    client = connect_loopback(listener.port());
    // The grabbed socket belongs to the caller; the unique_ptr takes it over.
    if (client >= 0 && listener.accept(soon())) server.reset(listener.grab_connected_socket());
  }
  ~Pair() {
    if (client >= 0) close(client);
  }
};

TEST(SocketTest, ListensOnAPortThePickerChoseAndAcceptsFromLoopback) {
  Pair p;
  ASSERT_NE(p.listener.port(), 0);
  ASSERT_TRUE(p.server);
  EXPECT_EQ(p.listener.getDestAddr(), "127.0.0.1");
  // The connection is handed over once.
  EXPECT_EQ(p.listener.grab_connected_socket(), nullptr);
}

TEST(SocketTest, AMappedPeerOnADualStackListenerIsGivenInDottedDecimal) {
  WSCvssocket listener;
  if (!listener.open("::", 0)) GTEST_SKIP() << "no IPv6 on this host";
  const int client = connect_loopback(listener.port());
  ASSERT_GE(client, 0);
  ASSERT_TRUE(listener.accept(soon()));
  EXPECT_EQ(listener.getDestAddr(), "127.0.0.1");
  close(client);
}

TEST(SocketTest, RefusesAddressesThatAreNotNumericOrNotLocal) {
  WSCvssocket listener;
  // A name, an empty text, an octet above 255, and an address reserved for documentation, which a
  // host does not normally own.
  for (const char* address : {"localhost", "", "127.0.0.256", "192.0.2.1"}) {
    EXPECT_FALSE(listener.open(address, 0)) << address;
    EXPECT_EQ(listener.port(), 0) << address;
  }
  // Ports end at 65535. Cut to 16 bits, 70000 would silently become 4464.
  EXPECT_FALSE(listener.open("127.0.0.1", 70000));
  EXPECT_FALSE(listener.open(nullptr, 0));
}

TEST(SocketTest, AcceptGivesUpAtItsDeadlineAndWhenNotOpen) {
  WSCvssocket listener;
  EXPECT_FALSE(listener.accept(platform::sys::now()));
  ASSERT_TRUE(listener.open());
  // Open this time, but nobody connects, so the deadline ends the wait.
  EXPECT_FALSE(listener.accept(platform::sys::now() + 20ms));
  EXPECT_EQ(listener.grab_connected_socket(), nullptr);
  EXPECT_EQ(listener.getDestAddr(), "");
}

TEST(SocketTest, ReadsAndWritesBothWays) {
  Pair p;
  ASSERT_TRUE(p.server);
  ASSERT_TRUE(p.server->write("hello", 5));
  char got[16] = {};
  std::size_t n = 0;
  // TCP keeps no message boundaries: five bytes may arrive in several pieces, so both directions
  // are read in a loop.
  while (n < 5) {
    const ssize_t r = recv(p.client, got + n, 5 - n, 0);
    ASSERT_GT(r, 0);
    n += static_cast<std::size_t>(r);
  }
  EXPECT_EQ(std::string(got, 5), "hello");
  ASSERT_EQ(send(p.client, "abc", 3, MSG_NOSIGNAL), 3);
  char buf[8];
  std::string read;
  while (read.size() < 3) {
    const ssize_t r = p.server->read(buf, sizeof buf);
    ASSERT_GT(r, 0);
    read.append(buf, static_cast<std::size_t>(r));
  }
  EXPECT_EQ(read, "abc");
  // The peer's end: 0, not an error.
  shutdown(p.client, SHUT_WR);
  // Only the client's sending side was shut, which the server sees as the end of the stream.
  EXPECT_EQ(p.server->read(buf, sizeof buf), 0);
}

TEST(SocketTest, AReadWaitsAtMostItsTimeLimit) {
  Pair p;
  ASSERT_TRUE(p.server);
  EXPECT_EQ(p.server->time_limit(), WSDsocket::default_time_limit);
  p.server->set_time_limit(50ms);
  char buf[4];
  // Running out of time gives -1, which keeps it apart from the 0 of a closed peer. The connection
  // stays usable.
  EXPECT_EQ(p.server->read(buf, sizeof buf), -1);
  // A byte that comes later is still read.
  ASSERT_EQ(send(p.client, "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(p.server->read(buf, sizeof buf), 1);
}

TEST(SocketTest, AWriteToAPeerThatHasGoneFailsWithoutSigpipe) {
  Pair p;
  ASSERT_TRUE(p.server);
  close(p.client);
  // Keeps the destructor from closing the same descriptor number again, which might by then belong
  // to something else.
  p.client = -1;
  // The first write may still be taken by the system; a later one meets the reset.
  const std::string block(64 * 1024, 'x');
  bool failed = false;
  // Bounded at 100 blocks of 64 KiB. A SIGPIPE would end the whole test program here, so reaching
  // the check below is part of the proof.
  for (int i = 0; i < 100 && !failed; ++i) failed = !p.server->write(block.data(), block.size());
  EXPECT_TRUE(failed);
}

TEST(SocketTest, AWriteToAPeerThatReadsNothingGivesUpAtTheLimit) {
  Pair p;
  ASSERT_TRUE(p.server);
  p.server->set_time_limit(50ms);
  const std::string block(1 << 20, 'x');
  bool failed = false;
  // The client stays open but never reads, so the socket buffers fill up and a write has to wait
  // until its 50 ms run out.
  for (int i = 0; i < 64 && !failed; ++i) failed = !p.server->write(block.data(), block.size());
  EXPECT_TRUE(failed);
}

TEST(SocketTest, DeletingTheConnectionClosesIt) {
  Pair p;
  ASSERT_TRUE(p.server);
  p.server.reset();
  char c;
  // 0 is an orderly end of the stream, seen from the client.
  EXPECT_EQ(recv(p.client, &c, 1, 0), 0);
}

TEST(SocketTest, AConnectionNobodyTookIsClosedByTheNextAcceptAndByClose) {
  WSCvssocket listener;
  ASSERT_TRUE(listener.open());
  const int first = connect_loopback(listener.port());
  ASSERT_GE(first, 0);
  ASSERT_TRUE(listener.accept(soon()));
  // No second client is waiting, so this accept fails, yet it still drops the connection that was
  // accepted before and never grabbed.
  EXPECT_FALSE(listener.accept(platform::sys::now() + 10ms));
  char c;
  EXPECT_EQ(recv(first, &c, 1, 0), 0);
  close(first);
  const int second = connect_loopback(listener.port());
  ASSERT_GE(second, 0);
  ASSERT_TRUE(listener.accept(soon()));
  // Closing the listener also ends the accepted connection that nobody took.
  listener.close();
  EXPECT_EQ(listener.port(), 0);
  EXPECT_EQ(recv(second, &c, 1, 0), 0);
  close(second);
}

}  // namespace
