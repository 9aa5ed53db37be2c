#include "qo/data.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "qo/depth.h"
#include "qo/gc.h"
#include "qo/node_pool.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_cons_t_TypeName_, "cons");
QO_SYMREGISTER(SYM_qo_var_t_TypeName_, "variable");
QO_SYMREGISTER(SYM_qo_closure_t_TypeName_, "closure");

namespace {
QO_SYMREGISTER(SYM_list_, "list");
QO_SYMREGISTER(SYM_function_, "function");
}  // namespace

// ---- the pools of the most numerous objects

// Aligned to its size, so that a slot of the pools below finds its chunk by
// masking its address. The first 2 MiB come from the heap a chunk at a time,
// so that a small program stays small; the rest is carved
// from 2 MiB regions that ask the kernel for huge pages. Each first touch of
// a small page is a fault of its own: a large list would take thousands of
// them. Throws bad_alloc, as a heap allocation does.
void* qo_pool_chunk() {
  constexpr std::size_t REGION_BYTES = 2 * 1024 * 1024;
  static std::size_t from_heap = 0;
  static char* next = nullptr;
  static char* end = nullptr;
  if (from_heap < REGION_BYTES) {
    from_heap += QO_POOL_CHUNK_BYTES;
    return ::operator new(QO_POOL_CHUNK_BYTES, std::align_val_t{QO_POOL_CHUNK_BYTES});
  }
  if (next == end) {
    next = static_cast<char*>(::operator new(REGION_BYTES, std::align_val_t{REGION_BYTES}));
    end = next + REGION_BYTES;
    madvise(next, REGION_BYTES, MADV_HUGEPAGE);  // a hint: small pages do as well
  }
  void* chunk = next;
  next += QO_POOL_CHUNK_BYTES;
  return chunk;
}

