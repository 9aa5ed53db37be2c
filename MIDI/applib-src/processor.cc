// processor: the runtime's evaluator and its system handlers.
#include "processor.h"

#include "callbacks.h"
#include "common.h"
#include "qo/string.h"
#include "sm_thread.h"

namespace vesmor {

Processor* Processor::processor = nullptr;
std::atomic<bool> Processor::exit_ends_work{false};
std::atomic<bool> Processor::exit_taken{false};

Processor::Processor() {
  _install(vesmor_funcs(VESMOR_FUNCS_PROCESSOR));
  register_midi_sysfuncs();
  register_list_info_sysfuncs();
  register_tool_sysfuncs();
}

// Every callback goes before the evaluator, under the execution lock, so that nothing is left
// to call into it; its owner has closed the devices, which would call it, already (base.cc).
Processor::~Processor() {
  std::lock_guard<sm_thread::mutex_t> lock(sm_thread::exec_mutex());
  clear_callbacks();
}

void Processor::register_midi_sysfuncs() { _install(vesmor_funcs(VESMOR_FUNCS_MIDI)); }
void Processor::register_list_info_sysfuncs() { _install(vesmor_funcs(VESMOR_FUNCS_LIST_INFO)); }
void Processor::register_tool_sysfuncs() { _install(vesmor_funcs(VESMOR_FUNCS_TOOLS)); }

std::list<std::string>& Processor::build_condlist(qo_cons_t* conditions) {
  _condlist.clear();
  for (qo_cons_t* c = conditions; c; c = c->next_cons()) {
    qo_string_t* text = c->part_car.get_string();
    _condlist.push_back(text ? text->c_str() : c->part_car.show(false));
  }
  return _condlist;
}

void Processor::system_error_handler(char const* msg, qo_cons_t* condition) {
  if (vesmor::AppBase* app = vesmor::_get_appbase()) app->on_error(msg, build_condlist(condition));
}

void Processor::system_exception_handler(qo_element_t type, qo_element_t value) {
  if (vesmor::AppBase* app = vesmor::_get_appbase()) app->on_capture_excepstion(type, value);
}

qo_element_t Processor::system_break_handler(qo_cons_t* condition) {
  vesmor::AppBase* app = vesmor::_get_appbase();
  return app ? app->on_break(this, build_condlist(condition)) : qo_element_t();
}

void Processor::system_exit_handler(qo_element_t result) {
  if (exit_ends_work) exit_taken = true;
  if (vesmor::AppBase* app = vesmor::_get_appbase()) app->on_exit(result);
}

bool Processor::prepare() {
  QoEvaluator::prepare();
  return true;
}

void Processor::call_error_handler() { report_interruption(); }

}  // namespace vesmor
