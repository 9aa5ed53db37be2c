// Tests of platform/midi: listings, the choice of the backend, delivery and parsing of input,
// output writes and their log, errors, and concurrent writers.
#include "platform/midi.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace midi = platform::midi;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;
using midi::Direction;

namespace {

constexpr auto kPatience = 10s;  // a bound on waits that succeed at once unless the code is wrong

// Records every message a port delivers, with the thread that delivered it.
class Recorder : public midi::Listener {
 public:
  // A packed message holds its first byte in the lowest eight bits: 0x403C90 with length 3 unpacks
  // to 90 3C 40. Bytes above `length` are ignored.
  void short_message(std::uint32_t packed, unsigned length, midi::Time) override {
    Bytes bytes;
    for (unsigned i = 0; i < length; ++i) bytes.push_back((packed >> (8 * i)) & 0xFF);
    add(std::move(bytes));
  }
  void long_message(Bytes message, midi::Time) override { add(std::move(message)); }

  // Waits until `count` messages have arrived.
  bool wait_for(std::size_t count) {
    // The predicate is tested before the first sleep, so messages that have already arrived
    // satisfy the wait at once. The test is >=, so a burst that overshoots `count` still counts as
    // success; after kPatience the answer is false.
    std::unique_lock lk(m_);
    return grown_.wait_for(lk, kPatience, [&] { return messages_.size() >= count; });
  }
  std::vector<Bytes> messages() {
    std::lock_guard lk(m_);
    return messages_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lk(m_);
    return threads_;
  }

