// The non-local exits: the forms that start an exit (throw, throw-if-error,
// error, return-from, return-from-function, return, go, exit), the forms
// that receive one (catch, try, block, repeat, tagbody), the forms that run
// code whatever happens (protect, unwind-protect) and break. An exit is the
// pending interruption plus one none on the stack; a receiver recognises its
// kind, clears it and replaces the none by the exit's value.
#include <string>

#include "call.h"
#include "eval_forms.h"
#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/printer.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {

// The first symbol is the tag that throw-if-error uses when none is given. The other three name
// the variables that try binds: the caught tag and its value for the handlers, and for the cleanup
// whether an exit is still pending.
QO_SYMREGISTER(SYM_ERROR_TAG_, "error");
QO_SYMREGISTER(SYM_EXCTAG_, "__exctag__");
QO_SYMREGISTER(SYM_EXCVAL_, "__excval__");
QO_SYMREGISTER(SYM_INTERRUPTING_, "__interrupting__");

// Clears the interruption and lets go of the objects it held.
void drop(qo_interrupt_t& in) {
  // Type 0 means that nothing is pending. Other fields, such as the block name, may keep old
  // contents; the receivers here look at them only after checking the type.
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

void QoEvaluatorBase::Forms::_register_exit_forms(QoEvaluatorBase* ev) {
  static struct {
    char const* name;
    special_func_t handler;
  } const forms[] = {
      {"break", &Forms::_special_break},
      {"exit", &Forms::_special_exit},
      {"throw-if-error", &Forms::_special_throw_if_error},
      {"throw", &Forms::_special_throw},
      {"catch", &Forms::_special_catch},
      {"try", &Forms::_special_try},
      {"protect", &Forms::_special_protect},
      {"unwind-protect", &Forms::_special_unwind_protect},
      {"repeat", &Forms::_special_repeat},
      {"return", &Forms::_special_return},
      {"tagbody", &Forms::_special_tagbody},
      {"go", &Forms::_special_go},
      {"block", &Forms::_special_block},
      {"return-from", &Forms::_special_return_from_block},
      {"return-from-function", &Forms::_special_return_from_function},
      {"error", &Forms::_special_error},
  };
  for (auto const& form : forms) ev->special_func_map[qo_symbol_get(form.name)] = form.handler;
}

// Pushes the value of the optional form (nil when absent), its extra values
// kept; false after a failure.
bool QoEvaluatorBase::Forms::_exit_value(QoEvaluatorBase* ev, qo_cons_t* cell,
                                         qo_element_t& value) {
  if (!cell) {
    value.nil();
    return true;
  }
  if (!ev->_eval(cell->part_car, false)) return false;
  // The value moves from the stack to the caller, while its extra values stay behind for the
  // receiver of the exit. On failure the form's own none is already in place, so callers return
  // false without pushing.
  value = ev->stack.pop_without_clear_aux_values();
  return true;
}

// The common end of the forms that start an exit. It returns false so that they can return its
// result directly, and it pushes the none that goes with a pending exit. The caller sets the tag
// or target beforehand.
bool QoEvaluatorBase::Forms::_start_exit(QoEvaluatorBase* ev, int type, qo_element_t const& value) {
  ev->interruption.interrupt_type = type;
  ev->interruption.set_result(value);
  ev->stack.push_failure();
  return false;
}

// ---- starting exits

bool QoEvaluatorBase::Forms::_special_throw(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "throw");
  if (!args) return ev->error(true, "too few arguments");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t tag = ev->stack.pop();
  qo_element_t value;
  if (!_exit_value(ev, args->next_cons(), value)) return false;
  // The tag waits in a local until the value form is done, because that form may throw and catch
  // on its own, which overwrites and then clears the pending tag.
  ev->interruption.set_tag(tag);
  return _start_exit(ev, QO_INT_THROW, value);
}

