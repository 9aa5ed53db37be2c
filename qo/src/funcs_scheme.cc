// The Scheme empty list and characters, which the reader never makes:
// scripts get and test them here.
#include <cstdint>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace {

qo_element_t truth(bool b) { return b ? qo_element_t().t() : qo_element_t().f(); }

qo_element_t _scmempty(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  if (argc != 0) return qo_argc_error(ev, argc, 0);
  return qo_element_t().scheme_nil();
}

// nil is no Scheme empty list.
qo_element_t _scmemptyp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return truth(argv[0].is_scheme_nil());
}

qo_element_t _scmcharp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return truth(argv[0].is_scheme_char());
}

// A character code is 32 bits, signed: the integer's higher bits are dropped.
qo_element_t _scminttochar(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  return qo_element_t().scheme_char(static_cast<int32_t>(static_cast<uint32_t>(argv[0].integer())));
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS);

__func_register__ __fr__scmempty("scheme::empty", _scmempty, group);
__func_register__ __fr__scmemptyp("scheme::empty?", _scmemptyp, group);
__func_register__ __fr__scmcharp("scheme::char?", _scmcharp, group);
__func_register__ __fr__scminttochar("scheme::int->char", _scminttochar, group);

}  // namespace
