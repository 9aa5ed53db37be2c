// Logical devices on device programs: opening over the link, MIDI both ways, closing, the
// refusals and time-outs of opening, and what a device program may send that must not harm the
// runtime. The device program is the in-process fake of the link library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_host.h"
#include "platform/link_fake.h"
#include "vesmor/internals.h"

using namespace vesmor;

namespace {

using namespace std::chrono_literals;
namespace pl = platform::link;
using pl::testing::FakeDevice;
using pl::testing::SeenEvent;
using pl::testing::SeenFrame;
using vtest::eventually;

constexpr char kVdevTelmar[] = "VESMORVIRTUALMIDIDEVICE:06telmar06telmar";

// Times of the calls of the built-in (tick-time), from the timer's thread.
std::mutex tick_m;
std::vector<std::chrono::steady_clock::time_point> tick_times;
qo_element_t tick_time(int, qo_element_t*, QoEvaluatorBase*, bool) {
  std::lock_guard lk(tick_m);
  tick_times.push_back(std::chrono::steady_clock::now());
  return qo_element_t();
}
std::size_t tick_count() {
  std::lock_guard lk(tick_m);
  return tick_times.size();
}
// The longest time between two ticks.
std::chrono::steady_clock::duration worst_tick_gap() {
  std::lock_guard lk(tick_m);
  std::chrono::steady_clock::duration worst{};
  for (std::size_t i = 1; i < tick_times.size(); ++i) worst = std::max(worst, tick_times[i] - tick_times[i - 1]);
  return worst;
}

// The loopback runtime with a private link folder; the table of device programs is emptied
// afterwards. Numbers are never given out twice in a process, so `number_` is the one the
// first device program of a test gets.
class DeviceProgram : public vtest::LoopbackRuntime {
 protected:
  void SetUp() override {
    LoopbackRuntime::SetUp();
    std::string templ = (std::filesystem::temp_directory_path() / "vesmor-vdev-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    link_dir_ = templ;
    vesmor::set_vdev_dir(link_dir_.c_str());
    number_ = std::to_string(vdev_next_number);
  }
  void TearDown() override {
    LoopbackRuntime::TearDown();
    fake_.reset();
    vdev_map.clear();
    _cur_vdev_hwnds.clear();
    vesmor::set_vdev_dir(nullptr);
    std::filesystem::remove_all(link_dir_);
  }

  // Boots, starts the fake device program and lists it.
  void boot_with_fake(char const* title = kVdevTelmar) {
    boot();
    fake_ = std::make_unique<FakeDevice>(link_dir_, 9, title);
    ASSERT_TRUE(fake_->ok()) << fake_->error();
    set("(midi::list-win-outdevs)");
  }
  // Registers device 0 on the fake for both sides and opens it.
  void open_on_fake() {
    ASSERT_EQ(outcome(("(midi::register-device " + number_ + ")").c_str()), "on_success_interpreting: 0");
    ASSERT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  }

  // Starts a 10 ms timer that calls (tick-time), once five ticks were seen.
  void start_ticking() {
    {
      std::lock_guard lk(tick_m);
      tick_times.clear();
    }
    set("(midi::set-timer-callback 0.01 (lambda (s) (tick-time)))");
    ASSERT_TRUE(eventually([] { return tick_count() >= 5; }));
  }

  // Waits until the fake took `n` short messages, for `limit` at most.
  bool wait_taken(std::size_t n, std::chrono::steady_clock::duration limit) {
    return fake_->wait_until(
        [&](std::vector<SeenFrame> const&, std::vector<SeenEvent> const& es) {
          return static_cast<std::size_t>(std::count_if(es.begin(), es.end(), [](SeenEvent const& e) {
                   return e.event == pl::kShortIn;
                 })) >= n;
        },
        std::chrono::duration_cast<platform::sys::Duration>(limit));
  }

  // What standard error says of device 0's output given up after its close.
  static constexpr char kGivenUp[] =
      "dev 0: device program output given up after the close: the program took nothing for 2 s\n";

  // Opens device 0 as an output alone on the fake, which takes a message every `pace`, sends it
  // `count` notes and closes it: what the program has not taken goes on after the close.
  void close_after_burst(int count, std::chrono::milliseconds pace) {
    ASSERT_EQ(outcome(("(midi::register-device nil " + number_ + ")").c_str()), "on_success_interpreting: 0");
    ASSERT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
    fake_->set_pace(pace);
    std::shared_ptr<InterfaceMIDI> dev = device_record(0)->device();
    for (int i = 0; i < count; ++i) dev->send(0, 9, 60, 100, false);
    dev.reset();
    EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  }

  std::string printed() {
    std::string text;
    for (std::string const& piece : app_->texts()) text += piece;
    return text;
  }
  // A DATA frame with any id and word, written by the fake on its output side.
  void data(std::uint32_t id, std::uint32_t word) {
    pl::Frame f;
    f.code = pl::kData;
    f.wparam = id;
    f.lparam = word;
    ASSERT_TRUE(fake_->server().send_raw(0, pl::encode(f)));
  }
  // The acknowledgements the fake has read, as their lParams.
  std::vector<std::uint32_t> replies() {
    std::vector<std::uint32_t> seen;
    for (SeenFrame const& s : fake_->frames())
      if (s.frame.code == pl::kReply && s.side == 0) seen.push_back(s.frame.lparam);
    return seen;
  }
  bool replies_reach(std::size_t n) {
    return eventually([&] { return replies().size() >= n; });
  }
  // Frames the fake read with `code`, as (wparam, lparam).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frames_of(std::uint32_t code) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (SeenFrame const& s : fake_->frames())
      if (s.frame.code == code) seen.emplace_back(s.frame.wparam, s.frame.lparam);
    return seen;
  }
  std::vector<SeenEvent> events_of(pl::Event event) {
    std::vector<SeenEvent> seen;
    for (SeenEvent const& e : fake_->events())
      if (e.event == event) seen.push_back(e);
    return seen;
  }
  // Ends a case's deliveries with a timing clock that prints "end", so that what was printed
  // before it is all the case delivered.
  void end_marker() {
    set("(midi::set-sysmsg-callback/1 0 248 (lambda (d s a b) (print 'end)))");
    ASSERT_TRUE(fake_->server().send_short(0xF8, true));
  }