// Turns an error into a throw that catch and try can receive. If the first form succeeds its value
// is the result, and exits other than errors pass through unchanged.
bool QoEvaluatorBase::Forms::_special_throw_if_error(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "throw-if-error");
  if (!args) return ev->error(true, "too few arguments");
  if (ev->_eval(args->part_car, false)) return true;
  if (ev->interruption.interrupt_type != QO_INT_ERROR) return false;
  ev->stack.pop();
  // The text is copied out before the interruption is captured and the further forms run, since
  // those may change the evaluator's record of it.
  std::string message = ev->interruption.error_msg;
  ev->capture_interruption();
  qo_cons_t* tag_form = args->next_cons();
  qo_element_t tag = qo_element_t().symbol(SYM_ERROR_TAG_);
  if (tag_form) {
    if (!ev->_eval(tag_form->part_car, false)) return false;
    tag = ev->stack.pop();
  }
  qo_element_t value;
  // A value form can follow only a tag form. With neither, the throw carries the tag error and the
  // message text as a string.
  if (qo_cons_t* value_form = tag_form ? tag_form->next_cons() : nullptr) {
    if (!_exit_value(ev, value_form, value)) return false;
  } else {
    value.set_dynamic(new qo_string_t(message.c_str(), true));
  }
  ev->interruption.set_tag(tag);
  return _start_exit(ev, QO_INT_THROW, value);
}

bool QoEvaluatorBase::Forms::_special_error(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  std::string message = "AN ERROR RAISED BY `error':";
  qo_element_t fn = ev->get_environ()->backtrace(0);
  if (qo_closure_t* closure = fn.get_closure()) {
    message += " in `";
    // A closure without a name is shown by its printed form instead.
    message += closure->name ? closure->name : fn.show(false);
    message += "':";
  }
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    // If an operand itself fails or exits, that takes the place of this error and the message
    // built so far is dropped.
    if (!ev->_eval(cell->part_car, false)) return false;
    qo_element_t v = ev->stack.pop();
    message += ' ';
    // Strings go in as their bare text and other values as printed, so the operands "size" and 5
    // add " size 5" to the message.
    if (qo_string_t* s = v.get_string())
      message.append(s->c_str(), s->c_str_length());
    else
      message += v.show(false);
  }
  // The message goes in as an argument, not as the format, so a percent sign in the caller's text
  // is printed as it is.
  return ev->error(true, "%s", message.c_str());
}

bool QoEvaluatorBase::Forms::_special_return_from_block(QoEvaluatorBase* ev, qo_cons_t* args,
                                                        bool) {
  __condition_pusher__ condition(ev, "return-from");
  if (!args) return ev->error(true, "too few arg");
  qo_element_t const& name = args->part_car;
  if (!name.is_symbol()) return ev->error(true, "%s is not a symbol", qo_show_code(name).c_str());
  qo_cons_t* rest = args->next_cons();
  if (rest && rest->next_cons()) return ev->error(true, "too many arg");
  qo_element_t value;
  if (!_exit_value(ev, rest, value)) return false;
  // Written after the value form has run, since that form may contain a return-from of its own.
  // Whether a block of this name is active is not checked here: the exit travels outward until a
  // block recognises it.
  ev->interruption.return_from_tag = name.symbol();
  return _start_exit(ev, QO_INT_RETURN_FROM, value);
}

bool QoEvaluatorBase::Forms::_special_return_from_function(QoEvaluatorBase* ev, qo_cons_t* args,
                                                           bool) {
  __condition_pusher__ condition(ev, "return-from-function");
  if (!args) return ev->error(true, "too few arg");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t fn = ev->stack.pop();
  if (!fn.is_a_function())
    return ev->error(true, "%s is not a function-object", qo_show_code(args->part_car).c_str());
  qo_element_t value;
  if (!_exit_value(ev, args->next_cons(), value)) return false;
  // Closures and built-ins are recorded in separate fields with separate exit types, so whoever
  // receives the exit knows from the type which of the two to compare.
  if (qo_closure_t* closure = fn.get_closure()) {
    ev->interruption.return_from_closure = closure;
    return _start_exit(ev, QO_INT_RETURN_CLOSURE, value);
  }
  ev->interruption.return_from_sysfunc = fn.get_sysfunc();
  return _start_exit(ev, QO_INT_RETURN_SYSFUNC, value);
}

bool QoEvaluatorBase::Forms::_special_return(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "return");
  // Checked before the value form runs, so a misplaced return is an error without side effects.
  // The state it asks about is kept by loop_entered and loop_left in repeat.
  if (!ev->get_environ()->is_in_loop()) return ev->error(true, "evaluator isn't in repeat context");
  qo_element_t value;
  if (!_exit_value(ev, args, value)) return false;
  return _start_exit(ev, QO_INT_RETURN, value);
}

