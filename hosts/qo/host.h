// The evaluator of the command-line host `qo`: scripts print to standard
// output, and what reaches the top level uncaught is reported on standard
// error.
#ifndef QO_HOST_H
#define QO_HOST_H

#include <list>
#include <string>

#include "qo/builtin.h"
#include "qo/eval.h"

// The host's own built-ins, which every QoHost binds.
std::list<func_register_t>& qo_host_funcs();

class QoHost : public QoEvaluator {
 public:
  QoHost();

  // Each reports on standard error and counts; an error with where it happened.
  void system_error_handler(char const* message, qo_cons_t* conditions) override;
  void system_exception_handler(qo_element_t tag, qo_element_t value) override;

  // How many errors and uncaught throws the handlers have reported.
  int reports() const { return reported; }
  // Records that an exit form ran, with the value as exit status when it is
  // an integer, else the status the run has by then: 1 after a reported
  // error or throw, else 0. An exit ends the interpreting here, so the evaluator
  // leaves the form at once, and a file that load reads with it; the host
  // then ends the run.
  void system_exit_handler(qo_element_t value) override;
  bool exited() const { return exit_requested; }
  int exit_status() const { return exit_code; }

 private:
  int reported = 0;
  bool exit_requested = false;
  int exit_code = 0;
};

#endif
