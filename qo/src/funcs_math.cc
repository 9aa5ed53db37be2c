// The math group: "1+", "1-", "abs", the comparisons, "+", "-", "*", "/"
// and "mod". Integers are 64-bit two's complement and wrap, so their
// arithmetic runs on the unsigned pattern; floats are IEEE doubles. A fold
// with any float argument runs in floats throughout.
#include <cmath>
#include <cstdint>
#include <functional>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace {

uint64_t bits(long long n) { return static_cast<uint64_t>(n); }
long long wrap(uint64_t u) { return static_cast<long long>(u); }

qo_element_t integer(long long n) { return qo_element_t().integer(n); }
qo_element_t floatnum(double x) { return qo_element_t().floatnum(x); }

// Checks every argument before any arithmetic: the index of the first that is
// not a number, or -1; *floating tells whether any is a float.
int first_non_number(int argc, qo_element_t const* argv, bool* floating) {
  *floating = false;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i].is_a_number()) return i;
    *floating = *floating || argv[i].is_floatnum();
  }
  return -1;
}

// The truncating quotient; the caller has ruled out a zero divisor. The most
// negative integer over -1 wraps to itself.
long long quotient(long long a, long long b) { return b == -1 ? wrap(0 - bits(a)) : a / b; }

// ---- one number

template <int Step>
qo_element_t _step(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_element_t const& v = argv[0];
  if (v.is_integer()) return integer(wrap(bits(v.integer()) + bits(Step)));
  if (v.is_floatnum()) return floatnum(v.floatnum() + Step);
  return qo_arg_error(ev, argv, 0, "a number");
}

qo_element_t _abs(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_element_t const& v = argv[0];
  if (v.is_integer()) return v.integer() < 0 ? integer(wrap(0 - bits(v.integer()))) : v;
  if (v.is_floatnum()) return floatnum(std::fabs(v.floatnum()));
  return qo_arg_error(ev, argv, 0, "a number");
}

// ---- comparisons: the last argument when every adjacent pair holds, else nil

// Two integers compared as _compare compares them; none for any other pair.
// The comparisons' direct call, and their own first step.
template <template <class> class Cmp>
qo_element_t compare_two_integers(qo_element_t const& a, qo_element_t const& b) {
  if (!a.is_integer() || !b.is_integer()) return qo_element_t().none();
  return Cmp<long long>()(a.integer(), b.integer()) ? b : qo_element_t();
}

// Cmp answers a < b, a <= b, ... for either kind; a pair of integers
// compares exactly, any other pair as doubles (a NaN fails every test).
template <template <class> class Cmp>
qo_element_t _compare(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // Two integers, as a sort's predicate mostly gets them.
  if (argc == 2) {
    if (qo_element_t r = compare_two_integers<Cmp>(argv[0], argv[1]); r.is_not_none()) return r;
  }
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  bool floating;
  if (int bad = first_non_number(argc, argv, &floating); bad >= 0)
    return qo_arg_error(ev, argv, bad, "a number");
  for (int i = 0; i + 1 < argc; ++i) {
    qo_element_t const& a = argv[i];
    qo_element_t const& b = argv[i + 1];
    bool holds = a.is_integer() && b.is_integer()
                     ? Cmp<long long>()(a.integer(), b.integer())
                     : Cmp<double>()(a.convert_to_float(), b.convert_to_float());
    if (!holds) return qo_element_t();
  }
  return argv[argc - 1];
}

// ---- folds

// An integer fold of two integers, as fold_numbers folds them; none for any
// other pair. The folds' direct call, and their own first step.
template <class Op>
qo_element_t fold_two_integers(qo_element_t const& a, qo_element_t const& b) {
  if (!a.is_integer() || !b.is_integer()) return qo_element_t().none();
  return integer(wrap(Op()(bits(a.integer()), bits(b.integer()))));
}

