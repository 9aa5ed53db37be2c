// The script's hash table: a heap object mapping keys to values, with keys
// compared by identity (eq?) or by structure (equal?), the test fixed when
// the table is made. Keys are kept by a 16-bit hash: the keys of one hash
// form that hash's run, a chain in the order they were added, told apart by
// the test; an ordered map finds each run. Entries are only ever added, so
// the address of a value stays valid for the table's life.
#ifndef QO_HASH_TABLE_H
#define QO_HASH_TABLE_H

#include <map>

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
  // One entry and the one added after it to its hash's run.
  struct entry_t {
    key_pair_t pair;
    entry_t* next;
  };
  // One hash's run, first added first.
  struct run_t {
    entry_t* first;
    entry_t* last;
  };

  // Calls fn(pair) for every entry in table order; an entry added meanwhile
  // is met when it sorts after the current one.
  template <class Fn> void walk(Fn fn) {
    for (auto const& [h, run] : runs)
      for (entry_t* e = run.first; e; e = e->next) fn(e->pair);
  }

  int test;
  std::map<unsigned short, run_t> runs;
  size_t count = 0;
  // Set while this table is one side of an `equal` in progress.
  bool comparing = false;
};

#endif
