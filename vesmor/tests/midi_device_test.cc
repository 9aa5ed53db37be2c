// Open logical devices on loopback ports: closing from every thread that holds the execution
// lock, the close traces, failed opens, and what outside input reaches the callbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi.h"
#include "loopback_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

namespace {

using namespace std::chrono_literals;
namespace pm = platform::midi;
using bytes_t = std::vector<unsigned char>;

using vtest::eventually;

std::size_t threads_now() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

class OpenDevices : public vtest::LoopbackRuntime {
 protected:
  // Everything written so far, as one text.
  std::string printed() {
    std::string text;
    for (std::string const& piece : app_->texts()) text += piece;
    return text;
  }
  bool printed_ends_with(std::string const& tail) {
    const std::string text = printed();
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
  static void inject(unsigned in, bytes_t const& bytes) { ASSERT_TRUE(pm::loopback::inject(in, bytes).ok()); }
  bool opened(int device) { return value("(midi::opened? " + std::to_string(device) + ")") == "#t"; }
  // The traces of `device`'s own steps, in order.
  std::vector<std::string> device_steps(int device) {
    const std::string prefix = "dev " + std::to_string(device) + ": ";
    std::vector<std::string> steps;
    for (std::string const& text : app_->untraced())
      if (text.rfind(prefix, 0) == 0) steps.push_back(text);
    return steps;
  }
};

// The callback closes its own device, on the thread that would have to acknowledge the close,
// and opens it again on the same port at once.
TEST_F(OpenDevices, ACallbackClosesAndReopensItsOwnDevice) {
  boot();
  set("(midi::register-device 0 nil)");
  set("(midi::open 0)");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (midi::close 0) (print (midi::opened? 0))"
      " (midi::open 0) (print (midi::opened? 0))))");
  app_->clear();
  inject(0, {0x90, 0x3C, 0x40});
  ASSERT_TRUE(eventually([&] { return printed() == "#f\n#t\n"; })) << printed();
  EXPECT_EQ(outcome("(+ 1 2)"), "on_success_interpreting: 3");
  // The reopened device reads the port.
  app_->clear();
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print a)))");
  inject(0, {0x90, 0x3D, 0x40});
  EXPECT_TRUE(eventually([&] { return printed_ends_with("61\n"); })) << printed();
}

// A device whose callback raises the next note on itself for ever is closed while its worker
// waits for the execution lock: by a timer callback, or by the host.
TEST_F(OpenDevices, ABusyDeviceClosesFromATimerAndFromTheHost) {
  boot();
  set("(midi::register-device nil)");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (midi::raise-chmsg 0 0 9 (mod (+ a 1) 128) 64)))");
  set("(midi::open 0)");
  set("(midi::raise-chmsg 0 0 9 0 64)");
  set("(midi::set-timer-callback 0.2 (lambda (s) (midi::close 0) (midi::terminate-dispatching)))");
  EXPECT_TRUE(eventually([&] { return !opened(0); }));

  set("(midi::open 0)");
  set("(midi::raise-chmsg 0 0 9 0 64)");
  EXPECT_EQ(outcome("(midi::close 0)"), "on_success_interpreting: 0");
  EXPECT_FALSE(opened(0));
}

TEST_F(OpenDevices, AVerboseOpenAndCloseTraceEachStep) {
  boot();
  set("(midi::register-device 0 1)");
  vesmor::verbose_mode(true);
  app_->clear();
  set("(midi::open 0)");
  set("(midi::close 0)");
  vesmor::verbose_mode(false);
  EXPECT_THAT(device_steps(0), testing::ElementsAre(
                         "dev 0: _midi_in_thread() begins\n", "dev 0: _midi_out_thread() begins\n",
                         "dev 0: entering ~MIDI()\n", "dev 0: stopping midi in...\n",
                         "dev 0: cancel threads...\n", "dev 0: _midi_in_thread() canceled\n",
                         "dev 0: _midi_out_thread() canceled\n", "dev 0: invalidate input...\n",
                         "dev 0: invalidate output...\n", "dev 0: ~MIDI() done\n"));
}

