/*
 * Carries out the accessor mode on a place: without arguments the place is read, otherwise the
 * first argument is an access keyword that binds a value, applies a function to the old value or
 * asks for a pointer to the address. The owner of the storage supplies the place and says whether
 * it may be written, so the checks on mode, argument count and writability stand here once. The
 * remaining functions are small helpers for places and operands that can only be read, and for
 * integer operands.
 */
#include "qo/accessor.h"

#include "qo/eval.h"
#include "qo/pointer.h"
#include "qo/symbol.h"

qo_element_t qo_accessor_mode(qo_place_t& place, bool writable, int argc, qo_element_t* argv,
                              QoEvaluatorBase* ev, qo_base_t* owner, void* addr) {
  if (argc <= 0) return place.get();
  if (!argv[0].is_keyword())
    return ev->return_error("accessor-mode: %s is not an access keyword",
                            argv[0].show(false).c_str());
  // Modes are told apart by address, not by spelling, so the keyword must be the very pointer held
  // in the KEY_ACCESS constants.
  char const* mode = argv[0].keyword();
  bool const stores = mode == KEY_ACCESS_TO_BIND || mode == KEY_ACCESS_TO_APPLY;
  if (stores) {
    if (!writable) return ev->return_error("%s mode: operand is read only", mode);
    if (argc < 2) return ev->return_error("%s mode: too few arguments", mode);
  } else if (argc > 1) {
    return ev->return_error("%s mode: too many arguments", mode);
  }

  if (mode == KEY_ACCESS_TO_APPLY && !argv[1].is_a_function())
    return ev->return_error("%s mode: %s is not a function", mode, argv[1].show(false).c_str());
  if (!stores && mode != KEY_ACCESS_TO_ADDRESS)
    return ev->return_error("unknown access mode %s", mode);
  // The place has its say last, once the mode is known to be valid, and before anything is read,
  // called or stored.
  if (char const* refused = place.refusal(mode)) return ev->return_error("%s", refused);

  if (mode == KEY_ACCESS_TO_BIND) return place.set(argv[1], ev);
  if (mode == KEY_ACCESS_TO_APPLY) {
    // The function and the owner may be held by nothing else the call
    // cannot drop: keep a counted copy of the one and a guard on the other.
    qo_element_t const fn = argv[1];
    QoSmartGuardedPointer<qo_base_t> keep(owner);
    ev->set_argument(place.get());
    for (int i = 2; i < argc; ++i) ev->set_argument(argv[i]);
    // The old value takes the place of the keyword and the function: with argc 4, that is keyword,
    // function and two extras, the call gets 3 arguments.
    qo_element_t result = ev->funcall(fn, argc - 1, false);
    if (result.is_none()) return result;
    // The function runs arbitrary script code, which may have released or moved the storage;
    // storing without this test could write into memory the place no longer owns.
    if (!place.exists()) return ev->return_error("%s mode: place no longer exists", mode);
    return place.set(result, ev);
  }
  return qo_element_t().pointer(addr, owner, writable);
}

qo_element_t qo_constant_place_t::set(qo_element_t const&, QoEvaluatorBase* ev) {
  return ev->return_error("%s", why);
}

qo_element_t qo_accessor_read_only(qo_element_t const& value, int argc, QoEvaluatorBase* ev) {
  return argc <= 0 ? value : ev->return_error("too many args");
}

// On failure the error is already raised and out is left as it was, so the caller only has to
// return.
bool qo_place_integer(qo_element_t const& v, QoEvaluatorBase* ev, long long& out) {
  if (!v.is_integer()) {
    ev->return_error("%s is not a integer", v.show(false).c_str());
    return false;
  }
  out = v.integer();
  return true;
}
