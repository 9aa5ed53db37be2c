// The special forms and the fixing pass behind QoEvaluatorBase: the handlers
// that special_func_map holds, the expansion of each form that has one, and
// the pieces they share. A handler receives the evaluator and its argument
// forms unevaluated, as the fixing pass left them, and pushes exactly one
// value. They reach into every part of the evaluator: static functions of a
// class nested in it, which has a member's access, taking the evaluator first.
#ifndef QO_SRC_EVAL_FORMS_H
#define QO_SRC_EVAL_FORMS_H

#include <cstdint>
#include <vector>

#include "qo/eval.h"

// Closures that one lambda form makes share its compiled body when the body
// depends on nothing but the names of the variables they capture: not on
// a variable of an enclosing closure, a local function, a macro or symbol
// macro, nor on a form that changes itself or yields fresh objects (an
// inner lambda, unique, delay, a class, a quoted list, a template). The
// key is the form's code, held so that its address names it alone.
struct QoEvaluatorBase::shared_body_t {
  QoSmartGuardedPointer<qo_cons_t> source;
  std::vector<char const*> captured;
  uint64_t generation;
  QoSmartGuardedPointer<qo_closure_t> compiled;  // the body, lambda list and counts
};

struct QoEvaluatorBase::Forms {
  // ---- lambda lists and closures (eval_expand_lambda.cc, eval_lambda.cc)

  // Expands (and with `fix` fixes) the default forms of a chain and defines
  // its parameters as locals, in a region of its own when `new_region`.
  static bool _ll_expand(QoEvaluatorBase* ev, llstruct_t* chain, bool fix, bool* uses_outer,
                         bool new_region);
  // Captures the visible permeable locals, parses the lambda list and fixes
  // the body of closure->code; false with the reason recorded, nothing pushed.
  // `shareable`, when given, tells whether the compiled body depends on
  // nothing but the names of the captured variables (see shared_bodies).
  static bool _compile_closure(QoEvaluatorBase* ev, qo_closure_t* closure,
                               bool* shareable = nullptr);
  // A closure of the lambda form whose code starts at source, sharing the
  // body compiled before when there is one for the captured names in sight.
  static bool _share_compiled_body(QoEvaluatorBase* ev, qo_closure_t* closure, qo_cons_t* source);
  // Keeps the body the closure compiled from source for the next closures.
  static void _keep_compiled_body(QoEvaluatorBase* ev, qo_closure_t* closure, qo_cons_t* source);
  static void _note_unshareable(QoEvaluatorBase* ev) {
    if (ev->_body_unshareable) *ev->_body_unshareable = true;
  }

  // ---- the fixing pass and the core special forms

  // One step of the pass over a list or a symbol; `again` when it rewrote
  // the form into one that must be walked anew.
  static bool _expand_list(QoEvaluatorBase* ev, qo_element_t& form, bool fix, bool* uses_outer,
                           bool& again);
  static bool _expand_symbol(QoEvaluatorBase* ev, qo_element_t& form, bool fix, bool* uses_outer,
                             bool& again);
  static bool _expand_args(QoEvaluatorBase* ev, qo_cons_t* list, bool fix, bool* uses_outer);
  static bool _expand_special(QoEvaluatorBase* ev, char const* name, qo_cons_t* args, bool fix,
                              bool* uses_outer);
  static bool _expand_in_cond(QoEvaluatorBase* ev, qo_cons_t* args, bool fix, bool* uses_outer);
  static bool _expand_in_function(QoEvaluatorBase* ev, qo_cons_t* args, bool fix, bool* uses_outer);
  static bool _expand_in_gotp(QoEvaluatorBase* ev, qo_cons_t* args, bool fix, bool* uses_outer);
  static bool _expand_in_back_quoted(QoEvaluatorBase* ev, int depth, qo_cons_t* list, bool fix,
                                     bool* uses_outer);
  // The binding forms: each defines at fix time exactly the records its
  // handler defines at run time.
  static bool _expand_in_lets(QoEvaluatorBase* ev, char const* name, qo_cons_t* args, bool fix,
                              bool* uses_outer);
  static bool _expand_in_dynamic_let(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                     bool* uses_outer);
  static bool _expand_in_import_let(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                    bool* uses_outer);
  static bool _expand_in_scope(QoEvaluatorBase* ev, qo_cons_t* args, bool fix, bool* uses_outer);
  // "values::bind" defines its names after its expression; "values::list"
  // walks only its expression, its indexes are literals.
  static bool _expand_in_values(QoEvaluatorBase* ev, char const* form, qo_cons_t* args, bool fix,
                                bool* uses_outer);
  // Walks the arguments after the first `skip` ones.
  static bool _expand_skipping(QoEvaluatorBase* ev, int skip, qo_cons_t* args, bool fix,
                               bool* uses_outer);
  static bool _expand_in_list_bind(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                   bool* uses_outer);
  static bool _expand_in_macrocall(QoEvaluatorBase* ev, qo_cons_t* args, bool fix,
                                   bool* uses_outer);
  // "register-macro" and "define-symbol-macro": records the name as defined
  // by the expansion in progress.
  static bool _expand_in_macro_definition(QoEvaluatorBase* ev, char const* form, qo_cons_t* args,
                                          bool fix, bool* uses_outer);
  // form becomes (_sys::eval (quote form)).
  static void __do_syseval_quote(qo_element_t& form);

