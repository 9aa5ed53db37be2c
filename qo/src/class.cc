/*
 * Builds class instances from an evaluator's definitions, links them into a graph of parents and
 * children, and runs their special members. The links run both ways and are counted on both sides,
 * so an instance may have several parents but no cycle. Name lookup climbs from an instance to its
 * parents, while virtual members are resolved downwards along the first children. Initializing and
 * finalizing recurse over the parents, whereas comparing, hashing and writing call one script
 * function or fall back to built-in behaviour. All instances also stand in one process-wide list,
 * through which a departing evaluator is erased from them.
 */
#include "qo/class.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "qo/depth.h"
#include "qo/gc.h"
#include "qo/printer.h"
#include "qo/stream.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(SYM_qo_class_t_TypeName_, "class");

// Head of a doubly linked list threaded through the instances themselves. It holds no counts: the
// constructor enters an instance and the destructor takes it out.
qo_class_t* live_instances = nullptr;

// Keeps the evaluator's pending interruption out of the way of script code
// run on the side (a finalizer at release, a writer, an equality or hash
// method) and puts it back afterwards; what that code leaves is dropped.
class side_call {
 public:
  explicit side_call(QoEvaluatorBase* ev) : ev(ev), saved(ev->interruption) {
    ev->interruption = qo_interrupt_t();
  }
  side_call(side_call const&) = delete;
  side_call& operator=(side_call const&) = delete;
  ~side_call() { ev->interruption = saved; }

 private:
  QoEvaluatorBase* ev;
  qo_interrupt_t saved;
};

qo_element_t object(qo_base_t* o) { return qo_element_t().set_dynamic(o); }

// Built from the last instance to the first, so that prepending leaves the list in the vector's
// order.
qo_element_t list_of(std::vector<qo_class_t*> const& instances) {
  qo_cons_t* first = nullptr;
  for (auto it = instances.rbegin(); it != instances.rend(); ++it)
    first = qo_cons_t::conc_front(first, object(*it));
  return first ? object(first) : qo_element_t();
}

// The range is tested in signed arithmetic before the cast, so a negative index gives null instead
// of a huge unsigned one.
qo_class_t* at(std::vector<qo_class_t*> const& list, long long i) {
  return i >= 0 && i < static_cast<long long>(list.size()) ? list[static_cast<size_t>(i)]
                                                           : nullptr;
}

// The index of a name in a class's map; -1 for none. Kept apart so that the
// scan of a small class inlines where members are looked up.
[[gnu::noinline]] int16_t mapped_index(qo_class_t::index_map_t const& map, char const* name) {
  auto it = map.find(name);
  return it == map.end() ? -1 : it->second;
}

// Names are compared as pointers, so the name passed in must be the interned one.
bool is_named(qo_class_t const* c, void const* name) { return c->get_class_name() == name; }
bool is_instance(qo_class_t const* c, void const* other) { return c == other; }

// The release hook: a finalizer failing there has no caller to report to,
// and a release may run inside a destructor, which must not throw.
void finalize_at_release(qo_base_t* object) {
  auto* self = static_cast<qo_class_t*>(object);
  // Once forget_evaluator has cleared the evaluator there is nothing to run script code with, and
  // the release goes on without finalizers.
  if (!self->evaluator()) return;
  side_call aside(self->evaluator());
  qo_cleanup_scope_t cleanup(self->evaluator());
  try {
    self->call_finalizer();
  } catch (std::bad_alloc const&) {
  } catch (std::length_error const&) {
  }
}

bool compare_instance(qo_base_t* object, qo_element_t const& other) {
  return static_cast<qo_class_t*>(object)->compare(other);
}

// Static initialization runs this constructor, which is how the two functions above reach
// qo_class_hooks without being called by name.
struct hooks_installer {
  hooks_installer() { qo_class_hooks = {finalize_at_release, compare_instance}; }
} install_hooks;

}  // namespace

