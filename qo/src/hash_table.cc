#include "qo/hash_table.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "qo/accessor.h"
#include "qo/eval.h"
#include "qo/gc.h"
#include "qo/printer.h"
#include "qo/symbol.h"

namespace {

// The pairs of tables whose comparison is in progress, innermost first. The
// frames live on the native stack of the comparisons themselves.
struct comparison_t {
  HashTable const* a;
  HashTable const* b;
  comparison_t const* up;
};
thread_local comparison_t const* comparisons = nullptr;

bool in_progress(HashTable const* a, HashTable const* b) {
  for (comparison_t const* c = comparisons; c; c = c->up)
    if ((c->a == a && c->b == b) || (c->a == b && c->b == a)) return true;
  return false;
}

// Enters a comparison of a with b: their guard bits set and the pair on the
// list, both put back as they were on leaving.
class comparing_guard {
 public:
  comparing_guard(HashTable* a, bool& a_bit, HashTable* b, bool& b_bit)
      : frame{a, b, comparisons}, a_bit(a_bit), b_bit(b_bit), a_was(a_bit), b_was(b_bit) {
    a_bit = b_bit = true;
    comparisons = &frame;
  }
  comparing_guard(comparing_guard const&) = delete;
  comparing_guard& operator=(comparing_guard const&) = delete;
  ~comparing_guard() {
    comparisons = frame.up;
    a_bit = a_was;
    b_bit = b_was;
  }

 private:
  comparison_t frame;
  bool& a_bit;
  bool& b_bit;
  bool a_was;
  bool b_was;
};

// A value in a table entry as a place. The entry is made only when the
// accessor mode first reads or stores the place, which it does only after
// the mode arguments passed their checks, so a failed check adds nothing.
// Entries never move or go while the table lives, and the mode keeps the
// table alive while an applied function runs.
class entry_place : public qo_place_t {
 public:
  entry_place(HashTable* table, qo_element_t const& key, qo_element_t* slot)
      : table(table), key(key), slot(slot) {}
  qo_element_t get() const override { return *made(); }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase*) override {
    qo_element_t* at = made();
    *at = v;
    return *at;
  }

 private:
  qo_element_t* made() const {
    if (!slot) slot = table->addr(key, true, nullptr);
    return slot;
  }

  HashTable* table;
  qo_element_t const& key;
  mutable qo_element_t* slot;
};

}  // namespace

unsigned short HashTable::compute_hashval(qo_element_t const& key) const {
  unsigned h = test == 0 ? key.hashval_for_eq(0) : key.hashval_for_equal(0);
  return static_cast<unsigned short>(h);
}

bool HashTable::same(qo_element_t const& key, qo_element_t const& stored) const {
  return test == 0 ? key.eq(stored) : key.equal(stored);
}

HashTable::~HashTable() {
  walk([](key_pair_t& pair) { pair.~key_pair_t(); });
}

uint32_t HashTable::identity_hash(qo_element_t const& key) {
  // The bits eq? compares, mixed so that neighbouring integers and aligned
  // addresses spread over the whole width; kinds that eq? compares by kind
  // alone, or never finds, hash by kind.
  uint64_t bits = 0;
  switch (key.elem_type) {
    case QO_DYNAMIC: bits = reinterpret_cast<uintptr_t>(key.data.dynamic_object); break;
    case QO_INTEGER:
    case QO_CHAR: bits = static_cast<uint64_t>(key.integer()); break;
    case QO_FLOAT: {
      double v = key.floatnum() == 0.0 ? 0.0 : key.floatnum();
      bits = std::bit_cast<uint64_t>(v);
      break;
    }
    case QO_SYMBOL:
    case QO_KEYWORD: bits = reinterpret_cast<uintptr_t>(key.symbol()); break;
    default: break;
  }
  bits ^= static_cast<uint64_t>(key.elem_type) << 56;
  bits ^= bits >> 33;
  bits *= 0xff51afd7ed558ccdull;
  bits ^= bits >> 33;
  return static_cast<uint32_t>(bits);
}

HashTable::entry_t* HashTable::find_indexed(qo_element_t const& key) const {
  if (!buckets) return nullptr;
  for (uint32_t n = buckets[identity_hash(key) & bucket_mask]; n != no_entry; n = at(n).chain) {
    entry_t& e = at(n);
    if (key.eq(e.pair.key)) return &e;
  }
  return nullptr;
}

HashTable::entry_t* HashTable::find_in_run(qo_element_t const& key, unsigned short h) const {
  auto run = runs.find(h);
  if (run == runs.end()) return nullptr;
  for (uint32_t n = run->second.first; n != no_entry; n = at(n).next) {
    entry_t& e = at(n);
    if (same(key, e.pair.key)) return &e;
  }
  return nullptr;
}

void HashTable::index_entry(uint32_t n) {
  entry_t& e = at(n);
  uint32_t& first = buckets[identity_hash(e.pair.key) & bucket_mask];
  e.chain = first;
  first = n;
}

void HashTable::reserve_one() {
  if (count == no_entry) throw std::bad_alloc();
  unsigned k = block_of(count);
  if (k == blocks.size()) {
    std::unique_ptr<entry_t, block_free> block(
        static_cast<entry_t*>(::operator new(block_size(k) * sizeof(entry_t))));
    blocks.push_back(std::move(block));
  }
  uint64_t size = buckets ? uint64_t{bucket_mask} + 1 : 0;
  if (count < size) return;
  uint64_t grown = size ? 2 * size : 4;
  std::unique_ptr<uint32_t[]> made(new uint32_t[grown]);
  std::fill_n(made.get(), grown, no_entry);
  buckets = std::move(made);
  bucket_mask = static_cast<uint32_t>(grown - 1);
  for (uint32_t n = 0; n < count; ++n) index_entry(n);
}

