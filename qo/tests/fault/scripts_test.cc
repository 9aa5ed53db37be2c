// Every script test run with one allocation failing, for the first few
// allocations of the run and for points spread over the rest: no run may end
// the process or reach the sanitizer, the evaluator stays usable, and a
// collection and the evaluator's teardown follow.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "fault_support.h"
#include "qo/gc.h"

namespace {

namespace fs = std::filesystem;

// Every allocation up to this one fails in a run of its own; past it, this
// many points spread evenly over the rest of the run's allocations.
constexpr long long every_up_to = 20;
constexpr long long spread = 20;

// Standard output goes nowhere for the scope's lifetime; standard error
// stays, for the sanitizer's reports.
class silenced_output {
 public:
  silenced_output() : saved(dup(1)) {
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  silenced_output(silenced_output const&) = delete;
  silenced_output& operator=(silenced_output const&) = delete;
  ~silenced_output() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }

 private:
  int saved;
};

// The working folder for the scope's lifetime.
class working_folder {
 public:
  explicit working_folder(fs::path const& dir) : saved(fs::current_path()) {
    fs::current_path(dir);
  }
  working_folder(working_folder const&) = delete;
  working_folder& operator=(working_folder const&) = delete;
  ~working_folder() { fs::current_path(saved); }

 private:
  fs::path saved;
};

// The scripts the qo host runs as `qo --no-stdlib NAME.qo` with nothing on
// standard input.
std::vector<fs::path> scripts() {
  std::vector<fs::path> found;
  for (char const* dir : {QO_SCRIPT_TESTS_DIR, QO_FAULT_SCRIPTS_DIR}) {
    for (auto const& entry : fs::directory_iterator(dir)) {
      fs::path p = entry.path();
      if (p.extension() != ".qo") continue;
      fs::path args = p, input = p;
      if (fs::exists(args.replace_extension(".args")) || fs::exists(input.replace_extension(".in")))
        continue;
      found.push_back(p);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<long long> failure_points(long long allocations) {
  std::vector<long long> points;
  for (long long n = 1; n <= std::min(allocations, every_up_to); ++n) points.push_back(n);
  for (long long i = 1; i <= spread && allocations > every_up_to; ++i)
    points.push_back(every_up_to + (allocations - every_up_to) * i / spread);
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

TEST(FaultInjection, ScriptsSurviveAFailedAllocation) {
  std::vector<fs::path> all = scripts();
  ASSERT_GT(all.size(), 100u);
  size_t failed_runs = 0;
  for (fs::path const& script : all) {
    SCOPED_TRACE(script.filename().string());
    working_folder folder(script.parent_path());
    silenced_output quiet;
    {
      qofault::quiet_host host;
      qofault::script_globals globals;
      long long before = qofault::allocations();
      host.interpret(script.c_str(), false);
      long long allocations = qofault::allocations() - before;
      for (long long n : failure_points(allocations)) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        {
          qofault::failure_scope fail(n);
          host.interpret(script.c_str(), false);
          failed_runs += qofault::failed();
        }
        GCAdmin.gc_start();
        EXPECT_TRUE(qofault::usable(host));
      }
    }
    GCAdmin.gc_start();
  }
  EXPECT_GT(failed_runs, all.size() * every_up_to);
}

}  // namespace
