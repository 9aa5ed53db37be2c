// The object model's hot paths: making and dropping values and lists,
// hashing, copying and a collection over a live heap.
#include <benchmark/benchmark.h>

#include "qo/data.h"
#include "qo/gc.h"
#include "qo/qo.h"

namespace {

// Each integer goes in at the front, so the list runs downwards: n = 3 gives 2, 1, 0. With n = 0
// the default-made element comes back unchanged.
qo_element_t make_list(int n) {
  qo_element_t list;
  for (int i = 0; i < n; ++i)
    list.set_dynamic(qo_cons_t::conc_front(list.get_cons(), qo_element_t().integer(i)));
  return list;
}

// A one-element list makes v hold a cons, not a bare integer. The copy dies inside the loop, so
// its destruction is timed too.
void ValueCopy(benchmark::State& state) {
  qo_element_t v = make_list(1);
  for (auto _ : state) {
    qo_element_t copy = v;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(ValueCopy);

void ListBuildAndFree(benchmark::State& state) {
  for (auto _ : state) {
    // Declared inside the loop so that freeing the list counts towards the iteration.
    qo_element_t list = make_list(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ListBuildAndFree)->Arg(1000)->Arg(100000);

void ListHash(benchmark::State& state) {
  qo_element_t list = make_list(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(list.hashval_for_equal(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ListHash)->Arg(1000);

void ListCopyAndEqual(benchmark::State& state) {
  qo_element_t list = make_list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qo_element_t copy;
    // Only the source list is built outside the timing; copying, comparing and dropping the copy
    // are all measured, yet each element counts as one item.
    copy.set_dynamic(list.get_cons()->copy_list(-1));
    benchmark::DoNotOptimize(copy.equal(list));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ListCopyAndEqual)->Arg(1000);

// Marks the held list when a collection calls gc_work, which keeps it live.
struct root : QoGCWorker {
  qo_element_t held;
  void gc_work() override { GCAdmin._mark(held); }
};

void CollectLiveHeap(benchmark::State& state) {
  root r;
  r.held = make_list(static_cast<int>(state.range(0)));
  // r outlives the loop, so every pass meets the same live list.
  for (auto _ : state) Qo::gc();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CollectLiveHeap)->Arg(100000);

}  // namespace
