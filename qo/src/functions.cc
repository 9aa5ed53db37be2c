// The function table and the names of the built-ins.
#include "call.h"
#include "qo/eval.h"
#include "qo/symbol.h"

using func_t = QoEvaluatorBase::func_t;

namespace {

// The one test of what counts as a function, shared by fboundp() and bind_function().
bool holds_function(qo_element_t const& v) {
  return v.is_sysfunc() || v.is_closure() || v.is_method_closure();
}

}  // namespace

void func_t::bind_builtin_func(qo_sysfunc_t f) {
  if (!var) var = new qo_var_t;
  var->set_force(qo_element_t().sysfunc(f));
}

// A null closure stores a default element. The cell stays, but fboundp() then answers false.
void func_t::bind_closure(qo_closure_t* c) {
  if (!var) var = new qo_var_t;
  qo_element_t v;
  if (c) v.set_dynamic(c);
  var->set_force(v);
}

qo_sysfunc_t func_t::builtin_func() const { return var ? var->get().get_sysfunc() : nullptr; }

qo_closure_t* func_t::closure() const { return var ? var->get().get_closure() : nullptr; }

qo_method_closure_t* func_t::method_closure() const {
  return var ? var->get().get_method_closure() : nullptr;
}

// Having a cell is not enough: get_func() can make one that holds no function yet.
bool func_t::fboundp() const { return var && holds_function(var->get()); }

qo_element_t func_t::get_value() const { return var ? var->get() : qo_element_t(); }

// Both maps are keyed by the C++ function, so binding one function under two names leaves it
// reporting the later name. sysfunc_map points into the function table, whose entries must
// therefore stay where they are.
void QoEvaluatorBase::set_builtin_function(char const* name, qo_sysfunc_t f) {
  char const* sym = qo_symbol_get(name);
  func_t* entry = get_func(sym, false);
  entry->bind_builtin_func(f);
  voidptr_to_functionsymbol_map[f] = sym;
  sysfunc_map[f] = entry;
}

// Looks up without adding an entry, unlike get_func(). An entry that holds no function counts as
// absent.
func_t* QoEvaluatorBase::fetch_func(char const* name) {
  auto it = functions.find(name);
  return it != functions.end() && it->second.fboundp() ? &it->second : nullptr;
}

// An entry without a variable is looked up again by its symbol in the table of ev. If nothing is
// bound there either, the given entry comes back, so the result is not null.
func_t* QoEvaluatorBase::Calls::_entry_here(QoEvaluatorBase* ev, func_t* entry) {
  if (entry->get_variable()) return entry;
  func_t* own = ev->fetch_func(entry->function_symbol);
  return own ? own : entry;
}

// Indexing adds the entry when the name is new. Unless make_cell is set, var may still be null,
// which is why the bind functions above make it themselves.
func_t* QoEvaluatorBase::get_func(char const* name, bool make_cell) {
  func_t& entry = functions[name];
  entry.function_symbol = name;
  if (make_cell && !entry.var) entry.var = new qo_var_t;
  return &entry;
}

qo_element_t QoEvaluatorBase::fetch_function(char const* name) {
  func_t* entry = fetch_func(name);
  return entry ? entry->get_value() : qo_element_t();
}

// Answers none() for an unbound name, where fetch_function() answers a default element.
qo_element_t QoEvaluatorBase::symbol_function(char const* name) {
  auto it = functions.find(name);
  if (it == functions.end() || !it->second.fboundp()) return qo_element_t().none();
  return it->second.get_value();
}

bool QoEvaluatorBase::is_function_name(char const* name) {
  func_t* entry = fetch_func(name);
  return entry && !entry->is_macro();
}

bool QoEvaluatorBase::is_macro_name(char const* name) {
  func_t* entry = fetch_func(name);
  return entry && entry->is_macro();
}

void QoEvaluatorBase::bind_function(char const* name, qo_closure_t* c) {
  get_func(name, false)->bind_closure(c);
}

void QoEvaluatorBase::bind_function(char const* name, qo_element_t const& value) {
  // Asking for the cell guarantees that var is set for the next line. A value that is no function
  // unbinds the name.
  func_t* entry = get_func(name, true);
  entry->var->set_force(holds_function(value) ? value : qo_element_t());
}

char const* QoEvaluatorBase::fetch_sysfunc_symbol(qo_sysfunc_t f) {
  auto it = sysfunc_map.find(f);
  return it == sysfunc_map.end() ? nullptr : it->second->function_symbol;
}

char const* QoEvaluatorBase::voidptr_to_name(qo_sysfunc_t f) const {
  auto it = voidptr_to_functionsymbol_map.find(f);
  return it == voidptr_to_functionsymbol_map.end() ? nullptr : it->second;
}

// A later decoder replaces the earlier one under that name, and a null one makes
// _decode_sharplist() answer false.
void QoEvaluatorBase::register_decoder(char const* name, qo_closure_t* decoder) {
  _sharplist_decoder_map[name] = decoder;
}

bool QoEvaluatorBase::_decode_sharplist(qo_element_t list, qo_element_t& out) {
  qo_cons_t* form = list.get_cons();
  if (!form || !form->part_car.is_symbol()) return false;
  auto it = _sharplist_decoder_map.find(form->part_car.symbol());
  if (it == _sharplist_decoder_map.end() || !it->second || !stack.room(1)) return false;
  // Holds the decoder during the call, since the script code it runs may register another under
  // the same name.
  QoSmartGuardedPointer<qo_closure_t> decoder(it->second);
  // The decoder gets one argument, the list behind the name: (1 2) for (point 1 2), and a default
  // element when no cons follows.
  stack.push(form->part_cdr.is_cons() ? form->part_cdr : qo_element_t());
  if (!_fcall(false, 1, nullptr, decoder)) capture_interruption();
  // The pop follows a failed call too, keeping the stack level. The caller's out is overwritten
  // even when the answer is false.
  out = stack.pop();
  return out.is_not_none();
}
