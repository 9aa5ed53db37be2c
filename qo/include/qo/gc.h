// The cycle collector: a stop-the-world mark and sweep over every heap
// object, those of the pooled classes found in their pools and every other
// one in a list whose links its allocation carries. Roots are the registered
// workers and every locked object.
#ifndef QO_GC_H
#define QO_GC_H

#include <cstddef>
#include <vector>

#include "qo/element.h"

// Whether cells, variables and closures come from pools (qo/data.h).
// AddressSanitizer builds take every object from the heap, so that it sees
// each one's life.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool qo_pools_on = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool qo_pools_on = false;
#else
inline constexpr bool qo_pools_on = true;
#endif
#else
inline constexpr bool qo_pools_on = true;
#endif

// A provider of roots (an evaluator's environments and value stack).
class QoGCWorker {
 public:
  QoGCWorker();
  QoGCWorker(QoGCWorker const&) = delete;
  QoGCWorker& operator=(QoGCWorker const&) = delete;
  // Marks every object the worker holds, through GCAdmin._mark.
  virtual void gc_work() = 0;
  virtual ~QoGCWorker();
};

class QoGCManager {
 public:
  constexpr QoGCManager() = default;
  QoGCManager(QoGCManager const&) = delete;
  QoGCManager& operator=(QoGCManager const&) = delete;

  // Registers an object, unmarked: a pooled one by a flag, every other one
  // at the front of the list.
  void dominate(qo_base_t* object);
  // Unregisters an object, when it is registered.
  void withdraw(qo_base_t* object);
  // Unregisters an object and deletes it.
  void suicide(qo_base_t* object);
  void _register_worker(QoGCWorker* worker);
  void _unregister_worker(QoGCWorker* worker);

  // One whole collection. When marking runs out of memory the collection is
  // called off, every mark cleared and nothing freed, and bad_alloc goes on.
  void gc_start();
  // Marking goes through an explicit work stack: any depth of nesting is
  // marked in constant native stack.
  void _mark(qo_base_t* object);
  void _mark(qo_element_t const& value);
  void mark_conses(qo_cons_t* cell);
  void _sweep();

  static bool now_collecting() { return _now_collecting_flag; }
  // The number of live heap objects.
  size_t size() const { return count; }

 private:
  void drain();
  void mark_chain(qo_cons_t* cell);
  void unmark_all();
  // Calls visit for every registered object; visit may delete the one it is given.
  void each_object(void (*visit)(qo_base_t* object));

  static bool _now_collecting_flag;
  qo_base_t* head = nullptr;  // the list of unpooled objects, newest first
  size_t count = 0;
  std::vector<QoGCWorker*> workers;  // kept in address order
  std::vector<qo_base_t*> pending;   // marked, their contents not yet
  bool draining = false;
};

// The one collector; it is never destroyed, so releases during the process's
// static destruction still find it.
extern QoGCManager& GCAdmin;

// A host's request for a collection; the library never sets it itself.
struct QoAllocatorBase {
  static bool need_gc;
  static bool gc_required() { return need_gc; }
  static void gc_done() { need_gc = false; }
};

#endif
