// The general group's built-ins on names, function cells and types: interning
// and naming, binding and reading a name's function (with the accessor mode
// on its cell), indirect calls, and the type chain of a value.
#include <climits>

#include "qo/accessor.h"
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/list_walk.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {

qo_element_t truth(bool b) { return b ? qo_element_t().t() : qo_element_t().f(); }

// Two kinds of nil count as a request to unbind; both ways of writing a cell below test for it
// before they check for a function.
bool unbinds(qo_element_t const& v) { return v.nullp() || v.is_scheme_nil(); }

// ---- names

qo_element_t _intern(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // Only a missing argument is refused here; arguments after the first are ignored.
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  qo_string_t* s = argv[0].get_string();
  if (!s) return qo_arg_error(ev, argv, 0, "qo_string_t");
  return qo_element_t().symbol(qo_symbol_get(s->c_str()));
}

qo_element_t _symbol_name(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_symbol()) return qo_arg_error(ev, argv, 0, "symbol");
  return qo_element_t().set_dynamic(new qo_string_t(argv[0].symbol(), true));
}

// ---- function cells

qo_element_t _bind_function(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_symbol()) return qo_arg_error(ev, argv, 0, "symbol");
  // Any function is accepted here, built-in ones included, whereas the place below stores only
  // closures.
  if (!unbinds(argv[1]) && !argv[1].is_a_function()) return qo_arg_error(ev, argv, 1, "a function");
  qo_element_t value = argv[1];
  ev->bind_function(argv[0].symbol(), value);
  return value;
}

// A name's function cell as a place: it reads as the function (nil when
// there is none) and stores only a closure, or nil to unbind.
class function_cell_place_t final : public qo_place_t {
 public:
  // The name and the evaluator are borrowed, so a place must not outlive them; _symbol_function
  // keeps it on the stack for a single accessor call.
  function_cell_place_t(char const* name, QoEvaluatorBase* ev) : name(name), ev(ev) {}
  qo_element_t get() const override {
    qo_element_t fn = ev->symbol_function(name);
    return fn.is_none() ? qo_element_t() : fn;
  }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase*) override {
    // Either kind of nil reaches the cell as a default element.
    if (unbinds(v)) {
      ev->bind_function(name, qo_element_t());
      return qo_element_t();
    }
    if (!v.is_closure()) return ev->return_error("%s is not a function", v.show(false).c_str());
    // The copy holds its own reference to the closure while the cell is rewritten, and it is also
    // the result.
    qo_element_t keep = v;
    ev->bind_function(name, keep);
    return keep;
  }

 private:
  char const* name;
  QoEvaluatorBase* ev;
};

// With the name alone an unbound cell is an error; with a mode the read goes through the place,
// which gives nil instead.
qo_element_t _symbol_function(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_symbol()) return qo_arg_error(ev, argv, 0, "symbol");
  char const* name = argv[0].symbol();
  if (argc == 1) {
    qo_element_t fn = ev->symbol_function(name);
    if (fn.is_none()) return ev->return_error("undefined function %s", name);
    return fn;
  }
  // A function cell has no address.
  if (argc == 2 && argv[1].is_keyword() && argv[1].keyword() == KEY_ACCESS_TO_ADDRESS)
    return qo_element_t();
  function_cell_place_t place(name, ev);
  // The name is dropped from the arguments, so three arguments here leave two for the accessor:
  // the mode and its operand.
  return qo_accessor_mode(place, true, argc - 1, argv + 1, ev, nullptr, nullptr);
}

// ---- calling

