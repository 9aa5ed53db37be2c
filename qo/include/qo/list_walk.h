// The walks of the list built-ins. A walk first measures its chain with one
// cycle-checked pass (Brent's method: no allocation, one pass over a chain
// that ends) and then visits at most the cells it measured, so it ends
// whatever a script function called on the way does to the chain.
//
// A built-in that calls no script function on the way and only builds may
// instead check as it walks (qo_checked_walk), sparing the measuring pass.
//
// No walk visits a cell twice. The walks that are defined on a ring (the
// last cell, copying, searching) take one turn of it; any other walk that
// would come back to a cell, and every walk of a chain that loops back to a
// cell other than its first, fails with "circular list".
#ifndef QO_LIST_WALK_H
#define QO_LIST_WALK_H

#include <climits>

#include "qo/data.h"

struct qo_chain_extent {
  long long cells;  // distinct cells
  bool circular;    // the last of them leads back to an earlier one
  bool ring;        // ... to the first
};

// Measures the chain from first, in at most about 3 * limit steps. A chain
// of more than `limit` distinct cells answers {limit + 1, false, false}.
qo_chain_extent qo_measure_chain(qo_cons_t const* first, long long limit = LLONG_MAX);

// The number of cells a walk of the chain visits: every cell of a chain that
// ends, and one turn of a ring when `ring_walk`. Otherwise reports
// "circular list" and answers -1.
int qo_walk_length(QoEvaluatorBase* ev, qo_cons_t const* first, bool ring_walk);

// Cell number `index` (from 0) of the chain, or null when the chain ends
// before it. False after reporting "circular list": the chain comes back on
// itself before that cell.
bool qo_walk_nth(QoEvaluatorBase* ev, qo_cons_t* first, long long index, qo_cons_t*& cell);

// A copy of the chain in new cells, the cars shared, a dotted tail kept; one
// turn of a ring, the copy ending in nil. `deep` copies every list found in a
// car position the same way, recursively. Answers the new chain uncounted,
// with its last cell in *last when last is not null; null after reporting
// "circular list" or "nesting too deep".
qo_cons_t* qo_walk_copy(QoEvaluatorBase* ev, qo_cons_t* first, bool deep, qo_cons_t** last);

// A walk that checks for a loop as it goes, by Brent's method: the cell last
// marked waits while the walk runs twice as far each time, so a chain that
// comes back on itself is caught within about three times its cells.
class qo_checked_walk {
 public:
  explicit qo_checked_walk(qo_cons_t* first) : cell(first), mark(first) {}
  // The cell reached; null after the last one.
  qo_cons_t* get() const { return cell; }
  // Moves to the next cell; false when the chain has come back to a cell
  // already walked.
  bool step() {
    cell = cell->next_cons();
    if (cell == mark) return false;
    if (++run == span) {
      mark = cell;
      span *= 2;
      run = 0;
    }
    return true;
  }

 private:
  qo_cons_t* cell;
  qo_cons_t* mark;
  long long run = 0;
  long long span = 1;
};

#endif
