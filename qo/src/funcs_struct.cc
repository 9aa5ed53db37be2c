// The structure object and the struct group over it. Counts and positions
// are taken whole, never cut to 32 bits.
#include "qo/struct.h"

#include <climits>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_struct_t_TypeName_, "struct");

// Level 0 is this type's own name. A higher level goes to the array with one taken off, so
// type_of(1) answers the array's type_of(0).
char const* qo_struct_t::type_of(int n) const {
  return n == 0 ? SYM_qo_struct_t_TypeName_ : qo_array_t::type_of(n - 1);
}

// Names are compared as pointers, so two structures match only when their names are the same
// symbol. A null or an object of another type gives false through the cast.
bool qo_struct_t::equal(qo_base_t* other) {
  qo_struct_t* o = dynamic_cast<qo_struct_t*>(other);
  return o && o->struct_name == struct_name && _equal(o);
}

// The range is checked on the whole long long, before the cast. 4294967296 therefore gives null;
// cut to 32 bits first, it would become 0 and name the first field.
qo_element_t* qo_struct_t::refer(long long i) {
  return i >= 0 && i < get_size() ? &at(static_cast<int>(i)) : nullptr;
}

// Fields are copied by element assignment, and dup() is not called on an object held in a field.
qo_struct_t* qo_struct_t::dup() {
  qo_struct_t* copy = new qo_struct_t(struct_name, get_size());
  for (int i = 0; i < get_size(); ++i) copy->at(i) = at(i);
  return copy;
}

// Both checks come before the first store, so a refused assignment leaves this structure as it
// was. The caller must have ruled out a null.
bool qo_struct_t::assign(qo_struct_t* other) {
  if (other->struct_name != struct_name || other->get_size() != get_size()) return false;
  for (int i = 0; i < get_size(); ++i) at(i) = other->at(i);
  return true;
}

qo_struct_t* qo_get_struct(qo_element_t const& v) {
  return dynamic_cast<qo_struct_t*>(v.get_dynamic());
}

namespace {

qo_element_t answer(qo_base_t* object) { return qo_element_t().set_dynamic(object); }

// Checks the count, exactly n, and that argument 1 is a structure.
qo_struct_t* one_struct(int argc, qo_element_t* argv, QoEvaluatorBase* ev, int n) {
  if (argc != n) {
    // The element the error call returns is dropped here. Callers take the null as "already
    // reported" and answer none().
    qo_argc_error(ev, argc, n);
    return nullptr;
  }
  qo_struct_t* s = qo_get_struct(argv[0]);
  if (!s) qo_arg_error(ev, argv, 0, "qo_struct_t");
  return s;
}

qo_element_t not_a_struct(QoEvaluatorBase* ev, qo_element_t const& s, char const* name) {
  return ev->return_error("%s is not a struct %s", s.show(false).c_str(), name);
}

qo_element_t _structp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return qo_get_struct(argv[0]) ? qo_element_t().t() : qo_element_t().f();
}

qo_element_t _struct_new(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  if (!argv[0].is_symbol()) return qo_arg_error(ev, argv, 0, "symbol");
  if (!argv[1].is_integer()) return qo_arg_error(ev, argv, 1, "integer");
  long long n = argv[1].integer();
  // The constructor takes an int, so 2147483648 must be refused before the cast. Size 0 is
  // allowed.
  if (n < 0 || n > INT_MAX) return ev->return_error("illegal size: %lld", n);
  return answer(new qo_struct_t(argv[0].symbol(), static_cast<int>(n)));
}

qo_element_t _struct_name(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_struct_t* s = one_struct(argc, argv, ev, 1);
  return s ? qo_element_t().symbol(s->get_struct_name()) : qo_element_t().none();
}

qo_element_t _struct_copy(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_struct_t* s = one_struct(argc, argv, ev, 1);
  return s ? answer(s->dup()) : qo_element_t().none();
}

qo_element_t _struct_assign(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // one_struct() checks the count for both arguments but the type of the first alone, so the
  // second is tested below.
  qo_struct_t* d = one_struct(argc, argv, ev, 2);
  if (!d) return qo_element_t().none();
  qo_struct_t* s = qo_get_struct(argv[1]);
  if (!s) return qo_arg_error(ev, argv, 1, "qo_struct_t");
  if (!d->assign(s)) return not_a_struct(ev, argv[1], d->get_struct_name());
  return argv[0];
}

// The field, or the accessor mode on it from argument 4 on.
qo_element_t _struct_refer(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 3) return qo_argc_error(ev, argc, 3);
  qo_struct_t* s = qo_get_struct(argv[0]);
  if (!s) return qo_arg_error(ev, argv, 0, "qo_struct_t");
  if (!argv[1].is_integer()) return qo_arg_error(ev, argv, 1, "integer");
  // A nil in place of the name skips the name check and accepts a structure of whatever name.
  if (!argv[2].nullp()) {
    if (!argv[2].is_symbol()) return qo_arg_error(ev, argv, 2, "symbol");
    if (argv[2].symbol() != s->get_struct_name())
      return not_a_struct(ev, argv[0], argv[2].symbol());
  }
  long long i = argv[1].integer();
  // refer() serves here as the range check alone. Once it passes, the cast to int below loses
  // nothing.
  if (!s->refer(i)) return ev->return_error("wrong index %lld: out of array of structure", i);
  // With three arguments the mode gets none. With five it gets two, starting at argv[3].
  return s->access(static_cast<int>(i), argc - 3, argv + 3, ev);
}

// Must stay above the registrars: objects at namespace scope are initialized in the order they are
// defined, and each registrar is handed this reference.
std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_STRUCT);
__func_register__ __fr__structp("struct?", _structp, group);
__func_register__ __fr__struct_new("struct::new", _struct_new, group);
__func_register__ __fr__struct_name("struct::name", _struct_name, group);
__func_register__ __fr__struct_copy("struct::copy", _struct_copy, group);
__func_register__ __fr__struct_assign("struct::assign", _struct_assign, group);
__func_register__ __fr__struct_refer("struct::refer", _struct_refer, group);

}  // namespace
