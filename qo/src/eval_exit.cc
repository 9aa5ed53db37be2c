// The non-local exits: the forms that start an exit (throw, throw-if-error,
// error, return-from, return-from-function, return, go, exit), the forms
// that receive one (catch, try, block, repeat, tagbody), the forms that run
// code whatever happens (protect, unwind-protect) and break. An exit is the
// pending interruption plus one none on the stack; a receiver recognises its
// kind, clears it and replaces the none by the exit's value.
#include <string>

#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(SYM_ERROR_TAG_, "error");
QO_SYMREGISTER(SYM_EXCTAG_, "__exctag__");
QO_SYMREGISTER(SYM_EXCVAL_, "__excval__");
QO_SYMREGISTER(SYM_INTERRUPTING_, "__interrupting__");

// Clears the interruption and lets go of the objects it held.
void drop(qo_interrupt_t& in) {
  in.interrupt_type = 0;
  in.set_tag(qo_element_t());
  in.set_result(qo_element_t());
}

// Whether the pending interruption is a throw that a receiver of tag takes:
// one of the same tag, or any when tag is nil.
bool caught(qo_interrupt_t const& in, qo_element_t const& tag) {
  return in.interrupt_type == QO_INT_THROW && (tag.nullp() || tag.eq(in.tag));
}

}  // namespace

void QoEvaluatorBase::_register_exit_forms() {
  static struct {
    char const* name;
    special_func_t handler;
  } const forms[] = {
      {"break", &QoEvaluatorBase::_special_break},
      {"exit", &QoEvaluatorBase::_special_exit},
      {"throw-if-error", &QoEvaluatorBase::_special_throw_if_error},
      {"throw", &QoEvaluatorBase::_special_throw},
      {"catch", &QoEvaluatorBase::_special_catch},
      {"try", &QoEvaluatorBase::_special_try},
      {"protect", &QoEvaluatorBase::_special_protect},
      {"unwind-protect", &QoEvaluatorBase::_special_unwind_protect},
      {"repeat", &QoEvaluatorBase::_special_repeat},
      {"return", &QoEvaluatorBase::_special_return},
      {"tagbody", &QoEvaluatorBase::_special_tagbody},
      {"go", &QoEvaluatorBase::_special_go},
      {"block", &QoEvaluatorBase::_special_block},
      {"return-from", &QoEvaluatorBase::_special_return_from_block},
      {"return-from-function", &QoEvaluatorBase::_special_return_from_function},
      {"error", &QoEvaluatorBase::_special_error},
  };
  for (auto const& form : forms) special_func_map[qo_symbol_get(form.name)] = form.handler;
}

// Pushes the value of the optional form (nil when absent), its extra values
// kept; false after a failure.
bool QoEvaluatorBase::_exit_value(qo_cons_t* cell, qo_element_t& value) {
  if (!cell) {
    value.nil();
    return true;
  }
  if (!_eval(cell->part_car, false)) return false;
  value = stack.pop_without_clear_aux_values();
  return true;
}

bool QoEvaluatorBase::_start_exit(int type, qo_element_t const& value) {
  interruption.interrupt_type = type;
  interruption.set_result(value);
  stack.push_failure();
  return false;
}

// ---- starting exits

bool QoEvaluatorBase::_special_throw(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "throw");
  if (!args) return error(true, "too few arguments");
  if (!_eval(args->part_car, false)) return false;
  qo_element_t tag = stack.pop();
  qo_element_t value;
  if (!_exit_value(args->next_cons(), value)) return false;
  interruption.set_tag(tag);
  return _start_exit(QO_INT_THROW, value);
}

bool QoEvaluatorBase::_special_throw_if_error(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "throw-if-error");
  if (!args) return error(true, "too few arguments");
  if (_eval(args->part_car, false)) return true;
  if (interruption.interrupt_type != QO_INT_ERROR) return false;
  stack.pop();
  std::string message = interruption.error_msg;
  capture_interruption();
  qo_cons_t* tag_form = args->next_cons();
  qo_element_t tag = qo_element_t().symbol(SYM_ERROR_TAG_);
  if (tag_form) {
    if (!_eval(tag_form->part_car, false)) return false;
    tag = stack.pop();
  }
  qo_element_t value;
  if (qo_cons_t* value_form = tag_form ? tag_form->next_cons() : nullptr) {
    if (!_exit_value(value_form, value)) return false;
  } else {
    value.set_dynamic(new qo_string_t(message.c_str(), true));
  }
  interruption.set_tag(tag);
  return _start_exit(QO_INT_THROW, value);
}

bool QoEvaluatorBase::_special_error(qo_cons_t* args, bool) {
  std::string message = "AN ERROR RAISED BY `error':";
  qo_element_t fn = get_environ()->backtrace(0);
  if (qo_closure_t* closure = fn.get_closure()) {
    message += " in `";
    message += closure->name ? closure->name : fn.show(false);
    message += "':";
  }
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    if (!_eval(cell->part_car, false)) return false;
    qo_element_t v = stack.pop();
    message += ' ';
    if (qo_string_t* s = v.get_string())
      message.append(s->c_str(), s->c_str_length());
    else
      message += v.show(false);
  }
  return error(true, "%s", message.c_str());
}

