/*
 * Keeps an evaluator's variables as a stack of records, with parallel stacks for call frames,
 * closure bases, local-definition bases and dynamic scope depths. Creating a local writes a record
 * at lexical_level, lookups walk down from there, and reduce() pops records and recycles the
 * variables nobody else holds. Globals sit in one table shared by all environments. Entering a
 * closure notes the current level, which later tells its own records from outer ones, and
 * restore() brings the stacks back down to a saved mark.
 */
#include "qo/environ.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ranges>
#include <utility>

#include "qo/symbol.h"

using Environment = QoEvaluatorBase::Environment;

namespace {

constexpr int INITIAL_RECORDS = 256;

struct global_table : QoGCWorker {
  Environment::global_table_t vars;
  void gc_work() override {
    for (auto& [name, var] : vars) GCAdmin._mark(var);
  }
};

bool is_dynamic_name(char const* name) { return name[0] == '*' || name[0] == '@'; }

// Whether sym is "%" name, or one character, "%" and name.
bool names_funcvar(char const* sym, char const* name) {
  if (sym[0] == '%' && std::strcmp(sym + 1, name) == 0) return true;
  return sym[0] && sym[1] == '%' && std::strcmp(sym + 2, name) == 0;
}

}  // namespace

void Environment::inconsistent(char const* what, int a, int b) {
  std::printf("DBG: error!!!! %s %d %d\n", what, a, b);
  std::fflush(stdout);
  std::abort();
}

// The table is created on first use and not deleted here, so it outlives any single environment.
Environment::global_table_t& Environment::global_scope() {
  static global_table* table = new global_table;
  return table->vars;
}

Environment::Environment(QoEvaluatorBase* evaluator)
    : evaluator(evaluator), lexical_vars(INITIAL_RECORDS) {}

Environment::~Environment() {
  lexical_vars.clear();
  // Recycled variables are held by no one: free them now.
  for (qo_var_t* var : free_vars) var->isolate();
}

void Environment::gc_work() {
  // Only slots below lexical_level are live; the vector is kept larger than that.
  for (int i = 0; i < lexical_level; ++i) GCAdmin._mark(lexical_vars[i].var);
  for (auto& [name, expansion] : symbol_macros) GCAdmin._mark(expansion);
  free_vars.clear();  // unmarked, so the sweep frees them
}

// ---- frames

void Environment::enter(bool tail_end, bool new_region) {
  int current = traceinfos.empty() ? 0 : traceinfos.back().region_level;
  // The first frame gets region 0 even when a new region is asked for. After that, a new region
  // under level 2 gets 3, and otherwise the frame stays at 2.
  traceinfos.emplace_back(tail_end, new_region && !traceinfos.empty() ? current + 1 : current);
}

void Environment::enter_closure(bool tail_end, bool new_region) {
  enter(tail_end, new_region);
  closure_bases.push_back(lexical_level);
}

void Environment::enter_closure(qo_promise_t* p) {
  traceinfos.emplace_back(p, next_region());
  closure_bases.push_back(lexical_level);
}

void Environment::localdef_end() {
  if (localdef_bases.empty()) inconsistent("localdef_end()", 0, lexical_level);
  localdef_bases.pop_back();
}

void Environment::pop_dynamic_local_scope_depth() {
  if (dynamic_local_scope_depths.empty())
    inconsistent("pop_dynamic_local_scope_depth()", 0, lexical_level);
  dynamic_local_scope_depths.pop_back();
}

void Environment::reduce(int level) {
  if (level > lexical_level || level < 0) inconsistent("reduce()", level, lexical_level);
  // Top down, the level following each record, so that whatever clearing a
  // variable runs finds the records consistent. A variable's value is
  // released once the variable is among the recycled ones: the release may
  // run a finalizer that collects, which frees those as garbage.
  while (lexical_level > level) {
    qo_var_t* var = lexical_vars[--lexical_level].var.grab();
    // A variable still referenced elsewhere, for instance by a scope object that shares it, has a
    // nonzero count and is left to its holder. Only unreferenced ones are cleared and reused.
    if (var && var->get_refcount() == 0 && var->_can_delete()) {
      qo_element_t value = std::move(var->value);
      var->clear();
      free_vars.push_back(var);
    }
  }
}

