// Tests of the JACK and ALSA backends at the port interface. Each runs under vesmor/tests/with-jackd,
// which gives it a private JACK server; outside one, the tests that need a server skip. Every
// client a test makes carries the test's name, so tests in parallel never see each other's.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <dirent.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rtmidi/RtMidi.h>

#include "activation_stop.h"
#include "alloc_watch.h"
#include "jack.h"
#include "jack_store_lines.h"
#include "platform/midi.h"

namespace platform::midi::jack {

// What the real-time test needs of the client: its cycle count, and the lock that changes to
// its list of ports take; and the gap test: the missed cycles its cycles counted as input
// maybe lost, before its input thread reports them.
struct RealTimeProbe {
  static std::uint64_t cycles(const Client& client) { return client.cycles_.load(); }
  static std::mutex& changes(Client& client) { return client.ports_.change_m_; }
  static std::uint64_t missed(const Client& client) { return client.inputs_.missed_.load(); }
  static std::size_t kept(Client& client) {
    std::lock_guard lk(client.requests_m_);
    return client.kept_.size();
  }
  // Leaves a request of `client` unanswered, as a server that lost it, until `answer` is ready.
  static void deafen(Client& client, std::shared_future<void> answer) {
    std::lock_guard lk(client.requests_m_);
    client.request(
        [answer] {
          answer.wait();
          return 0;
        },
        std::chrono::milliseconds(0));
  }
  // Whether the request `deafen` left unanswered has its answer.
  static bool answered(Client& client) {
    std::lock_guard lk(client.requests_m_);
    return client.unanswered_.valid() &&
           client.unanswered_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
};

}  // namespace platform::midi::jack

namespace midi = platform::midi;
namespace jack = platform::midi::jack;
using Bytes = std::vector<unsigned char>;
using midi::Direction;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 10s;  // a bound on waits that succeed at once unless the code is wrong
// A bound on the wait for a server to answer again after a client it waited for goes on. While a
// client is stopped, the server waits 2 s for each of its answers to the two notifications of
// latency that every change of the graph brings, and the server's own notifications to itself
// time out meanwhile and can leave its request thread waiting for the rest of a torn message,
// until a later one completes it: such a server has been seen answering nothing for 16 s after
// the client went on.
constexpr auto kServerRecovery = 60s;

std::string test_name() { return testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Whether `done` holds within `kPatience`.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Collects messages, from whatever thread, and waits for them.
class Inbox {
 public:
  void add(Bytes bytes) {
    std::lock_guard lk(m_);
    messages_.push_back(std::move(bytes));
    grown_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lk(m_);
    return grown_.wait_for(lk, kPatience, [&] { return messages_.size() >= count; });
  }
  std::vector<Bytes> messages() {
    std::lock_guard lk(m_);
    return messages_;
  }
  std::size_t size() {
    std::lock_guard lk(m_);
    return messages_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable grown_;
  std::vector<Bytes> messages_;
};

class Recorder : public midi::Listener, public Inbox {
 public:
  void short_message(std::uint32_t packed, unsigned length, midi::Time) override {
    Bytes bytes;
    for (unsigned i = 0; i < length; ++i) bytes.push_back((packed >> (8 * i)) & 0xFF);
    add(std::move(bytes));
  }
  void long_message(Bytes message, midi::Time) override { add(std::move(message)); }
};

// An event that reached a peer's "sink": its bytes, its frame and its offset in its period.
struct Arrival {
  Bytes bytes;
  jack_nframes_t frame;
  jack_nframes_t offset;
};

// A JACK client of the test's own, "e2e-<test name><suffix>", with an output "src" and an input
// "sink". What `send` is given leaves "src" as one event, at the given offset of the next period
// (or later in it, after what left before); every event reaching "sink" lands in `inbox` and
// `arrivals`.
class Peer {
 public:
  explicit Peer(const std::string& suffix = "") : name_("e2e-" + test_name() + suffix) {
    client_ = jack_client_open(name_.c_str(), JackOptions(JackNoStartServer | JackUseExactName),
                               nullptr);
    if (!client_) return;
    src_ = jack_port_register(client_, "src", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    sink_ = jack_port_register(client_, "sink", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    outgoing_ = jack_ringbuffer_create(1 << 17);
    jack_set_process_callback(client_, &Peer::process, this);
    // The peer shares libjack's locks of the process with the backend's client, which a peer
    // process of its own would not: its close must not cancel its notification thread while
    // that holds one, so the thread is cancelled only where it waits (as the backend does).
    jack_set_graph_order_callback(
        client_,
        [](void*) {
          pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
          return 0;
        },
        nullptr);
    jack_activate(client_);
  }
  ~Peer() { quit(); }

  bool up() const { return client_ && src_ && sink_; }
  std::string port(const char* short_name) const { return name_ + ":" + short_name; }
  jack_client_t* client() const { return client_; }

  // From now on the peer sends a note on "src" every process cycle.
  void flood() { flooding_.store(true); }

  // The peer sends `bytes` in the first cycle its "src" is connected in.
  void send_when_connected(const Bytes& bytes) {
    std::lock_guard lk(m_);
    first_ = bytes;
  }

  void send(const Bytes& bytes, jack_nframes_t offset = 0) {
    const std::uint32_t head[2] = {static_cast<std::uint32_t>(bytes.size()), offset};
    jack::ring_write(outgoing_, head, sizeof head);
    jack::ring_write(outgoing_, bytes.data(), bytes.size());
  }

  // The frames the messages given to `send` left at, in order.
  std::vector<jack_nframes_t> sent() {
    std::lock_guard lk(m_);
    return sent_;
  }
  std::vector<Arrival> arrivals() {
    std::lock_guard lk(m_);
    return arrivals_;
  }
  jack_nframes_t period() const { return jack_get_buffer_size(client_); }
  // The longest event a port's buffer takes, as the last cycle found it; 0 before the first.
  std::size_t longest_event() const { return longest_event_.load(); }
  // The process cycles the peer ran so far.
  std::uint64_t cycles() const { return cycles_.load(); }
  // The cycles that began more than one period after the peer's last one: the server ran
  // cycles without it in between.
  std::uint64_t gaps() const { return gaps_.load(); }
  // The events the server dropped before "sink": mixing several connections into its buffer,
  // what did not fit.
  std::uint64_t lost_by_server() const { return lost_by_server_.load(); }

  // Closes the client, as a peer process that quits.
  void quit() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    if (outgoing_) jack_ringbuffer_free(outgoing_);
    outgoing_ = nullptr;
  }

  // The ports of the graph whose names begin with `prefix`.
  std::vector<std::string> ports(const std::string& prefix) const {
    std::vector<std::string> names;
    if (const char** found = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) {
      for (const char** p = found; *p; ++p)
        if (std::string(*p).rfind(prefix, 0) == 0) names.push_back(*p);
      jack_free(found);
    }
    return names;
  }

  Inbox inbox;

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto& peer = *static_cast<Peer*>(self);
    jack::cycle_begins();
    peer.cycles_.fetch_add(1);
    const jack_nframes_t start = jack_last_frame_time(peer.client_);
    if (peer.last_frames_ != 0 && start - peer.last_start_ > peer.last_frames_)
      peer.gaps_.fetch_add(1);
    peer.last_start_ = start;
    peer.last_frames_ = frames;
    std::lock_guard lk(peer.m_);
    void* out = jack_port_get_buffer(peer.src_, frames);
    jack_midi_clear_buffer(out);
    peer.longest_event_.store(jack_midi_max_event_size(out));
    if (peer.flooding_.load()) {
      const unsigned char note[] = {0x90, 0x3C, 0x40};
      jack_midi_event_write(out, 0, note, sizeof note);
    }
    if (!peer.first_.empty() && jack_port_connected(peer.src_) > 0) {
      jack_midi_event_write(out, 0, peer.first_.data(), peer.first_.size());
      peer.first_.clear();
    }
    std::uint32_t head[2] = {};
    jack_nframes_t at = 0;
    while (jack::ring_read(peer.outgoing_, head, sizeof head)) {
      Bytes bytes(head[0]);
      jack::ring_read(peer.outgoing_, bytes.data(), head[0]);
      at = std::min(std::max(at, head[1]), frames - 1);
      jack_midi_event_write(out, at, bytes.data(), bytes.size());
      peer.sent_.push_back(start + at);
    }
    void* in = jack_port_get_buffer(peer.sink_, frames);
    peer.lost_by_server_.fetch_add(jack_midi_get_lost_event_count(in));
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0) continue;
      Bytes bytes(event.buffer, event.buffer + event.size);
      peer.arrivals_.push_back({bytes, start + event.time, event.time});
      peer.inbox.add(std::move(bytes));
    }
    jack::cycle_ends();
    return 0;
  }

  std::string name_;
  jack_client_t* client_ = nullptr;
  jack_port_t* src_ = nullptr;
  jack_port_t* sink_ = nullptr;
  jack_ringbuffer_t* outgoing_ = nullptr;
  std::atomic<bool> flooding_{false};
  std::atomic<std::size_t> longest_event_{0};
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<std::uint64_t> gaps_{0};
  jack_nframes_t last_start_ = 0;   // process thread: the last cycle's first frame
  jack_nframes_t last_frames_ = 0;  // and its length; 0 before the first cycle
  std::atomic<std::uint64_t> lost_by_server_{0};
  std::mutex m_;  // guards what follows, which the process callback uses
  Bytes first_;   // what to send once "src" is connected
  std::vector<jack_nframes_t> sent_;
  std::vector<Arrival> arrivals_;
};

// A patchbay: a JACK client of the test's own, "e2e-<test name>-patchbayK", with a rule for the
// port `target`: each time the port appears, it connects the outputs `sources` to it, and it to
// the inputs `sinks`, at once. It learns of the port in its port-registration callback, on
// libjack's notification thread, from which libjack refuses every request of the server
// ("Cannot callback the server in notification thread!"); so the callback wakes the patchbay's
// own thread, which connects.
class Patchbay {
 public:
  Patchbay(std::string target, std::vector<std::string> sources,
           std::vector<std::string> sinks = {})
      : target_(std::move(target)), sources_(std::move(sources)), sinks_(std::move(sinks)) {
    static int made = 0;
    client_ = jack_client_open(("e2e-" + test_name() + "-patchbay" + std::to_string(made++)).c_str(),
                               JackOptions(JackNoStartServer | JackUseExactName), nullptr);
    if (!client_) return;
    jack_set_port_registration_callback(client_, &Patchbay::registered, this);
    // As the peers do: its close cancels its notification thread only where that waits.
    jack_set_graph_order_callback(
        client_,
        [](void*) {
          pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
          return 0;
        },
        nullptr);
    connecting_ = std::thread(&Patchbay::connect, this);
    jack_activate(client_);
  }
  ~Patchbay() {
    {
      std::lock_guard lk(m_);
      ending_ = true;
    }
    changed_.notify_all();
    if (connecting_.joinable()) connecting_.join();
    if (client_) jack_client_close(client_);
  }

  bool up() const { return client_ != nullptr; }
  // The times the target appeared so far.
  int appearances() {
    std::lock_guard lk(m_);
    return appeared_;
  }
  // Waits until the patchbay made its connections at the target's `times`-th appearance;
  // whether every connect it made so far did.
  bool wait_connected(int times = 1) {
    std::unique_lock lk(m_);
    return changed_.wait_for(lk, kPatience, [&] { return handled_ >= times; }) && failures_ == 0;
  }

 private:
  static void registered(jack_port_id_t id, int made, void* self) {
    auto& bay = *static_cast<Patchbay*>(self);
    jack_port_t* port = made ? jack_port_by_id(bay.client_, id) : nullptr;
    if (!port || jack_port_name(port) != bay.target_) return;
    std::lock_guard lk(bay.m_);
    ++bay.appeared_;
    bay.changed_.notify_all();
  }

  void connect() {
    std::unique_lock lk(m_);
    for (;;) {
      changed_.wait(lk, [&] { return appeared_ > handled_ || ending_; });
      if (ending_) return;
      const int appearance = appeared_;
      // Unlocked meanwhile: the notification thread must not wait for a request (the server
      // may be waiting for it).
      lk.unlock();
      int failures = 0;
      for (const std::string& source : sources_)
        if (jack_connect(client_, source.c_str(), target_.c_str()) != 0) ++failures;
      for (const std::string& sink : sinks_)
        if (jack_connect(client_, target_.c_str(), sink.c_str()) != 0) ++failures;
      lk.lock();
      failures_ += failures;
      handled_ = appearance;
      changed_.notify_all();
    }
  }

  const std::string target_;
  const std::vector<std::string> sources_, sinks_;
  jack_client_t* client_ = nullptr;
  std::mutex m_;  // guards what follows
  std::condition_variable changed_;
  int appeared_ = 0, handled_ = 0;  // the target's appearances, those connected
  bool ending_ = false;
  int failures_ = 0;
  std::thread connecting_;
};

// Runs `midi-echo NAME` (with --count when `counting`) until destroyed, then stops it by its pid
// (SIGTERM, then SIGKILL when it is still running 10 s later).
class Echo {
 public:
  explicit Echo(const std::string& name, bool counting = false) {
    const char* argv[] = {MIDI_ECHO, name.c_str(), counting ? "--count" : nullptr, nullptr};
    // Every signal with its default action and unblocked, whatever this process was started with.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, MIDI_ECHO, nullptr, &attributes, const_cast<char**>(argv), environ) !=
        0)
      pid_ = 0;
    posix_spawnattr_destroy(&attributes);
  }
  pid_t pid() const { return pid_; }
  ~Echo() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "midi-echo still running 10 s after SIGTERM";
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t pid_ = 0;
};

