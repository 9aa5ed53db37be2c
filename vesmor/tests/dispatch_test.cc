// Dispatch: messages handed to Processor::dispatch reach the callbacks of every level, most
// specific first, under the execution lock, until one stops the dispatch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<unsigned char>;

// Sets callbacks with Lisp forms, hands raw MIDI bytes to Processor::dispatch and checks what the
// callbacks printed, what the host was told and what dispatch answered. Each callback prints a tag
// of its own, so the printed text is a record of which levels ran and in which order. The host's
// recorded output is the state shared by all steps: setting a callback clears it, and so does
// reading it, which leaves a test looking at the messages sent since then. The boolean answer is
// separate from the callbacks' order and tells whether the message may be routed on.
class Dispatch : public vtest::Runtime {
 protected:
  void boot_with_device_0() {
    boot();
    set("(midi::register-device nil)");
  }
  // Clearing afterwards drops the output and hooks caused by the form itself, so that a later
  // check sees just what a dispatch produced.
  void set(char const* form) {
    EXPECT_TRUE(vesmor::interpret(read(form))) << form;
    app_->clear();
  }
  // Dispatches the message from a second thread, as a device's input worker does; its answer.
  static bool dispatch(bytes_t message, int device = 0) {
    // The join puts the worker's write to the answer before the read below. It also means a caller
    // must not hold the execution lock, since the worker would wait for the lock while this thread
    // waited for the worker.
    bool answer = false;
    std::thread([&] {
      answer = Processor::dispatch(get_device_info(device), int(message.size()), message);
    }).join();
    return answer;
  }
  // What was written since the last look.
  std::string printed() {
    std::string text;
    for (std::string const& piece : app_->texts()) text += piece;
    app_->clear();
    return text;
  }
};

TEST_F(Dispatch, ChannelMessagesReachEveryLevelMostSpecificFirst) {
  boot_with_device_0();
  set("(midi::set-chmsg-callback/4 0 0 9 60 100 (lambda (d c m a b) (print 4)))");
  set("(midi::set-chmsg-callback/3 0 0 9 60 (lambda (d c m a b) (print 3)))");
  set("(midi::set-chmsg-callback/2 0 0 9 (lambda (d c m a b) (print 2)))");
  set("(midi::set-chmsg-callback/2 0 0 12 (lambda (d c m a b) (print 2)))");
  set("(midi::set-chmsg-callback/1 0 0 (lambda (d c m a b) (print 1)))");
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print 0 d c m a b)))");
  set("(midi::set-chmsg-global-callback (lambda (d c m a b) (print 'cg)))");
  set("(midi::set-device-callback 0 (lambda (k d c m a b) (print 'dev k)))");
  set("(midi::set-global-callback (lambda (k d c m a b) (print 'glob k)))");
  // 0x90 splits into kind 9 and channel 0, and the data bytes are 60 and 100, so all the slots set
  // for kind 9 match. In the line of level 0 the first 0 is the tag; the device, channel, kind and
  // data follow it.
  EXPECT_TRUE(dispatch({0x90, 0x3C, 0x64}));
  EXPECT_EQ(printed(), "4\n3\n2\n1\n0 0 0 9 60 100\ncg\ndev chmsg\nglob chmsg\n");
  // Kind 12 carries one data byte, so the callback's last argument is nil. The slots for kind 9
  // are passed over, and the callback set for kind 12 is the most specific one left.
  EXPECT_TRUE(dispatch({0xC0, 0x05}));
  EXPECT_EQ(printed(), "2\n1\n0 0 0 12 5 nil\ncg\ndev chmsg\nglob chmsg\n");
  // On channel 1 none of the slots set for channel 0 match, which leaves the device-wide callback
  // and those after it.
  EXPECT_TRUE(dispatch({0x91, 0x3C, 0x64}));
  EXPECT_EQ(printed(), "0 0 1 9 60 100\ncg\ndev chmsg\nglob chmsg\n");
  // Outside input: no command, nothing called.
  EXPECT_TRUE(dispatch({0x3C, 0x40}));
  // The message before this one has no status byte in front, and this one lacks its two data
  // bytes. Both are answered with true.
  EXPECT_TRUE(dispatch({0x90}));
  EXPECT_EQ(printed(), "");
}

