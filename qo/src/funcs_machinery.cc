// The general group's windows on the evaluator and on values: the operator
// table, lazy definition, infix operator definitions, type chains, sizes,
// printed forms and hash values.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/lambdalist.h"
#include "qo/string.h"

namespace {

// Lets scripts reach into the evaluator and into single values. The built-ins check what they are
// given, then pass it to the evaluator or to a method of the value and wrap the answer as an
// element, with truth turning a C++ bool into t or f. The exception is "ll", which parses a lambda
// list and prints the resulting chain itself. The objects at the end tie script names to the
// functions while the program's static data is set up, before a script can call them.
qo_element_t truth(bool b) { return b ? qo_element_t().t() : qo_element_t().f(); }

// ---- the evaluator

qo_element_t _expand(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return ev->expand(argv[0]);
}

qo_element_t _current_operators(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  if (argc != 0) return qo_argc_error(ev, argc, 0);
  return ev->current_operators();
}

qo_element_t _allow_lazy_definition(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc > 1) return qo_argc_error(ev, argc, 0);
  // With no argument the answer is taken as true; the test of argc comes first, so argv[0] is read
  // only when it exists.
  return truth(ev->allow_lazy_definition(argc == 0 || argv[0].truep()));
}

// The script's order differs from that of ev->binary: two flags, the priority, the symbol, then an
// optional second symbol. The first flag is passed last and the second in the middle, so a change
// to either order must be made on both sides.
qo_element_t _binary(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 4) return qo_argc_error(ev, argc, 4);
  if (!argv[2].is_integer()) return qo_arg_error(ev, argv, 2, "integer");
  if (!argv[3].is_symbol()) return qo_arg_error(ev, argv, 3, "symbol");
  if (argc > 4 && !argv[4].is_symbol()) return qo_arg_error(ev, argv, 4, "symbol");
  // Keeps the low 32 bits of the 64-bit integer: -1 stays -1, while 4294967297 becomes 1.
  auto priority = static_cast<int32_t>(static_cast<uint32_t>(argv[2].integer()));
  // A null pointer tells the evaluator that no second symbol was given.
  return truth(ev->binary(argv[3].symbol(), argc > 4 ? argv[4].symbol() : nullptr,
                          argv[1].truep(), priority, argv[0].truep()));
}

// Laid out like _binary, but with one flag and no priority: the flag, the symbol, then an optional
// second symbol.
qo_element_t _unary(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 2) return qo_argc_error(ev, argc, 2);
  if (!argv[1].is_symbol()) return qo_arg_error(ev, argv, 1, "symbol");
  if (argc > 2 && !argv[2].is_symbol()) return qo_arg_error(ev, argv, 2, "symbol");
  return truth(
      ev->unary(argv[1].symbol(), argc > 2 ? argv[2].symbol() : nullptr, argv[0].truep()));
}

// Prints a parsed lambda list on standard output, e.g. [a (opt:b=1) (rest:r) ].
void show_lambdalist(llstruct_t const* entry) {
  std::printf("[");
  for (; entry; entry = entry->next_struc) {
    // The mark is a prefix, so a repeated name a prints as "dup:a ".
    if (entry->variable_already_exists) std::printf("dup:");
    switch (entry->type) {
      case llstruct_t::REGULAR: std::printf("%s ", entry->var_sym); break;
      // The inner list prints its own brackets and no space after them, so a, a nested b and then
      // c give [a [b ]c ].
      case llstruct_t::NESTED: show_lambdalist(entry->nested); break;
      case llstruct_t::REST: std::printf("(rest:%s) ", entry->var_sym); break;
      case llstruct_t::AUX:
        std::printf("(aux:%s=%s) ", entry->var_sym, entry->expr.show(false).c_str());
        break;
      case llstruct_t::OPTIONAL:
        std::printf("(opt:%s=%s) ", entry->var_sym, entry->expr.show(false).c_str());
        break;
      case llstruct_t::KEY:
        std::printf("(key:%s=%s) ", entry->var_sym, entry->expr.show(false).c_str());
        break;
      default: std::printf("(UNKNOWN)");
    }
  }
  std::printf("]");
  // Pushes the text out of stdio's buffer at once; a nested list does so too when its bracket
  // closes.
  std::fflush(stdout);
}

qo_element_t _ll(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_cons_t* list = argv[0].get_cons();
  if (!list) return qo_arg_error(ev, argv, 0, "list");
  // The unique_ptr owns the head of the chain and deletes it on both ways out; show_lambdalist
  // merely borrows it.
  std::unique_ptr<llstruct_t> chain(parse_lambdalist(list, nullptr));
  if (!chain) {
    std::printf("PARSE ERROR\n");
    std::fflush(stdout);
    // A list that does not parse is no script error: the message goes to standard output and the
    // call answers nil, where a good list answers t.
    return qo_element_t();
  }
  show_lambdalist(chain.get());
  return qo_element_t().t();
}

// ---- values

qo_element_t _type_cons(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  return argv[0].type_cons();
}

// Reads no argument and checks no count, since the size of an element is the same whatever it
// holds.
qo_element_t _size_of_static(int, qo_element_t*, QoEvaluatorBase*, bool) {
  return qo_element_t().integer(sizeof(qo_element_t));
}

qo_element_t _size_of_dynamic(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_base_t* o = argv[0].get_dynamic();
  // A value without an object behind it has no dynamic size, so it is refused rather than answered
  // with 0.
  if (!o) return qo_arg_error(ev, argv, 0, "qo_base_t");
  return qo_element_t().integer(static_cast<uint32_t>(o->get_object_size()));
}

// The flag is a template argument because the signature shared by the built-ins has no place for
// it; "show" and "show*" are its two instances.
template <bool Exact>
qo_element_t _show(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return qo_element_t().set_dynamic(new qo_string_t(argv[0].show(Exact).c_str(), true));
}

// The two instances keep the hash for eq apart from the hash for equal, so a table must use the
// one that matches its test.
template <bool ForEq>
qo_element_t _hash(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return qo_element_t().integer(ForEq ? argv[0].hashval_for_eq(0) : argv[0].hashval_for_equal(0));
}

// A constant is ready before any of the registrations below run; those run from top to bottom.
constexpr qo_builtin_group_t group = QO_FUNCS;
__func_register__ __fr__expand("expand", _expand, __qo_funcs(group));
__func_register__ __fr__current_operators("current-operators", _current_operators,
                                          __qo_funcs(group));
__func_register__ __fr__allow_lazy_definition("allow-lazy-definition", _allow_lazy_definition,
                                              __qo_funcs(group));
__func_register__ __fr__binary("_sys::binary", _binary, __qo_funcs(group));
__func_register__ __fr__unary("_sys::unary", _unary, __qo_funcs(group));
__func_register__ __fr__ll("ll", _ll, __qo_funcs(group));
__func_register__ __fr__type_cons("type-cons", _type_cons, __qo_funcs(group));
__func_register__ __fr__size_of_static("size-of-static", _size_of_static, __qo_funcs(group));
__func_register__ __fr__size_of_dynamic("size-of-dynamic", _size_of_dynamic, __qo_funcs(group));
__func_register__ __fr__show("show", _show<false>, __qo_funcs(group));
__func_register__ __fr__show_exact("show*", _show<true>, __qo_funcs(group));
__func_register__ __fr__hash_for_eq("_sys::hash_for_eq", _hash<true>, __qo_funcs(group));
__func_register__ __fr__hash_for_equal("_sys::hash_for_equal", _hash<false>, __qo_funcs(group));

}  // namespace
