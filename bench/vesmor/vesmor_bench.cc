// vesmor_bench: figures of the MIDI runtime, run by hand, never as a test.
//
//   build/bin/vesmor_bench [NAME]...     (no name: every figure)
//
// Prints the core count, then one line per figure: name, samples, median, p99, max, unit.
// Each layer of the runtime adds its figures to the table at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "list_info.h"
#include "midi.h"
#include "platform/midi.h"
#include "platform/link.h"
#include "platform/link_fake.h"
#include "platform/sys.h"
#include "processor.h"
#include "qo/data.h"
#include "qo/eval.h"
#include "qo/parse.h"
#include "tools.h"
#include "vesmor/vesmor.h"

namespace {

using platform::sys::Message;
using platform::sys::now;
using platform::sys::RecursiveLock;
using platform::sys::Semaphore;
using platform::sys::ThreadQueue;
using platform::sys::TimePoint;
using namespace std::chrono_literals;

struct Figure {
  std::vector<double> samples;
  const char* unit;
};

double to_ns(std::chrono::nanoseconds d) { return static_cast<double>(d.count()); }
double to_us(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1000.0; }

// Spins (yielding) until `done`; for the hand-offs of the two-thread figures.
template <class Pred>
void spin_until(Pred done) {
  while (!done()) std::this_thread::yield();
}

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

namespace midi = platform::midi;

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

// ---- JACK ----------------------------------------------------------------------------------
//
// Run under a server of their own: vesmor/tests/with-jackd bench build/bin/vesmor_bench rtt.jack...
// (WITH_JACKD_PERIOD=64 for a shorter period).

// A JACK client "bench" with an output "src" and an input "sink". `send` queues a note-on that
// leaves "src" in the next period; the process callback stamps each event reaching "sink".
class JackPeer {
 public:
  JackPeer() {
    sem_init(&arrived_, 0, 0);
    client_ = jack_client_open("bench", JackNoStartServer, nullptr);
    if (!client_) return;
    src_ = jack_port_register(client_, "src", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    sink_ = jack_port_register(client_, "sink", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ring_ = jack_ringbuffer_create(1 << 16);
    jack_set_process_callback(client_, &JackPeer::process, this);
    ok_ = src_ && sink_ && jack_activate(client_) == 0;
  }
  ~JackPeer() {
    if (client_) jack_client_close(client_);
    if (ring_) jack_ringbuffer_free(ring_);
    sem_destroy(&arrived_);
  }
  bool ok() const { return ok_; }
  std::string port(const char* name) const { return std::string(jack_get_client_name(client_)) + ":" + name; }
  bool wire() { return jack_connect(client_, port("src").c_str(), port("sink").c_str()) == 0; }

  void send() { burst(1); }
  // Queues k note-ons (k at most kMaxBurst) that leave "src" together in the next period.
  void burst(int k) {
    const unsigned char note[3] = {0x90, 0x3C, 0x40};
    for (int i = 0; i < k; ++i)
      jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(note), sizeof note);
  }
  // Forgets the arrivals counted so far; call while nothing is in flight.
  void forget() { arrivals_.store(0); }
  int arrivals() const { return arrivals_.load(); }
  // The frame time of the period in which arrival i (from 0, below kMaxBurst) reached "sink".
  jack_nframes_t arrival_frame(int i) const { return frames_[i].load(); }
  jack_nframes_t period() const { return jack_get_buffer_size(client_); }
  jack_nframes_t rate() const { return jack_get_sample_rate(client_); }
  static constexpr int kMaxBurst = 16384;
  // Waits for the next arrival and answers its time, ns; -1 after a second without one.
  std::int64_t wait() {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    return sem_timedwait(&arrived_, &deadline) == 0 ? stamp_.load() : -1;
  }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto& p = *static_cast<JackPeer*>(self);
    void* out = jack_port_get_buffer(p.src_, frames);
    jack_midi_clear_buffer(out);
    unsigned char note[3];
    // A note the port buffer has no room for stays queued for the next period.
    while (jack_ringbuffer_peek(p.ring_, reinterpret_cast<char*>(note), sizeof note) == sizeof note &&
           jack_midi_event_write(out, 0, note, sizeof note) == 0)
      jack_ringbuffer_read_advance(p.ring_, sizeof note);
    void* in = jack_port_get_buffer(p.sink_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    const jack_nframes_t frame = jack_last_frame_time(p.client_);
    for (jack_nframes_t i = 0; i < count; ++i) {
      const int n = p.arrivals_.load();
      if (n < kMaxBurst) p.frames_[n].store(frame);
      p.arrivals_.store(n + 1);
      p.stamp_.store(now().time_since_epoch().count());
      sem_post(&p.arrived_);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* src_ = nullptr;
  jack_port_t* sink_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;
  bool ok_ = false;
  sem_t arrived_;
  std::atomic<std::int64_t> stamp_{0};
  std::atomic<int> arrivals_{0};
  std::unique_ptr<std::atomic<jack_nframes_t>[]> frames_{new std::atomic<jack_nframes_t>[kMaxBurst]};
};

// Round trips from `send` to the peer's input callback, µs; at random points of the period.
Figure jack_round_trips(JackPeer& peer) {
  constexpr int kSamples = 1000;
  Figure f{{}, "us"};
  std::this_thread::sleep_for(50ms);  // new connections carry from the next cycle on
  std::minstd_rand random(1);
  for (int s = 0; s < kSamples; ++s) {
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 5000));
    const std::int64_t t0 = now().time_since_epoch().count();
    peer.send();
    const std::int64_t t1 = peer.wait();
    if (t1 < 0) return {{}, "us"};
    f.samples.push_back((t1 - t0) / 1000.0);
  }
  return f;
}

// rtt.jack.baseline: "bench:src" wired straight to "bench:sink", no port layer.
Figure rtt_jack_baseline() {
  JackPeer peer;
  if (!peer.ok() || !peer.wire()) return {{}, "us"};
  return jack_round_trips(peer);
}

// The index of the port of direction d named `name` in the backend's current list.
unsigned port_index(midi::Direction d, const std::string& name) {
  const std::vector<std::string> names = midi::port_names(d);
  return static_cast<unsigned>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Sends back every message at once, from the input's delivery thread.
struct Reflector : midi::Listener {
  midi::OutputPort* out = nullptr;
  void short_message(std::uint32_t packed, unsigned, platform::midi::Time time) override {
    (void)out->short_msg(packed, time);
  }
  void long_message(std::vector<unsigned char> message, platform::midi::Time time) override {
    (void)out->long_msg(message, time);
  }
};

// rtt.jack.port: "bench:src" read by an input port of the layer, whose listener writes each
// message to an output port on "bench:sink": the JACK adapter without the runtime.
Figure rtt_jack_port() {
  JackPeer peer;
  midi::reset();
  if (!peer.ok() || !midi::choose("jack").ok()) return {{}, "us"};
  Reflector reflector;
  auto out = midi::open_out(port_index(midi::Direction::out, peer.port("sink")), "dev1");
  auto in = midi::open_in(port_index(midi::Direction::in, peer.port("src")), reflector, "dev0");
  if (!out.port || !in.port) return {{}, "us"};
  reflector.out = out.port.get();
  in.port->start();
  Figure f = jack_round_trips(peer);
  in.port.reset();
  out.port.reset();
  midi::reset();
  return f;
}

// ---- Device link ----------------------------------------------------------------------
//
// Each link figure runs in a private folder made for it and removed after.

struct LinkFolder {
  LinkFolder() {
    char pattern[] = "/tmp/vesmor-bench-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "";
  }
  ~LinkFolder() { rmdir(path.c_str()); }
  std::string path;
};

constexpr char kFakeTitle[] = "VESMORVIRTUALMIDIDEVICE:04echo04echo";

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

// N fake devices, handles 1 to N, in `dir`.
std::vector<std::unique_ptr<platform::link::testing::FakeDevice>> start_fakes(const LinkFolder& dir,
                                                                              int n) {
  std::vector<std::unique_ptr<platform::link::testing::FakeDevice>> devs;
  for (int i = 0; i < n; ++i)
    devs.push_back(std::make_unique<platform::link::testing::FakeDevice>(dir.path, i + 1, kFakeTitle));
  return devs;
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

// ---- Embedding -------------------------------------------------------------------------

// A host that discards what the runtime writes.
class QuietApp : public vesmor::AppBase {
 protected:
  void std_vprintf(char const*, va_list) override {}
};

// The first form of text, read under the execution lock.
qo_element_t read_form(char const* text) {
  vesmor::exec_lock();
  std::istringstream in(text);
  QoParser reader(&in, vesmor::get_evaluator());
  qo_element_t form;
  reader.read(form);
  vesmor::exec_unlock();
  return form;
}

// boot: boot with the shipped scripts (stdlib.qo), then destroy the application object, ms.
Figure boot() {
  constexpr int kSamples = 20;
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    {
      QuietApp app;
      vesmor::boot(VESMOR_SCRIPTS_DIR);
    }
    f.samples.push_back(to_us(now() - start) / 1000.0);
  }
  return f;
}

// Times `samples` runs of step, µs each.
template <class Step>
Figure time_each_us(int samples, Step step) {
  Figure f{{}, "us"};
  f.samples.reserve(samples);
  for (int s = 0; s < samples; ++s) {
    const TimePoint start = now();
    step();
    f.samples.push_back(to_us(now() - start));
  }
  return f;
}

// 10000 runs of vesmor::interpret of the form text on a fresh runtime, µs each.
Figure interpret_each_us(char const* text) {
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t form = read_form(text);
  Figure f = time_each_us(10000, [&] { vesmor::interpret(form); });
  form.nil();
  return f;
}

// interpret: vesmor::interpret of (+ 1 2), µs.
Figure interpret() { return interpret_each_us("(+ 1 2)"); }

// funcall: two _set_argument and a _funcall of (lambda (a b) (+ a b)), µs.
Figure funcall() {
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t lambda = read_form("(lambda (a b) (+ a b))");
  qo_element_t closure;
  vesmor::exec_lock();
  vesmor::get_evaluator()->evaluate(lambda, true, &closure, false);
  vesmor::exec_unlock();
  const qo_element_t one = qo_element_t().integer(1), two = qo_element_t().integer(2);
  Figure f = time_each_us(10000, [&] {
    vesmor::_set_argument(one);
    vesmor::_set_argument(two);
    vesmor::_funcall(closure.get_closure(), 2, nullptr);
  });
  lambda.nil();
  closure.nil();
  return f;
}

// A host that keeps every text written, as a console or a log would.
class RecordingApp : public vesmor::AppBase {
 public:
  std::size_t written = 0;

 protected:
  void std_vprintf(char const* fmt, va_list ap) override {
    char buffer[256];
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    lines.emplace_back(buffer, n > 0 ? std::min<std::size_t>(n, sizeof buffer - 1) : 0);
    written += lines.back().size();
    if (lines.size() > 4096) lines.clear();
  }

 private:
  std::vector<std::string> lines;
};

// A script that prints `count` lines (print i "abc").
std::string printing_script(int count) {
  return "(defvar i 0) (setq i 0) (repeat (if (> (setq i (+ i 1)) " + std::to_string(count) +
         ") (return nil)) (print i \"abc\"))";
}

// Runs vesmor-run with the shipped scripts and the text, output discarded; its wall time, s.
double run_host_seconds(std::string const& text) {
  const std::string command = std::string("'") + VESMOR_RUN + "' -L '" VESMOR_SCRIPTS_DIR
                              "' -e '" + text + "' >/dev/null 2>&1";
  const TimePoint start = now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "vesmor_bench: %s failed\n", command.c_str());
  return std::chrono::duration<double>(now() - start).count();
}

// print.rate.host: lines per second of (print i "abc") through a host that keeps the text.
Figure print_rate_host() {
  constexpr int kSamples = 10, kLines = 20000;
  RecordingApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t script = read_form(("(progn " + printing_script(kLines) + ")").c_str());
  Figure f{{}, "lines/s"};
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    vesmor::interpret(script);
    f.samples.push_back(kLines / std::chrono::duration<double>(now() - start).count());
  }
  script.nil();
  return f;
}

// print.rate.run: the same through vesmor-run into /dev/null, start-up included.
Figure print_rate_run() {
  constexpr int kSamples = 5, kLines = 200000;
  Figure f{{}, "lines/s"};
  for (int s = 0; s < kSamples; ++s)
    f.samples.push_back(kLines / run_host_seconds(printing_script(kLines)));
  return f;
}

// host.start: the whole process of vesmor-run -e "(+ 1 2)" with the shipped scripts, ms.
Figure host_start() {
  constexpr int kSamples = 20;
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) f.samples.push_back(run_host_seconds("(+ 1 2)") * 1000.0);
  return f;
}

