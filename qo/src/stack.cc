#include "qo/stack.h"

#include <algorithm>

QoValueStack::QoValueStack(int capacity)
    : capacity(std::max(capacity, 0)),
      bottom(new qo_element_t[this->capacity + 1]),  // + the reserve slot
      limit(bottom + this->capacity),
      top(bottom) {}

QoValueStack::~QoValueStack() { delete[] bottom; }

void QoValueStack::gc_work() {
  for (qo_element_t* p = bottom; p < top; ++p) GCAdmin._mark(*p);
  for (int i = 0; i < aux_count; ++i) GCAdmin._mark(aux_values[i]);
}

void QoValueStack::insert(int n, qo_element_t const& v) {
  if (top >= limit) {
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
