// The runtime over a JACK server (run under with-jackd): a peer client in the test process talks
// to logical devices through real ports.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jack_store_lines.h"
#include "loopback_host.h"
#include "platform/midi.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A JACK client "e2e-NAME" with an output "src" and an input "sink". `send` queues a message
// that leaves "src" as one event in the next period with room for it; what reaches "sink" is
// kept. Messages cross the process thread through ring buffers, each as a length word and its
// bytes.
class Peer {
 public:
  explicit Peer(std::string const& name) {
    client_ = jack_client_open(("e2e-" + name).c_str(), JackNoStartServer, nullptr);
    if (!client_) return;
    src_ = jack_port_register(client_, "src", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    sink_ = jack_port_register(client_, "sink", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Peer::process, this);
    ok_ = src_ && sink_ && jack_activate(client_) == 0;
  }
  ~Peer() {
    if (client_) jack_client_close(client_);
    jack_ringbuffer_free(outgoing_);
    jack_ringbuffer_free(incoming_);
  }
  bool ok() const { return ok_; }
  std::string port(char const* name) const { return std::string(jack_get_client_name(client_)) + ":" + name; }

  void send(Bytes const& message) {
    const auto size = static_cast<std::uint32_t>(message.size());
    jack_ringbuffer_write(outgoing_, reinterpret_cast<char const*>(&size), sizeof size);
    jack_ringbuffer_write(outgoing_, reinterpret_cast<char const*>(message.data()), size);
  }
  // Whether `message` has reached "sink".
  bool received(Bytes const& message) {
    std::vector<Bytes> const& all = take();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
  // Everything that reached "sink" so far.
  std::vector<Bytes> const& take() {
    std::uint32_t size;
    while (jack_ringbuffer_peek(incoming_, reinterpret_cast<char*>(&size), sizeof size) ==
               sizeof size &&
           jack_ringbuffer_read_space(incoming_) >= sizeof size + size) {
      jack_ringbuffer_read_advance(incoming_, sizeof size);
      Bytes bytes(size);
      jack_ringbuffer_read(incoming_, reinterpret_cast<char*>(bytes.data()), size);
      received_.push_back(bytes);
    }
    return received_;
  }
  // The longest event a port's buffer takes, as the last cycle found it; 0 before the first.
  std::size_t longest_event() const { return longest_event_.load(); }
  // Whether everything given to `send` has left "src".
  bool all_sent() const { return jack_ringbuffer_read_space(outgoing_) == 0; }
  // Whether the graph holds a port whose full name matches the regular expression `pattern`.
  bool has_port(std::string const& pattern) const {
    const char** ports = jack_get_ports(client_, pattern.c_str(), nullptr, 0);
    const bool any = ports != nullptr;
    jack_free(ports);
    return any;
  }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto& p = *static_cast<Peer*>(self);
    void* out = jack_port_get_buffer(p.src_, frames);
    jack_midi_clear_buffer(out);
    p.longest_event_.store(jack_midi_max_event_size(out));
    std::uint32_t size;
    while (jack_ringbuffer_peek(p.outgoing_, reinterpret_cast<char*>(&size), sizeof size) ==
               sizeof size &&
           jack_ringbuffer_read_space(p.outgoing_) >= sizeof size + size &&
           jack_midi_max_event_size(out) >= size) {
      jack_ringbuffer_read_advance(p.outgoing_, sizeof size);
      jack_ringbuffer_read(p.outgoing_,
                           reinterpret_cast<char*>(jack_midi_event_reserve(out, 0, size)), size);
    }
    void* in = jack_port_get_buffer(p.sink_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0 ||
          jack_ringbuffer_write_space(p.incoming_) < sizeof size + event.size)
        continue;
      size = static_cast<std::uint32_t>(event.size);
      jack_ringbuffer_write(p.incoming_, reinterpret_cast<char const*>(&size), sizeof size);
      jack_ringbuffer_write(p.incoming_, reinterpret_cast<char const*>(event.buffer), size);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* src_ = nullptr;
  jack_port_t* sink_ = nullptr;
  jack_ringbuffer_t* outgoing_ = jack_ringbuffer_create(1 << 17);
  jack_ringbuffer_t* incoming_ = jack_ringbuffer_create(1 << 17);
  std::vector<Bytes> received_;
  std::atomic<std::size_t> longest_event_{0};
  bool ok_ = false;
};

// A plain JACK client "e2e-NAME" with an input "in" that counts the notes and the system
// exclusive messages reaching it.
class Reader {
 public:
  explicit Reader(std::string const& name) {
    client_ = jack_client_open(("e2e-" + name).c_str(), JackNoStartServer, nullptr);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Reader::process, this);
    ok_ = in_ && jack_activate(client_) == 0;
  }
  ~Reader() {
    if (client_) jack_client_close(client_);
  }
  bool ok() const { return ok_; }
  bool listen_to(std::string const& port) {
    return jack_connect(client_, port.c_str(), jack_port_name(in_)) == 0;
  }
  std::uint64_t notes() const { return notes_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto& r = *static_cast<Reader*>(self);
    void* in = jack_port_get_buffer(r.in_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) == 0 && event.buffer[0] == 0x90) r.notes_.fetch_add(1);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::atomic<std::uint64_t> notes_{0};
  bool ok_ = false;
};

// Waits until `count` reaches `target`: false once it has not grown for 5 s.
bool reaches(std::function<std::uint64_t()> const& count, std::uint64_t target) {
  for (;;) {
    const std::uint64_t now = count();
    if (now >= target) return true;
    if (!vtest::eventually([&] { return count() != now; })) return false;
  }
}

// The runtime with the JACK backend chosen afresh for each test and reset after it.
class JackRuntime : public vtest::Runtime {
 protected:
  void SetUp() override {
    Runtime::SetUp();
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (!server || std::string(server).rfind("vesmor-", 0) != 0)
      GTEST_SKIP() << "runs under vesmor/tests/with-jackd";
    server_ = server;
    platform::midi::reset();
    ASSERT_TRUE(platform::midi::choose("jack").ok());
  }
  void TearDown() override {
    Runtime::TearDown();
    platform::midi::reset();
  }
  void set(std::string const& form) { EXPECT_TRUE(vesmor::interpret(read(form.c_str()))) << form; }
  static std::string test_name() { return testing::UnitTest::GetInstance()->current_test_info()->name(); }
  // The index of the port named `name` in the backend's list of direction d; -1 when absent.
  static int index_of(platform::midi::Direction d, std::string const& name) {
    const std::vector<std::string> names = platform::midi::port_names(d);
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
  }
  // The ports of this process's clients, "vesmor-<pid>...".
  static std::string own_ports() { return "^vesmor-" + std::to_string(getpid()); }

