// jack-toggle: what opening and closing a JACK device costs, measured on vesmor-run programs of
// several builds side by side, so that one build is weighed against another in the same run:
//
//   vesmor/tests/with-jackd bench build/bin/jack-toggle ROUNDS VESMOR-RUN...
//
// Each round runs every VESMOR-RUN in turn (the order alternating from round to round), twice:
//   cycles  a script opens and closes one device 200 times in a row, on the script's thread; the
//           seconds the loop took.
//   toggle  devices a and b pass every note thru while a timer opens and closes device c every
//           0.1 s (c also passes notes thru while open); each of a, b and c is sent one note a
//           period. The median latency of a and of b, frames from leaving the sender to reaching
//           the receiver, their lost notes, and how many of c's notes passed.
// The senders and receivers are two JACK clients of this program, "bench-from" (outputs a, b, c)
// and "bench-to" (inputs a, b, c), so that the chain through the runtime has no loop. Each note
// carries its number (key and velocity) and is paired with itself.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kLanes = 3;  // a, b, c
constexpr const char* kLaneNames[kLanes] = {"a", "b", "c"};
constexpr int kNotes = 2000;  // per lane and run: about 10.7 s at 256 frames and 48 kHz
constexpr int kCycles = 200;
constexpr int kToggleTicks = 160;  // 16 s of toggling, longer than the notes take
static_assert(kNotes <= 128 * 127, "every note's number fits its key and velocity");

class Ends {
 public:
  Ends() {
    from_ = jack_client_open("bench-from", JackNoStartServer, nullptr);
    to_ = jack_client_open("bench-to", JackNoStartServer, nullptr);
    if (!from_ || !to_) return;
    ok_ = true;
    for (int l = 0; l < kLanes; ++l) {
      src_[l] = jack_port_register(from_, kLaneNames[l], JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
      sink_[l] = jack_port_register(to_, kLaneNames[l], JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
      ok_ = ok_ && src_[l] && sink_[l];
      for (int n = 0; n < kNotes; ++n) arrived_[l][n].store(kNotArrived);
    }
    jack_set_process_callback(from_, &Ends::send, this);
    jack_set_process_callback(to_, &Ends::take, this);
    ok_ = ok_ && jack_activate(from_) == 0 && jack_activate(to_) == 0;
  }
  ~Ends() {
    if (from_) jack_client_close(from_);
    if (to_) jack_client_close(to_);
  }
  bool ok() const { return ok_; }
  std::string src(int lane) const { return jack_port_name(src_[lane]); }
  std::string sink(int lane) const { return jack_port_name(sink_[lane]); }
  // Whether lane `lane` is wired through the runtime: its source and its sink have connections.
  bool wired(int lane) const {
    return jack_port_connected(src_[lane]) > 0 && jack_port_connected(sink_[lane]) > 0;
  }

  void start() {
    for (int l = 0; l < kLanes; ++l) {
      sent_[l].store(0);
      for (int n = 0; n < kNotes; ++n) arrived_[l][n].store(kNotArrived);
    }
    sending_.store(true);
  }
  void stop() { sending_.store(false); }
  bool all_sent() const { return sent_[kLanes - 1].load() >= kNotes; }
  int sent(int lane) const { return sent_[lane].load(); }
  // The latencies of lane `lane`'s notes that arrived, frames.
  std::vector<double> latencies(int lane) const {
    std::vector<double> frames;
    for (int n = 0; n < sent_[lane].load(); ++n) {
      const std::int64_t at = arrived_[lane][n].load();
      if (at != kNotArrived)
        frames.push_back(static_cast<double>(static_cast<jack_nframes_t>(at) - left_[lane][n]));
    }
    return frames;
  }

 private:
  static constexpr std::int64_t kNotArrived = -1;

  static int send(jack_nframes_t frames, void* self) {
    auto& e = *static_cast<Ends*>(self);
    const jack_nframes_t offset = e.random_() % frames;
    for (int l = 0; l < kLanes; ++l) {
      void* out = jack_port_get_buffer(e.src_[l], frames);
      jack_midi_clear_buffer(out);
      const int n = e.sent_[l].load();
      if (!e.sending_.load() || n >= kNotes) continue;
      const unsigned char note[3] = {0x90, static_cast<unsigned char>(n % 128),
                                     static_cast<unsigned char>(1 + n / 128)};
      if (jack_midi_event_write(out, offset, note, sizeof note) == 0) {
        e.left_[l][n] = jack_last_frame_time(e.from_) + offset;
        e.sent_[l].store(n + 1);
      }
    }
    return 0;
  }
  static int take(jack_nframes_t frames, void* self) {
    auto& e = *static_cast<Ends*>(self);
    const jack_nframes_t start = jack_last_frame_time(e.to_);
    for (int l = 0; l < kLanes; ++l) {
      void* in = jack_port_get_buffer(e.sink_[l], frames);
      const jack_nframes_t count = jack_midi_get_event_count(in);
      for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0 || event.size != 3 || event.buffer[0] != 0x90 ||
            event.buffer[2] == 0)
          continue;
        const int n = event.buffer[1] + 128 * (event.buffer[2] - 1);
        if (n < e.sent_[l].load() && e.arrived_[l][n].load() == kNotArrived)
          e.arrived_[l][n].store(start + event.time);
      }
    }
    return 0;
  }

