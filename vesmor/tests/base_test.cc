// Start-up, evaluation entry points and reporting of the embedding interface.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "loopback_host.h"
#include "qo/data.h"
#include "test_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

using testing::ElementsAre;

namespace {

using namespace std::chrono_literals;

using Boot = vtest::Runtime;
using Interpret = vtest::Runtime;
using Funcall = vtest::Runtime;
using Teardown = vtest::Runtime;
using Shutdown = vtest::LoopbackRuntime;

// "base:", a line number, " - ".
bool is_trace_prefix(std::string const& text) {
  // The prefix takes 5 characters and the suffix 3, hence the 8 below: "base:42 - " has 10
  // characters, and substr(5, 2) leaves "42". The two cannot overlap, so the subtraction does not
  // wrap; "base: - " leaves an empty text, which is refused.
  std::string_view rest(text);
  if (!rest.starts_with("base:") || !rest.ends_with(" - ")) return false;
  rest = rest.substr(5, rest.size() - 8);
  return !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

// The texts with the prefix of every trace line, written with it, split off as "<base>" after
// checking its form.
std::vector<std::string> traces(std::vector<std::string> const& texts) {
  std::vector<std::string> split;
  for (std::string const& text : texts) {
    if (text.starts_with("base:")) {
      // The place where the prefix ends and the message begins. Replacing the prefix by a fixed
      // mark keeps source line numbers out of the expected lists; a badly formed one fails the
      // test but is still split, so the whole list can be compared.
      const std::size_t head = vtest::RecordingApp::trace_head(text);
      EXPECT_TRUE(is_trace_prefix(text.substr(0, head))) << text;
      split.push_back("<base>");
      split.push_back(text.substr(head));
    } else {
      split.push_back(text);
    }
  }
  return split;
}

// Counts the threads of this process: Linux keeps one entry for each in /proc/self/task, and the
// test on the first character leaves out "." and "..". The result is 0 when the folder cannot be
// opened.
int thread_count() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// The host's own "print": writes "HOST".
qo_element_t host_print(int, qo_element_t*, QoEvaluatorBase*, bool) {
  // The text differs from what printing the argument would give, so a test can tell which print
  // was called.
  vesmor::std_printf("HOST");
  return qo_element_t();
}

TEST_F(Boot, VerboseBootTracesEachStepAndTheHostRegistersInsideTheBuildingLine) {
  // Set before boot, since the first lines expected are written while the runtime starts.
  vesmor::verbose_mode(true);
  EXPECT_TRUE(vesmor::verbosep());
  // The hook's own output marks the moment it runs: the X lands between "building Processor" and "
  // ...DONE", so the host registers while the evaluator is still being built.
  app_->on_register = [](QoEvaluatorBase*) { vesmor::std_printf("X"); };
  boot();
  EXPECT_THAT(traces(app_->texts()),
              ElementsAre("<base>", "Qo::initialize()\n", "<base>", "building Processor", "X",
                          " ...DONE\n", "<base>", "Processor::prepare() begins\n", "<base>",
                          "Processor::prepare() done\n"));
  EXPECT_THAT(app_->hooks(), ElementsAre("register_sysfuncs", "on_evaluator_ready", "on_app_ready"));
}

TEST_F(Boot, QuietBootWritesNothing) {
  boot();
  EXPECT_TRUE(app_->texts().empty());
  EXPECT_NE(vesmor::get_evaluator(), nullptr);
  // Started at -1 so that the zeros expected below must have been written by get_version.
  int major = -1, minor = -1;
  vesmor::get_version(major, minor);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
}

TEST_F(Boot, TheStandardLibraryAlreadySeesTheHostsBuiltIns) {
  // The library calls print as it is loaded. HOST can appear only if the host's function was bound
  // by then and took the place of the runtime's own built-in of that name.
  write_stdlib("(print 1)");
  app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("print", host_print); };
  boot();
  EXPECT_THAT(app_->texts(), ElementsAre("HOST"));
  EXPECT_THAT(app_->hooks(), ElementsAre("register_sysfuncs", "on_evaluator_ready", "on_app_ready"));
}

TEST_F(Boot, AMissingStandardLibraryIsReportedAndBootCompletes) {
  // The fixture's folder has a library by default, so it is taken away before boot.
  std::filesystem::remove(dir_ + "/stdlib.qo");
  boot();
  const std::string missing =
      "on_error: Could not open file stdlib.qo: not found in the folders searched or the working "
      "folder";
  EXPECT_THAT(app_->hooks(),
              ElementsAre("register_sysfuncs", missing, "on_evaluator_ready", "on_app_ready"));
  // The evaluator is used directly here, so the test takes the execution lock itself. A second
  // prepare succeeds as well and reports the missing file again, which makes that report the last
  // hook in place of on_app_ready.
  vesmor::exec_lock();
  EXPECT_TRUE(vesmor::get_evaluator()->prepare()) << "start-up goes on without it";
  vesmor::exec_unlock();
  EXPECT_EQ(app_->hooks().back(), missing);
}

TEST_F(Boot, TheSearchListHoldsOnlyTheBootFolder) {
  // Added before boot, so the list expected below shows that boot drops earlier entries rather
  // than appending to them.
  Qo::add_search_path("/elsewhere", false);
  boot();
  EXPECT_THAT(Qo::get_search_paths(), ElementsAre(dir_ + "/"));
}

TEST_F(Boot, TheEvaluatorExistsFromBootUntilTheApplicationGoes) {
  EXPECT_EQ(vesmor::get_evaluator(), nullptr);
  boot();
  QoEvaluatorBase* first = vesmor::get_evaluator();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, Processor::processor);

