// Running scripts: the interpret family, top-level evaluation and the
// resolution of script file names.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "call.h"
#include "qo/environ.h"
#include "qo/parse.h"
#include "qo/qo.h"

namespace {

// Gives a member of the evaluator a value for its own lifetime, and then back the one it had:
// the file being interpreted, the line of its form being evaluated, the place being reported.
template <class T>
class scoped_value_t {
 public:
  scoped_value_t(T& target, T value) : member(target), saved(target) { target = value; }
  scoped_value_t(scoped_value_t const&) = delete;
  scoped_value_t& operator=(scoped_value_t const&) = delete;
  ~scoped_value_t() { member = saved; }

 private:
  T& member;
  T saved;
};

bool starts_with(char const* text, char const* prefix) {
  return std::string_view(text).starts_with(prefix);
}

// Opens regular files only: a folder or a device is no script.
bool open_script(std::ifstream& in, std::string const& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  in.open(path, std::ios::binary);
  return in.is_open();
}

// What the target of a return-from-function is called in a message.
std::string function_name(QoEvaluatorBase* ev, qo_interrupt_t const& in) {
  if (in.interrupt_type == QO_INT_RETURN_SYSFUNC)
    return ev->call_entry_name({in.return_from_sysfunc, nullptr});
  qo_closure_t* closure = in.return_from_closure;
  if (closure->name) return closure->name;
  return qo_element_t().set_dynamic(closure).show(false);
}

char const* const INTERPRETING = "interpreting...";
char const* const EVALUATING = "evaluating S-EXP...";

}  // namespace

void QoEvaluatorBase::report_interruption() {
  qo_interrupt_t& in = interruption;
  std::string message;
  switch (in.interrupt_type) {
    case QO_INT_ERROR: {
      QoSmartGuardedPointer<qo_cons_t> conditions(in.conditions);
      message = in.error_msg;
      qo_error_place_t place = in.place;
      capture_interruption();
      scoped_value_t<qo_error_place_t const*> reporting(reporting_place, &place);
      call_error_handler(message.c_str(), conditions);
      return;
    }
    case QO_INT_THROW: {
      qo_element_t tag = in.tag;
      qo_element_t value = in.result;
      QoGuardedPointer<qo_base_t> tag_lock(tag.owned());
      QoGuardedPointer<qo_base_t> value_lock(value.owned());
      capture_interruption();
      call_exception_handler(tag, value);
      return;
    }
    case QO_INT_EXIT:
      // The exit form has run the exit handler; a requested exit calls none.
      capture_interruption();
      return;
    case QO_INT_GO:
      message = "go: no tagbody for tag " + in.tag.show(false);
      break;
    case QO_INT_RETURN_FROM:
      message = std::string("return-from: no block named ") + in.return_from_tag;
      break;
    case QO_INT_RETURN_SYSFUNC:
    case QO_INT_RETURN_CLOSURE:
      message = "return-from-function: " + function_name(this, in) + " is not active";
      break;
    case QO_INT_RETURN:
      message = "evaluator isn't in repeat context";
      break;
    default:
      return;
  }
  raise_error(message.c_str());
  report_interruption();
}

// A host's text or top-level form met by a request before it began: it is
// not run, and the host hears why, since a request it forgot to withdraw
// would otherwise fail every later script in silence. One that the request
// stops once begun ends as after an exit, silently: that stop was asked for.
bool QoEvaluatorBase::Calls::_refused_by_request(QoEvaluatorBase* ev, bool report) {
  if (!report || ev->entries_running > 0 || !ev->call_stack.empty() || !ev->exit_requested())
    return false;
  ev->raise_error(REFUSED_BY_REQUEST);
  ev->report_interruption();
  return true;
}

template <class Body>
bool QoEvaluatorBase::Calls::_entry(QoEvaluatorBase* ev, call_entry_t const& name, bool report,
                                    Body const& body) {
  if (_refused_by_request(ev, report)) return false;
  qo_entry_marks_t marks(ev);
  scoped_value_t<int> running(ev->entries_running, ev->entries_running + 1);
  try {
    return body();
  } catch (std::bad_alloc const&) {
  } catch (std::length_error const&) {
  }
  marks.unwind();
  _out_of_memory(ev, name);
  if (!report) return false;
  try {
    ev->report_interruption();
  } catch (std::bad_alloc const&) {
    // Too little memory left even to report through a handler closure.
    ev->capture_interruption();
    ev->system_error_handler("out of memory", nullptr);
  }
  return false;
}

