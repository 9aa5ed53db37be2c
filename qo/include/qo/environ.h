// The environment of an evaluator: the local variable records of the active
// closures, let forms and imported scopes, the frame structure around them,
// the symbol macros, and the process-wide table of global variables.
//
// Local references are resolved once into an index relative to the top of
// the records (`qo_localvar_index_t`); `get_local_var` turns it back into the
// variable, correcting for the scopes imported at run time. Records live in
// an array indexed directly whose records never move, so a record pointer
// stays valid while the array grows.
// Frames nest strictly: each enter by one leave, each localdef_begin by one
// localdef_end; an inconsistency stops the process (abort) after a "DBG:" line
// on standard output.
#ifndef QO_ENVIRON_H
#define QO_ENVIRON_H

#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "qo/eval.h"
#include "qo/stable_array.h"

class QoEvaluatorBase::Environment : public QoGCWorker {
 public:
  // One record; a record without a name opens an imported scope or marks a place.
  struct lexical_var_t {
    bool visibility = true;  // false: a barrier that ends every search from the top
    bool dynamic_local_scope = false;
    bool permeable = false;  // passed on to closures and scopes made in its frame
    int region_level = -1;
    char const* sym = nullptr;
    QoSmartPointer<qo_var_t> var;

    void set(char const* name, qo_var_t* v, int region, bool perm) {
      visibility = true;
      dynamic_local_scope = false;
      permeable = perm;
      region_level = region;
      sym = name;
      var = v;
    }
    void null() { set(nullptr, nullptr, -1, false); }
    void flag_for_dynamic_local_scope() { dynamic_local_scope = true; }
    void blind() { visibility = false; }
    bool is_visible() const { return visibility; }
  };

  // One open frame: a closure call, a built-in call, the forcing of a
  // promise, or another frame that is no call, and the region level it opened.
  struct traceinfo_t {
    unsigned is_a_function : 1;
    unsigned is_sysfunc : 1;
    unsigned is_closure : 1;
    unsigned is_promise : 1;
    unsigned tail_end : 1;
    int region_level;
    union {
      qo_sysfunc_t sysfunc;
      qo_closure_t* closure;
      qo_promise_t* promise;
    };
    traceinfo_t(qo_closure_t* c, bool tail, int region)
        : is_a_function(1), is_sysfunc(0), is_closure(1), is_promise(0), tail_end(tail),
          region_level(region), closure(c) {}
    traceinfo_t(qo_sysfunc_t f, int region)
        : is_a_function(1), is_sysfunc(1), is_closure(0), is_promise(0), tail_end(0),
          region_level(region), sysfunc(f) {}
    traceinfo_t(qo_promise_t* p, int region)
        : is_a_function(0), is_sysfunc(0), is_closure(0), is_promise(1), tail_end(0),
          region_level(region), promise(p) {}
    traceinfo_t(bool tail, int region)
        : is_a_function(0), is_sysfunc(0), is_closure(0), is_promise(0), tail_end(tail),
          region_level(region), closure(nullptr) {}
  };

  // The depths of every frame structure, to close what was opened since.
  struct frame_mark_t {
    size_t traces, closures, localdefs, scopes;
    int lexical_level, loop_depth;
  };

  using global_table_t = std::map<char const*, QoSmartPointer<qo_var_t> >;

  explicit Environment(QoEvaluatorBase* evaluator);
  ~Environment() override;

  // Marks the variables of the records in use and the symbol macros, and
  // leaves the recycled variables to the collector.
  void gc_work() override;

  // The global variables of the process, shared by every evaluator; never
  // destroyed, and a collector root of its own.
  static global_table_t& global_scope();

  // ---- frames