  std::string server_;  // the private server's name, which with-jackd exports
};

// A note and a system exclusive message from the peer come back through device 0's callbacks;
// the listings hold the peer's ports and none of the runtime's own; the close takes the
// runtime's ports out of the graph.
TEST_F(JackRuntime, MessagesComeBackThroughTheCallbacksAndTheCloseLeavesNoPort) {
  Peer peer(test_name());
  ASSERT_TRUE(peer.ok());
  boot();
  const int src = index_of(platform::midi::Direction::in, peer.port("src"));
  const int sink = index_of(platform::midi::Direction::out, peer.port("sink"));
  ASSERT_GE(src, 0);
  ASSERT_GE(sink, 0);
  const std::string in_list = outcome("(midi::list-win-indevs)");
  const std::string out_list = outcome("(midi::list-win-outdevs)");
  EXPECT_NE(in_list.find("(\"" + peer.port("src") + "\" . " + std::to_string(src) + ")"), std::string::npos)
      << in_list;
  EXPECT_NE(out_list.find("(\"" + peer.port("sink") + "\" . " + std::to_string(sink) + ")"), std::string::npos)
      << out_list;
  EXPECT_EQ(in_list.find("vesmor-"), std::string::npos) << in_list;
  EXPECT_EQ(out_list.find("vesmor-"), std::string::npos) << out_list;
  set("(midi::register-device " + std::to_string(src) + " " + std::to_string(sink) + ")");
  set("(midi::open 0)");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (midi::send-chmsg d c m a (+ b 1))))");
  set("(midi::set-sysex-callback 0 '(240) (lambda (d b) (midi::send-sysex d b)))");
  EXPECT_TRUE(peer.has_port(own_ports()));
  for (platform::midi::Direction d : {platform::midi::Direction::in, platform::midi::Direction::out})
    for (std::string const& name : platform::midi::port_names(d))
      EXPECT_EQ(name.rfind("vesmor-" + std::to_string(getpid()), 0), std::string::npos) << name;

  peer.send({0x90, 0x3C, 0x40});
  EXPECT_TRUE(vtest::eventually([&] { return peer.received({0x90, 0x3C, 0x41}); }));
  peer.send({0xF0, 0x7D, 0x01, 0x02, 0xF7});
  EXPECT_TRUE(vtest::eventually([&] { return peer.received({0xF0, 0x7D, 0x01, 0x02, 0xF7}); }));

  set("(midi::close 0)");
  EXPECT_TRUE(vtest::eventually([&] { return !peer.has_port(own_ports()); }));
}