void Environment::restore(frame_mark_t const& m) {
  while (traceinfos.size() > m.traces) leave();
  while (closure_bases.size() > m.closures) closure_bases.pop_back();
  while (localdef_bases.size() > m.localdefs) localdef_bases.pop_back();
  while (dynamic_local_scope_depths.size() > m.scopes) dynamic_local_scope_depths.pop_back();
  // The guard matters because reduce() aborts when asked for a level above the current one.
  if (lexical_level > m.lexical_level) reduce(m.lexical_level);
  loop_depth = m.loop_depth;
}

// ---- variables

Environment::lexical_var_t* Environment::_create_local_var(char const* name, qo_var_t* var,
                                                           bool permeable) {
  // Inside a local definition group a name gets one record: a repeat returns the existing record
  // and ignores the var passed in. Outside a group, or without a name, a new record is always
  // pushed and may shadow an older one.
  if (name && !localdef_bases.empty()) {
    for (int i = localdef_bases.back(); i < lexical_level; ++i) {
      lexical_var_t& r = lexical_vars[i];
      if (!r.visibility) break;
      if (r.sym == name) return &r;
    }
  }
  return _push_local_var(name, var, permeable);
}

Environment::lexical_var_t* Environment::_push_local_var(char const* name, qo_var_t* var,
                                                         bool permeable) {
  // Grows before the last slot is used: with 256 slots, level 255 triggers a resize to 510. The
  // reference below is taken afterwards because resizing may move the records, so a returned
  // record pointer should not be kept across later pushes.
  if (static_cast<size_t>(lexical_level) + 1 >= lexical_vars.size())
    lexical_vars.resize(2 * static_cast<size_t>(lexical_level));
  lexical_var_t& r = lexical_vars[lexical_level];
  if (name) {
    if (!var) {
      if (free_vars.empty()) {
        var = new qo_var_t;
      } else {
        var = free_vars.back();
        free_vars.pop_back();
      }
    }
    r.set(name, var, get_current_region_level(), permeable);
  } else {
    r.null();
  }
  ++lexical_level;
  return &r;
}

qo_var_t* Environment::fetch_local_var(char const* name, bool* outer, qo_localvar_index_t* index) {
  return name ? fetch_local(name, false, nullptr, outer, index) : nullptr;
}

qo_var_t* Environment::fetch_local_funcvar(char const* name, char const** found, bool* outer,
                                           qo_localvar_index_t* index) {
  return fetch_local(name, true, found, outer, index);
}

// The innermost visible record that matches name, counting the dynamic local
// scopes opened above it.
qo_var_t* Environment::fetch_local(char const* name, bool funcvar, char const** found, bool* outer,
                                   qo_localvar_index_t* index) {
  uint16_t openers = 0;
  for (int i = lexical_level - 1; i >= 0; --i) {
    lexical_var_t& r = lexical_vars[i];
    // An invisible record ends the search, hiding everything beneath it as well.
    if (!r.visibility) return nullptr;
    if (!r.sym) {
      if (r.dynamic_local_scope) ++openers;
      continue;
    }
    // Plain names are compared by pointer, so callers must pass the interned symbol; function
    // variables are compared by text.
    if (funcvar ? !names_funcvar(r.sym, name) : r.sym != name) continue;
    if (found) *found = r.sym;
    // With a closure base of 10, a match at record 7 is outer and one at 10 or above is the
    // closure's own.
    if (outer) *outer = !closure_bases.empty() && i < closure_bases.back();
    // The location is relative to the top and so negative: record 9 at level 12 gives -3. It holds
    // only for the level at which it was taken.
    if (index)
      *index = {i - lexical_level, openers, r.region_level == get_current_region_level(), name};
    return r.var;
  }
  return nullptr;
}

char const* Environment::is_local_symbolmacrovar(char const* name) {
  for (int i = lexical_level - 1; i >= 0; --i) {
    lexical_var_t& r = lexical_vars[i];
    if (!r.visibility) return nullptr;
    if (r.sym && std::strncmp(r.sym, "%%%", 3) == 0 && std::strcmp(r.sym + 3, name) == 0)
      return r.sym;
  }
  return nullptr;
}

// Resolves an index against the current top, skipping the records of the scopes counted in
// index.level. At level 20, location -3 with one scope of depth 4 gives record 20 - 3 - 4 = 13.
// Too few recorded depths, or a result outside the live records, gives null.
qo_var_t* Environment::get_local_var_across_scopes(qo_localvar_index_t const& index) {
  if (index.level > dynamic_local_scope_depths.size()) return nullptr;
  long long at = static_cast<long long>(lexical_level) + index.location;
  for (auto it = dynamic_local_scope_depths.rbegin(); it != dynamic_local_scope_depths.rbegin() + index.level; ++it)
    at -= *it;
  if (at < 0 || at >= lexical_level) return nullptr;
  return lexical_vars[at].var;
}

