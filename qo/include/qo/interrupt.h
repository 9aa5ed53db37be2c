// The pending interruption of an evaluator. Errors and non-local exits are no
// native exceptions: the construct that starts one records it here and pushes
// the failure value none; every construct on the way back passes the none on
// until one handles the interruption and clears it. One is pending at a time.
#ifndef QO_INTERRUPT_H
#define QO_INTERRUPT_H

#include <string>
#include <vector>

#include "qo/data.h"

// Where an error was raised: the calls then running (built-ins and closures, by name), innermost
// first, and the file and line of the top-level form being interpreted; "" and 0 when there was
// none, as for a callback that the runtime runs between forms.
struct qo_error_place_t {
  std::vector<std::string> calls;
  std::string file;
  int line = 0;
};

// Interruption types.
enum : int {
  QO_INT_THROW = 0x1,           // tag and result
  QO_INT_ERROR = 0x2,           // error_msg and conditions
  QO_INT_EXIT = 0x4,            // the exit handler has had the value already
  QO_INT_RETURN_FROM = 0x8,     // return_from_tag names the block; result
  QO_INT_RETURN_SYSFUNC = 0x10, // return-from-function out of return_from_sysfunc; result
  QO_INT_RETURN_CLOSURE = 0x20, // return-from-function out of return_from_closure; result
  QO_INT_RETURN = 0x40,         // return out of a repeat loop; result
  QO_INT_GO = 0x80,             // go to a tagbody tag
  QO_INT_TAIL_CALL = 0x100,     // tail self-call: tail_recursion
};

// Copying copies every field: constructs that must run code while another
// interruption is pending save and restore the whole record.
struct qo_interrupt_t {
  int interrupt_type = 0;
  // Of an exit: taken by a request from outside (set_exit_request), not by
  // an exit form.
  bool requested = false;
  union {
    char const* return_from_tag;
    qo_sysfunc_t return_from_sysfunc;
    struct {
      int argc;
      qo_closure_t* closure;  // the running call being reused
    } tail_recursion;
  };
  QoSmartGuardedPointer<qo_closure_t> return_from_closure;
  std::string error_msg;
  // A list of string objects, innermost call first; null for none.
  QoSmartGuardedPointer<qo_cons_t> conditions;
  qo_error_place_t place;  // of a pending error
  qo_element_t tag;
  QoSmartGuardedPointer<qo_base_t> _tag_guarder;  // keeps the tag's object a root
  qo_element_t result;
  QoSmartGuardedPointer<qo_base_t> _result_guarder;

  qo_interrupt_t() : tail_recursion{0, nullptr} {}

  // Store a value together with the guard of the object it holds.
  void set_tag(qo_element_t const& v) {
    _tag_guarder = v.owned();
    tag = v;
  }
  void set_result(qo_element_t const& v) {
    _result_guarder = v.owned();
    result = v;
  }
};

#endif