// With JACK chosen and no server of the name libjack is given, the runtime has no ports: an open
// fails with the port layer's text, and what the backend and libjack say goes to the verbose
// trace through the log hook, never to standard error.
TEST_F(JackRuntime, WithNoServerTheRefusalIsTracedAndStandardErrorStaysEmpty) {
  setenv("JACK_DEFAULT_SERVER", "vesmor-no-such-server", 1);
  boot();
  vesmor::verbose_mode(true);
  testing::internal::CaptureStderr();
  set("(midi::register-device 0 0)");
  EXPECT_EQ(outcome("(midi::open 0)"), "on_error: logical device 0: midi backend not available");
  EXPECT_EQ(platform::midi::port_names(platform::midi::Direction::in), std::vector<std::string>{});
  EXPECT_EQ(vtest::without_store_lines(testing::internal::GetCapturedStderr()), "");
  vesmor::verbose_mode(false);
  setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
  const std::vector<std::string> texts = app_->untraced();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "midi backend jack is not available\n"), texts.end());
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](std::string const& t) { return t.rfind("jack: ", 0) == 0; }));
}

// With nothing chosen, the first use finds the server and traces its choice.
TEST_F(JackRuntime, NothingChosenFindsTheServerAndTracesItsChoice) {
  Peer peer(test_name());
  ASSERT_TRUE(peer.ok());
  platform::midi::reset();
  boot();
  vesmor::verbose_mode(true);
  app_->clear();
  EXPECT_GE(index_of(platform::midi::Direction::in, peer.port("src")), 0);
  vesmor::verbose_mode(false);
  const std::vector<std::string> texts = app_->untraced();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "midi backend: jack\n"), 1);
}

// A system exclusive message as long as a JACK port's buffer takes in one event leaves whole; a
// longer send fails with an error naming that bound, and sends nothing. One passed on by thru
// that the output cannot take is dropped, and standard error says so once; the device goes on
// passing what fits.
TEST_F(JackRuntime, ASystemExclusiveLeavesWholeOrItsSendFailsNamingTheLimit) {
  Peer peer(test_name());
  ASSERT_TRUE(peer.ok());
  boot();
  const int src = index_of(platform::midi::Direction::in, peer.port("src"));
  const int sink = index_of(platform::midi::Direction::out, peer.port("sink"));
  set("(midi::register-device " + std::to_string(src) + " " + std::to_string(sink) + ")");
  set("(midi::open 0)");
  ASSERT_TRUE(vtest::eventually([&] { return peer.longest_event() != 0; }));
  const std::size_t longest = peer.longest_event();
  const auto sysex = [](std::size_t size, unsigned char data) {
    Bytes bytes(size, data);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
  };
  const auto send = [&](Bytes const& bytes) {
    std::string form = "(midi::send-sysex 0 '(";
    for (unsigned char b : bytes) form += std::to_string(b) + " ";
    return outcome((form + "))").c_str());
  };
  EXPECT_EQ(send(sysex(longest, 0x01)), "on_success_interpreting: #t");
  EXPECT_TRUE(vtest::eventually([&] { return peer.received(sysex(longest, 0x01)); }));
  const std::string refusal =
      "on_error: system exclusive of %zu bytes is longer than device 0's "
      "output takes (" +
      std::to_string(longest) + " bytes)";
  for (std::size_t size : {longest + 1, platform::midi::max_sysex}) {
    char expected[160];
    std::snprintf(expected, sizeof expected, refusal.c_str(), size);
    EXPECT_EQ(send(sysex(size, 0x02)), expected);
  }

  // Thru: the peer sends two messages too long for one event, each in two pieces, then one that
  // fits; only the last comes back, and the drop is told once (on a loaded machine the input's
  // ring may have lost a piece first, and with it the whole message).
  set("(midi::enable-sysex-thru 0)");
  app_->clear();
  const Bytes too_long = sysex(longest + 2, 0x03), fits = {0xF0, 0x7D, 0x04, 0xF7};
  for (int i = 0; i < 2; ++i) {
    const auto half = too_long.begin() + too_long.size() / 2;
    peer.send(Bytes(too_long.begin(), half));
    peer.send(Bytes(half, too_long.end()));
  }
  peer.send(fits);
  EXPECT_TRUE(vtest::eventually([&] { return peer.received(fits); }));
  for (Bytes const& bytes : peer.take()) EXPECT_LE(bytes.size(), longest);
  const std::vector<std::string> texts = app_->texts();
  const std::string told = "dev 0: system exclusive of " + std::to_string(too_long.size()) +
                           " bytes not sent: its output takes at most " + std::to_string(longest) +
                           " bytes\n";
  const auto tellings = std::count(texts.begin(), texts.end(), told);
  if (platform::midi::input_drops() == 0)
    EXPECT_EQ(tellings, 1) << ::testing::PrintToString(texts);
  else
    EXPECT_LE(tellings, 1) << ::testing::PrintToString(texts);
}

