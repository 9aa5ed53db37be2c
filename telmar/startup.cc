#include "startup.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "form.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/object.h"
#include "platform/toolkit/string.h"
#include "telmar/KAV-common.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// The options: none, or --vdev-dir DIR (the device link's folder). False for anything else.
bool parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vdev-dir") != 0 || i + 1 >= argc || !*argv[i + 1]) return false;
    ++i;
  }
  return true;
}

}  // namespace

int telmar_main(int argc, char** argv, const std::function<void()>& started) {
  if (!parse_options(argc, argv)) {
    std::fputs("usage: telmar [--vdev-dir DIR]\n", stderr);
    return 2;
  }
  if (!platform::toolkit::fltk::open_display()) {
    std::fputs("telmar: cannot open display\n", stderr);
    return 1;
  }
  reset_telmar_state();
  _font_init_();
  WSCstring::setDefaultEncoding(WS_EN_SINGLE_BYTE);
  connect_log_report();
  connect_database_hooks();
  _create_win_mainwin();
  WSGIappObjectList()->execInitialize();

  stop_requested = 0;
  struct sigaction action = {}, old_int = {}, old_term = {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);
  if (started)
    platform::toolkit::post([&started] {
      platform::toolkit::run_while([] { return mainwin->getNativeId() == 0; });
      started();
    });
  // The 600 ms liveness timer wakes the loop, so a stop request is seen within a tick.
  platform::toolkit::run_while([] { return mainwin->getVisible() && !stop_requested; });
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  WSGFdestroyWindow(mainwin);
  return 0;
}
