// Every test of platform_toolkit_tests runs on a fresh model and fails if it leaves anything of
// the model behind, so that the whole program can run as one process.
#include "toolkit_test_support.h"

namespace {

const bool installed = [] {
  toolkit_test::install_isolation();
  return true;
}();

}  // namespace
