// The free-space index of a data file (see KAV-database.h).
#include <climits>
#include <utility>

#include "telmar/KAV-database.h"

namespace {

// Sizes in the index include this header; the n asked of get_free and the length given to
// force_free_ do not.
constexpr int kBlockHeader = 10;
// A first-fit search examines at most this many start entries past the first.
constexpr int kFitVisits = 512;

}  // namespace

FreeIndex::FreeIndex(const std::string& path, ForceFree force_free, CheckFree check_free)
    : tree_(path), force_free_(std::move(force_free)), check_free_(std::move(check_free)) {}

// A free region has two entries: its start maps to its size and its end to the negated size, so a
// neighbour can find it from either side. For a=100, s=50 they are 100 to 50 and 150 to -50.
bool FreeIndex::regist_free(int a, int s) {
  if (s < kBlockHeader || static_cast<long long>(a) + s > INT_MAX) return false;
  const int end = a + s;
  const int negative = -s;
  return force_free_(a, s - kBlockHeader) && tree_.regist(&a, &s) && tree_.regist(&end, &negative);
}

bool FreeIndex::unregist_offset(int a) { return tree_.remove(&a); }

bool FreeIndex::find(int a, int* value) { return tree_.find(&a, value); }

// Merges the new region with the free ones touching it. With 100..150 and 180..200 free, inserting
// a=150, s=30 removes the entries at 150 and 180 and registers start 100, size 100. Left unmerged,
// touching regions would need one key for both an end and a start.
bool FreeIndex::insert_free(int a, int s) {
  long long start = a;
  long long size = s;
  int before = 0;
  int after = 0;
  if (tree_.find(&a, &before) && before < 0) {
    if (check_free_ && !check_free_(static_cast<int>(a + static_cast<long long>(before)), -before))
      return false;
    if (!unregist_offset(a)) return false;
    start -= -static_cast<long long>(before);
    size += -static_cast<long long>(before);
  }
  if (static_cast<long long>(a) + s <= INT_MAX) {
    const int next = a + s;
    if (tree_.find(&next, &after) && after > 0) {
      if (check_free_ && !check_free_(next, after)) return false;
      if (!unregist_offset(next)) return false;
      size += after;
    }
  }
  if (tree_.error() || start < 0 || start + size > INT_MAX) return false;
  return regist_free(static_cast<int>(start), static_cast<int>(size));
}

namespace {

struct FirstFit {
  FreeIndex* index;
  int n;
  int visits = 0;
  int taken = -1;
  bool failed = false;
};

}  // namespace

bool FreeIndex::first_fit(int a, int s, void* context) {
  auto* fit = static_cast<FirstFit*>(context);
  if (s < 0) return true;
  if (fit->visits++ > kFitVisits) return false;
  if (s - kBlockHeader < fit->n) return true;
  // A remainder shorter than a header cannot be registered, so such an entry is passed over. For
  // n=40, size 50 fits exactly, 55 leaves 5 and is skipped, 60 leaves a region of 10.
  const int rest = s - fit->n - kBlockHeader;
  if (rest > 0 && rest < kBlockHeader) return true;
  FreeIndex* index = fit->index;
  if ((index->check_free_ && !index->check_free_(a, s)) || !index->unregist_offset(a) ||
      !index->unregist_offset(a + s) ||
      (rest > 0 && !index->regist_free(a + fit->n + kBlockHeader, rest))) {
    fit->failed = true;
    return false;
  }
  // The walk stops after a take, since the tree has just been changed under it.
  fit->taken = a;
  return false;
}

int FreeIndex::get_free(int n, int* free_space, int* used_space) {
  if (n < 0 || n > INT_MAX - 2 * kBlockHeader) return -1;
  *used_space += n + kBlockHeader;
  FirstFit fit{this, n};
  tree_.__travel(tree_.root(), first_fit, &fit);
  // By now used_space has been raised even if no region was found; free_space drops only on
  // success.
  if (fit.taken < 0 || fit.failed) return -1;
  *free_space -= n + kBlockHeader;
  return fit.taken;
}