bool QoEvaluatorBase::_special_return_from_block(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "return-from");
  if (!args) return error(true, "too few arg");
  qo_element_t const& name = args->part_car;
  if (!name.is_symbol()) return error(true, "%s is not a symbol", qo_show_code(name).c_str());
  qo_cons_t* rest = args->next_cons();
  if (rest && rest->next_cons()) return error(true, "too many arg");
  qo_element_t value;
  if (!_exit_value(rest, value)) return false;
  interruption.return_from_tag = name.symbol();
  return _start_exit(QO_INT_RETURN_FROM, value);
}

bool QoEvaluatorBase::_special_return_from_function(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "return-from-function");
  if (!args) return error(true, "too few arg");
  if (!_eval(args->part_car, false)) return false;
  qo_element_t fn = stack.pop();
  if (!fn.is_a_function())
    return error(true, "%s is not a function-object", qo_show_code(args->part_car).c_str());
  qo_element_t value;
  if (!_exit_value(args->next_cons(), value)) return false;
  if (qo_closure_t* closure = fn.get_closure()) {
    interruption.return_from_closure = closure;
    return _start_exit(QO_INT_RETURN_CLOSURE, value);
  }
  interruption.return_from_sysfunc = fn.get_sysfunc();
  return _start_exit(QO_INT_RETURN_SYSFUNC, value);
}

bool QoEvaluatorBase::_special_return(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "return");
  if (!get_environ()->is_in_loop()) return error(true, "evaluator isn't in repeat context");
  qo_element_t value;
  if (!_exit_value(args, value)) return false;
  return _start_exit(QO_INT_RETURN, value);
}

bool QoEvaluatorBase::_special_go(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "go");
  if (!args) return error(true, "tag specified");
  interruption.set_tag(args->part_car);
  return _start_exit(QO_INT_GO, qo_element_t());
}

bool QoEvaluatorBase::_special_exit(qo_cons_t* args, bool) {
  qo_element_t value;
  if (!_exit_value(args, value)) return false;
  stack.clear_aux_values();
  call_exit_handler(value);
  return _start_exit(QO_INT_EXIT, qo_element_t());
}

// ---- receiving exits

bool QoEvaluatorBase::_special_catch(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "catch");
  if (!args) return error(true, "too few arguments");
  if (!_eval(args->part_car, false)) return false;
  qo_element_t tag = stack.pop();
  qo_cons_t* body = args->next_cons();
  if (!body) {
    stack.push_nil();
    return true;
  }
  for (qo_cons_t* cell = body;; cell = cell->next_cons()) {
    if (!_eval(cell->part_car, false)) {
      if (!caught(interruption, tag)) return false;
      qo_element_t value = interruption.result;
      drop(interruption);
      stack.pop_without_clear_aux_values();
      stack.push(value);
      return true;
    }
    if (!cell->next_cons()) return true;
    stack.pop();
  }
}

bool QoEvaluatorBase::_special_try(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "try");
  if (!args || !args->next_cons()) return error(true, "too few arg");
  qo_cons_t* clause = args->next_cons()->part_car.get_cons();
  qo_cons_t* cleanup = args->next_cons()->next_cons();
  Environment* env = get_environ();
  int level = env->get_current_lexical_level();
  qo_element_t tag;
  if (clause) {
    if (!_eval(clause->part_car, false)) return false;
    tag = stack.pop();
  }
  qo_interrupt_t saved;
  bool interrupting = false;
  if (!_eval(args->part_car, false)) {
    if (clause && caught(interruption, tag)) {
      qo_element_t thrown = interruption.tag;
      qo_element_t value = interruption.result;
      drop(interruption);
      if (qo_cons_t* handlers = clause->next_cons()) {
        env->localdef_begin();
        env->create_local_var(SYM_EXCTAG_, nullptr, false)->set(thrown);
        env->create_local_var(SYM_EXCVAL_, nullptr, false)->set(value);
        env->localdef_end();
        for (qo_cons_t* cell = handlers; cell; cell = cell->next_cons()) {
          if (!_eval(cell->part_car, false)) {
            env->reduce(level);
            stack.pop_without_clear_aux_values();
            return false;
          }
          stack.pop();
        }
        env->reduce(level);
      }
    } else {
      saved = interruption;
      interrupting = true;
      drop(interruption);
    }
  }
  stack.pop();
  env->localdef_begin();
  env->create_local_var(SYM_INTERRUPTING_, nullptr, false)
      ->set(interrupting ? qo_element_t().t() : qo_element_t().f());
  env->localdef_end();
  if (!_let_body(level, cleanup, tail_end && !interrupting)) return false;
  if (!interrupting) return true;
  stack.pop();
  stack.push_failure();
  interruption = saved;
  return false;
}

