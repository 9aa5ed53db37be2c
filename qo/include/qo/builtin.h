// Load-time registration of built-in functions. A module declares each of its
// built-ins with a static `__func_register__` object, in the order its names
// are to be bound, into the registration list of its group; every evaluator
// constructed afterwards binds the lists' names in its function table. A host
// keeps lists of its own the same way and binds them with
// `set_builtin_function` before `prepare`.
//
// Conventions every built-in keeps: check the argument count first ("too few
// arguments specified", "too many arguments specified"), then the kinds in
// order ("arg(%d) %s isn't %s": position from 1, printed argument, expected
// kind); fail with `return ev->return_error(...)`; extra results through
// `set_aux_value` before returning the first; hand a final call on with
// `tail_end_funcall`.
#ifndef QO_BUILTIN_H
#define QO_BUILTIN_H

#include <cstdint>
#include <list>

#include "qo/element.h"

struct func_register_t {
  qo_sysfunc_t funcp;
  char const* name;  // plain text, interned when an evaluator binds it
};

class __func_register__ {
 public:
  __func_register__(char const* name, qo_sysfunc_t fn, std::list<func_register_t>& list) {
    list.push_back({fn, name});
  }
};

// A built-in of two arguments may also have a direct call: its result for
// two arguments where the call could neither fail nor do anything else a
// script could see, or none to leave them to the call. A call form of two
// arguments asks it first, and so opens no frame for them; so does a
// built-in that calls a function many times (a sort its predicate).
using qo_direct_call_t = qo_element_t (*)(qo_element_t const& a, qo_element_t const& b);

class __direct_call_register__ {
 public:
  __direct_call_register__(qo_sysfunc_t fn, qo_direct_call_t direct);
};

// The direct call of the built-in fn; null when it has none.
qo_direct_call_t qo_direct_call(qo_sysfunc_t fn);

// The groups of the library, in the order an evaluator installs them.
enum qo_builtin_group_t {
  QO_FUNCS_PRIMARY,  // by the base evaluator
  QO_FUNCS,
  QO_FUNCS_UTIL,
  QO_FUNCS_LIST,
  QO_FUNCS_STRING,
  QO_FUNCS_MATH,
  QO_FUNCS_ALIST,
  QO_FUNCS_PLIST,
  QO_FUNCS_HASH,
  QO_FUNCS_INT,
  QO_FUNCS_STREAM,
  QO_FUNCS_CONTAINER,
  QO_FUNCS_BUFFER,
  QO_FUNCS_DIRECTPTR,
  QO_FUNCS_ARRAY,
  QO_FUNCS_STRUCT,
  QO_FUNCS_PARSER,
  QO_FUNCS_GROUPS
};

// The registration list of a group, made on first use, so that registration
// objects of any file may fill it whatever the order of static initialisation:
//   static __func_register__ __fr__load("load", _load, __qo_funcs(QO_FUNCS));
std::list<func_register_t>& __qo_funcs(qo_builtin_group_t group);

// The index of the interned keyword kw among the first n keywords that the
// table's entries point to; -1 when it is none of them. The table holds the
// addresses of the keyword globals, which are filled at load time.
int16_t _find_kwd(char const* kw, char const* const** table, int n);

#endif
