/*
 * Marks what can be reached and frees the rest. gc_start() lets each registered worker and the
 * isolator mark their objects, and _sweep() adds the locked ones before it deletes what stayed
 * unmarked. Marking goes through one shared pending stack instead of recursion. Unpooled objects
 * are found through a doubly linked list stored in front of them, pooled ones through their pool.
 * Mark bits must be clear between collections, so the sweep clears them on survivors and
 * unmark_all() does so after a failure.
 */
#include "qo/gc.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "qo/data.h"
#include "qo/qo.h"

namespace {

// The empty destructor leaves the manager alive at exit, so static objects destroyed late can
// still withdraw or unregister.
union immortal_manager {
  QoGCManager value;
  constexpr immortal_manager() : value() {}
  ~immortal_manager() {}
};
// Constant initialization puts the manager in place before constructors of static objects in other
// files can register with it.
constinit immortal_manager manager_storage;

// The collector's list links of an unpooled object, just in front of it.
struct gc_links {
  qo_base_t* prev;
  qo_base_t* next;
};
static_assert(sizeof(gc_links) % alignof(std::max_align_t) == 0,
              "the object after the links keeps the heap's alignment");

// Holds only for objects from the operator new below whose qo_base_t part starts the block. A
// pooled object has no links.
gc_links* links_of(qo_base_t* object) { return reinterpret_cast<gc_links*>(object) - 1; }

}  // namespace

void* qo_base_t::operator new(std::size_t size) {
  void* block = ::operator new(sizeof(gc_links) + size);
  return static_cast<gc_links*>(block) + 1;
}

void qo_base_t::operator delete(void* object, std::size_t) noexcept {
  ::operator delete(static_cast<gc_links*>(object) - 1);
}

QoGCManager& GCAdmin = manager_storage.value;
bool QoGCManager::_now_collecting_flag = false;
bool QoAllocatorBase::need_gc = false;

void Qo::gc() { GCAdmin.gc_start(); }

QoGCWorker::QoGCWorker() { GCAdmin._register_worker(this); }

QoGCWorker::~QoGCWorker() { GCAdmin._unregister_worker(this); }

void QoGCManager::dominate(qo_base_t* object) {
  object->attr._gc_marked = 0;
  object->attr._gc_listed = 1;
  ++count;
  if (object->attr._pool_slot) return;
  gc_links* links = links_of(object);
  links->prev = nullptr;
  links->next = head;
  if (head) links_of(head)->prev = object;
  head = object;
}

void QoGCManager::withdraw(qo_base_t* object) {
  if (!object->attr._gc_listed) return;
  object->attr._gc_listed = 0;
  --count;
  if (object->attr._pool_slot) return;
  gc_links* links = links_of(object);
  (links->prev ? links_of(links->prev)->next : head) = links->next;
  if (links->next) links_of(links->next)->prev = links->prev;
}

void QoGCManager::each_object(void (*visit)(qo_base_t* object)) {
  for (qo_base_t* o = head; o;) {
    // Read before the visit, which may free o but must not free the object after it.
    qo_base_t* next = links_of(o)->next;
    visit(o);
    o = next;
  }
  qo_each_pooled_object(visit);
}

void QoGCManager::suicide(qo_base_t* object) {
  // Unlinking comes first because the links lie in the block that delete releases.
  withdraw(object);
  delete object;
}

void QoGCManager::_register_worker(QoGCWorker* worker) {
  // Kept sorted by address so that unregistering can use a binary search.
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
  // An exception out of drain() leaves this true. The next _mark() would then push without
  // draining, and live objects would be swept.
  draining = false;
  each_object([](qo_base_t* o) { o->attr._gc_marked = 0; });
  __isolator.unmark();
}

void QoGCManager::_mark(qo_base_t* object) {
  if (!object || object->attr._gc_marked) return;
  // Set before the push, so a cycle ends: with A and B pointing at each other, B's visit finds A
  // marked and returns.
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
    // The rest of this chain is already marked or still pending. This also ends a circular list.
    if (next->attr._gc_marked) return;
    next->attr._gc_marked = 1;
    cell = next;
  }
}

void QoGCManager::_sweep() {
  // Locked objects are roots.
  each_object([](qo_base_t* o) {
    // Not inside a drain, so each call follows everything the locked object reaches before the
    // second walk frees anything.
    if (!o->_can_delete()) GCAdmin._mark(o);
  });
  // Freeing garbage during a collection frees nothing else (the isolator
  // only cuts references), so the walk never meets a freed object.
  each_object([](qo_base_t* o) {
    if (o->attr._gc_marked) {
      o->attr._gc_marked = 0;
    } else {
      o->gctest();
      o->isolate();
      GCAdmin.suicide(o);
    }
  });
}
