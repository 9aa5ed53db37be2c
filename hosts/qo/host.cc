#include "host.h"

#include <cstring>

#include "command_line.h"

std::list<func_register_t>& qo_host_funcs() {
  static std::list<func_register_t> funcs;
  return funcs;
}

QoHost::QoHost() {
  _install(qo_host_funcs());
  set_exit_ends_interpreting(true);
}

void QoHost::system_error_handler(char const* message, qo_cons_t*) {
  // Here only a signal requests an exit: the text it refused ends the run as the signal does.
  if (QoEvaluatorBase::exit_requested() && !std::strcmp(message, REFUSED_BY_REQUEST)) return;
  ++reported;
  host::report_error(message, reported_place());
}

void QoHost::system_exception_handler(qo_element_t tag, qo_element_t value) {
  ++reported;
  host::report("uncaught throw " + tag.show(false) + " " + value.show(false));
}

void QoHost::system_exit_handler(qo_element_t value) {
  exit_requested = true;
  if (value.is_integer())
    exit_code = static_cast<int>(value.integer());
  else
    exit_code = reported > 0 ? host::SCRIPT_ERROR : host::OK;
}