 private:
  // Both vectors grow under one lock, so entry i of threads_ names the thread that delivered entry
  // i of messages_. Subclasses that override short_message must call the Recorder version if their
  // messages are to be recorded.
  void add(Bytes bytes) {
    std::lock_guard lk(m_);
    messages_.push_back(std::move(bytes));
    threads_.push_back(std::this_thread::get_id());
    grown_.notify_all();
  }
  std::mutex m_;
  std::condition_variable grown_;
  std::vector<Bytes> messages_;
  std::vector<std::thread::id> threads_;
};

// /proc/self/task has one numbered directory per live thread of the process; skipping names that
// begin with a dot leaves out "." and "..". The calling thread is counted too, and the answer is 0
// when the directory cannot be opened.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// The thread count once threads already joined have left /proc: a joined thread's entry can
// outlive the join by a moment, so the count is read again for up to two seconds.
std::size_t settled_thread_count(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t n = thread_count();
  // The wait ends as soon as the count is down to `expected`, so a test that closed everything
  // loses almost no time. A thread that really stays costs the full two seconds, and the larger
  // count is then returned for the caller to compare.
  while (n > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = thread_count();
  }
  return n;
}

// Each test starts with no backend chosen, no VESMOR_MIDI and its own log; it must end with every
// port closed and no thread of the layer left. The layer and the environment are restored after.
class Ports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The baseline is taken before the layer is touched, so a thread that a test's ports start and
    // leave running shows up as a surplus in TearDown.
    threads_ = thread_count();
    // The value is copied into a string before unsetenv, which may invalidate the pointer getenv
    // returned. An empty optional means the variable was not set at all, which TearDown must tell
    // apart from a variable set to an empty value.
    if (const char* env = std::getenv("VESMOR_MIDI")) saved_env_ = env;
    unsetenv("VESMOR_MIDI");
    midi::reset();
    // The hook writes into this fixture, under a lock because a line may come from another thread
    // than the one reading log().
    midi::set_log_hook([this](std::string_view line) {
      std::lock_guard lk(log_m_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The locals of the test body are gone by now, so ports held there have been closed before the
    // layer is reset and the threads are counted.
    midi::reset();
    if (saved_env_) setenv("VESMOR_MIDI", saved_env_->c_str(), 1);
    EXPECT_EQ(settled_thread_count(threads_), threads_) << "a port left a thread behind";
  }

  // Has to run before the layer's first use in a test, or after midi::reset(), because a setting
  // is refused once a backend is chosen. A failed ASSERT leaves this function but not the test
  // that called it.
  static void use(const char* setting) { ASSERT_TRUE(midi::choose(setting).ok()) << setting; }

  std::vector<std::string> log() {
    std::lock_guard lk(log_m_);
    return log_;
  }

  // Opens input `index` for `r` and starts it.
  static std::unique_ptr<midi::InputPort> started(unsigned index, Recorder& r) {
    // EXPECT is used because ASSERT cannot return from a function with a result; on failure the
    // caller gets a null port. The port keeps calling `r`, so the tests declare the recorder
    // before the port, which makes the port go first on the way out.
    auto opened = midi::open_in(index, r);
    EXPECT_TRUE(opened.status.ok()) << opened.status.error();
    if (opened.port) opened.port->start();
    // The port is a member of a local, which a plain return would try to copy; a unique_ptr can
    // only be moved out.
    return std::move(opened.port);
  }

  // What input 0 delivers for `bytes`, injected as one message: the messages that arrive
  // before the marker injected after them.
  std::vector<Bytes> delivered(Recorder& r, const Bytes& bytes) {
    // The recorder keeps the messages of earlier calls, so counting starts after those. Input 0
    // must be open and started with this same `r`, and nothing else may be injecting meanwhile, or
    // foreign messages would be mixed into the answer.
    const std::size_t before = r.messages().size();
    EXPECT_TRUE(midi::loopback::inject(0, bytes).ok());
    EXPECT_TRUE(midi::loopback::inject(0, kMarker).ok());
    std::vector<Bytes> got;
    for (std::size_t n = before + 1;; ++n) {
      // When the marker never arrives, the wait runs out and the messages received so far are
      // returned, so the caller's comparison reports the difference instead of hanging.
      if (!r.wait_for(n)) break;
      const Bytes last = r.messages()[n - 1];
      if (last == kMarker) break;
      got.push_back(last);
    }
    return got;
  }

  // A one-byte real-time message, which gets through whatever state the bytes before it left the
  // parser in. Bytes given to `delivered` must not contain it, since the collection would stop at
  // the first one.
  static inline const Bytes kMarker{0xFE};

 private:
  std::size_t threads_ = 0;
  std::optional<std::string> saved_env_;
  std::mutex log_m_;
  std::vector<std::string> log_;
};

// ---- Message lengths ---------------------------------------------------------------------

TEST(ShortLength, FollowsTheStatusByte) {
  // Length 0 marks bytes that cannot start a short message: data bytes, both system exclusive
  // bytes, the undefined status bytes and 0xFF.
  const struct {
    unsigned from, to, length;
  } ranges[] = {
      {0x00, 0x7F, 0}, {0x80, 0xBF, 3}, {0xC0, 0xDF, 2}, {0xE0, 0xEF, 3}, {0xF0, 0xF0, 0},
      {0xF1, 0xF1, 2}, {0xF2, 0xF2, 3}, {0xF3, 0xF3, 2}, {0xF4, 0xF5, 0}, {0xF6, 0xF6, 1},
      {0xF7, 0xF7, 0}, {0xF8, 0xF8, 1}, {0xF9, 0xF9, 0}, {0xFA, 0xFC, 1}, {0xFD, 0xFD, 0},
      {0xFE, 0xFE, 1}, {0xFF, 0xFF, 0},
  };
  unsigned next = 0;
  for (const auto& r : ranges) {
    // Each row must begin where the row before it ended, and the check after the loop wants 0x100,
    // so the table covers all 256 byte values with no gap or overlap.
    ASSERT_EQ(r.from, next);
    for (unsigned b = r.from; b <= r.to; ++b)
      EXPECT_EQ(midi::short_length(b), r.length) << std::hex << b;
    next = r.to + 1;
  }
  EXPECT_EQ(next, 0x100u);
  // The length comes from the lowest byte alone. 0x90 gives 3, so the top byte 0xFF is ignored;
  // 0xC0 gives 2, so 0x7F is ignored; 0x3C is a data byte, so nothing is unpacked.
  EXPECT_EQ(midi::unpack(0xFF403C90), (Bytes{0x90, 0x3C, 0x40}));
  EXPECT_EQ(midi::unpack(0x7F05C0), (Bytes{0xC0, 0x05}));
  EXPECT_EQ(midi::unpack(0x403C), Bytes{});
}

// ---- Listing and the choice of the backend -----------------------------------------------

TEST_F(Ports, ListsLoopbackPortsByDirection) {
  use("loopback:in=2,out=2");
  EXPECT_EQ(midi::port_names(Direction::in),
            (std::vector<std::string>{"loopback in 0", "loopback in 1"}));
  EXPECT_EQ(midi::port_names(Direction::out),
            (std::vector<std::string>{"loopback out 0", "loopback out 1"}));
}

TEST_F(Ports, SettingsGiveTheirPortCounts) {
  const struct {
    const char* setting;
    std::size_t ins, outs;
  } cases[] = {
      {"loopback", 0, 0},
      {"auto", 0, 0},
      {"loopback,wire", 0, 0},
      {"loopback:in=3", 3, 0},
      {"loopback:out=1,in=2,wire", 2, 1},
      {"loopback:in=256,out=0", 256, 0},
  };
  for (const auto& c : cases) {
    // Listing the ports fixes the backend, so without a reset the second row's setting would be
    // refused as coming too late.
    midi::reset();
    use(c.setting);
    EXPECT_EQ(midi::port_names(Direction::in).size(), c.ins) << c.setting;
    EXPECT_EQ(midi::port_names(Direction::out).size(), c.outs) << c.setting;
  }
}

// The refusal of a setting that names no backend, which names the valid ones.
std::string unknown(const std::string& setting) {
  return "unknown midi backend " + setting +
         "; valid settings: auto, jack, alsa, loopback[:in=N,out=M][,wire]";
}

TEST_F(Ports, UnknownSettingsAreRefused) {
  // The refusal ends with the offending option as it was written, not the whole setting:
  // "loopback:in=300,out=1" is blamed on "in=300". 257 is the first count past the limit, and the
  // last row does not fit 32 bits.
  const std::string range = "loopback port count out of range (0 to 256): ";
  const struct {
    const char* setting;
    std::string error;
  } cases[] = {
      {"bogus", unknown("bogus")},
      {"jak", unknown("jak")},
      {"", unknown("")},
      {"loopbackx", unknown("loopbackx")},
      {"loopback;in=1", unknown("loopback;in=1")},
      {"loopback:", "empty loopback option"},
      {"loopback:in=2,,out=1", "empty loopback option"},
      {"loopback:wires", "unknown loopback option wires"},
      {"loopback:in=", range + "in="},
      {"loopback:in=x", range + "in=x"},
      {"loopback:in=-1", range + "in=-1"},
      {"loopback:in=257", range + "in=257"},
      {"loopback:in=300,out=1", range + "in=300"},
      {"loopback:in=1,out=300", range + "out=300"},
      {"loopback:in=99999999999", range + "in=99999999999"},
  };
  // No reset is needed between the rows, because a refused setting leaves the layer without a
  // chosen backend; each row is judged on its own.
  for (const auto& c : cases) {
    const midi::Status s = midi::choose(c.setting);
    EXPECT_FALSE(s.ok()) << c.setting;
    EXPECT_EQ(s.error(), c.error) << c.setting;
  }
  EXPECT_TRUE(midi::backend_status().ok());  // the default was chosen
}

TEST_F(Ports, TheBackendIsChosenOnceAtFirstUse) {
  use("loopback:in=1");
  use("loopback:in=2");  // before first use a later setting replaces an earlier one
  // This listing is the first use, which fixes the backend. From here on even a valid setting is
  // refused, and so is an install, whose null argument is not what the error reports; the two
  // inputs listed before are still there afterwards.
  EXPECT_EQ(midi::port_names(Direction::in).size(), 2u);
  EXPECT_EQ(midi::choose("loopback").error(), "midi backend already chosen");
  EXPECT_EQ(midi::install(nullptr).error(), "midi backend already chosen");
  EXPECT_EQ(midi::port_names(Direction::in).size(), 2u);
}

// Sets VESMOR_MIDI for one test (which starts without it).
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* value) { setenv("VESMOR_MIDI", value, 1); }
  // Unsetting is enough, since SetUp has already saved and removed the outer value. This runs as
  // the test body ends, before TearDown puts that value back.
  ~ScopedEnv() { unsetenv("VESMOR_MIDI"); }
};

