// common: the registration lists of the runtime's modules.
#include "common.h"

std::list<func_register_t>& vesmor_funcs(vesmor_module_t module) {
  static std::list<func_register_t> lists[VESMOR_FUNCS_MODULES];
  return lists[module];
}