qo_element_t* HashTable::addr(qo_element_t const& key, bool create, bool* found) {
  // A key the index finds is hashed only when it is added: its hash runs no
  // script code and cannot fail.
  bool by_index = indexed(key);
  int h = by_index ? -1 : compute_hashval(key);
  entry_t* e = by_index ? find_indexed(key) : find_in_run(key, static_cast<unsigned short>(h));
  if (found) *found = e != nullptr;
  if (e) return &e->pair.value;
  if (!create) return nullptr;
  if (h < 0) h = compute_hashval(key);
  reserve_one();
  // The one step left that can fail comes before anything is linked.
  auto run = runs.lower_bound(h);
  bool has_run = run != runs.end() && run->first == h;
  if (!has_run) run = runs.emplace_hint(run, static_cast<unsigned short>(h), run_t{count, count});
  uint32_t n = count;
  entry_t* made = new (&at(n)) entry_t{key_pair_t{key, qo_element_t()}, no_entry, no_entry};
  // A new key goes at the end of its hash's run.
  if (has_run) {
    at(run->second.last).next = n;
    run->second.last = n;
  }
  ++count;
  index_entry(n);
  if (test != 0 && key.elem_type == QO_DYNAMIC && key.data.dynamic_object->is_class()) ++class_keys;
  return &made->pair.value;
}

qo_element_t HashTable::index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  --argc;
  ++argv;
  if (argc <= 0) return ev->return_error("too few arguments specified");
  try {
    qo_element_t const& key = argv[0];
    if (argc == 1) {
      bool found;
      qo_element_t* value = addr(key, false, &found);
      ev->set_aux_value(found ? qo_element_t().t() : qo_element_t());
      return found ? *value : qo_element_t();
    }
    // Binding, which no check of the mode can refuse here, stores at once.
    if (argc == 3 && argv[1].is_keyword() && argv[1].keyword() == KEY_ACCESS_TO_BIND) {
      qo_element_t* at = addr(key, true, nullptr);
      *at = argv[2];
      return *at;
    }
    // Only the address mode needs the place before the mode runs.
    qo_element_t* slot = nullptr;
    if (argc == 2 && argv[1].is_keyword() && argv[1].keyword() == KEY_ACCESS_TO_ADDRESS)
      slot = addr(key, true, nullptr);
    entry_place place(this, key, slot);
    return qo_accessor_mode(place, true, argc - 1, argv + 1, ev, this, slot);
  } catch (std::bad_alloc const&) {
    return ev->return_error("out of memory");
  }
}

qo_element_t HashTable::maphash(qo_element_t const& fn, QoEvaluatorBase* ev) {
  // The function may drop the last other holder of the table or of itself.
  QoSmartPointer<HashTable> keep(this);
  qo_element_t const function = fn;
  QoEvaluatorBase::caller_t const call(ev, function);
  for (auto const& [h, run] : runs) {
    for (uint32_t n = run.first; n != no_entry; n = at(n).next) {
      entry_t& e = at(n);
      ev->set_argument(e.pair.key);
      ev->set_argument(e.pair.value);
      if (call(2).is_none()) return qo_element_t().none();
    }
  }
  return qo_element_t();
}

bool HashTable::equal(qo_base_t* other) {
  HashTable* that = dynamic_cast<HashTable*>(other);
  if (!that) return false;
  if (that == this) return true;
  if (count != that->count) return false;
  if (comparing && that->comparing && in_progress(this, that)) return true;
  // Equality methods of class instances are script code, which may change
  // or drop what is being compared.
  QoSmartPointer<HashTable> keep_this(this), keep_that(that);
  comparing_guard guard(this, comparing, that, that->comparing);
  for (auto const& [h, run] : runs) {
    auto theirs = that->runs.find(h);
    if (theirs == that->runs.end()) return false;
    for (uint32_t mine = run.first; mine != no_entry; mine = at(mine).next) {
      qo_element_t const key = at(mine).pair.key, value = at(mine).pair.value;
      bool matched = false;
      for (uint32_t n = theirs->second.first; n != no_entry && !matched; n = that->at(n).next) {
        entry_t const& e = that->at(n);
        qo_element_t const their_key = e.pair.key, their_value = e.pair.value;
        matched = key.equal(their_key) && value.equal(their_value);
      }
      if (!matched) return false;
    }
  }
  return true;
}

unsigned HashTable::_hashval(unsigned seed) {
  walk([&seed](key_pair_t const& pair) {
    seed = pair.key.hashval_for_equal(seed);
    seed = pair.value.hashval_for_equal(seed);
  });
  return seed;
}

void HashTable::gc_work() {
  walk([](key_pair_t const& pair) {
    GCAdmin._mark(pair.key);
    GCAdmin._mark(pair.value);
  });
}

void HashTable::_isolate(Isolator& iso) {
  walk([&iso](key_pair_t& pair) {
    iso.unbind(pair.value);
    iso.unbind(pair.key);
  });
}

void HashTable::write(QoOutput& out, bool) { out << "##(HASH-TABLE " << this << ")"; }