// A device passing on what a plain client sends it (notes, and system exclusive messages in
// 4 KiB pieces) loses no more than a second plain client reading the same port: nothing, unless
// the server ran cycles without the runtime's client or an input's ring overflowed, which the
// port layer counts and reports. No message comes back spliced from pieces of two. Meant to run
// on a loaded machine too.
TEST_F(JackRuntime, ADeviceLosesNoMoreThanAPlainReaderOfTheSamePort) {
  Peer peer(test_name());
  Reader reader(test_name() + "-reader");
  ASSERT_TRUE(peer.ok() && reader.ok());
  ASSERT_TRUE(reader.listen_to(peer.port("src")));
  boot();
  const int src = index_of(platform::midi::Direction::in, peer.port("src"));
  const int sink = index_of(platform::midi::Direction::out, peer.port("sink"));
  set("(midi::register-device " + std::to_string(src) + " " + std::to_string(sink) + ")");
  set("(midi::enable-chmsg-thru 0 nil)");
  set("(midi::enable-sysex-thru 0)");
  set("(midi::open 0)");
  const std::uint64_t missed = platform::midi::missed_cycles(), drops = platform::midi::input_drops();

  Bytes sysex(8192, 0x05);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  const auto half = sysex.begin() + sysex.size() / 2;
  constexpr int kBursts = 200, kNotes = 10;
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int note = 0; note < kNotes; ++note)
      peer.send({0x90, static_cast<unsigned char>(note), static_cast<unsigned char>(burst % 128)});
    if (burst % 20 == 0) {
      peer.send(Bytes(sysex.begin(), half));
      peer.send(Bytes(half, sysex.end()));
    }
    // Paced, so that the notes spread over many cycles.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto notes_back = [&] {
    std::vector<Bytes> const& all = peer.take();
    return static_cast<std::uint64_t>(
        std::count_if(all.begin(), all.end(), [](Bytes const& m) { return m[0] == 0x90; }));
  };
  ASSERT_TRUE(vtest::eventually([&] { return peer.all_sent(); }));
  EXPECT_TRUE(reaches([&] { return reader.notes(); }, kBursts * kNotes));
  const std::uint64_t read = reader.notes();
  reaches(notes_back, read);
  const std::uint64_t passed = notes_back();
  if (platform::midi::missed_cycles() == missed && platform::midi::input_drops() == drops)
    EXPECT_EQ(passed, read);
  else
    EXPECT_LE(passed, read);
  std::vector<Bytes> const& back = peer.take();
  EXPECT_TRUE(std::all_of(back.begin(), back.end(),
                          [&](Bytes const& m) { return m[0] != 0xF0 || m == sysex; }));
}

}  // namespace