TEST_F(Ports, TheEnvironmentGivesTheSettingUnlessAHostDoes) {
  ScopedEnv env("loopback:in=1,out=3");
  // The environment is read at first use and not at reset, so setting it after SetUp still takes
  // effect.
  EXPECT_EQ(midi::port_names(Direction::out).size(), 3u);
  midi::reset();
  use("loopback:in=2");
  // The host's setting replaces the one from the environment as a whole: out=3 does not carry
  // over, and the output count falls to 0.
  EXPECT_EQ(midi::port_names(Direction::out).size(), 0u);
  EXPECT_EQ(midi::port_names(Direction::in).size(), 2u);
}

TEST_F(Ports, AnUnknownSettingInTheEnvironmentLeavesNoPorts) {
  ScopedEnv env("bogus");
  Recorder r;
  EXPECT_EQ(midi::backend_status().error(), unknown("bogus"));
  EXPECT_TRUE(midi::port_names(Direction::in).empty());
  const auto in = midi::open_in(0, r);
  EXPECT_EQ(in.port, nullptr);
  EXPECT_EQ(in.status.error(), unknown("bogus"));
  EXPECT_EQ(midi::open_out(0).status.error(), unknown("bogus"));
  EXPECT_EQ(midi::loopback::inject(0, Bytes{0xF8}).error(), midi::backend_not_available);
  // Five calls ran into the bad setting, yet it is logged a single time. The logged line is the
  // status text with a newline added.
  EXPECT_EQ(log(), std::vector<std::string>{unknown("bogus") + "\n"});
}

// A backend of a host's own, with one output port that counts its writes.
class HostBackend : public midi::Backend {
 public:
  std::vector<std::string> port_names(Direction d) override {
    return d == Direction::out ? std::vector<std::string>{"host out"} : std::vector<std::string>{};
  }
  midi::Opened<midi::InputPort> open_in(unsigned, midi::Listener&, std::string_view) override {
    return {nullptr, midi::Status::failure(midi::bad_device_id)};
  }
  // Defined after HostOutput, which it creates; HostOutput in turn needs this class complete to
  // reach `writes`.
  midi::Opened<midi::OutputPort> open_out(unsigned index, std::string_view) override;
  std::size_t writes = 0;
};

// Supplies nothing but `write`, so the tests see what the base class does by itself: it checks
// messages before they get here, and it does not claim that writing never waits.
class HostOutput : public midi::OutputPort {
 public:
  explicit HostOutput(HostBackend& b) : backend_(b) {}

 protected:
  midi::Status write(std::span<const unsigned char>, midi::Time) override {
    ++backend_.writes;
    return {};
  }

 private:
  // A plain reference, so the backend has to outlive every port it opened.
  HostBackend& backend_;
};

midi::Opened<midi::OutputPort> HostBackend::open_out(unsigned index, std::string_view) {
  if (index != 0) return {nullptr, midi::Status::failure(midi::bad_device_id)};
  return {std::make_unique<HostOutput>(*this), {}};
}

TEST_F(Ports, AnInstalledBackendComesBeforeAnySetting) {
  use("loopback:in=2,out=2");
  auto owned = std::make_unique<HostBackend>();
  // Taken before the pointer is moved away. The move hands over ownership and leaves the object
  // where it is, so the reference stays good while the layer keeps the backend.
  HostBackend& host = *owned;
  ASSERT_TRUE(midi::install(std::move(owned)).ok());
  EXPECT_EQ(midi::port_names(Direction::out), std::vector<std::string>{"host out"});
  {
    auto out = midi::open_out(0);
    ASSERT_TRUE(out.status.ok());
    EXPECT_TRUE(out.port->short_msg(0x403C90).ok());
    EXPECT_FALSE(out.port->short_msg(0x3C).ok());  // checked before it reaches the backend
    // Two messages were tried and one counted: 0x3C is a data byte, so the second was refused
    // before reaching HostOutput::write.
    EXPECT_EQ(host.writes, 1u);
  }
  // The loopback helpers have nothing to act on when another backend is installed: injecting
  // reports an error, the log reads as empty and the wait answers false.
  EXPECT_EQ(midi::loopback::inject(0, Bytes{0xF8}).error(), midi::backend_not_available);
  EXPECT_TRUE(midi::loopback::output_log(0).empty());
  EXPECT_FALSE(midi::loopback::wait_for_output(0, 1, 0s));
}

// ---- Input -------------------------------------------------------------------------------