// Each test chooses the backend afresh and records the log hook's lines.
class Jack : public testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (!server || std::string(server).rfind("vesmor-", 0) != 0)
      GTEST_SKIP() << "runs under vesmor/tests/with-jackd";
    server_ = server;
    // A close that an earlier test of the process left to end in the background (its server
    // stalled) keeps every client from opening until it returns: the test begins once the
    // backend can be chosen.
    ASSERT_TRUE(eventually([] {
      midi::reset();
      return midi::choose("jack").ok() && midi::backend_status().ok();
    }));
    midi::reset();
    record_log();
  }
  void TearDown() override {
    in_.reset();
    out_.reset();
    midi::reset();
    if (!server_.empty()) setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
  }

  // Records the backend's log lines from now on, each with when it came.
  void record_log() {
    midi::set_log_hook([this](std::string_view line) {
      std::lock_guard lk(log_m_);
      log_.push_back({std::chrono::steady_clock::now(), std::string(line)});
    });
  }

  // The lines logged, each after the milliseconds since the test began.
  std::string log_text() {
    std::lock_guard lk(log_m_);
    std::string text;
    for (const Logged& logged : log_) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(logged.at - began_).count();
      text += "+" + std::to_string(ms) + " ms " + logged.line;
    }
    return text;
  }

  bool logged(const std::string& part) { return times_logged(part) > 0; }

  std::size_t times_logged(const std::string& part) {
    std::lock_guard lk(log_m_);
    return std::count_if(log_.begin(), log_.end(), [&](const Logged& logged) {
      return logged.line.find(part) != std::string::npos;
    });
  }

  // Whether the log reports a stall of the server: on a loaded machine a server that runs no
  // cycle for a second, or leaves a request unanswered for two, is taken for a stopped one, and
  // opens fail, reported, until it runs again and the client it stalled has closed.
  bool server_stalled() {
    return logged("the server ran no process cycle") || logged("the server does not answer") ||
           logged("no new client is opened");
  }

  // Answers `open()`, an Opened port; one that fails while the log reports a stall is tried
  // again, within kPatience.
  template <class Open>
  auto open_through_stalls(Open open) {
    auto result = open();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!result.port && server_stalled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      result = open();
    }
    return result;
  }

  // Waits until `peer` sees exactly `names` among the ports beginning with `prefix`, for as long
  // as the ports it sees keep changing, each change within `kPatience` of the one before: closed
  // ports leave one at a time, each after a few requests of the server, which a loaded machine
  // slows down.
  // On failure, says what it saw last.
  static testing::AssertionResult graph_shows(const Peer& peer, const std::string& prefix,
                                              std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::vector<std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      std::vector<std::string> now = peer.ports(prefix);
      std::sort(now.begin(), now.end());
      if (now == names) return testing::AssertionSuccess();
      if (now != seen) {
        seen = std::move(now);
        deadline = std::chrono::steady_clock::now() + kPatience;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        testing::AssertionResult failed = testing::AssertionFailure();
        failed << "the graph shows, under " << prefix << ":";
        for (const std::string& name : seen) failed << " [" << name << "]";
        return failed;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // The index of `name` in the current listing of `direction`; -1 when absent.
  static int index_of(Direction direction, const std::string& name) {
    const std::vector<std::string> names = midi::port_names(direction);
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
  }

  // Waits until the listing of `direction` holds `name`, which another process registers.
  static bool listed(Direction direction, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (index_of(direction, name) < 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Opens `device`'s ports through the chosen backend: `in_` reads `from` into `recorder_` and is
  // started, `out_` writes `to`.
  void open_pair(const std::string& from, const std::string& to, std::string_view device) {
    auto in = midi::open_in(index_of(Direction::in, from), recorder_, device);
    auto out = midi::open_out(index_of(Direction::out, to), device);
    ASSERT_TRUE(in.port && out.port) << in.status.error() << out.status.error();
    in_ = std::move(in.port);
    out_ = std::move(out.port);
    in_->start();
  }

  // Opens the device "keep" writing to `peer`'s input, then leaves a request of the client it
  // opened on, `deaf`, unanswered until `answer` is ready, and opens dev0 from and to `peer`
  // (`in_`, started, and `out_`): on a new client.
  void open_beside_a_deaf_client(const std::string& peer, std::unique_ptr<midi::OutputPort>& keep,
                                 jack::Client*& deaf, std::shared_future<void> answer);

  std::string server_;
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::mutex log_m_;
  struct Logged {
    std::chrono::steady_clock::time_point at;
    std::string line;
  };
  std::vector<Logged> log_;
  Recorder recorder_;
  std::unique_ptr<midi::InputPort> in_;
  std::unique_ptr<midi::OutputPort> out_;
};

const std::string own_client = "vesmor-" + std::to_string(getpid());

// The client the chosen backend makes its requests on now.
jack::Client* current_client() {
  const std::shared_ptr<midi::Backend> backend = midi::chosen_backend();
  return backend ? jack::current_client(*backend) : nullptr;
}

TEST_F(Jack, ListsOtherClientsPortsByTheirNamesAndNeverItsOwn) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_TRUE(midi::backend_status().ok());
  EXPECT_TRUE(contains(midi::port_names(Direction::in), peer.port("src")));
  EXPECT_TRUE(contains(midi::port_names(Direction::out), peer.port("sink")));

  Recorder r;
  auto in = midi::open_in(index_of(Direction::in, peer.port("src")), r, "dev3");
  auto out = midi::open_out(index_of(Direction::out, peer.port("sink")), "dev3");
  ASSERT_TRUE(in.status.ok()) << in.status.error();
  ASSERT_TRUE(out.status.ok()) << out.status.error();
  // The graph holds the runtime's ports, named after the device; the listings never do.
  const auto ours = peer.ports(own_client);
  ASSERT_EQ(ours.size(), 2u);
  for (const std::string& port : ours) {
    EXPECT_TRUE(port.ends_with(":dev3 in") || port.ends_with(":dev3 out")) << port;
    EXPECT_FALSE(contains(midi::port_names(Direction::in), port));
    EXPECT_FALSE(contains(midi::port_names(Direction::out), port));
  }
  in.port.reset();
  out.port.reset();
  EXPECT_TRUE(graph_shows(peer, own_client, {}));  // closed ports leave the graph
}

// The client lives from the choice of the backend until the layer is reset, without ports
// while no device is open: a process makes one libjack client, whatever it lists and opens.
TEST_F(Jack, TheClientLivesFromTheChoiceUntilTheReset) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  const auto client_exists = [&] {
    char* uuid = jack_get_uuid_for_client_name(peer.client(), own_client.c_str());
    jack_free(uuid);
    return uuid != nullptr;
  };
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_TRUE(midi::backend_status().ok());
  EXPECT_TRUE(client_exists());
  EXPECT_TRUE(graph_shows(peer, own_client, {}));
  EXPECT_TRUE(contains(midi::port_names(Direction::out), peer.port("sink")));
  EXPECT_TRUE(client_exists());
  for (int opening = 0; opening < 2; ++opening) {
    auto out = midi::open_out(index_of(Direction::out, peer.port("sink")), "dev0");
    ASSERT_TRUE(out.port) << out.status.error();
    EXPECT_TRUE(graph_shows(peer, own_client, {own_client + ":dev0 out"}));
    out.port.reset();
    EXPECT_TRUE(graph_shows(peer, own_client, {}));
    EXPECT_TRUE(client_exists());
  }
  // Each client opened raises its input thread, and says so.
  EXPECT_EQ(times_logged("the input thread"), 1u) << log_text();
  midi::reset();
  EXPECT_TRUE(eventually([&] { return !client_exists(); }));
}

// The process is one client, "vesmor-<pid>", and each open port is a port of it named after
// its device: two devices opened and closed in turn, then together, and one closed and opened
// again while the other stays open, whose ports leave the graph and come back.
TEST_F(Jack, TheProcessIsOneClientWithThePortsOfItsDevices) {
  Peer peer, other("-other");
  ASSERT_TRUE(peer.up() && other.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  Recorder r0, r1;
  struct Device {
    std::unique_ptr<midi::InputPort> in;
    std::unique_ptr<midi::OutputPort> out;
  };
  const auto open = [&](const Peer& p, Recorder& r, const char* name) {
    auto in = midi::open_in(index_of(Direction::in, p.port("src")), r, name);
    auto out = midi::open_out(index_of(Direction::out, p.port("sink")), name);
    EXPECT_TRUE(in.port && out.port) << in.status.error() << out.status.error();
    return Device{std::move(in.port), std::move(out.port)};
  };
  const std::string ours = own_client + ":";
  for (const char* name : {"dev0", "dev1"}) {
    SCOPED_TRACE(name);
    Device d = open(peer, r0, name);
    EXPECT_TRUE(graph_shows(peer, own_client,
                            {ours + name + " in", ours + name + " out"}));
  }
  const std::vector<std::string> both = {ours + "dev0 in", ours + "dev0 out", ours + "dev1 in",
                                         ours + "dev1 out"};
  Device d0 = open(peer, r0, "dev0");
  Device d1 = open(other, r1, "dev1");
  EXPECT_TRUE(graph_shows(peer, own_client, both));
  d0 = {};
  EXPECT_TRUE(graph_shows(peer, own_client, {ours + "dev1 in", ours + "dev1 out"}));
  d0 = open(peer, r0, "dev0");
  ASSERT_TRUE(d0.in && d0.out);
  EXPECT_TRUE(graph_shows(peer, own_client, both));
  d0.in->start();
  peer.send({0x90, 0x3C, 0x40});
  ASSERT_TRUE(r0.wait_for(1));
  ASSERT_TRUE(d0.out->short_msg(0x403C90).ok());
  ASSERT_TRUE(peer.inbox.wait_for(1));
  d0 = {};
  d1 = {};
  EXPECT_TRUE(graph_shows(peer, own_client, {}));
}

// A patchbay's rules connect a device's ports each time they appear, as they do any JACK
// program's: a device closed and opened again while another keeps the client open is connected
// again, and messages cross both ways through the patchbay's connections each time.
TEST_F(Jack, APatchbayConnectsADeviceOpenedAgain) {
  Peer peer, other("-other"), hand("-hand");
  ASSERT_TRUE(peer.up() && other.up() && hand.up());
  Patchbay to_input(own_client + ":dev0 in", {hand.port("src")});
  Patchbay from_output(own_client + ":dev0 out", {}, {hand.port("sink")});
  ASSERT_TRUE(to_input.up() && from_output.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  auto keeping = open_through_stalls(
      [&] { return midi::open_out(index_of(Direction::out, other.port("sink")), "dev1"); });
  ASSERT_TRUE(keeping.port) << keeping.status.error() << "\n" << log_text();
  const int src = index_of(Direction::in, peer.port("src"));
  const int sink = index_of(Direction::out, peer.port("sink"));
  for (int opening = 1; opening <= 3; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    Recorder r;
    auto in = open_through_stalls([&] { return midi::open_in(src, r, "dev0"); });
    auto out = open_through_stalls([&] { return midi::open_out(sink, "dev0"); });
    ASSERT_TRUE(in.port && out.port) << in.status.error() << out.status.error() << "\n"
                                     << log_text();
    ASSERT_TRUE(to_input.wait_connected(opening) && from_output.wait_connected(opening))
        << log_text();
    in.port->start();
    // Sent again until it comes: the patchbay's connection carries messages from a cycle on
    // that its connect does not wait for.
    EXPECT_TRUE(eventually([&] {
      if (r.size() == 0) hand.send({0x90, 0x3C, 0x40});
      return r.size() > 0;
    }));
    const std::size_t before = hand.inbox.size();
    ASSERT_TRUE(out.port->short_msg(0x403C90).ok());
    EXPECT_TRUE(hand.inbox.wait_for(before + 1));
    in.port.reset();
    out.port.reset();
    EXPECT_TRUE(graph_shows(peer, own_client, {own_client + ":dev1 out"}));
  }
}

// How often `message` is among what `inbox` received.
std::size_t count(Inbox& inbox, const Bytes& message) {
  const std::vector<Bytes> messages = inbox.messages();
  return std::count(messages.begin(), messages.end(), message);
}

// A device closed and opened again at once takes its port back, which never leaves the graph:
// the patchbay connects nothing anew, and the device keeps what it connected, with the same
// peer as with another. The device's own connection goes with its peer: opened again with
// another, the former one's messages no longer arrive, nor do the device's reach it. Each case
// runs until a reopen came within the half second the port is kept for (on a loaded machine one
// may come later: the port then appears anew and the patchbay connects it again, which the test
// tells by its count of appearances, the patchbay's connection being the one that carried).
TEST_F(Jack, AReopenAtOnceKeepsPatchbayLinks) {
  Peer first, second("-second"), hand("-hand"), other("-other");
  ASSERT_TRUE(first.up() && second.up() && hand.up() && other.up());
  Patchbay to_input(own_client + ":dev0 in", {hand.port("src")});
  Patchbay from_output(own_client + ":dev0 out", {}, {hand.port("sink")});
  ASSERT_TRUE(to_input.up() && from_output.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  auto keeping = open_through_stalls(
      [&] { return midi::open_out(index_of(Direction::out, other.port("sink")), "dev1"); });
  ASSERT_TRUE(keeping.port) << keeping.status.error() << "\n" << log_text();
  Peer* peers[] = {&first, &second};
  const int srcs[] = {index_of(Direction::in, first.port("src")),
                      index_of(Direction::in, second.port("src"))};
  const int sinks[] = {index_of(Direction::out, first.port("sink")),
                       index_of(Direction::out, second.port("sink"))};
  const Bytes from_hand{0x90, 0x3C, 0x40}, from_peer{0x90, 0x3D, 0x40}, written{0x90, 0x3E, 0x40};
  // Whether a note `from` sends reaches `r`, sent again until it comes: a connection carries
  // messages from a cycle on that its connect does not wait for.
  const auto arrives = [](Peer& from, Recorder& r, const Bytes& note) {
    return eventually([&] {
      if (count(r, note) == 0) from.send(note);
      return count(r, note) > 0;
    });
  };
  // Whether a note written to `out` reaches `to`.
  const auto reaches = [&](midi::OutputPort& out, Peer& to) {
    const std::size_t before = count(to.inbox, written);
    return out.short_msg(0x403E90).ok() &&
           eventually([&] { return count(to.inbox, written) > before; });
  };
  int at = 0;  // the peer the device is opened with
  // Each opening's recorder, kept until its input is closed: made before the inputs.
  std::list<Recorder> recorders;
  Recorder& r0 = recorders.emplace_back();
  auto in = open_through_stalls([&] { return midi::open_in(srcs[at], r0, "dev0"); });
  auto out = open_through_stalls([&] { return midi::open_out(sinks[at], "dev0"); });
  ASSERT_TRUE(in.port && out.port) << in.status.error() << out.status.error() << "\n"
                                   << log_text();
  ASSERT_TRUE(to_input.wait_connected() && from_output.wait_connected()) << log_text();
  bool kept_every_time = true;  // each case had a reopen within the keeping, in and out
  for (const bool switching : {false, true}) {
    SCOPED_TRACE(switching ? "opened again with another peer" : "opened again with the same peer");
    bool in_back = false, out_back = false;
    for (int attempt = 1; attempt <= 8 && !(in_back && out_back); ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      const int was = at;
      if (switching) at = 1 - at;
      const int in_seen = to_input.appearances(), out_seen = from_output.appearances();
      Recorder& r = recorders.emplace_back();
      in.port.reset();
      out.port.reset();
      in = open_through_stalls([&] { return midi::open_in(srcs[at], r, "dev0"); });
      out = open_through_stalls([&] { return midi::open_out(sinks[at], "dev0"); });
      ASSERT_TRUE(in.port && out.port) << in.status.error() << out.status.error() << "\n"
                                       << log_text();
      in.port->start();
      ASSERT_TRUE(arrives(hand, r, from_hand)) << log_text();
      ASSERT_TRUE(reaches(*out.port, hand)) << log_text();
      in_back |= to_input.appearances() == in_seen;
      out_back |= from_output.appearances() == out_seen;
      Peer& now = *peers[at];
      EXPECT_TRUE(arrives(now, r, from_peer)) << log_text();
      EXPECT_TRUE(reaches(*out.port, now)) << log_text();
      if (!switching) continue;
      // The former peer's note has left before the new one's is sent: connected, it would
      // come first.
      Peer& former = *peers[was];
      const std::size_t sent = former.sent().size();
      former.send({0x90, 0x3F, 0x40});
      ASSERT_TRUE(eventually([&] { return former.sent().size() > sent; }));
      const std::size_t came = count(r, from_peer);
      now.send(from_peer);
      ASSERT_TRUE(eventually([&] { return count(r, from_peer) > came; }));
      EXPECT_EQ(count(r, {0x90, 0x3F, 0x40}), 0u);
      // A note written reaches the new peer in a cycle the former one runs in as well.
      const std::size_t former_had = count(former.inbox, written);
      ASSERT_TRUE(reaches(*out.port, now));
      const std::uint64_t cycles = former.cycles();
      ASSERT_TRUE(eventually([&] { return former.cycles() >= cycles + 2; }));
      EXPECT_EQ(count(former.inbox, written), former_had);
    }
    kept_every_time &= in_back && out_back;
  }
  if (!kept_every_time) GTEST_SKIP() << "a case had no reopen within the port's keeping";
}

// The ports of the process are those of its open devices: a device's ports leave the graph at
// its close while another device keeps the client open, whatever they were named meanwhile.
// A port another client renamed goes at its device's close, and the device opened again has
// its own name back. Devices opened and closed in turn, each under a name of its own, all open
// on a server whose port table holds fewer ports than they are (test_properties.cmake).
TEST_F(Jack, AClosedDevicesPortsLeaveTheGraph) {
  Peer peer, other("-other");
  ASSERT_TRUE(peer.up() && other.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  auto keeping = open_through_stalls(
      [&] { return midi::open_out(index_of(Direction::out, other.port("sink")), "keep"); });
  ASSERT_TRUE(keeping.port) << keeping.status.error() << "\n" << log_text();
  const std::string kept = own_client + ":keep out";
  const int src = index_of(Direction::in, peer.port("src"));
  Recorder r;
  {
    SCOPED_TRACE("a port renamed by another client");
    auto in = open_through_stalls([&] { return midi::open_in(src, r, "dev0"); });
    ASSERT_TRUE(in.port) << in.status.error() << "\n" << log_text();
    jack_port_t* port = jack_port_by_name(peer.client(), (own_client + ":dev0 in").c_str());
    ASSERT_TRUE(port);
    ASSERT_EQ(jack_port_rename(peer.client(), port, "renamed"), 0);
    ASSERT_TRUE(graph_shows(peer, own_client, {kept, own_client + ":renamed"}));
    in.port.reset();
    EXPECT_TRUE(graph_shows(peer, own_client, {kept}));
    in = open_through_stalls([&] { return midi::open_in(src, r, "dev0"); });
    ASSERT_TRUE(in.port) << in.status.error() << "\n" << log_text();
    EXPECT_TRUE(graph_shows(peer, own_client, {kept, own_client + ":dev0 in"}));
  }
  {
    SCOPED_TRACE("more devices in turn than the server has ports");
    // As many as the server's table holds, where the test set it; the graph shows what is
    // left either way.
    const char* table = std::getenv("WITH_JACKD_PORT_MAX");
    const int devices = table ? std::atoi(table) : 40;
    for (int k = 0; k < devices; ++k) {
      const std::string name = "dev" + std::to_string(k + 1);
      auto in = open_through_stalls([&] { return midi::open_in(src, r, name); });
      ASSERT_TRUE(in.port) << name << ": " << in.status.error() << "\n" << log_text();
    }
    EXPECT_TRUE(graph_shows(peer, own_client, {kept}));
  }
}

// Passes what an input receives to an output, with the message's time.
class Relay : public midi::Listener {
 public:
  midi::OutputPort* out = nullptr;
  void short_message(std::uint32_t packed, unsigned, midi::Time time) override {
    EXPECT_TRUE(out->short_msg(packed, time).ok());
  }
  void long_message(Bytes message, midi::Time time) override {
    EXPECT_TRUE(out->long_msg(message, time).ok());
  }
};

// A message written with the time of the message it answers leaves exactly one period after
// that one came in, at the same place in its period, when it was written in time (on a loaded
// machine one may be late: it then leaves at the start of a later period). Messages leave in
// the order written; one written with no time leaves at the start of a period.
TEST_F(Jack, AMessagePassedOnLeavesOnePeriodAfterItCame) {
  Peer from("-from"), to("-to");
  ASSERT_TRUE(from.up() && to.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  Relay relay;
  auto in = midi::open_in(index_of(Direction::in, from.port("src")), relay, "dev0");
  auto out = midi::open_out(index_of(Direction::out, to.port("sink")), "dev0");
  ASSERT_TRUE(in.port && out.port) << in.status.error() << out.status.error();
  relay.out = out.port.get();
  in.port->start();

  // Waits until `to` holds `count` messages. A message that has not come after 10 s in which
  // the server ran cycles enough to carry it many times over was lost; on a machine so busy
  // that the server runs next to none (a client without ports slows to a few dozen cycles a
  // second, or stops), the wait goes on for up to 30 s and then says that the server stalled.
  const auto arrived = [&](std::size_t count) -> testing::AssertionResult {
    constexpr std::uint64_t kEnough = 200;
    const auto began = std::chrono::steady_clock::now();
    const std::uint64_t cycles = to.cycles();
    for (;;) {
      if (to.inbox.size() >= count) return testing::AssertionSuccess();
      const auto waited = std::chrono::steady_clock::now() - began;
      const std::uint64_t ran = to.cycles() - cycles;
      if ((waited > kPatience && ran >= kEnough) || waited > 3 * kPatience)
        return testing::AssertionFailure()
               << (ran >= kEnough ? "message lost" : "server stalled") << ": "
               << count - to.inbox.size() << " of " << count << " messages have not come after "
               << std::chrono::duration_cast<std::chrono::seconds>(waited).count()
               << " s, in which the server ran " << ran << " cycles\n"
               << log_text();
      std::this_thread::sleep_for(1ms);
    }
  };
  const jack_nframes_t period = from.period();
  const jack_nframes_t offsets[] = {0, 1, period / 3, period / 2, period - 1};
  constexpr std::size_t kBatches = 8;
  std::vector<Bytes> sent;
  for (std::size_t batch = 0; batch < kBatches; ++batch) {
    for (jack_nframes_t offset : offsets) {
      sent.push_back({0x90, static_cast<unsigned char>(sent.size()), 0x40});
      from.send(sent.back(), offset);
    }
    ASSERT_TRUE(arrived(sent.size()));  // each batch leaves in a period of its own
  }
  const std::vector<jack_nframes_t> departures = from.sent();
  const std::vector<Arrival> arrivals = to.arrivals();
  ASSERT_EQ(arrivals.size(), sent.size());
  int exact = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(arrivals[i].bytes, sent[i]);
    const jack_nframes_t latency = arrivals[i].frame - departures[i];
    if (latency == period)
      ++exact;
    else
      EXPECT_TRUE(latency > period && arrivals[i].offset == 0) << latency;
  }
  EXPECT_GT(exact, 0);

  ASSERT_TRUE(out.port->short_msg(0x403C90).ok());
  ASSERT_TRUE(arrived(sent.size() + 1));
  EXPECT_EQ(to.arrivals().back().offset, 0u);
}

// Keeps the time of each short message it records.
class TimedRecorder : public Recorder {
 public:
  void short_message(std::uint32_t packed, unsigned length, midi::Time time) override {
    {
      std::lock_guard lk(m_);
      times_.push_back(time);
    }
    Recorder::short_message(packed, length, time);
  }
  std::vector<midi::Time> times() {
    std::lock_guard lk(m_);
    return times_;
  }

 private:
  std::mutex m_;
  std::vector<midi::Time> times_;
};

// An input from a peer that an output of the client already feeds (a device opened both ways
// on one peer) is connected so that the client runs after the peer in each cycle, as a plain
// reader of the port does: each message is read in the cycle that carries it, and its time is
// the frame it left at. Run first, the client would read the port a cycle late, while the peer
// may still write it on a loaded machine. The output still carries what it is given.
TEST_F(Jack, AnInputFromAPeerThatAnOutputFeedsReadsItInTheCycleItSends) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  TimedRecorder r;
  auto in = midi::open_in(index_of(Direction::in, peer.port("src")), r, "dev0");
  auto out = midi::open_out(index_of(Direction::out, peer.port("sink")), "dev0");
  ASSERT_TRUE(in.port && out.port) << in.status.error() << out.status.error();
  in.port->start();

  const jack_nframes_t period = peer.period();
  std::vector<Bytes> sent;
  for (jack_nframes_t offset : {jack_nframes_t{0}, jack_nframes_t{1}, period / 2, period - 1}) {
    sent.push_back({0x90, static_cast<unsigned char>(sent.size()), 0x40});
    peer.send(sent.back(), offset);
  }
  ASSERT_TRUE(r.wait_for(sent.size()));
  EXPECT_EQ(r.messages(), sent);
  const std::vector<jack_nframes_t> departures = peer.sent();
  const std::vector<midi::Time> times = r.times();
  ASSERT_EQ(departures.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(times[i], midi::jack::mark(departures[i])) << i;

  ASSERT_TRUE(out.port->short_msg(0x403C90).ok());
  ASSERT_TRUE(peer.inbox.wait_for(1));
  EXPECT_EQ(peer.inbox.messages()[0], (Bytes{0x90, 0x3C, 0x40}));
}

// A peer that sends as soon as it is connected: its first message reaches the input, which is
// connected only once it delivers.
TEST_F(Jack, AnInputHearsThePeersFirstMessage) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  peer.send_when_connected({0x90, 0x3C, 0x40});
  ASSERT_TRUE(midi::choose("jack").ok());
  Recorder r;
  auto in = midi::open_in(index_of(Direction::in, peer.port("src")), r, "dev0");
  ASSERT_TRUE(in.port) << in.status.error();
  in.port->start();
  ASSERT_TRUE(r.wait_for(1));
  EXPECT_EQ(r.messages()[0], (Bytes{0x90, 0x3C, 0x40}));
}

// Whether every thread of the process `pid` is stopped (by a signal, as /proc tells); the
// process is stopped once the last of them is, which a loaded machine can delay.
bool all_threads_stopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return false;
  bool stopped = true;
  int seen = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    ++seen;
    std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command, which is in parentheses and may hold any character.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') stopped = false;
  }
  closedir(folder);
  return stopped && seen > 0;
}

// Stops the process `pid` (SIGSTOP) and waits until it is stopped; false when it is not, within
// kPatience.
bool stop_process(pid_t pid) {
  return kill(pid, SIGSTOP) == 0 && eventually([&] { return all_threads_stopped(pid); });
}

// A run with no device open, stopped (Ctrl-Z), holds up no other client: its client takes no
// part in the server's cycles while it has no port, before its first device opens and once its
// last has closed. The server would otherwise wait for the stopped client in every cycle, for
// as long as it lets a client be late, and run its cycles at a small part of their pace. The
// run is a process of its own, which this one stops; the server's pace is read from its frame
// count, whose half second's worth a server that runs freely covers in about half a second also
// on a loaded machine (it runs real time), and one held up in each cycle in several seconds.
TEST_F(Jack, AStoppedRunWithNoDeviceOpenHoldsUpNoOtherClient) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  struct Case {
    const char* what;
    std::string opened;  // the port the run opens a device on and closes first; none when empty
  };
  const Case cases[] = {{"no device opened", ""},
                        {"a device opened and closed", peer.port("sink")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int to_run[2], from_run[2];
    ASSERT_EQ(pipe2(to_run, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_run, O_CLOEXEC), 0);
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_adddup2(&streams, to_run[0], 0);
    posix_spawn_file_actions_adddup2(&streams, from_run[1], 1);
    const char* argv[] = {JACK_IDLE_RUN, c.opened.empty() ? nullptr : c.opened.c_str(), nullptr};
    pid_t run = 0;
    const int spawned =
        posix_spawn(&run, JACK_IDLE_RUN, &streams, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&streams);
    close(to_run[0]);
    close(from_run[1]);
    ASSERT_EQ(spawned, 0);
    std::string said;
    char byte;
    while (said.find('\n') == std::string::npos && read(from_run[0], &byte, 1) == 1) said += byte;
    close(from_run[0]);
    EXPECT_EQ(said, "ready\n");
    const bool stopped = said == "ready\n" && stop_process(run);
    EXPECT_TRUE(stopped || said != "ready\n") << "the run does not stop";
    if (stopped) {
      jack_client_t* const client = peer.client();
      const jack_nframes_t half_second = jack_get_sample_rate(client) / 2;
      const jack_nframes_t from = jack_last_frame_time(client);
      const auto began = std::chrono::steady_clock::now();
      const bool covered = eventually([&] {
        return static_cast<jack_nframes_t>(jack_last_frame_time(client) - from) >= half_second;
      });
      const auto took = std::chrono::steady_clock::now() - began;
      EXPECT_TRUE(covered);
      EXPECT_LT(took, 2500ms) << "the server ran half a second of frames in "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms";
    }
    kill(run, SIGCONT);
    close(to_run[1]);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A JACK server of the test's own, `jackd -n NAME -d dummy` as with-jackd starts one, which the
// test stops by its pid and starts again under the same name, as a user restarts a server. Its
// clients find it while JACK_DEFAULT_SERVER names it (Jack::TearDown names with-jackd's again).
class OwnServer {
 public:
  OwnServer() : name_("vesmor-own-" + std::to_string(getpid())) {}
  ~OwnServer() { stop(SIGTERM); }
  bool running() const { return pid_ != 0; }
  pid_t pid() const { return pid_; }

  // Starts the server and waits until it lets a client in: false when it does not. A server
  // started `synchronous` waits for every client in each cycle; else it runs cycles without the
  // clients that are late.
  bool start(bool synchronous = true) {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    // The period and client timeout of with-jackd's server.
    const char* period = std::getenv("WITH_JACKD_PERIOD");
    const char* timeout = std::getenv("WITH_JACKD_TIMEOUT");
    std::vector<const char*> argv = {"jackd", "-R"};
    if (synchronous) argv.push_back("--sync");
    argv.insert(argv.end(), {"-n", name_.c_str()});
    if (timeout && *timeout) argv.insert(argv.end(), {"-t", timeout});
    argv.insert(argv.end(), {"-d", "dummy", "-r", "48000", "-p", period ? period : "256", nullptr});
    // The server ends with the test process, also when that is killed: the kernel sends it
    // SIGKILL once the thread that started it ends. Only calls safe after a fork of a process
    // with threads are made in the child.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);  // the test process ended before the line above
      const int quiet = ::open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execvp("jackd", const_cast<char**>(argv.data()));
      _exit(127);
    }
    if (pid_ < 0) {
      pid_ = 0;
      return false;
    }
    // jack_wait -c opens a client that never starts a server, in a process of its own: a client
    // of this process would share libjack's state of the process with the backend's. A loaded
    // machine can take many seconds to bring a server up: it is waited for while it runs, up to
    // the bound of a server's recovery.
    const std::string wait = "jack_wait -c -s " + name_ + " 2>/dev/null | grep -q '^running'";
    const auto deadline = std::chrono::steady_clock::now() + kServerRecovery;
    while (std::system(wait.c_str()) != 0) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Ends the server by `signal` and waits until it has ended; by SIGKILL when it has not ended
  // 10 s later (a server that hangs).
  void stop(int signal) {
    if (pid_ == 0) return;
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = 0;
  }

  // Whether the server answers a client of another process within 5 s: one that lists its ports.
  bool answers_another_client() const {
    const std::string list = "timeout 5 jack_lsp -s " + name_ + " >/dev/null 2>&1";
    return std::system(list.c_str()) == 0;
  }

 private:
  const std::string name_;
  pid_t pid_ = 0;
};

// The server goes away while ports are open: the failure hook hears it once, writes fail, the
// ports close and the listings are empty. The peer is a process of its own, as real peers are:
// a second client in the test's process would share libjack's locks of the process with the
// backend's, and libjack's cancel of a closing client's notification thread can leave one held.
// The server is the test's own: the tests after it in the same process find with-jackd's.
TEST_F(Jack, AServerThatGoesAwayFailsThePortsAndIsHeardOnce) {
  OwnServer server;
  ASSERT_TRUE(server.start());
  const std::string echo = "echo-" + test_name();
  Echo peer(echo);
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_TRUE(listed(Direction::in, echo + ":out"));
  std::mutex m;
  std::condition_variable heard;
  std::vector<std::string> failures;
  midi::set_failure_hook([&](std::string_view backend) {
    std::lock_guard lk(m);
    failures.emplace_back(backend);
    heard.notify_all();
  });
  ASSERT_NO_FATAL_FAILURE(open_pair(echo + ":out", echo + ":in", "dev0"));
  server.stop(SIGTERM);
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(heard.wait_for(lk, kPatience, [&] { return !failures.empty(); }));
  }
  EXPECT_EQ(out_->short_msg(0x403C90).error(), midi::io_error);
  EXPECT_TRUE(logged("the JACK server is gone"));
  in_.reset();
  out_.reset();
  EXPECT_TRUE(midi::port_names(Direction::in).empty());
  std::lock_guard lk(m);
  EXPECT_EQ(failures, std::vector<std::string>{"jack"});
}

TEST_F(Jack, NotesAndSystemExclusiveCrossThePortsBothWays) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_NO_FATAL_FAILURE(open_pair(peer.port("src"), peer.port("sink"), "dev0"));
  ASSERT_TRUE(graph_shows(peer, own_client, peer.ports(own_client)));

  // Real-time bytes inside system exclusive come first, as messages of their own; system
  // exclusive sent in pieces (one event each) arrives whole.
  const std::vector<Bytes> sent = {{0x90, 0x3C, 0x40}, {0xF0, 0x7D, 0x01, 0x02, 0xF7},
                                   {0xF0, 0x7D, 0xF8, 0x01, 0xF7}, {0xFE},
                                   {0xF0, 0x7D, 0x03},          {0x04, 0xF7}};
  const std::vector<Bytes> expected = {{0x90, 0x3C, 0x40}, {0xF0, 0x7D, 0x01, 0x02, 0xF7},
                                       {0xF8}, {0xF0, 0x7D, 0x01, 0xF7}, {0xFE},
                                       {0xF0, 0x7D, 0x03, 0x04, 0xF7}};
  for (const Bytes& bytes : sent) peer.send(bytes);
  ASSERT_TRUE(recorder_.wait_for(expected.size()));
  EXPECT_EQ(recorder_.messages(), expected);

  EXPECT_TRUE(out_->short_msg(0x413C90).ok());
  const Bytes sysex = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
  EXPECT_TRUE(out_->long_msg(sysex).ok());
  ASSERT_TRUE(peer.inbox.wait_for(2));
  EXPECT_EQ(peer.inbox.messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x41}, sysex}));
}

