// Fixtures of the built-in library tests: an evaluator with the library, a
// call by script name that answers the printed result or the error, and
// makers of argument values.
#ifndef QO_FUNCS_TEST_SUPPORT_H
#define QO_FUNCS_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

#include "eval_test_support.h"
#include "qo/eval.h"
#include "qo/gc.h"
#include "test_support.h"

namespace qotest {

inline qo_element_t flo(double x) { return qo_element_t().floatnum(x); }
inline qo_element_t symbol(char const* name) { return qo_element_t().symbol(sym(name)); }
inline qo_element_t keyword(char const* name) {
  return qo_element_t().keyword(qo_keyword_get(name));
}
inline qo_element_t str(char const* text) { return obj(new qo_string_t(text, true)); }

// One call of a built-in and what it must print: its result as the printer
// shows it, or "error: " and the message.
struct call_case_t {
  char const* name;
  std::vector<qo_element_t> args;
  char const* expected;
};

class FuncsTest : public ::testing::Test {
 protected:
  QoEvaluator ev;

  // The answer of the built-in bound to name; none for a failure, which
  // stays pending.
  qo_element_t result(char const* name, std::vector<qo_element_t> args) {
    qo_element_t fn = ev.symbol_function(sym(name));
    EXPECT_TRUE(fn.is_sysfunc()) << name << " is no built-in";
    qo_element_t r = ev.funcall(fn, static_cast<int>(args.size()), args.data(), false);
    EXPECT_EQ(ev.stack.size(), 0) << name;
    return r;
  }

  // The printed answer, or "error: " and the message; a failure is cleared,
  // so the next call starts clean.
  std::string call(char const* name, std::vector<qo_element_t> args) {
    qo_element_t r = result(name, std::move(args));
    if (r.is_not_none()) return r.show(false);
    std::string text = "error: " + ev.interruption.error_msg;
    ev.capture_interruption();
    return text;
  }

  // call, with the address space cut to 4 GiB so that a large allocation
  // fails; `left` is how many objects the call left to the collector. Make
  // a failing call first, so that the objects any failure leaves exist.
  std::string call_in_little_memory(char const* name, std::vector<qo_element_t> args,
                                    size_t& left) {
    rlimit old;
    EXPECT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit small = old;
    small.rlim_cur = rlim_t{4} << 30;
    EXPECT_EQ(setrlimit(RLIMIT_AS, &small), 0);
    size_t before = GCAdmin.size();
    std::string answer = call(name, std::move(args));
    left = GCAdmin.size() - before;
    setrlimit(RLIMIT_AS, &old);
    return answer;
  }

  void run(std::vector<call_case_t> const& cases) {
    for (call_case_t const& c : cases) {
      std::string shown;
      for (qo_element_t const& a : c.args) shown += " " + a.show(false);
      EXPECT_EQ(call(c.name, c.args), c.expected) << "(" << c.name << shown << ")";
    }
  }
};

}  // namespace qotest

#endif