  std::string link_dir_;
  std::string number_;
  std::unique_ptr<FakeDevice> fake_;
};

TEST_F(DeviceProgram, OpensExchangesBothWaysAndCloses) {
  boot_with_fake();
  open_on_fake();
  // Both sides connect at once, in either order; the fake gave them ids 1 and 2.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> connects = frames_of(pl::kConnect);
  std::sort(connects.begin(), connects.end());
  EXPECT_EQ(connects, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {0, 1}}));
  // The program notes a connection after it answered it.
  ASSERT_TRUE(eventually([&] { return events_of(pl::kConnected).size() == 2; }));
  std::vector<SeenEvent> connected = events_of(pl::kConnected);
  std::sort(connected.begin(), connected.end(), [](SeenEvent const& a, SeenEvent const& b) { return a.side < b.side; });
  EXPECT_EQ(connected[0].side, 0);
  EXPECT_EQ(connected[0].value, fake_->server().id(0));
  EXPECT_EQ(connected[1].side, 1);
  EXPECT_EQ(connected[1].value, fake_->server().id(1));
  EXPECT_EQ(connected[0].value + connected[1].value, 3u);
  const std::uint32_t in_id = connected[0].value, out_id = connected[1].value;

  // The acknowledgement does not wait for the execution lock; the callback runs once it is free.
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print d c m a b)))");
  app_->clear();
  vesmor::exec_lock();
  const bool acknowledged = fake_->server().send_short(0x643C90, true);
  const std::string printed_under_lock = printed();
  vesmor::exec_unlock();
  EXPECT_TRUE(acknowledged);
  EXPECT_EQ(printed_under_lock, "");
  EXPECT_TRUE(eventually([&] { return printed() == "0 0 9 60 100\n"; })) << printed();
  EXPECT_EQ(replies(), std::vector<std::uint32_t>{1});

  set("(midi::send-chmsg 0 1 11 7 100)");
  ASSERT_TRUE(fake_->wait_event(pl::kShortIn));
  EXPECT_EQ(events_of(pl::kShortIn)[0].value, 0x6407B1u);
  EXPECT_EQ(frames_of(pl::kData).back(), (std::pair<std::uint32_t, std::uint32_t>{out_id, 0x6407B1}));

  set("(midi::send-sysex 0 (list 240 1 2 247))");
  ASSERT_TRUE(fake_->wait_event(pl::kSysexIn));
  EXPECT_EQ(events_of(pl::kSysexIn)[0].bytes, (std::vector<unsigned char>{0xF0, 1, 2, 0xF7}));
  EXPECT_EQ(frames_of(pl::kCopyData).back().first, out_id);

  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  EXPECT_TRUE(fake_->wait_event(pl::kDisconnected, 2));
  EXPECT_EQ(frames_of(pl::kDisconnect), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{in_id, 0}, {out_id, 1}}));
  EXPECT_FALSE(fake_->server().connected(0));
  EXPECT_FALSE(fake_->server().connected(1));

  // Both sides are free again, and a port and a device program make one device.
  set("(midi::register-device 0 " + number_ + ")");
  EXPECT_EQ(outcome("(midi::open 1)"), "on_success_interpreting: 1");
  set("(midi::send-chmsg 1 0 9 62 1)");
  ASSERT_TRUE(fake_->wait_event(pl::kShortIn, 2));
  EXPECT_EQ(events_of(pl::kShortIn)[1].value, 0x013E90u);
  EXPECT_FALSE(fake_->server().connected(0));
  EXPECT_EQ(outcome("(midi::close 1)"), "on_success_interpreting: 1");
}

