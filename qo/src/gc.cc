#include "qo/gc.h"

#include <algorithm>

#include "qo/data.h"
#include "qo/qo.h"

namespace {

union immortal_manager {
  QoGCManager value;
  constexpr immortal_manager() : value() {}
  ~immortal_manager() {}
};
constinit immortal_manager manager_storage;

}  // namespace

QoGCManager& GCAdmin = manager_storage.value;
bool QoGCManager::_now_collecting_flag = false;
bool QoAllocatorBase::need_gc = false;

void Qo::gc() { GCAdmin.gc_start(); }

QoGCWorker::QoGCWorker() { GCAdmin._register_worker(this); }

QoGCWorker::~QoGCWorker() { GCAdmin._unregister_worker(this); }

void QoGCManager::dominate(qo_base_t* object) {
  object->attr._gc_marked = 0;
  object->gc_prev = nullptr;
  object->gc_next = head;
  if (head) head->gc_prev = object;
  head = object;
  ++count;
}

void QoGCManager::withdraw(qo_base_t* object) {
  if (!object->gc_prev && head != object) return;
  (object->gc_prev ? object->gc_prev->gc_next : head) = object->gc_next;
  if (object->gc_next) object->gc_next->gc_prev = object->gc_prev;
  object->gc_prev = object->gc_next = nullptr;
  --count;
}

void QoGCManager::suicide(qo_base_t* object) {
  withdraw(object);
  delete object;
}

void QoGCManager::_register_worker(QoGCWorker* worker) {
  workers.insert(std::lower_bound(workers.begin(), workers.end(), worker), worker);
}

void QoGCManager::_unregister_worker(QoGCWorker* worker) {
  auto it = std::lower_bound(workers.begin(), workers.end(), worker);
  if (it != workers.end() && *it == worker) workers.erase(it);
}

void QoGCManager::gc_start() {
  _now_collecting_flag = true;
  try {
    // A worker may unregister another while marking; walk a copy.
    std::vector<QoGCWorker*> roots = workers;
    for (QoGCWorker* worker : roots) worker->gc_work();
    __isolator.gc_work();
    _sweep();
    __isolator.unmark();
  } catch (...) {
    // Only marking allocates, and the sweep frees nothing before it has marked.
    unmark_all();
    _now_collecting_flag = false;
    throw;
  }
  QoAllocatorBase::gc_done();
  _now_collecting_flag = false;
}

void QoGCManager::unmark_all() {
  pending.clear();
  draining = false;
  for (qo_base_t* o = head; o; o = o->gc_next) o->attr._gc_marked = 0;
  __isolator.unmark();
}

void QoGCManager::_mark(qo_base_t* object) {
  if (!object || object->attr._gc_marked) return;
  object->attr._gc_marked = 1;
  pending.push_back(object);
  if (!draining) drain();
}

void QoGCManager::_mark(qo_element_t const& value) { _mark(value.owned()); }

void QoGCManager::mark_conses(qo_cons_t* cell) { _mark(cell); }

void QoGCManager::drain() {
  draining = true;
  while (!pending.empty()) {
    qo_base_t* object = pending.back();
    pending.pop_back();
    if (object->is_cons())
      mark_chain(static_cast<qo_cons_t*>(object));
    else
      object->gc_work();
  }
  draining = false;
}

// Marks along the cdr chain of a marked cell; cars and tails go to the stack.
void QoGCManager::mark_chain(qo_cons_t* cell) {
  for (;;) {
    _mark(cell->part_car);
    qo_cons_t* next = cell->next_cons();
    if (!next) {
      _mark(cell->part_cdr);
      return;
    }
    if (next->attr._gc_marked) return;
    next->attr._gc_marked = 1;
    cell = next;
  }
}

void QoGCManager::_sweep() {
  // Locked objects are roots.
  for (qo_base_t* o = head; o; o = o->gc_next) {
    if (!o->_can_delete()) _mark(o);
  }
  for (qo_base_t* o = head; o;) {
    qo_base_t* next = o->gc_next;
    if (o->attr._gc_marked) {
      o->attr._gc_marked = 0;
    } else {
      o->gctest();
      o->isolate();
      suicide(o);
    }
    o = next;
  }
}
