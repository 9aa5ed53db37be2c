// Lambda-list binding: the arguments of a call, or the elements of a list,
// become local variables of the current frame. The two procedures differ in
// their messages and in what a rest parameter takes: the array procedure
// copies the arguments into a new list, the list procedure shares the given
// list where it can.
#include <set>
#include <string>

#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/lambdalist.h"

namespace {

using Environment = QoEvaluatorBase::Environment;

// How many arguments the chain takes, as a count error tells it: "takes 2",
// "takes 1 to 3", or "takes at least 1" when a rest or key parameter takes
// any number more.
std::string arity(llstruct_t const* chain) {
  int least = 0;
  int most = 0;
  bool bounded = true;
  for (; chain; chain = chain->next_struc) {
    switch (chain->type) {
      case llstruct_t::REGULAR:
      case llstruct_t::NESTED:
        ++least;
        ++most;
        break;
      case llstruct_t::OPTIONAL: ++most; break;
      case llstruct_t::REST:
      case llstruct_t::KEY: bounded = false; break;
      default: break;
    }
  }
  if (!bounded) return "takes at least " + std::to_string(least);
  if (least == most) return "takes " + std::to_string(least);
  return "takes " + std::to_string(least) + " to " + std::to_string(most);
}

// A wrong argument count of a call: the message, then what the lambda list
// takes and how many arguments came.
bool argument_count_error(QoEvaluatorBase* ev, char const* message, llstruct_t const* chain,
                          int argc) {
  return ev->error(false, "%s (%s, got %d)", message, arity(chain).c_str(), argc);
}

class binder {
 public:
  // Over n values ending at end.
  binder(QoEvaluatorBase* ev, qo_element_t* end, int n)
      : ev(ev), env(ev->get_environ()), from_list(false), at(end - n), end(end), count(n) {}
  // Over the elements of list.
  binder(QoEvaluatorBase* ev, qo_cons_t* list)
      : ev(ev), env(ev->get_environ()), from_list(true), given(list), cell(list) {}

  bool run(llstruct_t* chain);

 private:
  bool more() const { return from_list ? cell != nullptr : at < end; }
  qo_element_t const& current() const { return from_list ? cell->part_car : *at; }
  void advance() {
    if (from_list)
      cell = cell->next_cons();
    else
      ++at;
  }
  // The rest of the arguments: a new list of the array's, the list's own cells.
  qo_element_t take_all();

  qo_var_t* bind(char const* name, qo_element_t const& value, bool supplied);
  // Evaluates an entry's form and binds its value.
  bool bind_evaluated(llstruct_t* e, bool supplied);
  bool bind_nested(llstruct_t* e);
  void bind_rest(llstruct_t* e);
  bool bind_keys(llstruct_t* first);
  // A count error: a call's tells what its lambda list takes and what it got.
  bool count_error(char const* array_message, char const* list_message);

