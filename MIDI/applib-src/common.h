// common: what the runtime's modules share: their built-in registration lists and the
// verbose trace.
#ifndef VESMOR_COMMON_H
#define VESMOR_COMMON_H

#include <list>

#include "qo/builtin.h"
#include "vesmor/vesmor.h"

namespace vesmor {

// The modules that define built-ins, in the order the processor binds their lists.
enum vesmor_module_t {
  VESMOR_FUNCS_PROCESSOR,
  VESMOR_FUNCS_MIDI,
  VESMOR_FUNCS_LIST_INFO,
  VESMOR_FUNCS_TOOLS,
  VESMOR_FUNCS_MODULES
};

// The registration list of a module, made on first use, so that the module's static
// __func_register__ objects (all in one file, in binding order) may fill it whatever the order
// of initialisation across files:
//   static __func_register__ __fr__print("print", _print, vesmor_funcs(VESMOR_FUNCS_PROCESSOR));
std::list<func_register_t>& vesmor_funcs(vesmor_module_t module);

// Makes `app` the application object (null: none), under the execution lock; text, traces and
// hooks reach it from then on.
void set_appbase(AppBase* app);
// Withdraws `app` at once when it is the application object, without waiting for the writes
// under way; whether it was the application.
bool withdraw_appbase_now(AppBase* app);
// Writes "module:line - " and then the text formatted like printf, in one write, so that lines
// from different threads never mix.
void trace_line(char const* module, int line, char const* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// A trace line while verbose tracing is on.
#define VESMOR_TRACE(module, ...)                                             \
  do {                                                                        \
    if (vesmor::verbosep()) vesmor::trace_line(module, __LINE__, __VA_ARGS__); \
  } while (0)

}  // namespace vesmor

#endif