TEST_F(Ports, DeliversInOrderFromThePortsThreadOnlyWhileStarted) {
  use("loopback:in=2,out=2");
  Recorder r;
  auto opened = midi::open_in(0, r);
  ASSERT_TRUE(opened.status.ok());
  midi::InputPort& in = *opened.port;
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0x90, 0x3C, 0x01}).ok());  // not started: dropped
  in.start();
  for (const Bytes& m : {Bytes{0x90, 0x3C, 0x40}, Bytes{0xC0, 0x05}, Bytes{0xF8}, Bytes{0x3C, 0x40},
                         Bytes{0xB0, 0x07, 0x64}})
    ASSERT_TRUE(midi::loopback::inject(0, m).ok());
  // Five messages went in but four are awaited, because 3C 40 has no status byte. Waiting before
  // the stop matters: a message still queued when the port stops would not be delivered.
  ASSERT_TRUE(r.wait_for(4));
  in.stop();
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0x90, 0x3C, 0x02}).ok());  // stopped: dropped
  in.start();
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xFC}).ok());
  ASSERT_TRUE(r.wait_for(5));
  EXPECT_EQ(
      r.messages(),
      (std::vector<Bytes>{{0x90, 0x3C, 0x40}, {0xC0, 0x05}, {0xF8}, {0xB0, 0x07, 0x64}, {0xFC}}));
  for (std::thread::id t : r.threads()) EXPECT_NE(t, std::this_thread::get_id());
  // The two stray bytes share one line, and the messages dropped while the port was not started
  // left none.
  EXPECT_EQ(log(),
            std::vector<std::string>{"midi in: dropped 2 data bytes without a status byte\n"});
}

// An immediate listener is called on the thread that hands the port its bytes, by the injecting
// thread and by a writer of the wired output alike: in order, only while started, and the port
// runs no thread of its own.
TEST_F(Ports, AnImmediateListenerIsCalledOnTheReceivingThreadOnlyWhileStarted) {
  struct Immediate : Recorder {
    bool immediate() const override { return true; }
  };
  use("loopback:in=1,out=1,wire");
  // Counted after the backend is chosen, so the comparison below isolates what opening the port
  // adds.
  const std::size_t threads = thread_count();
  Immediate r;
  auto opened = midi::open_in(0, r);
  ASSERT_TRUE(opened.status.ok());
  midi::InputPort& in = *opened.port;
  EXPECT_EQ(thread_count(), threads);
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0x90, 0x3C, 0x01}).ok());  // not started: dropped
  in.start();
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0x90, 0x3C, 0x40}).ok());
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xF0, 0x01}).ok());  // system exclusive in pieces
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0x02, 0xF7}).ok());
  // There is no wait here on purpose: the listener runs inside inject, so the note and the joined
  // system exclusive message must already be recorded.
  EXPECT_EQ(r.messages().size(), 2u);  // delivered before inject returned
  std::thread::id writer;
  // Over the wire the listener runs inside short_msg, on this thread. An ASSERT that fails here
  // leaves the lambda alone, and the join makes `writer` readable by the test thread.
  std::thread([&] {
    writer = std::this_thread::get_id();
    auto out = midi::open_out(0);
    ASSERT_TRUE(out.status.ok());
    EXPECT_TRUE(out.port->short_msg(0x05C0).ok());
  }).join();
  in.stop();
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0x90, 0x3C, 0x02}).ok());  // stopped: dropped
  EXPECT_EQ(r.messages(),
            (std::vector<Bytes>{{0x90, 0x3C, 0x40}, {0xF0, 0x01, 0x02, 0xF7}, {0xC0, 0x05}}));
  EXPECT_EQ(r.threads(), (std::vector<std::thread::id>{std::this_thread::get_id(),
                                                       std::this_thread::get_id(), writer}));
}

TEST_F(Ports, InjectedBytesBecomeWholeMessagesOrAreDroppedWithALine) {
  use("loopback:in=1");
  Recorder r;
  auto in = started(0, r);
  // Each row gives the bytes of one inject, the messages that must come out of them in order, and
  // the number of log lines they cause. A real-time byte inside another message is delivered
  // first, since the message around it is not finished until later.
  const struct {
    Bytes bytes;
    std::vector<Bytes> delivered;
    std::size_t lines;
  } cases[] = {
      {{0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}, 0},
      {{0xE5, 0x00, 0x40}, {{0xE5, 0x00, 0x40}}, 0},
      {{0xD1, 0x30}, {{0xD1, 0x30}}, 0},
      {{0xF1, 0x05}, {{0xF1, 0x05}}, 0},
      {{0xF2, 0x01, 0x02}, {{0xF2, 0x01, 0x02}}, 0},
      {{0xF3, 0x01}, {{0xF3, 0x01}}, 0},
      {{0xF6}, {{0xF6}}, 0},
      {{0xFA}, {{0xFA}}, 0},
      {{0xF4}, {}, 1},
      {{0xF5}, {}, 1},
      {{0xF7}, {}, 1},
      {{0xF9}, {}, 1},
      {{0xFD}, {}, 1},
      {{0xFF}, {}, 1},
      {{}, {}, 0},
      {{0x00}, {}, 1},
      {{0x90, 0x3C}, {}, 1},                                      // incomplete
      {{0x90, 0x3C, 0x90, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}}, 1},  // a status byte ends the first
      {{0x90, 0x3C, 0x40, 0x3D, 0x40}, {{0x90, 0x3C, 0x40}}, 1},  // no running status
      {{0x90, 0x3C, 0x40, 0xC0, 0x05}, {{0x90, 0x3C, 0x40}, {0xC0, 0x05}}, 0},
      {{0x90, 0xF8, 0x3C, 0x40}, {{0xF8}, {0x90, 0x3C, 0x40}}, 0},  // real-time inside
      {{0xF0, 0x01, 0xF8, 0x02, 0xF7}, {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}}, 0},
      {{0xF0, 0x01, 0x90, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}}, 1},  // unfinished system exclusive
      {{0xF0, 0xF7}, {{0xF0, 0xF7}}, 0},
  };
  for (const auto& c : cases) {
    // The log grows over the whole loop, so each row is judged by the difference. It is read again
    // after `delivered` has seen its marker, when the row's bytes have been dealt with.
    const std::size_t lines = log().size();
    EXPECT_EQ(delivered(r, c.bytes), c.delivered) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(log().size() - lines, c.lines) << ::testing::PrintToString(c.bytes);
  }
}