  jack_client_t* from_ = nullptr;
  jack_client_t* to_ = nullptr;
  jack_port_t* src_[kLanes] = {};
  jack_port_t* sink_[kLanes] = {};
  bool ok_ = false;
  std::minstd_rand random_{7};
  std::atomic<bool> sending_{false};
  std::atomic<int> sent_[kLanes] = {};
  jack_nframes_t left_[kLanes][kNotes] = {};
  std::atomic<std::int64_t> arrived_[kLanes][kNotes];
};

// Runs `run` with `args`; its standard output, or nothing when it fails.
std::optional<std::string> output_of(const std::string& run, const std::vector<std::string>& args) {
  std::string command = "'" + run + "' --midi jack";
  for (const std::string& a : args) command += " '" + a + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  return pclose(pipe) == 0 ? std::optional(text) : std::nullopt;
}

// The ids the runtime `run` gives the ports, by name, inputs then outputs.
struct Ids {
  std::map<std::string, int> in, out;
};
std::optional<Ids> port_ids(const std::string& run) {
  const auto text = output_of(run, {"-e", "(print (midi::list-win-indevs))", "-e",
                                    "(print (midi::list-win-outdevs))"});
  if (!text) return std::nullopt;
  Ids ids;
  const std::regex pair("\\(\"([^\"]*)\" \\. ([0-9]+)\\)");
  const std::size_t split = text->find('\n');
  for (int side = 0; side < 2; ++side) {
    const std::string line = side == 0 ? text->substr(0, split) : text->substr(split + 1);
    auto& map = side == 0 ? ids.in : ids.out;
    for (std::sregex_iterator m(line.begin(), line.end(), pair), end; m != end; ++m)
      map[(*m)[1]] = std::stoi((*m)[2]);
  }
  return ids;
}

// The forms that register lane `lane`'s device, "dev-LANE", from its source to its sink.
std::string register_lane(const Ends& ends, const Ids& ids, int lane) {
  const std::string name = std::string("dev-") + kLaneNames[lane];
  return "(defvar " + name + " (midi::register-device " +
         std::to_string(ids.in.at(ends.src(lane))) + " " +
         std::to_string(ids.out.at(ends.sink(lane))) + "))";
}

// cycles: the seconds of kCycles opens and closes of one device; nothing when the run fails.
std::optional<double> cycles(const Ends& ends, const Ids& ids, const std::string& run) {
  const auto text = output_of(
      run, {"-e", register_lane(ends, ids, 0), "-e",
            "(let ((n 0) (t0 (time*))) (repeat (if [n >= " + std::to_string(kCycles) +
                "] (return)) (midi::open dev-a) (midi::close dev-a) (setq n [n + 1]))"
                " (print [(time*) - t0]))"});
  if (!text) return std::nullopt;
  return std::strtod(text->c_str(), nullptr);
}

struct Toggle {
  double median[2];
  int lost[2];
  int passed, sent;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// toggle: runs `run` with devices a and b open and c toggled, sends the notes once a and b are
// wired, and waits for the run's end.
std::optional<Toggle> toggle(Ends& ends, const Ids& ids, const std::string& run) {
  std::vector<std::string> args = {"--wait", "60"};
  for (int l = 0; l < kLanes; ++l) {
    args.insert(args.end(), {"-e", register_lane(ends, ids, l)});
    args.insert(args.end(), {"-e", std::string("(midi::enable-chmsg-thru dev-") + kLaneNames[l] + " nil)"});
  }
  args.insert(args.end(),
              {"-e", "(midi::open dev-a)", "-e", "(midi::open dev-b)", "-e", "(defvar ticks 0)", "-e",
               "(midi::set-timer-callback 0.1 (lambda (s) (if (midi::opened? dev-c) (midi::close "
               "dev-c) (midi::open dev-c)) (setq ticks [ticks + 1]) (if [ticks >= " +
                   std::to_string(kToggleTicks) + "] (midi::terminate-dispatching))))"});
  std::vector<const char*> argv = {run.c_str(), "--midi", "jack"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, run.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(ends.wired(0) && ends.wired(1)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ends.start();
  int status = 0;
  waitpid(pid, &status, 0);
  ends.stop();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ends.all_sent()) return std::nullopt;
  Toggle t{};
  for (int l = 0; l < 2; ++l) {
    const std::vector<double> frames = ends.latencies(l);
    t.median[l] = median(frames);
    t.lost[l] = ends.sent(l) - static_cast<int>(frames.size());
  }
  t.passed = static_cast<int>(ends.latencies(2).size());
  t.sent = ends.sent(2);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: jack-toggle ROUNDS VESMOR-RUN...\n");
    return 2;
  }
  const std::vector<std::string> runs(argv + 2, argv + argc);
  auto ends = std::make_unique<Ends>();
  if (!ends->ok()) {
    std::fprintf(stderr, "jack-toggle: no JACK server lets the bench's clients in\n");
    return 1;
  }
  std::printf("# round run: cycles s | a median frames (lost) | b median frames (lost) | c passed/sent\n");
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const std::string& run = runs[r % 2 ? runs.size() - 1 - k : k];
      const auto ids = port_ids(run);
      const auto c = ids ? cycles(*ends, *ids, run) : std::nullopt;
      const auto t = ids ? toggle(*ends, *ids, run) : std::nullopt;
      std::printf("%d %s: ", r, run.c_str());
      if (c) std::printf("%.2f s", *c); else std::printf("failed");
      if (t)
        std::printf(" | %.0f (%d) | %.0f (%d) | %d/%d\n", t->median[0], t->lost[0], t->median[1],
                    t->lost[1], t->passed, t->sent);
      else
        std::printf(" | failed\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