  // A region one above the current (0 when none is open) and a trace record.
  // Each pushes an lvalue: push_back of one inlines, of a temporary it goes
  // through an out-of-line emplace_back.
  void enter(qo_closure_t* c, bool tail_end) {
    traceinfo_t const frame(c, tail_end, next_region());
    traceinfos.push_back(frame);
  }
  void enter(qo_sysfunc_t f) {
    traceinfo_t const frame(f, next_region());
    traceinfos.push_back(frame);
  }
  // A trace record that is no call, in a new region or the current one.
  void enter(bool tail_end, bool new_region);
  void leave() {
    if (traceinfos.empty()) inconsistent("leave()", 0, lexical_level);
    traceinfos.pop_back();
  }
  // The same, opening a closure frame at the current lexical level.
  void enter_closure(qo_closure_t* c, bool tail_end) {
    enter(c, tail_end);
    closure_bases.push_back(lexical_level);
  }
  void enter_closure(bool tail_end, bool new_region);
  // The same for the forcing of a promise, in a new region.
  void enter_closure(qo_promise_t* p);
  // Leaves, and drops the frame's records.
  void leave_closure() {
    if (closure_bases.empty()) inconsistent("leave_closure()", 0, lexical_level);
    leave();
    reduce(closure_bases.back());
    closure_bases.pop_back();
  }
  void localdef_begin() { localdef_bases.push_back(lexical_level); }
  void localdef_end();
  void push_dynamic_local_scope_depth(unsigned short n) { dynamic_local_scope_depths.push_back(n); }
  void pop_dynamic_local_scope_depth();
  void loop_entered() { ++loop_depth; }
  void loop_left() { --loop_depth; }
  bool is_in_loop() const { return loop_depth > 0; }
  int get_current_lexical_level() const { return lexical_level; }
  // The region level of the innermost frame; -1 outside every frame.
  int get_current_region_level() const {
    return traceinfos.empty() ? -1 : traceinfos.back().region_level;
  }
  // Drops the records from `level` up. A variable no one else holds is
  // cleared and kept for reuse.
  void reduce(int level);
  frame_mark_t mark() const {
    return {traceinfos.size(), closure_bases.size(), localdef_bases.size(),
            dynamic_local_scope_depths.size(), lexical_level, loop_depth};
  }
  // Closes every frame opened since m and drops the records made since.
  void restore(frame_mark_t const& m);

  // ---- variables (names are interned)

  // A new local variable at the top, or the one of that name in the open
  // local-definition group. A null var takes a recycled or new variable.
  qo_var_t* create_local_var(char const* name, qo_var_t* var, bool permeable) {
    return _create_local_var(name, var, permeable)->var;
  }
  lexical_var_t* _create_local_var(char const* name, qo_var_t* var, bool permeable);
  // A new record at the top, whatever the open group holds.
  lexical_var_t* _push_local_var(char const* name, qo_var_t* var, bool permeable);
  // A new record at the top named name, in region `region`, holding a
  // recycled variable when one waits: a parameter's, inline.
  qo_var_t* push_named_var(char const* name, int region) {
    if (free_vars.empty() || static_cast<size_t>(lexical_level) + 1 >= lexical_vars.size())
      return _push_local_var(name, nullptr, false)->var;
    qo_var_t* var = free_vars.back();
    free_vars.pop_back();
    lexical_vars[lexical_level++].set(name, var, region, false);
    return var;
  }
  lexical_var_t* create_null_var() { return _create_local_var(nullptr, nullptr, false); }
  // The visible local variable of that name, or null. `outer`: it belongs to
  // an enclosing closure; `index`: how to find it again at run time.
  qo_var_t* fetch_local_var(char const* name, bool* outer, qo_localvar_index_t* index);
  // The visible local function variable of name: a record named "%" name, or
  // any one character, "%" and name; `found` receives the record's name.
  qo_var_t* fetch_local_funcvar(char const* name, char const** found, bool* outer,
                                qo_localvar_index_t* index);
  // The name of the visible record "%%%" name (a local symbol macro), or null.
  char const* is_local_symbolmacrovar(char const* name);
  // The variable an index designates; null when it designates no record in use.
  qo_var_t* get_local_var(qo_localvar_index_t const& index) {
    if (index.level != 0) return get_local_var_across_scopes(index);
    int at = lexical_level + index.location;
    return at >= 0 && at < lexical_level ? static_cast<qo_var_t*>(lexical_vars[at].var) : nullptr;
  }
  // A name beginning with "%" designates the function cell of the rest,
  // made when missing.
  qo_var_t* fetch_global_var(char const* name);
  // Made, holding nil, when missing.
  qo_var_t* create_global_var(char const* name);
  // Names beginning with '*' or '@' look among the visible locals first.
  qo_var_t* fetch_dynamic_var(char const* name);
  // The local variable, else the global one; `is_local` says which.
  qo_var_t* fetch_var(char const* name, bool* is_local, bool* outer, qo_localvar_index_t* index);

