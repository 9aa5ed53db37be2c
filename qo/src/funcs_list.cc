// The list group: access to cells and their places, construction and
// copying; and the group's registration list, in its fixed order.
#include "funcs_list.h"

#include <climits>

#include "qo/accessor.h"
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/list_walk.h"

namespace qo_funcs_list {

// Counts and checks in one pass, giving up at the first cell that breaks a condition. An empty
// list also gives -1, since the loop never runs, so callers deal with nil first. "invert'" and
// "sort*" use the result to choose between working in the list's own cells and the general path.
// For (1 2 3) held by the argument alone the answer is 3; if a variable also holds the second
// cell, that cell's count is 2 and the answer is -1.
int qo_sole_list_length(qo_element_t const& list) {
  qo_cons_t const* cell = list.get_cons();
  int n = 0;
  for (; cell; cell = cell->next_cons()) {
    // The INT_MAX test comes before the increment, so n cannot overflow.
    if (cell->get_refcount() != 1 || !cell->_can_delete() || n == INT_MAX) return -1;
    ++n;
    // A dotted list such as (1 2 . 3) ends here with -1, because its last cdr is not nil.
    if (cell->terminated()) return cell->part_cdr.elem_type == QO_NIL ? n : -1;
  }
  return -1;
}

namespace {

qo_element_t list_value(qo_cons_t* cell) { return qo_element_t().set_dynamic(cell); }

// "nth" (the car of cell number index) and "nthcdr" (the cell itself, whose
// place is its cdr). With arguments after the list the place's accessor mode
// runs, and a missing cell is an error.
qo_element_t getnth(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool take_car) {
  if (argc < 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  if (!argv[1].is_a_list()) return qo_arg_error(ev, argv, 1, "list");
  long long index = argv[0].integer();
  if (index < 0) return ev->return_error("unsigned int required");
  // Cell counts are 32-bit: a larger index is beyond any list.
  qo_cons_t* cell = nullptr;
  qo_cons_t* first = argv[1].get_cons();
  // An empty list or an index above INT_MAX skips the walk and leaves cell null, which the next
  // test treats as a missing cell. A false result from the walk is a failure and is passed on as
  // none.
  if (first && index <= INT_MAX && !qo_walk_nth(ev, first, index, cell))
    return qo_element_t().none();
  if (!cell) {
    // With further arguments there must be a slot to work on, so a missing cell cannot simply
    // answer nil as it does for a plain read.
    if (argc > 2) return ev->return_error("index %s is too large", argv[0].show(false).c_str());
    return qo_element_t();
  }
  if (argc == 2) return take_car ? cell->part_car : list_value(cell);
  // This must stay a reference: the place has to stand for the slot inside the list's own cell,
  // not for a copy of its value.
  qo_element_t& slot = take_car ? cell->part_car : cell->part_cdr;
  qo_cell_place_t place(slot);
  return qo_accessor_mode(place, true, argc - 2, argv + 2, ev, cell, &slot);
}

// "car" and "cdr": the slot of the first cell; an empty list answers nil
// whatever follows it.
qo_element_t getslot(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool take_car) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_a_list()) return qo_arg_error(ev, argv, 0, "list");
  qo_cons_t* cell = argv[0].get_cons();
  if (!cell) return qo_element_t();
  qo_element_t& slot = take_car ? cell->part_car : cell->part_cdr;
  qo_cell_place_t place(slot);
  // Unlike getnth, there is no shortcut for a plain read: with one argument the accessor runs with
  // a count of 0.
  return qo_accessor_mode(place, true, argc - 1, argv + 1, ev, cell, &slot);
}

// Checks the one list argument of the one-list built-ins.
bool one_list(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc != 1) {
    // The error's return value is dropped here; each caller answers none itself when this check
    // fails.
    qo_argc_error(ev, argc, 1);
    return false;
  }
  if (!argv[0].is_a_list()) {
    qo_arg_error(ev, argv, 0, "list");
    return false;
  }
  return true;
}

qo_element_t copy(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool deep) {
  if (!one_list(argc, argv, ev)) return qo_element_t().none();
  qo_cons_t* first = argv[0].get_cons();
  if (!first) return qo_element_t();
  // The empty list has been answered already, so a null head can only mean that the copy failed.
  qo_cons_t* head = qo_walk_copy(ev, first, deep, nullptr);
  return head ? list_value(head) : qo_element_t().none();
}

}  // namespace

qo_element_t _length(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!one_list(argc, argv, ev)) return qo_element_t().none();
  qo_cons_t* first = argv[0].get_cons();
  int n = first ? qo_walk_length(ev, first, false) : 0;
  return n < 0 ? qo_element_t().none() : qo_element_t().integer(n);
}