qo_var_t* Environment::fetch_global_var(char const* name) {
  // A leading % selects the function cell of the rest of the name, so "%foo" asks the evaluator
  // for foo and bypasses the global table.
  if (name[0] == '%') return evaluator->get_func(qo_symbol_get(name + 1), true)->get_variable();
  global_table_t& table = global_scope();
  auto it = table.find(name);
  return it == table.end() ? nullptr : static_cast<qo_var_t*>(it->second);
}

qo_var_t* Environment::create_global_var(char const* name) {
  QoSmartPointer<qo_var_t>& slot = global_scope()[name];
  if (!slot) slot = new qo_var_t;
  return slot;
}

// Only names starting with * or @ are looked up among the locals first; for other names a local is
// ignored even if one exists.
qo_var_t* Environment::fetch_dynamic_var(char const* name) {
  if (is_dynamic_name(name))
    if (qo_var_t* var = fetch_local_var(name, nullptr, nullptr)) return var;
  return fetch_global_var(name);
}

// When the lookup falls through to the globals, outer and index are left unwritten, so callers
// should check is_local before reading them.
qo_var_t* Environment::fetch_var(char const* name, bool* is_local, bool* outer,
                                 qo_localvar_index_t* index) {
  if (!name) return nullptr;
  if (qo_var_t* var = fetch_local_var(name, outer, index)) {
    if (is_local) *is_local = true;
    return var;
  }
  if (is_local) *is_local = false;
  return fetch_global_var(name);
}

qo_element_t Environment::generate_new_symbol_macro_sexp(char const* name) {
  auto it = symbol_macros.find(name);
  if (it == symbol_macros.end()) return qo_element_t();
  qo_cons_t* list = it->second.get_cons();
  if (!list) return it->second;
  // Each use gets its own copy of a list expansion, so changes to the result do not reach the
  // stored macro.
  qo_cons_t* copy = list->copy_form();
  return copy ? qo_element_t().set_dynamic(copy) : qo_element_t().none();
}

// Lowest record of the unbroken visible run at the top of the current closure. If there is none it
// returns lexical_level, which makes the callers' loops empty.
int Environment::frame_floor() const {
  int base = closure_bases.empty() ? 0 : closure_bases.back();
  int floor = lexical_level;
  for (int i = lexical_level - 1; i >= base && lexical_vars[i].visibility; --i) floor = i;
  return floor;
}

std::set<char const*>& Environment::get_permeable_var_syms() {
  permeable_var_syms.clear();
  // Runs bottom up so that the innermost record of a name decides: a non-permeable x above a
  // permeable x removes it. The set is a member refilled on each call, so an earlier result
  // changes too.
  for (int i = frame_floor(); i < lexical_level; ++i) {
    lexical_var_t const& r = lexical_vars[i];
    if (!r.sym) continue;
    if (r.permeable)
      permeable_var_syms.insert(r.sym);
    else
      permeable_var_syms.erase(r.sym);
  }
  return permeable_var_syms;
}

bool Environment::seem_to_exist_permeable_var() {
  for (int i = lexical_level - 1, floor = frame_floor(); i >= floor; --i)
    if (lexical_vars[i].sym && lexical_vars[i].permeable) return true;
  return false;
}

// Walks from the innermost frame outwards and succeeds if it reaches c through tail-end frames
// only. The frame of c itself need not be at a tail end, since the first frame that is not still
// counts when it belongs to c.
bool Environment::can_tail_end_recursive_call(qo_closure_t* c) {
  for (traceinfo_t const& t : std::views::reverse(traceinfos)) {
    bool closure_of_c = t.is_closure && t.closure == c;
    if (!t.tail_end) return closure_of_c;
    if (closure_of_c) return true;
  }
  return false;
}

// Counts function frames only, with 0 the innermost. For frames f, a non-function, g from outer to
// inner, n = 1 skips g and the non-function and yields f. The bound check counts all frames, so
// the loop can still run out and return the empty element.
qo_element_t Environment::backtrace(int n) {
  if (n < 0 || static_cast<size_t>(n) >= traceinfos.size()) return qo_element_t();
  for (traceinfo_t const& t : std::views::reverse(traceinfos)) {
    if (!t.is_a_function) continue;
    if (n-- > 0) continue;
    if (t.is_sysfunc) return qo_element_t().sysfunc(t.sysfunc);
    return qo_element_t().set_dynamic(t.closure);
  }
  return qo_element_t();
}
