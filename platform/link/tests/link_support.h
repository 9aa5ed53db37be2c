// Shared by the link tests: a private link folder per test, a captured log, raw peers that speak
// frames without the library's rules, and bounded waits on a ThreadQueue.
#ifndef PLATFORM_LINK_TESTS_SUPPORT_H
#define PLATFORM_LINK_TESTS_SUPPORT_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../src/wire.h"
#include "platform/link.h"
#include "platform/link_fake.h"

namespace link_test {

using platform::link::Frame;
using platform::sys::Message;
using platform::sys::ThreadQueue;

// Each test gets a fresh folder of mode 0700, removed with what is left in it; the log hook
// records its lines and the peer check is the default again afterwards.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<std::string> log() const;
  bool logged(const std::string& part) const;
  std::string path_of(std::uint64_t handle) const;

  std::string dir_;
};

// Removes `path` and, when it is a real folder, what is inside it first.
void remove_tree(const std::string& path);

// A connection that writes and reads frames as given, with no checks of its own.
class RawPeer {
 public:
  // `send_buffer`, when given, is the socket's send buffer size (SO_SNDBUF).
  explicit RawPeer(const std::string& path, int send_buffer = 0);
  ~RawPeer();
  bool ok() const { return fd_ >= 0; }
  bool send(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
            std::vector<unsigned char> payload = {});
  bool send_bytes(const std::vector<unsigned char>& bytes);
  // Writes all of `bytes` however long the device leaves them unread (a flood that must not give
  // up); false when the connection fails.
  bool send_all(const std::vector<unsigned char>& bytes);
  // The next frame within 5 s; false on end of file or time-out (`ended()` tells which).
  bool read(Frame& out);
  // Whether the peer closes within `limit` (frames before the end are skipped).
  bool ended(platform::sys::Duration limit = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  platform::link::wire::FrameParser parser_;
};

// Closes `q` after `limit` unless destroyed before, so that no get on it waits for ever.
class Watchdog {
 public:
  Watchdog(ThreadQueue& q, platform::sys::Duration limit);
  ~Watchdog();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Seams into every call of this test program, the library's included: run before each unlink,
// with the path, before each open file description lock is taken (F_OFD_SETLK), and after each
// send. Set and cleared by a test.
extern std::function<void(const std::string& path)> before_each_unlink;
extern std::function<void()> before_each_lock;
// After each send, with the descriptor and what the send answered.
extern std::function<void(int fd, ssize_t sent)> after_each_send;

// Takes the next message of `q`, or gives up after `limit` (the queue is then closed).
bool get_within(ThreadQueue& q, Message& out, platform::sys::Duration limit = std::chrono::seconds(5));

// Seconds from `start` to now.
double seconds_since(platform::sys::TimePoint start);

}  // namespace link_test

#endif  // PLATFORM_LINK_TESTS_SUPPORT_H
