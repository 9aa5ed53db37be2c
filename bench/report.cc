/*
 * Picks figures from a command line and prints their sample statistics. choose_figures measures
 * nothing and returns pointers into the caller's table, which must therefore outlive the later
 * report_figures call. That call measures and prints one figure at a time, so a failed one doesn't
 * stop the rest.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The value at quantile q of sorted samples (nearest rank).
double quantile(const std::vector<double>& sorted, double q) {
  // Five samples at q = 0.99 give ceil(4.95) = 5, the largest; four at 0.5 give rank 2, the lower
  // middle one. The samples must not be empty, which report checks first.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

void report(const char* name, Figure f) {
  if (f.samples.empty()) {
    std::printf("%-18s failed\n", name);
    return;
  }
  std::sort(f.samples.begin(), f.samples.end());
  std::printf("%-18s %8zu %14.3f %14.3f %14.3f %s\n", name, f.samples.size(),
              quantile(f.samples, 0.5), quantile(f.samples, 0.99), f.samples.back(), f.unit);
  // Shows this line before the next figure's measurement begins, even when output is buffered.
  std::fflush(stdout);
}

}  // namespace

std::optional<std::vector<const FigureEntry*>> choose_figures(const char* program, int argc,
                                                              char** argv,
                                                              const std::vector<FigureEntry>& table) {
  std::vector<const FigureEntry*> chosen;
  for (int i = 1; i < argc; ++i) {
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const FigureEntry& e) { return std::strcmp(e.name, argv[i]) == 0; });
    if (it == table.end()) {
      std::fprintf(stderr, "%s: unknown figure %s; figures:", program, argv[i]);
      for (const FigureEntry& e : table) std::fprintf(stderr, " %s", e.name);
      std::fprintf(stderr, "\n");
      return std::nullopt;
    }
    // A name given twice is chosen, and so measured, twice.
    chosen.push_back(&*it);
  }
  if (chosen.empty())
    for (const FigureEntry& e : table) chosen.push_back(&e);
  return chosen;
}

void report_figures(const std::vector<const FigureEntry*>& chosen) {
  std::printf("cores %u\n", std::thread::hardware_concurrency());
  std::printf("# %-16s %8s %14s %14s %14s %s\n", "name", "samples", "median", "p99", "max", "unit");
  for (const FigureEntry* e : chosen) report(e->name, e->measure());
}
