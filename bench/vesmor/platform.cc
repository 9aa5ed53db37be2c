// vesmor_bench's figures of the platform layers, without the runtime: locks, thread queues, the
// MIDI ports of the loopback backend and the device link.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/link.h"
#include "platform/link_fake.h"
#include "platform/midi.h"
#include "platform/sys.h"
#include "vesmor_bench.h"

namespace vesmor_bench {

using platform::sys::RecursiveLock;
using platform::sys::Semaphore;
using platform::sys::ThreadQueue;
namespace midi = platform::midi;

namespace {

// Spins (yielding) until `done`; for the hand-offs of the two-thread figures.
template <class Pred>
void spin_until(Pred done) {
  while (!done()) std::this_thread::yield();
}

}  // namespace

// lock.uncontended: one lock and unlock of a free lock, ns. Each sample is the mean of a batch,
// since one pair is shorter than a clock reading.
Figure lock_uncontended() {
  constexpr int kSamples = 2000, kBatch = 1000;
  RecursiveLock lock;
  Figure f{{}, "ns"};
  f.samples.reserve(kSamples);
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    for (int i = 0; i < kBatch; ++i) {
      lock.lock();
      lock.unlock();
    }
    f.samples.push_back(to_ns(now() - start) / kBatch);
  }
  return f;
}

// lock.handoff: the lock passed between two threads, µs: from the owner's unlock to the moment
// the thread blocked in lock() holds it. The two threads take turns as owner and waiter.
Figure lock_handoff() {
  constexpr int kSamples = 10000;
  RecursiveLock lock;
  std::atomic<std::int64_t> released_at{0};
  std::vector<double> samples(kSamples);
  // Turn i: the owner (thread i % 2) waits until the other blocks in lock(), stamps and unlocks;
  // the other takes the lock and records the sample, and is the owner of turn i + 1. Thread 0
  // holds the lock before thread 1 starts.
  std::atomic<int> turn{0};
  auto player = [&](int me) {
    for (int i = 0; i < kSamples; ++i) {
      if (i % 2 == me) {  // owner
        spin_until([&] { return lock.waiters() == 1; });
        released_at.store(now().time_since_epoch().count());
        lock.unlock();
      } else {  // waiter
        lock.lock();
        const std::int64_t t = now().time_since_epoch().count();
        samples[i] = (t - released_at.load()) / 1000.0;
        turn.store(i + 1);
      }
      // Both go on to the next turn once the waiter holds the lock.
      spin_until([&] { return turn.load() >= i + 1; });
    }
    if (lock.held()) lock.unlock();
  };
  lock.lock();
  std::thread other(player, 1);
  player(0);
  other.join();
  return {samples, "us"};
}

// timedwait.late: how late a 10 ms timedwait returns after its deadline, µs.
Figure timedwait_late() {
  constexpr int kSamples = 300;
  RecursiveLock lock;
  Semaphore sem;
  Figure f{{}, "us"};
  lock.lock();
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint deadline = now() + 10ms;
    sem.timedwait(lock, deadline);
    f.samples.push_back(to_us(now() - deadline));
  }
  lock.unlock();
  return f;
}

// queue.latency: from a post to the return of get on another thread that was blocked in it, µs.
Figure queue_latency() {
  constexpr int kSamples = 10000;
  ThreadQueue q, ack;
  Figure f{{}, "us"};
  f.samples.reserve(kSamples);
  std::thread consumer([&] {
    Message m;
    while (q.get(m)) {
      const std::int64_t t = now().time_since_epoch().count();
      Message a;
      a.lparam = static_cast<std::intptr_t>(t - static_cast<std::int64_t>(m.wparam));
      ack.post(std::move(a));
    }
  });
  for (int s = 0; s < kSamples; ++s) {
    std::this_thread::sleep_for(50us);  // let the consumer block in get again
    Message m;
    m.wparam = static_cast<std::uintptr_t>(now().time_since_epoch().count());
    q.post(std::move(m));
    Message a;
    ack.get(a);
    f.samples.push_back(a.lparam / 1000.0);
  }
  q.close();
  consumer.join();
  return f;
}

// queue.rate: messages per second through one queue, one producer, one consumer.
Figure queue_rate() {
  constexpr int kSamples = 20, kMessages = 200000;
  Figure f{{}, "msg/s"};
  for (int s = 0; s < kSamples; ++s) {
    ThreadQueue q;
    const TimePoint start = now();
    std::thread producer([&] {
      for (int i = 0; i < kMessages; ++i) {
        Message m;
        m.wparam = static_cast<std::uintptr_t>(i);
        q.post(std::move(m));
      }
    });
    Message m;
    for (int i = 0; i < kMessages; ++i) q.get(m);
    const double seconds = std::chrono::duration<double>(now() - start).count();
    producer.join();
    f.samples.push_back(kMessages / seconds);
  }
  return f;
}

// ---- Ports ---------------------------------------------------------------------------------

