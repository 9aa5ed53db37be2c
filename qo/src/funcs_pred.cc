// The general group's predicates: kinds of values, numeric signs, lists,
// names, identity and structural equality, and the order of symbols. Each
// answers t or f and changes nothing.
#include <cstring>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/promise.h"
#include "qo/string.h"

namespace {

// Answers yes-or-no questions about values and names. Small tests on an element, a name or a
// strcmp result are handed as template arguments to wrappers, which check the count and, where it
// matters, the kind of the arguments before the test runs. The bool then goes through truth to
// become t or f. To add a predicate, write its test, instantiate the fitting wrapper and register
// that instance at the end. An argument of the wrong kind is an error, not f, except where a
// predicate takes any kind.
qo_element_t truth(bool b) { return b ? qo_element_t().t() : qo_element_t().f(); }

// ---- kinds: one argument of any kind

template <bool (*Test)(qo_element_t const&)>
qo_element_t _kind(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // The count comes first, as argv[0] may be read only when there is an argument.
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return truth(Test(argv[0]));
}

bool dynamicp(qo_element_t const& v) { return v.is_dynamic(); }
bool staticp(qo_element_t const& v) { return !v.is_dynamic(); }
// Whatever is not a cons cell is an atom, strings and other dynamic values included.
bool atomp(qo_element_t const& v) { return !v.is_cons(); }
bool consp(qo_element_t const& v) { return v.is_cons(); }
bool listp(qo_element_t const& v) { return v.is_a_list(); }
bool nullp(qo_element_t const& v) { return v.nullp(); }
// Exactly three values pass: nil, t and f. This is narrower than "true?", which asks how a value
// counts in a condition.
bool booleanp(qo_element_t const& v) { return v.nullp() || v.is_t() || v.is_f(); }
bool truep(qo_element_t const& v) { return v.truep(); }
bool falsep(qo_element_t const& v) { return v.falsep(); }
// The same test as falsep, apart so that "not" is a function of its own name.
bool notp(qo_element_t const& v) { return v.falsep(); }
bool tp(qo_element_t const& v) { return v.is_t(); }
// Asks for the value f itself, while falsep asks whether a value counts as false.
bool fp(qo_element_t const& v) { return v.is_f(); }
bool numberp(qo_element_t const& v) { return v.is_a_number(); }
bool integerp(qo_element_t const& v) { return v.is_integer(); }
bool floatp(qo_element_t const& v) { return v.is_floatnum(); }
bool symbolp(qo_element_t const& v) { return v.is_symbol(); }
bool keywordp(qo_element_t const& v) { return v.is_keyword(); }
bool functionp(qo_element_t const& v) { return v.is_a_function(); }
bool closurep(qo_element_t const& v) { return v.is_closure(); }
// The pointer is tested and not the text, so an empty string is still a string.
bool stringp(qo_element_t const& v) { return v.get_string() != nullptr; }
// Null for a value with no object behind it and for an object of another class. Both "promise?"
// and "forced?" rest on it, so they agree on what a promise is.
qo_promise_t* promise_of(qo_element_t const& v) {
  qo_base_t* o = v.get_dynamic();
  return o ? dynamic_cast<qo_promise_t*>(o) : nullptr;
}
bool promisep(qo_element_t const& v) { return promise_of(v) != nullptr; }

// ---- numbers: one argument; floats compare as ordered IEEE values, so -0.0
// is zero and a NaN is neither zero nor plus nor minus

qo_element_t _evenp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  // The low bit also serves negative integers in two's complement: -4 ends in 0 and is even.
  // Floats were refused above, even whole ones such as 2.0.
  return truth((argv[0].integer() & 1) == 0);
}

qo_element_t _oddp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  // A remainder would need care here, since -3 % 2 is -1 in C++; -3 & 1 is 1, so -3 is odd.
  return truth((argv[0].integer() & 1) != 0);
}

// The sign tests; Sign is -1, 0 or 1.
template <int Sign>
qo_element_t _sign(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_element_t const& v = argv[0];
  // Integers are tested as integers, with no detour through double.
  if (v.is_integer()) {
    long long n = v.integer();
    // Sign is fixed for each instance, so one comparison is left: for "minus?" Sign is -1 and -5
    // gives -5 < 0, hence t; for "plus?" 0 gives 0 > 0, hence f.
    return truth(Sign < 0 ? n < 0 : Sign > 0 ? n > 0 : n == 0);
  }
  if (v.is_floatnum()) {
    double x = v.floatnum();
    return truth(Sign < 0 ? x < 0.0 : Sign > 0 ? x > 0.0 : x == 0.0);
  }
  return qo_arg_error(ev, argv, 0, "a number");
}

// ---- lists and names: one argument

qo_element_t _endp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  // Without this check a value that is no list would have no cell and pass for an ended list
  // below.
  if (!argv[0].is_a_list()) return qo_arg_error(ev, argv, 0, "list");
  qo_cons_t* cell = argv[0].get_cons();
  // True for the empty list and for a last cell: (1) gives t, (1 2) gives f, and the dotted (1 .
  // 2) gives t because its cdr is no cons.
  return truth(!cell || !cell->part_cdr.is_cons());
}

qo_element_t _forcedp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_promise_t* promise = promise_of(argv[0]);
  // What is not a promise is an error, not f; a script unsure of its value can ask "promise?"
  // first.
  if (!promise) return qo_arg_error(ev, argv, 0, "qo_promise_t");
  return truth(promise->forced());
}

