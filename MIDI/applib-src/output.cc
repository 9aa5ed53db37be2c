// output: "print" and "princ" write through the host's text output, "_get-stdout" gives a
// stream on the process's standard output, "unix?" and "windows?" tell the platform the
// library was built for.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "output.h"
#include "qo/eval.h"
#include "qo/file_stream.h"
#include "qo/string.h"
#include "vesmor/vesmor.h"

namespace vesmor {

namespace {

#ifdef _WIN32
constexpr bool built_for_windows = true;
#else
constexpr bool built_for_windows = false;
#endif

// Each argument as printed, or a string's own text when raw, then a line end; every piece is
// a write of its own. Answers the count.
qo_element_t print(bool raw, int argc, qo_element_t* argv) {
  for (int i = 0; i < argc; ++i) {
    qo_string_t* string = raw ? argv[i].get_string() : nullptr;
    if (string)
      vesmor::std_printf("%s", string->c_str());
    else
      vesmor::std_printf("%s", argv[i].show(false).c_str());
    if (i + 1 < argc) vesmor::std_printf(" ");
  }
  vesmor::std_printf("\n");
  return qo_element_t().integer(argc);
}

qo_element_t boolean(bool b) { return b ? qo_element_t().t() : qo_element_t().f(); }

}  // namespace

qo_element_t _print(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return print(false, argc, argv);
}

qo_element_t _princ(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  return print(true, argc, argv);
}

// Closing the stream closes the duplicate, never the process's standard output.
qo_element_t _get_stdout(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  if (argc > 0) return ev->return_error("too many arguments specified");
  int fd = dup(1);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (!file) {
    if (fd >= 0) close(fd);
    return ev->return_error("could not duplicate standard output");
  }
  qo_file_stream_t* stream = new qo_file_stream_t;
  stream->assoc(file);
  return qo_element_t().set_dynamic(stream);
}

qo_element_t _unixp(int, qo_element_t*, QoEvaluatorBase*, bool) { return boolean(!built_for_windows); }

qo_element_t _windowsp(int, qo_element_t*, QoEvaluatorBase*, bool) {
  return boolean(built_for_windows);
}

}  // namespace vesmor
