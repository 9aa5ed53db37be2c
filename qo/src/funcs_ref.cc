// The reference built-ins "vref", "cref", "static-cref" and "pref", the
// generic formatter "$" and indexer "@", "define-decoder", and the place of a
// variable that "vref", "cref", "pref", "addr" and "fetch" share. A
// variable's pointer addresses its value cell and owns the variable.
#include "qo/accessor.h"
#include "qo/builtin.h"
#include "qo/class.h"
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

// The instance, member names, then the accessor mode on the last member's
// variable. Each name is looked up in the instance the previous member
// holds; a method ends the names and answers its method closure. "cref"
// follows a virtual member to its most derived override.
qo_element_t member_ref(bool virtual_lookup, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc < 2) return qo_argc_error(ev, argc, 2);
  qo_class_t* current = qo_class_of(argv[0]);
  if (!current) return qo_arg_error(ev, argv, 0, "qo_class_t");
  if (!argv[1].is_symbol()) return qo_arg_error(ev, argv, 1, "symbol");
  qo_var_t* var = nullptr;
  int i = 1;
  for (; i < argc && argv[i].is_symbol(); ++i) {
    char const* name = argv[i].symbol();
    if (!current) return ev->return_error("%s is not a class", var->value.show(false).c_str());
    qo_method_closure_t* m = current->fetch(name);
    if (!m)
      return ev->return_error("class %s: undefined member %s", current->get_class_name(), name);
    if (virtual_lookup && m->_virtual)
      m = static_cast<qo_class_t*>(m->instance)->virtual_find(name);
    if (m->_method) {
      if (i != argc - 1)
        return ev->return_error(
            "class %s: member %s is a method. but arguments of cref doesn't terminate.",
            current->get_class_name(), name);
      return qo_element_t().method_closure(m);
    }
    var = m->var;
    current = qo_class_of(var->value);
  }
  return var->pref(&var->value, true, argc - i, argv + i, ev);
}

qo_element_t _cref(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return member_ref(true, argc, argv, ev);
}

qo_element_t _static_cref(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return member_ref(false, argc, argv, ev);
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
__func_register__ __fr__cref("cref", _cref, group);
__func_register__ __fr__static_cref("static-cref", _static_cref, group);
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
