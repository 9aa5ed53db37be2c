// Fixtures of the class tests: an evaluator with the library that keeps the
// last error and a log written by the test built-in "note", a runner of
// source text, and instances made straight from a class definition.
#ifndef QO_CLASS_TEST_SUPPORT_H
#define QO_CLASS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "forms_test_support.h"
#include "qo/class.h"

namespace qotest {

class ClassEvaluator : public QoEvaluator {
 public:
  std::string last_error;
  std::string log;  // what "note" was given, one call per line
  ClassEvaluator() { set_builtin_function("note", note); }
  void system_error_handler(char const* message, qo_cons_t*) override { last_error = message; }

  // Records its printed arguments in the log; answers t.
  static qo_element_t note(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
    std::string& log = static_cast<ClassEvaluator*>(ev)->log;
    for (int i = 0; i < argc; ++i) log += (i ? " " : "") + argv[i].show(false);
    log += '\n';
    return qo_element_t().t();
  }
};

struct ClassFixture : ::testing::Test {
  ClassEvaluator ev;

  void TearDown() override {
    EXPECT_EQ(ev.stack.size(), 0);
    EXPECT_EQ(ev.get_interrupt_type(), 0);
  }

  // The printed value of the last form, or "error: " and the message of the
  // first that fails.
  std::string run(std::string const& text) {
    std::string shown;
    for (qo_element_t& form : read_all(text)) {
      qo_element_t result;
      if (!ev.evaluate(form, true, &result, false)) return "error: " + ev.last_error;
      shown = result.show(false);
    }
    return shown;
  }

  QoSmartPointer<qo_class_t> make(char const* name) {
    return new qo_class_t(name_of(name), ev.classes.classes.at(name_of(name)), &ev);
  }

  std::string take_log() { return std::exchange(ev.log, ""); }
};

}  // namespace qotest

#endif