// ---- Interpolator ---------------------------------------------------------------------

// The list ((0 . 0) (1 . 1) ... (points-1 . (points-1) % 7)).
qo_element_t pattern_of(int points) {
  qo_element_t list;
  for (int i = points - 1; i >= 0; --i) {
    qo_element_t point;
    point.set_dynamic(new qo_cons_t(qo_element_t().integer(i), qo_element_t().integer(i % 7)));
    list.set_dynamic(new qo_cons_t(point, list));
  }
  return list;
}

// interp.compute.N (clamped) and interp.loop.N (loop mode), N 2 or 1k points: one interpolate,
// ns, at x spread over the pattern and a tenth beyond each end, or over three periods each side.
// Each sample is the mean of a batch.
template <int N, bool Loop>
Figure interp_compute() {
  constexpr int kSamples = 2000, kBatch = 1000;
  QoSmartPointer<Interpolator> ip(new Interpolator);
  qo_element_t pattern = pattern_of(N);
  if (!ip->register_pattern(pattern.get_cons(), Loop)) return {};
  const double range = N - 1, from = Loop ? -3 * range : -0.1 * range;
  const double width = Loop ? 7 * range : 1.2 * range;
  std::vector<double> xs(kBatch);
  for (int i = 0; i < kBatch; ++i) xs[i] = from + width * std::fmod(i * 0.6180339887498949, 1.0);
  Figure f{{}, "ns"};
  f.samples.reserve(kSamples);
  double sink = 0;
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    for (double x : xs) {
      double y;
      ip->interpolate(x, y);
      sink += y;
    }
    f.samples.push_back(to_ns(now() - start) / kBatch);
  }
  if (std::isnan(sink)) std::abort();
  return f;
}

