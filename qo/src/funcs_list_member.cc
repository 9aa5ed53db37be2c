// Searching a list, adding to it, merging two ordered lists and sorting one,
// with script functions for tests, orders and keys.
//
// A script function may change or drop any list it can reach and may run a
// collection, which frees every unlocked object that no root reaches. So
// across every call the cells in hand are held counted and locked
// (QoSmartGuardedPointer), and the values being compared wait on the value
// stack. Walks keep to the cells measured before they began.
#include <algorithm>
#include <utility>
#include <vector>

#include "funcs_list.h"
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/list_walk.h"
#include "qo/symbol.h"

namespace qo_funcs_list {

namespace {

using Cell = QoSmartGuardedPointer<qo_cons_t>;

QO_SYMREGISTER(KWD_test, ":test");
QO_SYMREGISTER(KWD_key, ":key");
char const* const* key_keywords[] = {&KWD_key};

qo_element_t list_value(qo_cons_t* cell) { return qo_element_t().set_dynamic(cell); }

// ---- adjoin and member

// The test function of "adjoin" and "member" given after the item and the
// list: nil for none; none after an error.
qo_element_t test_argument(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc == 2) return qo_element_t();
  if (!argv[2].is_keyword()) return qo_arg_error(ev, argv, 2, "keyword");
  if (argv[2].keyword() != KWD_test) return ev->return_error("keyword %s required", KWD_test);
  if (argc != 4) return ev->return_error("%s should occur pairwise", KWD_test);
  if (!argv[3].is_a_function()) return qo_arg_error(ev, argv, 3, "a function");
  return argv[3];
}

// The list from the first cell whose element matches the item, identical or
// by the test; nil when none does, none after an error. A ring is searched
// once round.
qo_element_t find_member(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  qo_element_t test = test_argument(argc, argv, ev);
  if (test.is_none()) return test;
  qo_cons_t* first = argv[1].get_cons();
  int n = qo_walk_length(ev, first, true);
  if (n < 0) return qo_element_t().none();
  qo_element_t const& item = argv[0];
  if (test.nullp()) {
    qo_cons_t* cell = first;
    for (int i = 0; i < n; ++i, cell = cell->next_cons())
      if (item.eq(cell->part_car)) return list_value(cell);
    return qo_element_t();
  }
  QoEvaluatorBase::caller_t const call(ev, test);
  Cell cell(first);
  for (int i = 0; i < n && cell; ++i, cell = cell->next_cons()) {
    ev->set_argument(item);
    ev->set_argument(cell->part_car);
    qo_element_t r = call(2);
    if (r.is_none()) return r;
    if (r.truep()) return list_value(cell);
  }
  return qo_element_t();
}

// "member-if" and "member-if-not": the first cell whose element makes the
// function answer true (false when negated).
qo_element_t member_if(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool negate) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_a_function()) return qo_arg_error(ev, argv, 0, "a function");
  if (!argv[1].is_a_list()) return qo_arg_error(ev, argv, 1, "list");
  qo_cons_t* first = argv[1].get_cons();
  if (!first) return qo_element_t();
  int n = qo_walk_length(ev, first, true);
  if (n < 0) return qo_element_t().none();
  QoEvaluatorBase::caller_t const call(ev, argv[0]);
  Cell cell(first);
  for (int i = 0; i < n && cell; ++i, cell = cell->next_cons()) {
    ev->set_argument(cell->part_car);
    qo_element_t r = call(1);
    if (r.is_none()) return r;
    if (r.truep() != negate) return list_value(cell);
  }
  return qo_element_t();
}

// ---- merging and sorting

// What decides an order: the predicate and the key function (nil for none),
// each an argument of the sorting or merging built-in.
struct order_t {
  QoEvaluatorBase* ev;
  QoEvaluatorBase::caller_t pred;
  QoEvaluatorBase::caller_t key;
  bool keyed;
  qo_direct_call_t direct;  // the predicate's direct call, if it has one

