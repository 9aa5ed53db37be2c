// The integer group: bitwise operations on the 64-bit pattern of integers,
// casts to narrower widths, and Gray code. The operations run on the unsigned
// pattern, so none of them overflows.
#include <cstdint>
#include <functional>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace {

uint64_t bits(long long n) { return static_cast<uint64_t>(n); }
qo_element_t integer(uint64_t u) { return qo_element_t().integer(static_cast<long long>(u)); }

// "|", "&" and "^": any number of integers, all checked before the fold from
// the first to the last. None answers Empty ("&" of none is 1, not -1).
template <class Op, uint64_t Empty>
qo_element_t _bit_fold(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  for (int i = 0; i < argc; ++i)
    if (!argv[i].is_integer()) return qo_arg_error(ev, argv, i, "integer");
  if (argc == 0) return integer(Empty);
  uint64_t acc = bits(argv[0].integer());
  for (int i = 1; i < argc; ++i) acc = Op()(acc, bits(argv[i].integer()));
  return integer(acc);
}

qo_element_t _bit_not(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  return integer(~bits(argv[0].integer()));
}

// The count is the low six bits of the second argument: -1 shifts by 63.
// ">>" copies the sign bit in.
template <bool Left>
qo_element_t _bit_shift(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  for (int i = 0; i < 2; ++i)
    if (!argv[i].is_integer()) return qo_arg_error(ev, argv, i, "integer");
  long long n = argv[0].integer();
  unsigned count = static_cast<unsigned>(bits(argv[1].integer()) & 63);
  return Left ? integer(bits(n) << count) : qo_element_t().integer(n >> count);
}

// A number made an integer (a float truncated, saturated at the 64-bit range,
// NaN as 0), then cut to T's width and widened back.
template <class T>
qo_element_t _dc_cast(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_a_number()) return qo_arg_error(ev, argv, 0, "a number");
  return qo_element_t().integer(static_cast<T>(argv[0].convert_to_integer()));
}

qo_element_t _bin2gray(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  uint64_t n = bits(argv[0].integer());
  return integer(n ^ (n >> 1));
}

// Each bit of the result is the exclusive or of the code's bits at and above it.
qo_element_t _gray2bin(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  uint64_t n = bits(argv[0].integer());
  for (unsigned shift = 1; shift < 64; shift <<= 1) n ^= n >> shift;
  return integer(n);
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_INT);

__func_register__ __fr__bit_or("|", _bit_fold<std::bit_or<uint64_t>, 0>, group);
__func_register__ __fr__bit_and("&", _bit_fold<std::bit_and<uint64_t>, 1>, group);
__func_register__ __fr__bit_xor("^", _bit_fold<std::bit_xor<uint64_t>, 0>, group);
__func_register__ __fr__bit_not("~", _bit_not, group);
__func_register__ __fr__bit_lshift("<<", _bit_shift<true>, group);
__func_register__ __fr__bit_rshift(">>", _bit_shift<false>, group);
__func_register__ __fr__dc_int8("int8", _dc_cast<int8_t>, group);
__func_register__ __fr__dc_uint8("uint8", _dc_cast<uint8_t>, group);
__func_register__ __fr__dc_int16("int16", _dc_cast<int16_t>, group);
__func_register__ __fr__dc_uint16("uint16", _dc_cast<uint16_t>, group);
__func_register__ __fr__dc_int32("int32", _dc_cast<int32_t>, group);
__func_register__ __fr__dc_uint32("uint32", _dc_cast<uint32_t>, group);
__func_register__ __fr__bin2gray("bin-to-gray", _bin2gray, group);
__func_register__ __fr__gray2bin("gray-to-bin", _gray2bin, group);

}  // namespace