// interp.register: register_pattern of a list of 100000 points, ms.
Figure interp_register() {
  constexpr int kSamples = 50;
  qo_element_t pattern = pattern_of(100000);
  QoSmartPointer<Interpolator> ip(new Interpolator);
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    if (!ip->register_pattern(pattern.get_cons(), false)) return {};
    f.samples.push_back(to_us(now() - start) / 1000.0);
  }
  return f;
}

// ---- Device table ---------------------------------------------------------------------

// device.register: (midi::unregister-device (midi::register-device nil)) through interpret, µs
// per registration and unregistration.
Figure device_register() {
  return interpret_each_us("(midi::unregister-device (midi::register-device nil))");
}

// flag.set: one "midi::enable-chmsg-input" of all channels of a registered device, called as the
// evaluator calls it, ns. Each sample is the mean of a batch.
Figure flag_set() {
  constexpr int kSamples = 2000, kBatch = 1000;
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t form = read_form("(midi::register-device nil)");
  vesmor::interpret(form);
  form.nil();
  qo_element_t args[3] = {qo_element_t().integer(0), qo_element_t(), qo_element_t()};
  QoEvaluatorBase* ev = vesmor::get_evaluator();
  Figure f{{}, "ns"};
  f.samples.reserve(kSamples);
  vesmor::exec_lock();
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    for (int i = 0; i < kBatch; ++i) {
      args[2] = i & 1 ? qo_element_t().t() : qo_element_t();
      InterfaceMIDI::set_io_status(IO_INPUT, 3, args, ev);
    }
    f.samples.push_back(to_ns(now() - start) / kBatch);
  }
  vesmor::exec_unlock();
  return f;
}

// ---- Device programs --------------------------------------------------------------------

// vdev.list.N: one "midi::list-win-indevs" with N device programs and no ports, ms.
template <int N>
Figure vdev_list() {
  constexpr int kSamples = 200;
  LinkFolder dir;
  const auto devs = start_fakes(dir, N);
  platform::midi::reset();
  if (!platform::midi::choose("loopback").ok()) std::abort();
  vesmor::set_vdev_dir(dir.path.c_str());
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t form = read_form("(midi::list-win-indevs)");
  Figure f = time_each_us(kSamples, [&] { vesmor::interpret(form); });
  for (double& sample : f.samples) sample /= 1000.0;
  f.unit = "ms";
  form.nil();
  vesmor::set_vdev_dir(nullptr);
  platform::midi::reset();
  return f;
}

// ---- Callbacks ------------------------------------------------------------------------

constexpr int kCallbackKeys = 10000;

// The setter forms of kCallbackKeys distinct level-3 keys of device 0, with a closure f.
std::vector<qo_element_t> level_3_setters() {
  std::vector<qo_element_t> forms;
  for (int i = 0; i < kCallbackKeys; ++i) {
    const std::string text = "(midi::set-chmsg-callback/3 0 " + std::to_string(i % 16) + " " +
                             std::to_string(8 + i / 16 % 7) + " " + std::to_string(i / 112) + " f)";
    forms.push_back(read_form(text.c_str()));
  }
  return forms;
}

// Boots with device 0 registered and f defined.
void boot_for_callbacks() {
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t setup = read_form("(progn (midi::register-device nil) (defvar f (lambda () 1)))");
  vesmor::interpret(setup);
  setup.nil();
}

// callbacks.set: one "midi::set-chmsg-callback/3" with a key not set before, µs, over 10000 keys.
Figure callbacks_set() {
  QuietApp app;
  boot_for_callbacks();
  std::vector<qo_element_t> forms = level_3_setters();
  int next = 0;
  Figure f = time_each_us(kCallbackKeys, [&] { vesmor::interpret(forms[next++]); });
  for (qo_element_t& form : forms) form.nil();
  return f;
}

// callbacks.clear: (midi::clear-callbacks :level 0) of 10000 records, ms.
Figure callbacks_clear() {
  constexpr int kSamples = 20;
  QuietApp app;
  boot_for_callbacks();
  std::vector<qo_element_t> forms = level_3_setters();
  qo_element_t clear = read_form("(midi::clear-callbacks :level 0)");
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) {
    for (qo_element_t const& form : forms) vesmor::interpret(form);
    const TimePoint start = now();
    vesmor::interpret(clear);
    f.samples.push_back(to_us(now() - start) / 1000.0);
  }
  for (qo_element_t& form : forms) form.nil();
  clear.nil();
  return f;
}

// ---- Timers ---------------------------------------------------------------------------

