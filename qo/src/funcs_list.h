// The built-ins of the list group, spread over the files of their concerns
// and registered, in the group's order, by funcs_list.cc.
#ifndef QO_FUNCS_LIST_H
#define QO_FUNCS_LIST_H

#include "qo/element.h"

namespace qo_funcs_list {

// The number of cells of the proper list `list` when nothing but `list`
// itself reaches them: the first cell counted once (by `list`), every later
// one once (by its predecessor), none locked, and the last cdr plain nil.
// Then no script and no holder elsewhere can tell the cells apart, and a
// built-in given such a list as its argument may reuse its cells or move its
// values between them. -1 for any other list, or for one longer than INT_MAX
// cells. A chain that loops back has a cell counted twice, so the walk ends.
int qo_sole_list_length(qo_element_t const& list);

// The type of a built-in function (a qo_sysfunc_t points to one).
using builtin_t = qo_element_t(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end);

// Access and construction: funcs_list.cc.
builtin_t _length;
builtin_t _nth;
builtin_t _nthcdr;
builtin_t _mkcons;
builtin_t _list;
builtin_t _list2;
builtin_t _car;
builtin_t _cdr;
builtin_t _last;
builtin_t _copy_list;
builtin_t _copy_tree;

// Splicing: funcs_list_splice.cc.
builtin_t _append;
builtin_t _nconc;
builtin_t _butlast;
builtin_t _nbutlast;
builtin_t _reverse;
builtin_t _nreverse;
builtin_t _nreverse2;

// Membership, merge and sort: funcs_list_member.cc.
builtin_t _adjoin;
builtin_t _member;
builtin_t _mbrif;
builtin_t _mbrifnot;
builtin_t _merge1;
builtin_t _merge2;
builtin_t _sort_3;

// Mapping: funcs_list_map.cc.
builtin_t _mapcan;
builtin_t _mapcon;
builtin_t _maplist;
builtin_t _mapl;
builtin_t _mapcar;
builtin_t _mapc;

}  // namespace qo_funcs_list

#endif
