// Errors, the condition list and the top-level handlers.
#include <cstdarg>
#include <cstdio>

#include "qo/eval.h"
#include "qo/string.h"

namespace {

constexpr int MESSAGE_SIZE = 1024;  // a message keeps at most 1023 bytes

qo_element_t list_or_nil(qo_cons_t* list) {
  qo_element_t v;
  if (list) v.set_dynamic(list);
  return v;
}

}  // namespace

// For callers that answer with an element: the none value signals failure, and the details wait in
// interruption.
qo_element_t QoEvaluatorBase::return_error(char const* format, ...) {
  va_list ap;
  va_start(ap, format);
  raise_formatted(format, ap);
  va_end(ap);
  return qo_element_t().none();
}

// With push_failure set, the failure also takes the place of a result on the value stack, for
// callers whose caller will pop one. The result is false throughout, so a caller can write return
// error(...).
bool QoEvaluatorBase::error(bool push_failure, char const* format, ...) {
  if (push_failure) stack.push_failure();
  va_list ap;
  va_start(ap, format);
  raise_formatted(format, ap);
  va_end(ap);
  return false;
}

void QoEvaluatorBase::raise_formatted(char const* format, va_list ap) {
  char message[MESSAGE_SIZE];
  std::vsnprintf(message, sizeof message, format, ap);
  raise_error(message);
}

// The type is set last: if building the conditions or the place runs out of memory, interruption
// does not yet claim to be an error.
void QoEvaluatorBase::raise_error(char const* message) {
  interruption.error_msg = message;
  interruption.conditions = make_conditions();
  record_place(interruption.place);
  interruption.interrupt_type = QO_INT_ERROR;
}

// Lists the calls from innermost to outermost and skips entries that carry only text, such as the
// notes on interpreting. A line of 0 means no form is being evaluated from a text, so the file is
// left empty too.
void QoEvaluatorBase::record_place(qo_error_place_t& place) const {
  place.calls.clear();
  for (auto entry = call_stack.rbegin(); entry != call_stack.rend(); ++entry)
    if (entry->builtin || entry->closure) place.calls.push_back(call_entry_name(*entry));
  char const* file = current_form_line ? current_interpreting_filename : nullptr;
  place.file = file ? file : "";
  place.line = current_form_line;
}

// A builtin without a registered name is shown in its printed form; an entry without a builtin
// gives its text, or an empty string if it has none.
std::string QoEvaluatorBase::call_entry_name(call_entry_t const& entry) const {
  if (!entry.builtin) return entry.text ? entry.text : "";
  if (char const* name = voidptr_to_name(entry.builtin)) return name;
  return qo_element_t().sysfunc(entry.builtin).show(false);
}

// Unlike record_place, this keeps the text-only entries as well, one string for each entry of the
// call stack.
qo_cons_t* QoEvaluatorBase::make_conditions() {
  QoSmartPointer<qo_cons_t> list;  // counted while it grows: a string may fail to allocate
  for (call_entry_t const& entry : call_stack) {
    qo_element_t text = qo_element_t().set_dynamic(new qo_string_t(call_entry_name(entry).c_str(), true));
    list = qo_cons_t::conc_front(list, text);
  }
  return list.grab();
}

void QoEvaluatorBase::call_error_handler(char const* message, qo_cons_t* conditions) {
  // The guarded pointer holds the handler through the call, even if the handler installs another
  // in its place.
  QoSmartGuardedPointer<qo_closure_t> handler(user_error_handler);
  if (!handler) {
    system_error_handler(message, conditions);
    return;
  }
  QoSmartGuardedPointer<qo_cons_t> held(conditions);
  // Room for both arguments is checked before the first push, so an overflow leaves the value
  // stack as it was. The handler is then not called, and the overflow error stays pending in
  // interruption.
  if (!stack.room(2)) {
    error(false, "value stack overflow");
    return;
  }
  // The push order is the handler's argument order: message, then conditions. The count given to
  // call_reporting_handler must match the pushes.
  stack.push_dynamic(new qo_string_t(message, true));
  stack.push(list_or_nil(conditions));
  call_reporting_handler(2, handler);
}

void QoEvaluatorBase::call_exception_handler(qo_element_t tag, qo_element_t value) {
  QoSmartGuardedPointer<qo_closure_t> handler(user_exception_handler);
  if (!handler) {
    system_exception_handler(tag, value);
    return;
  }
  if (!stack.room(2)) {
    error(false, "value stack overflow");
    return;
  }
  stack.push(tag);
  stack.push(value);
  call_reporting_handler(2, handler);
}

// While a request holds, the handler runs as cleanup code does, with a grace
// of its own from its first step: it hears what the request caused (a text
// it refused), and one that runs on is stopped all the same. An exit that the
// request took in it ends with its call: nothing of it is left pending.
void QoEvaluatorBase::call_reporting_handler(int argc, qo_closure_t* handler) {
  qo_cleanup_scope_t cleaning(this);
  if (exit_requested())
    request_met_at.store(0, std::memory_order_relaxed);
  _fcall(false, argc, nullptr, handler);
  // The call leaves one value, popped to keep the stack balanced; what a reporting handler returns
  // has no effect.
  stack.pop();
  // Only an exit caused by the request is taken back here; an error the handler itself raises is
  // not captured at this point.
  if (requested_exit_pending())
    capture_interruption();
}

// Here the handler's value matters: it is returned to the caller, while an overflow returns none
// with the error pending.
qo_element_t QoEvaluatorBase::call_break_handler(qo_cons_t* conditions) {
  QoSmartGuardedPointer<qo_closure_t> handler(user_break_handler);
  if (!handler) return system_break_handler(conditions);
  QoSmartGuardedPointer<qo_cons_t> held(conditions);
  if (!stack.room(1)) return return_error("value stack overflow");
  stack.push(list_or_nil(conditions));
  _fcall(false, 1, nullptr, handler);
  return stack.pop();
}

// Calls the handler directly, without the cleanup scope and fresh grace that
// call_reporting_handler gives, so an interruption raised in it is left for the caller.
void QoEvaluatorBase::call_exit_handler(qo_element_t value) {
  QoSmartGuardedPointer<qo_closure_t> handler(user_exit_handler);
  if (!handler) {
    system_exit_handler(value);
    return;
  }
  if (!stack.room(1)) {
    error(false, "value stack overflow");
    return;
  }
  stack.push(value);
  _fcall(false, 1, nullptr, handler);
  stack.pop();
}

// These defaults do nothing, so without a user handler an error or exception passes silently here.
// The conditions may be null, as when _entry reports that memory ran out.
void QoEvaluatorBase::system_error_handler(char const*, qo_cons_t*) {}

void QoEvaluatorBase::system_exception_handler(qo_element_t, qo_element_t) {}

qo_element_t QoEvaluatorBase::system_break_handler(qo_cons_t*) { return qo_element_t(); }

void QoEvaluatorBase::system_exit_handler(qo_element_t) {}
