// The special-form table and the forms for quoting, truth and branching,
// sequencing, assignment, evaluation of computed code, function lookup,
// variable places, supplied-parameter tests, unique names and the current
// function. Every handler receives its argument forms unevaluated, as the
// fixing pass left them, and pushes exactly one value.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "call.h"
#include "eval_forms.h"
#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/symbol.h"

namespace {

qo_element_t object(qo_base_t* o) { return qo_element_t().set_dynamic(o); }

// A writable pointer to a variable: the variable owns the place, so the
// pointer keeps it alive and out of the environment's recycling.
qo_element_t pointer_to(qo_var_t* var) { return qo_element_t().pointer(&var->value, var, true); }

// The number of argument cells, counting no further than limit.
int count(qo_cons_t* args, int limit) {
  // Callers pass one more than the most they accept: "if" takes up to 3 operands and asks with a
  // limit of 4, so a result of 4 means too many. The limit also ends the walk on a circular list.
  int n = 0;
  for (; args && n < limit; args = args->next_cons()) ++n;
  return n;
}

}  // namespace

void QoEvaluatorBase::Forms::_register_special_forms(QoEvaluatorBase* ev) {
  static struct {
    char const* name;
    special_func_t handler;
  } const forms[] = {
      {"variable", &Forms::_special_variable},
      {"delay", &Forms::_special_delay},
      {"defvar", &Forms::_special_defvar},
      {"defconst", &Forms::_special_defconst},
      {"scope'", &Forms::_special_scope2},
      {"scope", &Forms::_special_scope},
      {"dynamic-let", &Forms::_special_dynamic_let},
      {"import-let", &Forms::_special_import_let},
      {"let", &Forms::_special_let},
      {"let*", &Forms::_special_let2},
      {"export-let", &Forms::_special_export_let},
      {"export-let*", &Forms::_special_export_let2},
      {"blind-let", &Forms::_special_blind_let},
      {"blind-let*", &Forms::_special_blind_let2},
      {"fetch", &Forms::_special_fetch},
      {"got?", &Forms::_special_gotp},
      {"_sys::eval", &Forms::_special_eval},
      {"setq", &Forms::_special_setq},
      {"if", &Forms::_special_if},
      {"if-tail-end", &Forms::_special_if_tail_end},
      {"and", &Forms::_special_and},
      {"or", &Forms::_special_or},
      {"progn", &Forms::_special_progn},
      {"cond", &Forms::_special_cond},
      {"quote", &Forms::_special_quote},
      {"addr", &Forms::_special_addr},
      {"function", &Forms::_special_function},
      {"?", &Forms::_special_question},
      {"unique", &Forms::_special_unique},
      {"lambda", &Forms::_special_lambda},
      {"list-bind", &Forms::_special_list_bind},
      {"register-macro", &Forms::_special_register_macro},
      {"define-symbol-macro", &Forms::_special_define_symbol_macro},
      {"macrocall", &Forms::_special_macrocall},
      {"values::bind", &Forms::_special_values_bind},
      {"values::multiple?", &Forms::_special_values_multiple},
      {"values::capture", &Forms::_special_values_capture},
      {"values::list", &Forms::_special_values_list},
  };
  // The map is keyed by interned pointers, so the names are interned here; a raw literal would not
  // match the symbols found in code.
  for (auto const& form : forms) ev->special_func_map[qo_symbol_get(form.name)] = form.handler;
}

// Returns a list of (name . kind) pairs, the special forms first and then the functions. A name in
// both tables appears twice, and a function entry with neither a closure nor a built-in function
// is left out.
qo_element_t QoEvaluatorBase::current_operators() {
  QoSmartPointer<qo_cons_t> list;  // counted while it grows
  qo_cons_t* last = nullptr;
  auto add = [&](char const* name, char const* kind) {
    qo_cons_t* cell = new qo_cons_t(
        object(new qo_cons_t(qo_element_t().symbol(name), qo_element_t().symbol(kind))));
    // Cells are added at the tail through last, which keeps the order of the tables without
    // walking the list again for each name.
    if (last)
      last->part_cdr.set_dynamic(cell);
    else
      list = cell;
    last = cell;
  };
  for (auto const& [name, handler] : special_func_map) add(name, SYM_SPECIAL);
  for (auto const& [name, entry] : functions) {
    if (entry.closure())
      add(name, SYM_LISP);
    else if (entry.builtin_func())
      add(name, SYM_NATIVE);
  }
  return list ? object(list) : qo_element_t();
}

// ---- shared pieces