bool QoEvaluatorBase::Forms::_special_go(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "go");
  if (!args) return ev->error(true, "tag specified");
  // The tag is taken as written, not evaluated, and _tagbody compares it with its own tags. No
  // value travels with a go.
  ev->interruption.set_tag(args->part_car);
  return _start_exit(ev, QO_INT_GO, qo_element_t());
}

bool QoEvaluatorBase::Forms::_special_exit(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  qo_element_t value;
  if (!_exit_value(ev, args, value)) return false;
  ev->stack.clear_aux_values();
  // The handler gets the value while nothing is pending yet; the exit started afterwards carries
  // none.
  ev->call_exit_handler(value);
  ev->interruption.requested = false;
  return _start_exit(ev, QO_INT_EXIT, qo_element_t());
}

// ---- receiving exits

bool QoEvaluatorBase::Forms::_special_catch(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "catch");
  if (!args) return ev->error(true, "too few arguments");
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t tag = ev->stack.pop();
  qo_cons_t* body = args->next_cons();
  if (!body) {
    ev->stack.push_nil();
    return true;
  }
  for (qo_cons_t* cell = body;; cell = cell->next_cons()) {
    if (!ev->_eval(cell->part_car, false)) {
      // Only throws are received here. Errors, returns and throws of another tag go on outward
      // with their none still on the stack.
      if (!caught(ev->interruption, tag)) return false;
      // Copied before drop, which empties the result. The none is then popped without clearing the
      // extra values, so those given to throw reach the code around the catch.
      qo_element_t value = ev->interruption.result;
      drop(ev->interruption);
      ev->stack.pop_without_clear_aux_values();
      ev->stack.push(value);
      return true;
    }
    if (!cell->next_cons()) return true;
    ev->stack.pop();
  }
}

// Takes a form, a clause made of a tag and handlers, and cleanup forms. The form runs first, then
// the handlers if they take its throw, then the cleanup. The values of the form and of the
// handlers are discarded; the result comes from the cleanup.
bool QoEvaluatorBase::Forms::_special_try(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "try");
  if (!args || !args->next_cons()) return ev->error(true, "too few arg");
  qo_cons_t* clause = args->next_cons()->part_car.get_cons();
  qo_cons_t* cleanup = args->next_cons()->next_cons();
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  qo_element_t tag;
  if (clause) {
    // The tag is evaluated before the protected form, so a failure in it leaves at once, with
    // neither the form nor the cleanup run.
    if (!ev->_eval(clause->part_car, false)) return false;
    tag = ev->stack.pop();
  }
  qo_interrupt_t saved;
  bool interrupting = false;
  if (!ev->_eval(args->part_car, false)) {
    if (clause && caught(ev->interruption, tag)) {
      qo_element_t thrown = ev->interruption.tag;
      qo_element_t value = ev->interruption.result;
      drop(ev->interruption);
      if (qo_cons_t* handlers = clause->next_cons()) {
        env->localdef_begin();
        env->create_local_var(SYM_EXCTAG_, nullptr, false)->set(thrown);
        env->create_local_var(SYM_EXCVAL_, nullptr, false)->set(value);
        env->localdef_end();
        for (qo_cons_t* cell = handlers; cell; cell = cell->next_cons()) {
          if (!ev->_eval(cell->part_car, false)) {
            // Two nones are on the stack now, one from the protected form and one from the
            // handler. Dropping one leaves the single none that goes with the handler's own exit,
            // and reduce removes the two variables.
            env->reduce(level);
            ev->stack.pop_without_clear_aux_values();
            return false;
          }
          ev->stack.pop();
        }
        env->reduce(level);
      }
    } else {
      // The exit is set aside so that the cleanup starts with nothing pending. Without this, a
      // later check of the interruption could take the old exit for a new one.
      saved = ev->interruption;
      interrupting = true;
      drop(ev->interruption);
    }
  }
  // One value is left here on either path: the form's result, or the none of its failure, which
  // stays beneath while the handlers push and pop their own values.
  ev->stack.pop();
  env->localdef_begin();
  env->create_local_var(SYM_INTERRUPTING_, nullptr, false)
      ->set(interrupting ? qo_element_t().t() : qo_element_t().f());
  env->localdef_end();
  qo_cleanup_scope_t cleaning(ev);
  // Tail position is given up while an exit is set aside, because it has to be restored after the
  // cleanup. If the cleanup exits by itself, that exit stands and the saved one is forgotten.
  if (!_let_body(ev, level, cleanup, tail_end && !interrupting)) return false;
  if (!interrupting) return true;
  // The cleanup succeeded, so its value is exchanged for a none before the saved exit becomes
  // pending again.
  ev->stack.pop();
  ev->stack.push_failure();
  ev->interruption = saved;
  return false;
}

