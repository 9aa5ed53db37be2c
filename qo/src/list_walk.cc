/*
 * Measures, indexes and copies chains of cons cells without running on forever when a chain is
 * circular. The length, nth and copy walks first ask the measuring function for the extent, then
 * step by count, so no loop has to look for a cycle as it moves.
 */
#include "qo/list_walk.h"

#include "qo/depth.h"
#include "qo/eval.h"

qo_chain_extent qo_measure_chain(qo_cons_t const* first, long long limit) {
  qo_chain_span span = qo_span_of_chain(first, limit);
  if (span.beyond) return {limit + 1, false, false};
  return {span.cells, span.circular, span.circular && span.loop_start == 0};
}

// Returns -1 once the error is raised; ring_walk admits only a loop that leads back to the first
// cell.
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
  // For index 3 a longer chain measures as 4 cells and passes; a finite chain that is too short is
  // no error and leaves cell null.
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
    // The count ends the copy, since a ring has no last link to stop at.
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