// System exclusive arrives in DATA words of four bytes from 0xF0 to the word holding 0xF7; only
// that word is acknowledged, and a word with another id is refused without touching the message
// being collected.
TEST_F(DeviceProgram, SystemExclusiveIsCollectedFromItsWords) {
  // Stands for the id the program gave the input side (the sides connect at once, in either order).
  constexpr std::uint32_t ours = 0;
  struct Case {
    char const* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;  // (id, word)
    std::vector<std::uint32_t> replies;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"three words",
       {{ours, 0x030201F0}, {ours, 0x07060504}, {ours, 0x0000F708}},
       {1},
       "0 (240 1 2 3 4 5 6 7 8 247)\n"},
      {"bytes after 0xF7 ignored", {{ours, 0x030201F0}, {ours, 0x9999F704}}, {1}, "0 (240 1 2 3 4 247)\n"},
      {"wrong id", {{99, 0x643C90}}, {0}, ""},
      {"wrong id inside a message",
       {{ours, 0x030201F0}, {99, 0x07060504}, {ours, 0x07060504}, {ours, 0x0000F708}},
       {0, 1},
       "0 (240 1 2 3 4 5 6 7 8 247)\n"},
      {"no status byte", {{ours, 0x0000403C}}, {1}, ""},
  };
  boot_with_fake();
  open_on_fake();
  set("(midi::set-sysex-callback 0 (list 240) (lambda (d b) (print d b)))");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print d c m a b)))");
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = replies().size();
    app_->clear();
    for (auto const& [id, word] : c.words) data(id == ours ? fake_->server().id(0) : id, word);
    ASSERT_TRUE(replies_reach(before + c.replies.size()));
    end_marker();
    EXPECT_TRUE(eventually([&] { return printed() == c.printed + "end\n"; })) << printed();
    std::vector<std::uint32_t> all = replies();
    EXPECT_EQ(std::vector<std::uint32_t>(all.begin() + before, all.end() - 1), c.replies);
  }
}

// A message that never ends in time is cut at 65535 bytes and delivered once; its 0xF7 word is
// the one acknowledged.
TEST_F(DeviceProgram, EndlessSystemExclusiveIsCut) {
  boot_with_fake();
  open_on_fake();
  set("(midi::set-sysex-callback 0 (list 240) (lambda (d b) (print d (length b) (car b))))");
  vesmor::verbose_mode(true);
  std::vector<unsigned char> bytes(70000, 0x11);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  app_->clear();
  ASSERT_TRUE(fake_->server().send_sysex(bytes, true));
  EXPECT_EQ(replies(), std::vector<std::uint32_t>{1});
  vesmor::verbose_mode(false);
  end_marker();
  const std::string text = printed();
  EXPECT_NE(text.find("dev 0: SysEx too long\n"), std::string::npos);
  EXPECT_NE(text.find("0 65535 240\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("0 65535 240\n"), text.rfind("0 65535 240\n"));
}

TEST_F(DeviceProgram, RefusalsAndTimeOutsFailTheOpening) {
  boot_with_fake();
  set("(midi::register-device " + number_ + ")");
  fake_->server().set_answer(1, pl::Answer::refuse);
  EXPECT_EQ(outcome("(midi::open 0)"), "on_error: logical device 0: rejected");
  ASSERT_TRUE(fake_->wait_event(pl::kDisconnected));
  EXPECT_EQ(frames_of(pl::kDisconnect), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0}}));
  EXPECT_EQ(value("(midi::opened? 0)"), "#f");
  fake_->server().set_answer(1, pl::Answer::accept);
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");

  // One side takes one connection.
  set("(midi::register-device " + number_ + ")");
  EXPECT_EQ(outcome("(midi::open 1)"), "on_error: logical device 1: rejected");
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");

  // A silent device program: the opening gives up after the connect budget, and an answer
  // that comes later finds the connection gone; the next opening starts afresh.
  fake_->server().set_answer(0, pl::Answer::hold);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome("(midi::open 0)"), "on_error: logical device 0: connection timed out");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 3s);
  // Whether or not the program has seen the end yet, an acceptance now binds nothing for long.
  fake_->server().answer_held(0, true);
  ASSERT_TRUE(eventually([&] { return !fake_->server().connected(0); }));
  fake_->server().set_answer(0, pl::Answer::accept);
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");

  // A number that no listing gave is a port index.
  const std::string never_given = std::to_string(vdev_next_number + 4);
  set("(midi::register-device " + never_given + ")");
  EXPECT_EQ(outcome("(midi::open 2)"),
            "on_error: logical device 2: bad device id (input port " + never_given +
                "): no device program with that number was listed in this run");
}