bool QoEvaluatorBase::Forms::_special_block(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "block");
  if (!args) return ev->error(true, "too few arg");
  qo_element_t const& name = args->part_car;
  if (!name.is_symbol()) return ev->error(true, "%s is not a symbol", qo_show_code(name).c_str());
  if (_progn(ev, args->next_cons(), tail_end)) return true;
  // The innermost block of the name takes the exit. In (block a (block b (return-from a 1))) the
  // block b sees another name and returns false, and a gives 1.
  if (ev->interruption.interrupt_type != QO_INT_RETURN_FROM ||
      ev->interruption.return_from_tag != name.symbol())
    return false;
  qo_element_t value = ev->interruption.result;
  drop(ev->interruption);
  ev->stack.pop_without_clear_aux_values();
  ev->stack.push(value);
  return true;
}

bool QoEvaluatorBase::Forms::_special_repeat(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "repeat");
  if (!args) return ev->error(true, "repeat: error");
  Environment* env = ev->get_environ();
  int level = env->get_current_lexical_level();
  // While this is in force "return" is accepted. The loop below is left by break, not by a return
  // from the method, so that loop_left and reduce run on each way out.
  env->loop_entered();
  for (bool running = true; running;) {
    if (Calls::_exit_requested(ev, 0)) break;
    for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
      if (!ev->_eval(cell->part_car, false)) {
        running = false;
        break;
      }
      ev->stack.pop();
    }
  }
  env->loop_left();
  env->reduce(level);
  // The forms repeat without end, so an interruption is what stops them. A return becomes the
  // value of the loop; an error, throw or requested exit goes on with its none still on the stack.
  if (ev->interruption.interrupt_type != QO_INT_RETURN) return false;
  qo_element_t value = ev->interruption.result;
  drop(ev->interruption);
  ev->stack.pop_without_clear_aux_values();
  ev->stack.push(value);
  return true;
}

bool QoEvaluatorBase::Forms::_special_tagbody(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  __condition_pusher__ condition(ev, "tagbody");
  // A first item that is not a cons is a tag. It is passed as the entry tag, so a go to it starts
  // the whole walk again.
  if (args && !args->part_car.is_cons())
    return _tagbody(ev, args->next_cons(), &args->part_car, tail_end);
  return _tagbody(ev, args, nullptr, tail_end);
}

