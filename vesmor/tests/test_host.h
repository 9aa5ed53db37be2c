// The runtime's test host: an application object that records every text written through it
// and every hook call, and a fixture that boots the runtime in a temporary script folder and
// leaves the process as it found it.
#ifndef VESMOR_TEST_HOST_H
#define VESMOR_TEST_HOST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qo/environ.h"
#include "qo/gc.h"
#include "qo/parse.h"
#include "qo/qo.h"
#include "vesmor/vesmor.h"

namespace vtest {

// Records, in order and from any thread, each write (its format and the text it made) and
// each hook call as "hook: arguments".
class RecordingApp : public vesmor::AppBase {
 public:
  // The texts written, one per write.
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (auto const& write : writes_) texts.push_back(write.second);
    return texts;
  }
  // The texts written, one per write, each trace line without its head "module:line - ".
  std::vector<std::string> untraced() {
    std::vector<std::string> texts = this->texts();
    for (std::string& text : texts) text = text.substr(trace_head(text));
    return texts;
  }
  // The length of the trace head `text` begins with; 0 when none.
  static std::size_t trace_head(std::string const& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 ||
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != colon)
      return 0;
    const std::size_t dash = text.find(" - ", colon);
    if (dash == std::string::npos || dash == colon + 1 ||
        text.find_first_not_of("0123456789", colon + 1) != dash)
      return 0;
    return dash + 3;
  }
  // Each write as its format and the text it made.
  std::vector<std::pair<std::string, std::string>> writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  std::vector<std::string> hooks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hooks_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    hooks_.clear();
  }

  // What register_sysfuncs runs (after recording its call); nothing by default.
  void (*on_register)(QoEvaluatorBase*) = nullptr;
  // Every failure or success hook is recorded; these hold the last values the hooks got.
  std::list<std::string> last_condition;
  // The calls the last error reported through on_error was raised in, innermost first.
  std::vector<std::string> last_calls;

 protected:
  void std_vprintf(char const* fmt, va_list ap) override { record_text(fmt, ap); }

 public:
  void on_evaluator_ready(QoEvaluatorBase*) override { hook("on_evaluator_ready"); }
  void on_app_ready() override { hook("on_app_ready"); }
  void register_sysfuncs(QoEvaluatorBase* ev) override {
    hook("register_sysfuncs");
    if (on_register) on_register(ev);
  }
  void on_success_interpreting(qo_element_t result) override {
    hook("on_success_interpreting: " + result.show(false));
  }
  void on_error(char const* message, std::list<std::string> const& condition) override {
    last_condition = condition;
    QoEvaluatorBase* evaluator = vesmor::get_evaluator();
    qo_error_place_t const* place = evaluator ? evaluator->reported_place() : nullptr;
    last_calls = place ? place->calls : std::vector<std::string>();
    hook(std::string("on_error: ") + message);
  }
  qo_element_t on_break(QoEvaluatorBase* ev, std::list<std::string> const& condition) override {
    last_condition = condition;
    hook("on_break");
    return AppBase::on_break(ev, condition);
  }
  void on_capture_excepstion(qo_element_t type, qo_element_t value) override {
    hook("on_capture_excepstion: " + type.show(false) + " " + value.show(false));
  }
  void on_exit(qo_element_t value) override { hook("on_exit: " + value.show(false)); }

 private:
  void record_text(char const* fmt, va_list ap) {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.emplace_back(fmt, buffer);
  }
  void hook(std::string const& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_.push_back(call);
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> writes_;
  std::vector<std::string> hooks_;
};

// Each test gets a temporary script folder holding `stdlib.qo` (empty unless the test writes
// it before booting) and an application object; teardown shuts the runtime down, destroys the
// application, restores the search list, verbose mode and what an exit ends, drops the global
// variables the scripts made, and fails the test when heap objects are left over.
class Runtime : public testing::Test {
 protected:
  void SetUp() override {
    saved_paths_ = Qo::get_search_paths();
    objects_ = GCAdmin.size();
    std::string templ =
        (std::filesystem::temp_directory_path() / "vesmor-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    write_stdlib("");
    app_ = std::make_unique<RecordingApp>();
  }
  void TearDown() override {
    // As a host ends: the devices close and their workers end before the application goes, so
    // that no worker writes into an application whose derived part is already destroyed.
    vesmor::shutdown();
    app_.reset();
    vesmor::verbose_mode(false);
    vesmor::set_exit_ends_work(false);
    Qo::get_search_paths() = saved_paths_;
    vesmor::exec_lock();
    QoEvaluatorBase::Environment::global_scope().clear();
    Qo::gc();
    EXPECT_EQ(GCAdmin.size(), objects_) << "heap objects left over";
    vesmor::exec_unlock();
    std::filesystem::remove_all(dir_);
  }

  void write_stdlib(std::string const& text) { std::ofstream(dir_ + "/stdlib.qo") << text; }
  void boot() { vesmor::boot(dir_.c_str()); }

  // The first form of text, read under the execution lock.
  static qo_element_t read(char const* text) {
    vesmor::exec_lock();
    std::istringstream in(text);
    QoParser reader(&in, vesmor::get_evaluator());
    qo_element_t form;
    EXPECT_TRUE(reader.read(form)) << text;
    vesmor::exec_unlock();
    return form;
  }
  // The value of the first form of text, evaluated under the execution lock; none when it fails.
  static qo_element_t value_of(char const* text) {
    qo_element_t form = read(text);
    qo_element_t value;
    vesmor::exec_lock();
    if (!vesmor::get_evaluator()->evaluate(form, true, &value, false)) value.none();
    form.nil();
    vesmor::exec_unlock();
    return value;
  }
  // What interpret reported for the form: the value or the error.
  std::string outcome(char const* form) {
    app_->clear();
    vesmor::interpret(read(form));
    std::vector<std::string> hooks = app_->hooks();
    return hooks.size() == 1 ? hooks[0] : "(" + std::to_string(hooks.size()) + " hooks)";
  }

  std::string dir_;
  std::unique_ptr<RecordingApp> app_;

 private:
  std::list<std::string> saved_paths_;
  std::size_t objects_ = 0;
};

}  // namespace vtest

#endif