qo_element_t _funcall(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  // Counted here: the call may drop the only other reference.
  qo_element_t fn = argv[0];
  if (fn.is_symbol()) {
    // A symbol is resolved at call time, so rebinding the name affects the next call.
    fn = ev->fetch_function(fn.symbol());
    if (fn.nullp()) return ev->return_error("undefined function %s", argv[0].symbol());
  }
  if (!fn.is_a_function()) {
    // The error call takes an array and an index; this one-element array makes it show the
    // resolved value, since argv[0] may still be the symbol.
    qo_element_t shown[1] = {fn};
    return qo_arg_error(ev, shown, 0, "a function");
  }
  if (!tail_end) return ev->funcall(fn, argc - 1, argv + 1, true);
  // Room is checked before the first push, so a refused call leaves no stray arguments on the
  // stack.
  if (!ev->stack.room(argc - 1)) return ev->return_error("value stack overflow");
  for (int i = 1; i < argc; ++i) ev->set_argument(argv[i]);
  // The two counts differ: for a function with two arguments, argc is 3, this call's own count,
  // and 2 is the number just pushed.
  return ev->tail_end_funcall(true, argc, fn, argc - 1);
}

// Spreads the last argument, a list, after the ones before it. Unlike funcall it looks up no
// symbol: the first argument must already be a function.
qo_element_t _apply(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end) {
  if (argc < 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_a_function()) return qo_arg_error(ev, argv, 0, "a function");
  qo_element_t list = argv[argc - 1];
  if (!list.is_a_list()) return qo_arg_error(ev, argv, argc - 1, "list");
  qo_cons_t* first = list.get_cons();
  // An empty list has no first cell and counts as 0. A negative length ends the call with none
  // before anything is pushed.
  int cells = first ? qo_walk_length(ev, first, false) : 0;
  if (cells < 0) return qo_element_t().none();
  qo_element_t fn = argv[0];
  // With nothing but the list to pass, and outside tail position, the list is handed over whole
  // and not pushed cell by cell.
  if (argc == 2 && !tail_end) return ev->funcall(fn, QoSmartGuardedPointer<qo_cons_t>(first), true);
  // Leaves out the function and the list itself: a function, 1, 2 and the list (3 4) give argc 4
  // and 2 cells, so 4 values are pushed.
  int pushed = argc - 2 + cells;
  if (!ev->stack.room(pushed)) return ev->return_error("value stack overflow");
  for (int i = 1; i < argc - 1; ++i) ev->set_argument(argv[i]);
  qo_cons_t* cell = first;
  // The length measured above bounds the walk, so a null first cell is never read.
  for (int i = 0; i < cells; ++i, cell = cell->next_cons()) ev->set_argument(cell->part_car);
  return ev->tail_end_funcall(tail_end, argc, fn, pushed);
}

// ---- types

qo_element_t _type_of(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1 || argc > 2) return qo_argc_error(ev, argc, 1);
  long long n = 0;
  if (argc == 2) {
    if (!argv[1].is_integer()) return qo_arg_error(ev, argv, 1, "integer");
    n = argv[1].integer();
    // Narrowing first could turn a huge index into a valid one: 4294967296 would become 0. Such an
    // index answers nil, as does one for which type_of has no name.
    if (n < INT_MIN || n > INT_MAX) return qo_element_t();
  }
  char const* name = argv[0].type_of(static_cast<int>(n));
  return name ? qo_element_t().symbol(name) : qo_element_t();
}

qo_element_t _type_comp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  if (!argv[1].is_symbol()) return qo_arg_error(ev, argv, 1, "symbol");
  return truth(argv[0].type_comp(argv[1].symbol()));
}

// The objects below register their functions as they are constructed, during static
// initialisation; a constant group needs no initialisation of its own before them.
constexpr qo_builtin_group_t group = QO_FUNCS;
__func_register__ __fr__intern("intern", _intern, __qo_funcs(group));
__func_register__ __fr__symbol_name("symbol-name", _symbol_name, __qo_funcs(group));
__func_register__ __fr__bind_function("bind-function", _bind_function, __qo_funcs(group));
__func_register__ __fr__symbol_function("symbol-function", _symbol_function, __qo_funcs(group));
__func_register__ __fr__funcall("funcall", _funcall, __qo_funcs(group));
__func_register__ __fr__apply("apply", _apply, __qo_funcs(group));
__func_register__ __fr__type_of("type-of", _type_of, __qo_funcs(group));
__func_register__ __fr__type_comp("type-comp", _type_comp, __qo_funcs(group));

}  // namespace