// Whether `m` is a message the contract lets a listener see.
bool whole_message(const Bytes& m) {
  if (m.empty()) return false;
  // True for an empty range, so F0 F7 counts as a whole message although it has nothing between
  // its two ends.
  const auto data = [](auto from, auto to) {
    return std::all_of(from, to, [](unsigned char b) { return b < 0x80; });
  };
  if (m[0] == 0xF0) {
    // The size test keeps the range from running backwards for a single byte. The second form is a
    // message cut at the limit: it has exactly max_sysex bytes, and its end marker was lost with
    // the rest.
    const bool ended = m.size() >= 2 && m.back() == 0xF7 && data(m.begin() + 1, m.end() - 1);
    const bool cut = m.size() == midi::max_sysex && data(m.begin() + 1, m.end());
    return ended || cut;
  }
  // A status byte of length 0 can never match, because the message is not empty here; stray data,
  // a lone F7 and undefined bytes are all rejected.
  return midi::short_length(m[0]) == m.size() && data(m.begin() + 1, m.end());
}

TEST_F(Ports, AnyBytesGiveOnlyWholeMessages) {
  use("loopback:in=1");
  Recorder r;
  auto in = started(0, r);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(20240613);
  // Bytes drawn mostly from data bytes, with every status byte but the end marker likely, in
  // chunks of up to 40 bytes and now and then a long system exclusive run.
  const auto byte = [&]() -> unsigned char {
    // Out of 100 draws about 60 are data bytes, 10 start a system exclusive, 8 end one and 22 are
    // any status byte. The marker's value is turned into 0xFF, so the marker can appear only as
    // the very last message.
    const unsigned x = random() % 100;
    if (x < 60) return random() % 0x80;
    if (x < 70) return 0xF0;
    if (x < 78) return 0xF7;
    const unsigned char status = 0x80 + random() % 0x80;
    return status == kMarker[0] ? 0xFF : status;
  };
  for (int chunk = 0; chunk < 3000; ++chunk) {
    Bytes bytes(random() % 41);
    std::generate(bytes.begin(), bytes.end(), byte);
    // Six of the 3000 chunks end in a system exclusive of 70002 bytes, enough to reach the cut
    // that the check on `longest` expects.
    if (chunk % 500 == 0) {
      bytes.push_back(0xF0);
      bytes.insert(bytes.end(), 70000, 0x22);
      bytes.push_back(0xF7);
    }
    ASSERT_TRUE(midi::loopback::inject(0, bytes).ok());
  }
  ASSERT_TRUE(midi::loopback::inject(0, kMarker).ok());
  std::vector<Bytes> got;
  // The loop asks for one more message each round and copies all that have come. The marker was
  // injected last, so finding it at the back means that everything before it has been delivered.
  for (std::size_t n = 1; got.empty() || got.back() != kMarker; ++n) {
    ASSERT_TRUE(r.wait_for(n));
    got = r.messages();
  }
  std::size_t longest = 0;
  for (const Bytes& m : got) {
    EXPECT_TRUE(whole_message(m)) << ::testing::PrintToString(m);
    longest = std::max(longest, m.size());
  }
  EXPECT_GT(got.size(), 1000u);  // the draw makes many whole messages
  // Equality proves two things: an overlong message was really cut, and nothing longer than the
  // limit was passed on.
  EXPECT_EQ(longest, midi::max_sysex);
  EXPECT_FALSE(log().empty());
}

TEST_F(Ports, SystemExclusiveInPiecesArrivesWhole) {
  use("loopback:in=1");
  Recorder r;
  auto in = started(0, r);
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xF0, 0x01}).ok());
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0x02}).ok());
  // Three injects give one message: the part collected so far is kept from one to the next until
  // F7 arrives.
  EXPECT_EQ(delivered(r, Bytes{0x03, 0xF7}), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0x03, 0xF7}}));
  // A stop drops the part collected so far: its end arrives as stray bytes.
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xF0, 0x01}).ok());
  in->stop();
  in->start();
  EXPECT_EQ(delivered(r, Bytes{0x02, 0xF7}), std::vector<Bytes>{});
  EXPECT_EQ(log().size(), 2u);
}

// `size` counts both end bytes, so sysex(4) is F0 11 11 F7. It must be at least 2 for a
// well-formed message, and 0 is not allowed, because an empty vector has no front.
Bytes sysex(std::size_t size) {
  Bytes m(size, 0x11);
  m.front() = 0xF0;
  m.back() = 0xF7;
  return m;
}

TEST_F(Ports, LongSystemExclusiveIsCutToItsFirst65535Bytes) {
  use("loopback:in=1");
  Recorder r;
  auto in = started(0, r);
  EXPECT_EQ(delivered(r, Bytes{0xF0, 0x01, 0x02, 0xF7}),
            (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0xF7}}));
  EXPECT_EQ(delivered(r, sysex(65535)), std::vector<Bytes>{sysex(65535)});
  EXPECT_TRUE(log().empty());

  // The first size is one byte over the limit, so just its F7 is lost: the listener gets F0 and
  // 65534 data bytes, with no end marker.
  for (const std::size_t size : {65536u, 70000u}) {
    const Bytes big = sysex(size);
    const std::vector<Bytes> got = delivered(r, big);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes(big.begin(), big.begin() + 65535));
  }
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "midi in: system exclusive of 65536 bytes cut to its first 65535\n",
                       "midi in: system exclusive of 70000 bytes cut to its first 65535\n"}));
  // An ordinary note after the cut messages shows that the parser has left the system exclusive
  // behind.
  EXPECT_EQ(delivered(r, Bytes{0x90, 0x3C, 0x40}), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
}

