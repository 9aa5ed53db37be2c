// The fixed-size array: a run of values that never grows or shrinks, read
// through index rules. A rule for d indexes is d + 1 numbers, an origin and
// one stride per index, and maps (i1 ... id) to the element number
// r0 + r1 * i1 + ... + rd * id (64-bit, wrapping). An array keeps one rule
// per dimension count, 1 to 8, so the same elements read as a vector, a
// matrix or a block at once; rules are free, only the element number is
// checked against the count.
#ifndef QO_ARRAY_H
#define QO_ARRAY_H

#include <memory>

#include "qo/element.h"

// The interned type name "array".
extern char const* SYM_qo_array_t_TypeName_;

class qo_array_t : public qo_base_t {
 public:
  static constexpr int MAX_DIMENSION = 8;

  // n nil elements (none when n < 1) and no rule. The storage is taken
  // before the object registers with the collector, so an allocation
  // failure throws std::bad_alloc and leaves nothing behind.
  explicit qo_array_t(int n) : qo_array_t(n, allocate(n)) {}
  qo_array_t(qo_array_t const&) = delete;
  qo_array_t& operator=(qo_array_t const&) = delete;

  // The object and its elements, saturated at INT_MAX.
  int get_object_size() const override;
  // "array", then the base chain.
  char const* type_of(int n) const override;
  void gc_work() override;
  // The elements' hashes in order: equal arrays hash alike, rules aside.
  unsigned _hashval(unsigned seed) override;
  bool equal(qo_base_t* other) override { return _equal(other); }
  // "@": argv[1..] are up to 8 integer indexes, read by the rule of their
  // count; the accessor mode (qo/accessor.h) follows. An element's address
  // is its cell; the pointer owns the array.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override;
  // The element a pointer made by index addresses; "stale pointer" for an
  // address that is no element of this array.
  qo_element_t pref(void* addr, bool writable, int argc, qo_element_t* argv,
                    QoEvaluatorBase* ev) override;
  void _isolate(Isolator& iso) override;

  int get_size() const { return count; }
  // Element i; the caller keeps 0 <= i < get_size().
  qo_element_t& at(int i) { return elements[i]; }
  // Installs the d + 1 numbers at v as the rule for d indexes (1 to 8,
  // checked by the caller), replacing an earlier one.
  void define_index_rule(int d, long long const* v);
  // Every element becomes v; answers the count.
  int set(qo_element_t const& v);
  // True for an array (a structure included) of equal elements, position by
  // position; rules take no part.
  bool _equal(qo_base_t* other);
  // The accessor mode on element e, which exists; the pointer owns the array.
  qo_element_t access(int e, int argc, qo_element_t* argv, QoEvaluatorBase* ev);

 private:
  qo_array_t(int n, qo_element_t* storage) : count(n), elements(storage) {}
  static qo_element_t* allocate(int n) { return n < 1 ? nullptr : new qo_element_t[n]; }

  int count;
  std::unique_ptr<qo_element_t[]> elements;
  std::unique_ptr<long long[]> rules[MAX_DIMENSION];
};

// The array a value holds (a structure included); null for any other value.
qo_array_t* qo_get_array(qo_element_t const& v);

#endif
