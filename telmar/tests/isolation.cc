// Every test of telmar_tests runs on a fresh toolkit model and program state, and fails if it
// leaves a widget, a timer, a queued post or the watchdog thread behind. The watchdog's waits are
// the test's: one blocks until the watchdog is stopped, so no real time can make it abort.
#include <condition_variable>
#include <mutex>

#include "form.h"
#include "toolkit_test_support.h"
#include "watchdog.h"

namespace {

std::mutex gate;
std::condition_variable opened;
bool open = false;

void install_blocking_watchdog() {
  {
    std::lock_guard<std::mutex> held(gate);
    open = false;
  }
  set_watchdog_hooks({[](long) {
                        std::unique_lock<std::mutex> held(gate);
                        opened.wait(held, [] { return open; });
                      },
                      [] { ADD_FAILURE() << "the watchdog aborted"; },
                      [] {
                        std::lock_guard<std::mutex> held(gate);
                        open = true;
                        opened.notify_all();
                      }});
}

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new toolkit_test::Isolation(
      [] {
        toolkit_test::Leftovers left = toolkit_test::model_leftovers();
        if (watchdog_running()) ++left.work;
        return left;
      },
      [] {
        reset_telmar_state();
        toolkit_test::reset();
        install_blocking_watchdog();
      }));
  return true;
}();

}  // namespace
