// What the fault-injection tests share: a quiet qo host, the clean-up of
// the global variables a script makes, and a check that an evaluator works.
#ifndef QO_FAULT_SUPPORT_H
#define QO_FAULT_SUPPORT_H

#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>

#include "host.h"
#include "qo/environ.h"
#include "qo/parse.h"

namespace qofault {

// The qo host without its reports, a failed run being expected here; it
// keeps the start of the last error message, without allocating.
class quiet_host : public QoHost {
 public:
  void system_error_handler(char const* message, qo_cons_t*) override {
    std::snprintf(last_error, sizeof last_error, "%s", message);
  }
  void system_exception_handler(qo_element_t, qo_element_t) override {}

  char last_error[64] = "";
};

// Global variables belong to the process, and the code of a closure keeps
// pointers into the function table of the evaluator that fixed it: the
// globals a script made go before its evaluator does, so that no later
// script reaches them.
class script_globals {
 public:
  script_globals() {
    for (auto const& entry : QoEvaluatorBase::Environment::global_scope()) before.insert(entry.first);
  }
  script_globals(script_globals const&) = delete;
  script_globals& operator=(script_globals const&) = delete;
  ~script_globals() {
    auto& table = QoEvaluatorBase::Environment::global_scope();
    for (auto it = table.begin(); it != table.end();)
      it = before.count(it->first) ? std::next(it) : table.erase(it);
  }

 private:
  std::set<char const*> before;
};

// The evaluator still reads and evaluates a form.
inline bool usable(QoEvaluatorBase& ev) {
  std::istringstream text("(+ 1 2)");
  QoParser reader(&text, &ev);
  qo_element_t form, value;
  return reader.read(form) && ev.evaluate(form, true, &value, false) && value.is_integer() &&
         value.integer() == 3;
}

}  // namespace qofault

#endif