// Gives each member a record of its own, but not always a cell of its own. A static member that
// isn't a method keeps the definition's cell: if it holds 3 and one instance sets it to 4, the
// others see 4. A plain member starts from a copy of the value, so the same assignment stays
// within one instance. The initializer of members reads the field n_members, which must therefore
// be declared before it.
qo_class_t::qo_class_t(char const* name, QoEvaluatorBase::class_def_t const& def,
                       QoEvaluatorBase* ev)
    : name(name),
      n_members(def.n_members),
      initializer_ind(def.initializer_ind),
      finalizer_ind(def.finalizer_ind),
      indexer_ind(def.indexer_ind),
      writer_ind(def.writer_ind),
      formatter_ind(def.formatter_ind),
      hasher_ind(def.hasher_ind),
      equal_comparer_ind(def.equal_comparer_ind),
      members(n_members > 0 ? new qo_method_closure_t[n_members]() : nullptr),
      index_map(def.index_map),
      ev(ev) {
  attr._is_class = 1;
  for (int i = 0; i < n_members; ++i) {
    qo_method_closure_t const& from = def.members[i];
    qo_method_closure_t& to = members[i];
    // Overwrites the whole record, so instance and var have to be set after it.
    to = from;
    to.instance = this;
    if (!from.var) {
      to.var = new qo_var_t();
    } else if (from._method) {
      // Tested before _static, so a static method also gets a cell of its own.
      to.var = new qo_var_t(from.var->value);
      // A method whose value is f has no function to run and becomes an ordinary member.
      if (from.var->value.is_f()) to._method = 0;
    } else if (!from._static) {
      to.var = new qo_var_t(from.var->value);
    }
  }
  live_next = live_instances;
  if (live_next) live_next->live_prev = this;
  live_instances = this;
}

// With no predecessor the instance is the head, and the head moves on instead.
qo_class_t::~qo_class_t() {
  (live_prev ? live_prev->live_next : live_instances) = live_next;
  if (live_next) live_next->live_prev = live_prev;
}

// Instances can outlive their evaluator. With ev null they skip their own finalizer, compare and
// hash member by member, and print in the default form.
void qo_class_t::forget_evaluator(QoEvaluatorBase* gone) {
  for (qo_class_t* c = live_instances; c; c = c->live_next)
    if (c->ev == gone) c->ev = nullptr;
}

char const* qo_class_t::type_of(int n) const {
  if (n < 0) return nullptr;
  return n == 0 ? SYM_qo_class_t_TypeName_ : qo_base_t::type_of(n - 1);
}

// Parents and children are both marked, so reaching one instance keeps its whole linked group.
void qo_class_t::gc_work() {
  for (int i = 0; i < n_members; ++i) GCAdmin._mark(members[i].var);
  for (qo_class_t* p : parents) GCAdmin._mark(p);
  for (qo_class_t* c : children) GCAdmin._mark(c);
}

// The links are empty at a last release: each side of a link counts the
// other. Only the collector frees a linked instance, and it frees the
// whole group itself.
void qo_class_t::_isolate(Isolator& iso) {
  for (int i = 0; i < n_members; ++i) iso.unbind(members[i].var);
  parents.clear();
  children.clear();
}

// ---- the graph

qo_class_t* qo_class_t::search(std::vector<qo_class_t*> qo_class_t::*links,
                               bool (*pick)(qo_class_t const*, void const*), void const* key) {
  // A chain of single links, the common case, needs no bookkeeping.
  qo_class_t* start = this;
  for (;;) {
    if (pick(start, key)) return start;
    if ((start->*links).size() != 1) break;
    start = (start->*links).front();
  }
  // The loop above stopped at a node with no link or with several; with none, everything has been
  // tested.
  if ((start->*links).empty()) return nullptr;
  std::vector<qo_class_t*> todo{start};
  std::unordered_set<qo_class_t*> seen;
  while (!todo.empty()) {
    qo_class_t* c = todo.back();
    todo.pop_back();
    // An ancestor shared by two branches is reached twice but handled once.
    if (!seen.insert(c).second) continue;
    if (pick(c, key)) return c;
    // Pushed in reverse so that the first link is popped first. With parents A and B that share a
    // parent R, the order is A, R, B.
    todo.insert(todo.end(), (c->*links).rbegin(), (c->*links).rend());
  }
  return nullptr;
}