TEST_F(Jack, ALongMessageCrossesWholeOrIsRefusedWithAnError) {
  Echo echo("echo-" + test_name());
  ASSERT_TRUE(midi::choose("jack").ok());
  const std::string echo_in = "echo-" + test_name() + ":in", echo_out = "echo-" + test_name() + ":out";
  ASSERT_TRUE(listed(Direction::in, echo_out));
  ASSERT_NO_FATAL_FAILURE(open_pair(echo_out, echo_in, "dev1"));

  // The longest message the JACK output takes whole: the largest event a port's buffer holds.
  const std::size_t longest = out_->longest();
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(eventually([&] { return peer.longest_event() != 0; }));
  EXPECT_EQ(longest, peer.longest_event());
  Bytes sysex(longest, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  ASSERT_TRUE(out_->long_msg(sysex).ok());
  ASSERT_TRUE(recorder_.wait_for(1));
  EXPECT_EQ(recorder_.messages()[0], sysex);

  sysex.insert(sysex.begin() + 1, 0x11);
  EXPECT_EQ(out_->long_msg(sysex).error(), midi::io_error);
  EXPECT_TRUE(logged("longer than the port takes"));
  EXPECT_TRUE(out_->short_msg(0x403C90).ok());  // the port goes on
  ASSERT_TRUE(recorder_.wait_for(2));
  EXPECT_EQ(recorder_.messages()[1], (Bytes{0x90, 0x3C, 0x40}));
}

TEST_F(Jack, APeerThatQuitsFailsTheWritesAndTheClose) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_NO_FATAL_FAILURE(open_pair(peer.port("src"), peer.port("sink"), "dev0"));
  EXPECT_TRUE(out_->short_msg(0x403C90).ok());
  ASSERT_TRUE(peer.inbox.wait_for(1));

  peer.quit();
  EXPECT_EQ(out_->short_msg(0x403C90).error(), midi::io_error);
  EXPECT_TRUE(logged("write to a port that is gone"));
  EXPECT_TRUE(midi::port_names(Direction::in).empty());
  in_.reset();
  out_.reset();
}