bool QoEvaluatorBase::_interpret(std::istream* in, bool continue_on_failure) {
  return Calls::_entry(this, {nullptr, INTERPRETING}, true, [&] {
    __condition_pusher__ condition(this, INTERPRETING);
    scoped_value_t<int> reading(current_form_line, 0);
    QoParser reader(in, this);
    bool ok = true;
    for (qo_element_t form; reader.read(form); form.nil()) {
      scoped_value_t<int> evaluating(current_form_line, reader.form_line());
      if (!evaluate(form, true, nullptr, false)) {
        ok = false;
        // A requested exit stops the text as well as its form.
        if (!continue_on_failure || (exit_ends_interpreting && exit_ended_form) ||
            (exit_ended_form && interruption.requested))
          return false;
      }
    }
    int line = reader.syntax_error();
    if (line == 0) return ok;
    if (get_interrupt_type() != 0) {  // an element the reader evaluated failed
      exit_ended_form = get_interrupt_type() == QO_INT_EXIT;
      report_interruption();
      return false;
    }
    std::string message = "syntax error at line " + std::to_string(line);
    if (current_interpreting_filename)
      message += std::string(" of ") + current_interpreting_filename;
    raise_error(message.c_str());
    report_interruption();
    return false;
  });
}

bool QoEvaluatorBase::interpret(std::istream* in, bool continue_on_failure) {
  scoped_value_t<char const*> none(current_interpreting_filename, nullptr);
  return _interpret(in, continue_on_failure);
}

bool QoEvaluatorBase::interpret_strings(char const* text, bool continue_on_failure) {
  return Calls::_entry(this, {nullptr, INTERPRETING}, true, [&] {
    std::istringstream in(text);
    return interpret(&in, continue_on_failure);
  });
}

bool QoEvaluatorBase::interpret(char const* file, bool continue_on_failure) {
  return Calls::_entry(this, {nullptr, INTERPRETING}, true, [&] {
    std::string path = make_absolute_path(file);
    std::ifstream in;
    if (!open_script(in, path)) return error(false, "could not open file %s", path.c_str());
    scoped_value_t<char const*> current(current_interpreting_filename, path.c_str());
    return _interpret(&in, continue_on_failure);
  });
}

bool QoEvaluatorBase::evaluate(qo_element_t& form, bool top_level, qo_element_t* result_out,
                               bool tail_end) {
  return Calls::_entry(this, {nullptr, EVALUATING}, top_level, [&] {
    return Calls::_evaluate(this, form, top_level, result_out, tail_end);
  });
}

bool QoEvaluatorBase::Calls::_evaluate(QoEvaluatorBase* ev, qo_element_t& form, bool top_level,
                                       qo_element_t* result_out, bool tail_end) {
  __condition_pusher__ condition(ev, EVALUATING);
  QoSmartGuardedPointer<qo_base_t> caller_form(form.get_dynamic());
  // Expansion and fixing rewrite list cells in place: they work on a copy.
  qo_element_t copy = form;
  bool copied = true;
  if (qo_cons_t* list = form.get_cons()) {
    qo_cons_t* cells = list->copy_form();
    copied = cells != nullptr;
    if (copied) copy.set_dynamic(cells);
  }
  Environment* env = ev->get_environ();
  if (top_level) env->enter_closure(tail_end, true);
  if (!copied) {
    ev->error(true, "nesting too deep");
  } else if (ev->_expand_and_fix(copy, true, nullptr)) {
    QoSmartGuardedPointer<qo_base_t> running(copy.get_dynamic());
    ev->_eval(copy, tail_end);
  } else {
    ev->stack.push_failure();
  }
  if (top_level) env->leave_closure();
  qo_element_t value = top_level ? ev->stack.pop() : ev->stack.pop_without_clear_aux_values();
  copy.nil();
  if (value.is_none() && top_level) {
    ev->exit_ended_form = ev->interruption.interrupt_type == QO_INT_EXIT;
    ev->report_interruption();
  }
  if (result_out) *result_out = value;
  return value.is_not_none();
}

std::string QoEvaluatorBase::make_absolute_path(char const* name) {
  if (!starts_with(name, "./") && !starts_with(name, "../")) {
    std::string path = name;
    Qo::find_file(path);
    return path;
  }
  if (char const* file = current_interpreting_filename) {
    if (char const* slash = std::strrchr(file, '/'))
      return std::string(file, slash + 1) + name;
  }
  return name;
}

std::string QoEvaluatorBase::make_full_path(char const* name) {
  std::error_code failed;
  std::filesystem::path path = std::filesystem::absolute(make_absolute_path(name), failed);
  return failed ? std::string() : path.string();
}

std::string QoEvaluatorBase::make_complete_path(char const* name) {
  std::string full = make_full_path(name);
  return full.empty() ? full : Qo::plain_path(full);
}

bool QoEvaluator::prepare() {
  QoEvaluatorBase::prepare();
  return interpret_strings("(load \"stdlib.qo\")", true);
}
