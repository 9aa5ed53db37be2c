/*
 * Takes a chunk for pool i, returns its first slot and leaves the remaining whole slots to the
 * pool.
 */
#include "qo/node_pool.h"

qo_node_pool_t qo_node_pools[QO_NODE_POOL_LARGEST / 8 + 1];

void* qo_node_pool_refill(std::size_t i) {
  std::size_t slot_size = i * 8;
  char* chunk = static_cast<char*>(qo_pool_chunk());
  qo_node_pool_t& pool = qo_node_pools[i];
  pool.next = chunk + slot_size;
  pool.end = chunk + QO_POOL_CHUNK_BYTES / slot_size * slot_size;
  return chunk;
}