namespace {

constexpr std::size_t CHUNK_BYTES = QO_POOL_CHUNK_BYTES;

// A pool of equal slots for one class. Each chunk keeps a bitmap of its free
// slots, and a summary word of which bitmap words have any. Allocation takes
// the lowest free slot of the current chunk; when that chunk is full, a chunk
// that gained a free slot since it was last current (a stack of them), else a
// new one. So objects made one after another lie close together in address
// order, even after a list's cells were freed in random order, and a new
// chunk is touched only as its slots are handed out. Like the collector, the
// pools are never destroyed: objects released during static destruction
// still find them. Without pools (qo_pools_on) every object comes from the
// heap.
//
// The collector walks the slots that the bitmaps show in use: the first word
// of a constructed object is its vtable pointer, and a slot handed out gets
// an odd first word, as no vtable address has it, until its object's
// constructor overwrites it. So a collection started while the arguments of
// `new` are evaluated passes such a slot by.
template <class T> class slot_pool {
 public:
  void* allocate(std::size_t size) {
    if (!qo_pools_on) return qo_base_t::operator new(size);
    chunk* c = current;
    if (!c || !c->summary) c = next_current();
    unsigned word = std::countr_zero(c->summary);
    std::uint64_t& bits = c->free_bits[word];
    unsigned slot_index = word * 64 + std::countr_zero(bits);
    bits &= bits - 1;
    if (!bits) c->summary &= c->summary - 1;
    slot* s = &c->slots[slot_index];
    s->unconstructed = 1;
    return s;
  }
  void release(void* object, std::size_t size) {
    if (!qo_pools_on) return qo_base_t::operator delete(object, size);
    chunk* c = chunk_of(object);
    std::size_t slot_index = static_cast<slot*>(object) - c->slots;
    c->free_bits[slot_index / 64] |= std::uint64_t{1} << slot_index % 64;
    c->summary |= std::uint64_t{1} << slot_index / 64;
    if (!c->listed) {
      c->listed = true;
      c->next_with_free = with_free;
      with_free = c;
    }
  }

  // Reads the bitmap again after every visit: visit may free objects.
  void each_object(void (*visit)(qo_base_t* object)) {
    for (chunk* c = chunks; c; c = c->next)
      for (unsigned word = 0; word < bitmap_words; ++word)
        for (std::uint64_t seen = 0;;) {
          std::uint64_t in_use = ~c->free_bits[word] & ~seen & word_mask(word);
          if (!in_use) break;
          std::uint64_t bit = in_use & -in_use;
          seen |= bit | (bit - 1);
          slot& s = c->slots[word * 64 + std::countr_zero(bit)];
          std::uintptr_t first;
          std::memcpy(&first, &s, sizeof first);
          if (first & 1) continue;
          qo_base_t* object = std::launder(reinterpret_cast<T*>(&s));
          if (object->attr._gc_listed) visit(object);
        }
  }

 private:
  union slot {
    std::uintptr_t unconstructed;
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  // The slots a chunk would hold without its header bound the bitmap's size;
  // the header then leaves room for somewhat fewer.
  static constexpr unsigned bitmap_words = (CHUNK_BYTES / sizeof(slot) + 63) / 64;
  static_assert(bitmap_words <= 64, "the summary word has a bit per bitmap word");
  struct chunk;
  struct header {
    chunk* next;            // every chunk, so that all stay reachable
    chunk* next_with_free;  // the stack of chunks with free slots
    std::uint64_t summary;  // bit w: free_bits[w] has a free slot
    bool listed;            // current, or on the stack
    std::uint64_t free_bits[bitmap_words];
  };
  static constexpr unsigned slots_per_chunk = (CHUNK_BYTES - sizeof(header)) / sizeof(slot);
  struct chunk : header {
    slot slots[slots_per_chunk];
  };
  static_assert(sizeof(chunk) <= CHUNK_BYTES);
  static_assert((slots_per_chunk + 63) / 64 == bitmap_words, "no bitmap word without a slot");

  static std::uint64_t word_mask(unsigned word) {
    unsigned valid = slots_per_chunk - word * 64;
    return valid >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << valid) - 1;
  }
  static chunk* chunk_of(void* object) {
    return reinterpret_cast<chunk*>(reinterpret_cast<std::uintptr_t>(object) & ~(CHUNK_BYTES - 1));
  }

  // The current chunk is full: takes the last chunk that gained a free slot,
  // else a new one. The full chunk stays current until then, so that it
  // cannot join the stack if no new chunk can be had.
  chunk* next_current() {
    chunk* c = with_free;
    if (c) {
      with_free = c->next_with_free;
    } else {
      c = static_cast<chunk*>(qo_pool_chunk());
      c->next = chunks;
      chunks = c;
      for (unsigned word = 0; word < bitmap_words; ++word) c->free_bits[word] = word_mask(word);
      c->summary = bitmap_words == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bitmap_words) - 1;
    }
    if (current) current->listed = false;
    c->listed = true;
    current = c;
    return c;
  }

  chunk* current = nullptr;
  chunk* with_free = nullptr;
  chunk* chunks = nullptr;
};
constinit slot_pool<qo_cons_t> cons_pool;
constinit slot_pool<qo_var_t> var_pool;
constinit slot_pool<qo_closure_t> closure_pool;

}  // namespace

void qo_each_pooled_object(void (*visit)(qo_base_t* object)) {
  cons_pool.each_object(visit);
  var_pool.each_object(visit);
  closure_pool.each_object(visit);
}

void* qo_cons_t::operator new(std::size_t size) { return cons_pool.allocate(size); }

void qo_cons_t::operator delete(void* cell, std::size_t size) noexcept {
  cons_pool.release(cell, size);
}

void* qo_var_t::operator new(std::size_t size) { return var_pool.allocate(size); }

void qo_var_t::operator delete(void* var, std::size_t size) noexcept {
  var_pool.release(var, size);
}

void* qo_closure_t::operator new(std::size_t size) { return closure_pool.allocate(size); }

void qo_closure_t::operator delete(void* closure, std::size_t size) noexcept {
  closure_pool.release(closure, size);
}

// ---- cons cells

char const* qo_cons_t::type_of(int n) const {
  switch (n) {
    case 0: return SYM_qo_cons_t_TypeName_;
    case 1: return SYM_list_;
    default: return qo_base_t::type_of(n - 2);
  }
}