  order_t(QoEvaluatorBase* ev, qo_element_t const& pred, qo_element_t const& key)
      : ev(ev),
        pred(ev, pred),
        key(ev, key),
        keyed(!key.nullp()),
        direct(pred.get_sysfunc() ? qo_direct_call(pred.get_sysfunc()) : nullptr) {}

  // 1 when a goes before b, 0 when b goes first, -1 after a failed call.
  // The two values, then their keys, wait on the stack as the predicate's
  // arguments, so that a collection inside a call keeps them.
  int before(qo_element_t const& a, qo_element_t const& b) const {
    if (!ev->stack.room(2)) {
      ev->return_error("value stack overflow");
      return -1;
    }
    if (!keyed) {
      if (int r = answer_directly(a, b); r >= 0) return r;
    }
    ev->set_argument(a);
    ev->set_argument(b);
    if (keyed) {
      for (int i = 2; i >= 1; --i) {
        ev->set_argument(*ev->stack.peep(i));
        qo_element_t k = key(1);
        if (k.is_none()) {
          ev->stack.pop(2);
          return -1;
        }
        *ev->stack.peep(i) = k;
      }
      if (int r = answer_directly(*ev->stack.peep(2), *ev->stack.peep(1)); r >= 0) {
        ev->stack.pop(2);
        return r;
      }
    }
    qo_element_t r = pred(2);
    return r.is_none() ? -1 : r.truep();
  }

  // The predicate's answer through its direct call, or -1 when the call
  // must be made. The call would also fail where the native stack runs out,
  // and it drops the extra values of the last result.
  int answer_directly(qo_element_t const& a, qo_element_t const& b) const {
    if (!direct || ev->native_stack.exhausted()) return -1;
    qo_element_t r = direct(a, b);
    if (r.is_none()) return -1;
    ev->stack.clear_aux_values();
    return r.truep();
  }
};

// The key function of the keyword pairs from argv[start] on: nil for none; a
// symbol names a global function; none after an error. The function a name
// stands for takes the name's place among the arguments, where the stack
// keeps it alive even if the name is rebound meanwhile.
qo_element_t key_function(int argc, qo_element_t* argv, QoEvaluatorBase* ev, int start) {
  int slot;
  if (!qo_scan_keywords(ev, argc, argv, start, key_keywords, 1, &slot))
    return qo_element_t().none();
  if (slot < 0) return qo_element_t();
  qo_element_t& key = argv[slot];
  if (key.nullp() || key.is_a_function()) return key;
  if (key.is_symbol()) {
    qo_element_t fn = ev->symbol_function(key.symbol());
    if (fn.is_not_none()) return key = fn;
  }
  return ev->return_error("%s is not a function name", key.show(false).c_str());
}

// Merges two non-empty chains of n1 and n2 cells by relinking them; result
// then holds the first linked cell. False after a failed comparison, which
// leaves the chains partly relinked. Each cursor walks its own chain only as
// far as it was measured; the rest of the other is linked on as it stands.
bool merge_cells(order_t const& order, Cell& result, Cell c1, int n1, Cell c2, int n2) {
  Cell tail;
  while (c1 && c2) {
    int b = order.before(c1->part_car, c2->part_car);
    if (b < 0) return false;
    Cell& win = b ? c1 : c2;
    int& left = b ? n1 : n2;
    if (!tail)
      result = win;
    else if (tail->next_cons() != win)
      tail->part_cdr.set_dynamic(win);
    // The winning cell becomes the tail, its successor the next contender.
    tail.swap(win);
    win = --left > 0 ? tail->next_cons() : nullptr;
    // The cells of a sorted run lie anywhere in memory: the contender's
    // successor is fetched while the next comparisons run.
    if (win && left > 1) __builtin_prefetch(win->part_cdr.get_dynamic());
  }
  tail->part_cdr.set_dynamic(c1 ? c1 : c2);
  return true;
}