// An opening that fails runs the closing steps as it is discarded, each traced in order: after
// the input worker ended, and, when the output fails, after the input was let go. The error
// names the port that failed.
TEST_F(OpenDevices, AFailedOpenTracesTheClosingSteps) {
  struct {
    char const* ports;
    char const* failed;
    std::vector<std::string> steps;
  } const cases[] = {
      {"5 5", "input port 5",
       {"dev 0: _midi_in_thread() begins\n", "dev 0: _midi_in_thread() canceled\n",
        "dev 0: entering ~MIDI()\n", "dev 0: ~MIDI() done\n"}},
      {"0 5", "output port 5",
       {"dev 0: _midi_in_thread() begins\n", "dev 0: invalidate input...\n",
        "dev 0: _midi_in_thread() canceled\n", "dev 0: entering ~MIDI()\n",
        "dev 0: ~MIDI() done\n"}},
  };
  boot();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.ports);
    set(std::string("(midi::register-device ") + c.ports + ")");
    vesmor::verbose_mode(true);
    app_->clear();
    EXPECT_EQ(outcome("(midi::open 0)"),
              std::string("on_error: logical device 0: bad device id (") + c.failed + ")");
    vesmor::verbose_mode(false);
    EXPECT_EQ(device_steps(0), c.steps);
    set("(midi::unregister-device 0)");
  }
}

