// Timers: the checks of midi::set-timer-callback, the timer thread's passes under the execution
// lock, and the one call routine through which it calls closures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "loopback_host.h"
#include "test_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

namespace {

using namespace std::chrono_literals;

class Timers : public vtest::Runtime {
 protected:
  void TearDown() override {
    vesmor::exec_lock();
    clear_callbacks();
    vesmor::exec_unlock();
    Runtime::TearDown();
  }
  // Boots with f, g, h (a closure timers can call) and the counter n defined.
  void boot_with_f() {
    boot();
    ASSERT_EQ(outcome("(progn (defvar f (lambda () 1)) (defvar g (lambda () 2))"
                      " (defvar h (lambda (s) s)) (defvar n 0))"),
              "on_success_interpreting: 0");
  }
  static long long counter() { return value_of("n").integer(); }
  // Boots with a timer whose closure loops at its third call, and requests an exit of the
  // evaluator once it loops; the evaluator.
  QoEvaluatorBase* request_exit_in_a_looping_timer() {
    boot_with_f();
    QoEvaluatorBase* evaluator = vesmor::get_evaluator();
    EXPECT_EQ(outcome("(midi::set-timer-callback 0.002"
                      " (lambda (s) (setq n (1+ n))"
                      " (cond ((< n 3) nil) ((< n 4) (print 'looping) (repeat nil)))))"),
              "on_success_interpreting: nil");
    // Printed without the execution lock, which the loop holds.
    EXPECT_TRUE(vtest::eventually([&] {
      std::string text;
      for (std::string const& piece : app_->texts()) text += piece;
      return text.find("looping") != std::string::npos;
    }));
    evaluator->set_exit_request(true);
    return evaluator;
  }
  // Waits up to 5 s for the counter to reach at least `count`.
  static bool counter_reaches(long long count) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms))
      if (counter() >= count) return true;
    return false;
  }
  // Waits up to 5 s for the runtime's pending work to end, as vesmor-run waits: the count of
  // changes, then whether work is pending, then a wait for a change; whether it ended.
  static bool work_ends() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      const unsigned long long seen = vesmor::work_changes();
      if (!vesmor::work_pending()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      vesmor::wait_for_work_change(seen, deadline);
    }
  }
  // The pending timer whose record is valid, in the queue or still requested: its due key (0
  // while requested) and its interval; false when there is none.
  static bool pending_timer(timer_key_t& key, int& msec) {
    vesmor::exec_lock();
    bool found = false;
    for (auto const& queued : timer_callback_que)
      if (!found && queued.second->cb_info.valid()) {
        key = queued.first, msec = queued.second->msec, found = true;
      }
    for (auto const& request : timer_request_que)
      if (!found && request->cb_info.valid()) key = 0, msec = request->msec, found = true;
    vesmor::exec_unlock();
    return found;
  }
};

TEST_F(Timers, EveryArgumentErrorSchedulesNothing) {
  boot_with_f();
  struct {
    char const* form;
    char const* error;
  } const rows[] = {
      {"(midi::set-timer-callback)", "too few arguments specified"},
      {"(midi::set-timer-callback f)", "too few arguments specified"},
      {"(midi::set-timer-callback 'a f)", "timer value required"},
      {"(midi::set-timer-callback f 1)", "timer value required"},
      {"(midi::set-timer-callback 1 2)", "arg(2) 2 isn't qo_closure_t"},
      {"(midi::set-timer-callback 1 2 nil)", "arg(3) nil isn't qo_closure_t"},
      {"(midi::set-timer-callback 1 'a f)", "arg(2) a isn't qo_closure_t"},
      {"(midi::set-timer-callback 1 f :id)", ":id should occur pairwise"},
      {"(midi::set-timer-callback 1 f :foo 2)", ":foo is not a valid keyword"},
      {"(midi::set-timer-callback 1 f 2 3)", "2 is not a valid keyword"},
      {"(midi::set-timer-callback 1 f :level 'x)", "level must be an integer."},
      {"(midi::set-timer-callback 1 f :level 1.5)", "level must be an integer."},
      {"(midi::set-timer-callback 1 f :id 5)", "id must be a symbol or nil."},
      {"(midi::set-timer-callback -1 f)", "negative time specified"},
      {"(midi::set-timer-callback 1 -0.001 f)", "negative time specified"},
      {"(midi::set-timer-callback -10000000000.0 f)", "negative time specified"},
      {"(midi::set-timer-callback 3000000 f)", "timer value out of range"},
      {"(midi::set-timer-callback 2147483.648 f)", "timer value out of range"},
      {"(midi::set-timer-callback 1 10000000000.0 f)", "timer value out of range"},
      {"(midi::set-timer-callback 4611686018427387904 f)", "timer value out of range"},
      {"(midi::set-timer-callback (* 0.0 (/ 0.0)) f)", "timer value out of range"},
      {"(midi::set-timer-callback 1 f :id 'a :level 'x)", "level must be an integer."},
  };
  vesmor::exec_lock();
  const std::size_t records = valid_callback_infos.size();
  vesmor::exec_unlock();
  for (auto const& row : rows) {
    EXPECT_EQ(outcome(row.form), std::string("on_error: ") + row.error) << row.form;
    vesmor::exec_lock();
    EXPECT_EQ(valid_callback_infos.size(), records) << row.form;
    vesmor::exec_unlock();
    EXPECT_FALSE(vesmor::work_pending()) << row.form;
  }
}

