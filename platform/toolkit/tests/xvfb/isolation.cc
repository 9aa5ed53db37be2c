// Every window test runs on a fresh model and fails if it leaves anything of the model behind.
// The model's reset injects the test clock; once the display is open, the real loop (FLTK's)
// takes its place again.
#include "platform/toolkit/fltk.h"
#include "toolkit_test_support.h"

namespace {

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new toolkit_test::Isolation(
      toolkit_test::model_leftovers, [] {
        toolkit_test::reset();
        if (platform::toolkit::fltk::display_open()) platform::toolkit::fltk::attach_loop();
      }));
  return true;
}();

}  // namespace