// For its lifetime no new thread starts: the stack every thread asks for by default is larger
// than the address space.
class ThreadsCannotStart {
 public:
  ThreadsCannotStart() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_getattr_default_np(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ThreadsCannotStart(ThreadsCannotStart const&) = delete;
  ThreadsCannotStart& operator=(ThreadsCannotStart const&) = delete;
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

// A worker that cannot start fails the opening with an error, and leaves nothing open.
TEST_F(OpenDevices, AWorkerThatCannotStartFailsTheOpening) {
  boot();
  set("(midi::register-device 0 0)");
  const std::size_t threads = threads_now();
  {
    ThreadsCannotStart no_threads;
    EXPECT_EQ(outcome("(midi::open 0)"), "on_error: logical device 0: cannot start a thread");
  }
  EXPECT_EQ(threads_now(), threads);
  EXPECT_FALSE(opened(0));
  EXPECT_EQ(outcome("(midi::open 0)"), "on_success_interpreting: 0");
}

// The port layer's lines join the verbose trace.
TEST_F(OpenDevices, PortLayerLinesAreVerboseTraces) {
  boot();
  vesmor::verbose_mode(true);
  pm::trace("midi out: a line of the port layer\n");
  vesmor::verbose_mode(false);
  EXPECT_THAT(app_->untraced(), testing::Contains("midi out: a line of the port layer\n"));
}

// Whatever a port would refuse of a message is refused by the built-in, before anything is
// queued: system exclusive with a byte above 127 between its ends, or longer than a port takes.
// What the built-ins accept, the port writes: a system reset among them.
TEST_F(OpenDevices, WhatAPortWouldRefuseIsAnErrorOfTheBuiltin) {
  boot();
  set("(midi::register-device 0 0)");
  set("(midi::open 0)");
  set("(midi::set-sysex-callback 0 '(240) (lambda (d b) (print b)))");
  set("(defvar long (list 247))");
  set("(defvar i 0)");
  set("(repeat (if (eq? (setq i (+ i 1)) 65535) (return nil)) (setq long (cons 1 long)))");
  struct {
    char const* form;
    char const* error;
  } const cases[] = {
      {"(midi::send-sysex 0 '(240 1 200 3 247))", "byte 3 of system exclusive must be 0 to 127, not 200"},
      {"(midi::raise-sysex 0 '(240 128 247))", "byte 2 of system exclusive must be 0 to 127, not 128"},
      {"(midi::send-sysex 0 '(240 1 248 247))", "byte 3 of system exclusive must be 0 to 127, not 248"},
      {"(midi::raise-sysex 0 '(240 1 2 3 -1 247))", "byte 5 of system exclusive must be 0 to 127, not 255"},
      {"(midi::send-sysex 0 '(240 240 247))", "byte 2 of system exclusive must be 0 to 127, not 240"},
      {"(midi::send-sysex 0 (cons 240 long))", "system exclusive longer than 65535 bytes"},
      {"(midi::raise-sysex 0 (cons 240 long))", "system exclusive longer than 65535 bytes"},
  };
  app_->clear();
  for (auto const& c : cases) EXPECT_EQ(outcome(c.form), std::string("on_error: ") + c.error) << c.form;
  set("(midi::send-sysex 0 (cons 240 (cdr long)))");
  set("(midi::send-sysex 0 '(240 127 0 247))");
  set("(midi::send-sysmsg 0 255)");
  set("(midi::raise-sysex 0 '(240 5 247))");
  ASSERT_TRUE(pm::loopback::wait_for_output(0, 3, 5s));
  ASSERT_TRUE(eventually([&] { return printed() == "(240 5 247)\n"; })) << printed();
  const std::vector<bytes_t> out = written(0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].size(), pm::max_sysex);
  EXPECT_EQ(out[1], (bytes_t{0xF0, 0x7F, 0x00, 0xF7}));
  EXPECT_EQ(out[2], bytes_t{0xFF});
}

// A port id fails as "bad device id" with its direction and number; when the backend lists no
// port of that direction at all, as the default setting gives when no backend answered, the
// report says so.
TEST_F(OpenDevices, ABadIdSaysWhenThereIsNoPortAtAll) {
  struct {
    char const* setting;
    char const* ports;
    char const* error;
  } const rows[] = {
      {"loopback", "0 nil",
       "bad device id (input port 0): no input port is listed (no midi backend answered, or the "
       "one that did has none)"},
      {"loopback", "nil 0",
       "bad device id (output port 0): no output port is listed (no midi backend answered, or "
       "the one that did has none)"},
      {"loopback:in=1,out=0", "0 0",
       "bad device id (output port 0): no output port is listed (no midi backend answered, or "
       "the one that did has none)"},
      {"loopback:in=0,out=1", "nil 3", "bad device id (output port 3)"},
  };
  boot();
  for (auto const& row : rows) {
    SCOPED_TRACE(std::string(row.setting) + " " + row.ports);
    pm::reset();
    ASSERT_TRUE(pm::choose(row.setting).ok());
    set(std::string("(midi::register-device ") + row.ports + ")");
    EXPECT_EQ(outcome("(midi::open 0)"), std::string("on_error: logical device 0: ") + row.error);
    EXPECT_FALSE(opened(0));
    set("(midi::unregister-device 0)");
  }
}

// A failing opening step releases what the earlier ones took: threads and ports.
TEST_F(OpenDevices, AFailedOpenLeavesNothingRunning) {
  boot();
  set("(midi::register-device 7 0)");
  set("(midi::register-device 0 9)");
  const std::size_t threads = threads_now();
  EXPECT_EQ(outcome("(midi::open 0)"),
            "on_error: logical device 0: bad device id (input port 7)");
  EXPECT_EQ(outcome("(midi::open 1)"),
            "on_error: logical device 1: bad device id (output port 9)");
  EXPECT_EQ(threads_now(), threads);
  EXPECT_FALSE(opened(0));
  EXPECT_FALSE(opened(1));
  // Input 0, taken by the failed open of device 1, is free again.
  set("(midi::reregister-device 1 0 0)");
  EXPECT_EQ(outcome("(midi::open 1)"), "on_success_interpreting: 1");
}

// What a port delivers reaches the system callbacks by the length of its status byte; bytes
// that make no message reach nothing and leave the next message whole.
TEST_F(OpenDevices, OutsideInputReachesTheCallbacksWhole) {
  boot();
  set("(midi::register-device 0 nil)");
  set("(midi::open 0)");
  set("(midi::set-sysmsg-callback/0 0 (lambda (d s a b) (print d s a b)))");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print d c m a b)))");
  app_->clear();
  for (bytes_t const& message : std::vector<bytes_t>{{0xF2, 0x01, 0x02}, {0xF3, 0x05}, {0xF8},
                                                      {0xF4}, {0xF5}, {0xF9}, {0xFD}, {0xFF},
                                                      {0x3C, 0x40}, {0x91, 0x3C, 0x40}})
    inject(0, message);
  EXPECT_TRUE(eventually([&] { return printed_ends_with("0 1 9 60 64\n"); })) << printed();
  EXPECT_EQ(printed(), "0 242 1 2\n0 243 5 nil\n0 248 nil nil\n0 1 9 60 64\n");
}