bool QoEvaluatorBase::Forms::_progn(QoEvaluatorBase* ev, qo_cons_t* forms, bool tail_end) {
  // An empty body still has to leave one value, so it gives nil. "cond" depends on this for a
  // clause that has just a test.
  if (!forms) {
    ev->stack.push_nil();
    return true;
  }
  for (qo_cons_t* cell = forms;; cell = cell->next_cons()) {
    // Only the last form may be in tail position; the values of the earlier ones are popped. When
    // a form fails, its none stays on the stack as the one value that the caller expects.
    bool last = cell->next_cons() == nullptr;
    if (!ev->_eval(cell->part_car, last && tail_end)) return false;
    if (last) return true;
    ev->stack.pop();
  }
}

// Null means that the place has not been resolved to a variable, not that something failed: no
// error is raised and nothing is pushed. Callers go on to a lookup by name or report the error
// themselves.
qo_var_t* QoEvaluatorBase::Forms::_resolved_variable(QoEvaluatorBase* ev, qo_element_t& place) {
  if (place.is_var()) return place.var();
  if (place.is_localvar()) return ev->get_environ()->get_local_var(place.localvar_index());
  return nullptr;
}

// Replaces the symbol in the code by the variable itself, so the next run of the same code skips
// the lookup. The name has to be saved first, because set_dynamic overwrites the element it is
// read from.
void QoEvaluatorBase::Forms::_resolve(qo_element_t& symbol, qo_var_t* var) {
  var->name = symbol.symbol();
  symbol.set_dynamic(var);
}

// Finds the variable for an assignment, trying the resolved forms before a lookup by name. On null
// the error has already been raised, so callers just return false.
qo_var_t* QoEvaluatorBase::Forms::_place_variable(QoEvaluatorBase* ev, qo_element_t& place) {
  if (qo_var_t* var = _resolved_variable(ev, place)) return var;
  if (!place.is_symbol()) {
    ev->error(true, "%s is not a variable", qo_show_code(place).c_str());
    return nullptr;
  }
  char const* name = place.symbol();
  qo_var_t* var = ev->get_environ()->fetch_dynamic_var(name);
  if (!var) {
    ev->error(true, "%s is not a bound variable name", name);
    return nullptr;
  }
  // A name such as *depth* stays a symbol and is looked up on each run, so it follows the binding
  // in force at that moment. A name such as depth is resolved once and stays tied to the variable
  // found.
  if (name[0] != '*') _resolve(place, var);
  return var;
}

// ---- quoting and function lookup

// Fixed code never reaches here: the fixing pass turns (quote x) into x and
// refuses every other shape.
bool QoEvaluatorBase::Forms::_special_quote(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  if (args && args->next_cons()) return ev->error(true, "quote: operand required");
  ev->stack.push(args ? args->part_car : qo_element_t());
  return true;
}

// The operand takes three shapes: a function entry stored by an earlier run, a resolved variable,
// or a symbol. The symbol case looks the entry up and writes it into the code, so later runs take
// the first branch.
bool QoEvaluatorBase::Forms::_special_function(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "function");
  if (!args) return ev->error(true, "wrong number of arguments %d", 0);
  qo_element_t& name = args->part_car;
  qo_element_t fn;
  if (name.is_voidptr()) {
    func_t* entry = Calls::_entry_here(ev, static_cast<func_t*>(name.voidptr()));
    // The test is repeated for a stored entry because the name may have lost its function since
    // the entry was written into the code.
    if (!entry->fboundp())
      return ev->error(true, "function %s was not found", entry->function_symbol);
    fn = entry->get_value();
  } else if (qo_var_t* var = _resolved_variable(ev, name)) {
    fn = var->get();
  } else if (name.is_symbol()) {
    func_t* entry = ev->fetch_func(name.symbol());
    if (!entry) return ev->error(true, "function %s was not found", name.symbol());
    name.voidptr(entry);  // later rebindings of the name are seen
    fn = entry->get_value();
  } else {
    return ev->error(true, "%s is not a symbol", qo_show_code(name).c_str());
  }
  // A variable can hold any value, so what was found is checked here before it is pushed as a
  // function.
  if (!fn.is_a_function()) return ev->error(true, "%s is not a function", fn.show(false).c_str());
  ev->stack.push(fn);
  return true;
}

// ---- truth, branching and sequencing

bool QoEvaluatorBase::Forms::_special_if(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "if");
  int n = count(args, 4);
  if (n < 2 || n > 3) return ev->error(true, "if error\n");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_cons_t* then = args->next_cons();
  // The test value is popped before a branch runs, so the branch's value is the one result. The
  // branches inherit the tail position; the test does not, since its value is still needed here.
  if (ev->stack.pop().truep()) return ev->_eval(then->part_car, tail_end);
  if (qo_cons_t* otherwise = then->next_cons()) return ev->_eval(otherwise->part_car, tail_end);
  ev->stack.push_nil();
  return true;
}