qo_attach_result qo_class_t::attach(qo_class_t* parent) {
  // Direct parents have distinct class names, which also refuses attaching the same parent twice.
  for (qo_class_t* p : parents)
    if (p->name == parent->name) return qo_attach_result::same_class;
  // Searched downwards: a new instance is linked before it has children.
  if (search(&qo_class_t::children, is_instance, parent)) return qo_attach_result::cycle;
  // Room is made on both sides first, since an allocation failing between the two pushes would
  // leave a link known to one side only.
  parents.reserve(parents.size() + 1);
  parent->children.reserve(parent->children.size() + 1);
  parents.push_back(parent);
  parent->_incref();
  parent->children.push_back(this);
  _incref();
  return qo_attach_result::attached;
}

bool qo_class_t::detach(qo_class_t* parent) {
  auto it = std::find(parents.begin(), parents.end(), parent);
  if (it == parents.end()) return false;
  parents.erase(it);
  // Counted while the releases below run finalizers.
  QoSmartPointer<qo_class_t> keep_parent(parent), keep_self(this);
  auto& siblings = parent->children;
  auto mine = std::find(siblings.begin(), siblings.end(), this);
  // Both vectors are updated before the last count can fall, so a finalizer run by that release
  // finds the link gone on either side.
  if (mine != siblings.end()) {
    siblings.erase(mine);
    _decref();
  }
  parent->_decref();
  return true;
}

qo_class_t* qo_class_t::get_parent(long long i) const { return at(parents, i); }
qo_class_t* qo_class_t::get_child(long long i) const { return at(children, i); }

// Ends because attach refuses a link that would close a cycle.
qo_class_t* qo_class_t::get_root() {
  qo_class_t* c = this;
  while (!c->parents.empty()) c = c->parents.front();
  return c;
}

qo_class_t* qo_class_t::get_fringe() {
  qo_class_t* c = this;
  while (!c->children.empty()) c = c->children.front();
  return c;
}

qo_element_t qo_class_t::get_parents() const { return list_of(parents); }
qo_element_t qo_class_t::get_children() const { return list_of(children); }

qo_class_t* qo_class_t::upcast(char const* class_name) {
  return search(&qo_class_t::parents, is_named, class_name);
}

// Goes down the first children to the end and searches upwards from there, so the match nearest
// that end wins. In a chain Base, Mid, Leaf, asking Base for Mid starts at Leaf and finds Mid one
// step up.
qo_class_t* qo_class_t::downcast(char const* class_name) {
  return get_fringe()->upcast(class_name);
}

// ---- members

int16_t qo_class_t::own_index(char const* member_name) const {
  // Names are interned: with few members, comparing the records' names one
  // by one is cheaper than walking the definition's tree.
  if (n_members <= scanned_members) {
    for (int16_t i = 0; i < n_members; ++i)
      if (members[i].name == member_name) return i;
    return -1;
  }
  return mapped_index(*index_map, member_name);
}

qo_method_closure_t* qo_class_t::fetch(char const* member_name) {
  // A chain of single parents, the common case, is climbed in place; search
  // starts again where the chain branches, visiting the same order.
  qo_class_t* c = this;
  for (;;) {
    int16_t i = c->own_index(member_name);
    // An instance's own member hides one of the same name in its parents.
    if (i >= 0) return &c->members[i];
    if (c->parents.size() != 1) break;
    c = c->parents.front();
  }
  if (c->parents.empty()) return nullptr;
  qo_class_t* holder = c->search(
      &qo_class_t::parents,
      [](qo_class_t const* k, void const* key) {
        return k->own_index(static_cast<char const*>(key)) >= 0;
      },
      member_name);
  return holder ? &holder->members[holder->own_index(member_name)] : nullptr;
}

