#include "qo/hash_table.h"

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
  for (auto& [h, run] : runs) {
    for (entry_t* e = run.first; e;) {
      entry_t* next = e->next;
      delete e;
      e = next;
    }
  }
}

qo_element_t* HashTable::addr(qo_element_t const& key, bool create, bool* found) {
  unsigned short h = compute_hashval(key);
  auto run = runs.lower_bound(h);
  bool has_run = run != runs.end() && run->first == h;
  if (has_run) {
    for (entry_t* e = run->second.first; e; e = e->next) {
      if (same(key, e->pair.key)) {
        if (found) *found = true;
        return &e->pair.value;
      }
    }
  }
  if (found) *found = false;
  if (!create) return nullptr;
  // A new key goes at the end of its hash's run.
  std::unique_ptr<entry_t> made(new entry_t{key_pair_t{key, qo_element_t()}, nullptr});
  if (has_run)
    run->second.last->next = made.get();
  else
    run = runs.emplace_hint(run, h, run_t{made.get(), nullptr});
  run->second.last = made.get();
  ++count;
  return &made.release()->pair.value;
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
  for (auto const& [h, run] : runs) {
    for (entry_t* e = run.first; e; e = e->next) {
      ev->set_argument(e->pair.key);
      ev->set_argument(e->pair.value);
      if (ev->funcall(function, 2, false).is_none()) return qo_element_t().none();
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
    for (entry_t* mine = run.first; mine; mine = mine->next) {
      qo_element_t const key = mine->pair.key, value = mine->pair.value;
      bool matched = false;
      for (entry_t* e = theirs->second.first; e && !matched; e = e->next) {
        qo_element_t const their_key = e->pair.key, their_value = e->pair.value;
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