// A host whose built-in (stamp) records the steady-clock time of each call.
class StampingApp : public QuietApp {
 public:
  static std::vector<TimePoint>& stamps() {
    static std::vector<TimePoint> stamps;
    return stamps;
  }
  void register_sysfuncs(QoEvaluatorBase* ev) override { ev->set_builtin_function("stamp", stamp); }

 private:
  static qo_element_t stamp(int, qo_element_t*, QoEvaluatorBase*, bool) {
    stamps().push_back(now());
    return qo_element_t();
  }
};

// Boots a StampingApp's runtime, evaluates `count` times the setter, lets the timers run for
// `run` and answers the stamps; the application object goes before the answer.
std::vector<TimePoint> stamps_of_timers(char const* setter, int count, std::chrono::milliseconds run) {
  auto app = std::make_unique<StampingApp>();
  StampingApp::stamps().clear();
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t form = read_form(setter);
  vesmor::exec_lock();
  for (int i = 0; i < count; ++i) vesmor::interpret(form);
  form.nil();
  vesmor::exec_unlock();
  std::this_thread::sleep_for(run);
  vesmor::exec_lock();
  std::vector<TimePoint> stamps = StampingApp::stamps();
  vesmor::exec_unlock();
  app.reset();
  return stamps;
}

// timer.jitter: (midi::set-timer-callback 0.01 f) for 5 s, each call stamped: how far each
// interval between two calls lies beyond 10 ms, µs. The next due time counts from the pass, so
// the thread's wake-up latency adds to every interval.
Figure timer_jitter() {
  std::vector<TimePoint> stamps =
      stamps_of_timers("(midi::set-timer-callback 0.01 (lambda (s) (stamp)))", 1, 5s);
  Figure f{{}, "us"};
  for (std::size_t i = 1; i < stamps.size(); ++i)
    f.samples.push_back(to_us(stamps[i] - stamps[i - 1] - 10ms));
  return f;
}

// timer.idle: how often the timer thread waits per second with nothing queued, over 5 s, each
// sample one second.
Figure timer_idle() {
  static std::atomic<int> waits{0};
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  Figure f{{}, "/s"};
  platform::sys::set_wait_observer([](TimePoint) { ++waits; });
  for (int s = 0; s < 5; ++s) {
    waits = 0;
    std::this_thread::sleep_for(1s);
    f.samples.push_back(waits);
  }
  platform::sys::set_wait_observer(nullptr);
  return f;
}

// timer.many: 1000 timers of 50 ms, due together: from the first call of a pass to its last, ms,
// over 3 s.
Figure timer_many() {
  std::vector<TimePoint> stamps =
      stamps_of_timers("(midi::set-timer-callback 0.05 (lambda (s) (stamp)))", 1000, 3s);
  Figure f{{}, "ms"};
  for (std::size_t first = 0, i = 1; i <= stamps.size(); ++i) {
    if (i < stamps.size() && stamps[i] - stamps[i - 1] < 10ms) continue;
    if (i - first == 1000) f.samples.push_back(to_us(stamps[i - 1] - stamps[first]) / 1000.0);
    first = i;
  }
  return f;
}

// ---- Dispatch -------------------------------------------------------------------------

// Boots with device 0 registered and each setter form interpreted, then dispatches `message`
// 100000 times from this thread as the input worker does (lock uncontended), µs each.
Figure dispatch_each_us(std::vector<std::string> const& setters, std::vector<unsigned char> message) {
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  std::vector<std::string> forms = {"(midi::register-device nil)"};
  forms.insert(forms.end(), setters.begin(), setters.end());
  for (std::string const& text : forms) {
    qo_element_t form = read_form(text.c_str());
    vesmor::interpret(form);
    form.nil();
  }
  DeviceInfo* device = get_device_info(0);
  const int len = static_cast<int>(message.size());
  return time_each_us(100000, [&] { Processor::dispatch(device, len, message); });
}

// dispatch.chmsg: a note to one level-0 callback.
Figure dispatch_chmsg() {
  return dispatch_each_us({"(midi::set-chmsg-callback/0 0 (lambda (d c m a b) d))"},
                          {0x90, 0x3C, 0x64});
}

// dispatch.levels: a note to all eight channel slots, each filled.
Figure dispatch_levels() {
  return dispatch_each_us({"(midi::set-chmsg-callback/4 0 0 9 60 100 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-callback/3 0 0 9 60 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-callback/2 0 0 9 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-callback/1 0 0 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-callback/0 0 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-global-callback (lambda (d c m a b) d))",
                           "(midi::set-device-callback 0 (lambda (k d c m a b) d))",
                           "(midi::set-global-callback (lambda (k d c m a b) d))"},
                          {0x90, 0x3C, 0x64});
}

// dispatch.sysex: a 100-byte message matching a device pattern of every length 1-31.
Figure dispatch_sysex() {
  std::vector<std::string> setters;
  std::string pattern = "240";
  for (int n = 1; n <= 31; ++n) {
    setters.push_back("(midi::set-sysex-callback 0 '(" + pattern + ") (lambda (d b) d))");
    pattern += " " + std::to_string(n);
  }
  std::vector<unsigned char> message(100);
  for (int i = 0; i < 100; ++i) message[i] = static_cast<unsigned char>(i);
  message.front() = 0xF0;
  message.back() = 0xF7;
  return dispatch_each_us(setters, message);
}

// ---- Open devices ---------------------------------------------------------------------

// A runtime over a fresh loopback backend of `setting`, with each setup form interpreted; the
// runtime goes before the backend.
class DeviceRun {
 public:
  DeviceRun(const char* setting, std::vector<const char*> const& setup) {
    midi::reset();
    if (!midi::choose(setting).ok()) std::abort();
    app_ = std::make_unique<QuietApp>();
    vesmor::boot(VESMOR_SCRIPTS_DIR);
    for (const char* text : setup) run(text);
  }
  ~DeviceRun() {
    app_.reset();
    midi::reset();
  }
  static void run(const char* text) {
    qo_element_t form = read_form(text);
    if (!vesmor::interpret(form)) std::abort();
    form.nil();
  }

 private:
  std::unique_ptr<QuietApp> app_;
};