TEST_F(Timers, IntervalsAreWholeMillisecondsTruncatedTowardZero) {
  boot_with_f();
  struct {
    char const* form;
    int msec;
  } const rows[] = {
      {"(midi::set-timer-callback -0.0004 h)", 0},
      {"(midi::set-timer-callback 0.0015 h)", 1},
      {"(midi::set-timer-callback 2 h)", 2000},
      {"(midi::set-timer-callback 2147483.647 h)", 2147483647},
  };
  for (auto const& row : rows) {
    EXPECT_EQ(outcome(row.form), "on_success_interpreting: nil") << row.form;
    timer_key_t key;
    int msec = -1;
    EXPECT_TRUE(pending_timer(key, msec));
    EXPECT_EQ(msec, row.msec) << row.form;
    EXPECT_EQ(outcome("(midi::clear-callbacks)"), "on_success_interpreting: 1") << row.form;
  }
}

TEST_F(Timers, EveryIntervalOfAPendingTimerHoldsARecordUntilCleared) {
  boot_with_f();
  vesmor::exec_lock();
  const std::size_t records = valid_callback_infos.size();
  vesmor::exec_unlock();
  EXPECT_EQ(outcome("(midi::set-timer-callback 100 200 300 f :id 'a :level 2)"),
            "on_success_interpreting: nil");
  vesmor::exec_lock();
  EXPECT_EQ(valid_callback_infos.size(), records + 3);
  vesmor::exec_unlock();
  EXPECT_TRUE(vesmor::work_pending());
  EXPECT_EQ(outcome("(midi::clear-callbacks :level 3)"), "on_success_interpreting: 0");
  EXPECT_EQ(outcome("(midi::clear-callbacks :id 'a :level 2)"), "on_success_interpreting: 3");
  EXPECT_FALSE(vesmor::work_pending());
}

TEST_F(Timers, ALongIntervalIsQueuedWithItsWholeDueTime) {
  boot_with_f();
  const timer_key_t before = platform::sys::now().time_since_epoch().count();
  EXPECT_EQ(outcome("(midi::set-timer-callback 300 f)"), "on_success_interpreting: nil");
  timer_key_t key = 0;
  int msec = 0;
  for (int i = 0; i < 5000 && pending_timer(key, msec) && key == 0; ++i)
    std::this_thread::sleep_for(1ms);
  const timer_key_t after = platform::sys::now().time_since_epoch().count();
  const timer_key_t ahead = std::chrono::duration_cast<platform::sys::Duration>(300s).count();
  EXPECT_EQ(msec, 300000);
  EXPECT_GE(key, before + ahead);
  EXPECT_LE(key, after + ahead);
}

TEST_F(Timers, ADueTimerWaitsForTheHostToLetGoOfTheLock) {
  boot_with_f();
  EXPECT_EQ(outcome("(midi::set-timer-callback 0.01 (lambda (s) (setq n (1+ n))"
                    " (midi::terminate-dispatching)))"),
            "on_success_interpreting: nil");
  vesmor::exec_lock();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(counter(), 0);
  vesmor::exec_unlock();
  EXPECT_TRUE(counter_reaches(1));
  EXPECT_FALSE(vesmor::work_pending());
}

// Every wait of the timer thread answers "signalled" (as under a steady stream of new timers);
// a due timer still runs, since every pass walks the due entries.
TEST_F(Timers, SignalledPassesStillCallDueTimers) {
  boot_with_f();
  EXPECT_EQ(outcome("(midi::set-timer-callback 0.02 (lambda (s) (setq n (1+ n))"
                    " (midi::terminate-dispatching)))"),
            "on_success_interpreting: nil");
  platform::sys::set_wait_observer([](platform::sys::TimePoint) { __timer_cond.signal(); });
  const bool called = counter_reaches(1);
  platform::sys::set_wait_observer(nullptr);
  EXPECT_TRUE(called);
}