  boot();  // while an evaluator exists: nothing
  EXPECT_EQ(vesmor::get_evaluator(), first);
  // Still the three hooks of the first boot: the repeated call ran none of them again.
  EXPECT_EQ(app_->hooks().size(), 3u);

  app_.reset();
  EXPECT_EQ(vesmor::get_evaluator(), nullptr);
  EXPECT_EQ(vesmor::_get_appbase(), nullptr);

  // Boot, destroy, boot: the timer thread of the first boot serves the second.
  int threads = thread_count();
  app_ = std::make_unique<vtest::RecordingApp>();
  boot();
  EXPECT_NE(vesmor::get_evaluator(), nullptr);
  EXPECT_EQ(thread_count(), threads);
}

TEST_F(Boot, WithoutAnApplicationNothingHappens) {
  // The fixture's application object exists at this point, but boot was handed none. Further down
  // the object itself is gone, and each entry point has to return without an application or an
  // evaluator.
  vesmor::boot(nullptr);
  EXPECT_EQ(vesmor::get_evaluator(), nullptr);
  app_.reset();
  boot();
  EXPECT_EQ(vesmor::get_evaluator(), nullptr);
  vesmor::std_printf("lost %d", 1);
  vesmor::err_printf("lost");
  vesmor::warn_printf("lost");
  EXPECT_FALSE(vesmor::interpret(qo_element_t().integer(1)));
  vesmor::_set_argument(qo_element_t().integer(1));
  // A value other than none, so that the check below shows the failed call overwrote the result.
  qo_element_t value = qo_element_t().integer(7);
  EXPECT_FALSE(vesmor::_funcall(nullptr, 0, &value));
  EXPECT_TRUE(value.is_none());
}

TEST_F(Boot, ErrorAndWarningTextGoThroughStandardTextByDefault) {
  // There is no boot in this test: the three calls need only the application object, not an
  // evaluator.
  vesmor::std_printf("%s-%d", "a", 1);
  vesmor::err_printf("%s-%d", "b", 2);
  vesmor::warn_printf("%s-%d", "c", 3);
  EXPECT_THAT(app_->texts(), ElementsAre("a-1", "b-2", "c-3"));
}

