// Every test of telmar_support_tests runs on a fresh toolkit model and fails if it leaves a
// widget, a timer or a queued post behind.
#include "toolkit_test_support.h"

namespace {

const bool installed = [] {
  toolkit_test::install_isolation();
  return true;
}();

}  // namespace