qo_chain_span qo_span_of_chain(qo_cons_t const* first, long long limit) {
  // The tortoise waits at positions 2^k - 1 while the hare runs 2^k cells
  // ahead. A chain of C distinct cells ends, or the hare meets the tortoise,
  // within 3 * (C + 1) steps; so a pass that lasts longer than that for
  // C = limit proves more than `limit` cells.
  long long cap = limit >= LLONG_MAX / 4 ? LLONG_MAX : 3 * limit + 6;
  qo_chain_span const beyond{0, false, 0, true};
  qo_cons_t const* tortoise = first;
  qo_cons_t const* hare = first->next_cons();
  long long power = 1, lambda = 1, steps = 1;
  while (hare && hare != tortoise) {
    if (steps >= cap) return beyond;
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = hare->next_cons();
    ++lambda;
    ++steps;
  }
  if (!hare) return steps > limit ? beyond : qo_chain_span{steps, false, 0, false};
  // The cycle has lambda cells; the tail before it is found by walking two
  // cursors lambda cells apart until they meet.
  tortoise = hare = first;
  for (long long i = 0; i < lambda; ++i) hare = hare->next_cons();
  long long tail = 0;
  for (; tortoise != hare; ++tail) {
    tortoise = tortoise->next_cons();
    hare = hare->next_cons();
  }
  return tail + lambda > limit ? beyond : qo_chain_span{tail + lambda, true, tail, false};
}

// No chain in memory has 2^31 cells: the counts fit an int.
qo_list_shape qo_cons_t::shape() const {
  qo_chain_span span = qo_span_of_chain(this, LLONG_MAX);
  return {static_cast<int>(span.cells), span.circular, static_cast<int>(span.loop_start)};
}

qo_cons_t* qo_cons_t::_nth(int n) {
  qo_cons_t* cell = this;
  for (; cell && n > 0; --n) cell = cell->next_cons();
  return cell;
}

qo_cons_t* qo_cons_t::_last() { return _nth(shape().cells - 1); }

qo_cons_t* qo_cons_t::_copy_list(bool deep, int n, copies_t* copies) {
  if (n == 0) return nullptr;
  // A circular source is copied once round, ending with a nil cdr.
  int cells = shape().cells;
  if (n < 0 || n > cells) n = cells;
  auto copied = [copies](qo_cons_t const* src) -> qo_cons_t* {
    if (!copies) return nullptr;
    auto it = copies->find(src);
    return it == copies->end() ? nullptr : it->second;
  };
  QoSmartPointer<qo_cons_t> first(new qo_cons_t);
  if (copies) (*copies)[this] = first;
  qo_cons_t* copy = first;
  for (qo_cons_t* src = this;; src = src->next_cons()) {
    qo_cons_t* car_list = deep ? src->part_car.get_cons() : nullptr;
    if (!car_list) {
      copy->part_car = src->part_car;
    } else {
      qo_cons_t* car_copy = copied(car_list);
      if (!car_copy) {
        if (qo_stack_exhausted()) return nullptr;
        car_copy = car_list->_copy_list(true, -1, copies);
        if (!car_copy) return nullptr;
      }
      copy->part_car.set_dynamic(car_copy);
    }
    if (src->terminated()) {
      copy->part_cdr = src->part_cdr;
      break;
    }
    if (--n == 0) break;
    qo_cons_t* next = src->next_cons();
    if (qo_cons_t* shared = copied(next)) {
      copy->part_cdr.set_dynamic(shared);
      break;
    }
    qo_cons_t* cell = new qo_cons_t;
    copy->part_cdr.set_dynamic(cell);
    if (copies) (*copies)[next] = cell;
    copy = cell;
  }
  return first.grab();
}

qo_cons_t* qo_cons_t::conc_front(qo_cons_t* list, qo_element_t const& v) {
  qo_cons_t* cell = new qo_cons_t(v);
  if (list) cell->part_cdr.set_dynamic(list);
  return cell;
}

qo_cons_t* qo_cons_t::conc_back(qo_cons_t* list, qo_element_t const& v) {
  qo_cons_t* cell = new qo_cons_t(v);
  if (!list) return cell;
  list->_last()->part_cdr.set_dynamic(cell);
  return list;
}

