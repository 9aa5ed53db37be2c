#include "qo/base.h"

#include <cstdio>

#include "qo/accessor.h"
#include "qo/data.h"
#include "qo/depth.h"
#include "qo/eval.h"
#include "qo/gc.h"
#include "qo/hash.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(SYM_qo_base_t_dynamic_, "dynamic");
QO_SYMREGISTER(SYM_qo_base_t_object_, "object");

// Never destroyed: releases during the process's static destruction still use it.
union immortal_isolator {
  qo_base_t::Isolator value;
  constexpr immortal_isolator() : value() {}
  ~immortal_isolator() {}
};
constinit immortal_isolator isolator_storage;

}  // namespace

qo_base_t::Isolator& __isolator = isolator_storage.value;
qo_class_hooks_t qo_class_hooks = {nullptr, nullptr};

qo_base_t::qo_base_t() : _unionbody(0) { GCAdmin.dominate(this); }

qo_base_t::qo_base_t(pool_slot_tag) : _unionbody(0) {
  attr._pool_slot = qo_pools_on;
  GCAdmin.dominate(this);
}

qo_base_t::~qo_base_t() { GCAdmin.withdraw(this); }

char const* qo_base_t::type_of(int n) const {
  switch (n) {
    case 0: return SYM_qo_base_t_dynamic_;
    case 1: return SYM_qo_base_t_object_;
    default: return nullptr;
  }
}

qo_element_t qo_base_t::type_cons() const {
  qo_cons_t* first = nullptr;
  for (int i = 0; char const* name = type_of(i); ++i)
    first = qo_cons_t::conc_back(first, qo_element_t().symbol(name));
  qo_element_t list;
  if (first) list.set_dynamic(first);
  return list;
}

bool qo_base_t::type_comp(char const* name) const {
  for (int i = 0; char const* own = type_of(i); ++i)
    if (own == name) return true;
  return false;
}

void qo_base_t::gc_work() {}

unsigned qo_base_t::_hashval(unsigned seed) {
  qo_base_t* self = this;
  return mkhashval(seed, &self, sizeof self);
}

bool qo_base_t::equal(qo_base_t* other) {
  std::fputs("DBG-data.cc: default equal called\n", stdout);
  return other == this;
}

qo_element_t qo_base_t::format(int, qo_element_t*, QoEvaluatorBase* ev) {
  return ev->return_error("%s: no formatter defined", show(false).c_str());
}

qo_element_t qo_base_t::index(int, qo_element_t*, QoEvaluatorBase* ev) {
  return ev->return_error("%s: no indexer defined", show(false).c_str());
}

void qo_base_t::_isolate(Isolator&) {}

qo_element_t qo_base_t::pref(void* addr, bool writable, int argc, qo_element_t* argv,
                             QoEvaluatorBase* ev) {
  qo_cell_place_t place(*static_cast<qo_element_t*>(addr));
  return qo_accessor_mode(place, writable, argc, argv, ev, this, addr);
}

qo_cons_t* qo_base_t::get_cons() { return is_cons() ? static_cast<qo_cons_t*>(this) : nullptr; }

qo_closure_t* qo_base_t::get_closure() {
  return is_closure() ? static_cast<qo_closure_t*>(this) : nullptr;
}

unsigned qo_base_t::hashval(unsigned seed) {
  if (attr._hashed || qo_stack_exhausted()) return seed;
  // The flag is cleared however the hashing ends: an allocation can fail on
  // the way.
  struct unflag {
    qo_base_t* object;
    ~unflag() { object->attr._hashed = 0; }
  } guard{this};
  attr._hashed = 1;
  return _hashval(seed);
}

void qo_base_t::gctest() const { std::printf("del: %p\n", static_cast<void const*>(this)); }

bool qo_base_t::_finalizer_keeps_alive() {
  if (qo_class_hooks.finalize) {
    QoSmartGuardedPointer<qo_base_t> guard(this);
    qo_class_hooks.finalize(this);
    guard.grab();
  }
  return refcount != 0;
}

void qo_base_t::_released() {
  if (QoGCManager::now_collecting()) return;
  if (attr._is_class && _finalizer_keeps_alive()) return;
  isolate();
}

void qo_base_t::isolate() {
  Isolator& iso = __isolator;
  iso.gc_mode = QoGCManager::now_collecting();
  if (iso.gc_mode) {
    _isolate(iso);
    return;
  }
  qo_base_t* object = this;
  do {
    object->_isolate(iso);
    GCAdmin.suicide(object);
    // A queued object comes with the reference its last holder gave up. It is
    // freed only if that was the last one, after a class instance's finalizer
    // has had its chance to keep it.
    while ((object = iso.next())) {
      if (--object->refcount != 0) continue;
      if (object->attr._is_class && object->_finalizer_keeps_alive()) continue;
      break;
    }
  } while (object);
}

void qo_base_t::Isolator::unbind(qo_element_t& v) {
  if (gc_mode) {
    v._lowlevel_clear();
    return;
  }
  if (!v.is_dynamic()) return;  // method closures and pointers release in their destructor
  if (_free(v.data.dynamic_object))
    v._lowlevel_clear();  // the queue now owns the reference
  else
    v.nil();
}

// The queue holds the only reference of each object in it, so its count is
// known to be 1 until it leaves: meanwhile the count's word links the queue.
namespace {
qo_base_t* queued_after(uint64_t link) { return reinterpret_cast<qo_base_t*>(link); }
}  // namespace

bool qo_base_t::Isolator::_free(qo_base_t* object) {
  if (object->get_refcount() != 1) return false;
  GCAdmin.withdraw(object);
  object->refcount = 0;
  (back ? back->refcount : front_link) = reinterpret_cast<uint64_t>(object);
  back = object;
  return true;
}

qo_base_t* qo_base_t::Isolator::next() {
  qo_base_t* object = queued_after(front_link);
  if (!object) return nullptr;
  front_link = object->refcount;
  if (!front_link) back = nullptr;
  object->refcount = 1;
  GCAdmin.dominate(object);
  return object;
}

void qo_base_t::Isolator::gc_work() {
  for (qo_base_t* o = queued_after(front_link); o; o = queued_after(o->refcount))
    GCAdmin._mark(o);
}

void qo_base_t::Isolator::unmark() {
  for (qo_base_t* o = queued_after(front_link); o; o = queued_after(o->refcount))
    o->attr._gc_marked = 0;
}
