// The in-process fake device (see platform/link_fake.h).
#include "platform/link_fake.h"

#include <algorithm>

namespace platform::link::testing {

// Runs a link server inside the test process and records its traffic. Frames arrive through a
// callback on the server's thread, events through a queue emptied by a second thread; both append
// under one mutex and wake the waiting calls, which test the whole record.
FakeDevice::FakeDevice(std::string folder, std::uint64_t handle, std::string title) {
  drainer_ = sys::start_thread(&FakeDevice::drain, this);
  Server::Options o;
  o.folder = std::move(folder);
  o.handle = handle;
  o.title = std::move(title);
  o.events = &events_q_;
  o.frame_seen = [this](int side, const Frame& f) {
    std::lock_guard lk(m_);
    frames_.push_back({side, f});
    cv_.notify_all();
  };
  server_ = Server::start(std::move(o), &error_);
}

// The drainer goes first: echoing, it uses the server. What the server posts after is dropped.
FakeDevice::~FakeDevice() {
  events_q_.close();
  drainer_.join();
  server_.reset();
}

void FakeDevice::drain() {
  sys::Message m;
  while (events_q_.get(m)) {
    if (m.code == kShortIn) {
      if (const std::int64_t pace = pace_ns_.load()) std::this_thread::sleep_for(std::chrono::nanoseconds(pace));
      // The echo comes before the recording, so once a kShortIn is visible its echo attempt has
      // ended.
      if (echo_.load()) server_->send_short(static_cast<std::uint32_t>(m.lparam), true);
    }
    SeenEvent e{static_cast<Event>(m.code), static_cast<int>(m.wparam),
                static_cast<std::uint32_t>(m.lparam), {}};
    if (m.payload) e.bytes = m.payload->bytes;
    // Locked only after the pause and the echo: the acknowledgement passes through frame_seen,
    // which needs this mutex, so holding it earlier would stall the reply being waited for.
    std::lock_guard lk(m_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
}

std::vector<SeenFrame> FakeDevice::frames() const {
  std::lock_guard lk(m_);
  return frames_;
}

std::vector<SeenEvent> FakeDevice::events() const {
  std::lock_guard lk(m_);
  return events_;
}

// What is already recorded counts, and false means `done` still failed at the limit.
bool FakeDevice::wait_until(const Check& done, sys::Duration limit) const {
  std::unique_lock lk(m_);
  return cv_.wait_until(lk, sys::now() + limit, [&] { return done(frames_, events_); });
}

// Counts from the device's start, not from this call: with one match already recorded, n = 2 waits
// for one more.
bool FakeDevice::wait_frame(std::uint32_t code, std::size_t n) const {
  return wait_until([&](const std::vector<SeenFrame>& fs, const std::vector<SeenEvent>&) {
    return static_cast<std::size_t>(std::count_if(fs.begin(), fs.end(), [&](const SeenFrame& s) {
             return s.frame.code == code;
           })) >= n;
  });
}

bool FakeDevice::wait_event(Event event, std::size_t n) const {
  return wait_until([&](const std::vector<SeenFrame>&, const std::vector<SeenEvent>& es) {
    return static_cast<std::size_t>(std::count_if(es.begin(), es.end(), [&](const SeenEvent& s) {
             return s.event == event;
           })) >= n;
  });
}

}  // namespace platform::link::testing
