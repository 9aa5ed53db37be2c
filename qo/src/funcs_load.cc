// Loading script files: "load" and "require".
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/qo.h"
#include "qo/string.h"

namespace {

// The complete paths of the files whose loading succeeded, shared by every
// evaluator of the process.
std::set<std::string>& succeeded_loaded_modules() {
  static std::set<std::string> modules;
  return modules;
}

// The plain path of each full path (make_full_path) that named a file
// loaded, so that requiring a name again looks at no link before a "..".
std::map<std::string, std::string>& plain_paths() {
  static std::map<std::string, std::string> paths;
  return paths;
}

// Why the file a script names cannot be loaded from path, where it was
// looked for last: that the name is empty (which would name a folder), the
// system's reason, or for a name looked up on the search list that none of
// its folders holds, that it was not found.
std::string why_not_loadable(char const* name, std::string const& path) {
  if (!*name) return "the name is empty";
  if (path.empty()) return "the working folder cannot be read";
  std::string reason = Qo::why_unreadable(path);
  bool searched = name[0] != '/' && std::strncmp(name, "./", 2) && std::strncmp(name, "../", 3);
  if (searched && reason == std::strerror(ENOENT))
    return "not found in the folders searched or the working folder";
  return reason;
}

// Interprets the file the string names, every form even after a failure; t
// when all of them succeeded. When an exit ends the interpreting, the file
// ends at the form that an exit ended, and the exit goes on from this call.
// "require" skips a file that loaded before.
qo_element_t _load(bool require, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_string_t* name = argv[0].get_string();
  if (!name) return qo_arg_error(ev, argv, 0, "qo_string_t");
  std::string full = ev->make_full_path(name->c_str());
  std::set<std::string>& loaded = succeeded_loaded_modules();
  std::map<std::string, std::string>& known = plain_paths();
  if (require) {
    auto it = known.find(full);
    if (it != known.end() && loaded.count(it->second)) return qo_element_t().t();
  }
  std::string path = full.empty() ? full : Qo::plain_path(full);
  if (require && loaded.count(path)) {
    known[full] = path;
    return qo_element_t().t();
  }
  std::string refused = why_not_loadable(name->c_str(), path);
  if (!refused.empty())
    return ev->return_error("Could not open file %s: %s", name->c_str(), refused.c_str());
  // The flag tells of this file alone: an earlier exit left it set.
  ev->exit_ended_form = false;
  if (!ev->interpret(path.c_str(), true)) {
    loaded.erase(path);
    if (!ev->exit_ends_interpreting || !ev->exit_ended_form) return qo_element_t().f();
    // Taken here: should a receiver swallow the exit, it has ended no file
    // that loaded this one.
    ev->exit_ended_form = false;
    ev->interruption.interrupt_type = QO_INT_EXIT;
    return qo_element_t().none();
  }
  loaded.insert(path);
  known[full] = path;
  return qo_element_t().t();
}

qo_element_t _load(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return _load(false, argc, argv, ev);
}

qo_element_t _require(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return _load(true, argc, argv, ev);
}

__func_register__ __fr__load("load", _load, __qo_funcs(QO_FUNCS));
__func_register__ __fr__require("require", _require, __qo_funcs(QO_FUNCS));

}  // namespace
