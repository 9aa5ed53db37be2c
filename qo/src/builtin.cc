/*
 * Holds the tables that connect built-in functions with evaluators. Registered functions are
 * collected in one list per group, and each register function installs its group's list in an
 * evaluator, then defines the operators that belong to it. The order of groups matters where two
 * define the same operator, since the first to lock it wins. A second table pairs some built-ins
 * with a direct call, which lets the call path answer without setting up a frame.
 */
#include "qo/builtin.h"

#include <vector>

#include "qo/eval.h"

std::list<func_register_t>& __qo_funcs(qo_builtin_group_t group) {
  // Never destroyed: a list outlives every evaluator made from it.
  static std::list<func_register_t>* lists = new std::list<func_register_t>[QO_FUNCS_GROUPS];
  // The group is used as an index unchecked, so it must be below QO_FUNCS_GROUPS.
  return lists[group];
}

namespace {

struct direct_entry_t {
  qo_sysfunc_t fn;
  qo_direct_call_t direct;
};

// Filled at load time; a handful of entries, searched once per sort or per
// built-in a call form's entry meets.
std::vector<direct_entry_t>& directs() {
  // Created on first use, since the static initializers that register entries run in no fixed
  // order across units.
  static auto* entries = new std::vector<direct_entry_t>;
  return *entries;
}

}  // namespace

// Duplicates are not looked for; the search takes the earliest entry for a function.
__direct_call_register__::__direct_call_register__(qo_sysfunc_t fn, qo_direct_call_t direct) {
  directs().push_back({fn, direct});
}

// Null is an ordinary answer, meaning that the built-in has to be called the usual way.
qo_direct_call_t qo_direct_call(qo_sysfunc_t fn) {
  for (direct_entry_t const& entry : directs())
    if (entry.fn == fn) return entry.direct;
  return nullptr;
}

// Compares addresses, so kw and the table must use the same unique symbol pointers. The table
// holds pointers to the symbol variables, which are read at the time of the search. The first
// match gives its position and -1 means none; n has to fit an int16_t.
int16_t _find_kwd(char const* kw, char const* const** table, int n) {
  for (int i = 0; i < n; ++i)
    if (*table[i] == kw) return static_cast<int16_t>(i);
  return -1;
}

void QoEvaluatorBase::_install(std::list<func_register_t> const& list) {
  for (func_register_t const& entry : list) set_builtin_function(entry.name, entry.funcp);
}

void QoEvaluatorBase::register_primary_functions() { _install(__qo_funcs(QO_FUNCS_PRIMARY)); }

// Each group's operators follow its list. A later group cannot redefine an
// operator an earlier one locked; the refusals are meant and ignored.
void QoEvaluator::register_functions_1() {
  _install(__qo_funcs(QO_FUNCS));
  // These operators are spelled differently from the functions they stand for, so the function is
  // named here.
  binary("==", "eq?", false, 6, true);
  binary("!=", "not-eq?", false, 6, true);
  binary("===", "equal?", false, 6, true);
  binary("!==", "not-equal?", false, 6, true);
  for (char const* op : {"symbol<", "symbol<=", "symbol>", "symbol>="})
    binary(op, nullptr, false, 6, true);
  unary("!", "not", true);
}

void QoEvaluator::register_functions_for_utility() { _install(__qo_funcs(QO_FUNCS_UTIL)); }
void QoEvaluator::register_functions_for_list() { _install(__qo_funcs(QO_FUNCS_LIST)); }
void QoEvaluator::register_functions_for_string() { _install(__qo_funcs(QO_FUNCS_STRING)); }
void QoEvaluator::register_functions_for_math() {
  _install(__qo_funcs(QO_FUNCS_MATH));
  // The priorities rise in the order C uses: equality 6, comparison 7, shifts 8, sums 9, products
  // 10. A new operator has to be fitted into this one scale, which the groups share.
  for (char const* op : {"<", "<=", ">", ">="}) binary(op, nullptr, true, 7, true);
  binary("+", nullptr, true, 9, true);
  binary("-", nullptr, true, 9, true);
  binary("*", nullptr, true, 10, true);
  binary("/", nullptr, true, 10, true);
  binary("%", "mod", false, 10, true);
  // The signs are defined a second time as prefix operators, apart from their binary forms above.
  unary("+", nullptr, true);
  unary("-", nullptr, true);
}

void QoEvaluator::register_functions_for_alist() { _install(__qo_funcs(QO_FUNCS_ALIST)); }
void QoEvaluator::register_functions_for_plist() { _install(__qo_funcs(QO_FUNCS_PLIST)); }
void QoEvaluator::register_functions_for_hash() { _install(__qo_funcs(QO_FUNCS_HASH)); }
// "/" is refused: the math group locked it at priority 10.
void QoEvaluator::register_functions_for_integer() {
  _install(__qo_funcs(QO_FUNCS_INT));
  // Bitwise operators rank below equality, as in C, so a == b & c groups as (a == b) & c.
  binary("|", nullptr, true, 3, true);
  binary("^", nullptr, true, 4, true);
  binary("&", nullptr, true, 5, true);
  // Depends on the math group having been registered earlier; in the reverse order this priority
  // of 6 would be the one locked, level with equality and below sums.
  binary("/", nullptr, true, 6, true);
  binary("<<", nullptr, false, 8, true);
  binary(">>", nullptr, false, 8, true);
  unary("~", nullptr, true);
}

// The groups from here on install functions and define no operators, so they cannot compete with
// one another for a priority.
void QoEvaluator::register_functions_for_stream() { _install(__qo_funcs(QO_FUNCS_STREAM)); }
void QoEvaluator::register_functions_for_container() { _install(__qo_funcs(QO_FUNCS_CONTAINER)); }
void QoEvaluator::register_functions_for_buffer() { _install(__qo_funcs(QO_FUNCS_BUFFER)); }
void QoEvaluator::register_functions_for_directptr() { _install(__qo_funcs(QO_FUNCS_DIRECTPTR)); }
void QoEvaluator::register_functions_for_array() { _install(__qo_funcs(QO_FUNCS_ARRAY)); }
void QoEvaluator::register_functions_for_struct() { _install(__qo_funcs(QO_FUNCS_STRUCT)); }
void QoEvaluator::register_functions_for_parser() { _install(__qo_funcs(QO_FUNCS_PARSER)); }
