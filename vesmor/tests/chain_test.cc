// Chains between open logical devices on loopback ports: each of the twelve routes, cycles that
// end once a message has spent its hop budget, and targets closed and unregistered while
// messages flow along the chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_host.h"
#include "platform/midi.h"
#include "vesmor/internals.h"

using namespace vesmor;

namespace {

using namespace std::chrono_literals;
namespace pm = platform::midi;
using bytes_t = std::vector<unsigned char>;

using vtest::eventually;

class Chains : public vtest::LoopbackRuntime {
 protected:
  // Whether `form`'s value is `expected` within five seconds and still is a little later, when
  // whatever was still on its way has arrived.
  bool settles_at(std::string const& form, std::string const& expected) {
    if (!eventually([&] { return value(form) == expected; })) return false;
    std::this_thread::sleep_for(50ms);
    return value(form) == expected;
  }
  static std::size_t written(unsigned out) { return pm::loopback::output_log(out).size(); }
  // Devices 0 and 1 open, each counting the messages its callbacks see in n0 and n1.
  void counting_devices(char const* device_0, char const* device_1) {
    boot();
    set("(defvar n0 0)");
    set("(defvar n1 0)");
    set(std::string("(midi::register-device ") + device_0 + ")");
    set(std::string("(midi::register-device ") + device_1 + ")");
    for (char const* d : {"0", "1"}) {
      set(std::string("(midi::open ") + d + ")");
      set(std::string("(midi::set-chmsg-callback/0 ") + d + " (lambda (d c m a b) (setq n" + d +
          " (+ n" + d + " 1))))");
      set(std::string("(midi::set-sysmsg-callback/0 ") + d + " (lambda (d s a b) (setq n" + d +
          " (+ n" + d + " 1))))");
      set(std::string("(midi::set-sysex-callback ") + d + " '(240) (lambda (d b) (setq n" + d +
          " (+ n" + d + " 1))))");
    }
  }
};

// Each chain built-in, defined from device 0 to device 1, and a message that takes it: one that
// device 0 receives (raised) or sends. Device 1 receives what reaches its input (its callbacks
// count it) and writes to output 1 what reaches its output.
struct route_t {
  char const* chain;
  char const* message;
  bool to_input;
};

TEST_F(Chains, EachChainRoutesAsItsNameSays) {
  const route_t routes[] = {
      {"(midi::chmsg-in>in 0 nil 1 nil)", "(midi::raise-chmsg 0 2 9 60 1)", true},
      {"(midi::chmsg-in>out 0 nil 1 nil)", "(midi::raise-chmsg 0 2 9 60 1)", false},
      {"(midi::chmsg-out>in 0 nil 1 nil)", "(midi::send-chmsg 0 2 9 60 1)", true},
      {"(midi::chmsg-out>out 0 nil 1 nil)", "(midi::send-chmsg 0 2 9 60 1)", false},
      {"(midi::sysex-in>in 0 1)", "(midi::raise-sysex 0 (list 240 1 247))", true},
      {"(midi::sysex-in>out 0 1)", "(midi::raise-sysex 0 (list 240 1 247))", false},
      {"(midi::sysex-out>in 0 1)", "(midi::send-sysex 0 (list 240 1 247))", true},
      {"(midi::sysex-out>out 0 1)", "(midi::send-sysex 0 (list 240 1 247))", false},
      {"(midi::sysmsg-in>in 0 1)", "(midi::raise-sysmsg 0 248)", true},
      {"(midi::sysmsg-in>out 0 1)", "(midi::raise-sysmsg 0 248)", false},
      {"(midi::sysmsg-out>in 0 1)", "(midi::send-sysmsg 0 248)", true},
      {"(midi::sysmsg-out>out 0 1)", "(midi::send-sysmsg 0 248)", false},
  };
  counting_devices("nil", "nil 1");
  std::size_t out = 0;
  int in = 0;
  for (route_t const& route : routes) {
    SCOPED_TRACE(route.chain);
    set(route.chain);
    set(route.message);
    in += route.to_input;
    out += !route.to_input;
    EXPECT_TRUE(eventually([&] { return written(1) == out; }));
    EXPECT_TRUE(settles_at("n1", std::to_string(in)));
    // The chain goes again: defined to its own source.
    std::string removal = route.chain;
    removal.replace(removal.find(" 1"), 2, " 0");
    set(removal);
  }
  EXPECT_EQ(written(1), out);
  // Device 0 received every raised message itself: the six of the in> rows.
  EXPECT_EQ(value("n0"), "6");
}

// out>out both ways between devices 0 and 1: the message goes back and forth until its budget
// is spent, and device 0, which holds it last, says so once.
TEST_F(Chains, AnOutputCycleBetweenDevicesEndsWhenTheHopsAreSpent) {
  counting_devices("nil 0", "nil 1");
  set("(midi::chmsg-out>out 0 0 1 0)");
  set("(midi::chmsg-out>out 1 0 0 0)");
  vesmor::verbose_mode(true);
  EXPECT_EQ(value("(midi::send-chmsg 0 0 9 60 100)"), "#t");
  vesmor::verbose_mode(false);
  EXPECT_TRUE(eventually([] { return written(0) == 33 && written(1) == 32; }));
  int loops = 0;
  for (std::string const& text : app_->untraced()) loops += text == "dev 0: CHAIN LOOP\n";
  EXPECT_EQ(loops, 1);
}

TEST_F(Chains, AnInputCycleBetweenDevicesEndsWhenTheHopsAreSpent) {
  counting_devices("nil", "nil");
  set("(midi::chmsg-in>in 0 0 1 0)");
  set("(midi::chmsg-in>in 1 0 0 0)");
  set("(midi::raise-chmsg 0 0 9 60 100)");
  EXPECT_TRUE(settles_at("(list n0 n1)", "(33 32)"));
}

TEST_F(Chains, ALocalCycleEndsWhenTheHopsAreSpent) {
  counting_devices("nil", "nil");
  set("(midi::chmsg-in>in 0 0 0 1)");
  set("(midi::chmsg-in>in 0 1 0 0)");
  set("(midi::raise-chmsg 0 0 9 60 100)");
  EXPECT_TRUE(settles_at("n0", "65"));
}

// Device 0 passes every note it receives out of device 1, while the host closes, opens,
// unregisters and registers device 1 over and over.
TEST_F(Chains, ATargetComesAndGoesWhileMessagesFlow) {
  boot();
  set("(defvar n0 0)");
  set("(midi::register-device 0 nil)");
  set("(midi::register-device nil 1)");
  set("(midi::open 0)");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (setq n0 (+ n0 1))))");
  set("(midi::chmsg-in>out 0 nil 1 nil)");
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    const bytes_t note = {0x90, 0x3C, 0x40};
    while (!stop) static_cast<void>(pm::loopback::inject(0, note));
  });
  const auto end = std::chrono::steady_clock::now() + 1s;
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    set("(midi::open 1)");
    set("(midi::set-chmsg-callback/0 1 (lambda (d c m a b) d))");
    set("(midi::close 1)");
    set("(midi::unregister-device 1)");
    vesmor::exec_lock();
    EXPECT_EQ(valid_callback_infos.size(), 1u) << "round " << rounds;
    vesmor::exec_unlock();
    EXPECT_EQ(value("(midi::register-device nil 1)"), "1");
    ++rounds;
  }
  stop = true;
  feeder.join();
  EXPECT_GT(rounds, 10);
  EXPECT_GT(written(1), 0u);
  // Device 0 still routes.
  const std::string before = value("n0");
  static_cast<void>(pm::loopback::inject(0, bytes_t{0x90, 0x3C, 0x40}));
  EXPECT_TRUE(eventually([&] { return value("n0") != before; }));
}

}  // namespace
