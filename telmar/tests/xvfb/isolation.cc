// Every window test runs on a fresh model and program state and fails if it leaves anything of
// the model or the watchdog thread behind. Once the display is open, the real loop (FLTK's) takes
// the test clock's place again.
#include "platform/toolkit/fltk.h"
#include "telmar_test_support.h"

namespace {

const bool installed = [] {
  telmar_test::install_isolation([] {
    if (platform::toolkit::fltk::display_open()) platform::toolkit::fltk::attach_loop();
  });
  return true;
}();

}  // namespace