TEST_F(Jack, OpensCheckIndexesAndAnInputOpenOnce) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  const int src = index_of(Direction::in, peer.port("src"));
  const int count = midi::port_names(Direction::in).size();
  Recorder r;
  auto first = midi::open_in(src, r);
  ASSERT_TRUE(first.status.ok());
  EXPECT_EQ(midi::open_in(src, r).status.error(), midi::device_already_allocated);
  // A bad id says what the listing the open took held.
  const std::size_t outputs = midi::port_names(Direction::out).size();
  const auto ports = [](std::size_t n, const char* side) {
    return std::string(midi::bad_device_id) + ": the JACK server lists " + std::to_string(n) +
           " " + side + " port" + (n == 1 ? "" : "s");
  };
  EXPECT_EQ(midi::open_in(count, r).status.error(), ports(count, "input"));
  EXPECT_EQ(midi::open_out(outputs).status.error(), ports(outputs, "output"));
  first.port.reset();
  EXPECT_TRUE(midi::open_in(src, r).status.ok());  // free again once closed
}

// Ports closed while messages flow through them: a process cycle of the port's client may be
// under way as it closes, and must never touch what the close frees. Threads that open a port,
// pass a burst of notes and close it at once, again and again, make that overlap likely within
// a few seconds; every note written before a close still reaches the peer, unless the server
// ran no cycle within a close's bound (a loaded machine), which the close reports, or the server
// counted it as dropped where it mixed the ports into the peer's input. An open that such a stall
// refused is tried again.
TEST_F(Jack, OutputsCloseSafelyWhileTheirMessagesFlow) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  const int sink = index_of(Direction::out, peer.port("sink"));
  constexpr int kThreads = 4, kBurst = 32;
  const auto until = std::chrono::steady_clock::now() + 3s;
  std::atomic<int> sent{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string device = "dev" + std::to_string(t);
      while (std::chrono::steady_clock::now() < until) {
        auto out = open_through_stalls([&] { return midi::open_out(sink, device); });
        if (!out.port) {
          ++failures;
          ADD_FAILURE() << device << ": " << out.status.error() << "\n" << log_text();
          return;
        }
        for (int i = 0; i < kBurst; ++i)
          if (out.port->short_msg(0x403C90).ok()) ++sent;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  if (!logged("closed before the server took what was written") && !server_stalled()) {
    // Four ports feed one input: the server mixes their events into its buffer, and drops, with a
    // count, what does not fit there. Every other note must arrive.
    const auto accounted = [&] { return peer.inbox.size() + peer.lost_by_server(); };
    EXPECT_TRUE(eventually([&] { return accounted() >= static_cast<std::size_t>(sent.load()); }));
    EXPECT_EQ(accounted(), static_cast<std::size_t>(sent.load()))
        << "lost by the server: " << peer.lost_by_server() << "\n" << log_text();
  }
  EXPECT_TRUE(graph_shows(peer, own_client, {}));
}

// Devices closed together leave the graph once no open took their ports back, and a device that
// stays open loses no note meanwhile: a port still connected as it is unregistered makes the peer
// that mixes it into its input drop every event of that cycle on that input, other ports' too.
TEST_F(Jack, ClosedDevicesLeaveTheGraphWithoutCostingAnotherDeviceANote) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  const int sink = index_of(Direction::out, peer.port("sink"));
  auto keep = open_through_stalls([&] { return midi::open_out(sink, "keep"); });
  ASSERT_TRUE(keep.port) << keep.status.error() << "\n" << log_text();
  std::atomic<bool> sending{true};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (sending.load()) {
      if (keep.port->short_msg(0x403C90).ok()) ++sent;
      std::this_thread::sleep_for(2ms);
    }
  });
  constexpr int kRounds = 5, kDevices = 40;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<midi::OutputPort>> outs;
    for (int k = 0; k < kDevices; ++k) {
      auto out = open_through_stalls(
          [&] { return midi::open_out(sink, "dev" + std::to_string(k)); });
      EXPECT_TRUE(out.port) << out.status.error() << "\n" << log_text();
      outs.push_back(std::move(out.port));
    }
    outs.clear();
    // A client replaced meanwhile (the server answered a request late) keeps the ports of the
    // devices closed on it until its last device, `keep`, closes: then the current client's
    // ports are the ones that leave.
    jack::Client* const current = current_client();
    ASSERT_TRUE(current);
    const std::string name = jack_get_client_name(current->get());
    if (name == own_client)
      EXPECT_TRUE(graph_shows(peer, own_client, {own_client + ":keep out"})) << log_text();
    else
      EXPECT_TRUE(graph_shows(peer, name + ":", {})) << log_text();
  }
  sending.store(false);
  sender.join();
  EXPECT_FALSE(logged("invalid source buffer")) << log_text();
  if (!server_stalled()) {
    const auto accounted = [&] { return peer.inbox.size() + peer.lost_by_server(); };
    EXPECT_TRUE(eventually([&] { return accounted() >= static_cast<std::size_t>(sent.load()); }));
    EXPECT_EQ(accounted(), static_cast<std::size_t>(sent.load()))
        << "lost by the server: " << peer.lost_by_server() << "\n" << log_text();
  }
}

// Stops the JACK server `server` until destroyed, then lets it go on. A test goes on once the
// server is stopped: the signal takes effect only once each of its threads has seen it.
class StoppedServer {
 public:
  explicit StoppedServer(pid_t server) : server_(server) { stopped_ = stop_process(server_); }
  ~StoppedServer() { go_on(); }
  bool stopped() const { return stopped_; }
  void go_on() {
    kill(server_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t server_;
  bool stopped_ = false;
};

// Closes the server does not answer (here it is stopped) return all the same, within a bound,
// whatever the devices hold: no request is made once the server runs no process cycle, which
// is reported; the client stays, the listings are empty and opens fail, saying why, until the
// server goes on. The peers are processes of their own, as real peers are.
TEST_F(Jack, ACloseTheServerDoesNotAnswerReturnsAndIsReported) {
  const char* pid = std::getenv("WITH_JACKD_PID");
  if (!pid) GTEST_SKIP() << "runs under vesmor/tests/with-jackd";
  // A close gives the server a second to run a cycle and a request two seconds to be answered.
  constexpr auto kCloseBound = 10s;
  struct Case {
    const char* what;
    int devices;
    bool in, out;
  };
  const Case cases[] = {{"an input", 1, true, false},
                        {"an output", 1, false, true},
                        {"an input and an output", 1, true, true},
                        {"two devices with both", 2, true, true}};
  const std::string echo = "echo-" + test_name() + "-";
  Echo first(echo + "0"), second(echo + "1");
  ASSERT_TRUE(midi::choose("jack").ok());
  struct Device {
    Recorder recorder;
    std::unique_ptr<midi::InputPort> in;
    std::unique_ptr<midi::OutputPort> out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(listed(Direction::in, echo + "0:out") && listed(Direction::in, echo + "1:out"));
    {
      std::lock_guard lk(log_m_);
      log_.clear();
    }
    Device devices[2];
    // The opens are this case's setup. A server that the case before stopped and let go on may,
    // on a loaded machine, run no cycle for a second more, and an open in that second fails as
    // a stall: each open is tried again until the server takes it, within kPatience.
    const auto opened = [](auto open, auto& port) {
      std::string errors;
      const bool done = eventually([&] {
        auto result = open();
        if (!result.port) errors += result.status.error() + "\n";
        port = std::move(result.port);
        return port != nullptr;
      });
      if (!done) ADD_FAILURE() << errors;
      return done;
    };
    for (int d = 0; d < c.devices; ++d) {
      const std::string peer = echo + std::to_string(d), name = "dev" + std::to_string(d);
      Device& device = devices[d];
      if (c.in) {
        ASSERT_TRUE(opened(
            [&] {
              return midi::open_in(index_of(Direction::in, peer + ":out"), device.recorder, name);
            },
            device.in))
            << log_text();
        device.in->start();
      }
      if (c.out) {
        ASSERT_TRUE(opened(
            [&] { return midi::open_out(index_of(Direction::out, peer + ":in"), name); },
            device.out))
            << log_text();
      }
    }
    StoppedServer server(std::atoi(pid));
    ASSERT_TRUE(server.stopped());
    // Each device closes as the runtime closes one: its input, then its output.
    const auto close = [&](auto& port, const char* which) {
      if (!port) return;
      auto closing = std::async(std::launch::async, [&port] { port.reset(); });
      if (closing.wait_for(kCloseBound) != std::future_status::ready) {
        ADD_FAILURE() << "the close of " << which << " has not returned after "
                      << kCloseBound.count() << " s\n"
                      << log_text();
        server.go_on();  // the close ends once its request is answered
      }
    };
    for (int d = 0; d < c.devices; ++d) {
      close(devices[d].in, "an input");
      close(devices[d].out, "an output");
    }
    // The client stays. An open fails: the client saw the server run no cycle for a second and
    // makes no request, or a request it made as the server stopped (on a busy machine the
    // closes may not have seen the stop) went unanswered, and it makes no more. Either way the
    // listings are empty from then on.
    const std::string refused = midi::open_out(0, "dev0").status.error();
    if (logged("no more requests are made")) {
      EXPECT_NE(refused.find(jack::server_silent), std::string::npos) << refused << log_text();
    } else {
      EXPECT_TRUE(logged("no request is made until it runs one")) << log_text();
      EXPECT_EQ(refused, jack::no_cycles) << log_text();
    }
    EXPECT_TRUE(midi::port_names(Direction::out).empty()) << log_text();
  }
  EXPECT_TRUE(listed(Direction::in, echo + "0:out")) << log_text();
}

// A request made after the server went away, before the client heard of it: libjack's write to
// the server's closed socket fails, and the request with it; the process lives on, whatever its
// own SIGPIPE disposition (here the default one, which ends it). The client's notification
// thread, which would hear of the server's end, is held in its connection callback meanwhile,
// so that the request meets the closed socket every time.
TEST_F(Jack, ARequestMadeAsTheServerGoesFailsWithoutEndingTheProcess) {
  // SIGPIPE's default action, not blocked on this thread (whose mask the backend's threads
  // inherit), until the test ends, whatever the process was started with.
  struct DefaultPipeSignal {
    DefaultPipeSignal() {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_UNBLOCK, &pipe, &mask);
      action = signal(SIGPIPE, SIG_DFL);
    }
    ~DefaultPipeSignal() {
      signal(SIGPIPE, action);
      pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
    sigset_t mask;
    sighandler_t action;
  } default_pipe_signal;
  OwnServer server;
  ASSERT_TRUE(server.start());
  const char* failure = nullptr;
  std::unique_ptr<jack::Client> client = jack::Client::open(failure);
  ASSERT_TRUE(client) << failure;
  jack_port_t* in = client->register_port("pipe in", JackPortIsInput, "");
  jack_port_t* out = client->register_port("pipe out", JackPortIsOutput, "");
  ASSERT_TRUE(in && out) << log_text();
  const std::string from = jack_port_name(out), to = jack_port_name(in);
  {
    std::lock_guard held(jack::RealTimeProbe::changes(*client));
    // The connection's notification now waits for the lock, and with it every later one.
    ASSERT_TRUE(client->connect(from, to)) << log_text();
    server.stop(SIGKILL);
    for (int round = 0; round < 3; ++round) {
      const char* why = nullptr;
      EXPECT_FALSE(client->connect(from, to, &why));
      // Not refused: the server went away.
      EXPECT_STRNE(why, jack::server_refused);
    }
  }
  EXPECT_TRUE(eventually([&] { return client->gone(); }));
  jack::Client::close(std::move(client));
}

// A device closed by the server's end opens again once a server of that name runs again, on a
// client that runs cycles: what its peer sends reaches its input, and what it writes reaches
// the peer. Restarted a few times, with ports open, as a user restarts a server.
TEST_F(Jack, PortsOpenedAgainAfterTheServerRestartsCarryMessages) {
  // How the server ends, and whether the ports close before it starts again or after.
  struct Way {
    int signal;
    bool close_first;
  };
  const Way ways[] = {{SIGTERM, true}, {SIGTERM, false}, {SIGKILL, true}, {SIGKILL, false}};
  constexpr int kRestarts = 12;
  OwnServer server;
  ASSERT_TRUE(midi::choose("jack").ok());
  std::atomic<int> failures{0};
  midi::set_failure_hook([&](std::string_view) { failures.fetch_add(1); });
  const std::string echo = "echo-" + test_name();
  const Bytes note = {0x90, 0x3C, 0x40};
  for (int round = 0; round < kRestarts; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!server.running()) {
      ASSERT_TRUE(server.start());
    }
    Echo peer(echo);
    ASSERT_TRUE(listed(Direction::in, echo + ":out")) << log_text();
    ASSERT_NO_FATAL_FAILURE(open_pair(echo + ":out", echo + ":in", "dev0"));
    const std::size_t before = recorder_.size();
    ASSERT_TRUE(out_->short_msg(0x403C90).ok());
    ASSERT_TRUE(recorder_.wait_for(before + 1)) << log_text();
    EXPECT_EQ(recorder_.messages().back(), note);
    const Way& way = ways[round % std::size(ways)];
    server.stop(way.signal);
    ASSERT_TRUE(eventually([&] { return failures.load() == round + 1; })) << log_text();
    if (!way.close_first) {
      ASSERT_TRUE(server.start());
    }
    in_.reset();
    out_.reset();
  }
}

// Another JACK program stopped for a while (Ctrl-Z) as devices close: the server goes on with
// its cycles (it runs asynchronously, and the program is connected to nothing) but waits for
// the program's answers to the notifications that each change of the graph brings, and leaves
// the close's requests unanswered meanwhile. Once the program goes on and the server answers
// other clients again, devices open again and carry messages, while a device opened before
// stays open: a client whose request stays unanswered is replaced. The peers are processes of
// their own, so that nothing of the test waits on the server without a bound. A server that
// itself answers no client for the whole wait is told apart, by a client of another process,
// and the test says so instead of failing.
TEST_F(Jack, DevicesOpenAgainOnceAStoppedProgramGoesOn) {
  OwnServer server;
  ASSERT_TRUE(server.start(false));
  const std::string peer = "echo-" + test_name(), bystander = peer + "-stopped";
  Echo echo(peer), stopped(bystander);
  ASSERT_NE(echo.pid(), 0);
  ASSERT_NE(stopped.pid(), 0);
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_TRUE(listed(Direction::in, peer + ":out") && listed(Direction::in, bystander + ":out"))
      << log_text();
  // A device that stays open keeps ports on the client, so that dev0's ports are given up one
  // by one.
  auto keep = open_through_stalls(
      [&] { return midi::open_out(index_of(Direction::out, peer + ":in"), "keep"); });
  ASSERT_TRUE(keep.port) << keep.status.error() << "\n" << log_text();
  ASSERT_NO_FATAL_FAILURE(open_pair(peer + ":out", peer + ":in", "dev0"));
  ASSERT_TRUE(stop_process(stopped.pid()));
  std::thread resume([&] {
    std::this_thread::sleep_for(3s);
    kill(stopped.pid(), SIGCONT);
  });
  in_.reset();
  out_.reset();
  resume.join();
  const auto deadline = std::chrono::steady_clock::now() + kServerRecovery;
  std::string errors;
  for (;;) {
    auto in = midi::open_in(index_of(Direction::in, peer + ":out"), recorder_, "dev0");
    auto out = midi::open_out(index_of(Direction::out, peer + ":in"), "dev0");
    if (in.port && out.port) {
      in_ = std::move(in.port);
      out_ = std::move(out.port);
      break;
    }
    errors = in.status.error() + " / " + out.status.error();
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!server.answers_another_client()) {
        GTEST_SKIP() << "the JACK server answers no client, of this process or another, "
                     << kServerRecovery.count() << " s after the stopped program went on: "
                     << "the server itself stalls\n" << errors << "\n" << log_text();
      }
      FAIL() << "the server answers another client, and devices do not open: " << errors << "\n"
             << log_text();
    }
    std::this_thread::sleep_for(50ms);
  }
  in_->start();
  // What dev0 writes comes back through the peer.
  ASSERT_TRUE(out_->short_msg(0x403C90).ok());
  EXPECT_TRUE(recorder_.wait_for(1)) << log_text();
  EXPECT_TRUE(keep.port->short_msg(0x403C90).ok());
}