TEST_F(Timers, FailuresAreReportedEachTimeAndAnExitStopsTheTimer) {
  boot_with_f();
  EXPECT_EQ(outcome("(progn (defvar deep (lambda (x) (1+ (funcall deep x))))"
                    " (midi::set-timer-callback 0.01 (lambda (s) (setq n (1+ n))"
                    " (cond ((< n 2) (midi::opened? 64)) ((< n 3) (throw 'tag n))"
                    " ((< n 4) (funcall deep 1)) (#t (exit 4))))))"),
            "on_success_interpreting: nil");
  EXPECT_TRUE(counter_reaches(4));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(counter(), 4);
  EXPECT_FALSE(vesmor::work_pending());
  EXPECT_THAT(app_->hooks(),
              testing::ElementsAre("on_success_interpreting: nil",
                                   "on_error: invalid device number 64",
                                   "on_capture_excepstion: tag 2", "on_error: nesting too deep",
                                   "on_exit: 4"));
}

// An exit ends every timer when the host chose so: the others' closures run no more, and each
// ends when it comes due.
TEST_F(Timers, AnExitEndsEveryTimer) {
  vesmor::set_exit_ends_work(true);
  boot_with_f();
  EXPECT_EQ(outcome("(progn (defvar at-exit nil)"
                    " (midi::set-timer-callback 0.001 (lambda (s) (setq n (1+ n))))"
                    " (midi::set-timer-callback 0.02 (lambda (s) (setq at-exit n) (exit 0))))"),
            "on_success_interpreting: nil");
  EXPECT_TRUE(work_ends());
  EXPECT_EQ(outcome("(list (integer? at-exit) (eq? n at-exit))"), "on_success_interpreting: (#t #t)");
}

// By default an exit ends only the timer whose closure ran it: the others run on, and a timer
// set afterwards runs.
TEST_F(Timers, ByDefaultAnExitEndsOnlyItsOwnTimer) {
  boot_with_f();
  EXPECT_EQ(outcome("(progn (defvar at-exit nil)"
                    " (midi::set-timer-callback 0.001 (lambda (s) (setq n (1+ n))))"
                    " (midi::set-timer-callback 0.02 (lambda (s) (setq at-exit n) (exit 0))))"),
            "on_success_interpreting: nil");
  long long exited_at = 0;
  ASSERT_TRUE(vtest::eventually([&] {
    qo_element_t at = value_of("at-exit");
    exited_at = at.is_integer() ? at.integer() : 0;
    return at.is_integer();
  }));
  EXPECT_TRUE(counter_reaches(exited_at + 10));
  EXPECT_THAT(app_->hooks(), testing::Contains("on_exit: 0").Times(1));
  EXPECT_EQ(outcome("(midi::set-timer-callback 0.001 (lambda (s) (setq at-exit 'later)"
                    " (midi::terminate-dispatching)))"),
            "on_success_interpreting: nil");
  EXPECT_TRUE(vtest::eventually([] { return value_of("at-exit").show(false) == "later"; }));
}

// A request of the host stops a timer's closure under way and skips the timer while it holds,
// but ends no timer: the timer comes due again meanwhile, and runs once the request is withdrawn.
// No hook hears of it.
TEST_F(Timers, AWithdrawnRequestLetsARepeatingTimerRunAgain) {
  QoEvaluatorBase* evaluator = request_exit_in_a_looping_timer();
  // Requeued twice after the stop: the second time, the timer met the request and skipped it.
  timer_key_t first = 0, key = 0;
  int msec = 0;
  ASSERT_TRUE(vtest::eventually([&] { return pending_timer(first, msec) && first != 0; }));
  ASSERT_TRUE(vtest::eventually([&] { return pending_timer(key, msec) && key > first; }));
  vesmor::exec_lock();  // read without running script code, which the request would refuse
  EXPECT_EQ(evaluator->get_environ()->fetch_global_var(qo_symbol_get("n"))->get().integer(), 3);
  evaluator->set_exit_request(false);
  vesmor::exec_unlock();
  EXPECT_TRUE(counter_reaches(5));
  EXPECT_THAT(app_->hooks(), testing::ElementsAre("on_success_interpreting: nil"));
}

