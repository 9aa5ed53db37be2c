#include "host.h"

#include <cstdio>

std::list<func_register_t>& qo_host_funcs() {
  static std::list<func_register_t> funcs;
  return funcs;
}

void qo_host_report(std::string const& text) {
  std::fflush(stdout);
  std::fputs("error: ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

QoHost::QoHost() { _install(qo_host_funcs()); }

void QoHost::system_error_handler(char const* message, qo_cons_t*) {
  ++reported;
  qo_host_report(message);
}

void QoHost::system_exception_handler(qo_element_t tag, qo_element_t value) {
  ++reported;
  qo_host_report("uncaught throw " + tag.show(false) + " " + value.show(false));
}

void QoHost::system_exit_handler(qo_element_t value) {
  exit_requested = true;
  exit_code = value.is_integer() ? static_cast<int>(value.integer()) : 0;
}
