// The element layer's hot paths: script value to slot and back, and the
// in-place block algorithms on plain and general runs. General runs must cost
// about what plain ones do: slots move as bytes, with no count traffic.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "qo/buflib.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {

constexpr long long SLOTS = 1000000;

// Values every element type takes: integers, or symbols for symbol slots.
template <class T> std::vector<qo_element_t> inputs(long long n) {
  std::vector<qo_element_t> v(n);
  for (long long i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, char const*>)
      v[i].symbol(qo_symbol_get(i % 2 ? "odd" : "even"));
    else
      v[i].integer(i);
  }
  return v;
}

template <class T> void ConvertRoundTrip(benchmark::State& state) {
  std::vector<qo_element_t> in = inputs<T>(SLOTS);
  std::unique_ptr<T[]> slots(new T[SLOTS]());
  qo_element_t out;
  for (auto _ : state) {
    for (long long i = 0; i < SLOTS; ++i) {
      generic::native_convert(in[i], slots[i]);
      generic::general_convert(slots[i], out);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * SLOTS);
}
BENCHMARK(ConvertRoundTrip<signed char>)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertRoundTrip<long long>)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertRoundTrip<double>)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertRoundTrip<char const*>)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertRoundTrip<qo_element_t>)->Unit(benchmark::kMillisecond);

// A run of n slots; general slots hold distinct strings.
template <class T> std::unique_ptr<T[]> make_run(long long n) {
  std::unique_ptr<T[]> run(new T[n]());
  for (long long i = 0; i < n; ++i) {
    if constexpr (generic::is_general<T>)
      run[i].set_dynamic(new qo_string_t(std::to_string(i).c_str(), true));
    else
      run[i] = static_cast<T>(i);
  }
  return run;
}

template <class T> void RotateByOne(benchmark::State& state) {
  long long const n = state.range(0);
  std::unique_ptr<T[]> run = make_run<T>(n);
  for (auto _ : state) buflib::rotate(run.get(), n, 1);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(RotateByOne<int>)->Arg(SLOTS)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RotateByOne<qo_element_t>)->Arg(100000)->Unit(benchmark::kMicrosecond);

template <class T> void Reverse(benchmark::State& state) {
  long long const n = state.range(0);
  std::unique_ptr<T[]> run = make_run<T>(n);
  for (auto _ : state) buflib::reverse(run.get(), n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(Reverse<int>)->Arg(SLOTS)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Reverse<qo_element_t>)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