bool QoEvaluatorBase::_special_block(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "block");
  if (!args) return error(true, "too few arg");
  qo_element_t const& name = args->part_car;
  if (!name.is_symbol()) return error(true, "%s is not a symbol", qo_show_code(name).c_str());
  if (_progn(args->next_cons(), tail_end)) return true;
  if (interruption.interrupt_type != QO_INT_RETURN_FROM ||
      interruption.return_from_tag != name.symbol())
    return false;
  qo_element_t value = interruption.result;
  drop(interruption);
  stack.pop_without_clear_aux_values();
  stack.push(value);
  return true;
}

bool QoEvaluatorBase::_special_repeat(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "repeat");
  if (!args) return error(true, "repeat: error");
  Environment* env = get_environ();
  int level = env->get_current_lexical_level();
  env->loop_entered();
  for (bool running = true; running;) {
    for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
      if (!_eval(cell->part_car, false)) {
        running = false;
        break;
      }
      stack.pop();
    }
  }
  env->loop_left();
  env->reduce(level);
  if (interruption.interrupt_type != QO_INT_RETURN) return false;
  qo_element_t value = interruption.result;
  drop(interruption);
  stack.pop_without_clear_aux_values();
  stack.push(value);
  return true;
}

bool QoEvaluatorBase::_special_tagbody(qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(this, "tagbody");
  if (args && !args->part_car.is_cons()) return _tagbody(args->next_cons(), &args->part_car, tail_end);
  return _tagbody(args, nullptr, tail_end);
}

// Walks the items after the entry tag (null: the body has none). Every tag
// met starts a nested walk, so a go to a tag is received by the walk that
// the tag enters, or else by a walk whose items hold the tag.
bool QoEvaluatorBase::_tagbody(qo_cons_t* items, qo_element_t const* entry, bool tail_end) {
  if (qo_stack_exhausted()) return error(true, "nesting too deep");
  for (;;) {
    if (!items) {
      stack.push_nil();
      return true;
    }
    for (qo_cons_t* cell = items;; cell = cell->next_cons()) {
      if (!cell->part_car.is_cons()) {
        if (_tagbody(cell->next_cons(), &cell->part_car, tail_end)) return true;
        break;
      }
      bool last = !cell->next_cons();
      if (!_eval(cell->part_car, last && tail_end)) break;
      if (last) return true;
      stack.pop();
    }
    // A go from this walk, or from a nested walk to a tag this walk jumped
    // over, continues at the tag; its entry tag starts this walk again.
    for (;;) {
      if (interruption.interrupt_type != QO_INT_GO) return false;
      if (entry && entry->eq(interruption.tag)) break;
      qo_cons_t* at = items;
      while (at && (at->part_car.is_cons() || !at->part_car.eq(interruption.tag)))
        at = at->next_cons();
      if (!at) return false;
      drop(interruption);
      stack.pop();
      if (_tagbody(at->next_cons(), &at->part_car, tail_end)) return true;
    }
    drop(interruption);
    stack.pop();
  }
}

// ---- running code whatever happens

bool QoEvaluatorBase::_special_protect(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "protect");
  int failed = 0;
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    if (!_eval(cell->part_car, false)) {
      drop(interruption);
      ++failed;
    }
    stack.pop();
  }
  stack.push(qo_element_t().integer(failed));
  return true;
}

bool QoEvaluatorBase::_special_unwind_protect(qo_cons_t* args, bool) {
  __condition_pusher__ condition(this, "unwind-protect");
  if (!args) return error(true, "too few arg");
  bool ok = _eval(args->part_car, false);
  qo_interrupt_t saved;
  qo_element_t values[QO_AUX_VALUES];  // counted while the cleanup runs
  int n = 0;
  if (ok) {
    n = stack.assign_aux_values(values);
    stack.clear_aux_values();
  } else {
    saved = interruption;
    drop(interruption);
  }
  for (qo_cons_t* cell = args->next_cons(); cell; cell = cell->next_cons()) {
    if (!_eval(cell->part_car, false)) {
      qo_element_t failure = stack.pop_without_clear_aux_values();
      stack.pop();
      stack.push(failure);
      return false;
    }
    stack.pop();
  }
  if (!ok) {
    interruption = saved;
    return false;
  }
  for (int i = 0; i < n; ++i) stack.aux_value_push(values[i]);
  return true;
}

bool QoEvaluatorBase::_special_break(qo_cons_t* args, bool tail_end) {
  QoSmartGuardedPointer<qo_cons_t> conditions(make_conditions());
  qo_element_t value = call_break_handler(conditions);
  if (value.is_none()) {
    stack.push_failure();
    return false;
  }
  if (!args) {
    stack.push(value);
    return true;
  }
  return _progn(args, tail_end);
}
