// Every test of telmar_tests runs on a fresh toolkit model and program state, and fails if it
// leaves a widget, a timer, a queued post or the watchdog thread behind.
#include "telmar_test_support.h"

namespace {

const bool installed = [] {
  telmar_test::install_isolation();
  return true;
}();

}  // namespace
