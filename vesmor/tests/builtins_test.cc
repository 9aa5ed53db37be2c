// The runtime's built-in functions: each module's registration list holds its names in the
// runtime's fixed order, and after start-up every name is bound to the runtime's function, save
// those the host's register_sysfuncs replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qo/eval.h"
#include "qo/symbol.h"
#include "test_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

namespace {

// The order of the list is kept, so an ElementsAre check on the result fails on a moved name as
// well as on a missing or an added one.
std::vector<std::string> names_of(vesmor_module_t module) {
  std::vector<std::string> names;
  for (func_register_t const& entry : vesmor_funcs(module)) names.push_back(entry.name);
  return names;
}

// Gathers the entries of all modules, midi included. The cast from a plain counter relies on the
// module enumerators running from 0 without gaps, with VESMOR_FUNCS_MODULES as their count.
std::vector<func_register_t> registered() {
  std::vector<func_register_t> entries;
  for (int m = 0; m < VESMOR_FUNCS_MODULES; ++m)
    for (func_register_t const& entry : vesmor_funcs(static_cast<vesmor_module_t>(m)))
      entries.push_back(entry);
  return entries;
}

// The midi module's list is checked with the device built-ins.
TEST(RuntimeBuiltins, TheProcessorAndToolsModulesListTheirNamesInRegistrationOrder) {
  EXPECT_THAT(
      names_of(VESMOR_FUNCS_PROCESSOR),
      testing::ElementsAre(
          "print", "princ", "_get-stdout", "midi::continue-dispatching",
          "midi::terminate-dispatching", "midi::continue-routing", "midi::terminate-routing",
          "midi::set-global-callback", "midi::set-device-callback",
          "midi::set-chmsg-global-callback", "midi::set-chmsg-callback/0",
          "midi::set-chmsg-callback/1", "midi::set-chmsg-callback/2", "midi::set-chmsg-callback/3",
          "midi::set-chmsg-callback/4", "midi::set-sysmsg-global-callback",
          "midi::set-sysmsg-callback/0", "midi::set-sysmsg-callback/1",
          "midi::set-sysmsg-callback/2", "midi::set-sysmsg-callback/3", "midi::set-sysex-callback",
          "midi::set-sysex-global-callback", "midi::set-timer-callback", "midi::clear-callbacks",
          "unix?", "windows?"));
  EXPECT_THAT(names_of(VESMOR_FUNCS_TOOLS),
              testing::ElementsAre("make-interpolator", "interpolator::register-pattern",
                                   "interpolator::compute"));
}

// Only its address matters here: it differs from the function registered for print, and that
// difference is what rebound() reports.
qo_element_t silent_print(int, qo_element_t*, QoEvaluatorBase*, bool) { return qo_element_t(); }

class Builtins : public vtest::Runtime {
 protected:
  // Which names are bound to other functions than the runtime registered.
  static std::vector<std::string> rebound() {
    std::vector<std::string> names;
    // The execution lock is held for as long as the evaluator is in use, and released only after
    // the last lookup.
    vesmor::exec_lock();
    QoEvaluatorBase* ev = vesmor::get_evaluator();
    // Compares function pointers, not behaviour. Names come out in registration order, module by
    // module.
    for (func_register_t const& entry : registered())
      if (ev->fetch_function(qo_symbol_get(entry.name)).get_sysfunc() != entry.funcp)
        names.push_back(entry.name);
    vesmor::exec_unlock();
    return names;
  }
};

TEST_F(Builtins, EveryNameIsBoundToTheRuntimesFunction) {
  boot();
  EXPECT_THAT(rebound(), testing::IsEmpty());
}

TEST_F(Builtins, TheHostsRegistrationReplacesTheRuntimes) {
  // The hook has to be in place before boot(), because registration happens during start-up.
  app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("print", silent_print); };
  boot();
  // The exact match also shows that replacing print left every other name bound to the runtime's
  // own function.
  EXPECT_THAT(rebound(), testing::ElementsAre("print"));
}

}  // namespace
