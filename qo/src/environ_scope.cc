// Scope objects and the environment: saving the visible locals into one, and
// importing one's variables as a scope of locals at run time.
#include "qo/environ.h"
#include "qo/scope_object.h"

using Environment = QoEvaluatorBase::Environment;

// The opener made here is not flagged as an imported scope's: that flag
// tells the fixing pass of a scope form's placeholder, which holds none of
// the variables it stands for, and the depth stack corrects indexes across
// placeholders only. Code fixed while this scope is in view (by "_sys::eval")
// sees its variables as real records and needs no correction for them.
int Environment::add_scope(qo_scope_object_t* scope, bool copy) {
  int level = lexical_level;
  localdef_begin();
  create_null_var();
  for (qo_scope_object_t::varinfo_t& e : scope->entries) {
    // Counted here: a copy for a name already made is dropped at once.
    QoSmartPointer<qo_var_t> var(copy ? new qo_var_t(e.var->get()) : static_cast<qo_var_t*>(e.var));
    create_local_var(e.sym, var, e.permeable);
  }
  localdef_end();
  // A name met twice makes one record: count the records, not the entries.
  push_dynamic_local_scope_depth(static_cast<unsigned short>(lexical_level - level - 1));
  return level;
}

qo_scope_object_t* Environment::make_scope_object(bool share) {
  return make_scope_object(share, {});
}

qo_scope_object_t* Environment::make_scope_object(bool share,
                                                  std::set<char const*> const& without) {
  QoSmartPointer<qo_scope_object_t> scope(new qo_scope_object_t);
  std::set<char const*> met;
  for (int i = lexical_level - 1; i >= 0; --i) {
    lexical_var_t& r = lexical_vars[i];
    if (!r.visibility) break;
    if (!r.sym || without.count(r.sym) || !met.insert(r.sym).second) continue;
    qo_var_t* var = share ? static_cast<qo_var_t*>(r.var) : new qo_var_t(r.var->get());
    var->import();
    scope->entries.emplace_back(r.sym, var, r.permeable);
  }
  return scope.grab();
}

qo_scope_object_t* QoEvaluatorBase::make_current_lexical_scope_object(bool share) {
  return get_environ()->make_scope_object(share);
}

qo_scope_object_t* QoEvaluatorBase::make_current_lexical_scope_object(
    bool share, std::set<char const*> const& without) {
  return get_environ()->make_scope_object(share, without);
}