// A callback that exits ends the dispatch for good, as the host chose. The three notes are raised
// in one form, so that all are queued before the callback can run: only the first reaches it, and
// only what it sent before its exit leaves. After the exit nothing leaves: neither the thru of
// what comes in nor what a script sends.
TEST_F(OpenDevices, AfterAnExitNoCallbackRunsAndNothingIsSent) {
  vesmor::set_exit_ends_work(true);
  boot();
  set("(midi::register-device 0 0)");
  set("(midi::open 0)");
  set("(midi::enable-sysmsg-thru 0 #t)");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print a) (midi::send-chmsg 0 c m a b)"
      " (exit 0)))");
  vesmor::verbose_mode(true);
  app_->clear();
  set("(progn (midi::raise-chmsg 0 0 9 60 100) (midi::raise-chmsg 0 0 9 61 100)"
      " (midi::raise-chmsg 0 0 9 62 100))");
  inject(0, {0xF8});
  inject(0, {0xFE});
  // The input worker takes its messages in order: the last one's trace follows the others' ends.
  const auto untraced = [&] { return app_->untraced(); };
  ASSERT_TRUE(eventually([&] {
    return testing::Value(untraced(), testing::Contains("dev 0: RECEIVE {0xFE}\n"));
  }));
  set("(midi::send-chmsg 0 0 9 70 100)");
  vesmor::verbose_mode(false);
  std::string script_text;
  for (std::string const& text : app_->texts())
    if (vtest::RecordingApp::trace_head(text) == 0) script_text += text;
  EXPECT_EQ(script_text, "60\n");
  EXPECT_THAT(app_->hooks(), testing::Contains("on_exit: 0").Times(1));
  ASSERT_TRUE(eventually([&] { return !written(0).empty(); }));
  EXPECT_EQ(written(0), std::vector<bytes_t>{bytes_t({0x90, 0x3C, 0x64})});
}

// By default an exit ends no dispatch and no send: each of the three notes raised in one form
// reaches the callback that exits, and what it sends leaves, as does a later send of a script.
TEST_F(OpenDevices, ByDefaultAnExitEndsNoCallbackAndNoSend) {
  boot();
  set("(midi::register-device 0 0)");
  set("(midi::open 0)");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print a) (midi::send-chmsg 0 c m a b)"
      " (exit 0)))");
  app_->clear();
  set("(progn (midi::raise-chmsg 0 0 9 60 100) (midi::raise-chmsg 0 0 9 61 100)"
      " (midi::raise-chmsg 0 0 9 62 100))");
  EXPECT_TRUE(eventually([&] { return printed() == "60\n61\n62\n"; })) << printed();
  EXPECT_THAT(app_->hooks(), testing::Contains("on_exit: 0").Times(3));
  set("(midi::send-chmsg 0 0 9 70 100)");
  const std::vector<bytes_t> sent = {{0x90, 60, 100}, {0x90, 61, 100}, {0x90, 62, 100},
                                     {0x90, 70, 100}};
  EXPECT_TRUE(eventually([&] { return written(0).size() >= sent.size(); }));
  EXPECT_EQ(written(0), sent);
}