TEST_F(Ports, StopWaitsForTheListenerCallUnderWay) {
  use("loopback:in=1");
  // A listener that blocks in its first call until released.
  struct Blocking : Recorder {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false, finished = false;
    void short_message(std::uint32_t, unsigned, midi::Time) override {
      std::unique_lock lk(m);
      entered = true;
      cv.notify_all();
      cv.wait(lk, [&] { return released; });
      finished = true;
    }
  } b;
  auto in = started(0, b);
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xF8}).ok());
  {
    // Holding on until the listener has entered its call ensures that there is a call under way
    // for the stop to wait for.
    std::unique_lock lk(b.m);
    ASSERT_TRUE(b.cv.wait_for(lk, kPatience, [&] { return b.entered; }));
  }
  bool finished_when_stopped = false;
  // The stop needs a thread of its own: it blocks until the listener returns, and the listener
  // returns only after this test releases it. Whichever of stop and release comes first,
  // `finished` must be set once stop has returned.
  std::thread stopper([&] {
    in->stop();
    std::lock_guard lk(b.m);
    finished_when_stopped = b.finished;
  });
  {
    std::lock_guard lk(b.m);
    b.released = true;
    b.cv.notify_all();
  }
  stopper.join();
  EXPECT_TRUE(finished_when_stopped);
}

TEST_F(Ports, AListenerMayStopItsOwnPort) {
  use("loopback:in=1");
  struct Stopping : Recorder {
    midi::InputPort* port = nullptr;
    void short_message(std::uint32_t packed, unsigned length, midi::Time time) override {
      // The stop is made from inside the very call it would normally wait for, so here it must
      // return without waiting, or the port's thread would block on itself.
      port->stop();  // before the call is recorded: the test starts the port again after it
      Recorder::short_message(packed, length, time);
    }
  } s;
  auto in = started(0, s);
  // Set before the first inject, so no listener call can find it null.
  s.port = in.get();
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xF8, 0xFA}).ok());
  ASSERT_TRUE(s.wait_for(1));
  // The first message is recorded after its call has stopped the port, so once wait_for(1)
  // succeeds this start cannot be undone by that stop. 0xFA was queued behind 0xF8 and is lost
  // with the stopped run.
  in->start();
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xFC}).ok());
  ASSERT_TRUE(s.wait_for(2));
  EXPECT_EQ(s.messages(), (std::vector<Bytes>{{0xF8}, {0xFC}}));
}

TEST_F(Ports, AMessageQueuedBeforeARestartIsNotDelivered) {
  use("loopback:in=1");
  // Restarts its port in its first call. The two messages of one inject are both queued before
  // that call can restart (the parse holds the port), so the second belongs to the old run.
  struct Restarting : Recorder {
    midi::InputPort* port = nullptr;
    void short_message(std::uint32_t packed, unsigned length, midi::Time time) override {
      // True in the first call alone, because the message is recorded after the restart. Later
      // calls find it in the list and leave the port running.
      if (messages().empty()) {
        port->stop();
        port->start();
      }
      Recorder::short_message(packed, length, time);
    }
  } r;
  auto in = started(0, r);
  r.port = in.get();
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xF8, 0xFA}).ok());
  ASSERT_TRUE(r.wait_for(1));  // the restart is done
  ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xFC}).ok());
  ASSERT_TRUE(r.wait_for(2));
  EXPECT_EQ(r.messages(), (std::vector<Bytes>{{0xF8}, {0xFC}}));
}

TEST_F(Ports, ClosingAPortWithMessagesQueuedDeliversNoMore) {
  use("loopback:in=1");
  Recorder r;
  auto in = started(0, r);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(midi::loopback::inject(0, Bytes{0xF8}).ok());
  // Closes the port without waiting for the queue to empty, so any number from 0 to 1000 may have
  // been delivered. What matters is that the count stays the same afterwards.
  in.reset();
  const std::size_t seen = r.messages().size();
  EXPECT_LE(seen, 1000u);
  EXPECT_TRUE(midi::loopback::inject(0, Bytes{0xF8}).ok());  // nobody listens: lost
  EXPECT_EQ(r.messages().size(), seen);
}

// ---- Output ------------------------------------------------------------------------------

std::vector<Bytes> logged_bytes(unsigned out) {
  // Leaves out the times, so a whole log can be compared with a list of messages.
  std::vector<Bytes> bytes;
  for (const auto& w : midi::loopback::output_log(out)) bytes.push_back(w.bytes);
  return bytes;
}

