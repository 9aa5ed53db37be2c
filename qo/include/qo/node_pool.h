// Slots of equal size for the nodes of the ordered containers (qo/assoc.h).
// A node costs no heap chunk header, allocating one is a few instructions,
// and the slots come from the chunks the pooled objects use (qo/data.h),
// which a large container fills without a page fault for every small page.
// A free slot holds the next free one of its size. Like the pooled objects'
// slots, these are never given back to the system, only reused. Without
// pools (qo_pools_on) every node comes from the heap. The script code that
// makes and drops nodes runs on one thread at a time, so the pools take no
// lock.
#ifndef QO_NODE_POOL_H
#define QO_NODE_POOL_H

#include <cstddef>
#include <memory>

#include "qo/gc.h"

// One chunk of pool memory, aligned to its size; throws bad_alloc.
inline constexpr std::size_t QO_POOL_CHUNK_BYTES = 64 * 1024;
void* qo_pool_chunk();

struct qo_node_pool_t {
  void* free = nullptr;  // the slot given back last
  char* next = nullptr;  // the first slot of the current chunk never handed out
  char* end = nullptr;   // the end of the current chunk's slots
};
// Nodes up to this size come from a pool; pool i holds slots of 8 * i bytes.
inline constexpr std::size_t QO_NODE_POOL_LARGEST = 64;
extern qo_node_pool_t qo_node_pools[QO_NODE_POOL_LARGEST / 8 + 1];
// Gives pool i a new chunk and answers its first slot.
void* qo_node_pool_refill(std::size_t i);

template <class T> class qo_node_allocator {
 public:
  using value_type = T;
  qo_node_allocator() = default;
  template <class U> qo_node_allocator(qo_node_allocator<U> const&) noexcept {}

  T* allocate(std::size_t n) {
    if (!pooled(n)) return std::allocator<T>().allocate(n);
    qo_node_pool_t& pool = qo_node_pools[index];
    void* slot = pool.free;
    if (slot) {
      pool.free = *static_cast<void**>(slot);
    } else if (pool.next != pool.end) {
      slot = pool.next;
      pool.next += slot_size;
    } else {
      slot = qo_node_pool_refill(index);
    }
    return static_cast<T*>(slot);
  }
  void deallocate(T* node, std::size_t n) noexcept {
    if (!pooled(n)) return std::allocator<T>().deallocate(node, n);
    qo_node_pool_t& pool = qo_node_pools[index];
    *reinterpret_cast<void**>(node) = pool.free;
    pool.free = node;
  }
  template <class U> bool operator==(qo_node_allocator<U> const&) const noexcept { return true; }

 private:
  static constexpr std::size_t slot_size = (sizeof(T) + 7) / 8 * 8;
  static constexpr std::size_t index = slot_size / 8;
  static bool pooled(std::size_t n) {
    return qo_pools_on && n == 1 && slot_size <= QO_NODE_POOL_LARGEST && alignof(T) <= 8;
  }
};

#endif
