#include "qo/stack.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {
// The slots made at first and at least at each growth.
constexpr int first_slots = 1024;
}  // namespace

// The array is raw memory (+ the reserve slot), its slots made on demand.
QoValueStack::QoValueStack(int capacity)
    : capacity(std::max(capacity, 0)),
      bottom(static_cast<qo_element_t*>(
          ::operator new((static_cast<size_t>(this->capacity) + 1) * sizeof(qo_element_t)))),
      limit(bottom),
      top(bottom) {
  new (bottom) qo_element_t;
  grow(std::min(first_slots, this->capacity));
}

QoValueStack::~QoValueStack() {
  std::destroy(bottom, limit + 1);
  ::operator delete(bottom);
}

bool QoValueStack::grow(int n) {
  qo_element_t* end = bottom + capacity;
  if (limit == end) return false;
  // Doubling keeps the number of growths small; n beyond the capacity fills it.
  long long want = std::max<long long>(top - bottom + static_cast<long long>(n),
                                       std::max<long long>(2 * (limit - bottom), first_slots));
  qo_element_t* made = want >= end - bottom ? end : bottom + want;
  std::uninitialized_default_construct(limit + 1, made + 1);
  limit = made;
  return n <= limit - top;
}

void QoValueStack::gc_work() {
  for (qo_element_t* p = bottom; p < top; ++p) GCAdmin._mark(*p);
  for (int i = 0; i < aux_count; ++i) GCAdmin._mark(aux_values[i]);
}

void QoValueStack::insert(int n, qo_element_t const& v) {
  if (top >= limit && !grow(1)) {
    ++dropped;
    return;
  }
  qo_element_t held = v;  // v may be one of the values that move
  n = std::clamp(n, 0, size());
  qo_element_t* at = top - n;
  // The free slot holds nil, so moving down into it leaves nothing behind.
  for (qo_element_t* p = top; p > at; --p) p[0] = std::move(p[-1]);
  ++top;
  *at = std::move(held);
}

void QoValueStack::left_shift(int count, int n) {
  count = std::clamp(count, 0, size());
  n = std::clamp(n, 0, size() - count);
  if (n == 0) return;
  qo_element_t* dst = top - count - n;
  for (qo_element_t* src = top - count; src < top; ++src, ++dst) *dst = std::move(*src);
  pop(n);
}

bool QoValueStack::aux_value_push(qo_element_t const& v) {
  if (aux_count >= QO_AUX_VALUES) return false;
  aux_values[aux_count++] = v;
  return true;
}

int QoValueStack::assign_aux_values(qo_element_t* out) const {
  for (int i = 0; i < aux_count; ++i) out[i] = aux_values[i];
  return aux_count;
}

void QoValueStack::_set_aux_values_length(int n) {
  n = std::clamp(n, 0, QO_AUX_VALUES);
  while (aux_count > n) aux_values[--aux_count].nil();
  aux_count = n;
}
