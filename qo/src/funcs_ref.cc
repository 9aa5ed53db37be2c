// The reference built-ins "vref" and "pref", the generic formatter "$" and
// indexer "@", "define-decoder", and the place of a variable that "vref",
// "pref", "addr" and "fetch" share. A variable's pointer addresses its value
// cell and owns the variable.
#include "qo/accessor.h"
#include "qo/builtin.h"
#include "qo/data.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace {

// A variable's value; a constant variable keeps its value on a store.
class var_place : public qo_place_t {
 public:
  explicit var_place(qo_var_t* var) : var(var) {}
  qo_element_t get() const override { return var->value; }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase*) override {
    var->set(v);
    return var->value;
  }

 private:
  qo_var_t* var;
};

qo_element_t _vref(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_var()) return qo_arg_error(ev, argv, 0, "qo_var_t");
  qo_var_t* var = argv[0].var();
  return var->pref(&var->value, true, argc - 1, argv + 1, ev);
}

qo_element_t _pref(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_pointer()) return qo_arg_error(ev, argv, 0, "pointer");
  // The copy counts the owner while script code that the mode runs may
  // drop the argument.
  qo_element_t const p = argv[0];
  qo_pointer_t const at = p.pointer();
  if (!at.dynamic) return ev->return_error("stale pointer");
  return at.dynamic->pref(at.addr, p.elem_type_attr.is_writable_pointer, argc - 1, argv + 1, ev);
}

// "$" and "@" dispatch on their first argument, counted by a copy.
qo_element_t _format(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  qo_element_t const self = argv[0];
  return self.format(argc, argv, ev);
}

qo_element_t _index(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  qo_element_t const self = argv[0];
  return self.index(argc, argv, ev);
}

// Registers a script decoder of sharp lists under the symbol's name,
// replacing an earlier one.
qo_element_t _define_decoder(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_symbol()) return qo_arg_error(ev, argv, 0, "symbol");
  qo_closure_t* decoder = argv[1].get_closure();
  if (!decoder) return qo_arg_error(ev, argv, 1, "qo_closure_t");
  ev->register_decoder(argv[0].symbol(), decoder);
  return qo_element_t().t();
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_PRIMARY);
__func_register__ __fr__vref("vref", _vref, group);
__func_register__ __fr__define_decoder("define-decoder", _define_decoder, group);
__func_register__ __fr__format("$", _format, group);
__func_register__ __fr__index("@", _index, group);
__func_register__ __fr__pref("pref", _pref, group);

}  // namespace

qo_element_t qo_var_t::pref(void* addr, bool writable, int argc, qo_element_t* argv,
                            QoEvaluatorBase* ev) {
  if (addr != &value) return ev->return_error("stale pointer");
  var_place place(this);
  return qo_accessor_mode(place, writable, argc, argv, ev, this, addr);
}
