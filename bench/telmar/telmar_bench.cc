// The device program's figures, headless on its own form: monitor lines and key presses, and its
// device link served in a fresh folder with the runtime played by a ClientLink in this process:
// acknowledged sends and a flood of received short messages.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "figure.h"
#include "form.h"
#include "link.h"
#include "midi_out.h"
#include "monitor.h"
#include "platform/link.h"
#include "platform/toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Model time that stands still, so that no timer of the form ticks (the liveness timer would
// start the watchdog).
class StillClock : public platform::toolkit::TimeSource {
 public:
  platform::toolkit::TimePoint now() override { return {}; }
  long clock_ms() override { return 0; }
  void idle(std::optional<platform::toolkit::TimePoint>) override {}
};

// Builds the form as the program does, serving its device link in `link_folder` when given, and
// runs its first expose.
void start_form(StillClock& clock, std::optional<std::string> link_folder = {}) {
  platform::toolkit::set_time_source(&clock);
  reset_telmar_state();
  set_link_folder(std::move(link_folder));
  _create_win_mainwin();
  WSGIappObjectList()->execInitialize();
  while (platform::toolkit::run_pending() != 0) {
  }
}

void end_form() {
  stop_link();
  WSGFdestroyWindow(mainwin);
  while (platform::toolkit::run_pending() != 0) {
  }
  platform::toolkit::set_time_source(nullptr);
}

namespace link = platform::link;
namespace sys = platform::sys;

// The form as the program builds it, its link served in a fresh folder.
class LinkedForm {
 public:
  LinkedForm() {
    char name[] = "/tmp/telmar-bench-XXXXXX";
    if (mkdtemp(name)) dir = name;
    start_form(clock_, dir);
    const auto devices = link::enumerate(dir);
    handle = devices.empty() ? 0 : devices[0].handle;
  }
  ~LinkedForm() {
    end_form();
    std::filesystem::remove_all(dir);
  }
  // Runs the loop until `done` holds or `seconds` pass.
  template <typename Done>
  bool run_until(Done done, double seconds) {
    const auto start = Clock::now();
    while (!done() && seconds_since(start) < seconds)
      if (platform::toolkit::run_pending() == 0)
        platform::toolkit::wait_for_post(sys::now() + std::chrono::milliseconds(100));
    return done();
  }

  std::string dir;
  std::uint64_t handle = 0;

 private:
  StillClock clock_;
};

}  // namespace

// telmar.monitor: 10,000 received short messages written on the monitor, µs per line.
Figure telmar_monitor() {
  Figure fig{{}, "us/line"};
  constexpr int kLines = 10000;
  StillClock clock;
  start_form(clock);
  for (int s = 0; s < 10; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < kLines; ++i) show_shortmsg_in(0x00403C90ul + (i & 0x7F) * 0x100);
    fig.samples.push_back(seconds_since(start) * 1e6 / kLines);
  }
  end_form();
  return fig;
}

// telmar.keys: 10,000 press and release pairs of the left button on the white keys (each pair
// after a move to the next key; each sends two notes and writes two monitor lines), µs per pair.
Figure telmar_keys() {
  Figure fig{{}, "us/pair"};
  constexpr int kPairs = 10000;
  StillClock clock;
  start_form(clock);
  const WSCrect grid = kbd_white_grid->getAbsoluteRect();
  for (int s = 0; s < 10; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
      platform::toolkit::input::pointer_move(grid.x + 3 + 23 * (i % 33), grid.y + grid.height - 10);
      platform::toolkit::input::pointer_press(WS_MOUSE_BTN1);
      platform::toolkit::input::pointer_release(WS_MOUSE_BTN1);
      platform::toolkit::run_pending();
    }
    fig.samples.push_back(seconds_since(start) * 1e6 / kPairs);
  }
  end_form();
  return fig;
}

// link.ack: 10,000 Note Ons sent on the output side, each waiting for the peer's acknowledgement
// (a thread of the peer answers each), µs per send.
Figure link_ack() {
  Figure fig{{}, "us/send"};
  LinkedForm form;
  sys::ThreadQueue queue;
  link::ClientLink peer(form.dir, queue);
  if (peer.connect(form.handle, 0) != link::ConnectStatus::connected) return fig;
  std::thread answer([&] {
    sys::Message m;
    while (queue.get(m))
      if (m.code == link::kData) peer.send_reply(true);
  });
  form.run_until([] { return midi_out_valid(); }, 5);
  for (int i = 0; i < 10000 && midi_out_valid(); ++i) {
    const auto start = Clock::now();
    midi_out_chmsg(0, 9, i & 0x7F, 100);
    fig.samples.push_back(seconds_since(start) * 1e6);
  }
  queue.close();
  answer.join();
  return fig;
}

// link.in: 100,000 DATA frames sent as fast as a ClientLink sends them into the input side, until
// the last one's monitor line was written, in frames per second (one sample a run).
Figure link_in() {
  Figure fig{{}, "frames/s"};
  constexpr unsigned long kFrames = 100000;
  for (int run = 0; run < 5; ++run) {
    LinkedForm form;
    sys::ThreadQueue queue;
    link::ClientLink peer(form.dir, queue);
    if (peer.connect(form.handle, 1) != link::ConnectStatus::connected) return fig;
    form.run_until([] { return input_connected; }, 5);
    const unsigned long before = lines_shown();
    const auto start = Clock::now();
    std::thread sender([&] {
      for (unsigned long i = 0; i < kFrames; ++i) peer.send_data(0x90 | (i & 0x7F) << 8 | 0x400000);
    });
    const bool all = form.run_until([&] { return lines_shown() - before == kFrames; }, 120);
    const double took = seconds_since(start);
    sender.join();
    if (all) fig.samples.push_back(kFrames / took);
  }
  return fig;
}
