// processor: the runtime's evaluator. It is the interpreter's evaluator with the runtime's
// built-ins bound after the interpreter's, and with system handlers that hand script errors,
// breaks, uncaught throws and exits to the application object's hooks. There is one per
// process, made by vesmor::boot.
#ifndef VESMOR_PROCESSOR_H
#define VESMOR_PROCESSOR_H

#include <atomic>
#include <list>
#include <string>
#include <vector>

#include "callbacks.h"
#include "qo/eval.h"

namespace vesmor {

class Processor : public QoEvaluator {
 public:
  // Binds the runtime's registration lists in order: processor, midi, list_info, tools.
  Processor();
  ~Processor() override;

  void system_error_handler(char const* msg, qo_cons_t* condition) override;
  void system_exception_handler(qo_element_t type, qo_element_t value) override;
  qo_element_t system_break_handler(qo_cons_t* condition) override;
  void system_exit_handler(qo_element_t result) override;
  // Loads the standard library script; true even when it cannot be loaded, which has then
  // been reported as an error.
  bool prepare() override;

  void register_midi_sysfuncs();
  void register_list_info_sysfuncs();
  void register_tool_sysfuncs();

  // _condlist filled with the texts of a condition list (null: empty); valid until the next call.
  std::list<std::string>& build_condlist(qo_cons_t* conditions);

  using QoEvaluatorBase::call_error_handler;
  // Reports what failed a call made from native code, once, and clears it.
  void call_error_handler();

  // Hands a message of len bytes (status byte first) received or raised on a device to the
  // callbacks that select it, under the execution lock; the routing flag after the dispatch
  // (false: do not pass the message on). With no evaluator nothing is called and the answer is
  // true; after an exit that ended the runtime's work nothing is called and the answer is false;
  // while the host requests an exit nothing is called and the answer is !exit_ends_work.
  // Called by the device's input worker, without the lock. When `closing` is given and is or
  // becomes set while the lock is awaited, the message is dropped: false.
  static bool dispatch(device_callbacks_t* device_info, int len, std::vector<unsigned char>& buf,
                       std::atomic<bool> const* closing = nullptr);

  // The process's evaluator, set by boot; null before and after.
  static Processor* processor;
  // Whether a script's exit ends the runtime's work: the host's choice (set_exit_ends_work),
  // off by default.
  static std::atomic<bool> exit_ends_work;
  // Whether a script ran `exit` while exit_ends_work held: set by the exit hook, under the
  // execution lock, before the exit unwinds, and cleared when the runtime ends. From then on the
  // run is ending: no callback or timer closure is called and no device sends. Read by routing
  // threads without the lock.
  static std::atomic<bool> exit_taken;

 private:
  std::list<std::string> _condlist;
};

}  // namespace vesmor

#endif