// A requested exit reaches the evaluator on whichever thread runs it: a callback looping on the
// input worker stops at its next step, its cleanup forms run and what they send leaves; no exit
// hook is called. While the request holds, a later callback does not start and a text the host
// starts is not run, which its error hook hears; once withdrawn, scripts run again.
TEST_F(OpenDevices, ARequestedExitStopsALoopingCallbackAndItsCleanupRuns) {
  boot();
  QoEvaluatorBase* evaluator = vesmor::get_evaluator();  // waits for the lock: taken first
  set("(midi::register-device 0 0)");
  set("(midi::open 0)");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print a)"
      " (unwind-protect (repeat nil) (midi::send-chmsg 0 c 8 a 0))))");
  app_->clear();
  set("(midi::raise-chmsg 0 0 9 60 100)");
  ASSERT_TRUE(eventually([&] { return printed() == "60\n"; })) << printed();
  evaluator->set_exit_request(true);
  ASSERT_TRUE(eventually([&] { return !written(0).empty(); }));
  EXPECT_EQ(written(0), std::vector<bytes_t>{bytes_t({0x80, 60, 0})});
  // The input worker takes its messages in order: the last one's trace follows the others' ends.
  vesmor::verbose_mode(true);
  inject(0, {0x90, 61, 100});
  inject(0, {0xFE});
  ASSERT_TRUE(eventually([&] {
    return testing::Value(app_->untraced(), testing::Contains("dev 0: RECEIVE {0xFE}\n"));
  }));
  vesmor::verbose_mode(false);
  EXPECT_FALSE(vesmor::interpret(read("(print 'held)")));
  EXPECT_THAT(app_->hooks(), testing::Contains("on_error: not run: an exit is requested"));
  vesmor::exec_lock();
  evaluator->set_exit_request(false);
  vesmor::exec_unlock();
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print a)))");
  set("(midi::raise-chmsg 0 0 9 62 100)");
  const auto script_text = [&] {
    std::string text;
    for (std::string const& piece : app_->texts())
      if (vtest::RecordingApp::trace_head(piece) == 0) text += piece;
    return text;
  };
  EXPECT_TRUE(eventually([&] { return script_text() == "60\n62\n"; })) << script_text();
  EXPECT_EQ(written(0), std::vector<bytes_t>{bytes_t({0x80, 60, 0})});
  for (std::string const& hook : app_->hooks()) EXPECT_EQ(hook.rfind("on_exit", 0), std::string::npos);
}

// A system exclusive message ends at its first 0xF7; with the system exclusive output bit clear
// nothing of it is written, while channel messages still are.
TEST_F(OpenDevices, SystemExclusiveOutputEndsAtItsTerminatorAndObeysItsOutputBit) {
  boot();
  set("(midi::register-device nil 0)");
  set("(midi::open 0)");
  set("(midi::send-sysex 0 (list 240 1 247 5))");
  ASSERT_TRUE(pm::loopback::wait_for_output(0, 1, 5s));
  set("(midi::enable-sysex-output 0 nil)");
  set("(midi::send-sysex 0 (list 240 2 247))");
  set("(midi::send-chmsg 0 0 9 60 64)");
  ASSERT_TRUE(pm::loopback::wait_for_output(0, 2, 5s));
  std::this_thread::sleep_for(20ms);
  EXPECT_THAT(written(0), testing::ElementsAre(bytes_t{0xF0, 0x01, 0xF7}, bytes_t{0x90, 0x3C, 0x40}));
}