bool QoEvaluatorBase::Forms::_special_if_tail_end(QoEvaluatorBase* ev, qo_cons_t* args,
                                                  bool tail_end) {
  __condition_pusher__ condition(ev, "if-tail-end");
  int n = count(args, 3);
  if (n < 1 || n > 2) return ev->error(true, "if-tail-end error\n");
  // No test is evaluated: the choice depends on where the form itself stands. In tail position the
  // first operand runs, elsewhere the second, or nil is given when there is none.
  if (tail_end) return ev->_eval(args->part_car, true);
  if (qo_cons_t* otherwise = args->next_cons()) return ev->_eval(otherwise->part_car, false);
  ev->stack.push_nil();
  return true;
}

bool QoEvaluatorBase::Forms::_special_and(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "and");
  if (!args) {
    ev->stack.push_t();
    return true;
  }
  for (qo_cons_t* cell = args;; cell = cell->next_cons()) {
    if (!ev->_eval(cell->part_car, false)) return false;
    // The deciding value is looked at but left on the stack, where it becomes the result. With
    // operands giving 1, false and 2, the 1 is popped, the false stays and the third operand is
    // not evaluated.
    if (!cell->next_cons() || ev->stack.peep()->falsep()) return true;
    ev->stack.pop();
  }
}

bool QoEvaluatorBase::Forms::_special_or(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "or");
  if (!args) {
    ev->stack.push_nil();
    return true;
  }
  for (qo_cons_t* cell = args;; cell = cell->next_cons()) {
    if (!ev->_eval(cell->part_car, false)) return false;
    // Mirrors "and": operands giving false, 5 and 7 leave 5 and skip the last. If none is true,
    // the value of the last operand is the result.
    if (!cell->next_cons() || ev->stack.peep()->truep()) return true;
    ev->stack.pop();
  }
}

bool QoEvaluatorBase::Forms::_special_progn(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "progn");
  return _progn(ev, args, tail_end);
}

bool QoEvaluatorBase::Forms::_special_cond(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "cond");
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    qo_cons_t* clause = cell->part_car.get_cons();
    // Clauses are checked as they are reached, so a malformed one after the chosen clause raises
    // no error.
    if (!clause) return ev->error(true, "not a list\n");
    if (!ev->_eval(clause->part_car, false)) return false;
    if (ev->stack.pop().falsep()) continue;
    // A clause with a test and no body gives nil, not the value of the test, because the test
    // value has been popped and _progn gets no forms.
    return _progn(ev, clause->next_cons(), tail_end);
  }
  ev->stack.push_nil();
  return true;
}

// ---- assignment and variable places

bool QoEvaluatorBase::Forms::_special_setq(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "setq");
  if (!args) {
    ev->stack.push_nil();
    return true;
  }
  // The usual single pair is told without a walk of the whole list.
  qo_cons_t* second = args->next_cons();
  bool one_pair = second && !second->next_cons();
  // The count is checked before the first assignment, so an odd list changes nothing. It also
  // guarantees that the loop below finds a value cell after each place. A single operand has no
  // second cell, gets length 1 and fails here.
  if (!one_pair && args->length() % 2 != 0)
    return ev->error(true, "number of arguments must be even");
  for (qo_cons_t* place = args; place;) {
    qo_cons_t* value = place->next_cons();
    // A resolved local, the usual place, is found here without a call.
    qo_element_t& target = place->part_car;
    qo_var_t* local =
        target.is_localvar() ? ev->get_environ()->get_local_var(target.localvar_index()) : nullptr;
    // The place is settled before the value form runs: an unbound name fails without running it,
    // and a binding made by the value form does not redirect the assignment. The guarded pointer
    // holds the variable meanwhile, since that code may let go of it.
    QoSmartGuardedPointer<qo_var_t> var(local ? local : _place_variable(ev, target));
    if (!var) return false;
    if (!ev->_eval(value->part_car, false)) return false;
    // The value is read without popping, so that of the last pair remains as the result of the
    // form. Earlier ones are popped below once another pair is known to follow.
    var->set(*ev->stack.peep());
    place = value->next_cons();
    if (place) ev->stack.pop();
  }
  return true;
}

// Pushes the variable object itself rather than its value. As with setq, a plain symbol operand is
// replaced in the code by the variable found.
bool QoEvaluatorBase::Forms::_special_variable(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "variable");
  if (!args) return ev->error(true, "too few arg");
  qo_var_t* var = _place_variable(ev, args->part_car);
  if (!var) return false;
  ev->stack.push_dynamic(var);
  return true;
}

