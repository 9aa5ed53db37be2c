// vesmor_bench's figures of the JACK backend: round trips and throughput through the port layer
// and the runtime, the latency the runtime adds in frames, and the cost of an idle device. They
// run under a server of their own:
//
//   vesmor/tests/with-jackd bench build/bin/vesmor_bench rtt.jack...
//
// (WITH_JACKD_PERIOD=64 for a shorter period).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi.h"
#include "vesmor_bench.h"

namespace vesmor_bench {

namespace midi = platform::midi;

namespace {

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

}  // namespace

// rtt.jack.baseline: "bench:src" wired straight to "bench:sink", no port layer.
Figure rtt_jack_baseline() {
  JackPeer peer;
  if (!peer.ok() || !peer.wire()) return {{}, "us"};
  return jack_round_trips(peer);
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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
// note reached it at. Each note carries its number, in its key and velocity, and is paired with
// itself: a note lost on the way counts as lost, and shifts no other note's latency. A chain
// that passes the notes on in the same cycle at the same frame (the bare thru below) adds 0
// frames; the runtime adds exactly one period when it keeps the time.

namespace {

// What one run of notes gave: the latency of each note that arrived, frames, in the order they
// were sent; how many were sent; and how many events came that were no note sent (a note that
// arrived twice, or one whose number was garbled).
struct Latencies {
  std::vector<double> frames;
  int sent = 0;
  int strays = 0;
  int lost() const { return sent - static_cast<int>(frames.size()); }
};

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

  // Sends kNotes notes, one a period, and waits for them (at most a second after the last
  // arrival once all are sent).
  Latencies latencies() {
    sent_.store(0);
    received_.store(0);
    strays_.store(0);
    for (int i = 0; i < kNotes; ++i) arrived_[i].store(kNotArrived);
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
    Latencies result;
    result.sent = sent_.load();
    result.strays = strays_.load();
    for (int i = 0; i < result.sent; ++i) {
      const std::int64_t arrived = arrived_[i].load();
      if (arrived != kNotArrived)
        result.frames.push_back(static_cast<double>(static_cast<jack_nframes_t>(arrived) - left_[i]));
    }
    return result;
  }

 private:
  // Note n goes out with key n % 128 and velocity 1 + n / 128: a velocity of 0 would make it a
  // note-off, which a route may rewrite.
  static_assert(kNotes <= 128 * 127, "every note's number fits its key and velocity");
  static constexpr std::int64_t kNotArrived = -1;

  static int send(jack_nframes_t frames, void* self) {
    auto& ends = *static_cast<TimedEnds*>(self);
    void* out = jack_port_get_buffer(ends.src_, frames);
    jack_midi_clear_buffer(out);
    const int n = ends.sent_.load();
    if (!ends.sending_.load() || n >= kNotes) return 0;
    const jack_nframes_t offset = ends.random_() % frames;
    const unsigned char note[3] = {0x90, static_cast<unsigned char>(n % 128),
                                   static_cast<unsigned char>(1 + n / 128)};
    if (jack_midi_event_write(out, offset, note, sizeof note) == 0) {
      ends.left_[n] = jack_last_frame_time(ends.from_) + offset;
      ends.sent_.store(n + 1);
    }
    return 0;
  }
  // The number a note carries; -1 for an event that is no note the bench sent.
  static int number(const jack_midi_event_t& event) {
    if (event.size != 3 || event.buffer[0] != 0x90 || event.buffer[2] == 0) return -1;
    return event.buffer[1] + 128 * (event.buffer[2] - 1);
  }
  static int take(jack_nframes_t frames, void* self) {
    auto& ends = *static_cast<TimedEnds*>(self);
    void* in = jack_port_get_buffer(ends.sink_, frames);
    const jack_nframes_t start = jack_last_frame_time(ends.to_);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0) continue;
      const int n = number(event);
      if (n < 0 || n >= ends.sent_.load() || ends.arrived_[n].load() != kNotArrived) {
        ends.strays_.fetch_add(1);
        continue;
      }
      ends.arrived_[n].store(start + event.time);
      ends.received_.fetch_add(1);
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
  std::atomic<int> sent_{0}, received_{0}, strays_{0};
  std::vector<jack_nframes_t> left_ = std::vector<jack_nframes_t>(kNotes);
  std::unique_ptr<std::atomic<std::int64_t>[]> arrived_{new std::atomic<std::int64_t>[kNotes]};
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

// Prints, before the figure's line of `name`, how many notes arrived and how many were lost,
// the share of those that arrived exactly one period later, how many came later than that, and
// the least latency; events that were no note sent, when any came.
void print_shares(const char* name, const Latencies& run, jack_nframes_t period) {
  const std::vector<double>& frames = run.frames;
  const double one_period = period;
  const auto exact = std::count(frames.begin(), frames.end(), one_period);
  const auto late = std::count_if(frames.begin(), frames.end(), [&](double f) { return f > one_period; });
  std::printf("# %s: period %u frames; of %d notes sent %zu arrived, %d lost; %.2f %% of those "
              "that arrived exactly one period later, %td later than that; least %.0f frames\n",
              name, period, run.sent, frames.size(), run.lost(),
              frames.empty() ? 0.0 : 100.0 * exact / frames.size(), late,
              frames.empty() ? 0.0 : *std::min_element(frames.begin(), frames.end()));
  if (run.strays > 0) std::printf("# %s: %d events were no note sent\n", name, run.strays);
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
    const Latencies floor = ends.latencies();
    if (floor.frames.empty()) return {{}, "frames"};
    std::printf("# %s: the bare thru adds %.0f to %.0f frames; %d of %d notes lost\n", name,
                *std::min_element(floor.frames.begin(), floor.frames.end()),
                *std::max_element(floor.frames.begin(), floor.frames.end()), floor.lost(),
                floor.sent);
  }
  if (!midi::choose("jack").ok()) return {{}, "frames"};
  const unsigned src = port_index(midi::Direction::in, ends.src());
  const unsigned sink = port_index(midi::Direction::out, ends.sink());
  midi::reset();
  DeviceRun run("jack", c_strings(route(src, sink)));
  std::this_thread::sleep_for(50ms);
  Latencies through = ends.latencies();
  print_shares(name, through, ends.period());
  return {std::move(through.frames), "frames"};
}

}  // namespace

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

// jack.latency.timer: the route of jack.latency.callback while a timer runs about 1 ms of script
// code every 10 ms, under the execution lock that the callback takes too (3,000 times, longer
// than the notes take at 256 frames a period); frames.
Figure jack_latency_timer() {
  return jack_latency("jack.latency.timer", [](unsigned src, unsigned sink) {
    return std::vector<std::string>{
        "(midi::register-device " + std::to_string(src) + " nil)",
        "(midi::register-device nil " + std::to_string(sink) + ")",
        kCallbackRoute[2],
        kCallbackRoute[3],
        kCallbackRoute[4],
        "(defvar busy-until 0)",
        "(defvar busy-ticks 0)",
        "(midi::set-timer-callback 0.01 (lambda (s) (setq busy-until [(time*) + 0.001])"
        " (repeat (if [(time*) >= busy-until] (return)))"
        " (setq busy-ticks [busy-ticks + 1])"
        " (if [busy-ticks >= 3000] (midi::terminate-dispatching))))"};
  });
}

// jack.latency.chain: device 0 reads "bench-from:src" and chains every note into device 1, which
// has no port; device 1's level-0 callback sends each note out of device 2, which writes
// "bench-to:sink"; frames.
Figure jack_latency_chain() {
  return jack_latency("jack.latency.chain", [](unsigned src, unsigned sink) {
    return std::vector<std::string>{
        "(midi::register-device " + std::to_string(src) + " nil)",
        "(midi::register-device nil)",
        "(midi::register-device nil " + std::to_string(sink) + ")",
        "(midi::open 0)",
        "(midi::open 1)",
        "(midi::open 2)",
        "(midi::chmsg-in>in 0 nil 1 nil)",
        "(midi::set-chmsg-callback/0 1 (lambda (d c m a b) (midi::send-chmsg 2 c m a b)))"};
  });
}

namespace {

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

}  // namespace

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

}  // namespace vesmor_bench