TEST_F(Ports, WritesAreLoggedInOrderWithTheirTimes) {
  use("loopback:in=2,out=2");
  auto out = midi::open_out(0);
  ASSERT_TRUE(out.status.ok());
  const auto before = platform::sys::now();
  EXPECT_TRUE(out.port->short_msg(0x403C90).ok());
  EXPECT_TRUE(out.port->short_msg(0xFF05C0).ok());  // bytes beyond the length are not sent
  // A real-time byte is accepted inside a system exclusive write and logged in its place, whereas
  // the input side would deliver it as a message of its own.
  EXPECT_TRUE(out.port->long_msg(Bytes{0xF0, 0x01, 0xF8, 0x02, 0xF7}).ok());
  EXPECT_TRUE(out.port->short_msg(0xF8).ok());
  // An output sends 0xFF as one byte although short_length gives 0 for it and an input drops it.
  EXPECT_TRUE(out.port->short_msg(0x7F7FFF).ok());  // system reset: one byte
  const auto after = platform::sys::now();
  EXPECT_EQ(logged_bytes(0),
            (std::vector<Bytes>{{0x90, 0x3C, 0x40},
                                {0xC0, 0x05},
                                {0xF0, 0x01, 0xF8, 0x02, 0xF7},
                                {0xF8},
                                {0xFF}}));
  const auto written = midi::loopback::output_log(0);
  EXPECT_GE(written.front().time, before);
  for (std::size_t i = 1; i < written.size(); ++i) EXPECT_LE(written[i - 1].time, written[i].time);
  EXPECT_LE(written.back().time, after);
  EXPECT_TRUE(midi::loopback::output_log(1).empty());
  EXPECT_TRUE(midi::loopback::output_log(7).empty());
  // Read from an index on: the newest only, and none past the end.
  const auto newest = midi::loopback::output_log(0, 4);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest.front().bytes, Bytes{0xFF});
  EXPECT_TRUE(midi::loopback::output_log(0, 5).empty());
  EXPECT_TRUE(midi::loopback::wait_for_output(0, 5, kPatience));
  // The current time plus Duration::max() does not fit a time point, so the largest limit must not
  // be turned into a deadline that has already passed.
  EXPECT_TRUE(midi::loopback::wait_for_output(0, 5, platform::sys::Duration::max()));
  EXPECT_FALSE(midi::loopback::wait_for_output(0, 6, 0s));
  // Asking for 0 writes would be met by any existing output; output 7 does not exist, so the
  // answer is false.
  EXPECT_FALSE(midi::loopback::wait_for_output(7, 0, 0s));
}