TEST_F(Interpret, AFailingFormIsReportedOnceWithItsConditions) {
  boot();
  app_->clear();
  // The error arises in an argument of list, one level inside the form. It must reach the hook
  // once, not once for each level left, and the first condition names the inner call, car.
  EXPECT_FALSE(vesmor::interpret(read("(list 1 (car 5))")));
  EXPECT_THAT(app_->hooks(), ElementsAre("on_error: arg(1) 5 isn't list"));
  ASSERT_FALSE(app_->last_condition.empty());
  EXPECT_EQ(app_->last_condition.front(), "car");

  app_->clear();
  // The failure before must leave nothing behind that would stop the next form.
  EXPECT_TRUE(vesmor::interpret(read("(list 1 2)")));
  EXPECT_THAT(app_->hooks(), ElementsAre("on_success_interpreting: (1 2)"));
}

TEST_F(Interpret, ABreakAsksTheHostAndGoesOn) {
  boot();
  app_->clear();
  EXPECT_TRUE(vesmor::interpret(read("(break)")));
  // The form counts as a success with the value nil: after on_break returns, evaluation goes on to
  // its end.
  EXPECT_THAT(app_->hooks(), ElementsAre("on_break", "on_success_interpreting: nil"));
}

TEST_F(Interpret, UncaughtThrowsAndExitsReachTheirHooks) {
  boot();
  app_->clear();
  EXPECT_FALSE(vesmor::interpret(read("(throw (quote tag) 5)")));
  EXPECT_FALSE(vesmor::interpret(read("(exit 4)")));
  EXPECT_THAT(app_->hooks(), ElementsAre("on_capture_excepstion: tag 5", "on_exit: 4"));
  // A throw or exit left pending would cut the next evaluation short, so it must be cleared once
  // its hook has run.
  EXPECT_EQ(vesmor::get_evaluator()->get_interrupt_type(), 0);
}

// Records the arguments of a script's error handler.
std::vector<std::string> handled;
qo_element_t record_args(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  for (int i = 0; i < argc; ++i) handled.push_back(argv[i].show(false));
  return qo_element_t();
}

TEST_F(Interpret, AScriptsErrorHandlerIsCalledInsteadOfTheHook) {
  app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("record", record_args); };
  boot();
  qo_element_t handler = value_of("(lambda (m c) (record m))");
  // The handler belongs to the evaluator's state, so it is set and later removed under the
  // execution lock, which keeps other threads from evaluating meanwhile.
  vesmor::exec_lock();
  vesmor::get_evaluator()->set_user_error_handler(handler.get_closure());
  vesmor::exec_unlock();
  app_->clear();
  handled.clear();
  EXPECT_FALSE(vesmor::interpret(read("(car 5)")));
  // One entry, because the lambda passes on only its first parameter. The inner quotes come from
  // show, which writes a string as a literal.
  EXPECT_THAT(handled, ElementsAre("\"arg(1) 5 isn't list\""));
  EXPECT_TRUE(app_->hooks().empty());
  vesmor::exec_lock();
  vesmor::get_evaluator()->set_user_error_handler(nullptr);
  vesmor::exec_unlock();
}

TEST_F(Funcall, TheClosureGetsThePushedArgumentsAndTheCallIsTraced) {
  boot();
  qo_element_t add = value_of("(lambda (a b) (+ a b))");
  // The trace shows the closure in its printed form, so that text is taken from the closure itself
  // and not spelled out here.
  std::string shown = add.show(false);
  vesmor::verbose_mode(true);
  app_->clear();
  vesmor::_set_argument(qo_element_t().integer(1));
  vesmor::_set_argument(qo_element_t().integer(2));
  qo_element_t value;
  // The count says how many of the pushed values belong to the call; they are bound in the order
  // pushed, here a = 1 and b = 2.
  EXPECT_TRUE(vesmor::_funcall(add.get_closure(), 2, &value));
  EXPECT_EQ(value.show(false), "3");
  EXPECT_THAT(traces(app_->texts()),
              ElementsAre("<base>", "call " + shown + "\n", "<base>", "returned from " + shown + "\n"));
  EXPECT_TRUE(app_->hooks().empty());

  vesmor::_set_argument(qo_element_t().integer(3));
  vesmor::_set_argument(qo_element_t().integer(4));
  // A null result pointer means that the value is not wanted. The empty stack below shows that
  // both calls took their arguments off again.
  EXPECT_TRUE(vesmor::_funcall(add.get_closure(), 2, nullptr));
  EXPECT_EQ(vesmor::get_evaluator()->stack.size(), 0);
}

