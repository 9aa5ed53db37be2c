// The evaluator's construction and destruction, and the class registry.
#include "qo/eval.h"

#include <algorithm>

#include "eval_forms.h"
#include "qo/class.h"
#include "qo/environ.h"
#include "qo/parser_object.h"
#include "qo/symbol.h"

// The tables that fixed code points into: a call form's head holds its
// function entry, a special form's head its handler entry. A compiled
// closure keeps the tables of the evaluator that compiled it, so that its
// code stays valid when another evaluator calls it after that one is gone:
// going, an evaluator releases every function cell and moves both tables
// here (moving a map keeps its nodes where they are). A call through an
// entry without a cell looks its name up in the evaluator that runs it.
struct qo_code_tables_t {
  unsigned holders = 0;  // the evaluator and its closures (qo_code_tables_ref)
  std::map<char const*, QoEvaluatorBase::func_t> functions;
  std::map<char const*, QoEvaluatorBase::special_func_t> special_forms;
};

QoEvaluatorBase::_environ_manager_class::~_environ_manager_class() {
  while (env) __delete_environ();
}

QoEvaluatorBase::Environment* QoEvaluatorBase::_environ_manager_class::push_environ(
    QoEvaluatorBase* evaluator) {
  environs.push_front(nullptr);  // room first: a failed push leaks nothing
  env = environs.front() = new Environment(evaluator);
  return env;
}

void QoEvaluatorBase::_environ_manager_class::__delete_environ() {
  if (!env) return;
  environs.erase(std::find(environs.begin(), environs.end(), env));
  delete env;
  env = environs.empty() ? nullptr : environs.front();
}

void QoEvaluatorBase::ClassManager::gc_work() {
  for (auto& [name, def] : classes)
    for (int i = 0; i < def.n_members; ++i)
      if (qo_var_t* var = def.members[i].var) GCAdmin._mark(var);
}

void qo_code_tables_ref::hold(qo_code_tables_t* t) {
  tables = t;
  if (t) ++t->holders;
}

void qo_code_tables_ref::drop() {
  if (tables && --tables->holders == 0) delete tables;
  tables = nullptr;
}

qo_code_tables_ref& qo_code_tables_ref::operator=(qo_code_tables_ref const& other) {
  qo_code_tables_t* t = other.tables;
  if (t) ++t->holders;
  drop();
  tables = t;
  return *this;
}

qo_code_tables_set& qo_code_tables_set::operator=(qo_code_tables_set const& other) {
  if (this == &other) return *this;
  fixer = other.fixer;
  runners.reset(other.runners ? new std::vector<qo_code_tables_ref>(*other.runners) : nullptr);
  return *this;
}

qo_code_tables_set& qo_code_tables_set::operator=(qo_code_tables_ref const& tables) {
  fixer = tables;
  runners.reset();
  return *this;
}

void qo_code_tables_set::add(qo_code_tables_t* t) {
  if (!t || fixer.get() == t) return;
  if (!runners) runners.reset(new std::vector<qo_code_tables_ref>);
  for (qo_code_tables_ref const& held : *runners)
    if (held.get() == t) return;
  runners->emplace_back(t);
}

QoEvaluatorBase::QoEvaluatorBase(int stack_capacity)
    : stack(stack_capacity),
      code_tables(new qo_code_tables_t),
      shared_bodies(new std::map<qo_cons_t const*, shared_body_t>) {
  environ_manager.push_environ(this);
  Forms::_register_special_forms(this);
  Forms::_register_exit_forms(this);
  Forms::_register_back_quote_forms(this);
  Forms::_register_class_forms(this);
  binary("||", "or", true, 1, true);
  binary("&&", "and", true, 2, true);
  register_primary_functions();
}

QoEvaluatorBase::~QoEvaluatorBase() {
  qo_class_t::forget_evaluator(this);
  qo_parser_t::_detach(this);
  // Closures compiled here may outlive the evaluator: the entries their
  // code points into move to the tables they hold, without their cells.
  for (auto& [name, entry] : functions) entry.var = nullptr;
  code_tables->functions = std::move(functions);
  code_tables->special_forms = std::move(special_func_map);
  environ_manager.__delete_environ();
  stack.pop(stack.size());
  stack.clear_aux_values();
}

bool QoEvaluatorBase::prepare() { return true; }

bool QoEvaluatorBase::binary(char const* op, char const* function, bool nary, int priority,
                             bool lock) {
  ++code_generation;
  return iexp_generator.binary(qo_symbol_get(op), function ? qo_symbol_get(function) : nullptr,
                               nary, priority, lock);
}

bool QoEvaluatorBase::unary(char const* op, char const* function, bool lock) {
  ++code_generation;
  return iexp_generator.unary(qo_symbol_get(op), function ? qo_symbol_get(function) : nullptr,
                              lock);
}

QoEvaluator::QoEvaluator(int stack_capacity) : QoEvaluatorBase(stack_capacity) {
  register_functions_1();
  register_functions_for_utility();
  register_functions_for_list();
  register_functions_for_string();
  register_functions_for_math();
  register_functions_for_alist();
  register_functions_for_plist();
  register_functions_for_hash();
  register_functions_for_integer();
  register_functions_for_stream();
  register_functions_for_container();
  register_functions_for_buffer();
  register_functions_for_directptr();
  register_functions_for_array();
  register_functions_for_struct();
  register_functions_for_parser();
}