  QoEvaluatorBase* ev;
  Environment* env;
  bool from_list;
  qo_element_t* at = nullptr;
  qo_element_t* end = nullptr;
  qo_cons_t* given = nullptr;
  qo_cons_t* cell = nullptr;
  int count = 0;                // the arguments of a call
  llstruct_t* chain = nullptr;  // the lambda list being bound
  std::set<char const*> seen_keys;
};

bool binder::count_error(char const* array_message, char const* list_message) {
  if (from_list) return ev->error(false, "%s", list_message);
  return argument_count_error(ev, array_message, chain, count);
}

qo_element_t list_value(qo_cons_t* list) {
  return list ? qo_element_t().set_dynamic(list) : qo_element_t();
}

qo_var_t* binder::bind(char const* name, qo_element_t const& value, bool supplied) {
  qo_var_t* var = env->create_local_var(name, nullptr, false);
  var->set(value);
  var->__this_is_lambdalist_parameter();
  var->__got(supplied);
  return var;
}

bool binder::bind_evaluated(llstruct_t* e, bool supplied) {
  ev->_eval(e->expr, false);
  qo_element_t value = ev->stack.pop();
  if (value.is_none()) return false;
  bind(e->var_sym, value, supplied);
  return true;
}

bool binder::bind_nested(llstruct_t* e) {
  if (!more()) return count_error("too few args 2", "too few args 4");
  qo_element_t value = current();
  if (!value.is_a_list()) {
    if (from_list) return ev->error(false, "lambda list: list requred");
    return ev->error(false, "%s is not a lambda list", value.show(false).c_str());
  }
  advance();
  return ev->_ll_op(e->nested, value.get_cons());
}

qo_element_t binder::take_all() {
  if (from_list) {
    qo_element_t rest = list_value(cell);
    cell = nullptr;
    return rest;
  }
  QoSmartPointer<qo_cons_t> first;
  qo_cons_t* last = nullptr;
  for (; at < end; ++at) {
    qo_cons_t* c = new qo_cons_t(*at);
    if (last)
      last->part_cdr.set_dynamic(c);
    else
      first = c;
    last = c;
  }
  return list_value(first);
}

// A rest parameter stops before a keyword that names one of the key
// parameters after it, which the key section then takes.
void binder::bind_rest(llstruct_t* e) {
  llstruct_t* keys = _has_keyword(e);
  auto names_key = [keys](qo_element_t const& v) {
    return v.is_keyword() && _is_keyword_variable(v.keyword(), keys);
  };
  if (!more()) {
    // A list bound to the end gives its tail: nil, or what a dotted list ends in.
    if (from_list && given)
      bind(e->var_sym, given->_last()->part_cdr, true);
    else
      bind(e->var_sym, qo_element_t(), false);
    return;
  }
  if (from_list) {
    qo_cons_t* stop = cell;
    while (keys && stop && !names_key(stop->part_car)) stop = stop->next_cons();
    if (!keys || !stop) {
      bind(e->var_sym, take_all(), true);
      return;
    }
  }
  QoSmartPointer<qo_cons_t> first;
  qo_cons_t* last = nullptr;
  for (; more() && !(keys && names_key(current())); advance()) {
    qo_cons_t* c = new qo_cons_t(current());
    if (last)
      last->part_cdr.set_dynamic(c);
    else
      first = c;
    last = c;
  }
  bind(e->var_sym, list_value(first), first != nullptr);
}

// The key section: the variables of the key parameters that follow one
// another from `first`, then every remaining argument as a keyword argument.
bool binder::bind_keys(llstruct_t* first) {
  for (llstruct_t* e = first; e && e->type == llstruct_t::KEY; e = e->next_struc)
    env->create_local_var(e->var_sym, nullptr, false);
  while (more()) {
    qo_element_t const& arg = current();
    llstruct_t* key = arg.is_keyword() ? _is_keyword_variable(arg.keyword(), first) : nullptr;
    if (!key) return ev->error(false, "%s is not a valid keyword", arg.show(false).c_str());
    advance();
    qo_var_t* var = env->create_local_var(key->var_sym, nullptr, false);
    switch (key->keytype) {
      case llstruct_t::PAIR_KEY:
        if (!more()) return ev->error(false, "keyword %s: value required", key->var_sym);
        var->set(current());
        advance();
        break;
      case llstruct_t::FLAG_KEY:
        var->set(qo_element_t().t());
        break;
      default:
        if (more()) var->set(take_all());
        break;
    }
    var->__got(true);
    seen_keys.insert(key->key_sym);
  }
  return true;
}

bool binder::run(llstruct_t* lambda_list) {
  chain = lambda_list;
  bool optionals_take = true;
  bool keys_looked_up = false;
  llstruct_t* keys = nullptr;
  bool key_section_done = false;
  for (llstruct_t* e = chain; e; e = e->next_struc) {
    switch (e->type) {
      case llstruct_t::REGULAR:
        if (!more()) return count_error("too few args 1", "too few args 3");
        bind(e->var_sym, current(), true);
        advance();
        break;
      case llstruct_t::NESTED:
        if (!bind_nested(e)) return false;
        break;
      case llstruct_t::REST:
        bind_rest(e);
        break;
      case llstruct_t::AUX:
        if (!bind_evaluated(e, true)) return false;
        break;
      case llstruct_t::OPTIONAL:
        if (optionals_take && more()) {
          qo_element_t const& arg = current();
          if (arg.is_keyword()) {
            if (!keys_looked_up) keys = _has_keyword(e);
            keys_looked_up = true;
            if (_is_keyword_variable(arg.keyword(), keys)) optionals_take = false;
          }
          if (optionals_take) {
            bind(e->var_sym, arg, true);
            advance();
            break;
          }
        }
        if (!bind_evaluated(e, false)) return false;
        break;
      case llstruct_t::KEY:
        if (!key_section_done) {
          key_section_done = true;
          if (!bind_keys(e)) return false;
        }
        if (!seen_keys.count(e->key_sym) && !bind_evaluated(e, false)) return false;
        break;
      default:
        break;
    }
  }
  if (more()) return count_error("too many args", "too many args");
  return true;
}

}  // namespace

bool QoEvaluatorBase::ll_op(llstruct_t* chain, int argc) {
  Environment* env = get_environ();
  env->localdef_begin();
  bool ok = _ll_op(chain, stack.peep(0), argc);
  env->localdef_end();
  return ok;
}

bool QoEvaluatorBase::ll_op_required(llstruct_t* chain, int count, int argc) {
  if (argc < count) return argument_count_error(this, "too few args 1", chain, argc);
  if (argc > count) return argument_count_error(this, "too many args", chain, argc);
  Environment* env = get_environ();
  // The arguments are dropped once bound: each moves into its fresh variable.
  qo_element_t* arg = stack.peep(argc);
  int region = env->get_current_region_level();
  for (llstruct_t* e = chain; e; e = e->next_struc, ++arg) {
    qo_var_t* var = env->push_named_var(e->var_sym, region);
    var->value = std::move(*arg);
    var->__this_is_lambdalist_parameter();
    var->__got(true);
  }
  return true;
}

bool QoEvaluatorBase::_ll_op(llstruct_t* chain, qo_element_t* end, int n) {
  return binder(this, end, n).run(chain);
}

bool QoEvaluatorBase::_ll_op(llstruct_t* chain, qo_cons_t* list) {
  if (qo_stack_exhausted()) return error(false, "nesting too deep");
  if (list && list->shape().circular) return error(false, "circular list");
  // Default forms may drop the last other reference to the list.
  QoSmartGuardedPointer<qo_cons_t> hold(list);
  return binder(this, list).run(chain);
}