// A device program's number that the last listing did not give fails the opening as a port
// index, and the report says whether a listing of the run gave it: not before the first
// listing, nor beyond the numbers given; once given, not after a listing lost its program.
TEST_F(DeviceProgram, ANumberNoListingGivesSaysSo) {
  struct {
    char const* ports;  // the registration's arguments, N standing for the number
    char const* side;
  } const sides[] = {{"N", "input"}, {"nil N", "output"}};
  auto open_with = [&](std::string const& number, char const* ports) {
    std::string form = std::string("(midi::register-device ") + ports + ")";
    form.replace(form.find('N'), 1, number);
    set(form);
    const std::string outcome_text = outcome("(midi::open 0)");
    set("(midi::unregister-device 0)");
    return outcome_text;
  };
  auto failure = [](std::string const& number, char const* side, char const* why) {
    return std::string("on_error: logical device 0: bad device id (") + side + " port " +
           number + "): " + why;
  };
  char const* const unlisted = "no device program with that number was listed in this run";
  char const* const lost = "the last listing did not find the device program with that number";
  boot();
  for (auto const& side : sides) {
    SCOPED_TRACE(side.side);
    EXPECT_EQ(open_with(number_, side.ports), failure(number_, side.side, unlisted));
  }
  fake_ = std::make_unique<FakeDevice>(link_dir_, 9, kVdevTelmar);
  ASSERT_TRUE(fake_->ok()) << fake_->error();
  set("(midi::list-win-outdevs)");
  fake_.reset();
  set("(midi::list-win-indevs)");
  const std::string beyond = std::to_string(vdev_next_number);
  for (auto const& side : sides) {
    SCOPED_TRACE(side.side);
    EXPECT_EQ(open_with(number_, side.ports), failure(number_, side.side, lost));
    EXPECT_EQ(open_with(beyond, side.ports), failure(beyond, side.side, unlisted));
  }
}

// A refused output on a device program fails an opening whose input port is open: both workers
// end, and the closing steps that discard the device stop and let go of the input.
TEST_F(DeviceProgram, AFailedOpenClosesItsInputPortInTheClosingSteps) {
  boot_with_fake();
  set("(midi::register-device 0 " + number_ + ")");
  fake_->server().set_answer(1, pl::Answer::refuse);
  vesmor::verbose_mode(true);
  app_->clear();
  EXPECT_EQ(outcome("(midi::open 0)"), "on_error: logical device 0: rejected");
  vesmor::verbose_mode(false);
  std::vector<std::string> steps;
  for (std::string const& text : app_->untraced())
    if (text.rfind("dev 0: ", 0) == 0) steps.push_back(text);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "dev 0: _midi_in_thread() begins\n", "dev 0: _midi_out_thread() begins\n",
                       "dev 0: _midi_in_thread() canceled\n", "dev 0: _midi_out_thread() canceled\n",
                       "dev 0: entering ~MIDI()\n", "dev 0: stopping midi in...\n",
                       "dev 0: invalidate input...\n", "dev 0: ~MIDI() done\n"}));
  // The input port is free again.
  set("(midi::reregister-device 0 0 nil)");
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
}

