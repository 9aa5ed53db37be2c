// The helpers of vesmor_bench.h that every area uses.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/midi.h"
#include "qo/eval.h"
#include "qo/parse.h"
#include "vesmor_bench.h"

namespace vesmor_bench {

// Parses `text` with a reader bound to the shared evaluator, so the execution lock is held from
// building the reader until the form is read.
qo_element_t read_form(char const* text) {
  vesmor::exec_lock();
  std::istringstream in(text);
  QoParser reader(&in, vesmor::get_evaluator());
  qo_element_t form;
  reader.read(form);
  vesmor::exec_unlock();
  return form;
}

// The backend is reset and chosen before the app and the runtime start; the setup forms then run
// in order, so later ones can use devices registered earlier.
DeviceRun::DeviceRun(const char* setting, std::vector<const char*> const& setup) {
  platform::midi::reset();
  if (!platform::midi::choose(setting).ok()) std::abort();
  app_ = std::make_unique<QuietApp>();
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  for (const char* text : setup) run(text);
}

DeviceRun::~DeviceRun() {
  // Destroys the app before the backend it was started on is reset.
  app_.reset();
  platform::midi::reset();
}

void DeviceRun::run(const char* text) {
  qo_element_t form = read_form(text);
  if (!vesmor::interpret(form)) std::abort();
  form.nil();
}

// The pointers borrow from `texts`, which must outlive them unchanged.
std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<const char*> out;
  for (const std::string& text : texts) out.push_back(text.c_str());
  return out;
}

LinkFolder::LinkFolder() {
  // A writable array, because mkdtemp replaces the X's in place; on failure `path` is empty.
  char pattern[] = "/tmp/vesmor-bench-XXXXXX";
  path = mkdtemp(pattern) ? pattern : "";
}

LinkFolder::~LinkFolder() {
  // The error_code overload reports failures without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::unique_ptr<platform::link::testing::FakeDevice>> start_fakes(const LinkFolder& dir,
                                                                              int n) {
  std::vector<std::unique_ptr<platform::link::testing::FakeDevice>> devs;
  // Devices are numbered from 1: n = 3 gives 1, 2 and 3.
  for (int i = 0; i < n; ++i)
    devs.push_back(std::make_unique<platform::link::testing::FakeDevice>(dir.path, i + 1, kFakeTitle));
  return devs;
}

}  // namespace vesmor_bench