// Messages numbered by their two data bytes flow from input 0 through device 0's in>out chain out
// of device 1, written by device 0's worker at once or by device 1's output worker, while the host
// closes and opens device 1 again and again: what output 0 wrote is in the order sent.
TEST_F(OpenDevices, ClosingAnOutputUnderTrafficKeepsTheOrderOfWhatItWrote) {
  boot();
  set("(midi::register-device 0 nil)");
  set("(midi::register-device nil 0)");
  set("(midi::open 0)");
  set("(midi::open 1)");
  set("(midi::chmsg-in>out 0 nil 1 nil)");
  constexpr unsigned kMessages = 16000;
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    for (unsigned i = 0; i < kMessages; ++i)
      static_cast<void>(pm::loopback::inject(0, bytes_t{0xB0, static_cast<unsigned char>(i & 0x7F),
                                                        static_cast<unsigned char>(i >> 7)}));
    fed = true;
  });
  int rounds = 0;
  while (!fed || rounds < 10) {
    set("(midi::close 1)");
    set("(midi::open 1)");
    ++rounds;
  }
  feeder.join();
  // The last message, numbered above the others, is written once everything before it was routed.
  const bytes_t last_message = {0xB0, 0x7F, 0x7F};
  inject(0, last_message);
  ASSERT_TRUE(eventually([&] { return !written(0).empty() && written(0).back() == last_message; }));
  const std::vector<bytes_t> out = written(0);
  unsigned last = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    ASSERT_EQ(out[k].size(), 3u);
    const unsigned number = out[k][1] | out[k][2] << 7;
    if (k > 0) {
      ASSERT_GT(number, last) << "message " << k << " after " << last;
    }
    last = number;
  }
}

// A backend with one output port, whose writes are recorded with the way they came: at once, on
// the sending thread, or through the port's blocking write, which the test may hold shut.
class HeldOutput : public vtest::Runtime {
 protected:
  struct Record {
    bytes_t bytes;
    bool at_once;
    bool operator==(Record const&) const = default;
  };
  struct Gate {
    std::mutex m;
    std::condition_variable changed;
    bool shut = false;
    bool holding = false;  // a blocking write waits at the gate
    std::vector<Record> written;

    void record(std::span<const unsigned char> bytes, bool at_once) {
      written.push_back({{bytes.begin(), bytes.end()}, at_once});
      changed.notify_all();
    }
  };

  class Port : public pm::OutputPort {
   public:
    explicit Port(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

   protected:
    pm::Status write(std::span<const unsigned char> message, pm::Time) override {
      std::unique_lock lk(gate_->m);
      gate_->holding = true;
      gate_->changed.notify_all();
      gate_->changed.wait(lk, [&] { return !gate_->shut; });
      gate_->holding = false;
      gate_->record(message, false);
      return {};
    }
    bool write_at_once(std::span<const unsigned char> message, pm::Time, pm::Status& status) override {
      std::lock_guard lk(gate_->m);
      gate_->record(message, true);
      status = {};
      return true;
    }

   private:
    std::shared_ptr<Gate> gate_;
  };

  class Backend : public pm::Backend {
   public:
    explicit Backend(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::vector<std::string> port_names(pm::Direction d) override {
      return d == pm::Direction::out ? std::vector<std::string>{"held out"} : std::vector<std::string>{};
    }
    pm::Opened<pm::InputPort> open_in(unsigned, pm::Listener&, std::string_view) override {
      return {nullptr, pm::Status::failure(pm::bad_device_id)};
    }
    pm::Opened<pm::OutputPort> open_out(unsigned index, std::string_view) override {
      if (index != 0) return {nullptr, pm::Status::failure(pm::bad_device_id)};
      return {std::make_unique<Port>(gate_), {}};
    }

   private:
    std::shared_ptr<Gate> gate_;
  };