// Sorts the chain of n cells that `chain` holds, in place; `chain` then
// holds the new first cell. False after a failed comparison. The left part is
// sorted after the right one, so a script function may have shortened it by
// then: a split that finds fewer cells sorts the cells there are.
bool merge_sort(order_t const& order, Cell& chain, int n) {
  if (n < 2) return true;
  int left = n / 2;
  qo_cons_t* cut = chain->nth(left - 1);
  if (!cut || cut->terminated()) {
    int m = 1;
    for (qo_cons_t* c = chain->next_cons(); c && m < left; c = c->next_cons()) ++m;
    return merge_sort(order, chain, m);
  }
  Cell right(cut->next_cons());
  cut->part_cdr.nil();
  if (!merge_sort(order, right, n - left) || !merge_sort(order, chain, left)) return false;
  Cell merged;
  if (!merge_cells(order, merged, chain, left, right, n - left)) return false;
  chain = merged;
  return true;
}

// The same sort over the cars of the n cells of a list that nothing but the
// argument reaches: the same comparisons in the same order, so ties and a
// failing predicate come out as in merge_sort, but the sorted values are
// written back in cell order and the cells keep their places in memory, so
// that a walk of the result goes through memory in order. place[k] is the
// cell whose car goes to cell k. The argument holds the cells, which no
// script can reach, and no value leaves its cell before the last comparison:
// a collection inside a call finds every one of them.
class value_sort {
 public:
  value_sort(order_t const& order, qo_cons_t* first, int n)
      : order(order), cells(n), place(n), left_part((n + 1) / 2) {
    for (int k = 0; k < n; ++k, first = first->next_cons()) {
      cells[k] = first;
      place[k] = k;
    }
  }

  // False after a failed comparison, with every car still in its cell.
  bool run() {
    if (!sort(0, static_cast<int>(cells.size()))) return false;
    permute();
    return true;
  }

 private:
  qo_element_t const& car(int k) const { return cells[k]->part_car; }

  // Sorts place[from, from + n): the right part first, then the left, then
  // the merge with the left part as the first list. The left part waits
  // aside while the merge fills place from `from` on, never past the part
  // of the right one still to be read.
  bool sort(int from, int n) {
    if (n < 2) return true;
    int left = n / 2;
    if (!sort(from + left, n - left) || !sort(from, left)) return false;
    std::copy(place.begin() + from, place.begin() + from + left, left_part.begin());
    int a = 0, b = from + left, end = from + n, out = from;
    while (a < left && b < end) {
      int before = order.before(car(left_part[a]), car(place[b]));
      if (before < 0) return false;
      place[out++] = before ? left_part[a++] : place[b++];
    }
    std::copy(left_part.begin() + a, left_part.begin() + left, place.begin() + out);
    return true;
  }

  // Moves the cars to their places along the permutation's cycles; a place
  // done points at itself. Moving changes no count and calls nothing.
  void permute() {
    for (int start = 0; start < static_cast<int>(place.size()); ++start) {
      if (place[start] == start) continue;
      qo_element_t first = std::move(cells[start]->part_car);
      int k = start;
      while (place[k] != start) {
        int from = place[k];
        cells[k]->part_car = std::move(cells[from]->part_car);
        place[k] = k;
        k = from;
      }
      cells[k]->part_car = std::move(first);
      place[k] = k;
    }
  }

  order_t const& order;
  std::vector<qo_cons_t*> cells;
  std::vector<int> place;
  std::vector<int> left_part;
};

// The common checks of "merge" and "merge!": the two lists, the predicate
// and the key; false after an error.
bool merge_arguments(int argc, qo_element_t* argv, QoEvaluatorBase* ev, qo_element_t& key) {
  if (argc < 3) {
    qo_argc_error(ev, argc, 3);
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (!argv[i].is_a_list()) {
      qo_arg_error(ev, argv, i, "list");
      return false;
    }
  }
  if (!argv[2].is_a_function()) {
    qo_arg_error(ev, argv, 2, "a function");
    return false;
  }
  key = key_function(argc, argv, ev, 3);
  return key.is_not_none();
}

}  // namespace