// From an inject into input 0 to the write logged by output 0, one message in flight, µs.
Figure inject_to_output(int samples) {
  const unsigned char note[3] = {0x90, 0x3C, 0x40};
  Figure f{{}, "us"};
  f.samples.reserve(samples);
  for (int s = 0; s < samples; ++s) {
    std::this_thread::sleep_for(50us);  // let the workers block in their queues again
    const TimePoint t0 = now();
    (void)midi::loopback::inject(0, note);
    if (!midi::loopback::wait_for_output(0, s + 1, 5s)) return {{}, "us"};
    f.samples.push_back(to_us(midi::loopback::output_log(0, s).back().time - t0));
  }
  return f;
}

const char* const kCallbackRoute[] = {
    "(midi::register-device 0 nil)", "(midi::register-device nil 0)", "(midi::open 0)",
    "(midi::open 1)", "(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (midi::send-chmsg 1 c m a b)))"};

// rtt.loopback.callback: device 0 reads input 0, device 1 writes output 0, and device 0's
// level-0 callback sends each note out of device 1.
Figure rtt_loopback_callback() {
  DeviceRun run("loopback:in=1,out=1", {std::begin(kCallbackRoute), std::end(kCallbackRoute)});
  return inject_to_output(10000);
}

// rtt.loopback.thru: device 0 reads input 0 and passes each note thru to output 0.
Figure rtt_loopback_thru() {
  DeviceRun run("loopback:in=1,out=1",
                {"(midi::register-device 0 0)", "(midi::enable-chmsg-thru 0 nil)", "(midi::open 0)"});
  return inject_to_output(10000);
}

// throughput.loopback.callback: 200000 notes injected back to back along the callback route,
// notes per second until the last is written; no figure unless all arrived.
Figure throughput_loopback_callback() {
  constexpr int kSamples = 5, kMessages = 200000;
  const unsigned char note[3] = {0x90, 0x3C, 0x40};
  Figure f{{}, "msg/s"};
  for (int s = 0; s < kSamples; ++s) {
    DeviceRun run("loopback:in=1,out=1", {std::begin(kCallbackRoute), std::end(kCallbackRoute)});
    const TimePoint start = now();
    for (int i = 0; i < kMessages; ++i) (void)midi::loopback::inject(0, note);
    if (!midi::loopback::wait_for_output(0, kMessages, 60s)) return {{}, "msg/s"};
    f.samples.push_back(kMessages / std::chrono::duration<double>(now() - start).count());
  }
  return f;
}

// The callback route over JACK: device 0 reads "bench:src", device 1 writes "bench:sink" and
// device 0's level-0 callback sends each note out of device 1. The forms name the ports by their
// indexes in the backend's list, which the backend chosen here answers.
std::vector<std::string> jack_callback_route(const JackPeer& peer) {
  if (!midi::choose("jack").ok()) return {};
  const unsigned src = port_index(midi::Direction::in, peer.port("src"));
  const unsigned sink = port_index(midi::Direction::out, peer.port("sink"));
  midi::reset();
  return {"(midi::register-device " + std::to_string(src) + " nil)",
          "(midi::register-device nil " + std::to_string(sink) + ")", kCallbackRoute[2],
          kCallbackRoute[3], kCallbackRoute[4]};
}

std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<const char*> out;
  for (const std::string& text : texts) out.push_back(text.c_str());
  return out;
}

// rtt.jack.callback: from "bench:src" through the callback route to "bench:sink", µs.
Figure rtt_jack_callback() {
  JackPeer peer;
  midi::reset();
  if (!peer.ok()) return {{}, "us"};
  const std::vector<std::string> route = jack_callback_route(peer);
  if (route.empty()) return {{}, "us"};
  DeviceRun run("jack", c_strings(route));
  return jack_round_trips(peer);
}

// throughput.jack: bursts of k notes leave "bench:src" in one period along the callback route,
// k doubled from 1 while every note of 20 bursts arrives, none more than a period after the
// burst's first; the largest such k as notes per second. One sample per run of the doubling.
Figure throughput_jack() {
  constexpr int kRuns = 5, kBursts = 20;
  Figure f{{}, "msg/s"};
  JackPeer peer;
  midi::reset();
  if (!peer.ok()) return f;
  const std::vector<std::string> route = jack_callback_route(peer);
  if (route.empty()) return f;
  DeviceRun run("jack", c_strings(route));
  std::this_thread::sleep_for(50ms);
  const double periods_per_second = double(peer.rate()) / peer.period();
  const auto burst_holds = [&](int k) {
    for (int b = 0; b < kBursts; ++b) {
      peer.forget();
      peer.burst(k);
      for (int i = 0; i < k; ++i)
        if (peer.wait() < 0) return false;
      std::this_thread::sleep_for(20ms);  // a late duplicate or straggler would show here
      if (peer.arrivals() != k) return false;
      if (peer.arrival_frame(k - 1) - peer.arrival_frame(0) > peer.period()) return false;
    }
    return true;
  };
  for (int r = 0; r < kRuns; ++r) {
    int best = 0;
    for (int k = 1; k <= JackPeer::kMaxBurst && burst_holds(k); k *= 2) best = k;
    if (best == 0) return {{}, "msg/s"};
    f.samples.push_back(best * periods_per_second);
    // Let what a failed burst left in flight drain before the next run.
    std::this_thread::sleep_for(500ms);
    while (peer.wait() >= 0) {}
  }
  return f;
}

