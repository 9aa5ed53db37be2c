// The hash group: "make-hash-table" and "maphash" (qo/hash_table.h).
#include <new>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/hash_table.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(KWD_test, ":test");

// (make-hash-table [:test fn]): an eq? table, or one of the test named by
// the built-in fn, "eq?" or "equal?". Any other function, a closure
// included, is refused: the table could not honour it.
qo_element_t _mkhashtbl(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc > 2) return qo_argc_error(ev, argc, 0);
  int test = 0;
  if (argc > 0) {
    if (!argv[0].is_keyword()) return qo_arg_error(ev, argv, 0, "keyword");
    if (argv[0].keyword() != KWD_test) return ev->return_error("keyword %s required", KWD_test);
    if (argc == 1) return ev->return_error("%s should occur pairwise", KWD_test);
    if (!argv[1].is_a_function()) return qo_arg_error(ev, argv, 1, "a function");
    char const* name = argv[1].is_sysfunc() ? ev->fetch_sysfunc_symbol(argv[1].sysfunc()) : nullptr;
    if (name == SYM_EQUAL)
      test = 1;
    else if (name != SYM_EQ)
      return ev->return_error("illegal test function %s", argv[1].show(false).c_str());
  }
  try {
    return qo_element_t().set_dynamic(new HashTable(test));
  } catch (std::bad_alloc const&) {
    return ev->return_error("out of memory");
  }
}

qo_element_t _maphash(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_a_function()) return qo_arg_error(ev, argv, 0, "a function");
  qo_base_t* object = argv[1].get_dynamic();
  HashTable* table = object ? dynamic_cast<HashTable*>(object) : nullptr;
  if (!table) return qo_arg_error(ev, argv, 1, "HashTable");
  return table->maphash(argv[0], ev);
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_HASH);
__func_register__ __fr__mkhashtbl("make-hash-table", _mkhashtbl, group);
__func_register__ __fr__maphash("maphash", _maphash, group);

}  // namespace