TEST_F(Dispatch, CallbacksStopTheDispatchOrTheRouting) {
  boot_with_device_0();
  set("(defvar action nil)");
  set("(midi::set-chmsg-callback/3 0 0 9 60 (lambda (d c m a b) (print 3) (funcall action)))");
  set("(midi::set-chmsg-callback/1 0 0 (lambda (d c m a b) (print 1)))");
  // The level 3 callback prints and then runs the action, so a 1 after it means the dispatch went
  // on. Continuing cancels an earlier terminate, and ending the routing changes the answer without
  // stopping the callbacks. An error or an uncaught throw ends just the callback it happened in.
  // The last row removes the callbacks, two of them by the printed count, so it has to stay last.
  struct {
    char const* action;
    char const* printed;
    bool routes;
  } const rows[] = {
      {"(lambda () (midi::terminate-dispatching))", "3\n", true},
      {"(lambda () (midi::terminate-dispatching) (midi::continue-dispatching))", "3\n1\n", true},
      {"(lambda () (midi::terminate-routing))", "3\n1\n", false},
      {"(lambda () nil)", "3\n1\n", true},
      {"(lambda () (car 5))", "3\n1\n", true},
      {"(lambda () (throw 'tag 5))", "3\n1\n", true},
      {"(lambda () (print (midi::clear-callbacks)) (midi::terminate-dispatching))", "3\n2\n", true},
  };
  for (auto const& row : rows) {
    set((std::string("(setq action ") + row.action + ")").c_str());
    EXPECT_EQ(dispatch({0x90, 0x3C, 0x64}), row.routes) << row.action;
    EXPECT_EQ(printed(), row.printed) << row.action;
  }
  // With the callbacks cleared there is nothing to print, and the message may still be routed.
  EXPECT_EQ(dispatch({0x90, 0x3C, 0x64}), true);
  EXPECT_EQ(printed(), "");
}

// The exit ends the run, as the host chose: the dispatch of every later message, of every kind,
// calls nothing and passes nothing on.
TEST_F(Dispatch, FailuresAreReportedOnceAndAnExitEndsTheDispatch) {
  vesmor::set_exit_ends_work(true);
  boot_with_device_0();
  set("(midi::set-chmsg-callback/3 0 0 9 60 (lambda (d c m a b) (car 5)))");
  set("(midi::set-chmsg-callback/2 0 0 9 (lambda (d c m a b) (exit 3)))");
  set("(midi::set-chmsg-callback/1 0 0 (lambda (d c m a b) (print 1)))");
  set("(midi::set-global-callback (lambda (&rest message) (print message)))");
  dispatch({0x90, 0x3C, 0x64});
  // The error at level 3 is reported and the dispatch goes on to level 2, whose exit stops it:
  // neither level 1 nor the global callback prints.
  EXPECT_THAT(app_->hooks(), testing::ElementsAre("on_error: arg(1) 5 isn't list", "on_exit: 3"));
  EXPECT_EQ(printed(), "");
  set("(midi::set-chmsg-callback/2 0 0 9 nil)");
  // One message of each kind: channel, system and system-exclusive. The exiting callback was
  // removed above, yet the level 1 and global callbacks are still set and would print if the
  // dispatch ran.
  for (bytes_t const& message : {bytes_t{0x90, 0x3C, 0x64}, bytes_t{0xF8}, bytes_t{0xF0, 0x01, 0xF7}})
    EXPECT_FALSE(dispatch(message)) << int(message[0]);
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(app_->hooks().empty());
}

