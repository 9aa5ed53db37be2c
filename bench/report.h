// The report shared by the figure programs (vesmor_bench, telmar_bench): each program lists its
// figures in a table; main chooses those named on the command line and prints one line per
// figure: name, samples, median, p99, max, unit.
#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include <optional>
#include <vector>

// One figure: its samples and their unit. A figure without samples failed.
struct Figure {
  std::vector<double> samples;
  const char* unit;
};

struct FigureEntry {
  const char* name;
  Figure (*measure)();
};

// The entries of `table` named by argv[1] to argv[argc - 1], in that order, or every entry when
// none is named. An unknown name is told on standard error, after `program`, with the names
// known, and the answer is empty.
std::optional<std::vector<const FigureEntry*>> choose_figures(const char* program, int argc,
                                                              char** argv,
                                                              const std::vector<FigureEntry>& table);

// Prints the core count and the column heads, then measures each figure and prints its line.
void report_figures(const std::vector<const FigureEntry*>& chosen);

#endif  // BENCH_REPORT_H