bool qo_cons_t::_equal(qo_base_t* other) {
  if (!other || !other->is_cons()) return false;
  if (other == this) return true;
  if (qo_stack_exhausted()) return false;
  qo_cons_t* b = static_cast<qo_cons_t*>(other);
  // Lists that differ mostly do so in their first elements. When neither is
  // a heap object, comparing them runs no script code, so it may come before
  // the walks that take the shapes.
  if (part_car.elem_type != QO_DYNAMIC && b->part_car.elem_type != QO_DYNAMIC &&
      !part_car.eq(b->part_car))
    return false;
  qo_list_shape sa = shape(), sb = b->shape();
  qo_cons_t* a = this;
  // Walk both in step; a cursor that comes to a cell it has passed before has
  // gone once round its cycle. Both lists must turn back at the same step and
  // to the same place.
  for (int step = 1;; ++step) {
    if (!a->part_car.equal(b->part_car)) return false;
    if (a->terminated()) return b->terminated() && a->part_cdr.equal(b->part_cdr);
    a = a->next_cons();
    b = b->next_cons();
    if (!b) return false;
    bool a_round = sa.circular && step == sa.cells;
    bool b_round = sb.circular && step == sb.cells;
    if (a_round != b_round) return false;
    if (a_round) return sa.loop_start == sb.loop_start;
  }
}

namespace {

// The cells a list's hash has flagged as met, unflagged however the hashing
// ends (an allocation can fail on the way); the first few are kept without a
// heap allocation.
class hash_flags {
 public:
  hash_flags() = default;
  hash_flags(hash_flags const&) = delete;
  hash_flags& operator=(hash_flags const&) = delete;
  ~hash_flags() {
    for (size_t i = 0; i < n_few; ++i) few[i]->attr._hashed = 0;
    for (qo_cons_t* c : more) c->attr._hashed = 0;
  }
  // Keeps the cell, then flags it: a failure to keep it leaves it unflagged.
  void flag(qo_cons_t* cell) {
    if (n_few < std::size(few))
      few[n_few++] = cell;
    else
      more.push_back(cell);
    cell->attr._hashed = 1;
  }

 private:
  qo_cons_t* few[8];
  size_t n_few = 0;
  std::vector<qo_cons_t*> more;
};

}  // namespace

unsigned qo_cons_t::_hashval(unsigned seed) {
  // The hash of a cell hashes its car, then its cdr from that value; along the
  // cdr this is a loop. A cell met again answers the value reached so far,
  // as its own cycle guard would. The cells flagged are kept apart from the
  // chain: hashing an element may run script code that changes it.
  unsigned h = part_car.hashval_for_equal(seed);
  hash_flags flags;
  qo_cons_t* cell = this;
  while (qo_cons_t* next = cell->next_cons()) {
    if (next->attr._hashed) break;
    flags.flag(next);
    h = next->part_car.hashval_for_equal(h);
    cell = next;
  }
  if (!cell->next_cons()) h = cell->part_cdr.hashval_for_equal(h);
  return h;
}

void qo_cons_t::_isolate(Isolator& iso) {
  iso.unbind(part_car);
  iso.unbind(part_cdr);
}

// ---- variables

char const* qo_var_t::type_of(int n) const {
  return n == 0 ? SYM_qo_var_t_TypeName_ : qo_base_t::type_of(n - 1);
}

void qo_var_t::gc_work() { GCAdmin._mark(value); }

// ---- closures

qo_closure_t::~qo_closure_t() {
  if (lambda_list && !shares) qo_native_ops<llstruct_t>::destroy(lambda_list);
}

char const* qo_closure_t::type_of(int n) const {
  switch (n) {
    case 0: return SYM_qo_closure_t_TypeName_;
    case 1: return SYM_function_;
    default: return qo_base_t::type_of(n - 2);
  }
}

void qo_closure_t::gc_work() {
  if (lambda_list && !shares) qo_native_ops<llstruct_t>::mark(lambda_list);
  GCAdmin._mark(shares);
  GCAdmin._mark(code);
  for (qo_element_t const& form : body) GCAdmin._mark(form);
  for (auto& [name, var] : captured) GCAdmin._mark(var);
}

void qo_closure_t::_isolate(Isolator& iso) {
  if (lambda_list && !shares) {
    if (iso.gc_mode) qo_native_ops<llstruct_t>::cut(lambda_list, iso);
    qo_native_ops<llstruct_t>::destroy(lambda_list);
  }
  lambda_list = nullptr;
  iso.unbind(shares);
  iso.unbind(code);
  for (qo_element_t& form : body) iso.unbind(form);
  for (auto& [name, var] : captured) iso.unbind(var);
}