TEST_F(Funcall, AFailingClosureIsReportedOnceAndLeavesNone) {
  boot();
  qo_element_t fail = value_of("(lambda () (car 5))");
  vesmor::verbose_mode(true);
  for (bool with_result : {true, false}) {
    app_->clear();
    // Preset to 7: with a result pointer the failed call must turn it into none, without one it
    // stays 7, so is_none() equals with_result in both rounds.
    qo_element_t value = qo_element_t().integer(7);
    EXPECT_FALSE(vesmor::_funcall(fail.get_closure(), 0, with_result ? &value : nullptr));
    EXPECT_EQ(value.is_none(), with_result);
    EXPECT_THAT(app_->hooks(), ElementsAre("on_error: arg(1) 5 isn't list"));
    std::vector<std::string> texts = traces(app_->texts());
    // Two trace lines of two parts each: the call and the error. A failed call leaves no "returned
    // from" line.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[3], "Error detected: call error handler\n");
    EXPECT_EQ(vesmor::get_evaluator()->get_interrupt_type(), 0);
  }
}

// Each exit reaches the hook of its kind, once; none is reported as an error.
TEST_F(Funcall, ThrowsExitsAndStrayExitsReachTheRightHook) {
  boot();
  struct {
    char const* closure;
    char const* hook;
  } const cases[] = {
      {"(lambda () (throw (quote tag) 5))", "on_capture_excepstion: tag 5"},
      {"(lambda () (exit 4))", "on_exit: 4"},
      {"(lambda () (go nowhere))", "on_error: go: no tagbody for tag nowhere"},
      {"(lambda () (return-from nowhere 1))", "on_error: return-from: no block named nowhere"},
      {"(lambda () (return 1))", "on_error: evaluator isn't in repeat context"},
  };
  for (auto const& c : cases) {
    // This only makes the closure; its body runs in _funcall. Hooks are cleared in between, so the
    // list checked below belongs to the call alone.
    qo_element_t closure = value_of(c.closure);
    ASSERT_TRUE(closure.get_closure()) << c.closure;
    app_->clear();
    EXPECT_FALSE(vesmor::_funcall(closure.get_closure(), 0, nullptr)) << c.closure;
    EXPECT_THAT(app_->hooks(), ElementsAre(c.hook)) << c.closure;
    EXPECT_EQ(vesmor::get_evaluator()->get_interrupt_type(), 0) << c.closure;
  }
}

TEST_F(Funcall, AnOverfullValueStackFailsTheCallOnly) {
  boot();
  qo_element_t add = value_of("(lambda (&rest r) (length r))");
  // The loop includes its upper bound and so pushes QO_STACK_CAPACITY + 1 values, one more than
  // the stack holds. _set_argument returns nothing, so the failure shows in the call and the hook.
  for (int i = 0; i <= QO_STACK_CAPACITY; ++i) vesmor::_set_argument(qo_element_t().integer(i));
  EXPECT_FALSE(vesmor::_funcall(add.get_closure(), QO_STACK_CAPACITY + 1, nullptr));
  EXPECT_THAT(app_->hooks(), ElementsAre("register_sysfuncs", "on_evaluator_ready", "on_app_ready",
                                         "on_error: value stack overflow"));
  // If leftovers stayed on the stack they would meet the next call's arguments; the call below
  // must see one argument, length 1.
  EXPECT_EQ(vesmor::get_evaluator()->stack.size(), 0);

  app_->clear();
  vesmor::_set_argument(qo_element_t().integer(1));
  qo_element_t value;
  EXPECT_TRUE(vesmor::_funcall(add.get_closure(), 1, &value));
  EXPECT_EQ(value.show(false), "1");
  EXPECT_TRUE(app_->hooks().empty());
}

