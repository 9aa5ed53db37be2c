/*
 * Keeps a block of script values and gives it marking, hashing, comparison and script indexing. An
 * index expression is turned into one flat element number by the rule for its number of
 * dimensions, which must have been defined beforehand. The element then becomes a place for the
 * accessor mode, whether it was reached by index or by address; an address is checked again on
 * each use, because it may no longer lie in the block.
 */
#include "qo/array.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "qo/accessor.h"
#include "qo/eval.h"
#include "qo/gc.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_array_t_TypeName_, "array");

int qo_array_t::get_object_size() const {
  // Summed in 64 bits and capped, because a large count would overflow the int that is returned; a
  // negative count adds nothing.
  long long size =
      sizeof(*this) + static_cast<long long>(std::max(count, 0)) * sizeof(qo_element_t);
  return static_cast<int>(std::min<long long>(size, INT_MAX));
}

char const* qo_array_t::type_of(int n) const {
  // Position 0 is this type and the rest is the base's chain moved up by one, so type_of(1) gives
  // "dynamic" and type_of(3) ends the list with null.
  return n == 0 ? SYM_qo_array_t_TypeName_ : qo_base_t::type_of(n - 1);
}

void qo_array_t::gc_work() {
  for (int i = 0; i < count; ++i) GCAdmin._mark(elements[i]);
}

unsigned qo_array_t::_hashval(unsigned seed) {
  for (int i = 0; i < count; ++i) seed = elements[i].hashval_for_equal(seed);
  return seed;
}

void qo_array_t::_isolate(Isolator& iso) {
  // Gives up each element through the isolator, which queues objects losing their last reference;
  // deeply nested arrays are thus released in a loop, not by recursion.
  for (int i = 0; i < count; ++i) iso.unbind(elements[i]);
}

// A rule for d dimensions is d + 1 numbers: a start offset and one factor per index. Its slot
// depends on d alone, so a block already there has the right size and is overwritten. d must lie
// between 1 and MAX_DIMENSION.
void qo_array_t::define_index_rule(int d, long long const* v) {
  std::unique_ptr<long long[]>& rule = rules[d - 1];
  if (!rule) rule.reset(new long long[d + 1]);
  std::copy(v, v + d + 1, rule.get());
}

int qo_array_t::set(qo_element_t const& v) {
  // v may live inside an element's object, which a store may release.
  qo_element_t const value = v;
  for (int i = 0; i < count; ++i) elements[i] = value;
  return count;
}

// Index rules take no part: two arrays with equal elements are equal however they are indexed.
bool qo_array_t::_equal(qo_base_t* other) {
  qo_array_t* o = dynamic_cast<qo_array_t*>(other);
  if (!o) return false;
  if (o == this) return true;
  if (o->count != count) return false;
  for (int i = 0; i < count; ++i)
    if (!elements[i].equal(o->elements[i])) return false;
  return true;
}

qo_element_t qo_array_t::index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc < 2) return ev->return_error("too few arguments specified");
  int d = 0;
  long long ix[MAX_DIMENSION];
  // Indexes are the leading integers after argv[0]; the first argument of another type starts the
  // accessor arguments.
  while (d < MAX_DIMENSION && 1 + d < argc && argv[1 + d].is_integer()) {
    ix[d] = argv[1 + d].integer();
    ++d;
  }
  if (d == 0) return ev->return_error("illegal index");
  long long const* rule = rules[d - 1].get();
  if (!rule) return ev->return_error("no indexing rule for %dD-array defined", d);
  // With the rule 0, 4, 1 the indexes 2 and 3 give 0 + 4*2 + 1*3 = 11. The sum is unsigned because
  // signed overflow would be undefined; the range test below applies to the flat number, not to
  // each index.
  uint64_t e = static_cast<uint64_t>(rule[0]);
  for (int k = 0; k < d; ++k)
    e += static_cast<uint64_t>(rule[k + 1]) * static_cast<uint64_t>(ix[k]);
  long long element = static_cast<long long>(e);
  if (element < 0 || element >= count)
    return ev->return_error("wrong index %lld: out of array", element);
  // Passes on what follows the indexes: with argc 5 and two indexes, 5 - 1 - 2 = 2 arguments
  // remain, such as a keyword and a value.
  return access(static_cast<int>(element), argc - 1 - d, argv + 1 + d, ev);
}

qo_element_t qo_array_t::access(int e, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  qo_cell_place_t place(elements[e]);
  return qo_accessor_mode(place, true, argc, argv, ev, this, &elements[e]);
}

qo_element_t qo_array_t::pref(void* addr, bool writable, int argc, qo_element_t* argv,
                              QoEvaluatorBase* ev) {
  uintptr_t first = reinterpret_cast<uintptr_t>(elements.get());
  // An address before the block wraps round to a huge offset, so the single comparison with count
  // rejects both sides.
  uintptr_t offset = reinterpret_cast<uintptr_t>(addr) - first;
  if (!elements || offset % sizeof(qo_element_t) != 0 ||
      offset / sizeof(qo_element_t) >= static_cast<uintptr_t>(count))
    return ev->return_error("stale pointer");
  qo_element_t& cell = elements[offset / sizeof(qo_element_t)];
  qo_cell_place_t place(cell);
  return qo_accessor_mode(place, writable, argc, argv, ev, this, &cell);
}

qo_array_t* qo_get_array(qo_element_t const& v) {
  return dynamic_cast<qo_array_t*>(v.get_dynamic());
}
