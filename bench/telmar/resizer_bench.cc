// Figure of the window resizer: laying a large form out again at each change of its window's
// size.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "figure.h"
#include "platform/toolkit.h"
#include "telmar/KAV-resizer.h"

namespace {

using Clock = std::chrono::steady_clock;

void place(WSCbase* w, long x, long y, long width, long height) {
  w->setPropertyV("x", x);
  w->setPropertyV("y", y);
  w->setPropertyV("width", width);
  w->setPropertyV("height", height);
}

// Standard output goes to /dev/null while it lives: the resizer traces every size it handles.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

}  // namespace

// resizer.layout: a 1000 x 800 window of 1,000 widgets (10 forms, each with a 7 x 7 grid and 98
// buttons), resized 100 times between two sizes, ms per resize (its width and its height set).
Figure resizer_layout() {
  Figure fig{{}, "ms"};
  auto* window = new WSCwindow(nullptr, "bench");
  place(window, 0, 0, 1000, 800);
  for (int f = 0; f < 10; ++f) {
    auto* form = new WSCform(window, "form");
    place(form, (f % 5) * 200, (f / 5) * 400, 200, 400);
    auto* grid = new WSCgrid(form, "grid");
    place(grid, 0, 0, 200, 140);
    grid->setPropertyV("hcolumns", 7);
    grid->setPropertyV("vcolumns", 7);
    grid->setPropertyV("lineX", "28,57,85,114,142,171");
    grid->setPropertyV("lineY", "20,40,60,80,100,120");
    for (int b = 0; b < 98; ++b)
      place(new WSCvbtn(form, "b"), (b % 7) * 28, 150 + (b / 7) * 17, 26, 15);
  }
  {
    QuietStdout quiet;
    resizer(window);
    window->setPropertyV("width", 1001);  // the first resize after preparation is consumed
    for (int i = 0; i < 100; ++i) {
      const bool big = i % 2 == 0;
      auto start = Clock::now();
      window->setPropertyV("width", big ? 1200 : 1000);
      window->setPropertyV("height", big ? 960 : 800);
      fig.samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // The lists' redraws, 100 ms after each layout.
    platform::toolkit::run_while([] { return platform::toolkit::pending_work() > 0; });
  }
  WSGFdestroyWindow(window);
  return fig;
}