// The report of a failed callback names, as its outermost caller, the kind of message, the device
// it came from and the built-in that set the slot.
TEST_F(Dispatch, AFailureIsReportedAsTheCallbackOfItsSlotAndDevice) {
  boot_with_device_0();
  set("(midi::register-device nil)");
  // The slot's setter with its arguments, a message that reaches the slot, its kind.
  struct {
    char const* setter;
    bytes_t message;
    char const* kind;
  } const rows[] = {
      {"midi::set-chmsg-callback/4 1 0 9 60 100", {0x90, 0x3C, 0x64}, "channel message"},
      {"midi::set-chmsg-callback/3 1 0 9 60", {0x90, 0x3C, 0x64}, "channel message"},
      {"midi::set-chmsg-callback/2 1 0 12", {0xC0, 0x05}, "channel message"},
      {"midi::set-chmsg-callback/1 1 3", {0x93, 0x3C, 0x64}, "channel message"},
      {"midi::set-chmsg-callback/0 1", {0x90, 0x3C, 0x64}, "channel message"},
      {"midi::set-chmsg-global-callback", {0x90, 0x3C, 0x64}, "channel message"},
      {"midi::set-device-callback 1", {0x90, 0x3C, 0x64}, "channel message"},
      {"midi::set-global-callback", {0x90, 0x3C, 0x64}, "channel message"},
      {"midi::set-sysmsg-callback/3 1 242 16 32", {0xF2, 0x10, 0x20}, "system message"},
      {"midi::set-sysmsg-callback/2 1 243 5", {0xF3, 0x05}, "system message"},
      {"midi::set-sysmsg-callback/1 1 248", {0xF8}, "system message"},
      {"midi::set-sysmsg-callback/0 1", {0xF8}, "system message"},
      {"midi::set-sysmsg-global-callback", {0xF8}, "system message"},
      {"midi::set-device-callback 1", {0xF8}, "system message"},
      {"midi::set-sysex-callback 1 '(240 67)", {0xF0, 0x43, 0x01, 0xF7}, "system-exclusive"},
      {"midi::set-sysex-global-callback '(240 67)", {0xF0, 0x43, 0x01, 0xF7}, "system-exclusive"},
      {"midi::set-global-callback", {0xF0, 0x43, 0x01, 0xF7}, "system-exclusive"},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.setter);
    const std::string setter = row.setter;
    // Takes the setter's name up to the first space, giving for example "<channel message callback
    // of device 1, set by midi::set-chmsg-callback/1>". A setter without arguments has no space;
    // find then returns npos and substr keeps the whole name.
    const std::string role = std::string("<") + row.kind + " callback of device 1, set by " +
                             setter.substr(0, setter.find(' ')) + ">";
    set(("(" + setter + " (lambda (&rest arguments) (car 5)))").c_str());
    // Both rounds use the slot set just above. The callbacks are cleared after them, because a
    // slot left over from one row could match the next row's message and add a second error.
    for (int round = 1; round <= 2; ++round) {  // a later failure is named as the first one
      SCOPED_TRACE(round);
      dispatch(row.message, 1);
      EXPECT_THAT(app_->hooks(), testing::ElementsAre("on_error: arg(1) 5 isn't list"));
      // The calls are listed innermost first, so the role of the callback comes last, as it does
      // in the condition below.
      EXPECT_THAT(app_->last_calls, testing::ElementsAre("car", "<closure anonymous>", role));
      EXPECT_EQ(app_->last_condition.back(), role);
      app_->clear();
    }
    set("(midi::clear-callbacks)");
  }
}

TEST_F(Dispatch, SystemMessagesReachEveryLevel) {
  boot_with_device_0();
  set("(midi::set-sysmsg-callback/2 0 243 5 (lambda (d s a b) (print 'l2)))");
  set("(midi::set-sysmsg-callback/1 0 243 (lambda (d s a b) (print 'l1)))");
  set("(midi::set-sysmsg-callback/0 0 (lambda (d s a b) (print 'l0 d s a b)))");
  set("(midi::set-sysmsg-callback/2 0 242 1 (lambda (d s a b) (print 'spp)))");
  set("(midi::set-device-callback 0 (lambda (k d s a b) (print k d s a b)))");
  // 0xF3 is 243 and has one data byte, so three levels match and the last argument is nil.
  dispatch({0xF3, 0x05});
  EXPECT_EQ(printed(), "l2\nl1\nl0 0 243 5 nil\nsysmsg 0 243 5 nil\n");
  // No level 1 callback is set for 242, so the dispatch goes from the match on the first data byte
  // straight to the device-wide callback.
  dispatch({0xF2, 0x01, 0x02});
  EXPECT_EQ(printed(), "spp\nl0 0 242 1 2\nsysmsg 0 242 1 2\n");
  dispatch({0xF8});
  EXPECT_EQ(printed(), "l0 0 248 nil nil\nsysmsg 0 248 nil nil\n");
  set("(midi::set-sysmsg-global-callback (lambda (d s a b) (print 'sg)))");
  // 0xF9 and 0xFD are undefined status bytes in MIDI, yet they are dispatched like other system
  // messages. The output of both is read together below.
  dispatch({0xF9});
  dispatch({0xFD});
  EXPECT_EQ(printed(), "l0 0 249 nil nil\nsg\nsysmsg 0 249 nil nil\nl0 0 253 nil nil\nsg\n"
                       "sysmsg 0 253 nil nil\n");
}