// A device program that stops reading loses the side once a write waited too long; one that
// goes away leaves a device that drops what it is sent. Closing returns either way.
// What a script sends right before it closes the device reaches the device program, all of it
// and in order, before the close: a panic's 2,048 Note Offs and 16 All Notes Off.
TEST_F(DeviceProgram, EverythingSentBeforeACloseReachesTheDeviceProgram) {
  boot_with_fake();
  open_on_fake();
  std::shared_ptr<InterfaceMIDI> dev = device_record(0)->device();
  std::vector<std::uint32_t> sent;
  for (unsigned i = 0; i < 2048; ++i) {
    dev->send(0, 8, static_cast<unsigned char>(i % 128), 0, false);
    sent.push_back(0x80 | (i % 128) << 8);
  }
  for (unsigned ch = 0; ch < 16; ++ch) {
    dev->send(static_cast<unsigned char>(ch), 11, 123, 0, false);
    sent.push_back(0x7BB0 | ch);
  }
  dev.reset();
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  ASSERT_TRUE(fake_->wait_event(pl::kDisconnected, 2));
  std::vector<std::uint32_t> taken;
  for (SeenEvent const& e : events_of(pl::kShortIn)) taken.push_back(e.value);
  EXPECT_EQ(taken.size(), sent.size());
  EXPECT_EQ(taken, sent);
}

// A device program that takes its messages steadily but slowly (one each 2 ms, with the close
// long done) gets all of a burst sent right before a close, its last All Notes Off included.
TEST_F(DeviceProgram, ASlowSteadyReaderGetsAllOfABurstSentBeforeAClose) {
  constexpr auto pace = 2ms;
  boot_with_fake();
  open_on_fake();
  fake_->set_pace(pace);
  std::shared_ptr<InterfaceMIDI> dev = device_record(0)->device();
  std::vector<std::uint32_t> sent;
  for (unsigned i = 0; i < 8192; ++i) {
    dev->send(static_cast<unsigned char>(i / 128 % 16), 8, static_cast<unsigned char>(i % 128), 0, false);
    sent.push_back(0x80 | (i / 128 % 16) | (i % 128) << 8);
  }
  for (unsigned ch = 0; ch < 16; ++ch) {
    dev->send(static_cast<unsigned char>(ch), 11, 123, 0, false);
    sent.push_back(0x7BB0 | ch);
  }
  dev.reset();
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  // The program takes them at its pace: the wait is sized to that, three times over.
  const auto taking = 3 * pace * sent.size() + 10s;
  ASSERT_TRUE(fake_->wait_until(
      [](std::vector<SeenFrame> const&, std::vector<SeenEvent> const& es) {
        return std::any_of(es.begin(), es.end(),
                           [](SeenEvent const& e) { return e.event == pl::kDisconnected && e.side == 1; });
      },
      taking));
  std::vector<std::uint32_t> taken;
  for (SeenEvent const& e : events_of(pl::kShortIn)) taken.push_back(e.value);
  EXPECT_EQ(taken.size(), sent.size());
  EXPECT_TRUE(taken == sent) << "the first " << std::mismatch(taken.begin(), taken.end(), sent.begin(), sent.end()).first - taken.begin() << " in order";
}

// A device opened again right after its close, while what was sent before the close still goes
// to the program, opens: the program gets all of the old messages, then the new one.
TEST_F(DeviceProgram, ADeviceOpenedAgainRightAfterItsCloseOpens) {
  boot_with_fake();
  open_on_fake();
  std::shared_ptr<InterfaceMIDI> dev = device_record(0)->device();
  std::vector<std::uint32_t> sent;
  for (unsigned i = 0; i < 2048; ++i) {
    dev->send(0, 8, static_cast<unsigned char>(i % 128), 0, false);
    sent.push_back(0x80 | (i % 128) << 8);
  }
  dev.reset();
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  set("(midi::send-chmsg 0 0 9 60 100)");
  sent.push_back(0x643C90);
  ASSERT_TRUE(fake_->wait_event(pl::kShortIn, sent.size()));
  std::vector<std::uint32_t> taken;
  for (SeenEvent const& e : events_of(pl::kShortIn)) taken.push_back(e.value);
  EXPECT_TRUE(taken == sent) << taken.size() << " taken of " << sent.size();
}