// Only a name this instance itself has is resolved. Lower overrides replace higher ones, and a
// non-virtual record on the way is passed over without ending the walk: virtual here, plain in the
// child and virtual in the grandchild gives the grandchild's.
qo_method_closure_t* qo_class_t::virtual_find(char const* member_name) {
  int16_t i = own_index(member_name);
  if (i < 0) return nullptr;
  qo_method_closure_t* found = &members[i];
  for (qo_class_t* c = this; !c->children.empty();) {
    c = c->children.front();
    int16_t k = c->own_index(member_name);
    if (k < 0) continue;
    qo_method_closure_t* candidate = &c->members[k];
    if (candidate->_virtual && candidate->_method == found->_method) found = candidate;
  }
  return found;
}

// ---- the special members

qo_method_closure_t* qo_class_t::special(int16_t index, char const* member_name) {
  // Callers must have checked that index is not negative.
  qo_method_closure_t* record = &members[index];
  return record->_virtual ? virtual_find(member_name) : record;
}

qo_element_t qo_class_t::function_of(qo_method_closure_t const* record, char const* member_name,
                                     QoEvaluatorBase* caller_ev) const {
  qo_element_t fn = record->var->value;
  if (fn.is_a_function()) return fn;
  return caller_ev->return_error("class %s: method %s is not defined", name, member_name);
}

// Passes argv on as given, without putting the instance in front as the initializer and finalizer
// calls do.
qo_element_t qo_class_t::_call_method(int16_t index, char const* member_name, int argc,
                                      qo_element_t* argv, QoEvaluatorBase* caller_ev) {
  if (index < 0)
    return caller_ev->return_error("class %s: method %s is not defined", name, member_name);
  qo_method_closure_t* record = special(index, member_name);
  qo_element_t fn = function_of(record, member_name, caller_ev);
  if (fn.is_none()) return fn;
  return caller_ev->funcall(fn, argc, argv, false);
}

qo_element_t qo_class_t::format(int argc, qo_element_t* argv, QoEvaluatorBase* caller_ev) {
  return _call_method(formatter_ind, SYM_CLASS_FORMAT, argc, argv, caller_ev);
}

qo_element_t qo_class_t::index(int argc, qo_element_t* argv, QoEvaluatorBase* caller_ev) {
  return _call_method(indexer_ind, SYM_CLASS_INDEX, argc, argv, caller_ev);
}

bool qo_class_t::call_initializer(qo_class_t* caller, int argc, qo_element_t* argv,
                                  QoEvaluatorBase* caller_ev) {
  return initialize(caller, argc, argv, caller_ev, true);
}

bool qo_class_t::initialize(qo_class_t* caller, int argc, qo_element_t* argv,
                            QoEvaluatorBase* caller_ev, bool top) {
  if (qo_stack_exhausted()) return caller_ev->error(false, "nesting too deep");
  // Without an initializer of its own, the instance hands the same arguments to its parents in
  // order, naming itself as caller; the first failure stops the walk.
  if (initializer_ind < 0) {
    // Copied: an initializer may unlink parents.
    std::vector<QoSmartPointer<qo_class_t> > walk(parents.begin(), parents.end());
    for (qo_class_t* p : walk)
      if (!p->initialize(this, argc, argv, caller_ev, false)) return false;
    return true;
  }
  // Only the outermost call is redirected to the fringe. Passing false for top keeps the fringe
  // from redirecting again.
  if (top && !caller && members[initializer_ind]._virtual)
    return get_fringe()->initialize(nullptr, argc, argv, caller_ev, false);
  qo_element_t fn = function_of(&members[initializer_ind], SYM_CLASS_INIT, caller_ev);
  if (fn.is_none()) return false;
  // The function receives the instance, the caller or an empty element, then argv, so 3 arguments
  // make a call with 5.
  caller_ev->set_argument(object(this));
  caller_ev->set_argument(caller ? object(caller) : qo_element_t());
  for (int i = 0; i < argc; ++i) caller_ev->set_argument(argv[i]);
  return caller_ev->funcall(fn, argc + 2, false).is_not_none();
}