// Folds the arguments with op, starting from unit; with `from_first` and
// more than one argument the first is the start instead (subtraction).
// Integers fold in uint64_t, so that they wrap without overflowing.
template <class Op>
qo_element_t fold_numbers(int argc, qo_element_t* argv, QoEvaluatorBase* ev, int unit,
                          bool from_first, Op op) {
  // Two integers, as most calls have them; the unit leaves the first as it is.
  if (argc == 2) {
    if (qo_element_t r = fold_two_integers<Op>(argv[0], argv[1]); r.is_not_none()) return r;
  }
  bool floating;
  if (int bad = first_non_number(argc, argv, &floating); bad >= 0)
    return qo_arg_error(ev, argv, bad, "a number");
  int from = from_first && argc > 1 ? 1 : 0;
  if (floating) {
    double acc = from ? argv[0].convert_to_float() : unit;
    for (int i = from; i < argc; ++i) acc = op(acc, argv[i].convert_to_float());
    return floatnum(acc);
  }
  uint64_t acc = bits(from ? argv[0].integer() : unit);
  for (int i = from; i < argc; ++i) acc = op(acc, bits(argv[i].integer()));
  return integer(wrap(acc));
}

qo_element_t _plus(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return fold_numbers(argc, argv, ev, 0, false, std::plus<>());
}

// One argument is negated; more are subtracted from the first in order.
qo_element_t _minus(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  return fold_numbers(argc, argv, ev, 0, true, std::minus<>());
}

qo_element_t _mul(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  return fold_numbers(argc, argv, ev, 1, false, std::multiplies<>());
}

// One argument is the divisor of 1; more divide the first in order. A zero
// first argument of several is the answer before any division, zero
// divisors included. An integer zero divisor is an error; a float one gives
// IEEE infinities and NaNs.
qo_element_t _div(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  bool floating;
  if (int bad = first_non_number(argc, argv, &floating); bad >= 0)
    return qo_arg_error(ev, argv, bad, "a number");
  int from = argc == 1 ? 0 : 1;
  if (floating) {
    double acc = argc == 1 ? 1.0 : argv[0].convert_to_float();
    if (argc > 1 && acc == 0.0) return floatnum(acc);
    for (int i = from; i < argc; ++i) acc /= argv[i].convert_to_float();
    return floatnum(acc);
  }
  long long acc = argc == 1 ? 1 : argv[0].integer();
  if (argc > 1 && acc == 0) return integer(0);
  for (int i = from; i < argc; ++i) {
    long long d = argv[i].integer();
    if (d == 0) return ev->return_error("divide by zero");
    acc = quotient(acc, d);
  }
  return integer(acc);
}

// The remainder of the truncating division: the sign of the first argument.
qo_element_t _mod(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  for (int i = 0; i < 2; ++i)
    if (!argv[i].is_integer()) return qo_arg_error(ev, argv, i, "integer");
  long long a = argv[0].integer();
  long long b = argv[1].integer();
  if (b == 0) return ev->return_error("divide by zero");
  return integer(b == -1 ? 0 : a % b);
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_MATH);

__func_register__ __fr__1plus("1+", _step<1>, group);
__func_register__ __fr__1minus("1-", _step<-1>, group);
__func_register__ __fr__abs("abs", _abs, group);
__func_register__ __fr__lt("<", _compare<std::less>, group);
__func_register__ __fr__le("<=", _compare<std::less_equal>, group);
__func_register__ __fr__gt(">", _compare<std::greater>, group);
__func_register__ __fr__ge(">=", _compare<std::greater_equal>, group);
__func_register__ __fr__plus("+", _plus, group);
__func_register__ __fr__minus("-", _minus, group);
__func_register__ __fr__mul("*", _mul, group);
__func_register__ __fr__div("/", _div, group);
__func_register__ __fr__mod("mod", _mod, group);

__direct_call_register__ __dc__lt(_compare<std::less>, compare_two_integers<std::less>);
__direct_call_register__ __dc__le(_compare<std::less_equal>, compare_two_integers<std::less_equal>);
__direct_call_register__ __dc__gt(_compare<std::greater>, compare_two_integers<std::greater>);
__direct_call_register__ __dc__ge(_compare<std::greater_equal>,
                                  compare_two_integers<std::greater_equal>);
__direct_call_register__ __dc__plus(_plus, fold_two_integers<std::plus<>>);
__direct_call_register__ __dc__minus(_minus, fold_two_integers<std::minus<>>);
__direct_call_register__ __dc__mul(_mul, fold_two_integers<std::multiplies<>>);

}  // namespace
