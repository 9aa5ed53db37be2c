// The direct-pointer group: sizes, distances, moves, copies, casts and the
// element access of direct pointers. Moving never fails: it is saturating
// arithmetic; reaching an element outside the pointer's region answers
// "out of range", and one whose storage went "stale pointer". Distances are
// exact 64-bit values.
#include <cstring>

#include "qo/args.h"
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/interfaces.h"
#include "qo/maccess.h"

namespace {

// Checks the count (exactly the number of kinds), then each argument against
// its kind (qo/args.h).
bool check(QoEvaluatorBase* ev, int argc, qo_element_t* argv, char const* kinds) {
  return qo_check_args(ev, argc, argv, static_cast<int>(std::strlen(kinds)), kinds);
}

qo_element_t none() { return qo_element_t().none(); }

DirectPointerInterface* pointer(qo_element_t* argv, int i) {
  return qo_arg_as<DirectPointerInterface>(argv[i]);
}

// Whether p's element can be reached; reports why not.
bool reachable(DirectPointerInterface* p, QoEvaluatorBase* ev) {
  char const* fault;
  if (p->reach(0, fault)) return true;
  ev->return_error("%s", fault);
  return false;
}

qo_element_t _size(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "p")) return none();
  return qo_element_t().integer(pointer(argv, 0)->get_data_size());
}

qo_element_t _diff(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "pp")) return none();
  long long n = 0;
  if (!pointer(argv, 0)->diff(pointer(argv, 1), n)) return ev->return_error("incompatible type");
  return qo_element_t().integer(n);
}

qo_element_t _byte_diff(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "pp")) return none();
  return qo_element_t().integer(pointer(argv, 0)->byte_diff(*pointer(argv, 1)));
}

qo_element_t _inc(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "p")) return none();
  pointer(argv, 0)->inc();
  return argv[0];
}

qo_element_t _dec(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "p")) return none();
  pointer(argv, 0)->dec();
  return argv[0];
}

qo_element_t _move(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "pi")) return none();
  pointer(argv, 0)->locate(argv[1].integer());
  return argv[0];
}

qo_element_t _copy(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "p")) return none();
  return qo_element_t().set_dynamic(pointer(argv, 0)->copy());
}

// The new pointer shares the region: numbers may view numbers, symbol and
// general storage only themselves.
qo_element_t _cast(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "ps")) return none();
  DirectPointerInterface* p = pointer(argv, 0);
  char const* type = argv[1].symbol();
  if (!maccess::_find_info(type))
    return ev->return_error("cannot create buffer: unknown type %s", type);
  if (!p->get_region().admits(type)) return ev->return_error("incompatible type");
  return qo_element_t().set_dynamic(
      maccess::make_directptr(type, p->get_region(), p->get_position()));
}

qo_element_t _get(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "p")) return none();
  DirectPointerInterface* p = pointer(argv, 0);
  return reachable(p, ev) ? p->get() : none();
}

qo_element_t _set(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check(ev, argc, argv, "pv")) return none();
  DirectPointerInterface* p = pointer(argv, 0);
  if (!reachable(p, ev)) return none();
  if (p->get_region().read_only) return ev->return_error("operand is read only");
  if (!p->set(argv[1]))
    return ev->return_error("cannot set value %s", argv[1].show(false).c_str());
  return argv[0];
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_DIRECTPTR);
__func_register__ __fr__size("dp::data-size", _size, group);
__func_register__ __fr__diff("dp::diff", _diff, group);
__func_register__ __fr__byte_diff("dp::byte-diff", _byte_diff, group);
__func_register__ __fr__inc("dp::++", _inc, group);
__func_register__ __fr__dec("dp::--", _dec, group);
__func_register__ __fr__move("dp::move", _move, group);
__func_register__ __fr__copy("dp::copy", _copy, group);
__func_register__ __fr__cast("dp::cast", _cast, group);
__func_register__ __fr__get("dp::get", _get, group);
__func_register__ __fr__set("dp::set", _set, group);

}  // namespace
