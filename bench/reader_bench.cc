// Reading long tokens: a 5 and a 50 MB string literal, comment, name and run
// of blanks, each read by the reader from a stream that holds the whole text
// (made outside the timing).
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "qo/parse.h"

namespace {

constexpr size_t MB = 1 << 20;

enum token_kind { STRING, COMMENT, NAME, BLANKS };

std::string text_of(token_kind kind, size_t n) {
  switch (kind) {
    case STRING: return "\"" + std::string(n, 's') + "\"";
    case COMMENT: return ";" + std::string(n, 'c') + "\n1";
    case NAME: return std::string(n, 'x') + " ";
    default: return std::string(n, ' ') + "1";
  }
}

void ReadLongToken(benchmark::State& state) {
  auto kind = static_cast<token_kind>(state.range(0));
  size_t n = static_cast<size_t>(state.range(1)) * MB;
  std::string const text = text_of(kind, n);
  for (auto _ : state) {
    state.PauseTiming();
    std::istringstream in(text);
    state.ResumeTiming();
    QoParser reader(&in, nullptr);
    qo_element_t form;
    if (!reader.read(form)) state.SkipWithError("no form read");
    benchmark::DoNotOptimize(form);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadLongToken)
    ->ArgNames({"kind", "MB"})
    ->ArgsProduct({{STRING, COMMENT, NAME, BLANKS}, {5, 50}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