// A short message goes at once where the port takes it without waiting: a loopback port
// writes it (or refuses it, as `short_msg` would); a port that does not say it never waits is
// left untouched, for the caller to write from a thread that may wait.
TEST_F(Ports, ShortMessagesGoAtOnceOnlyToPortsThatNeverWait) {
  use("loopback:out=1");
  auto loop = midi::open_out(0);
  ASSERT_TRUE(loop.status.ok());
  auto host_backend = std::make_shared<HostBackend>();
  auto host = host_backend->open_out(0, "");
  ASSERT_TRUE(host.status.ok());
  // `at_once` true means the matter is settled, by a write or by a refusal in `status`. False
  // leaves `status` as it was and the message unsent, so the caller still has to write it.
  struct {
    midi::OutputPort& port;
    std::uint32_t packed;
    bool at_once;
    const char* error;
  } const cases[] = {
      {*loop.port, 0x403C90, true, ""},
      {*loop.port, 0x3C, true, midi::io_error},
      {*host.port, 0x403C90, false, ""},
      {*host.port, 0x3C, true, midi::io_error},  // refused before the port is asked
  };
  for (const auto& c : cases) {
    midi::Status status;
    EXPECT_EQ(c.port.short_msg_at_once(c.packed, midi::no_time, status), c.at_once) << std::hex << c.packed;
    EXPECT_EQ(status.error(), c.error) << std::hex << c.packed;
  }
  EXPECT_EQ(logged_bytes(0), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
  // Neither call reached the host's write: the valid message was left to the caller, and the
  // malformed one was refused earlier.
  EXPECT_EQ(host_backend->writes, 0u);
}

TEST_F(Ports, MalformedWritesFailAndSendNothing) {
  use("loopback:in=1,out=1,wire");
  Recorder r;
  auto in = started(0, r);
  auto out = midi::open_out(0);
  ASSERT_TRUE(out.status.ok());
  // 0x3C is a data byte, and F0, F7 and F4 have no short length. The last two start with 0x90 but
  // carry a byte of 0x80 or more where data belongs: 0x80C090 is 90 C0 80, and 0x8090 is 90 80 00.
  for (std::uint32_t packed : {0x3Cu, 0xF0u, 0xF7u, 0xF4u, 0x80C090u, 0x0090u + 0x8000u})
    EXPECT_EQ(out.port->short_msg(packed).error(), midi::io_error) << std::hex << packed;
  for (const Bytes& m : {Bytes{}, Bytes{0xF0}, Bytes{0xF0, 0x01}, Bytes{0x01, 0xF7},
                         Bytes{0xF0, 0x90, 0xF7}, Bytes{0xF0, 0xF7, 0xF7}})
    EXPECT_EQ(out.port->long_msg(m).error(), midi::io_error) << ::testing::PrintToString(m);
  EXPECT_TRUE(midi::loopback::output_log(0).empty());
  // Six short and six long refusals give one line each, so entry 0 is the first short one and
  // entry 6 the first long one.
  EXPECT_EQ(log().size(), 12u);
  EXPECT_EQ(log()[0], "midi out: refused short message 0x00003C\n");
  EXPECT_EQ(log()[6], "midi out: refused system exclusive of 0 bytes\n");
  // With no bytes of its own to inject, this checks that nothing came over the wire ahead of the
  // marker.
  EXPECT_EQ(delivered(r, {}), std::vector<Bytes>{});
}

TEST_F(Ports, WiredWritesReachTheInputOfTheSameNumber) {
  use("loopback:in=2,out=2,wire");
  Recorder r0, r1;
  auto in0 = started(0, r0);
  auto in1 = started(1, r1);
  auto out = midi::open_out(0);
  ASSERT_TRUE(out.status.ok());
  EXPECT_TRUE(out.port->short_msg(0x403C90).ok());
  EXPECT_TRUE(out.port->long_msg(sysex(70000)).ok());
  EXPECT_TRUE(out.port->short_msg(0x05C0).ok());
  ASSERT_TRUE(r0.wait_for(3));
  const Bytes big = sysex(70000);
  EXPECT_EQ(r0.messages(),
            (std::vector<Bytes>{
                {0x90, 0x3C, 0x40}, Bytes(big.begin(), big.begin() + 65535), {0xC0, 0x05}}));
  // The cut belongs to the receiving side: the same write is logged at 70000 bytes and delivered
  // at 65535.
  EXPECT_EQ(logged_bytes(0).at(1).size(), 70000u);  // the output logs what was written
  EXPECT_TRUE(r1.messages().empty());
}

TEST_F(Ports, UnwiredWritesReachNoInput) {
  use("loopback:in=1,out=1");
  Recorder r;
  auto in = started(0, r);
  auto out = midi::open_out(0);
  ASSERT_TRUE(out.port->short_msg(0x403C90).ok());
  EXPECT_EQ(delivered(r, {}), std::vector<Bytes>{});
  EXPECT_EQ(logged_bytes(0).size(), 1u);
}

// ---- Errors ------------------------------------------------------------------------------

TEST_F(Ports, OpeningChecksIndexesAndInputsOpenOnce) {
  use("loopback:in=2,out=2");
  Recorder r;
  const auto bad_in = midi::open_in(5, r);
  EXPECT_EQ(bad_in.port, nullptr);
  EXPECT_EQ(bad_in.status.error(), midi::bad_device_id);
  EXPECT_EQ(midi::open_in(2, r).status.error(), midi::bad_device_id);
  const auto bad_out = midi::open_out(5);
  EXPECT_EQ(bad_out.port, nullptr);
  EXPECT_EQ(bad_out.status.error(), midi::bad_device_id);
  EXPECT_EQ(midi::loopback::inject(5, Bytes{0xF8}).error(), midi::bad_device_id);

  auto first = midi::open_in(0, r);
  ASSERT_TRUE(first.status.ok());
  const auto second = midi::open_in(0, r);
  EXPECT_EQ(second.port, nullptr);
  EXPECT_EQ(second.status.error(), midi::device_already_allocated);
  // The port in this temporary closes at the end of the statement. One listener may serve several
  // inputs, as `r` does here for 0 and 1.
  EXPECT_TRUE(midi::open_in(1, r).status.ok());
  first.port.reset();
  EXPECT_TRUE(midi::open_in(0, r).status.ok());  // free again once closed

  // Unlike an input, an output can be open more than once; both ports write to the same log in the
  // order of their calls.
  auto out_a = midi::open_out(0), out_b = midi::open_out(0);
  ASSERT_TRUE(out_a.status.ok());
  ASSERT_TRUE(out_b.status.ok());
  EXPECT_TRUE(out_a.port->short_msg(0xF8).ok());
  EXPECT_TRUE(out_b.port->short_msg(0xFA).ok());
  EXPECT_EQ(logged_bytes(0), (std::vector<Bytes>{{0xF8}, {0xFA}}));
  // A setting is checked before the question whether a backend is already chosen, so a bad one is
  // reported as unknown even this late.
  EXPECT_EQ(midi::choose("bogus").error(), unknown("bogus"));
}

TEST_F(Ports, PortsOfAForgottenBackendFailAtOnce) {
  use("loopback:in=1,out=1,wire");
  Recorder r;
  auto in = started(0, r);
  auto out = midi::open_out(0);
  // Both ports are still open here. They stay usable as objects, but every write has to fail,
  // since the backend behind them is gone.
  midi::reset();
  EXPECT_EQ(out.port->short_msg(0x403C90).error(), midi::io_error);
  EXPECT_EQ(out.port->long_msg(Bytes{0xF0, 0xF7}).error(), midi::io_error);
  use("loopback:in=1,out=1");
  // The old input 0 is still held by `in`, but it belongs to the forgotten backend and does not
  // occupy the new one.
  EXPECT_TRUE(midi::open_in(0, r).status.ok());  // the new backend's input 0 is free
  EXPECT_TRUE(midi::loopback::output_log(0).empty());
}

// ---- Concurrency -------------------------------------------------------------------------

TEST_F(Ports, ConcurrentWritersLogAndDeliverEveryMessageWhole) {
  use("loopback:in=1,out=1,wire");
  Recorder r;
  auto in = started(0, r);
  auto out = midi::open_out(0);
  ASSERT_TRUE(out.status.ok());
  // Numbers below 10000 fit the 14 bits of two data bytes, and eight writers fit the 16 channels.
  constexpr unsigned kThreads = 8, kEach = 10000;
  // Writer t writes note-ons on channel t numbered by their two data bytes.
  std::vector<std::thread> writers;
  for (unsigned t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      // Writer 3 at i = 300 sends 0x022C93: status 93, then 300 & 0x7F = 0x2C, then 300 >> 7 = 2.
      // The check below rebuilds 0x2C + 2 * 128 = 300.
      for (unsigned i = 0; i < kEach; ++i)
        EXPECT_TRUE(out.port->short_msg(0x90 | t | (i & 0x7F) << 8 | (i >> 7) << 16).ok());
    });
  for (auto& w : writers) w.join();
  const std::vector<Bytes> logged = logged_bytes(0);
  ASSERT_EQ(logged.size(), kThreads * kEach);
  // Holds the number expected next from each writer. Writers may interleave freely, but each one's
  // own messages must appear in order, without loss or repetition.
  std::vector<unsigned> next(kThreads, 0);
  for (const Bytes& m : logged) {
    ASSERT_EQ(m.size(), 3u);
    const unsigned t = m[0] & 0x0F;
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(m[1] | m[2] << 7, next[t]++) << "writer " << t << " out of order";
  }
  ASSERT_TRUE(r.wait_for(kThreads * kEach));
  // The input must see the same order as the log, so logging a write and passing it over the wire
  // may not be interleaved differently between writers.
  EXPECT_EQ(r.messages(), logged);
}

}  // namespace
