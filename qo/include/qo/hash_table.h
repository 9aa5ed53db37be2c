// The script's hash table: a heap object mapping keys to values, with keys
// compared by identity (eq?) or by structure (equal?), the test fixed when
// the table is made. Keys are kept by a 16-bit hash: the keys of one hash
// form that hash's run, a chain in the order they were added, told apart by
// the test; an ordered map finds each run and gives the table its order.
// The 16-bit hash tells few keys apart (the integers 0 to 99,999 share
// about 1,900 values), so a key that the test compares by identity is found
// through an index of its own: buckets of entries chained by a full-width
// hash of the key's identity. Entries are only ever added, each in place in
// a block that never moves, so the address of a value stays valid for the
// table's life.
#ifndef QO_HASH_TABLE_H
#define QO_HASH_TABLE_H

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "qo/element.h"

class HashTable : public qo_base_t {
 public:
  // One entry. Destroying it releases the value, then the key.
  struct key_pair_t {
    qo_element_t key;
    qo_element_t value;
  };

  // 0: keys compare with eq?; any other value: with equal?.
  explicit HashTable(int test) : test(test) {}
  HashTable(HashTable const&) = delete;
  HashTable& operator=(HashTable const&) = delete;
  ~HashTable() override;

  int get_object_size() const override { return sizeof(HashTable); }
  void gc_work() override;
  // Every key and value in table order, chained from the seed. A table that
  // holds itself ends through the object model's hash guard.
  unsigned _hashval(unsigned seed) override;
  // "##(HASH-TABLE @address)"; `exact` changes nothing.
  void write(QoOutput& out, bool exact) override;
  // Same size, and every entry matched by one of the same hash in the other
  // table whose key and value are equal? to its own, whatever the tests. A
  // pair of tables already being compared further up counts as equal, so
  // tables that hold themselves compare in finite time.
  bool equal(qo_base_t* other) override;
  // (@ h key): the value, or nil, with whether the key was there as the
  // second value; nothing is added. (@ h key mode args...): the accessor
  // mode (qo/accessor.h) on the key's value, the entry made with nil when
  // the mode passed its checks. Allocation failure: "out of memory".
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override;
  // Unbinds every value and key, so that freeing a table never recurses.
  void _isolate(Isolator& iso) override;

  unsigned short compute_hashval(qo_element_t const& key) const;
  // The table's test on the key looked for and a stored key, in that order.
  bool same(qo_element_t const& key, qo_element_t const& stored) const;
  // The address of the key's value; when it is missing and `create`, of a
  // new entry with nil at the end of its hash's run, else null. `found`
  // tells whether it was there.
  qo_element_t* addr(qo_element_t const& key, bool create, bool* found);
  // Calls fn with each key and value in table order: ascending hash, one
  // hash's run in the order added. An entry added during the walk is visited
  // when it sorts after the current one. Nil, or none at the first call
  // that fails, with its failure pending.
  qo_element_t maphash(qo_element_t const& fn, QoEvaluatorBase* ev);

  int get_test() const { return test; }
  size_t size() const { return count; }

 private:
  // One entry, the number of the one added after it to its hash's run and
  // that of the next in its bucket of the index. Entries are numbered from 0
  // in the order added.
  struct entry_t {
    key_pair_t pair;
    uint32_t next;
    uint32_t chain;
  };
  static constexpr uint32_t no_entry = UINT32_MAX;
  // One hash's run, first added first.
  struct run_t {
    uint32_t first;
    uint32_t last;
  };

  // Raw storage for entries, freed without destroying any.
  struct block_free {
    void operator()(entry_t* block) const { ::operator delete(block); }
  };
  // Where entry n lives: block k holds the entries from 2^(k+1) on (block 0
  // from 0), 4 in blocks 0 and 1 and twice as many in each after, so a
  // small table stays small and a large one wastes no more than it holds.
  static unsigned block_of(uint32_t n) { return std::bit_width(n >> 2); }
  static uint32_t block_base(unsigned k) { return k ? 2u << k : 0; }
  static uint32_t block_size(unsigned k) { return k ? 2u << k : 4; }
  entry_t& at(uint32_t n) const {
    unsigned k = block_of(n);
    return blocks[k].get()[n - block_base(k)];
  }

  // The key's hash for the index, alike for keys that are eq?.
  static uint32_t identity_hash(qo_element_t const& key);
  // Whether the index finds the key: always for an eq? table; for an equal?
  // table when equal? on the key means eq? against every stored key, that is
  // when the key is no heap object and no stored key is a class instance,
  // whose equality is script code.
  bool indexed(qo_element_t const& key) const {
    return test == 0 || (key.elem_type != QO_DYNAMIC && class_keys == 0);
  }
  // The entry of the key through the index, or null.
  entry_t* find_indexed(qo_element_t const& key) const;
  // The entry of the key walking its hash's run, or null.
  entry_t* find_in_run(qo_element_t const& key, unsigned short h) const;
  // Makes room for one more entry: a block for it, and at least as many
  // buckets as entries. Throws std::bad_alloc, changing nothing seen.
  void reserve_one();
  // Chains entry n into its bucket.
  void index_entry(uint32_t n);

  // Calls fn(pair) for every entry in table order; an entry added meanwhile
  // is met when it sorts after the current one.
  template <class Fn> void walk(Fn fn) {
    for (auto const& [h, run] : runs)
      for (uint32_t n = run.first; n != no_entry; n = at(n).next) fn(at(n).pair);
  }

  int test;
  std::map<unsigned short, run_t> runs;
  // Raw storage of the entries, block by block; entries [0, count) are made.
  std::vector<std::unique_ptr<entry_t, block_free>> blocks;
  // The first entry of each bucket, or no_entry; the count a power of 2 or 0.
  std::unique_ptr<uint32_t[]> buckets;
  uint32_t bucket_mask = 0;
  uint32_t count = 0;
  // Keys of an equal? table that are class instances.
  uint32_t class_keys = 0;
  // Set while this table is one side of an `equal` in progress.
  bool comparing = false;
};

#endif