// ---- Timing over JACK -----------------------------------------------------------------
//
// Two clients of the bench's own, "bench-from" with an output "src" and "bench-to" with an input
// "sink", so that the chain between them has no loop: "bench-from" sends one note a period, at
// an offset drawn at random, and notes the frame it left at; "bench-to" notes the frame each
// note reached it at. A chain that passes the notes on in the same cycle at the same frame (the
// bare thru below) adds 0 frames; the runtime adds exactly one period when it keeps the time.
class TimedEnds {
 public:
  static constexpr int kNotes = 2000;
  TimedEnds() {
    from_ = jack_client_open("bench-from", JackNoStartServer, nullptr);
    to_ = jack_client_open("bench-to", JackNoStartServer, nullptr);
    if (!from_ || !to_) return;
    src_ = jack_port_register(from_, "src", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    sink_ = jack_port_register(to_, "sink", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(from_, &TimedEnds::send, this);
    jack_set_process_callback(to_, &TimedEnds::take, this);
    ok_ = src_ && sink_ && jack_activate(from_) == 0 && jack_activate(to_) == 0;
  }
  ~TimedEnds() {
    if (from_) jack_client_close(from_);
    if (to_) jack_client_close(to_);
  }
  bool ok() const { return ok_; }
  std::string src() const { return std::string(jack_get_client_name(from_)) + ":src"; }
  std::string sink() const { return std::string(jack_get_client_name(to_)) + ":sink"; }
  jack_nframes_t period() const { return jack_get_buffer_size(from_); }

  // Sends kNotes notes, one a period, and waits for them (at most a second after the last):
  // the latency of each that arrived, frames, in order.
  std::vector<double> latencies() {
    sent_.store(0);
    received_.store(0);
    sending_.store(true);
    const auto deadline_after = [] { return now() + 1s; };
    TimePoint deadline = deadline_after();
    int seen = 0;
    while (now() < deadline && received_.load() < kNotes) {
      std::this_thread::sleep_for(5ms);
      if (received_.load() != seen || sent_.load() < kNotes) deadline = deadline_after();
      seen = received_.load();
    }
    sending_.store(false);
    std::vector<double> frames;
    const int n = std::min(received_.load(), sent_.load());
    for (int i = 0; i < n; ++i) frames.push_back(static_cast<double>(arrived_[i] - left_[i]));
    return frames;
  }

 private:
  static int send(jack_nframes_t frames, void* self) {
    auto& ends = *static_cast<TimedEnds*>(self);
    void* out = jack_port_get_buffer(ends.src_, frames);
    jack_midi_clear_buffer(out);
    const int n = ends.sent_.load();
    if (!ends.sending_.load() || n >= kNotes) return 0;
    const jack_nframes_t offset = ends.random_() % frames;
    const unsigned char note[3] = {0x90, static_cast<unsigned char>(n % 128), 0x40};
    if (jack_midi_event_write(out, offset, note, sizeof note) == 0) {
      ends.left_[n] = jack_last_frame_time(ends.from_) + offset;
      ends.sent_.store(n + 1);
    }
    return 0;
  }
  static int take(jack_nframes_t frames, void* self) {
    auto& ends = *static_cast<TimedEnds*>(self);
    void* in = jack_port_get_buffer(ends.sink_, frames);
    const jack_nframes_t start = jack_last_frame_time(ends.to_);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      const int n = ends.received_.load();
      if (n >= kNotes || jack_midi_event_get(&event, in, i) != 0) continue;
      ends.arrived_[n] = start + event.time;
      ends.received_.store(n + 1);
    }
    return 0;
  }

  jack_client_t* from_ = nullptr;
  jack_client_t* to_ = nullptr;
  jack_port_t* src_ = nullptr;
  jack_port_t* sink_ = nullptr;
  bool ok_ = false;
  std::minstd_rand random_{7};
  std::atomic<bool> sending_{false};
  std::atomic<int> sent_{0}, received_{0};
  std::vector<jack_nframes_t> left_ = std::vector<jack_nframes_t>(kNotes);
  std::vector<jack_nframes_t> arrived_ = std::vector<jack_nframes_t>(kNotes);
};

// A bare libjack thru, "bench-thru": each event of "in" leaves "out" in the same cycle, at the
// same frame.
class BareThru {
 public:
  BareThru() {
    client_ = jack_client_open("bench-thru", JackNoStartServer, nullptr);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &BareThru::process, this);
    ok_ = in_ && out_ && jack_activate(client_) == 0;
  }
  ~BareThru() {
    if (client_) jack_client_close(client_);
  }
  // Wires `src` through the thru to `sink`.
  bool wire(const std::string& src, const std::string& sink) {
    const std::string name = jack_get_client_name(client_);
    return ok_ && jack_connect(client_, src.c_str(), (name + ":in").c_str()) == 0 &&
           jack_connect(client_, (name + ":out").c_str(), sink.c_str()) == 0;
  }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto& thru = *static_cast<BareThru*>(self);
    void* from = jack_port_get_buffer(thru.in_, frames);
    void* to = jack_port_get_buffer(thru.out_, frames);
    jack_midi_clear_buffer(to);
    const jack_nframes_t count = jack_midi_get_event_count(from);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, from, i) == 0)
        jack_midi_event_write(to, event.time, event.buffer, event.size);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  bool ok_ = false;
};

// Prints, before the figure's line, the share of `frames` that is exactly one period and their
// least, for the figure `name`.
void print_exact_share(const char* name, const std::vector<double>& frames, jack_nframes_t period) {
  if (frames.empty()) return;
  const auto exact = std::count(frames.begin(), frames.end(), static_cast<double>(period));
  std::printf("# %s: period %u frames; %.2f %% of %zu notes exactly one period later; least %.0f frames\n",
              name, period, 100.0 * exact / frames.size(), frames.size(),
              *std::min_element(frames.begin(), frames.end()));
}

// The latency of the runtime between the two ends along `route` (forms that name the ends'
// ports by the indexes `src` and `sink`), frames, beside the floor of the bare thru.
Figure jack_latency(const char* name, std::vector<std::string> (*route)(unsigned src, unsigned sink)) {
  TimedEnds ends;
  midi::reset();
  if (!ends.ok()) return {{}, "frames"};
  {
    BareThru thru;
    if (!thru.wire(ends.src(), ends.sink())) return {{}, "frames"};
    std::this_thread::sleep_for(50ms);
    const std::vector<double> floor = ends.latencies();
    if (floor.empty()) return {{}, "frames"};
    std::printf("# %s: the bare thru adds %.0f to %.0f frames\n", name,
                *std::min_element(floor.begin(), floor.end()),
                *std::max_element(floor.begin(), floor.end()));
  }
  if (!midi::choose("jack").ok()) return {{}, "frames"};
  const unsigned src = port_index(midi::Direction::in, ends.src());
  const unsigned sink = port_index(midi::Direction::out, ends.sink());
  midi::reset();
  DeviceRun run("jack", c_strings(route(src, sink)));
  std::this_thread::sleep_for(50ms);
  Figure f{ends.latencies(), "frames"};
  print_exact_share(name, f.samples, ends.period());
  return f;
}

// jack.latency.thru: device 0 reads "bench-from:src", writes "bench-to:sink" and passes every
// note thru; frames from leaving "src" to reaching "sink".
Figure jack_latency_thru() {
  return jack_latency("jack.latency.thru", [](unsigned src, unsigned sink) {
    return std::vector<std::string>{"(midi::register-device " + std::to_string(src) + " " +
                                        std::to_string(sink) + ")",
                                    "(midi::enable-chmsg-thru 0 nil)", "(midi::open 0)"};
  });
}