// Like _kind, but the test also gets the evaluator, as the answer depends on what that evaluator
// has defined and can change between calls.
template <bool (*Test)(QoEvaluatorBase*, char const*)>
qo_element_t _name(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  // The argument must be the name; a function object itself is refused.
  if (!argv[0].is_symbol()) return qo_arg_error(ev, argv, 0, "symbol");
  return truth(Test(ev, argv[0].symbol()));
}

// Goes by the truth of what fetch_function returns for the name, whereas function_namep puts the
// question to the evaluator directly.
bool fboundp(QoEvaluatorBase* ev, char const* name) { return ev->fetch_function(name).truep(); }
bool boundp(QoEvaluatorBase* ev, char const* name) { return ev->global_variable_bound(name); }
bool function_namep(QoEvaluatorBase* ev, char const* name) { return ev->is_function_name(name); }
bool macro_namep(QoEvaluatorBase* ev, char const* name) { return ev->is_macro_name(name); }

// ---- equality: two arguments of any kind

template <bool Structural, bool Negated>
qo_element_t _same(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  // Structural chooses at compile time between equal, which compares structure, and eq, which
  // compares identity.
  bool same = Structural ? argv[0].equal(argv[1]) : argv[0].eq(argv[1]);
  // On bools, != turns the answer round when Negated is true: same values give true != true, hence
  // f, and different ones false != true, hence t.
  return truth(same != Negated);
}

// ---- symbol order: two symbols, their names compared as unsigned bytes

template <bool (*Holds)(int)>
qo_element_t _symbol_order(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  // Both arguments are checked before either name is read, and the error points at the first that
  // is no symbol.
  for (int i = 0; i < 2; ++i)
    if (!argv[i].is_symbol()) return qo_arg_error(ev, argv, i, "symbol");
  // A prefix sorts before the longer name, so ab comes before abc, and in ASCII capitals sort
  // before small letters, so Z comes before a.
  return truth(Holds(std::strcmp(argv[0].symbol(), argv[1].symbol())));
}

// These four look at the sign alone, because strcmp promises no particular size for its result.
// For equal names it is 0, so at_most and at_least hold while below and above do not.
bool below(int c) { return c < 0; }
bool at_most(int c) { return c <= 0; }
bool above(int c) { return c > 0; }
bool at_least(int c) { return c >= 0; }

// Must stay above the registrations: within a file such objects are set up in order of definition,
// and those below use this reference.
std::list<func_register_t>& group = __qo_funcs(QO_FUNCS);

__func_register__ __fr__dynamicp("dynamic?", _kind<dynamicp>, group);
__func_register__ __fr__staticp("static?", _kind<staticp>, group);
__func_register__ __fr__atom("atom?", _kind<atomp>, group);
__func_register__ __fr__consp("cons?", _kind<consp>, group);
__func_register__ __fr__listp("list?", _kind<listp>, group);
__func_register__ __fr__null("null?", _kind<nullp>, group);
__func_register__ __fr__booleanp("boolean?", _kind<booleanp>, group);
__func_register__ __fr__truep("true?", _kind<truep>, group);
__func_register__ __fr__falsep("false?", _kind<falsep>, group);
__func_register__ __fr__not("not", _kind<notp>, group);
__func_register__ __fr__tp("t?", _kind<tp>, group);
__func_register__ __fr__fp("f?", _kind<fp>, group);
__func_register__ __fr__numberp("number?", _kind<numberp>, group);
__func_register__ __fr__integerp("integer?", _kind<integerp>, group);
__func_register__ __fr__floatp("float?", _kind<floatp>, group);
__func_register__ __fr__symbolp("symbol?", _kind<symbolp>, group);
__func_register__ __fr__keywordp("keyword?", _kind<keywordp>, group);
__func_register__ __fr__functionp("function?", _kind<functionp>, group);
__func_register__ __fr__closurep("closure?", _kind<closurep>, group);
__func_register__ __fr__stringp("string?", _kind<stringp>, group);
__func_register__ __fr__promisep("promise?", _kind<promisep>, group);
__func_register__ __fr__evenp("even?", _evenp, group);
__func_register__ __fr__oddp("odd?", _oddp, group);
// The template argument is the sign asked for: 0, then 1 for plus and -1 for minus.
__func_register__ __fr__zerop("zero?", _sign<0>, group);
__func_register__ __fr__plusp("plus?", _sign<1>, group);
__func_register__ __fr__minusp("minus?", _sign<-1>, group);
__func_register__ __fr__endp("end?", _endp, group);
__func_register__ __fr__fboundp("fbound?", _name<fboundp>, group);
__func_register__ __fr__boundp("bound?", _name<boundp>, group);
__func_register__ __fr__function_namep("function-name?", _name<function_namep>, group);
__func_register__ __fr__macro_namep("macro-name?", _name<macro_namep>, group);
__func_register__ __fr__forcedp("forced?", _forcedp, group);
// The first flag asks for structural comparison, the second for the negated answer, so each "not-"
// name differs from its partner in the second flag alone.
__func_register__ __fr__eql("eq?", _same<false, false>, group);
__func_register__ __fr__not_eql("not-eq?", _same<false, true>, group);
__func_register__ __fr__equal("equal?", _same<true, false>, group);
__func_register__ __fr__not_equal("not-equal?", _same<true, true>, group);
__func_register__ __fr__symbol_lt("symbol<", _symbol_order<below>, group);
__func_register__ __fr__symbol_le("symbol<=", _symbol_order<at_most>, group);
__func_register__ __fr__symbol_gt("symbol>", _symbol_order<above>, group);
__func_register__ __fr__symbol_ge("symbol>=", _symbol_order<at_least>, group);

}  // namespace