qo_element_t _adjoin(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 2) return qo_argc_error(ev, argc, 2);
  if (!argv[1].is_a_list()) return qo_arg_error(ev, argv, 1, "list");
  qo_cons_t* first = argv[1].get_cons();
  if (!first) return list_value(new qo_cons_t(argv[0]));
  qo_element_t found = find_member(argc, argv, ev);
  if (found.is_none()) return found;
  if (found.is_cons()) return argv[1];
  return list_value(new qo_cons_t(argv[0], argv[1]));
}

qo_element_t _member(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 2) return qo_argc_error(ev, argc, 2);
  if (!argv[1].is_a_list()) return qo_arg_error(ev, argv, 1, "list");
  if (!argv[1].get_cons()) return qo_element_t();
  return find_member(argc, argv, ev);
}

qo_element_t _mbrif(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return member_if(argc, argv, ev, false);
}

qo_element_t _mbrifnot(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return member_if(argc, argv, ev, true);
}

// A new list of the elements of both in merged order.
qo_element_t _merge1(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_element_t key;
  if (!merge_arguments(argc, argv, ev, key)) return qo_element_t().none();
  if (argv[0].nullp()) return argv[1];
  if (argv[1].nullp()) return argv[0];
  Cell c[2];
  int n[2];
  for (int i = 0; i < 2; ++i) {
    c[i] = argv[i].get_cons();
    if ((n[i] = qo_walk_length(ev, c[i], false)) < 0) return qo_element_t().none();
  }
  order_t order{ev, argv[2], key};
  // The new cells are fresh: no script function can reach them to unlink
  // the tail from the locked first cell.
  Cell result;
  qo_cons_t* tail = nullptr;
  auto append = [&](qo_element_t const& v) {
    qo_cons_t* cell = new qo_cons_t(v);
    if (tail)
      tail->part_cdr.set_dynamic(cell);
    else
      result = cell;
    tail = cell;
  };
  while (c[0] && c[1]) {
    int b = order.before(c[0]->part_car, c[1]->part_car);
    if (b < 0) return qo_element_t().none();
    int w = b ? 0 : 1;
    append(c[w]->part_car);
    c[w] = --n[w] > 0 ? c[w]->next_cons() : nullptr;
  }
  for (int w = 0; w < 2; ++w)
    for (; c[w]; c[w] = --n[w] > 0 ? c[w]->next_cons() : nullptr) append(c[w]->part_car);
  return list_value(result);
}

// The merged list made of the cells of both.
qo_element_t _merge2(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_element_t key;
  if (!merge_arguments(argc, argv, ev, key)) return qo_element_t().none();
  if (argv[0].nullp()) return argv[1];
  if (argv[1].nullp()) return argv[0];
  qo_cons_t* a = argv[0].get_cons();
  qo_cons_t* b = argv[1].get_cons();
  int na = qo_walk_length(ev, a, false);
  int nb = na < 0 ? -1 : qo_walk_length(ev, b, false);
  if (nb < 0) return qo_element_t().none();
  Cell result;
  if (!merge_cells(order_t(ev, argv[2], key), result, a, na, b, nb)) return qo_element_t().none();
  return list_value(result);
}

qo_element_t _sort_3(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_a_list()) return qo_arg_error(ev, argv, 0, "list");
  if (!argv[1].is_a_function()) return qo_arg_error(ev, argv, 1, "a function");
  qo_element_t key = key_function(argc, argv, ev, 2);
  if (key.is_none()) return key;
  qo_cons_t* first = argv[0].get_cons();
  if (!first) return qo_element_t();
  int n = qo_walk_length(ev, first, false);
  if (n < 0) return qo_element_t().none();
  if (qo_sole_list_length(argv[0]) == n) {
    if (!value_sort(order_t(ev, argv[1], key), first, n).run()) return qo_element_t().none();
    return argv[0];
  }
  Cell chain(first);
  if (!merge_sort(order_t(ev, argv[1], key), chain, n)) return qo_element_t().none();
  return list_value(chain);
}

}  // namespace qo_funcs_list