bool QoEvaluatorBase::Forms::_special_addr(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  if (!args) return ev->error(true, "too few arg");
  if (args->next_cons()) return ev->error(true, "too many arg");
  qo_element_t& place = args->part_car;
  qo_var_t* var = _resolved_variable(ev, place);
  // A bare symbol here means the global variable, where setq would take the dynamic binding, and
  // the code is not rewritten.
  if (!var && place.is_symbol()) var = ev->get_environ()->fetch_global_var(place.symbol());
  if (!var) return ev->error(true, "%s is not a variable", qo_show_code(place).c_str());
  ev->stack.push(pointer_to(var));
  return true;
}

// Like "addr" but with a computed name, searched among the local variables at run time. An unknown
// name gives nil instead of an error, so callers can test for it.
bool QoEvaluatorBase::Forms::_special_fetch(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  if (!args) return ev->error(true, "too fer arg");
  if (args->next_cons()) return ev->error(true, "too many arg");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t name = ev->stack.pop();
  if (!name.is_symbol()) return ev->error(true, "%s is not a symbol", qo_show_code(name).c_str());
  qo_var_t* var = ev->get_environ()->fetch_local_var(name.symbol(), nullptr, nullptr);
  ev->stack.push(var ? pointer_to(var) : qo_element_t());
  return true;
}

// ---- evaluation of computed code

bool QoEvaluatorBase::Forms::_special_eval(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "_sys::eval");
  qo_element_t result;
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    // Each operand is evaluated twice: once to get the code, then that code itself. Only the code
    // from the last operand may run in tail position, and its value is the one pushed.
    bool last = cell->next_cons() == nullptr;
    result.nil();  // an earlier value: no collection would see it here
    if (!ev->_eval(cell->part_car, false)) return false;
    qo_element_t code = ev->stack.pop();
    if (!ev->evaluate(code, false, &result, last && tail_end)) {
      // evaluate hands its value back through result and not on the stack, so the none for a
      // failure is pushed here. A failure of _eval above has already left its own.
      ev->stack.push_failure();
      return false;
    }
  }
  ev->stack.push(result);
  return true;
}

// ---- parameters, unique names and the current function

bool QoEvaluatorBase::Forms::_special_gotp(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  // Gives the number of supplied parameters, or false when there are none, and the number of
  // missing ones as an extra value. Two supplied out of three give 2 with the extra value 1; none
  // out of three gives false with 3.
  int got = 0;
  int missing = 0;
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    qo_var_t* var = _resolved_variable(ev, cell->part_car);
    if (!var) return ev->error(true, "not a lambda-list parameter");
    if (var->__gotp())
      ++got;
    else
      ++missing;
  }
  ev->stack.clear_aux_values();
  ev->stack.aux_value_push(qo_element_t().integer(missing));
  ev->stack.push(got ? qo_element_t().integer(got) : qo_element_t().f());
  return true;
}

// The symbol is built from the address of the current function and the given name, so repeated
// calls in one function give the same symbol, while two functions living at once get different
// ones. With the name tmp and an address printed as 0x1000 it is ;0x1000tmp.
bool QoEvaluatorBase::Forms::_special_unique(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "unique");
  if (!args) return ev->error(true, "too few args");
  qo_element_t const& name = args->part_car;
  if (!name.is_symbol()) return ev->error(true, "%s is not a symbol", qo_show_code(name).c_str());
  qo_element_t fn = ev->get_environ()->backtrace(0);
  // A built-in is a bare function pointer with no object behind it, so its address comes from a
  // different accessor than that of a closure.
  void const* address =
      fn.is_sysfunc() ? reinterpret_cast<void const*>(fn.sysfunc()) : fn.get_dynamic();
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, ";%p", address);
  ev->stack.push(
      qo_element_t().symbol(qo_symbol_get((prefix + std::string(name.symbol())).c_str())));
  return true;
}

// Without an operand gives the current function. An integer selects a caller by depth, its sign
// ignored; a function gives itself and false gives nil.
bool QoEvaluatorBase::Forms::_special_question(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "unique");
  Environment* env = ev->get_environ();
  if (!args) {
    ev->stack.push(env->backtrace(0));
    return true;
  }
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t v = ev->stack.pop();
  if (v.is_integer()) {
    // Held in a wider type because the smallest 32-bit integer has no positive 32-bit counterpart:
    // -2147483648 becomes 2147483648, which is above INT_MAX and so gives an empty result instead
    // of a depth.
    long long n = static_cast<int32_t>(v.integer());
    if (n < 0) n = -n;
    ev->stack.push(n > INT_MAX ? qo_element_t() : env->backtrace(static_cast<int>(n)));
  } else if (v.is_a_function()) {
    ev->stack.push(v);
  } else if (v.falsep()) {
    ev->stack.push_nil();
  } else {
    return ev->error(true, "invalid parameter");
  }
  return true;
}