// A device opened again right after a close whose burst the program takes for longer than the
// open's two seconds (8,208 messages at 1 ms each, some 4,000 of them beyond what the program's
// backlog holds) waits for that close, which makes progress all along, and opens: the program
// gets all of the old messages, then the new one.
TEST_F(DeviceProgram, ADeviceOpenedAgainWhileItsCloseDrainsLongOpens) {
  constexpr auto pace = 1ms;
  boot_with_fake();
  open_on_fake();
  fake_->set_pace(pace);
  std::shared_ptr<InterfaceMIDI> dev = device_record(0)->device();
  std::vector<std::uint32_t> sent;
  for (unsigned i = 0; i < 8208; ++i) {
    dev->send(static_cast<unsigned char>(i / 128 % 16), 9, static_cast<unsigned char>(i % 128), 100, false);
    sent.push_back(0x640090 | (i / 128 % 16) | (i % 128) << 8);
  }
  dev.reset();
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  set("(midi::send-chmsg 0 0 8 60 0)");
  sent.push_back(0x3C80);
  // The program takes them at its pace: the wait is sized to that, three times over.
  ASSERT_TRUE(wait_taken(sent.size(), 3 * pace * sent.size() + 10s));
  std::vector<std::uint32_t> taken;
  for (SeenEvent const& e : events_of(pl::kShortIn)) taken.push_back(e.value);
  EXPECT_TRUE(taken == sent) << taken.size() << " taken of " << sent.size();
}

// An input alone opened on a program that still takes what a closed device sent it opens at
// once: it waits for no output. The burst is three times what the program's backlog holds, so
// that the rest waits in the connection, which the close leaves lingering until the program
// takes it.
TEST_F(DeviceProgram, AnInputAloneOpensWhileAClosedOutputStillGoesToItsProgram) {
  constexpr unsigned count = 3 * pl::max_queued;
  boot_with_fake();
  ASSERT_EQ(outcome(("(midi::register-device nil " + number_ + ")").c_str()), "on_success_interpreting: 0");
  ASSERT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  fake_->set_pace(2ms);
  std::shared_ptr<InterfaceMIDI> dev = device_record(0)->device();
  for (unsigned i = 0; i < count; ++i) dev->send(0, 9, static_cast<unsigned char>(i % 128), 100, false);
  dev.reset();
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  ASSERT_EQ(outcome(("(midi::register-device " + number_ + " nil)").c_str()), "on_success_interpreting: 1");
  EXPECT_EQ(outcome("(midi::open 1)"), "on_success_interpreting: 1");
  EXPECT_LT(events_of(pl::kShortIn).size(), count - 2 * pl::max_queued)
      << "the input waited for what the connection held";
  EXPECT_TRUE(fake_->server().connected(0));
  fake_->set_pace(0ms);
  ASSERT_TRUE(fake_->wait_event(pl::kShortIn, count));
}

// The same with a program that stops reading right after the close: the open returns at once.
// The close's output is given up once the program took nothing for the link's write limit, and
// said; the reopened output's connect then finds a program that does not answer, and the side is
// lost, said too.
TEST_F(DeviceProgram, ADeviceOpenedAgainWhileItsCloseHangsOnAStoppedProgramOpensAndLosesTheSide) {
  boot_with_fake();
  // Output alone: an input side would fail its own connect.
  ASSERT_NO_FATAL_FAILURE(close_after_burst(8208, 1ms));
  fake_->server().set_reading(false);
  ASSERT_TRUE(fake_->server().connected(1)) << "the DISCONNECT is among what the program has not read";
  app_->clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, pl::write_limit / 2);
  // A write and the lingering DISCONNECT given up, each after the limit, then the connect.
  const auto bound = start + 3 * pl::write_limit + pl::connect_budget + 3s;
  auto said = [&](std::string const& line) {
    while (printed().find(line) == std::string::npos)
      if (std::chrono::steady_clock::now() > bound) return false;
      else std::this_thread::sleep_for(1ms);
    return true;
  };
  EXPECT_TRUE(said(kGivenUp)) << printed();
  EXPECT_TRUE(said("dev 0: device program output lost\n")) << printed();
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
}

