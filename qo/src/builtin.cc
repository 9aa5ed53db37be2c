#include "qo/builtin.h"

#include "qo/eval.h"

std::list<func_register_t>& __qo_funcs(qo_builtin_group_t group) {
  // Never destroyed: a list outlives every evaluator made from it.
  static std::list<func_register_t>* lists = new std::list<func_register_t>[QO_FUNCS_GROUPS];
  return lists[group];
}

int16_t _find_kwd(char const* kw, char const* const** table, int n) {
  for (int i = 0; i < n; ++i)
    if (*table[i] == kw) return static_cast<int16_t>(i);
  return -1;
}

void QoEvaluatorBase::_install(std::list<func_register_t> const& list) {
  for (func_register_t const& entry : list) set_builtin_function(entry.name, entry.funcp);
}

void QoEvaluatorBase::register_primary_functions() { _install(__qo_funcs(QO_FUNCS_PRIMARY)); }

void QoEvaluator::register_functions_1() { _install(__qo_funcs(QO_FUNCS)); }
void QoEvaluator::register_functions_for_utility() { _install(__qo_funcs(QO_FUNCS_UTIL)); }
void QoEvaluator::register_functions_for_list() { _install(__qo_funcs(QO_FUNCS_LIST)); }
void QoEvaluator::register_functions_for_string() { _install(__qo_funcs(QO_FUNCS_STRING)); }
void QoEvaluator::register_functions_for_math() { _install(__qo_funcs(QO_FUNCS_MATH)); }
void QoEvaluator::register_functions_for_alist() { _install(__qo_funcs(QO_FUNCS_ALIST)); }
void QoEvaluator::register_functions_for_plist() { _install(__qo_funcs(QO_FUNCS_PLIST)); }
void QoEvaluator::register_functions_for_hash() { _install(__qo_funcs(QO_FUNCS_HASH)); }
void QoEvaluator::register_functions_for_integer() { _install(__qo_funcs(QO_FUNCS_INT)); }
void QoEvaluator::register_functions_for_stream() { _install(__qo_funcs(QO_FUNCS_STREAM)); }
void QoEvaluator::register_functions_for_container() { _install(__qo_funcs(QO_FUNCS_CONTAINER)); }
void QoEvaluator::register_functions_for_buffer() { _install(__qo_funcs(QO_FUNCS_BUFFER)); }
void QoEvaluator::register_functions_for_directptr() { _install(__qo_funcs(QO_FUNCS_DIRECTPTR)); }
void QoEvaluator::register_functions_for_array() { _install(__qo_funcs(QO_FUNCS_ARRAY)); }
void QoEvaluator::register_functions_for_struct() { _install(__qo_funcs(QO_FUNCS_STRUCT)); }
void QoEvaluator::register_functions_for_parser() { _install(__qo_funcs(QO_FUNCS_PARSER)); }
