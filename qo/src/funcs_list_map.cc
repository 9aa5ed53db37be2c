// Calling a function over one or more lists in step: with the elements or
// with the successive tails, and collecting its answers, splicing them, or
// answering the first list. One routine, `map`, serves all six.
#include <algorithm>
#include <climits>
#include <vector>

#include "funcs_list.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/list_walk.h"

namespace qo_funcs_list {

namespace {

using Cell = QoSmartGuardedPointer<qo_cons_t>;

enum : int {
  SPLICE = 1,    // the answers, which must be lists, are linked together
  COLLECT = 2,   // the answers become the elements of a new list
  FIRST = 4,     // the first list is the answer
  ELEMENTS = 8,  // the function gets the elements, else the tails
  TAILS = 16,
};

// Frees the cells of a list argument that the walk has passed and that
// nothing else reaches, so that mapping over a list made for the call needs
// no room for two whole lists: `list` moves on to the cdr while its first
// cell, counted by it alone and not the cursor's, would free nothing but
// itself (its car is no object, or one that something else counts too, such
// as the result). So no object but a cell is freed sooner than the call's
// end would free it.
void drop_passed(qo_element_t& list, qo_cons_t const* cursor) {
  for (qo_cons_t* cell = list.get_cons(); cell && cell != cursor; cell = list.get_cons()) {
    qo_base_t const* car = cell->part_car.owned();
    if (cell->get_refcount() != 1 || !cell->_can_delete() || (car && car->get_refcount() == 1))
      return;
    list = cell->part_cdr;
  }
}

// The walk lasts as long as the shortest list that ends. It may go round no
// ring: a circular list shorter than that, or circular lists alone, fail.
// Cursors and result are locked, since the function may drop any list it
// can reach and may run a collection; the step count bounds the walk
// whatever the function does to the lists.
qo_element_t map(int mode, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc < 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_a_function()) return qo_arg_error(ev, argv, 0, "a function");
  for (int i = 1; i < argc; ++i) {
    if (!argv[i].is_a_list()) return qo_arg_error(ev, argv, i, "list");
    if (argv[i].nullp()) return mode & FIRST ? argv[1] : qo_element_t();
  }
  long long steps = LLONG_MAX, ring = LLONG_MAX;
  for (int i = 1; i < argc; ++i) {
    qo_chain_extent e = qo_measure_chain(argv[i].get_cons());
    long long& bound = e.circular ? ring : steps;
    bound = std::min(bound, e.cells);
  }
  if (ring < steps) return ev->return_error("circular list");
  int lists = argc - 1;
  std::vector<Cell> cursors;
  cursors.reserve(lists);
  for (int i = 1; i < argc; ++i) cursors.emplace_back(argv[i].get_cons());
  QoEvaluatorBase::caller_t const call(ev, argv[0]);
  Cell head, tail;
  for (long long step = 0; step < steps; ++step) {
    if (mode & COLLECT) {
      Cell cell(new qo_cons_t);
      if (tail)
        tail->part_cdr.set_dynamic(cell);
      else
        head = cell;
      tail = cell;
    }
    bool ends = false;
    for (Cell& c : cursors) {
      ev->set_argument(mode & ELEMENTS ? c->part_car : qo_element_t().set_dynamic(c));
      c = c->next_cons();
      ends = ends || !c;
    }
    qo_element_t r = call(lists);
    if (r.is_none()) return r;
    if (mode & COLLECT) {
      tail->part_car = r;
    } else if (mode & SPLICE) {
      if (qo_cons_t* answer = r.get_cons()) {
        int n = qo_walk_length(ev, answer, true);
        if (n < 0) return qo_element_t().none();
        if (tail)
          tail->part_cdr = r;
        else
          head = answer;
        tail = answer->nth(n - 1);
      } else if (!r.nullp()) {
        return ev->return_error("returned value is not a list: %s", r.show(false).c_str());
      }
    }
    if (!(mode & FIRST))
      for (int i = 0; i < lists; ++i) drop_passed(argv[i + 1], cursors[i]);
    if (ends) break;
  }
  if (mode & FIRST) return argv[1];
  return head ? qo_element_t().set_dynamic(head) : qo_element_t();
}

}  // namespace

qo_element_t _mapcan(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return map(ELEMENTS | SPLICE, argc, argv, ev);
}

qo_element_t _mapcon(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return map(TAILS | SPLICE, argc, argv, ev);
}

qo_element_t _maplist(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return map(TAILS | COLLECT, argc, argv, ev);
}

qo_element_t _mapl(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return map(TAILS | FIRST, argc, argv, ev);
}

qo_element_t _mapcar(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return map(ELEMENTS | COLLECT, argc, argv, ev);
}

qo_element_t _mapc(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return map(ELEMENTS | FIRST, argc, argv, ev);
}

}  // namespace qo_funcs_list
