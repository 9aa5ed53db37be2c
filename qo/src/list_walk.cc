#include "qo/list_walk.h"

#include "qo/depth.h"
#include "qo/eval.h"

qo_chain_extent qo_measure_chain(qo_cons_t const* first, long long limit) {
  // Brent: the tortoise waits at positions 2^k - 1 while the hare runs 2^k
  // cells ahead. A chain of C distinct cells ends, or the hare meets the
  // tortoise, within 3 * (C + 1) steps; so a pass that lasts longer than that
  // for C = limit proves more than `limit` cells.
  long long cap = limit >= LLONG_MAX / 4 ? LLONG_MAX : 3 * limit + 6;
  auto more = [limit] { return qo_chain_extent{limit + 1, false, false}; };
  qo_cons_t const* tortoise = first;
  qo_cons_t const* hare = first->next_cons();
  long long power = 1, lambda = 1, steps = 1;
  while (hare && hare != tortoise) {
    if (steps >= cap) return more();
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = hare->next_cons();
    ++lambda;
    ++steps;
  }
  if (!hare) return steps > limit ? more() : qo_chain_extent{steps, false, false};
  // The loop has lambda cells; the tail before it is found by walking two
  // cursors lambda cells apart until they meet.
  tortoise = hare = first;
  for (long long i = 0; i < lambda; ++i) hare = hare->next_cons();
  long long tail = 0;
  for (; tortoise != hare; ++tail) {
    tortoise = tortoise->next_cons();
    hare = hare->next_cons();
  }
  return tail + lambda > limit ? more() : qo_chain_extent{tail + lambda, true, tail == 0};
}

int qo_walk_length(QoEvaluatorBase* ev, qo_cons_t const* first, bool ring_walk) {
  qo_chain_extent e = qo_measure_chain(first);
  if (e.circular && !(ring_walk && e.ring)) {
    ev->return_error("circular list");
    return -1;
  }
  return static_cast<int>(e.cells);
}

bool qo_walk_nth(QoEvaluatorBase* ev, qo_cons_t* first, long long index, qo_cons_t*& cell) {
  qo_chain_extent e = qo_measure_chain(first, index);
  cell = nullptr;
  if (e.cells <= index) {
    if (!e.circular) return true;
    ev->return_error("circular list");
    return false;
  }
  cell = first;
  for (long long i = 0; i < index; ++i) cell = cell->next_cons();
  return true;
}

qo_cons_t* qo_walk_copy(QoEvaluatorBase* ev, qo_cons_t* first, bool deep, qo_cons_t** last) {
  int n = qo_walk_length(ev, first, true);
  if (n < 0) return nullptr;
  QoSmartPointer<qo_cons_t> head(new qo_cons_t);
  qo_cons_t* copy = head;
  qo_cons_t* src = first;
  for (int i = 0;;) {
    qo_cons_t* car_list = deep ? src->part_car.get_cons() : nullptr;
    if (!car_list) {
      copy->part_car = src->part_car;
    } else {
      if (qo_stack_exhausted()) {
        ev->return_error("nesting too deep");
        return nullptr;
      }
      qo_cons_t* car_copy = qo_walk_copy(ev, car_list, true, nullptr);
      if (!car_copy) return nullptr;
      copy->part_car.set_dynamic(car_copy);
    }
    if (++i == n) break;
    src = src->next_cons();
    qo_cons_t* cell = new qo_cons_t;
    copy->part_cdr.set_dynamic(cell);
    copy = cell;
  }
  if (src->terminated()) copy->part_cdr = src->part_cdr;
  if (last) *last = copy;
  return head.grab();
}