qo_element_t _nth(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return getnth(argc, argv, ev, true);
}

qo_element_t _nthcdr(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return getnth(argc, argv, ev, false);
}

qo_element_t _mkcons(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  // The second value need not be a list; any other value makes a dotted pair.
  return list_value(new qo_cons_t(argv[0], argv[1]));
}

// "list" and "list*" build from the back, so the value in hand always holds
// the whole chain made so far.
qo_element_t _list(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  qo_element_t list;
  // For the arguments 1 2 3 the value grows as (3), (2 3), (1 2 3); with no arguments it stays
  // nil. Each new cell takes the old chain as its cdr before `list` lets go of it.
  for (int i = argc - 1; i >= 0; --i) list.set_dynamic(new qo_cons_t(argv[i], list));
  return list;
}

qo_element_t _list2(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  // Without this test the next line would read argv[-1].
  if (argc == 0) return qo_element_t();
  // The last argument becomes the tail as it stands: 1 2 (3 4) gives (1 2 3 4), and a single
  // argument is returned unchanged.
  qo_element_t list = argv[argc - 1];
  for (int i = argc - 2; i >= 0; --i) list.set_dynamic(new qo_cons_t(argv[i], list));
  return list;
}

qo_element_t _car(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return getslot(argc, argv, ev, true);
}

qo_element_t _cdr(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return getslot(argc, argv, ev, false);
}

qo_element_t _last(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!one_list(argc, argv, ev)) return qo_element_t().none();
  qo_cons_t* first = argv[0].get_cons();
  if (!first) return argv[0];
  int n = qo_walk_length(ev, first, true);
  // The answer is the last cell itself, not its element: for (a b c) n is 3 and nth(2) gives (c),
  // still shared with the argument.
  return n < 0 ? qo_element_t().none() : list_value(first->nth(n - 1));
}

qo_element_t _copy_list(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return copy(argc, argv, ev, false);
}

qo_element_t _copy_tree(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return copy(argc, argv, ev, true);
}

namespace {

// Objects in one source file are initialised from top to bottom, so this reference must stay above
// the registrations that use it, and their line order is the order in which they run.
std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_LIST);

__func_register__ __fr__length("length", _length, group);
__func_register__ __fr__nth("nth", _nth, group);
__func_register__ __fr__nthcdr("nthcdr", _nthcdr, group);
__func_register__ __fr__mkcons("cons", _mkcons, group);
__func_register__ __fr_list("list", _list, group);
__func_register__ __fr_list2("list*", _list2, group);
__func_register__ __fr__car("car", _car, group);
__func_register__ __fr__cdr("cdr", _cdr, group);
__func_register__ __fr__last("last", _last, group);
__func_register__ __fr__append("cat'", _append, group);
__func_register__ __fr__nconc("cat", _nconc, group);
__func_register__ __fr__butlast("chop'", _butlast, group);
__func_register__ __fr__nbutlast("chop", _nbutlast, group);
__func_register__ __fr__reverse("invert'", _reverse, group);
__func_register__ __fr__nreverse("invert", _nreverse, group);
// "invert" swaps cars, so a variable holding the first cell of (1 2 3) then sees (3 2 1).
// "invert*" relinks, so the same variable is left with the last cell, (1), and only the returned
// value reaches the whole list.
__func_register__ __fr__nreverse2("invert*", _nreverse2, group);
__func_register__ __fr__copy_list("copy-list", _copy_list, group);
__func_register__ __fr__copy_tree("copy-tree", _copy_tree, group);
__func_register__ __fr__adjoin("adjoin", _adjoin, group);
__func_register__ __fr__member("member", _member, group);
__func_register__ __fr__mbrif("member-if", _mbrif, group);
__func_register__ __fr__mbrifnot("member-if-not", _mbrifnot, group);
__func_register__ __fr__merge1("merge", _merge1, group);
__func_register__ __fr__merge2("merge!", _merge2, group);
// When the list's cells are shared they are relinked and another cell may come first, so a script
// must use the returned value rather than its old variable.
__func_register__ __fr__sort_3("sort*", _sort_3, group);
__func_register__ __fr_mapcan("mapcan", _mapcan, group);
__func_register__ __fr_mapcon("mapcon", _mapcon, group);
__func_register__ __fr_maplist("maplist", _maplist, group);
__func_register__ __fr_mapl("mapl", _mapl, group);
__func_register__ __fr_mapcar("mapcar", _mapcar, group);
__func_register__ __fr_mapc("mapc", _mapc, group);

}  // namespace

}  // namespace qo_funcs_list