bool qo_class_t::call_finalizer() { return finalize(true); }

bool qo_class_t::finalize(bool top) {
  if (finalizer_ind >= 0 && ev) {
    if (qo_stack_exhausted()) return ev->error(false, "nesting too deep");
    if (top && members[finalizer_ind]._virtual) return get_fringe()->finalize(false);
    qo_element_t fn = function_of(&members[finalizer_ind], SYM_CLASS_FINAL, ev);
    if (fn.is_none()) return false;
    ev->set_argument(object(this));
    if (ev->funcall(fn, 1, false).is_none()) return false;
  }
  // Copied after the instance's own finalizer has run, so parents it unlinked are not visited, and
  // counted so that a parent's finalizer can't free one still to come.
  std::vector<QoSmartPointer<qo_class_t> > walk(parents.begin(), parents.end());
  for (qo_class_t* p : walk)
    if (!p->finalize(false)) return false;
  return true;
}

bool qo_class_t::compare(qo_element_t const& other) {
  if (equal_comparer_ind >= 0 && ev) {
    qo_element_t fn = special(equal_comparer_ind, SYM_CLASS_EQUAL)->var->value;
    side_call aside(ev);
    ev->set_argument(object(this));
    ev->set_argument(other);
    // A comparer that fails yields none, which counts as unequal.
    qo_element_t r = ev->protect_funcall(fn, 2, false);
    return r.is_not_none() && r.truep();
  }
  qo_class_t* that = qo_class_of(other);
  if (!that) return false;
  if (that == this) return true;
  // Members are compared pairwise by index, which needs the same class name and count. Nested
  // instances recurse through here, and an exhausted stack answers unequal.
  if (that->name != name || that->n_members != n_members || qo_stack_exhausted()) return false;
  for (int i = 0; i < n_members; ++i)
    if (!members[i].var->value.equal(that->members[i].var->value)) return false;
  return true;
}

unsigned qo_class_t::_hashval(unsigned seed) {
  if (hasher_ind >= 0 && ev) {
    qo_element_t fn = special(hasher_ind, SYM_CLASS_HASH)->var->value;
    side_call aside(ev);
    ev->set_argument(object(this));
    qo_element_t r = ev->protect_funcall(fn, 1, false);
    if (!r.is_integer()) return seed;
    // Adding 1 to both factors keeps a seed or hash of 0 from wiping out the other: seed 4 and
    // hash 6 give 5 * 7 = 35. Unsigned arithmetic wraps on overflow.
    return (seed + 1u) * (static_cast<unsigned>(r.integer()) + 1u);
  }
  unsigned h = seed;
  // Chains the members through the hash that goes with equal, in line with the memberwise
  // comparison in compare.
  for (int i = 0; i < n_members; ++i) h = members[i].var->value.hashval_for_equal(h);
  return h;
}

void qo_class_t::write(QoOutput& out, bool exact) {
  if (!out) return;
  if (writer_ind < 0 || !ev) {
    out << "##(CLASS " << name << ' ' << static_cast<qo_base_t const*>(this) << ')';
    return;
  }
  qo_element_t fn = special(writer_ind, SYM_CLASS_WRITE)->var->value;
  side_call aside(ev);
  ev->set_argument(object(this));
  ev->set_argument(object(out.get_stream()));
  ev->set_argument(exact ? qo_element_t().t() : qo_element_t().f());
  // A failing writer marks the output as failed, and later writes of instances to it return at the
  // first check.
  if (ev->protect_funcall(fn, 3, false).is_none()) out.fail();
}
