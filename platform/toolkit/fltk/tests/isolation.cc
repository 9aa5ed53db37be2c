// Every test runs on a fresh model and fails if it leaves anything of the model behind.
#include "toolkit_test_support.h"

namespace {

const bool installed = [] {
  toolkit_test::install_isolation();
  return true;
}();

}  // namespace