void Jack::open_beside_a_deaf_client(const std::string& peer,
                                     std::unique_ptr<midi::OutputPort>& keep, jack::Client*& deaf,
                                     std::shared_future<void> answer) {
  ASSERT_TRUE(listed(Direction::in, peer + ":out")) << log_text();
  auto opened = midi::open_out(index_of(Direction::out, peer + ":in"), "keep");
  ASSERT_TRUE(opened.port) << opened.status.error() << "\n" << log_text();
  keep = std::move(opened.port);
  deaf = current_client();
  ASSERT_TRUE(deaf);
  jack::RealTimeProbe::deafen(*deaf, std::move(answer));
  // The client is replaced once the server is seen running cycles, which on a busy machine may
  // take more than one try.
  std::string errors;
  const bool opened_pair = eventually([&] {
    auto in = midi::open_in(index_of(Direction::in, peer + ":out"), recorder_, "dev0");
    auto out = midi::open_out(index_of(Direction::out, peer + ":in"), "dev0");
    if (!in.port || !out.port) {
      errors = in.status.error() + " / " + out.status.error();
      return false;
    }
    in_ = std::move(in.port);
    out_ = std::move(out.port);
    return true;
  });
  ASSERT_TRUE(opened_pair) << errors << "\n" << log_text();
  in_->start();
  EXPECT_NE(current_client(), deaf);
}

// The server may lose a request for good, and answer other clients all the same (a server
// stalled by a client that was stopped has been seen to). The client that made it can make no
// other: opens are then made on a new client, while a device opened before stays open on the
// old one; once that closes, the old client goes, closed when the request was answered
// meanwhile, else left open, idle, until the process ends. Here the request is left unanswered
// by the test, and answered (or not) before the device kept closes. The test's own server
// goes with the client left open.
TEST_F(Jack, AClientThatLeftARequestUnansweredIsReplaced) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered before the device kept closes" : "never answered");
    midi::reset();
    record_log();
    OwnServer server;
    ASSERT_TRUE(server.start());
    const std::string peer = "echo-" + test_name();
    Echo echo(peer);
    ASSERT_TRUE(midi::choose("jack").ok());
    std::unique_ptr<midi::OutputPort> keep;
    jack::Client* deaf = nullptr;
    std::promise<void> answer;
    ASSERT_NO_FATAL_FAILURE(
        open_beside_a_deaf_client(peer, keep, deaf, answer.get_future().share()));
    const std::size_t before = recorder_.size();
    ASSERT_TRUE(out_->short_msg(0x403C90).ok());
    EXPECT_TRUE(recorder_.wait_for(before + 1)) << log_text();
    EXPECT_TRUE(keep->short_msg(0x403C90).ok());
    if (answered) {
      answer.set_value();
      ASSERT_TRUE(eventually([&] { return jack::RealTimeProbe::answered(*deaf); }));
    }
    keep.reset();
    EXPECT_EQ(logged("left open, idle, until the process ends"), !answered) << log_text();
    in_.reset();
    out_.reset();
    if (!answered) answer.set_value();
  }
}

// A replaced client makes no request once another took its place: a device closed on it while
// another device keeps it leaves its port there, registered and silent (a request answered late
// again would leave the client open for good), and the old client closes, its ports with it,
// once its last device closes.
TEST_F(Jack, AReplacedClientsPortsLeaveTheGraphWithItsLastDevice) {
  Peer viewer;
  ASSERT_TRUE(viewer.up());
  const std::string peer = "echo-" + test_name();
  Echo echo(peer);
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_TRUE(listed(Direction::in, peer + ":out")) << log_text();
  auto leaving = midi::open_out(index_of(Direction::out, peer + ":in"), "leaving");
  ASSERT_TRUE(leaving.port) << leaving.status.error() << "\n" << log_text();
  std::unique_ptr<midi::OutputPort> keep;
  jack::Client* deaf = nullptr;
  std::promise<void> answer;
  ASSERT_NO_FATAL_FAILURE(open_beside_a_deaf_client(peer, keep, deaf, answer.get_future().share()));
  const std::string old_client = std::string(jack_get_client_name(deaf->get())) + ":";
  answer.set_value();
  ASSERT_TRUE(eventually([&] { return jack::RealTimeProbe::answered(*deaf); }));
  leaving.port.reset();
  keep.reset();
  EXPECT_TRUE(graph_shows(viewer, old_client, {})) << log_text();
}

// A client replaced while a device stays open on it, when the server then goes and a server of
// that name starts again: libjack closes and frees, at the next open, every client left from
// the server that went, so the backend opens none while a port of one is open: the opens fail,
// saying that the server is gone, until the device kept closes; then they carry messages again,
// and the process lives on.
TEST_F(Jack, AReplacedClientOutlivesAServerRestart) {
  OwnServer server;
  ASSERT_TRUE(server.start());
  const std::string peer = "echo-" + test_name();
  std::optional<Echo> echo(std::in_place, peer);
  ASSERT_TRUE(midi::choose("jack").ok());
  std::atomic<int> failures{0};
  midi::set_failure_hook([&](std::string_view) { failures.fetch_add(1); });
  std::unique_ptr<midi::OutputPort> keep;
  jack::Client* deaf = nullptr;
  std::promise<void> answer;
  ASSERT_NO_FATAL_FAILURE(open_beside_a_deaf_client(peer, keep, deaf, answer.get_future().share()));
  echo.reset();
  server.stop(SIGKILL);
  ASSERT_TRUE(server.start());
  echo.emplace(peer);
  // Both clients had ports open, and both hear of the server's end.
  ASSERT_TRUE(eventually([&] { return failures.load() == 2; })) << log_text();
  answer.set_value();
  in_.reset();
  out_.reset();
  const auto refused = midi::open_out(0, "dev0");
  EXPECT_FALSE(refused.port);
  EXPECT_NE(refused.status.error().find(jack::server_gone), std::string::npos)
      << refused.status.error() << "\n" << log_text();
  keep.reset();
  ASSERT_TRUE(listed(Direction::in, peer + ":out")) << log_text();
  ASSERT_NO_FATAL_FAILURE(open_pair(peer + ":out", peer + ":in", "dev0"));
  const std::size_t before = recorder_.size();
  ASSERT_TRUE(out_->short_msg(0x403C90).ok());
  EXPECT_TRUE(recorder_.wait_for(before + 1)) << log_text();
}

// The client kept without devices goes with a server that goes away, which fails no device:
// the layer's failure hook hears nothing. Once a server runs again, the listings find its ports.
TEST_F(Jack, AServerThatGoesAwayWhileNoDeviceIsOpenFailsNothing) {
  OwnServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(midi::choose("jack").ok());
  std::atomic<int> failures{0};
  midi::set_failure_hook([&](std::string_view) { failures.fetch_add(1); });
  jack::Client* client = current_client();
  ASSERT_TRUE(client);
  server.stop(SIGTERM);
  EXPECT_TRUE(eventually([&] { return client->gone(); })) << log_text();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(server.start());
  const std::string peer = "echo-" + test_name();
  Echo echo(peer);
  EXPECT_TRUE(listed(Direction::in, peer + ":out")) << log_text();
}

// An open of a client that the server does not answer in time is left behind; the client it
// makes once the server answers is the next open's, not closed: a close cancels the thread of
// a client that handles the server's notifications, which a new client's may be doing with a
// lock of the whole process held.
TEST_F(Jack, TheClientOfAnOpenLeftBehindIsTheNextOpens) {
  OwnServer server;
  ASSERT_TRUE(server.start());
  {
    StoppedServer stopped(server.pid());
    ASSERT_TRUE(stopped.stopped());
    ASSERT_TRUE(midi::choose("jack").ok());
    EXPECT_FALSE(midi::backend_status().ok());
    EXPECT_TRUE(logged("the open is left behind")) << log_text();
  }
  const auto chosen = [&] {
    midi::reset();
    record_log();
    return midi::choose("jack").ok() && midi::backend_status().ok();
  };
  ASSERT_TRUE(eventually(chosen)) << log_text();
  EXPECT_TRUE(logged("the client whose open was left behind is taken")) << log_text();
  const std::string peer = "echo-" + test_name();
  Echo echo(peer);
  EXPECT_TRUE(listed(Direction::in, peer + ":out")) << log_text();
}

// The client kept without devices costs the end of a run nothing when the server is stopped:
// its close is not waited for, and once the server goes on, it returns and clients open again.
TEST_F(Jack, AStoppedServerDoesNotLengthenTheEndOfARunWithoutDevices) {
  // A close waits at most a second for a cycle of the server; a close it answers, five.
  constexpr auto kEndBound = 3s;
  OwnServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_TRUE(midi::backend_status().ok()) << log_text();
  {
    StoppedServer stopped(server.pid());
    ASSERT_TRUE(stopped.stopped());
    const auto began = std::chrono::steady_clock::now();
    midi::reset();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, kEndBound) << log_text();
  }
  EXPECT_TRUE(eventually([&] {
    midi::reset();
    return midi::choose("jack").ok() && midi::backend_status().ok();
  }));
}

// Hides the process's threads from the backend (as where /proc is hidden) while it lives: a
// client opened meanwhile unregisters no port.
struct HiddenTasks {
  HiddenTasks() { jack::task_folder = "/nonexistent/task"; }
  ~HiddenTasks() { jack::task_folder = was; }
  std::string was = jack::task_folder;
};

// Where the process's threads cannot be watched (/proc hidden, or another PID namespace's, or no
// descriptor left to read it), no closed port is unregistered, and the notification thread is
// never held: each is kept, disconnected, and the next device to open takes it under its own
// name. Ports do not pile up however many devices open in turn, under the same name or new ones.
// So when the threads can no longer be watched once the client is open, too.
TEST_F(Jack, ClosedPortsAreKeptWhereThreadsCannotBeWatched) {
  Peer peer, other("-other");
  ASSERT_TRUE(peer.up() && other.up());
  for (const bool hidden_at_open : {true, false}) {
    SCOPED_TRACE(hidden_at_open ? "hidden as the client opens" : "hidden once it is open");
    midi::reset();
    record_log();
    std::optional<HiddenTasks> hidden;
    if (hidden_at_open) hidden.emplace();
    ASSERT_TRUE(midi::choose("jack").ok());
    auto keeping = open_through_stalls(
        [&] { return midi::open_out(index_of(Direction::out, other.port("sink")), "keep"); });
    ASSERT_TRUE(keeping.port) << keeping.status.error() << "\n" << log_text();
    if (!hidden_at_open) hidden.emplace();
    const std::string kept = own_client + ":keep out";
    const int src = index_of(Direction::in, peer.port("src"));
    Recorder r;
    std::string last;
    for (int k = 0; k < 40; ++k) {
      // Every other open is of dev0 again.
      last = k % 2 ? "dev" + std::to_string(k) : "dev0";
      SCOPED_TRACE(last);
      auto in = open_through_stalls([&] { return midi::open_in(src, r, last); });
      ASSERT_TRUE(in.port) << in.status.error() << "\n" << log_text();
      in.port->start();
      EXPECT_TRUE(graph_shows(peer, own_client, {kept, own_client + ":" + last + " in"}));
      ASSERT_TRUE(eventually([&] {
        jack_port_t* port =
            jack_port_by_name(peer.client(), (own_client + ":" + last + " in").c_str());
        return port && jack_port_connected_to(port, peer.port("src").c_str());
      }));
    }
    EXPECT_FALSE(logged("not held in time")) << log_text();
  }
}