TEST_F(Funcall, EndlessRecursionFailsTheCall) {
  boot();
  // The recursive call is an argument of +, so each level has to wait for the one below it. In
  // tail position it might run on without using up any depth.
  qo_element_t deeper =
      value_of("(bind-function (quote deeper) (lambda (n) (+ 1 (deeper n))))");
  ASSERT_TRUE(deeper.get_closure());
  app_->clear();
  vesmor::_set_argument(qo_element_t().integer(1));
  EXPECT_FALSE(vesmor::_funcall(deeper.get_closure(), 1, nullptr));
  // Only the number of reports is checked, not the text. The form after it shows that the
  // evaluator can still be used once the deep call has been unwound.
  EXPECT_EQ(app_->hooks().size(), 1u);
  EXPECT_TRUE(vesmor::interpret(read("(+ 1 2)")));
}

TEST_F(Funcall, ANullClosureFailsQuietly) {
  boot();
  app_->clear();
  vesmor::_set_argument(qo_element_t().integer(1));
  qo_element_t value;
  EXPECT_FALSE(vesmor::_funcall(nullptr, 1, &value));
  EXPECT_TRUE(value.is_none());
  EXPECT_TRUE(app_->hooks().empty());
  // The pushed argument is dropped although there was nothing to call; otherwise it would be left
  // for the next caller.
  EXPECT_EQ(vesmor::get_evaluator()->stack.size(), 0);
}

// A thread that holds the execution lock keeps evaluation and teardown out until it lets go.
TEST_F(Teardown, WaitsForTheExecutionLock) {
  boot();
  // The closure and the form are made while the evaluator exists, because they are used again
  // after it has gone.
  qo_element_t one = value_of("(lambda () 1)");
  qo_element_t form = read("(+ 1 2)");
  sm_thread::mutex_t& exec = sm_thread::exec_mutex();
  vesmor::exec_lock();
  // Counted from those that wait already (the timer thread, when it has a pass to end).
  const std::size_t before = exec.native().waiters();
  // Spins until n threads more than before wait for the lock. Seeing both blocked, rather than
  // sleeping for a time, makes the two checks on the flags meaningful.
  auto wait_for_waiters = [&](std::size_t n) {
    while (exec.native().waiters() < before + n) std::this_thread::yield();
  };
  std::atomic<bool> interpreted{false}, destroyed{false};
  std::thread interpreter([&] {
    vesmor::interpret(form);
    interpreted = true;
  });
  wait_for_waiters(1);
  std::thread destroyer([&] {
    app_.reset();
    destroyed = true;
  });
  wait_for_waiters(2);
  EXPECT_FALSE(interpreted);
  EXPECT_FALSE(destroyed);
  // Nothing below rests on which thread gets the lock first: the form may run before teardown or
  // fail after it, so its result is not looked at.
  vesmor::exec_unlock();
  interpreter.join();
  destroyer.join();

  EXPECT_EQ(vesmor::get_evaluator(), nullptr);
  EXPECT_FALSE(vesmor::interpret(form));
  EXPECT_FALSE(vesmor::_funcall(one.get_closure(), 0, nullptr));
}

// Calls of the built-in (tick), from any thread.
std::atomic<int> ticks{0};
// Runs on the timer's thread while the test reads the count, which is why ticks is atomic.
qo_element_t tick(int, qo_element_t*, QoEvaluatorBase*, bool) {
  ++ticks;
  return qo_element_t();
}