// When the host ends the work at an exit, a request ends the timer it stops.
TEST_F(Timers, ARequestEndsTheTimerWhenExitsEndTheWork) {
  vesmor::set_exit_ends_work(true);
  QoEvaluatorBase* evaluator = request_exit_in_a_looping_timer();
  EXPECT_TRUE(work_ends());
  evaluator->set_exit_request(false);
  EXPECT_THAT(app_->hooks(), testing::ElementsAre("on_success_interpreting: nil"));
}

// The report names the timer as the outermost caller, and only while the timer's closure runs.
TEST_F(Timers, AFailureIsReportedAsTheTimerCallbacks) {
  boot_with_f();
  EXPECT_EQ(outcome("(midi::set-timer-callback 0.01 (lambda (s) (setq n (1+ n))"
                    " (if (> n 1) (midi::terminate-dispatching) (car 5))))"),
            "on_success_interpreting: nil");
  EXPECT_TRUE(counter_reaches(2));
  EXPECT_THAT(app_->hooks(), testing::ElementsAre("on_success_interpreting: nil",
                                                  "on_error: arg(1) 5 isn't list"));
  EXPECT_THAT(app_->last_calls,
              testing::ElementsAre("car", "<closure anonymous>", "<timer callback>"));
  EXPECT_EQ(app_->last_condition.back(), "<timer callback>");
  EXPECT_EQ(outcome("(car 6)"), "on_error: arg(1) 6 isn't list");
  EXPECT_THAT(app_->last_calls, testing::ElementsAre("car"));
}

TEST_F(Timers, VerboseCallsAreTracedWithTheirOutcome) {
  boot_with_f();
  vesmor::verbose_mode(true);
  EXPECT_EQ(outcome("(midi::set-timer-callback 0.01 (lambda (s) (setq n (1+ n))"
                    " (if (> n 1) (midi::terminate-dispatching) (car 1))))"),
            "on_success_interpreting: nil");
  EXPECT_TRUE(counter_reaches(2));
  vesmor::verbose_mode(false);
  std::string trace;
  for (std::string const& text : app_->texts()) trace += text;
  EXPECT_THAT(trace, testing::MatchesRegex("processor:[0-9]+ - call [^\n]*\n"
                                           "processor:[0-9]+ - Error detected: call error handler\n"
                                           "processor:[0-9]+ - call [^\n]*\n"
                                           "processor:[0-9]+ - returned from [^\n]*\n"));
}

// A repeating timer that goes on changes no pending work, so a host waiting for the work to
// end is not woken at each tick.
TEST_F(Timers, ARepeatingTimerThatGoesOnChangesNothing) {
  boot_with_f();
  EXPECT_EQ(outcome("(midi::set-timer-callback 0.002 (lambda (s) (setq n (1+ n))))"),
            "on_success_interpreting: nil");
  ASSERT_TRUE(counter_reaches(1));
  const unsigned long long seen = vesmor::work_changes();
  const long long from = counter();
  ASSERT_TRUE(counter_reaches(from + 20));
  EXPECT_EQ(vesmor::work_changes(), seen);
}

// Each way the last timer ends wakes a host that waits for the runtime's work to end, as
// vesmor-run waits.
TEST_F(Timers, EveryEndOfTheLastTimerWakesAWaitingHost) {
  boot_with_f();
  struct {
    char const* timer;
    char const* then;  // evaluated by another thread meanwhile; null: nothing
  } const rows[] = {
      {"(midi::set-timer-callback 0.002 (lambda (s) (midi::terminate-dispatching)))", nullptr},
      {"(midi::set-timer-callback 0.002 (lambda (s) (midi::clear-callbacks)))", nullptr},
      {"(midi::set-timer-callback 0.002 0.002 (lambda (s) (exit 0)))", nullptr},
      {"(midi::set-timer-callback 0.002 (lambda (s) s))", "(midi::clear-callbacks)"},
      {"(midi::set-timer-callback 600 (lambda (s) s))", "(midi::clear-callbacks)"},
  };
  for (auto const& row : rows) {
    EXPECT_EQ(outcome(row.timer), "on_success_interpreting: nil") << row.timer;
    qo_element_t then = row.then ? read(row.then) : qo_element_t();
    std::thread other([&] {
      std::this_thread::sleep_for(20ms);
      if (row.then) vesmor::interpret(then);
    });
    const bool ended = work_ends();
    other.join();
    EXPECT_TRUE(ended) << row.timer;
    vesmor::exec_lock();
    then.nil();
    vesmor::exec_unlock();
  }
}

}  // namespace