  void register_symbol_macro(char const* name, qo_element_t const& expansion) {
    symbol_macros[name] = expansion;
  }
  bool is_a_symbol_macro(char const* name) const { return symbol_macros.count(name) != 0; }
  // A fresh copy of the expansion (a list is copied whole); nil for no
  // symbol macro, none when it is nested too deep to copy.
  qo_element_t generate_new_symbol_macro_sexp(char const* name);

  // The names of the permeable variables visible in the innermost closure frame.
  std::set<char const*>& get_permeable_var_syms();
  bool seem_to_exist_permeable_var();
  // Inserts the entries of a scope object as an imported scope: a record
  // that opens it, then a local per name (copies of the values when `copy`),
  // their number pushed on the depth stack. Answers the level before it; the
  // caller reduces to it and pops the depth.
  int add_scope(qo_scope_object_t* scope, bool copy);
  // A new, uncounted scope object of the visible named records, innermost
  // first, each name once, up to the first barrier: their own cells when
  // `share`, else new cells holding copies of the values.
  qo_scope_object_t* make_scope_object(bool share);
  qo_scope_object_t* make_scope_object(bool share, std::set<char const*> const& without);
  // Whether a call of c now may reuse the running call of c.
  bool can_tail_end_recursive_call(qo_closure_t* c);
  // The function of the n-th active call from the innermost; nil for none.
  qo_element_t backtrace(int n);

  QoEvaluatorBase* evaluator;
  int loop_depth = 0;
  std::set<char const*> permeable_var_syms;
  std::map<char const*, qo_element_t> symbol_macros;
  qo_stable_array_t<lexical_var_t> lexical_vars;
  int lexical_level = 0;
  std::vector<qo_var_t*> free_vars;  // cleared, held by no one, kept for reuse
  // Stacks with the innermost entry at the back: vectors, so that entering
  // and leaving calls allocates nothing once they were that deep.
  std::vector<int> closure_bases;
  std::vector<int> localdef_bases;
  std::vector<int> dynamic_local_scope_depths;
  std::vector<traceinfo_t> traceinfos;

 private:
  // An inconsistency of the frame structure is a fault of the interpreter,
  // never of a script: stops the process rather than run on with wrong
  // variables.
  [[noreturn]] static void inconsistent(char const* what, int a, int b);
  // get_local_var of an index that counts scopes imported above its record.
  qo_var_t* get_local_var_across_scopes(qo_localvar_index_t const& index);
  int next_region() const { return traceinfos.empty() ? 0 : traceinfos.back().region_level + 1; }
  // The lowest record of the innermost closure frame reached from the top
  // without crossing a barrier.
  int frame_floor() const;
  // fetch_local_var, or with `funcvar` fetch_local_funcvar.
  qo_var_t* fetch_local(char const* name, bool funcvar, char const** found, bool* outer,
                        qo_localvar_index_t* index);
};

// What an entry into script code leaves behind when an allocation fails
// half way through it: the call names, frames and values made since the
// marks were taken, which unwind() drops.
class qo_entry_marks_t {
 public:
  // `arguments`: values already pushed that belong to the entry.
  explicit qo_entry_marks_t(QoEvaluatorBase* ev, int arguments = 0);
  void unwind() const;

 private:
  QoEvaluatorBase* ev;
  QoEvaluatorBase::Environment::frame_mark_t frames;
  size_t names;
  int values;
};

#endif