// A kept port taken by an open is the one of the open's name when there is one; another is
// renamed only to a name no port has: the server would rename it all the same, and connect the
// open's port by name to either of the two. The port the open gets carries its connection.
TEST_F(Jack, AKeptPortTakesOnlyANameNoOtherPortHas) {
  HiddenTasks hidden;  // closed ports are kept, and any kept port of the direction serves
  struct Case {
    const char* what;
    std::vector<std::string> retired;  // in the order they retire; the others stay open
  };
  const Case cases[] = {
      {"both kept, the other first", {"dev7 out", "dev5 out"}},
      {"the name's port open", {"dev7 out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* failure = nullptr;
    std::unique_ptr<jack::Client> client = jack::Client::open(failure);
    ASSERT_TRUE(client) << failure;
    jack_port_t* sink = client->register_port("sink in", JackPortIsInput, "");
    jack_port_t* dev5 = client->register_port("dev5 out", JackPortIsOutput, "");
    jack_port_t* dev7 = client->register_port("dev7 out", JackPortIsOutput, "");
    ASSERT_TRUE(sink && dev5 && dev7) << log_text();
    for (const std::string& name : c.retired)
      client->retire(name == "dev5 out" ? dev5 : dev7, "");
    ASSERT_TRUE(eventually([&] { return jack::RealTimeProbe::kept(*client) == c.retired.size(); }))
        << log_text();
    jack_port_t* opened = client->register_port("dev5 out", JackPortIsOutput, "");
    ASSERT_TRUE(opened) << log_text();
    if (c.retired.size() == 2) {
      EXPECT_EQ(opened, dev5);
    }
    const std::string own = "^" + std::string(jack_get_client_name(client->get())) + ":";
    const char** ports = jack_get_ports(client->get(), own.c_str(), nullptr, 0);
    std::multiset<std::string> names;
    for (const char** p = ports; p && *p; ++p) names.insert(*p);
    jack_free(ports);
    for (const std::string& name : names) EXPECT_EQ(names.count(name), 1u) << name;
    ASSERT_TRUE(client->connect(jack_port_name(opened), jack_port_name(sink))) << log_text();
    EXPECT_TRUE(eventually([&] { return jack_port_connected(opened) == 1; }));
    jack::Client::close(std::move(client));
  }
}

// A reader of outputs, "stopper-<test>:sink", that stops the server (SIGSTOP) in the first
// cycle it reads an event in, and lets it go on when told or when it quits.
class StoppingReader {
 public:
  explicit StoppingReader(pid_t server) : server_(server) {
    client_ = jack_client_open(("stopper-" + test_name()).c_str(),
                               JackOptions(JackNoStartServer | JackUseExactName), nullptr);
    if (!client_) return;
    sink_ = jack_port_register(client_, "sink", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &StoppingReader::process, this);
    jack_activate(client_);
  }
  ~StoppingReader() {
    go_on();
    if (client_) jack_client_close(client_);
  }
  bool up() const { return sink_ != nullptr; }
  std::string sink() const { return std::string(jack_get_client_name(client_)) + ":sink"; }
  bool stopped() const { return stopped_.load(); }
  void go_on() {
    if (stopped_.load() && !went_on_.exchange(true)) kill(server_, SIGCONT);
  }
  std::uint64_t events() const { return events_.load(); }
  std::uint64_t cycles() const { return cycles_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto& reader = *static_cast<StoppingReader*>(self);
    jack::cycle_begins();
    const jack_nframes_t count = jack_midi_get_event_count(jack_port_get_buffer(reader.sink_, frames));
    reader.events_.fetch_add(count);
    if (count != 0 && !reader.stopped_.exchange(true)) kill(reader.server_, SIGSTOP);
    reader.cycles_.fetch_add(1);
    jack::cycle_ends();
    return 0;
  }

  const pid_t server_;
  jack_client_t* client_ = nullptr;
  jack_port_t* sink_ = nullptr;
  std::atomic<std::uint64_t> events_{0}, cycles_{0};
  std::atomic<bool> stopped_{false}, went_on_{false};
};

// A device closed while the server is stopped, right after the cycle that wrote its last
// message, leaves its port registered and still connected until the server answers again: the
// port's buffer is cleared from the next cycle on, and the peer reads the message once, not
// again in every cycle.
TEST_F(Jack, AnOutputClosedInAStallCarriesNothingAfter) {
  const char* pid = std::getenv("WITH_JACKD_PID");
  if (!pid) GTEST_SKIP() << "runs under vesmor/tests/with-jackd";
  StoppingReader reader(static_cast<pid_t>(std::atoi(pid)));
  ASSERT_TRUE(reader.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  const auto open = [&](const char* device) {
    return open_through_stalls(
        [&] { return midi::open_out(index_of(Direction::out, reader.sink()), device); });
  };
  auto keep = open("keep");  // the client stays open, and the closed port registered
  auto dev = open("dev");
  ASSERT_TRUE(keep.port && dev.port) << log_text();
  ASSERT_TRUE(dev.port->short_msg(0x7F3C90).ok());
  ASSERT_TRUE(eventually([&] { return reader.stopped(); }));
  dev.port.reset();
  reader.go_on();
  const std::uint64_t cycles = reader.cycles();
  ASSERT_TRUE(eventually([&] { return reader.cycles() >= cycles + 20; }));
  EXPECT_EQ(reader.events(), 1u) << log_text();
}

// A server that stops once a port is retired leaves the port's disconnection, which comes before
// its unregistering, unanswered: the port stays registered, traced with that reason, and no
// request follows on the client while the server does not answer, since libjack would write it
// on the socket the unanswered one holds. A later registration is refused at once for the same
// reason. Once the server answers again (a busy machine holds it up so too), the port leaves
// the graph.
TEST_F(Jack, APortTheStoppedServerDoesNotUnregisterLeavesTheGraphOnceItAnswers) {
  OwnServer server;
  ASSERT_TRUE(server.start());
  const char* failure = nullptr;
  std::unique_ptr<jack::Client> client = jack::Client::open(failure);
  ASSERT_TRUE(client) << failure;
  jack_port_t* out = client->register_port("stall out", JackPortIsOutput, "");
  jack_port_t* in = client->register_port("stall in", JackPortIsInput, "");
  ASSERT_TRUE(out && in) << log_text();
  ASSERT_TRUE(client->connect(jack_port_name(out), jack_port_name(in))) << log_text();
  {
    client->retire(out, jack_port_name(in));
    StoppedServer stopped(server.pid());
    ASSERT_TRUE(stopped.stopped());
    ASSERT_TRUE(eventually([&] { return logged("a closed port stays registered"); })) << log_text();
    const char* why = nullptr;
    EXPECT_FALSE(client->register_port("after", JackPortIsOutput, "", &why));
    EXPECT_STREQ(why, jack::server_silent);
    EXPECT_TRUE(logged("a closed port stays registered until the server answers: " +
                       std::string(jack::server_silent)))
        << log_text();
    EXPECT_FALSE(logged("not held in time")) << log_text();
    EXPECT_EQ(times_logged("the server does not answer a request"), 1u) << log_text();
  }
  const std::string own = "^" + std::string(jack_get_client_name(client->get())) + ":";
  const auto ports = [&] {
    std::set<std::string> names;
    const char** found = jack_get_ports(client->get(), own.c_str(), nullptr, 0);
    for (const char** p = found; p && *p; ++p) names.insert(*p);
    jack_free(found);
    return names;
  };
  const std::set<std::string> left{jack_port_name(in)};
  EXPECT_TRUE(eventually([&] { return ports() == left; })) << log_text();
  // The server runs the client's cycles again: the close is waited for, and ends before the
  // server does.
  EXPECT_TRUE(eventually([&] { return client->runs_cycles(); })) << log_text();
  jack::Client::close(std::move(client));
}

// An open that takes a retired port under another name, when the server stops before it
// answers the rename, fails with that reason: the port, kept, is not renamed again by a second
// request on the client the first left unanswered.
TEST_F(Jack, AnOpenWhoseRenameGoesUnansweredMakesNoSecondRequest) {
  HiddenTasks hidden;  // any retired port of the direction serves, renamed
  OwnServer server;
  ASSERT_TRUE(server.start());
  const char* failure = nullptr;
  std::unique_ptr<jack::Client> client = jack::Client::open(failure);
  ASSERT_TRUE(client) << failure;
  jack_port_t* first = client->register_port("first", JackPortIsOutput, "");
  ASSERT_TRUE(first) << log_text();
  {
    client->retire(first, "");
    StoppedServer stopped(server.pid());
    ASSERT_TRUE(stopped.stopped());
    const char* why = nullptr;
    EXPECT_FALSE(client->register_port("second", JackPortIsOutput, "", &why));
    EXPECT_STREQ(why, jack::server_silent);
    EXPECT_EQ(times_logged("the server does not answer a request"), 1u) << log_text();
  }
  // The server runs the client's cycles again: the close is waited for, and ends before the
  // server does.
  EXPECT_TRUE(eventually([&] { return client->runs_cycles(); })) << log_text();
  jack::Client::close(std::move(client));
}

// A registration the server answers only once the open gave up on it makes a port all the same:
// the port is kept, like a closed one, and the next open of its name takes it; no port is left
// that nothing serves.
TEST_F(Jack, APortRegisteredAfterTheOpenGaveUpIsKept) {
  OwnServer server;
  ASSERT_TRUE(server.start());
  const char* failure = nullptr;
  std::unique_ptr<jack::Client> client = jack::Client::open(failure);
  ASSERT_TRUE(client) << failure;
  ASSERT_TRUE(client->register_port("first", JackPortIsOutput, "")) << log_text();
  {
    StoppedServer stopped(server.pid());
    ASSERT_TRUE(stopped.stopped());
    const char* why = nullptr;
    EXPECT_FALSE(client->register_port("second", JackPortIsOutput, "", &why));
    EXPECT_STREQ(why, jack::server_silent);
  }
  jack_port_t* second = nullptr;
  EXPECT_TRUE(eventually(
      [&] { return (second = client->register_port("second", JackPortIsOutput, "")) != nullptr; }))
      << log_text();
  if (second) {
    EXPECT_STREQ(jack_port_short_name(second), "second");
  }
  const std::string own = "^" + std::string(jack_get_client_name(client->get())) + ":";
  const char** ports = jack_get_ports(client->get(), own.c_str(), nullptr, 0);
  std::size_t count = 0;
  for (const char** p = ports; p && *p; ++p) ++count;
  jack_free(ports);
  EXPECT_EQ(count, 2u);
  // The server runs the client's cycles again: the close is waited for, and ends before the
  // server does.
  EXPECT_TRUE(eventually([&] { return client->runs_cycles(); })) << log_text();
  jack::Client::close(std::move(client));
}

// A server that stops once it took the client's open, before it answers the activation the
// first port brings about, does not answer: that is what the failed registration says, not that
// the server refused the client. Once the server goes on and grants the activation, the client,
// with no port in use, is inactive again: it takes no part in the server's cycles. Then it
// registers ports again, and runs cycles for them: also a port registered as soon as the late
// answer is seen, while the server answers the deactivation late, since the answer is seen only
// once the activation is undone.
TEST_F(Jack, AnActivationLeftUnansweredSaysTheServerDoesNotAnswer) {
  for (const bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "a port registered as soon as the answer is seen" : "left idle");
    OwnServer server;
    ASSERT_TRUE(server.start());
    const char* failure = nullptr;
    std::unique_ptr<jack::Client> client = jack::Client::open(failure);
    ASSERT_TRUE(client) << failure;
    EXPECT_FALSE(client->active());
    // Each case logs its own lines after the other's.
    const char* const silent = "the client does not activate: the JACK server does not answer";
    const char* const undone = "the client, activated after the open gave up, is deactivated";
    const std::size_t silent_before = times_logged(silent), undone_before = times_logged(undone);
    std::optional<activation_stop::LateDeactivation> late;
    if (at_once) late.emplace(std::chrono::milliseconds(300));
    const char* why = nullptr;
    {
      activation_stop::Armed armed(server.pid());
      EXPECT_FALSE(client->register_port("dev0 out", JackPortIsOutput, "", &why));
    }
    kill(server.pid(), SIGCONT);
    EXPECT_STREQ(why, jack::server_silent);
    EXPECT_EQ(times_logged(silent), silent_before + 1) << log_text();
    const jack_nframes_t period = jack_get_buffer_size(client->get());
    // How many cycles the client's process runs in the next eight periods of the server.
    const auto cycles_in_eight_periods = [&]() -> std::uint64_t {
      const std::uint64_t cycles = jack::RealTimeProbe::cycles(*client);
      const jack_nframes_t from = jack_last_frame_time(client->get());
      EXPECT_TRUE(eventually([&] {
        return static_cast<jack_nframes_t>(jack_last_frame_time(client->get()) - from) >=
               8 * period;
      })) << log_text();
      return jack::RealTimeProbe::cycles(*client) - cycles;
    };
    jack_port_t* port = nullptr;
    const auto registers = [&] {
      return (port = client->register_port("dev0 out", JackPortIsOutput, "", &why)) != nullptr;
    };
    if (!at_once) {
      // The late answer is seen once the server runs cycles again.
      ASSERT_TRUE(eventually([&] { return client->not_answering() == nullptr; })) << log_text();
      EXPECT_FALSE(client->active());
      EXPECT_EQ(cycles_in_eight_periods(), 0u) << log_text();
    }
    // Refused until the late answer is seen.
    ASSERT_TRUE(eventually(registers)) << why << "\n" << log_text();
    EXPECT_EQ(times_logged(undone), undone_before + 1) << log_text();
    EXPECT_TRUE(client->active());
    EXPECT_GE(cycles_in_eight_periods(), 4u) << log_text();
    client->retire(port, "");
    late.reset();
    jack::Client::close(std::move(client));
  }
}

// An open the server does not answer (here it is stopped) returns all the same, within a bound,
// and says why the port did not open. The client, kept since the choice of the backend, may
// have seen the server run no cycle, and makes no request; or it asks for the port (activating
// itself first, when inactive), which the server leaves unanswered, and makes no more requests; no new client is tried while the server
// runs no cycle. The listings are empty, and later port opens say why. Once the server goes on,
// the listings come back.
TEST_F(Jack, AnOpenTheServerDoesNotAnswerReturnsAndIsReported) {
  const char* pid = std::getenv("WITH_JACKD_PID");
  if (!pid) GTEST_SKIP() << "runs under vesmor/tests/with-jackd";
  // A request is given two seconds, a second for the server to run a cycle first.
  constexpr auto kOpenBound = 10s;
  // Each request the server may have left unanswered: the failure of the port's open, what the
  // log says of it, what it says of the opens made after, and the failure of a later one.
  struct Outcome {
    const char* request;
    std::string error;
    const char* logged;
    const char* refused;
    const char* later;
  };
  const Outcome outcomes[] = {
      {"none: the client, kept since the choice, saw the server run no cycle", jack::no_cycles,
       "the server runs no process cycle; no request is made until it runs one",
       "the server runs no process cycle; no request is made until it runs one", jack::no_cycles},
      {"the client's activation or the port's registration",
       std::string(midi::io_error) + ": the port dev0 in does not register: " + jack::server_silent,
       "the server does not answer a request; no more requests are made",
       "the server does not answer a request; no more requests are made", jack::server_silent},
  };

  const std::string echo = "echo-" + test_name();
  Echo peer(echo);
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_TRUE(listed(Direction::in, echo + ":out")) << log_text();
  {
    StoppedServer server(std::atoi(pid));
    ASSERT_TRUE(server.stopped());
    auto opening = std::async(std::launch::async, [this] { return midi::open_in(0, recorder_, "dev0"); });
    if (opening.wait_for(kOpenBound) != std::future_status::ready) {
      server.go_on();  // the open ends once the server answers
      FAIL() << "an open has not returned after " << kOpenBound.count() << " s\n" << log_text();
    }
    const auto first = opening.get();
    EXPECT_FALSE(first.port);
    const auto outcome = std::find_if(std::begin(outcomes), std::end(outcomes), [&](const Outcome& o) {
      return first.status.error() == o.error && logged(o.logged);
    });
    ASSERT_NE(outcome, std::end(outcomes)) << first.status.error() << "\n" << log_text();
    SCOPED_TRACE(std::string("unanswered: ") + outcome->request);
    EXPECT_TRUE(logged(outcome->logged)) << log_text();
    for (Direction direction : {Direction::in, Direction::out})
      EXPECT_TRUE(midi::port_names(direction).empty());
    EXPECT_TRUE(logged(outcome->refused)) << log_text();
    const auto later = midi::open_out(0, "dev0");
    EXPECT_FALSE(later.port);
    EXPECT_EQ(later.status.error(), outcome->later);
  }
  EXPECT_TRUE(listed(Direction::in, echo + ":out")) << log_text();
}

TEST_F(Jack, InputsCloseSafelyWhileMessagesArrive) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  const int src = index_of(Direction::in, peer.port("src"));
  peer.flood();
  Recorder r;
  int closed = 0;
  for (const auto until = std::chrono::steady_clock::now() + 3s;
       std::chrono::steady_clock::now() < until; ++closed) {
    auto in = open_through_stalls([&] { return midi::open_in(src, r, "dev0"); });
    ASSERT_TRUE(in.port) << in.status.error() << "\n" << log_text();
    in.port->start();
    if (closed % 8 == 0 && !server_stalled()) {
      ASSERT_TRUE(r.wait_for(r.messages().size() + 1));  // notes do arrive
    }
  }
  EXPECT_GT(closed, 0);
  EXPECT_TRUE(graph_shows(peer, own_client, {}));
}

// A device reading a peer, closed and opened again and again while a user connects its input
// by hand and disconnects it, as fast as the server takes it: each change of the graph brings
// about a round of notifications on the client, in which libjack walks the client's ports,
// and one may come while the device's port closes: with the client, when it is the client's
// only port, or alone, while another device keeps the client open. The process lives through
// it, and the ports leave the graph with the client. Short periods make the rounds frequent
// (test_properties.cmake).
TEST_F(Jack, ADeviceClosesSafelyWhileAUserConnectsItsInputByHand) {
  struct Case {
    const char* what;
    bool other;  // another device, writing the peer, stays open meanwhile
  };
  const Case cases[] = {{"the client's only port", false}, {"another device open", true}};
  Peer peer, hand("-hand");
  ASSERT_TRUE(peer.up() && hand.up());
  ASSERT_TRUE(midi::choose("jack").ok());
  const int src = index_of(Direction::in, peer.port("src"));
  const int sink = index_of(Direction::out, peer.port("sink"));
  const std::string input = own_client + ":dev0 in";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct User {
      std::atomic<bool> done{false};
      std::thread thread;
      ~User() {
        done.store(true);
        thread.join();
      }
    } user;
    user.thread = std::thread([&] {
      while (!user.done.load()) {
        jack_connect(hand.client(), hand.port("src").c_str(), input.c_str());
        jack_disconnect(hand.client(), hand.port("src").c_str(), input.c_str());
      }
    });
    std::unique_ptr<midi::OutputPort> other;
    if (c.other) {
      other = open_through_stalls([&] { return midi::open_out(sink, "dev1"); }).port;
      ASSERT_TRUE(other) << log_text();
    }
    // A request that a loaded server leaves unanswered for 2 s stops the client's requests for
    // the client's life, which the other device prolongs: that device is then opened again,
    // on a new client, as its user would.
    const char* deaf = "the server does not answer a request";
    std::size_t deafened = times_logged(deaf);
    const auto open_device = [&](Recorder& r) {
      if (c.other && times_logged(deaf) > deafened) {
        deafened = times_logged(deaf);
        other.reset();
      }
      if (c.other && !other) other = midi::open_out(sink, "dev1").port;
      return midi::open_in(src, r, "dev0");
    };
    Recorder r;
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until;) {
      auto in = open_through_stalls([&] { return open_device(r); });
      ASSERT_TRUE(in.port) << in.status.error() << "\n" << log_text();
      in.port->start();
    }
    other.reset();
    EXPECT_TRUE(graph_shows(peer, own_client, {}));
  }
}

