// The toolkit model's figures: procedures, timer ticks, cross-thread posts, input delivery.
#include <atomic>
#include <chrono>
#include <thread>

#include "figure.h"
#include "platform/toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void nothing(WSCbase*) {}

// Model time moved by hand, so that 10 s of timers take only the time their ticks cost.
class HandClock : public platform::toolkit::TimeSource {
 public:
  platform::toolkit::TimePoint now() override { return now_; }
  long clock_ms() override { return 0; }
  void idle(std::optional<platform::toolkit::TimePoint> next_due) override {
    if (next_due && *next_due > now_) now_ = *next_due;
  }
  platform::toolkit::TimePoint now_{};
};

}  // namespace

// toolkit.exec: 1,000,000 execProcedure(WSEV_ACTIVATE) on a widget with 3 procedures, ns per call.
Figure toolkit_exec() {
  Figure fig{{}, "ns/call"};
  constexpr int kCalls = 1000000;
  WSCvlabel label(nullptr, "bench");
  for (const char* name : {"a", "b", "c"}) {
    auto* p = new WSCprocedure(name, WSEV_ACTIVATE);
    p->setFunction(nothing, "nothing");
    label.addProcedure(p);
  }
  for (int s = 0; s < 10; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) label.execProcedure(WSEV_ACTIVATE);
    fig.samples.push_back(seconds_since(start) * 1e9 / kCalls);
  }
  return fig;
}

// toolkit.timers: 10,000 repeating timers (intervals 100 to 199 ms) over 10 s of model time,
// µs per tick.
Figure toolkit_timers() {
  Figure fig{{}, "us/tick"};
  constexpr int kTimers = 10000;
  HandClock clock;
  platform::toolkit::set_time_source(&clock);
  for (int s = 0; s < 5; ++s) {
    static long ticks;
    ticks = 0;
    std::vector<WSCvtimer*> timers;
    for (int i = 0; i < kTimers; ++i) {
      auto* t = new WSCvtimer(nullptr, "t");
      auto* p = new WSCprocedure("tick", WSEV_ACTIVATE);
      p->setFunction([](WSCbase*) { ++ticks; }, "tick");
      t->addProcedure(p);
      t->setPropertyV("interval", 100 + i % 100);
      t->setPropertyV("cont", true);
      t->setPropertyV("running", true);
      timers.push_back(t);
    }
    const auto end = clock.now_ + std::chrono::seconds(10);
    const auto start = Clock::now();
    while (auto due = platform::toolkit::next_due()) {
      if (*due > end) break;
      clock.now_ = *due;
      platform::toolkit::run_pending();
    }
    const double t = seconds_since(start);
    for (WSCvtimer* timer : timers) delete timer;
    if (ticks == 0) return {};
    fig.samples.push_back(t * 1e6 / static_cast<double>(ticks));
  }
  platform::toolkit::set_time_source(nullptr);
  return fig;
}

// toolkit.post: 1,000,000 posts from another thread run on this one, posts/s.
Figure toolkit_post() {
  Figure fig{{}, "posts/s"};
  constexpr long kPosts = 1000000;
  for (int s = 0; s < 5; ++s) {
    long ran = 0;
    const auto start = Clock::now();
    std::thread poster([&ran] {
      for (long i = 0; i < kPosts; ++i) platform::toolkit::post([&ran] { ++ran; });
    });
    platform::toolkit::run_while([&ran] { return ran < kPosts; });
    const double t = seconds_since(start);
    poster.join();
    fig.samples.push_back(kPosts / t);
  }
  return fig;
}

// toolkit.deliver: 100,000 press/release pairs of the left button on a form of 100 buttons (10
// by 10, each with a press, a release and an activate procedure), each pair after a move to the
// next button, µs per pair (move, press and release).
Figure toolkit_deliver() {
  Figure fig{{}, "us/pair"};
  constexpr int kPairs = 100000;
  auto* window = new WSCwindow(nullptr, "bench");
  window->setPropertyV("width", 400);
  window->setPropertyV("height", 300);
  auto* form = new WSCform(window, "form");
  form->setPropertyV("width", 400);
  form->setPropertyV("height", 300);
  for (int i = 0; i < 100; ++i) {
    auto* button = new WSCvbtn(form, "b");
    button->setPropertyV("x", (i % 10) * 40);
    button->setPropertyV("y", (i / 10) * 30);
    button->setPropertyV("width", 38);
    button->setPropertyV("height", 28);
    for (long trigger : {WSEV_MOUSE_PRESS, WSEV_MOUSE_RELEASE, WSEV_ACTIVATE}) {
      auto* p = new WSCprocedure("p", trigger);
      p->setFunction(nothing, "nothing");
      button->addProcedure(p);
    }
  }
  window->setVisible(true);
  platform::toolkit::run_pending();
  namespace input = platform::toolkit::input;
  for (int s = 0; s < 10; ++s) {
    const auto start = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
      int b = i % 100;
      input::pointer_move((b % 10) * 40 + 19, (b / 10) * 30 + 14);
      input::pointer_press(WS_MOUSE_BTN1);
      input::pointer_release(WS_MOUSE_BTN1);
    }
    fig.samples.push_back(seconds_since(start) * 1e6 / kPairs);
  }
  delete window;
  platform::toolkit::run_pending();
  input::reset();
  return fig;
}
