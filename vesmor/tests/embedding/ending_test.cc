// A host of its own, on the embedding interface and the interpreter's public headers alone, ends
// its application object in each way a host may while a timer prints every millisecond. A
// deleted object needs no shutdown. One destroyed in place (a local, a static, one made by
// std::make_shared) needs vesmor::shutdown first; without it the process ends at once, in every
// run, with SIGABRT and a message that names shutdown. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

#include "qo/eval.h"
#include "tick_app.h"
#include "vesmor/vesmor.h"

namespace {

using namespace std::chrono_literals;

// Boots the runtime with `app` as its application and waits until the timer has printed; ends
// the process with status 3 and the reason when it cannot.
void run_timer(TickApp const& app) {
  vesmor::boot(SCRIPT_LIB);
  vesmor::exec_lock();
  QoEvaluatorBase* evaluator = vesmor::get_evaluator();
  const bool ran = evaluator && evaluator->interpret_strings(
                                    "(midi::set-timer-callback 0.001 (lambda (s) (print 'tick)))",
                                    false);
  vesmor::exec_unlock();
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (ran && app.ticks() < 3 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  if (ran && app.ticks() >= 3) return;
  std::fputs("the timer did not print\n", stderr);
  std::_Exit(3);
}

// The ways an application object ends.
enum class Ending { deleted, shared_from_new, make_shared, local, static_object };

struct Case {
  Ending ending;
  bool shut_down;  // whether the host calls vesmor::shutdown before the object goes
};

std::ostream& operator<<(std::ostream& out, Case const& c) {
  static char const* const names[] = {"deleted", "shared_from_new", "make_shared", "local",
                                      "static_object"};
  return out << names[static_cast<int>(c.ending)] << (c.shut_down ? "_shut_down" : "");
}

// Runs the timer with the object `app` owns, shuts down when the case says so, then lets the
// object go.
template <class Owner>
void run_and_let_go(Owner app, Case const& c) {
  run_timer(*app);
  if (c.shut_down) vesmor::shutdown();
  app.reset();
}

// Makes the object, runs the timer, shuts down when the case says so, ends the object and then
// the process with status 0. A static object ends with the process.
[[noreturn]] void end_application(Case const& c) {
  switch (c.ending) {
    case Ending::deleted:
      run_and_let_go(std::make_unique<TickApp>(), c);
      break;
    case Ending::shared_from_new:
      run_and_let_go(std::shared_ptr<TickApp>(new TickApp), c);
      break;
    case Ending::make_shared:
      run_and_let_go(std::make_shared<TickApp>(), c);
      break;
    case Ending::local: {
      TickApp app;
      run_timer(app);
      if (c.shut_down) vesmor::shutdown();
      break;
    }
    case Ending::static_object: {
      static TickApp app;
      run_timer(app);
      if (c.shut_down) vesmor::shutdown();
      break;
    }
  }
  std::exit(0);
}

// Whether the case must end the process at once: an object destroyed in place, not shut down.
bool ends_the_process(Case const& c) {
  return !c.shut_down && c.ending != Ending::deleted && c.ending != Ending::shared_from_new;
}

class Ends : public testing::TestWithParam<Case> {};

TEST_P(Ends, AsTheWayItEndsRequires) {
  // Each case in a fresh process of this program, started anew: the runtime's threads are not
  // forked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message names shutdown; but a timer's print that was already inside the object when
  // its destruction reached AppBase calls the text function AppBase leaves pure, and the C++
  // runtime ends the process first, by the same signal.
  if (ends_the_process(GetParam()))
    EXPECT_EXIT(end_application(GetParam()), testing::KilledBySignal(SIGABRT),
                "^(vesmor: the application object was destroyed while the runtime ran with it; "
                "call vesmor::shutdown\\(\\) before destroying an application object that is not "
                "deleted \\(a local, a static or a std::make_shared one\\)\n|"
                "pure virtual method called\nterminate called without an active exception\n)$");
  else
    EXPECT_EXIT(end_application(GetParam()), testing::ExitedWithCode(0), "^$");
}

INSTANTIATE_TEST_SUITE_P(Application, Ends,
                         testing::Values(Case{Ending::deleted, false},
                                         Case{Ending::shared_from_new, false},
                                         Case{Ending::make_shared, false},
                                         Case{Ending::make_shared, true},
                                         Case{Ending::local, false}, Case{Ending::local, true},
                                         Case{Ending::static_object, false},
                                         Case{Ending::static_object, true}),
                         testing::PrintToStringParamName());

}  // namespace
