// An array that grows in blocks of 2^BlockBits elements and never moves an
// element: a reference stays valid while the array grows, and indexing costs
// two loads, unlike a deque's.
#ifndef QO_STABLE_ARRAY_H
#define QO_STABLE_ARRAY_H

#include <cstddef>
#include <memory>
#include <vector>

template <class T, unsigned BlockBits = 8> class qo_stable_array_t {
 public:
  static constexpr size_t BLOCK = size_t{1} << BlockBits;

  explicit qo_stable_array_t(size_t n = 0) { resize(n); }

  size_t size() const { return blocks.size() * BLOCK; }
  T& operator[](size_t i) { return blocks[i >> BlockBits][i & (BLOCK - 1)]; }
  T const& operator[](size_t i) const { return blocks[i >> BlockBits][i & (BLOCK - 1)]; }
  // Grows to at least n elements (whole blocks); never shrinks.
  void resize(size_t n) {
    while (size() < n) blocks.push_back(std::make_unique<T[]>(BLOCK));
  }
  // Destroys every element, last block first.
  void clear() {
    while (!blocks.empty()) blocks.pop_back();
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks;
};

#endif