// Holds up the whole test process, its JACK clients with it, for `seconds` (a tenth of a second
// by default), as a machine that other processes keep busy can: a helper process stops it
// (SIGSTOP) and lets it go on.
void hold_up_process(const char* seconds = "0.1") {
  const std::string pid = std::to_string(getpid());
  const std::string script =
      "kill -STOP " + pid + "; sleep " + std::string(seconds) + "; kill -CONT " + pid;
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  pid_t helper;
  if (posix_spawnp(&helper, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
    waitpid(helper, nullptr, 0);
}

// A process held up again and again (stopped, then let go on, as a busy machine holds a
// process up) misses cycles of a server that goes on without it (the test's own, which runs
// asynchronously); once let go on, it runs the callbacks it was woken for back to back.
// A peer in a process of its own numbers a message in each of its periods. Counted are numbers
// delivered again (a callback read the peer's buffer again before the peer wrote it anew, which
// no callback can tell from a peer that sent the same bytes again: they are let through) and
// numbers lost. A number may be lost in cycles the process missed, which the runtime counts and
// reports: the message after it then arrives more than a period after the one before. A loss
// between callbacks of consecutive cycles is unseen: the client's doing after every few holds
// when a callback in a cycle already seen passes nothing on (2 to 8 in each run), which the test
// is there to catch; and the asynchronous server's once in a while, which no client can prevent
// nor see (a callback woken for a cycle ran only in the next, after the peer wrote its buffer
// anew: about one run in ten has one). The test allows the server's one, and fails with two.
TEST_F(Jack, AHeldUpProcessLosesNoInputUnseen) {
  OwnServer server;
  ASSERT_TRUE(server.start(false));
  const char* period_frames = std::getenv("WITH_JACKD_PERIOD");
  const jack_nframes_t period =
      static_cast<jack_nframes_t>(period_frames ? std::atoi(period_frames) : 256);
  const std::string counter = "count-" + test_name();
  Echo numbering(counter, true);
  ASSERT_NE(numbering.pid(), 0);
  ASSERT_TRUE(midi::choose("jack").ok());
  ASSERT_TRUE(listed(Direction::in, counter + ":out")) << log_text();
  TimedRecorder r;
  auto in = open_through_stalls(
      [&] { return midi::open_in(index_of(Direction::in, counter + ":out"), r, "dev0"); });
  ASSERT_TRUE(in.port) << in.status.error() << "\n" << log_text();
  in.port->start();
  ASSERT_TRUE(r.wait_for(1)) << log_text();
  constexpr int kHolds = 150;  // each for a few periods
  for (int hold = 0; hold < kHolds; ++hold) {
    const std::size_t before = r.size();
    hold_up_process("0.015");
    ASSERT_TRUE(r.wait_for(before + 1)) << log_text();
  }
  in.port.reset();
  EXPECT_GT(midi::missed_cycles(), 0u) << log_text();

  const std::vector<Bytes> messages = r.messages();
  const std::vector<midi::Time> times = r.times();
  ASSERT_EQ(messages.size(), times.size());
  // The arrivals in order, each number unwrapped (they count modulo 16,384), with its frame.
  struct Arrival {
    std::int64_t number;
    jack_nframes_t frame;
  };
  std::vector<Arrival> arrivals;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    ASSERT_EQ(messages[k].size(), 3u);
    ASSERT_EQ(messages[k][0], 0xA0);
    const int sent = messages[k][1] | messages[k][2] << 7;
    const std::int64_t last = arrivals.empty() ? sent : arrivals.back().number;
    const int step = (sent - static_cast<int>(last % 16384) + 16384 + 8192) % 16384 - 8192;
    arrivals.push_back({last + step, static_cast<jack_nframes_t>(times[k])});
  }
  std::set<std::int64_t> numbers;
  std::int64_t highest = arrivals.front().number - 1;
  unsigned duplicates = 0, lost_seen = 0, lost_unseen = 0, unseen_losses = 0;
  std::string unseen;
  for (std::size_t k = 0; k < arrivals.size(); ++k) {
    const Arrival& a = arrivals[k];
    if (!numbers.insert(a.number).second) {
      ++duplicates;
      continue;
    }
    if (a.number > highest + 1) {
      // Cycles missed show as a gap between the frames of the callbacks that read the numbers on
      // either side; or right after, when the hold came inside the second callback, once it had
      // read the first frame of its cycle and before it read its input.
      const bool before = a.frame - arrivals[k - 1].frame > period;
      const bool after = k + 1 < arrivals.size() && arrivals[k + 1].frame - a.frame > period;
      const std::int64_t missing = a.number - highest - 1;
      if (before || after) {
        lost_seen += missing;
      } else {
        lost_unseen += missing;
        ++unseen_losses;
        unseen += " " + std::to_string(highest + 1) + ".." + std::to_string(a.number - 1) +
                  " (at frames " + std::to_string(arrivals[k - 1].frame) + " and " +
                  std::to_string(a.frame) + ")";
      }
    }
    highest = std::max(highest, a.number);
  }
  RecordProperty("messages", static_cast<int>(messages.size()));
  RecordProperty("duplicates", static_cast<int>(duplicates));
  RecordProperty("lost_in_missed_cycles", static_cast<int>(lost_seen));
  RecordProperty("lost_unseen", static_cast<int>(lost_unseen));
  EXPECT_LE(unseen_losses, 1u) << "of " << messages.size() << " messages (" << duplicates
                             << " delivered again, " << lost_seen
                             << " lost in missed cycles), numbers lost unseen:" << unseen << "\n"
                             << log_text();
}

// An input listens while it has a connection, however and whenever it was made, and only then.
// First its own connect failed (its peer quit first) or was never asked for (the port never
// started), and a user connects another peer to it by hand; or a patchbay connects its peer in
// the instant its port appears: cycles the client misses after that count as input maybe lost
// and are warned of. Then connections are made and removed, by a patchbay as the port appears,
// by the client's own connect and by hand, on an input that a client of the test's own serves,
// whose flag the test watches until the client was told of each change: a gap counts, and is
// warned of, while a connection is left, and no gap counts once none is. The server, the test's
// own, runs asynchronously, so that it goes on without the held-up process; the hold is made
// again, up to a bound, until a gap is counted, or, where none may be, until the peer, held up
// with the client, saw one.
TEST_F(Jack, AnInputConnectedByHandCountsTheCyclesItMisses) {
  OwnServer server;
  ASSERT_TRUE(server.start(false));
  std::mutex warnings_m;
  std::vector<std::string> warnings;
  // A fresh layer, whose log and warnings the row records.
  const auto fresh = [&] {
    midi::reset();
    {
      std::lock_guard lk(warnings_m);
      warnings.clear();
    }
    record_log();
    midi::set_warning_hook([&](std::string_view line) {
      std::lock_guard lk(warnings_m);
      warnings.emplace_back(line);
    });
  };
  // Holds the process up until `seen` answers true after a hold (up to a bound); whether it did.
  const auto hold_until = [](auto seen) {
    for (int tries = 0; tries < 20; ++tries) {
      hold_up_process();
      const auto deadline = std::chrono::steady_clock::now() + 1s;
      while (!seen()) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(10ms);
      }
      if (seen()) return true;
    }
    return false;
  };
  // A gap is counted, then traced and warned of, on the input thread.
  const auto expect_counted = [&](std::uint64_t before) {
    EXPECT_TRUE(hold_until([&] { return midi::missed_cycles() > before; })) << log_text();
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(warnings_m);
      return !warnings.empty();
    }));
    EXPECT_TRUE(logged("what its inputs received then may be lost")) << log_text();
    std::lock_guard lk(warnings_m);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("midi input may be lost: the jack server ran no process cycle of "
                                "this process for ", 0), 0u) << warnings[0];
  };

  struct Case {
    const char* what;
    bool starts;  // the port starts, and so asks for its own connect, which fails
  };
  const Case cases[] = {{"its own connect failed", true}, {"its own connect was never asked", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    Peer gone("-gone"), peer;
    ASSERT_TRUE(gone.up() && peer.up());
    ASSERT_TRUE(midi::choose("jack").ok());
    Recorder r;
    auto in = open_through_stalls(
        [&] { return midi::open_in(index_of(Direction::in, gone.port("src")), r, "dev0"); });
    ASSERT_TRUE(in.port) << in.status.error() << "\n" << log_text();
    gone.quit();
    if (c.starts) {
      in.port->start();
      ASSERT_TRUE(logged("does not connect")) << log_text();
    }
    const std::vector<std::string> ours = peer.ports(own_client);
    ASSERT_EQ(ours.size(), 1u);
    ASSERT_EQ(jack_connect(peer.client(), peer.port("src").c_str(), ours[0].c_str()), 0);
    expect_counted(midi::missed_cycles());
  }

  // A patchbay connects the peer to the input in the instant its port appears, before the port
  // is served; its own connect then finds the connection made.
  {
    SCOPED_TRACE("a patchbay connected it as it appeared");
    fresh();
    Peer peer;
    ASSERT_TRUE(peer.up());
    Patchbay patchbay(own_client + ":dev0 in", {peer.port("src")});
    ASSERT_TRUE(patchbay.up());
    ASSERT_TRUE(midi::choose("jack").ok());
    Recorder r;
    auto in = open_through_stalls(
        [&] { return midi::open_in(index_of(Direction::in, peer.port("src")), r, "dev0"); });
    ASSERT_TRUE(in.port) << in.status.error() << "\n" << log_text();
    ASSERT_TRUE(patchbay.wait_connected()) << log_text();
    in.port->start();
    expect_counted(midi::missed_cycles());
  }

  // Each step connects the output of peer a or b to the input, by a patchbay in the instant the
  // input's port appears (before it is served: these steps come first), by the client's own
  // connect or by hand, or removes that connection by hand.
  enum Step { patch_a, patch_b, own_a, hand_a, hand_b, cut_a, cut_b };
  struct Changes {
    const char* what;
    std::vector<Step> steps;
  };
  const Changes changes[] = {
      {"connected by hand, then disconnected by hand", {hand_a, cut_a}},
      {"its own connection removed by hand", {own_a, cut_a}},
      {"connected by hand again after a disconnection", {hand_a, cut_a, hand_a}},
      {"its own connection removed, one made by hand left", {own_a, hand_b, cut_a}},
      {"both connections removed", {own_a, hand_b, cut_a, cut_b}},
      {"connected by a patchbay as it appeared, its own connect finding that made",
       {patch_a, own_a}},
      {"its own connection removed, a patchbay's made as it appeared left",
       {patch_b, own_a, cut_a}},
  };
  for (const Changes& row : changes) {
    SCOPED_TRACE(row.what);
    fresh();
    Peer a("-a"), b("-b");
    ASSERT_TRUE(a.up() && b.up());
    const auto peer_of = [&](Step step) -> const Peer& {
      return step == patch_b || step == hand_b || step == cut_b ? b : a;
    };
    std::set<std::string> connected;  // the peers whose output is connected to the input
    std::vector<std::string> patched;
    for (Step step : row.steps)
      if (step == patch_a || step == patch_b) patched.push_back(peer_of(step).port("src"));
    Patchbay patchbay(own_client + ":hand in", patched);
    ASSERT_TRUE(patchbay.up());
    Recorder received;
    midi::InputPort input(received, [] {});
    jack::InputRing ring;
    jack::Port port{nullptr, &input, &ring, nullptr};
    bool served = false;
    const auto closing = [&](jack::Client* c) {
      if (served) c->remove(&port);
      jack::Client::close(std::unique_ptr<jack::Client>(c));
    };
    const char* failure = nullptr;
    std::unique_ptr<jack::Client, decltype(closing)> serving(jack::Client::open(failure).release(),
                                                             closing);
    ASSERT_TRUE(serving) << failure << "\n" << log_text();
    jack::Client* const c = serving.get();
    jack_port_t* in = c->register_port("hand in", JackPortIsInput, "");
    ASSERT_TRUE(in) << log_text();
    ASSERT_TRUE(patchbay.wait_connected()) << log_text();
    connected.insert(patched.begin(), patched.end());
    // The server answers once every client handled the latency notifications it sends on this
    // request, which the client is sent after the patchbay's connections: it was told of them.
    ASSERT_EQ(jack_recompute_total_latencies(c->get()), 0);
    port.port = in;
    c->add(&port);
    served = true;
    EXPECT_TRUE(eventually([&] { return port.listening.load() == !connected.empty(); }))
        << "once served, listening stays " << port.listening.load();
    const std::string to = jack_port_name(in);
    const std::uint64_t reported_before = midi::missed_cycles();  // by earlier clients

    for (std::size_t k = 0; k < row.steps.size(); ++k) {
      const Step step = row.steps[k];
      if (step == patch_a || step == patch_b) continue;  // made already
      const Peer& peer = peer_of(step);
      const std::string from = peer.port("src");
      if (step == own_a) {
        ASSERT_TRUE(c->connect_input(from, to)) << log_text();
        connected.insert(from);
      } else if (step == hand_a || step == hand_b) {
        ASSERT_EQ(jack_connect(peer.client(), from.c_str(), to.c_str()), 0);
        connected.insert(from);
      } else {
        ASSERT_EQ(jack_disconnect(peer.client(), from.c_str(), to.c_str()), 0);
        connected.erase(from);
      }
      // The client is told of the change on libjack's notification thread.
      EXPECT_TRUE(eventually([&] { return port.listening.load() == !connected.empty(); }))
          << "after step " << k << " listening stays " << port.listening.load();
    }

    if (!connected.empty()) {
      expect_counted(midi::missed_cycles());
      continue;
    }
    // A gap that follows a cycle in which the input still listened counts, and a busy machine
    // may have made the client miss cycles while the input had a connection: two cycles run,
    // and what they counted is reported, before the hold.
    const auto cycles_run = [&] {
      const std::uint64_t cycles = jack::RealTimeProbe::cycles(*c);
      return eventually([&] { return jack::RealTimeProbe::cycles(*c) >= cycles + 2; });
    };
    ASSERT_TRUE(cycles_run());
    const std::uint64_t before = jack::RealTimeProbe::missed(*c);
    const std::size_t warned = before != 0;  // the first gap is warned of
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(warnings_m);
      return midi::missed_cycles() - reported_before == before && warnings.size() == warned;
    }));
    const std::uint64_t gaps = a.gaps();
    ASSERT_TRUE(hold_until([&] { return a.gaps() > gaps; }));
    ASSERT_TRUE(cycles_run());  // the client's first cycle after the hold weighed its gap
    EXPECT_EQ(jack::RealTimeProbe::missed(*c), before) << log_text();
    EXPECT_EQ(midi::missed_cycles() - reported_before, before) << log_text();
    std::lock_guard lk(warnings_m);
    EXPECT_EQ(warnings.size(), warned) << warnings.back();
  }
}

