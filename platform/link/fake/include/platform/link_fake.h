// A device program in the test's own process, for the tests of the link and of its users: a
// link Server that records every frame it reads and every event it reports, and whose answers
// the test sets (Server's seams). Waits are bounded, never sleeps.
#ifndef PLATFORM_LINK_FAKE_H
#define PLATFORM_LINK_FAKE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/link.h"

namespace platform::link::testing {

struct SeenFrame {
  int side;  // -1: read before the connection became a side
  Frame frame;
};

struct SeenEvent {
  Event event;
  int side;
  std::uint32_t value;               // the id of kConnected, the packed word of kShortIn
  std::vector<unsigned char> bytes;  // kSysexIn
};

class FakeDevice {
 public:
  // Starts the device; `ok()` says whether it runs (`error()` why not).
  FakeDevice(std::string folder, std::uint64_t handle, std::string title);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  bool ok() const { return server_ != nullptr; }
  const std::string& error() const { return error_; }
  Server& server() { return *server_; }

  std::vector<SeenFrame> frames() const;
  std::vector<SeenEvent> events() const;
  // Waits up to `limit` until `done` holds of the frames and events recorded so far (it runs
  // under the record's lock, so it must not call frames() or events()).
  using Check = std::function<bool(const std::vector<SeenFrame>&, const std::vector<SeenEvent>&)>;
  bool wait_until(const Check& done, sys::Duration limit = std::chrono::seconds(5)) const;
  // Waits for the n-th (counting from 1) frame with `code`, or event `event`.
  bool wait_frame(std::uint32_t code, std::size_t n = 1) const;
  bool wait_event(Event event, std::size_t n = 1) const;
  // Takes each short message `pace` after the one before, as a program that reads steadily but
  // slowly: its server stops reading while the backlog is full. Zero (the default): at once.
  void set_pace(sys::Duration pace) { pace_ns_.store(std::chrono::nanoseconds(pace).count()); }
  // On: each short message taken is sent back on side 0 and its acknowledgement waited for, as
  // a program that answers what it takes; what finds no side 0 is dropped.
  void set_echo(bool on) { echo_.store(on); }

 private:
  void drain();

  std::string error_;
  ThreadQueue events_q_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<SeenFrame> frames_;
  std::vector<SeenEvent> events_;
  std::atomic<std::int64_t> pace_ns_{0};
  std::atomic<bool> echo_{false};
  std::thread drainer_;
  std::unique_ptr<Server> server_;  // stopped after the drainer
};

}  // namespace platform::link::testing

#endif  // PLATFORM_LINK_FAKE_H
