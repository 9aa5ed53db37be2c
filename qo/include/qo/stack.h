// The value stack of an evaluator: one fixed array that never moves, so a
// built-in may keep `argv` pointing into it while it pushes more, and the
// sixteen auxiliary slots that carry the extra (multiple) values of a result.
// The array's slots are made as the stack first grows into them, so that the
// memory of a stack that stays shallow is never touched.
//
// Every slot at or above `top` and every auxiliary slot at or above
// `aux_count` holds nil. Nothing here ever reads or writes outside the array:
// an ordinary push onto a full stack stores nothing and is counted as dropped,
// pops and peeks are clamped to what the stack holds. Beyond `capacity` one
// reserve slot takes only the failure value, so an operation that checks
// `room` for what it pushes can always leave its none behind.
#ifndef QO_STACK_H
#define QO_STACK_H

#include <new>

#include "qo/element.h"
#include "qo/gc.h"

constexpr int QO_STACK_CAPACITY = 50000;
constexpr int QO_AUX_VALUES = 16;

class QoValueStack : public QoGCWorker {
 public:
  explicit QoValueStack(int capacity);
  QoValueStack(QoValueStack const&) = delete;
  QoValueStack& operator=(QoValueStack const&) = delete;
  ~QoValueStack() override;

  // Marks every value on the stack and every auxiliary value in use.
  void gc_work() override;

  int get_capacity() const { return capacity; }
  int size() const { return static_cast<int>(top - bottom); }
  // Whether n more values fit below the reserve slot. Measured in bytes, so
  // that the test needs no division by the size of a value.
  bool room(int n) {
    return n >= 0 && (static_cast<size_t>(n) * sizeof(qo_element_t) <=
                          static_cast<size_t>(reinterpret_cast<char const*>(limit) -
                                              reinterpret_cast<char const*>(top)) ||
                      grow(n));
  }

  // Whether a slot made so far is free: room(1) without growing the stack.
  bool has_free_slot() const { return top < limit; }
  // Pushes onto the free slot that has_free_slot or room found.
  void push_free(qo_element_t const& v) { ::new (static_cast<void*>(top++)) qo_element_t(v); }

  // A free slot holds nil, which owns nothing: the value is made in its
  // place, without releasing what the slot held.
  void push(qo_element_t const& v) {
    if (top < limit || grow(1))
      ::new (static_cast<void*>(top++)) qo_element_t(v);
    else
      ++dropped;
  }
  void push(qo_element_t&& v) {
    if (top < limit || grow(1))
      ::new (static_cast<void*>(top++)) qo_element_t(std::move(v));
    else
      ++dropped;
  }
  void push_dynamic(qo_base_t* o) { push(qo_element_t().set_dynamic(o)); }
  void push_t() { push(qo_element_t().t()); }
  void push_nil() { push(qo_element_t()); }
  // May take the reserve slot.
  void push_failure() {
    if (top <= limit)
      (top++)->none();
    else
      ++dropped;
  }

  // Each clears the auxiliary values first; none when the stack is empty.
  qo_element_t pop() {
    clear_aux_values();
    return _pop();
  }
  qo_element_t pop_without_clear_aux_values() { return _pop(); }
  qo_element_t _pop() {
    if (top == bottom) return qo_element_t().none();
    qo_element_t v = std::move(*--top);
    return v;
  }
  // Removes the top n values (all of them when n is larger); the auxiliary
  // values stay.
  void pop(int n) {
    if (n <= 0) return;
    // Compared in bytes, like room: the count of values needs a division.
    qo_element_t* end = static_cast<size_t>(n) * sizeof(qo_element_t) <
                                static_cast<size_t>(reinterpret_cast<char const*>(top) -
                                                    reinterpret_cast<char const*>(bottom))
                            ? top - n
                            : bottom;
    while (top > end) (--top)->release();
  }
  // Replaces the top n values, n being 1 to size(), by v: the arguments of a
  // call by its result, with no room to check and no count to clamp.
  void replace(int n, qo_element_t&& v) {
    for (qo_element_t* at = top - n; top > at;) (--top)->release();
    ::new (static_cast<void*>(top++)) qo_element_t(std::move(v));
  }
  // Removes the top n values, each of which the caller moved out: a value
  // moved from is nil, so the slots need no release. n is 0 to size().
  void drop_moved(int n) { top -= n; }

  // The n-th value from the top, the top counting as 1: `peep(argc)` is the
  // `argv` of a call. peep(0) is the first free slot. n is 0 to size().
  qo_element_t* peep(int n) { return top - n; }
  qo_element_t* peep() { return top - 1; }

  // Stores v below the top n values, which move up by one; v is dropped when
  // the stack is full. n is clamped to size().
  void insert(int n, qo_element_t const& v);
  // Removes the n values directly below the top `count` values, which move
  // down by n. Both are clamped to what the stack holds.
  void left_shift(int count, int n);

  // Answers and resets the number of pushes refused since the last call.
  int take_dropped() {
    int n = dropped;
    dropped = 0;
    return n;
  }

  // Auxiliary values: false, nothing stored, when all sixteen are in use.
  bool aux_value_push(qo_element_t const& v);
  // Slot i; null when i is not a valid index.
  qo_element_t* aux_value_get(int i) { return is_valid_value_index(i) ? &aux_values[i] : nullptr; }
  // Stores v in slot i, the count unchanged; an invalid i stores nothing.
  void _assign_aux_value(int i, qo_element_t const& v) {
    if (is_valid_value_index(i)) aux_values[i] = v;
  }
  // Copies the values in use to out[0..] and answers their number.
  int assign_aux_values(qo_element_t* out) const;
  // Sets the slots in use to nil, last first.
  void clear_aux_values() {
    while (aux_count > 0) aux_values[--aux_count].release();
  }
  int aux_values_length() const { return aux_count; }
  // n is clamped to 0 to 16; slots left out of use become nil.
  void _set_aux_values_length(int n);
  static bool is_valid_value_index(int i) { return i >= 0 && i < QO_AUX_VALUES; }

 private:
  // Makes slots until n more values fit below `limit` or `limit` is the
  // reserve slot; answers whether they fit.
  bool grow(int n);

  int capacity;
  qo_element_t* bottom;
  // The last slot made so far, which stands in for the reserve slot until
  // the stack grows past it; bottom + capacity once all are made.
  qo_element_t* limit;
  qo_element_t* top;
  int dropped = 0;
  int aux_count = 0;
  qo_element_t aux_values[QO_AUX_VALUES];
};

#endif