// A process cycle takes no lock that another thread holds and calls no allocator. While a peer
// sends notes and a 4,096-byte system exclusive message into an input of the client, and an
// output of it sends notes back, every allocation made on the client's process thread is
// counted; meanwhile a thread holds the lock that changes to the list of ports take, and the
// cycles go on. Everything sent arrives, in order.
TEST_F(Jack, AProcessCycleNeitherAllocatesNorWaitsForALock) {
  Peer peer;
  ASSERT_TRUE(peer.up());
  const char* failure = nullptr;
  std::unique_ptr<jack::Client> client = jack::Client::open(failure);
  ASSERT_TRUE(client) << failure;
  jack_port_t* in = client->register_port("rt in", JackPortIsInput, "");
  jack_port_t* out = client->register_port("rt out", JackPortIsOutput, "");
  ASSERT_TRUE(in && out);
  Recorder received;
  midi::InputPort input(received, [] {});
  jack::InputRing ring;
  jack::Queue queue(4096);
  jack::Port in_port{in, &input, &ring, nullptr}, out_port{out, nullptr, nullptr, &queue};
  client->add(&in_port);
  client->add(&out_port);
  // The client no longer serves the ports once the test leaves, by any way.
  const auto closing = [&](jack::Client* c) {
    c->remove(&in_port);
    c->remove(&out_port);
    jack::Client::close(std::unique_ptr<jack::Client>(c));
  };
  std::unique_ptr<jack::Client, decltype(closing)> serving(client.release(), closing);
  jack::Client* const c = serving.get();
  c->settle();
  ASSERT_TRUE(c->connect(peer.port("src"), jack_port_name(in)));
  ASSERT_TRUE(c->connect(jack_port_name(out), peer.port("sink")));
  input.start();
  const Bytes note = {0x90, 0x3C, 0x40};
  peer.send(note);  // both ways carry a message before the watch begins
  ASSERT_TRUE(received.wait_for(1));
  queue.put(note, midi::no_time);
  ASSERT_TRUE(peer.inbox.wait_for(1));

  alloc_watch::start(jack_client_thread_id(c->get()));
  Bytes sysex(4096, 0x22);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  std::vector<Bytes> sent = {note};
  constexpr int kNotes = 64;
  {
    std::lock_guard held(jack::RealTimeProbe::changes(*c));
    const std::uint64_t before = jack::RealTimeProbe::cycles(*c);
    for (int i = 0; i < kNotes; ++i) {
      sent.push_back({0x90, static_cast<unsigned char>(i), 0x40});
      peer.send(sent.back());
      queue.put(sent.back(), midi::no_time);
      if (i == kNotes / 2) {
        sent.push_back(sysex);
        peer.send(sysex);
      }
    }
    ASSERT_TRUE(received.wait_for(sent.size()))
        << received.size() << " of " << sent.size() << " arrived; cycles missed "
        << jack::RealTimeProbe::missed(*c) << ", input drops " << midi::input_drops() << "\n"
        << log_text();
    ASSERT_TRUE(peer.inbox.wait_for(kNotes + 1)) << log_text();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (jack::RealTimeProbe::cycles(*c) < before + 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    EXPECT_GE(jack::RealTimeProbe::cycles(*c), before + 3);
  }
  EXPECT_EQ(alloc_watch::stop(), 0);
  EXPECT_EQ(received.messages(), sent);
  EXPECT_EQ(midi::input_drops(), 0u);
}

// The log hook's lines from a fresh start of the backends until destroyed, which resets them.
class RingLog {
 public:
  RingLog() {
    midi::reset();
    midi::set_log_hook([this](std::string_view line) {
      std::lock_guard lk(m_);
      text_ += line;
    });
  }
  ~RingLog() { midi::reset(); }
  testing::AssertionResult has(std::string const& part) {
    std::lock_guard lk(m_);
    if (text_.find(part) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not logged: " << part << "\nlogged:\n" << text_;
  }

 private:
  std::mutex m_;
  std::string text_;
};

// Misuses of the project's rings that ThreadSanitizer reports, whatever tsan-jack.supp lets
// pass: a ring freed while it is read, and two writers on one ring. Each runs in a process of
// its own (this program, run again for this test alone with RING_MISUSE naming the misuse),
// whose standard error must hold the report. Other builds skip it.
TEST(RingMisuse, IsReportedByThreadSanitizer) {
#if !defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "for a ThreadSanitizer build";
#else
  const char* const misuse = std::getenv("RING_MISUSE");
  const std::string bytes(64, 'x');
  if (misuse && std::string(misuse) == "freed") {
    jack_ringbuffer_t* ring = jack_ringbuffer_create(4096);
    jack::ring_write(ring, bytes.data(), bytes.size());
    std::atomic<bool> freed{false};
    std::thread reader([&] {
      while (!freed.load(std::memory_order_relaxed)) {
      }
      char to[64];
      jack::ring_read(ring, to, sizeof to);
    });
    jack_ringbuffer_free(ring);
    freed.store(true, std::memory_order_relaxed);
    reader.join();
    return;
  }
  if (misuse && std::string(misuse) == "writers") {
    // Rounds in which two writers, let go together (a relaxed flag orders nothing), each put an
    // event into a fresh ring: in some, both take the same free bytes.
    for (int round = 0; round < 500; ++round) {
      jack_ringbuffer_t* ring = jack_ringbuffer_create(4096);
      std::atomic<bool> go{false};
      const auto write = [&] {
        while (!go.load(std::memory_order_relaxed)) {
        }
        jack::ring_write(ring, bytes.data(), bytes.size());
      };
      std::thread first(write), second(write);
      go.store(true, std::memory_order_relaxed);
      first.join();
      second.join();
      jack_ringbuffer_free(ring);
    }
    return;
  }
  struct Case {
    const char* misuse;
    const char* report;
  };
  const Case cases[] = {{"freed", "WARNING: ThreadSanitizer: heap-use-after-free"},
                        {"writers", "WARNING: ThreadSanitizer: data race"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.misuse);
    const std::string command = std::string("RING_MISUSE=") + c.misuse +
                                " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=RingMisuse.IsReportedByThreadSanitizer 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_TRUE(child);
    std::string said;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, child)) > 0;) said.append(chunk, got);
    pclose(child);
    EXPECT_NE(said.find(c.report), std::string::npos) << said;
  }
#endif
}

// A system exclusive message comes in pieces, one event each, and the input's ring overflows:
// the message that lost a piece is dropped whole, and the parse takes up again at the next
// status byte. Here the tail of one message and the head of the next are lost together, and
// what is left of the two must not be joined into one. No server is needed: the test fills the
// ring itself.
TEST(InputRing, AMessageThatLostAPieceIsDroppedWhole) {
  RingLog log;
  const auto piece = [](std::size_t data, int first, int last, unsigned char fill) {
    Bytes bytes(data, fill);
    if (first >= 0) bytes.insert(bytes.begin(), static_cast<unsigned char>(first));
    if (last >= 0) bytes.push_back(static_cast<unsigned char>(last));
    return bytes;
  };
  // The head and the middle of the first message leave less room than its tail takes.
  const std::size_t middle = jack::InputRing::kBytes - 12000;
  const Bytes head_a = piece(10000, 0xF0, -1, 0x01), middle_a = piece(middle, -1, -1, 0x01),
              tail_a = piece(5000, -1, 0xF7, 0x01), head_b = piece(3000, 0xF0, -1, 0x02),
              tail_b = piece(100, -1, 0xF7, 0x02), whole = {0xF0, 0x7D, 0x03, 0xF7},
              note = {0x90, 0x3C, 0x40};
  {
    Recorder r;
    midi::InputPort input(r, [] {});
    input.start();
    jack::InputRing ring;
    ASSERT_TRUE(ring.put(head_a.data(), head_a.size(), 0));
    ASSERT_TRUE(ring.put(middle_a.data(), middle_a.size(), 1));
    EXPECT_FALSE(ring.put(tail_a.data(), tail_a.size(), 2));  // the ring is full
    EXPECT_FALSE(ring.put(head_b.data(), head_b.size(), 3));
    ring.take(input);
    for (const Bytes* event : {&tail_b, &whole, &note})
      ASSERT_TRUE(ring.put(event->data(), event->size(), 4));
    ring.take(input);
    EXPECT_EQ(ring.newly_dropped(), 2u);
    ASSERT_TRUE(r.wait_for(2));
    EXPECT_EQ(r.messages(), (std::vector<Bytes>{whole, note}));
  }
  EXPECT_TRUE(log.has("dropped system exclusive of " + std::to_string(10001 + middle) +
                      " bytes: a piece of it was lost"));
}

// A system exclusive message under way when the client missed cycles lacks what came in them:
// it is dropped whole, traced as after a drop, and the parse takes up again at the next status
// byte; a message that begins after the gap is whole.
TEST(InputRing, AMessageUnderWayAcrossMissedCyclesIsDroppedWhole) {
  namespace jack = platform::midi::jack;
  RingLog log;
  const auto piece = [](unsigned char first, unsigned char last) {
    Bytes bytes(4096, 0x01);
    if (first) bytes.front() = first;
    if (last) bytes.back() = last;
    return bytes;
  };
  const Bytes head = piece(0xF0, 0), tail = piece(0, 0xF7), whole = {0xF0, 0x7D, 0x03, 0xF7}, note = {0x90, 0x3C, 0x40};
  {
    Recorder r;
    midi::InputPort input(r, [] {});
    input.start();
    jack::InputRing ring;
    ASSERT_TRUE(ring.put(head.data(), head.size(), 0));
    ring.take(input);
    ring.gap();
    for (const Bytes* event : {&tail, &whole, &note})
      ASSERT_TRUE(ring.put(event->data(), event->size(), 1024));
    ring.take(input);
    EXPECT_EQ(ring.newly_dropped(), 0u);
    ASSERT_TRUE(r.wait_for(2));
    EXPECT_EQ(r.messages(), (std::vector<Bytes>{whole, note}));
  }
  EXPECT_TRUE(log.has("dropped system exclusive of 4096 bytes: a piece of it was lost"));
}

// The cycles a client missed, found from the first frames of those it saw: none before the
// first, none when each follows the last by a period, the periods skipped otherwise, across the
// wrap of the frame counter and a change of period; a step back is no gap.
TEST(CycleClock, CountsTheCyclesMissedBetweenTwoItSaw) {
  struct Case {
    const char* what;
    std::vector<std::pair<jack_nframes_t, jack_nframes_t>> cycles;  // start, frames
    std::vector<std::uint64_t> missed;
  };
  constexpr jack_nframes_t kTop = 0xFFFFFFFF;
  const Case cases[] = {
      {"first cycle", {{5000, 128}}, {0}},
      {"one period apart", {{0, 128}, {128, 128}, {256, 128}}, {0, 0, 0}},
      {"one missed", {{0, 128}, {256, 128}}, {0, 1}},
      {"three missed", {{1000, 64}, {1256, 64}}, {0, 3}},
      {"across the wrap", {{kTop - 127, 128}, {kTop - 127 + 128, 128}, {384, 128}}, {0, 0, 2}},
      {"period halves", {{0, 128}, {128, 64}, {192, 64}}, {0, 0, 0}},
      {"period doubles", {{0, 64}, {64, 128}, {320, 128}}, {0, 0, 1}},
      {"part of a period late", {{0, 128}, {200, 128}}, {0, 1}},
      {"a step back", {{100000, 128}, {50000, 128}, {50128, 128}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::midi::jack::CycleClock clock;
    std::vector<std::uint64_t> missed;
    for (const auto& [start, frames] : c.cycles) missed.push_back(clock.missed(start, frames));
    EXPECT_EQ(missed, c.missed);
  }
}

// Missed cycles count as input maybe lost only after a cycle in which an input listened: not
// while the client only lists or starts, nor in the gap before the cycle an input first
// listens in; every gap after one, including the one in which the input stops.
TEST(InputGaps, CountOnlyTheCyclesMissedAfterAnInputListened) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, bool>> cycles;  // missed before it, listening in it
    std::vector<std::uint64_t> lost;
  };
  const Case cases[] = {
      {"no input listens", {{0, false}, {3, false}, {1, false}}, {0, 0, 0}},
      {"an input listens throughout", {{0, true}, {3, true}, {0, true}, {1, true}}, {0, 3, 0, 1}},
      {"the gap before the first listening cycle",
       {{2, false}, {4, true}, {2, true}},
       {0, 0, 2}},
      {"the input stops listening", {{0, true}, {2, false}, {5, false}}, {0, 2, 0}},
      {"it listens again", {{0, true}, {0, false}, {1, true}, {1, true}}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::midi::jack::InputGaps gaps;
    std::vector<std::uint64_t> lost;
    for (const auto& [missed, listening] : c.cycles) lost.push_back(gaps.lost(missed, listening));
    EXPECT_EQ(lost, c.lost);
  }
}

// Input lost (events dropped, cycles missed) adds to its count each time, and missed cycles
// are traced; the warning hook hears of the first of each kind only, until a reset.
TEST(LostInput, IsCountedEachTimeAndWarnedOfOnceForEachKind) {
  std::vector<std::string> log, warnings;
  const auto listen = [&] {
    midi::reset();
    midi::set_log_hook([&](std::string_view line) { log.emplace_back(line); });
    midi::set_warning_hook([&](std::string_view line) { warnings.emplace_back(line); });
  };
  const std::string dropped =
      "midi input lost: 5 events dropped where an input's ring was full; later drops are only "
      "traced\n";
  const std::string missed =
      "midi input may be lost: the jack server ran no process cycle of this process for 3 "
      "periods; later gaps are only traced\n";
  listen();
  const std::uint64_t drops = midi::input_drops(), cycles = midi::missed_cycles();
  midi::note_input_drops(5);
  midi::note_missed_cycles("jack", 3);
  midi::note_input_drops(1);
  midi::note_missed_cycles("jack", 1);
  EXPECT_EQ(midi::input_drops() - drops, 6u);
  EXPECT_EQ(midi::missed_cycles() - cycles, 4u);
  EXPECT_EQ(warnings, (std::vector<std::string>{dropped, missed}));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "jack: the server ran no process cycle of this process for 3 periods: what "
                     "its inputs received then may be lost\n",
                     "jack: the server ran no process cycle of this process for 1 period: what "
                     "its inputs received then may be lost\n"}));
  listen();
  midi::note_missed_cycles("jack", 3);
  midi::note_input_drops(5);
  EXPECT_EQ(warnings, (std::vector<std::string>{dropped, missed, missed, dropped}));
  midi::reset();
}

// The choice of the backend: nothing reaches standard error, whatever is missing (what libjack's
// metadata store writes there is its own).
TEST_F(Jack, TheChoiceTracesWhatItFindsAndWritesNothingToStandardError) {
  struct Case {
    const char* setting;
    bool server;
    const char* trace;
  };
  const bool sequencer = access("/dev/snd/seq", R_OK | W_OK) == 0;
  const Case cases[] = {
      {"jack", false, "midi backend jack is not available"},
      {"auto", true, "midi backend: jack"},
      {"auto", false, sequencer ? "midi backend: alsa" : "midi backend: loopback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    midi::reset();
    record_log();
    setenv("JACK_DEFAULT_SERVER", c.server ? server_.c_str() : "vesmor-no-such-server", 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(midi::choose(c.setting).ok());
    const std::vector<std::string> ins = midi::port_names(Direction::in);
    EXPECT_EQ(vtest::without_store_lines(testing::internal::GetCapturedStderr()), "");
    EXPECT_TRUE(logged(c.trace));
    if (!c.server) {
      EXPECT_TRUE(ins.empty() || sequencer);
    }
  }
  midi::reset();
  if (!sequencer) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(midi::choose("alsa").ok());
    EXPECT_EQ(midi::backend_status().error(), midi::backend_not_available);
    EXPECT_TRUE(midi::port_names(Direction::out).empty());
    EXPECT_EQ(vtest::without_store_lines(testing::internal::GetCapturedStderr()), "");
  }
}

// ALSA end to end, where the sequencer opens: a virtual output of the test's own is listed by
// its ALSA name and a note crosses from it to an open input.
TEST_F(Jack, AlsaCarriesANoteWhereTheSequencerOpens) {
  const int fd = open("/dev/snd/seq", O_RDWR);
  if (fd < 0) GTEST_SKIP() << "no ALSA sequencer here";
  close(fd);
  RtMidiOut peer(RtMidi::LINUX_ALSA, "e2e-" + test_name());
  peer.openVirtualPort("src");
  ASSERT_TRUE(midi::choose("alsa").ok());
  ASSERT_TRUE(midi::backend_status().ok());
  const std::vector<std::string> ins = midi::port_names(Direction::in);
  const auto src = std::find_if(ins.begin(), ins.end(), [](const std::string& name) {
    return name.rfind("e2e-" + test_name() + ":src", 0) == 0;
  });
  ASSERT_NE(src, ins.end());
  for (const std::string& name : ins) EXPECT_NE(name.rfind(own_client + ":", 0), 0u) << name;
  Recorder r;
  auto in = midi::open_in(src - ins.begin(), r, "dev0");
  ASSERT_TRUE(in.port) << in.status.error();
  in.port->start();
  const Bytes note = {0x90, 0x3C, 0x40};
  peer.sendMessage(&note);
  ASSERT_TRUE(r.wait_for(1));
  EXPECT_EQ(r.messages()[0], note);
}

}  // namespace
