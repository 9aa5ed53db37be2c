// Every window test runs on a fresh model and program state and fails if it leaves anything of
// the model, the watchdog thread or the link relay behind. Once the display is open, the real
// loop (FLTK's) takes the test clock's place again. The program's start-ups here serve their
// device link in a private folder, never in the user's.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/toolkit/fltk.h"
#include "telmar_test_support.h"

namespace {

const bool installed = [] {
  telmar_test::install_isolation([] {
    if (platform::toolkit::fltk::display_open()) platform::toolkit::fltk::attach_loop();
  });
  return true;
}();

struct PrivateLinkFolder {
  PrivateLinkFolder() {
    char name[] = "/tmp/telmar-xvfb-link-XXXXXX";
    if (!mkdtemp(name)) return;
    path = name;
    setenv("VESMOR_VDEV_DIR", name, 1);
  }
  ~PrivateLinkFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
} link_folder;

}  // namespace
