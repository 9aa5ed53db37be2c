// "print" and "princ": the arguments on one line of standard output.
#include <cstdio>
#include <string>

#include "host.h"
#include "qo/string.h"

namespace {

// Each argument in its printed form, or a string's own text when raw,
// separated by blanks; a line end after the last. The line goes out in one
// write, so that output flushed when a signal ends the run holds whole lines.
// Answers the count.
qo_element_t print(bool raw, int argc, qo_element_t* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    qo_string_t* string = raw ? argv[i].get_string() : nullptr;
    if (string)
      line.append(string->c_str(), string->c_str_length());
    else
      line += argv[i].show(false);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  return qo_element_t().integer(argc);
}

qo_element_t _print(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return print(false, argc, argv);
}

qo_element_t _princ(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return print(true, argc, argv);
}

__func_register__ __fr__print("print", _print, qo_host_funcs());
__func_register__ __fr__princ("princ", _princ, qo_host_funcs());

}  // namespace
