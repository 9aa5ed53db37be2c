// Joining, shortening and reversing lists. The primed names build new cells
// and leave their arguments alone; the others reuse and change the cells
// they are given.
#include <utility>
#include <vector>

#include "funcs_list.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/list_walk.h"

namespace qo_funcs_list {

namespace {

// Checks that every argument is a list; -1, or the index of the first that
// is not.
int first_non_list(int argc, qo_element_t const* argv) {
  for (int i = 0; i < argc; ++i)
    if (!argv[i].is_a_list()) return i;
  return -1;
}

// The number of cells of the one list argument, which a walk may not go
// round; 0 for an empty list, -1 after an error.
int one_list_length(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc != 1) {
    qo_argc_error(ev, argc, 1);
    return -1;
  }
  if (!argv[0].is_a_list()) {
    qo_arg_error(ev, argv, 0, "list");
    return -1;
  }
  qo_cons_t* first = argv[0].get_cons();
  return first ? qo_walk_length(ev, first, false) : 0;
}

// The first n cells exchange their cars, end to end. The swap moves the
// values as they are, so no count changes.
void reverse_cars(qo_cons_t* first, int n) {
  if (n < 2) return;
  std::vector<qo_element_t*> slots;
  slots.reserve(n);
  for (qo_cons_t* cell = first; slots.size() < static_cast<size_t>(n); cell = cell->next_cons())
    slots.push_back(&cell->part_car);
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(*slots[i], *slots[j]);
}

}  // namespace

// Copies every non-empty argument but the last argument of the call, which
// is linked in as it is (unless it is the only one).
qo_element_t _append(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (int bad = first_non_list(argc, argv); bad >= 0) return qo_arg_error(ev, argv, bad, "list");
  qo_element_t result;
  qo_cons_t* tail = nullptr;
  for (int i = 0; i < argc; ++i) {
    qo_cons_t* list = argv[i].get_cons();
    if (!list) continue;
    if (tail && i == argc - 1) {
      tail->part_cdr = argv[i];
      break;
    }
    qo_cons_t* copy_last;
    qo_cons_t* copy = qo_walk_copy(ev, list, false, &copy_last);
    if (!copy) return qo_element_t().none();
    (tail ? tail->part_cdr : result).set_dynamic(copy);
    tail = copy_last;
  }
  return result;
}

// Links each non-empty argument behind the last cell of the one before it.
// Every argument that gets a successor is measured before anything changes,
// so a chain that loops back into itself fails the call untouched.
qo_element_t _nconc(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (int bad = first_non_list(argc, argv); bad >= 0) return qo_arg_error(ev, argv, bad, "list");
  for (int i = 0; i < argc - 1; ++i) {
    qo_cons_t* list = argv[i].get_cons();
    if (list && qo_walk_length(ev, list, true) < 0) return qo_element_t().none();
  }
  qo_element_t result;
  qo_cons_t* prev = nullptr;
  for (int i = 0; i < argc; ++i) {
    qo_cons_t* list = argv[i].get_cons();
    if (!list) continue;
    if (!prev) {
      result = argv[i];
    } else {
      // Measured again: an earlier link may have closed this chain into a ring.
      int n = qo_walk_length(ev, prev, true);
      if (n < 0) return qo_element_t().none();
      prev->nth(n - 1)->part_cdr = argv[i];
    }
    prev = list;
  }
  return result;
}

qo_element_t _butlast(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  int n = one_list_length(argc, argv, ev);
  if (n < 0) return qo_element_t().none();
  if (n == 0) return argv[0];
  qo_element_t result;
  qo_cons_t* tail = nullptr;
  qo_cons_t* src = argv[0].get_cons();
  for (int i = 1; i < n; ++i, src = src->next_cons()) {
    qo_cons_t* cell = new qo_cons_t(src->part_car);
    (tail ? tail->part_cdr : result).set_dynamic(cell);
    tail = cell;
  }
  return result;
}

qo_element_t _nbutlast(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  int n = one_list_length(argc, argv, ev);
  if (n < 0) return qo_element_t().none();
  if (n == 0) return argv[0];
  if (n == 1) return qo_element_t();
  argv[0].get_cons()->nth(n - 2)->part_cdr.nil();
  return argv[0];
}

// A list that nothing but the argument reaches is reversed in its own cells,
// as "invert" does: no script could tell them from new ones.
qo_element_t _reverse(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_a_list()) return qo_arg_error(ev, argv, 0, "list");
  if (!argv[0].get_cons()) return argv[0];
  if (int n = qo_sole_list_length(argv[0]); n > 0) {
    reverse_cars(argv[0].get_cons(), n);
    return argv[0];
  }
  // One pass, the copy made on the way: a loop found drops what was made.
  qo_element_t result;
  for (qo_checked_walk walk(argv[0].get_cons()); walk.get();) {
    result.set_dynamic(new qo_cons_t(walk.get()->part_car, result));
    if (!walk.step()) return ev->return_error("circular list");
  }
  return result;
}

// The cells stay in place and exchange their cars; a dotted tail stays
// where it is.
qo_element_t _nreverse(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  int n = one_list_length(argc, argv, ev);
  if (n < 0) return qo_element_t().none();
  reverse_cars(argv[0].get_cons(), n);
  return argv[0];
}

// Relinks the cells in reverse order; the former last cell comes first and a
// dotted tail is dropped. `rest` holds the cell whose only link is about to
// be overwritten.
qo_element_t _nreverse2(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  int n = one_list_length(argc, argv, ev);
  if (n < 0) return qo_element_t().none();
  if (n == 0) return argv[0];
  qo_element_t done;
  qo_element_t rest = argv[0];
  for (int i = 0; i < n; ++i) {
    qo_cons_t* cell = rest.get_cons();
    qo_element_t next = cell->part_cdr;
    cell->part_cdr = done;
    done = std::move(rest);
    rest = std::move(next);
  }
  return done;
}

}  // namespace qo_funcs_list
