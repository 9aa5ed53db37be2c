// The array group: making arrays, their size, their index rules and filling
// them. Elements are read and written through "@". A count is taken whole:
// one outside 0 to INT_MAX is an illegal size, never cut to 32 bits.
#include <climits>

#include "qo/array.h"
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace {

qo_element_t _arrayp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return qo_get_array(argv[0]) ? qo_element_t().t() : qo_element_t().f();
}

qo_element_t _array_new(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  long long n = argv[0].integer();
  // The range is tested on the 64-bit value, before the cast to int: 2147483648 is refused here,
  // while 0 passes.
  if (n < 0 || n > INT_MAX) return ev->return_error("illegal size: %lld", n);
  return qo_element_t().set_dynamic(new qo_array_t(static_cast<int>(n)));
}

qo_element_t _array_size(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // Only a missing argument is refused; arguments after the first are ignored.
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  qo_array_t* a = qo_get_array(argv[0]);
  if (!a) return qo_arg_error(ev, argv, 0, "qo_array_t");
  return qo_element_t().integer(a->get_size());
}

// Every number is checked before the rule changes.
qo_element_t _array_define_index_rule(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 3) return qo_argc_error(ev, argc, 3);
  qo_array_t* a = qo_get_array(argv[0]);
  if (!a) return qo_arg_error(ev, argv, 0, "qo_array_t");
  // The array is followed by d + 1 numbers. An array and three numbers give argc = 4, so d = 2 and
  // the loop below reads argv[1] to argv[3] into rule[0] to rule[2].
  int d = argc - 2;
  // This test must come before the loop: rule has room for MAX_DIMENSION + 1 numbers, and a larger
  // d would write past its end.
  if (d > qo_array_t::MAX_DIMENSION)
    return ev->return_error("max dimension exceeded: %d (max=%d)", d, qo_array_t::MAX_DIMENSION);
  long long rule[qo_array_t::MAX_DIMENSION + 1];
  for (int i = 0; i <= d; ++i) {
    if (!argv[i + 1].is_integer()) return qo_arg_error(ev, argv, i + 1, "integer");
    rule[i] = argv[i + 1].integer();
  }
  a->define_index_rule(d, rule);
  return argv[0];
}

qo_element_t _array_set(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  qo_array_t* a = qo_get_array(argv[0]);
  if (!a) return qo_arg_error(ev, argv, 0, "qo_array_t");
  a->set(argv[1]);
  // The answer is the array, not the value it was set to.
  return argv[0];
}

// Objects in one file are initialized in the order they are declared, so group has to stay above
// the registration objects that take it.
std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_ARRAY);
__func_register__ __fr__arrayp("array?", _arrayp, group);
__func_register__ __fr__array_new("array::new", _array_new, group);
__func_register__ __fr__array_size("array::size", _array_size, group);
__func_register__ __fr__array_define_index_rule("array::define-index-rule",
                                                _array_define_index_rule, group);
__func_register__ __fr__array_set("array::set", _array_set, group);

}  // namespace