  static void _register_special_forms(QoEvaluatorBase* ev);
  // Evaluates forms as "progn" does; nil for none.
  static bool _progn(QoEvaluatorBase* ev, qo_cons_t* forms, bool tail_end);
  // The variable of a resolved place (a local index or a variable cell); null
  // for any other value.
  static qo_var_t* _resolved_variable(QoEvaluatorBase* ev, qo_element_t& place);
  // Puts a variable in place of the symbol in code that names it; the
  // variable keeps the name, so that the code prints as it was written.
  static void _resolve(qo_element_t& symbol, qo_var_t* var);
  // The variable of a place of "setq" or "variable"; a symbol is looked up
  // dynamically and, unless its name begins with "*", replaced by its
  // variable. Null after failing with one none pushed.
  static qo_var_t* _place_variable(QoEvaluatorBase* ev, qo_element_t& place);
  static bool _special_quote(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_function(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_addr(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_if(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_if_tail_end(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_and(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_or(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_progn(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_cond(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_setq(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_eval(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_variable(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_fetch(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_gotp(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_unique(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_question(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_defvar(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_defconst(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool __special_defvar(QoEvaluatorBase* ev, bool is_const, qo_cons_t* args);
  static bool _special_let(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_export_let(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_blind_let(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_let2(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_export_let2(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_blind_let2(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  // Parallel and sequential lets over the binding list the fixing pass
  // rewrote into (inits names).
  static bool __let(QoEvaluatorBase* ev, bool blind, bool permeable, qo_cons_t* args,
                    bool tail_end);
  static bool __let2(QoEvaluatorBase* ev, bool blind, bool permeable, qo_cons_t* args,
                     bool tail_end);
  static bool _special_dynamic_let(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_import_let(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_scope(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_scope2(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool __scope(QoEvaluatorBase* ev, bool copy, qo_cons_t* args, bool tail_end);
  static bool _special_delay(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  // The body of a binding form: evaluated as by "progn", then the records
  // from `level` up are dropped, whatever the outcome.
  static bool _let_body(QoEvaluatorBase* ev, int level, qo_cons_t* body, bool tail_end);
  static bool _special_lambda(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_register_macro(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_define_symbol_macro(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_macrocall(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  // ---- non-local exits (eval_exit.cc, eval_expand_exit.cc)
  static void _register_exit_forms(QoEvaluatorBase* ev);
  // The value of the form in cell (nil for no cell), its extra values kept;
  // false after a failure, its none pushed.
  static bool _exit_value(QoEvaluatorBase* ev, qo_cons_t* cell, qo_element_t& value);
  // Makes the exit of that type with value pending, pushes none; false.
  static bool _start_exit(QoEvaluatorBase* ev, int type, qo_element_t const& value);
  static bool _special_throw(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_throw_if_error(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_error(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_return_from_block(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_return_from_function(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_return(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_go(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_exit(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_catch(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_try(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_block(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_repeat(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_tagbody(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  // One walk of a tagbody over the items after its entry tag (null: none).
  static bool _tagbody(QoEvaluatorBase* ev, qo_cons_t* items, qo_element_t const* entry,
                       bool tail_end);
  static bool _special_protect(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_unwind_protect(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_break(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  // The fixing pass over "try" (its handler and cleanup regions), "tagbody"
  // (tags left alone) and "exit" (at most one argument).
  static bool _expand_in_try(QoEvaluatorBase* ev, qo_cons_t* args, bool fix, bool* uses_outer);
  static bool _expand_in_tagbody(QoEvaluatorBase* ev, qo_cons_t* args, bool fix, bool* uses_outer);
  static bool _expand_in_exit(QoEvaluatorBase* ev, qo_cons_t* args, bool fix, bool* uses_outer);
  // ---- back-quote (eval_backquote.cc)
  static void _register_back_quote_forms(QoEvaluatorBase* ev);
  static bool _special_back_quote(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_unquote(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_splice(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_list_bind(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_values_bind(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_values_multiple(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_values_capture(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_values_list(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  // ---- classes (eval_class.cc)
  static void _register_class_forms(QoEvaluatorBase* ev);
  static bool _special_define_class(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_define_member(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
  static bool _special_make_instance(QoEvaluatorBase* ev, qo_cons_t* args, bool tail_end);
};

// One level of macro expansion: the outermost starts and ends with no macro
// names recorded, and each gives back, when it ends, the count of expansions
// that it found.
class __expansion_scope__ {
 public:
  explicit __expansion_scope__(QoEvaluatorBase* ev) : ev(ev), depth(ev->_expansion_depth) {
    if (ev->_current_expanding++ == 0) clear();
  }
  __expansion_scope__(__expansion_scope__ const&) = delete;
  __expansion_scope__& operator=(__expansion_scope__ const&) = delete;
  ~__expansion_scope__() {
    ev->_expansion_depth = depth;
    if (--ev->_current_expanding == 0) clear();
  }

 private:
  void clear() {
    ev->_current_defined_macronames.clear();
    ev->_current_defined_symbol_macronames.clear();
  }
  QoEvaluatorBase* ev;
  int depth;
};

#endif