// An open that fails on a program that a closed device still delivers to returns at once: it
// waits neither for that delivery nor for its own output's later connect.
TEST_F(DeviceProgram, AnOpenThatFailsBesideAClosedOutputStillGoingReturnsAtOnce) {
  boot_with_fake();
  ASSERT_NO_FATAL_FAILURE(close_after_burst(8000, 2ms));
  fake_->server().set_answer(0, pl::Answer::refuse);
  ASSERT_EQ(outcome(("(midi::register-device " + number_ + ")").c_str()), "on_success_interpreting: 1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome("(midi::open 1)"), "on_error: logical device 1: rejected");
  EXPECT_LT(std::chrono::steady_clock::now() - start, pl::write_limit / 2);
  fake_->set_pace(0ms);
}

// A closed output whose program stopped taking is given up at the end of the run as during it,
// and said: the application hears it before the runtime lets it go.
TEST_F(DeviceProgram, AClosedOutputGivenUpAtTheEndIsSaid) {
  boot_with_fake();
  ASSERT_NO_FATAL_FAILURE(close_after_burst(8208, 1ms));
  fake_->server().set_reading(false);
  vesmor::shutdown();
  EXPECT_NE(printed().find(kGivenUp),
            std::string::npos)
      << printed();
}

// Two devices opened on one program's output side while a closed device still delivers to it:
// the second is refused at its open, as it is when the first has connected, instead of opening
// and losing what it sends once its later connect is refused. The first gets all it sent.
TEST_F(DeviceProgram, ASecondOutputOnAProgramSideAwaitedByAnotherIsRejectedAtItsOpen) {
  constexpr int burst = 8000;
  boot_with_fake();
  ASSERT_NO_FATAL_FAILURE(close_after_burst(burst, 2ms));
  ASSERT_EQ(outcome(("(midi::register-device nil " + number_ + ")").c_str()), "on_success_interpreting: 1");
  ASSERT_EQ(outcome(("(midi::register-device nil " + number_ + ")").c_str()), "on_success_interpreting: 2");
  EXPECT_EQ(outcome("(midi::open 1)"), "on_success_interpreting: 1");
  EXPECT_EQ(outcome("(midi::open 2)"), "on_error: logical device 2: rejected");
  set("(midi::send-chmsg 1 0 11 123 0)");
  fake_->set_pace(0ms);
  ASSERT_TRUE(fake_->wait_event(pl::kShortIn, burst + 1));
  EXPECT_EQ(events_of(pl::kShortIn).back().value, 0x7BB0u);
  EXPECT_EQ(printed().find("lost"), std::string::npos) << printed();
}

// A device closed and opened again and again on a program that takes nothing: the closes queued
// behind one that was given up are given up with it, and said, so the end waits for one linger
// and one connect, not for those of each close in turn.
TEST_F(DeviceProgram, ClosesQueuedBehindOneGivenUpAreGivenUpWithIt) {
  boot_with_fake();
  ASSERT_EQ(outcome(("(midi::register-device nil " + number_ + ")").c_str()), "on_success_interpreting: 0");
  ASSERT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  fake_->server().set_reading(false);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
    ASSERT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
    set("(midi::send-chmsg 0 0 11 123 0)");
  }
  const auto start = std::chrono::steady_clock::now();
  vesmor::shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * pl::write_limit + pl::connect_budget)
      << printed();
  EXPECT_NE(printed().find(kGivenUp),
            std::string::npos)
      << printed();
}


// A close of a device whose program takes nothing (as a stopped one) holds no timer: a 10 ms
// timer's worst gap across the close stays far below the link's write limit.
TEST_F(DeviceProgram, ATimerKeepsItsPeriodBesideACloseOfAProgramThatTakesNothing) {
  app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("tick-time", tick_time); };
  boot_with_fake();
  open_on_fake();
  fake_->server().set_reading(false);
  for (unsigned ch = 0; ch < 16; ++ch) set("(midi::send-chmsg 0 " + std::to_string(ch) + " 11 123 0)");
  ASSERT_NO_FATAL_FAILURE(start_ticking());
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  const std::size_t at_close = tick_count();
  // Ticks on past the time a wait for the program would take.
  ASSERT_TRUE(vtest::eventually([&] {
    std::lock_guard lk(tick_m);
    return tick_times.size() > at_close + 5 && tick_times.back() - tick_times[at_close] > pl::write_limit;
  })) << tick_count() - at_close << " ticks after the close";
  set("(midi::clear-callbacks)");
  const auto worst = worst_tick_gap();
  EXPECT_LT(worst, pl::write_limit / 2)
      << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";
}