// jack.latency.callback: device 0 reads "bench-from:src" and its level-0 callback sends each
// note out of device 1, which writes "bench-to:sink"; frames.
Figure jack_latency_callback() {
  return jack_latency("jack.latency.callback", [](unsigned src, unsigned sink) {
    return std::vector<std::string>{"(midi::register-device " + std::to_string(src) + " nil)",
                                    "(midi::register-device nil " + std::to_string(sink) + ")",
                                    kCallbackRoute[2], kCallbackRoute[3], kCallbackRoute[4]};
  });
}

// The CPU time the process `pid` ("self" for this one) has used, s.
double cpu_seconds(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How often the threads of process `pid` have blocked (their voluntary context switches) so
// far, leaving out the thread `except` (0: none).
long wakeups(const std::string& pid, pid_t except = 0) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task")) {
    if (task.path().filename() == std::to_string(except)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

// jack.idle: the share of a core the bench process uses, each second of ten, with device 0 open
// on the ports of a midi-echo process and no traffic, %; midi-echo's own share over the same
// seconds is printed before it, and how often each process's threads wake a second (the
// measuring thread left out): both have a JACK process thread that wakes every period, and the
// runtime adds none of its own.
Figure jack_idle() {
  constexpr int kSeconds = 10;
  Figure f{{}, "%"};
  const std::string name = "bench-echo-" + std::to_string(getpid());
  const char* argv[] = {MIDI_ECHO, name.c_str(), nullptr};
  pid_t echo = 0;
  if (posix_spawn(&echo, MIDI_ECHO, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return f;
  midi::reset();
  if (midi::choose("jack").ok()) {
    unsigned in = 0, out = 0;
    for (int i = 0; i < 500; ++i) {
      in = port_index(midi::Direction::in, name + ":out");
      out = port_index(midi::Direction::out, name + ":in");
      if (in < midi::port_names(midi::Direction::in).size()) break;
      std::this_thread::sleep_for(10ms);
    }
    midi::reset();
    DeviceRun run("jack", {("(midi::register-device " + std::to_string(in) + " " +
                            std::to_string(out) + ")").c_str(),
                           "(midi::open 0)"});
    std::this_thread::sleep_for(1s);
    const std::string echo_pid = std::to_string(echo), self = std::to_string(getpid());
    const pid_t measuring = gettid();
    const double echo_start = cpu_seconds(echo_pid);
    const long echo_woken = wakeups(echo_pid), self_woken = wakeups(self, measuring);
    double last = cpu_seconds("self");
    for (int s = 0; s < kSeconds; ++s) {
      std::this_thread::sleep_for(1s);
      const double t = cpu_seconds("self");
      f.samples.push_back(100.0 * (t - last));
      last = t;
    }
    std::printf("# jack.idle: midi-echo uses %.1f %% of a core; wake-ups a second: midi-echo %.1f,"
                " this process %.1f\n",
                100.0 * (cpu_seconds(echo_pid) - echo_start) / kSeconds,
                static_cast<double>(wakeups(echo_pid) - echo_woken) / kSeconds,
                static_cast<double>(wakeups(self, measuring) - self_woken) / kSeconds);
  }
  kill(echo, SIGTERM);
  waitpid(echo, nullptr, 0);
  return f;
}

// "midi::open" and "midi::close" of device 0 of the running runtime, timed as pairs, ms.
Figure open_close_ms() {
  qo_element_t open = read_form("(midi::open 0)"), close = read_form("(midi::close 0)");
  Figure f = time_each_us(1000, [&] {
    vesmor::interpret(open);
    vesmor::interpret(close);
  });
  for (double& sample : f.samples) sample /= 1000.0;
  f.unit = "ms";
  open.nil();
  close.nil();
  return f;
}

// device.open: "midi::open" and "midi::close" of a device on input 0 and output 0, ms.
Figure device_open() {
  DeviceRun run("loopback:in=1,out=1", {"(midi::register-device 0 0)"});
  return open_close_ms();
}

// A device program whose events the figure reads itself, in its own link folder that listings
// look in while it lives; `number` is the one the next listing gives it (the table forgets the
// programs of earlier figures, whose handles this one may reuse).
struct BenchDevice {
  BenchDevice() : number((vdev_map.clear(), std::to_string(vdev_next_number))) {
    platform::link::Server::Options o;
    o.folder = dir.path;
    o.handle = 1;
    o.title = kFakeTitle;
    o.events = &events;
    std::string error;
    server = platform::link::Server::start(std::move(o), &error);
    if (!server) std::abort();
    vesmor::set_vdev_dir(dir.path.c_str());
  }
  ~BenchDevice() {
    server.reset();
    vesmor::set_vdev_dir(nullptr);
  }
  // Waits for the next event `code`, dropping the others.
  bool next(std::uint32_t code) {
    Message m;
    while (events.get(m))
      if (m.code == code) return true;
    return false;
  }
  LinkFolder dir;
  ThreadQueue events;
  std::unique_ptr<platform::link::Server> server;
  std::string number;
};

// vdev.open: "midi::open" and "midi::close" of a device on both sides of a device program, ms.
Figure vdev_open() {
  BenchDevice dev;
  const std::string reg = "(midi::register-device " + dev.number + ")";
  DeviceRun run("loopback", {"(midi::list-win-indevs)", reg.c_str()});
  return open_close_ms();
}

// rtt.vdev.callback: a device program sends a note as DATA, device 0's level-0 callback sends it
// back to the program; from the DATA written until the program has read the note, µs.
Figure rtt_vdev_callback() {
  constexpr int kSamples = 10000;
  BenchDevice dev;
  const std::string reg = "(midi::register-device " + dev.number + ")";
  DeviceRun run("loopback", {"(midi::list-win-indevs)", reg.c_str(), "(midi::open 0)",
                             "(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (midi::send-chmsg 0 c m a b)))"});
  Figure f{{}, "us"};
  f.samples.reserve(kSamples);
  for (int s = 0; s < kSamples; ++s) {
    std::this_thread::sleep_for(50us);  // let the workers block in their queues again
    const TimePoint t0 = now();
    if (!dev.server->send_short(0x643C90, false) || !dev.next(platform::link::kShortIn)) return {{}, "us"};
    f.samples.push_back(to_us(now() - t0));
  }
  return f;
}

// A note sent out of device 0 from this thread, its output routing timed, µs each.
Figure send_from_device_0(int samples) {
  std::shared_ptr<InterfaceMIDI> device = get_device_info(0)->device();
  return time_each_us(samples, [&] { device->send(0, 9, 60, 100, false); });
}

// chain.hop.N: devices 0 to N in a row, each chained out>out to the next, the last writing to
// output 0: a note sent out of device 0, µs per hop.
template <int Hops>
Figure chain_hop() {
  std::vector<std::string> setup;
  for (int d = 0; d <= Hops; ++d) {
    setup.push_back(d == Hops ? "(midi::register-device nil 0)" : "(midi::register-device nil)");
    setup.push_back("(midi::open " + std::to_string(d) + ")");
    if (d < Hops)
      setup.push_back("(midi::chmsg-out>out " + std::to_string(d) + " nil " + std::to_string(d + 1) + " nil)");
  }
  std::vector<const char*> forms;
  for (std::string const& text : setup) forms.push_back(text.c_str());
  DeviceRun run("loopback:in=1,out=1", forms);
  Figure f = send_from_device_0(10000);
  for (double& sample : f.samples) sample /= Hops;
  return f;
}

// send.loopback: a note sent out of device 0, which writes loopback output 0, µs each; and
// send.none: the same from a device with no output port, which drops it.
Figure send_loopback() {
  DeviceRun run("loopback:in=1,out=1", {"(midi::register-device nil 0)", "(midi::open 0)"});
  return send_from_device_0(100000);
}

Figure send_none() {
  DeviceRun run("loopback:in=1,out=1", {"(midi::register-device nil nil)", "(midi::open 0)"});
  return send_from_device_0(100000);
}

// chain.loop: devices 0 and 1 chained out>out both ways: a note sent out of device 0 until the
// cycle gives up, µs.
Figure chain_loop() {
  DeviceRun run("loopback:in=1,out=1",
                {"(midi::register-device nil)", "(midi::register-device nil)", "(midi::open 0)",
                 "(midi::open 1)", "(midi::chmsg-out>out 0 nil 1 nil)", "(midi::chmsg-out>out 1 nil 0 nil)"});
  return send_from_device_0(10000);
}

struct Entry {
  const char* name;
  std::function<Figure()> measure;
};

const std::vector<Entry>& figures() {
  static const std::vector<Entry> table = {
      {"lock.uncontended", lock_uncontended}, {"lock.handoff", lock_handoff},
      {"timedwait.late", timedwait_late},     {"queue.latency", queue_latency},
      {"queue.rate", queue_rate},             {"port.latency", port_latency},
      {"port.rate", port_rate},               {"port.sysex", port_sysex},
      {"rtt.jack.baseline", rtt_jack_baseline}, {"rtt.jack.port", rtt_jack_port},
      {"link.rtt", link_rtt},                 {"link.sysex", link_sysex},
      {"link.enumerate.1", link_enumerate<1>}, {"link.enumerate.10", link_enumerate<10>},
      {"boot", boot},                         {"interpret", interpret},
      {"funcall", funcall},                   {"print.rate.host", print_rate_host},
      {"print.rate.run", print_rate_run},     {"host.start", host_start},
      {"interp.compute.2", interp_compute<2, false>},
      {"interp.compute.1k", interp_compute<1000, false>},
      {"interp.loop.2", interp_compute<2, true>},
      {"interp.loop.1k", interp_compute<1000, true>},
      {"interp.register", interp_register},
      {"device.register", device_register},   {"flag.set", flag_set},
      {"vdev.list.1", vdev_list<1>},          {"vdev.list.10", vdev_list<10>},
      {"callbacks.set", callbacks_set},       {"callbacks.clear", callbacks_clear},
      {"timer.jitter", timer_jitter},         {"timer.idle", timer_idle},
      {"timer.many", timer_many},
      {"dispatch.chmsg", dispatch_chmsg},     {"dispatch.levels", dispatch_levels},
      {"dispatch.sysex", dispatch_sysex},
      {"rtt.loopback.callback", rtt_loopback_callback},
      {"rtt.loopback.thru", rtt_loopback_thru},
      {"throughput.loopback.callback", throughput_loopback_callback},
      {"rtt.jack.callback", rtt_jack_callback},
      {"throughput.jack", throughput_jack},
      {"jack.latency.thru", jack_latency_thru},
      {"jack.latency.callback", jack_latency_callback},
      {"jack.idle", jack_idle},
      {"device.open", device_open},
      {"vdev.open", vdev_open},
      {"rtt.vdev.callback", rtt_vdev_callback},
      {"chain.hop.1", chain_hop<1>},
      {"chain.hop.8", chain_hop<8>},
      {"chain.hop.63", chain_hop<63>},
      {"chain.loop", chain_loop},
      {"send.loopback", send_loopback},
      {"send.none", send_none},
  };
  return table;
}

// The value at quantile q of sorted samples (nearest rank).
double quantile(const std::vector<double>& sorted, double q) {
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

void report(const char* name, Figure f) {
  if (f.samples.empty()) {
    std::printf("%-18s failed\n", name);
    return;
  }
  std::sort(f.samples.begin(), f.samples.end());
  std::printf("%-18s %8zu %14.3f %14.3f %14.3f %s\n", name, f.samples.size(),
              quantile(f.samples, 0.5), quantile(f.samples, 0.99), f.samples.back(), f.unit);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const Entry*> chosen;
  for (int i = 1; i < argc; ++i) {
    const auto& table = figures();
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const Entry& e) { return std::strcmp(e.name, argv[i]) == 0; });
    if (it == table.end()) {
      std::fprintf(stderr, "vesmor_bench: unknown figure %s; figures:", argv[i]);
      for (const Entry& e : table) std::fprintf(stderr, " %s", e.name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    chosen.push_back(&*it);
  }
  if (chosen.empty())
    for (const Entry& e : figures()) chosen.push_back(&e);

  std::printf("cores %u\n", std::thread::hardware_concurrency());
  std::printf("# %-16s %8s %14s %14s %14s %s\n", "name", "samples", "median", "p99", "max", "unit");
  for (const Entry* e : chosen) report(e->name, e->measure());
  // Events that came faster than an input took them (JACK: a full ring) are lost; a figure
  // measured with losses says less than it seems.
  std::printf("# input events dropped: %llu\n",
              static_cast<unsigned long long>(midi::input_drops()));
  return 0;
}