// After shutdown no script code runs and no device opens: a pending timer that would reopen
// device 0 is not called again, and the host's own evaluation fails.
TEST_F(Shutdown, LeavesNoScriptToRunAndNoDeviceToOpen) {
  app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("tick", tick); };
  boot();
  set("(midi::register-device 0 0)");
  set("(midi::open 0)");
  set("(midi::set-timer-callback 0.002 (lambda (s) (tick)"
      " (unless (midi::opened? 0) (midi::register-device 0 0) (midi::open 0))))");
  // Read before shutdown, so that the later interpret has a complete form and can fail only in
  // evaluating it.
  qo_element_t open = read("(progn (midi::register-device 0 0) (midi::open 0))");
  ticks = 0;
  // Without a first tick the test would prove nothing: the timer has to be running when shutdown
  // comes.
  ASSERT_TRUE(vtest::eventually([] { return ticks > 0; }));

  vesmor::shutdown();
  // Taken after shutdown has returned, so a callback that finished during it is allowed; the pause
  // then gives a timer that still runs time to show itself.
  const int after = ticks;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ticks, after) << "a timer ran after shutdown";
  EXPECT_EQ(open_device_count(), 0);
  EXPECT_FALSE(vesmor::work_pending());
  EXPECT_EQ(vesmor::get_evaluator(), nullptr);
  EXPECT_EQ(vesmor::_get_appbase(), nullptr);
  EXPECT_FALSE(vesmor::interpret(open));
  // Asked again after interpret: the refused form must not have opened device 0 on its way.
  EXPECT_EQ(open_device_count(), 0);
}

// How an application object that a later one replaced ends.
enum class Ending { deleted, destroyed_in_place };

class Replaced : public vtest::Runtime, public testing::WithParamInterface<Ending> {};

// Only the current application's end ends the runtime: the one that replaced the object it
// booted with keeps the evaluator, and the timer goes on calling it.
TEST_P(Replaced, ApplicationEndsAndTheRuntimeGoesOn) {
  std::optional<vtest::RecordingApp> in_place;
  // Constructed after the fixture's object, so in this case it is the in-place object that is
  // current when the runtime boots.
  if (GetParam() == Ending::destroyed_in_place) in_place.emplace();
  auto register_tick = [](QoEvaluatorBase* ev) { ev->set_builtin_function("tick", tick); };
  app_->on_register = register_tick;
  // Both objects register tick, so the timer's closure finds it whichever of them the boot turns
  // to.
  if (in_place) in_place->on_register = register_tick;
  boot();
  ASSERT_TRUE(vesmor::interpret(read("(midi::set-timer-callback 0.002 (lambda (s) (tick)))")));

  // Constructed while the earlier object is still alive. The other order would end the current
  // application, and with it the runtime.
  auto later = std::make_unique<vtest::RecordingApp>();
  if (in_place)
    in_place.reset();
  else
    app_.reset();
  // In the in-place case this assignment also destroys the fixture's first object, another one
  // that is no longer current.
  app_ = std::move(later);

  EXPECT_NE(vesmor::get_evaluator(), nullptr);
  EXPECT_EQ(vesmor::_get_appbase(), app_.get());
  ticks = 0;
  // More than two ticks from zero: a single one could come from a callback already under way when
  // the object ended.
  EXPECT_TRUE(vtest::eventually([] { return ticks > 2; })) << "the timer stopped";
  EXPECT_EQ(outcome("(+ 1 2)"), "on_success_interpreting: 3");
}

// The last argument names the cases, as in
// Earlier/Replaced.ApplicationEndsAndTheRuntimeGoesOn/Deleted; by default they would be numbered.
// GoogleTest accepts only letters, digits and underscores in such a name, and each has to be
// unique.
INSTANTIATE_TEST_SUITE_P(Earlier, Replaced,
                         testing::Values(Ending::deleted, Ending::destroyed_in_place),
                         [](testing::TestParamInfo<Ending> const& info) {
                           return info.param == Ending::deleted ? "Deleted" : "DestroyedInPlace";
                         });

}  // namespace