// Walks the items after the entry tag (null: the body has none). Every tag
// met starts a nested walk, so a go to a tag is received by the walk that
// the tag enters, or else by a walk whose items hold the tag.
bool QoEvaluatorBase::Forms::_tagbody(QoEvaluatorBase* ev, qo_cons_t* items,
                                      qo_element_t const* entry, bool tail_end) {
  // Each tag met in a walk adds a native call, so a body with very many tags could use up the
  // stack without this check.
  if (qo_stack_exhausted()) return ev->error(true, "nesting too deep");
  // One turn is one run through the items from the start. With the body a, (f), b, (g), (go a) the
  // walk of a runs (f), then a nested walk enters at b and runs (g). Its go to a finds no tag
  // there and fails; the walk of a recognises its entry tag and begins again at (f).
  for (;;) {
    if (Calls::_exit_requested(ev, 0)) return false;
    if (!items) {
      ev->stack.push_nil();
      return true;
    }
    for (qo_cons_t* cell = items;; cell = cell->next_cons()) {
      if (!cell->part_car.is_cons()) {
        // The nested walk runs the rest of the items, so its success completes this walk too. On
        // failure the pending go may still name a tag known here.
        if (_tagbody(ev, cell->next_cons(), &cell->part_car, tail_end)) return true;
        break;
      }
      bool last = !cell->next_cons();
      if (!ev->_eval(cell->part_car, last && tail_end)) break;
      if (last) return true;
      ev->stack.pop();
    }
    // A go from this walk, or from a nested walk to a tag this walk jumped
    // over, continues at the tag; its entry tag starts this walk again.
    for (;;) {
      if (ev->interruption.interrupt_type != QO_INT_GO) return false;
      if (entry && entry->eq(ev->interruption.tag)) break;
      qo_cons_t* at = items;
      // Items that are conses are forms and are skipped, so a go matches just the tags among the
      // items.
      while (at && (at->part_car.is_cons() || !at->part_car.eq(ev->interruption.tag)))
        at = at->next_cons();
      // The tag is unknown here, so the go stays pending for the walk around this one, or leaves
      // the tagbody altogether.
      if (!at) return false;
      // Cleared before the jump so that the nested walk starts with nothing pending. If that walk
      // fails in turn, the loop examines its interruption afresh, so a series of jumps is handled
      // one after another and not by ever deeper nesting.
      drop(ev->interruption);
      ev->stack.pop();
      if (_tagbody(ev, at->next_cons(), &at->part_car, tail_end)) return true;
    }
    drop(ev->interruption);
    ev->stack.pop();
  }
}

// ---- running code whatever happens

bool QoEvaluatorBase::Forms::_special_protect(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "protect");
  // The forms run one after another even when some fail, and the result is the number of failures:
  // three forms of which the second raises an error give 1.
  int failed = 0;
  for (qo_cons_t* cell = args; cell; cell = cell->next_cons()) {
    if (!ev->_eval(cell->part_car, false)) {
      // The interruption is dropped whatever its kind, so throws, returns and exits stop here as
      // errors do.
      drop(ev->interruption);
      ++failed;
    }
    ev->stack.pop();
  }
  ev->stack.push(qo_element_t().integer(failed));
  return true;
}

// The first form's value, or its none, stays on the stack beneath the cleanup forms, whose values
// are popped. That is why nothing is pushed on the normal way out.
bool QoEvaluatorBase::Forms::_special_unwind_protect(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "unwind-protect");
  if (!args) return ev->error(true, "too few arg");
  bool ok = ev->_eval(args->part_car, false);
  qo_interrupt_t saved;
  qo_element_t values[QO_AUX_VALUES];  // counted while the cleanup runs
  int n = 0;
  if (ok) {
    // The extra values are moved out because the cleanup forms and the pops after them would
    // disturb them. They are put back in the same order at the end.
    n = ev->stack.assign_aux_values(values);
    ev->stack.clear_aux_values();
  } else {
    saved = ev->interruption;
    drop(ev->interruption);
  }
  qo_cleanup_scope_t cleaning(ev);
  for (qo_cons_t* cell = args->next_cons(); cell; cell = cell->next_cons()) {
    if (!ev->_eval(cell->part_car, false)) {
      // The new failure lies on top of the first form's value. Both are taken off and the failure
      // is put back, so one none remains. Its interruption replaces the saved one, and the
      // remaining cleanup forms are skipped.
      qo_element_t failure = ev->stack.pop_without_clear_aux_values();
      ev->stack.pop();
      ev->stack.push(failure);
      return false;
    }
    ev->stack.pop();
  }
  if (!ok) {
    // The none of the first form is still on the stack, so restoring the interruption is enough to
    // continue the exit.
    ev->interruption = saved;
    return false;
  }
  for (int i = 0; i < n; ++i) ev->stack.aux_value_push(values[i]);
  return true;
}

bool QoEvaluatorBase::Forms::_special_break(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end) {
  QoSmartGuardedPointer<qo_cons_t> conditions(ev->make_conditions());
  qo_element_t value = ev->call_break_handler(conditions);
  // A none from the handler means that execution does not go on here, so the form fails. Otherwise
  // the handler's value is the result, unless the form has operands: these then run as a body and
  // give the result instead.
  if (value.is_none()) {
    ev->stack.push_failure();
    return false;
  }
  if (!args) {
    ev->stack.push(value);
    return true;
  }
  return _progn(ev, args, tail_end);
}