  void SetUp() override {
    Runtime::SetUp();
    pm::reset();
    ASSERT_TRUE(pm::install(std::make_unique<Backend>(gate_)).ok());
  }
  void TearDown() override {
    {
      std::lock_guard lk(gate_->m);
      gate_->shut = false;
      gate_->changed.notify_all();
    }
    Runtime::TearDown();
    pm::reset();
  }
  void set(std::string const& form) { EXPECT_TRUE(vesmor::interpret(read(form.c_str()))) << form; }
  // Waits (bounded, for a failing test) until `done` holds under the gate's lock.
  bool gate_until(std::function<bool()> const& done) {
    std::unique_lock lk(gate_->m);
    return gate_->changed.wait_for(lk, 10s, done);
  }
  std::vector<Record> written() {
    std::lock_guard lk(gate_->m);
    return gate_->written;
  }
  void shut(bool value) {
    std::lock_guard lk(gate_->m);
    gate_->shut = value;
    gate_->changed.notify_all();
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// A short message is written at once only while nothing posted to the output worker is still
// unwritten: one sent while the worker holds a system exclusive message at the port, and one sent
// while that message is still queued, wait for it and leave after it, through the worker.
TEST_F(HeldOutput, AShortMessageNeverOvertakesWhatTheOutputWorkerHasNotWritten) {
  boot();
  set("(midi::register-device nil 0)");
  set("(midi::open 0)");
  shut(true);
  set("(midi::send-chmsg 0 0 9 60 1)");
  set("(midi::send-sysex 0 '(240 1 247))");
  set("(midi::send-chmsg 0 0 9 60 2)");
  ASSERT_TRUE(gate_until([&] { return gate_->holding; }));
  set("(midi::send-chmsg 0 0 9 60 3)");
  EXPECT_EQ(written(), (std::vector<Record>{{{0x90, 60, 1}, true}}));
  shut(false);
  ASSERT_TRUE(gate_until([&] { return gate_->written.size() == 4; }));
  EXPECT_EQ(written(), (std::vector<Record>{{{0x90, 60, 1}, true},
                                           {{0xF0, 1, 0xF7}, false},
                                           {{0x90, 60, 2}, false},
                                           {{0x90, 60, 3}, false}}));
}

// The scheduling of the threads that run script code. A backend of the test's own raises the
// worker of its input port to real time (SCHED_FIFO at the lowest priority), as JACK does below
// its server; a built-in records the policy of the thread that calls it.
class RealTimeWorkers : public vtest::Runtime {
 protected:
  struct State {
    std::mutex m;
    pm::InputPort* port = nullptr;  // the open input
    bool raised = false;            // the system let the backend raise a thread
  };

  class Backend : public pm::Backend {
   public:
    explicit Backend(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::vector<std::string> port_names(pm::Direction d) override {
      return d == pm::Direction::in ? std::vector<std::string>{"rt in"}
                                    : std::vector<std::string>{};
    }
    pm::Opened<pm::InputPort> open_in(unsigned index, pm::Listener& listener,
                                      std::string_view) override {
      if (index != 0) return {nullptr, pm::Status::failure(pm::bad_device_id)};
      auto port = std::make_unique<pm::InputPort>(listener, [state = state_] {
        std::lock_guard lk(state->m);
        state->port = nullptr;
      });
      std::lock_guard lk(state_->m);
      state_->port = port.get();
      return {std::move(port), {}};
    }
    pm::Opened<pm::OutputPort> open_out(unsigned, std::string_view) override {
      return {nullptr, pm::Status::failure(pm::bad_device_id)};
    }
    void raise_to_real_time(pthread_t thread, std::string_view) override {
      sched_param param{};
      param.sched_priority = sched_get_priority_min(SCHED_FIFO);
      std::lock_guard lk(state_->m);
      state_->raised = pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
    }

   private:
    std::shared_ptr<State> state_;
  };

  // (policy name): records NAME with the calling thread's scheduling policy.
  static qo_element_t policy(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
    int now = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &now, &param);
    std::lock_guard lk(policies_m);
    policies.emplace_back(argc > 0 ? argv[0].show(false) : "", now);
    return qo_element_t();
  }
  // The policy the thread named `name` last recorded; -1 before it recorded one.
  static int last_policy(std::string const& name) {
    std::lock_guard lk(policies_m);
    for (auto it = policies.rbegin(); it != policies.rend(); ++it)
      if (it->first == name) return it->second;
    return -1;
  }
  // The policy the thread named `name` records after `act` (waited for, at most five seconds);
  // -1 when it records none.
  static int policy_after(std::string const& name, std::function<void()> const& act) {
    std::size_t seen;
    {
      std::lock_guard lk(policies_m);
      seen = policies.size();
    }
    act();
    int found = -1;
    eventually([&] {
      std::lock_guard lk(policies_m);
      for (std::size_t i = seen; i < policies.size(); ++i)
        if (policies[i].first == name) found = policies[i].second;
      return found != -1;
    });
    return found;
  }

  void SetUp() override {
    Runtime::SetUp();
    pm::reset();
    ASSERT_TRUE(pm::install(std::make_unique<Backend>(state_)).ok());
    std::lock_guard lk(policies_m);
    policies.clear();
  }
  void TearDown() override {
    Runtime::TearDown();
    pm::reset();
  }
  void set(std::string const& form) { EXPECT_TRUE(vesmor::interpret(read(form.c_str()))) << form; }
  void inject(bytes_t const& bytes) {
    std::lock_guard lk(state_->m);
    ASSERT_NE(state_->port, nullptr);
    state_->port->receive(bytes);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  static inline std::mutex policies_m;
  static inline std::vector<std::pair<std::string, int>> policies;
};

// While the worker of a device with an input port runs real time, so do the timer thread and the
// worker of a device fed only by a chain from it (opened before it, and after it); once that
// device is closed, they all run with the normal scheduling again.
TEST_F(RealTimeWorkers, EveryThreadThatRunsScriptCodeFollowsTheWorkerOfAPort) {
  app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("policy", policy); };
  boot();
  const char* tick =
      "(midi::set-timer-callback 0.001 (lambda (s) (policy 'timer) (midi::terminate-dispatching)))";
  set("(midi::register-device nil)");    // 0: fed by a chain, opened first
  set("(midi::register-device 0 nil)");  // 1: the port's device
  set("(midi::register-device nil)");    // 2: fed by a chain, opened last
  set("(midi::open 0)");
  set("(midi::open 1)");
  {
    std::lock_guard lk(state_->m);
    if (!state_->raised) GTEST_SKIP() << "the system refuses real-time scheduling here";
  }
  set("(midi::open 2)");
  for (const char* device : {"0", "1", "2"})
    set(std::string("(midi::set-chmsg-callback/0 ") + device + " (lambda (d c m a b) (policy d)))");
  set("(midi::chmsg-in>in 1 0 0 0)");
  set("(midi::chmsg-in>in 1 1 2 1)");

  EXPECT_EQ(policy_after("timer", [&] { set(tick); }), SCHED_FIFO);
  inject({0x90, 0x3C, 0x40});
  inject({0x91, 0x3C, 0x40});
  ASSERT_TRUE(eventually([] { return last_policy("0") != -1 && last_policy("2") != -1; }));
  EXPECT_EQ(last_policy("0"), SCHED_FIFO);
  EXPECT_EQ(last_policy("2"), SCHED_FIFO);

  set("(midi::close 1)");
  EXPECT_EQ(policy_after("timer", [&] { set(tick); }), SCHED_OTHER);
  for (const char* device : {"0", "2"}) {
    const std::string raise = std::string("(midi::raise-chmsg ") + device + " 0 9 60 1)";
    EXPECT_EQ(policy_after(device, [&] { set(raise); }), SCHED_OTHER) << device;
  }
}

}  // namespace