// A device opened again in a timer while its close still delivers a long burst to a slow
// program (some 4,000 messages beyond what the program's backlog holds, one each 2 ms) holds up
// no other timer: the open returns at once, a 10 ms timer's worst gap across it stays far below
// the link's write limit, and the program gets all of the old messages, then the new one.
TEST_F(DeviceProgram, AReopenInATimerBesideASlowDrainHoldsNoOtherTimer) {
  constexpr auto pace = 2ms;
  constexpr unsigned count = 2 * pl::max_queued;
  app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("tick-time", tick_time); };
  boot_with_fake();
  open_on_fake();
  fake_->set_pace(pace);
  std::shared_ptr<InterfaceMIDI> dev = device_record(0)->device();
  std::vector<std::uint32_t> sent;
  for (unsigned i = 0; i < count; ++i) {
    dev->send(static_cast<unsigned char>(i / 128 % 16), 9, static_cast<unsigned char>(i % 128), 100, false);
    sent.push_back(0x640090 | (i / 128 % 16) | (i % 128) << 8);
  }
  dev.reset();
  ASSERT_NO_FATAL_FAILURE(start_ticking());
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  set("(defvar reopened nil)");
  set("(midi::set-timer-callback 0.001 (lambda (s) (setq reopened (midi::open 0)) "
      "(midi::send-chmsg 0 0 8 60 0) (midi::terminate-dispatching)))");
  ASSERT_TRUE(eventually([&] { return value("reopened") != "nil"; }));
  EXPECT_EQ(value("reopened"), "0");
  sent.push_back(0x3C80);
  // The program takes them at its pace: the wait is sized to that, three times over.
  ASSERT_TRUE(wait_taken(sent.size(), 3 * pace * sent.size() + 10s));
  set("(midi::clear-callbacks)");
  std::vector<std::uint32_t> taken;
  for (SeenEvent const& e : events_of(pl::kShortIn)) taken.push_back(e.value);
  EXPECT_TRUE(taken == sent) << taken.size() << " taken of " << sent.size();
  const auto worst = worst_tick_gap();
  EXPECT_LT(worst, pl::write_limit / 2)
      << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";
}

// A program that answers on its output side what it takes on its input side, with an output-only
// device and an input-only device (whose callback runs for each answer) on it: the script sends
// 8,000 notes, closes the output, opens the input-only device and opens the output again. The
// program gets all 8,000 and the note sent after the reopen, and the reopen opens.
TEST_F(DeviceProgram, AReopenBesideAnEchoingProgramOpensAndEverythingArrives) {
  constexpr unsigned count = 8000;
  boot_with_fake();
  fake_->set_echo(true);
  ASSERT_EQ(outcome(("(midi::register-device nil " + number_ + ")").c_str()), "on_success_interpreting: 0");
  ASSERT_EQ(outcome(("(midi::register-device " + number_ + " nil)").c_str()), "on_success_interpreting: 1");
  set("(defvar echoes 0)");
  set("(midi::set-chmsg-callback/0 1 (lambda (d c m a b) (setq echoes (+ echoes 1))))");
  ASSERT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  set("(let ((i 0)) (repeat (if (>= i " + std::to_string(count) +
      ") (return)) (midi::send-chmsg 0 0 9 (mod i 128) 100) (setq i (+ i 1))))");
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  EXPECT_EQ(outcome("(midi::open 1)"), "on_success_interpreting: 1");
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  set("(midi::send-chmsg 0 0 11 123 0)");
  ASSERT_TRUE(wait_taken(count + 1, 60s));
  std::vector<SeenEvent> taken = events_of(pl::kShortIn);
  ASSERT_EQ(taken.size(), count + 1);
  for (unsigned i = 0; i < count; ++i)
    ASSERT_EQ(taken[i].value, 0x640090u | (i % 128) << 8) << "message " << i;
  EXPECT_EQ(taken.back().value, 0x7BB0u);
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  EXPECT_EQ(outcome("(midi::close 1)"), "on_success_interpreting: 1");
}

TEST_F(DeviceProgram, AStuckOrVanishedDeviceProgramIsLetGo) {
  boot_with_fake();
  open_on_fake();
  fake_->server().set_reading(false);
  std::mutex m;
  std::vector<std::string> lines;
  pl::set_log_hook([&](std::string const& line) {
    std::lock_guard lk(m);
    lines.push_back(line);
  });
  auto logged = [&](std::string const& line) {
    std::lock_guard lk(m);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  std::shared_ptr<InterfaceMIDI> dev = device_record(0)->device();
  for (int i = 0; i < 100000; ++i) dev->send(0, 9, 60, 100, false);
  EXPECT_TRUE(eventually([&] { return logged("write timed out: the peer reads nothing"); }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  pl::set_log_hook(nullptr);
  dev.reset();

  fake_->server().set_reading(true);
  ASSERT_TRUE(eventually([&] { return !fake_->server().connected(0) && !fake_->server().connected(1); }));
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
  fake_.reset();
  set("(midi::send-chmsg 0 0 9 60 100)");
  set("(midi::send-sysex 0 (list 240 1 247))");
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
}

}  // namespace