TEST_F(Dispatch, SystemExclusiveMatchesPatternsLongestFirstDeviceBeforeGlobal) {
  boot_with_device_0();
  set("(midi::set-sysex-callback 0 '(240 67 16) (lambda (d b) (print 3)))");
  set("(midi::set-sysex-callback 0 '(240 67) (lambda (d b) (print 2)))");
  set("(midi::set-sysex-callback 0 '(240) (lambda (d b) (print 1)))");
  set("(midi::set-sysex-global-callback '(240 67 16 76) (lambda (d b) (print 'g4)))");
  set("(midi::set-sysex-global-callback '(240 0 1) (lambda (d b) (print d b)))");
  set("(midi::set-sysex-global-callback '(240 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21"
      " 22 23 24 25 26 27 28 29 30) (lambda (d b) (print 31)))");
  set("(midi::set-device-callback 0 (lambda (k d b) (print k d b)))");
  // The bytes are 240 67 16 76 247. The global pattern matches four of them and is longer than any
  // device pattern, but it still runs after all three.
  dispatch({0xF0, 0x43, 0x10, 0x4C, 0xF7});
  EXPECT_EQ(printed(), "3\n2\n1\ng4\nsysex 0 (240 67 16 76 247)\n");
  dispatch({0xF0, 0x00, 0x01, 0xF7});
  EXPECT_EQ(printed(), "1\n0 (240 0 1 247)\nsysex 0 (240 0 1 247)\n");
  // The 31-byte global pattern begins with the same four bytes but is longer than the message, so
  // it does not match; a comparison has to stop at the message's end.
  dispatch({0xF0, 0x01, 0x02, 0x03, 0xF7});
  EXPECT_EQ(printed(), "1\nsysex 0 (240 1 2 3 247)\n");
  set("(midi::set-sysex-callback 0 '(240 67 16) (lambda (d b) (print 3)"
      " (midi::terminate-dispatching)))");
  // Setting the same pattern again replaced its callback. Stopping there skips the shorter
  // patterns, the global one and the device callback.
  dispatch({0xF0, 0x43, 0x10, 0x4C, 0xF7});
  EXPECT_EQ(printed(), "3\n");
}

TEST_F(Dispatch, VerboseDispatchTracesTheSlotAndTheCall) {
  boot_with_device_0();
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) d))");
  // Verbose mode is on just for the dispatch, so the three texts expected below come from it and
  // not from evaluating the setup forms.
  vesmor::verbose_mode(true);
  dispatch({0x90, 0x3C, 0x64});
  vesmor::verbose_mode(false);
  std::vector<std::string> texts = app_->texts();
  // Fatal, because the texts are indexed up to 2 below.
  ASSERT_EQ(texts.size(), 3u);
  for (std::string const& text : texts)
    EXPECT_THAT(text, testing::MatchesRegex("processor:[0-9]+ - .*"));
  texts = app_->untraced();
  EXPECT_EQ(texts[0], "dev 0: DISPATCHER: chmsg-device-callback found: ");
  EXPECT_THAT(texts[1], testing::StartsWith("call "));
  EXPECT_THAT(texts[2], testing::StartsWith("returned from "));
}

TEST_F(Dispatch, DispatchWaitsForTheExecutionLock) {
  boot_with_device_0();
  set("(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print d)))");
  vesmor::exec_lock();
  std::atomic<bool> done{false};
  // Calls dispatch directly, since the fixture's helper joins its thread and would never return
  // while this thread holds the lock.
  std::thread worker([&] {
    bytes_t message{0x90, 0x3C, 0x64};
    Processor::dispatch(get_device_info(0), 3, message);
    done = true;
  });
  // Gives the worker time to reach the lock. If it is slow to start, the two checks below still
  // pass, so the delay cannot cause a false failure.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(printed(), "");
  // The lock has to be released before the join, or both threads would wait for each other.
  vesmor::exec_unlock();
  worker.join();
  EXPECT_EQ(printed(), "0\n");
}

TEST_F(Dispatch, NothingIsCalledWithoutAnEvaluatorOrForAMalformedCall) {
  boot_with_device_0();
  set("(midi::set-global-callback (lambda (k d a b c) (print k)))");
  bytes_t short_buffer{0x90};
  // The stated length of 3 exceeds the single byte in the buffer, and the next call has no device.
  // Both must return before the global callback, which would print for a message of any kind.
  EXPECT_TRUE(Processor::dispatch(get_device_info(0), 3, short_buffer));
  EXPECT_TRUE(Processor::dispatch(nullptr, 1, short_buffer));
  EXPECT_EQ(printed(), "");
}

}  // namespace