namespace {

// Counts the messages a port delivers and stamps the time of the last; `wait_for` blocks (the
// measuring thread must not take a core from the delivery thread).
struct Stamper : midi::Listener {
  std::mutex m;
  std::condition_variable cv;
  std::int64_t count = 0;
  std::int64_t at = 0;
  void stamp() {
    const std::int64_t t = now().time_since_epoch().count();
    std::lock_guard lk(m);
    at = t;
    ++count;
    cv.notify_one();
  }
  void short_message(std::uint32_t, unsigned, platform::midi::Time) override { stamp(); }
  void long_message(std::vector<unsigned char>, platform::midi::Time) override { stamp(); }
  // Waits for the `n`th message and answers its time.
  std::int64_t wait_for(std::int64_t n) {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return count >= n; });
    return at;
  }
};

// Chooses `setting` afresh and opens input 0 for `listener`, started.
std::unique_ptr<midi::InputPort> fresh_input(const char* setting, Stamper& listener) {
  midi::reset();
  if (!midi::choose(setting).ok()) std::abort();
  auto in = midi::open_in(0, listener);
  if (!in.port) std::abort();
  in.port->start();
  return std::move(in.port);
}

// From an inject of `message` to the listener's call on the port's thread, µs.
Figure inject_to_listener(const std::vector<unsigned char>& message, int samples) {
  Stamper listener;
  auto in = fresh_input("loopback:in=1", listener);
  Figure f{{}, "us"};
  f.samples.reserve(samples);
  for (int s = 0; s < samples; ++s) {
    std::this_thread::sleep_for(50us);  // let the delivery thread block in its queue again
    const std::int64_t t0 = now().time_since_epoch().count();
    (void)midi::loopback::inject(0, message);
    f.samples.push_back((listener.wait_for(s + 1) - t0) / 1000.0);
  }
  in.reset();
  midi::reset();
  return f;
}

}  // namespace

// port.latency: a note-on from inject to the listener, µs.
Figure port_latency() { return inject_to_listener({0x90, 0x3C, 0x40}, 10000); }

// port.sysex: a 65535-byte system exclusive message from inject to the listener, µs.
Figure port_sysex() {
  std::vector<unsigned char> message(midi::max_sysex, 0x11);
  message.front() = 0xF0;
  message.back() = 0xF7;
  return inject_to_listener(message, 1000);
}

// port.rate: note-ons per second written to a wired loopback output and delivered to the input.
Figure port_rate() {
  constexpr int kSamples = 20, kMessages = 100000;
  Figure f{{}, "msg/s"};
  for (int s = 0; s < kSamples; ++s) {
    Stamper listener;
    auto in = fresh_input("loopback:in=1,out=1,wire", listener);
    auto out = midi::open_out(0);
    const TimePoint start = now();
    for (int i = 0; i < kMessages; ++i) (void)out.port->short_msg(0x403C90);
    listener.wait_for(kMessages);
    f.samples.push_back(kMessages / std::chrono::duration<double>(now() - start).count());
    in.reset();
  }
  midi::reset();
  return f;
}

// ---- Device link ----------------------------------------------------------------------

namespace {

// A fake device in its own folder with one side connected.
struct LinkPair {
  explicit LinkPair(int side)
      : dev(dir.path, 1, kFakeTitle),
        link(dir.path, q),
        ok(dev.ok() && link.connect(1, side) == platform::link::ConnectStatus::connected) {}
  LinkFolder dir;
  platform::link::testing::FakeDevice dev;
  ThreadQueue q;
  platform::link::ClientLink link;
  bool ok;
};

}  // namespace

// link.rtt: a device's DATA to the runtime's REPLY, as the device waits for it, µs.
Figure link_rtt() {
  constexpr int kSamples = 10000;
  LinkPair p(0);
  Figure f{{}, "us"};
  if (!p.ok) return f;
  std::thread acker([&] {
    Message m;
    while (p.q.get(m) && m.code == platform::link::kData) p.link.send_reply(true);
  });
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    if (!p.dev.server().send_short(0x643C90, true)) break;
    f.samples.push_back(to_us(now() - start));
  }
  p.q.close();
  acker.join();
  return f;
}

// link.sysex: a 65535-byte COPYDATA from the runtime until the device reports it, µs.
Figure link_sysex() {
  constexpr int kSamples = 500;
  LinkPair p(1);
  Figure f{{}, "us"};
  if (!p.ok) return f;
  std::vector<unsigned char> sysex(platform::link::max_copydata, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    if (!p.link.send_copydata(sysex) || !p.dev.wait_event(platform::link::kSysexIn, s + 1)) break;
    f.samples.push_back(to_us(now() - start));
  }
  return f;
}

// link.enumerate.N: one listing of N devices, ms.
template <int N>
Figure link_enumerate() {
  namespace link = platform::link;
  constexpr int kSamples = 200;
  LinkFolder dir;
  const auto devs = start_fakes(dir, N);
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    if (link::enumerate(dir.path).size() != N) break;
    f.samples.push_back(to_us(now() - start) / 1000.0);
  }
  return f;
}

template Figure link_enumerate<1>();
template Figure link_enumerate<10>();

}  // namespace vesmor_bench
