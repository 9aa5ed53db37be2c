// The base of every heap object: reference and lock counts, attribute bits,
// and release without recursion (the isolator). The collector finds every
// object without a field here: the pooled classes (qo/data.h) in their pools,
// every other object by list links that its allocation puts in front of it.
#ifndef QO_BASE_H
#define QO_BASE_H

#include <cstddef>
#include <cstdint>
#include <string>

class qo_base_t;
class qo_cons_t;
class qo_closure_t;
class qo_element_t;
class QoEvaluatorBase;
class QoOutput;
class QoGCManager;
template <class T> class QoSmartPointer;
class BufferBase;
class SortableBufferInterface;
class DirectPointerInterface;
class ContainerBase;
class SequenceBase;
class AssocPutBase;
class AssocPairPutBase;
class IteratorBase;
class IteratorAuxBase;
class InsertBase;
class PairInsertBase;
class qo_stream_base_t;
class qo_string_t;

class qo_base_t {
 public:
  class Isolator;

  qo_base_t();
  // A copy is a new object: it registers itself and starts with no counts.
  qo_base_t(qo_base_t const&) : qo_base_t() {}
  // Assignment copies no header field: counts and flags stay the target's.
  qo_base_t& operator=(qo_base_t const&) { return *this; }

  // Every object is made by `new` (the collector deletes it) and has this
  // base at its start: the allocation carries the collector's list links
  // just in front of the object.
  static void* operator new(std::size_t size);
  static void operator delete(void* object, std::size_t size) noexcept;

  virtual int get_object_size() const = 0;
  // The n-th name of the object's type chain, most specific first; null past its end.
  virtual char const* type_of(int n) const;
  // A fresh proper list of the chain's names as symbols.
  virtual qo_element_t type_cons() const;
  // Whether the interned name is in the chain.
  virtual bool type_comp(char const* name) const;
  // Marks, through the collector, every object this object holds.
  virtual void gc_work();
  virtual unsigned _hashval(unsigned seed);
  // Unlinks an object whose construction failed half way; an object freed
  // through the release path or the collector is unlinked already.
  virtual ~qo_base_t();
  virtual void write(QoOutput& out, bool exact);
  virtual bool equal(qo_base_t* other);
  // The "$" and "@" of the object; argv[0] is the object itself. The
  // defaults report that the object has none.
  virtual qo_element_t format(int argc, qo_element_t* argv, QoEvaluatorBase* ev);
  virtual qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev);
  // Cuts every reference this object holds through the isolator.
  virtual void _isolate(Isolator& iso);
  // The accessor of a place inside this object that a pointer value
  // addresses; argv holds the arguments after the pointer (qo/accessor.h).
  // The default reads addr as a whole value, a qo_element_t; objects with
  // places of their own kind override it.
  virtual qo_element_t pref(void* addr, bool writable, int argc, qo_element_t* argv,
                            QoEvaluatorBase* ev);

  // The object as one of the interfaces through which the built-ins reach buffers, direct
  // pointers, containers and iterators (qo/interfaces.h), streams (qo/stream.h) and strings
  // (qo/string.h); null when it is not one. The one class that takes on an interface answers
  // itself: a virtual call instead of a search of the type graph.
  virtual BufferBase* as_buffer() { return nullptr; }
  virtual SortableBufferInterface* as_sortable_buffer() { return nullptr; }
  virtual DirectPointerInterface* as_direct_pointer() { return nullptr; }
  virtual ContainerBase* as_container() { return nullptr; }
  virtual SequenceBase* as_sequence() { return nullptr; }
  virtual AssocPutBase* as_assoc_put() { return nullptr; }
  virtual AssocPairPutBase* as_assoc_pair_put() { return nullptr; }
  virtual IteratorBase* as_iterator() { return nullptr; }
  virtual IteratorAuxBase* as_iterator_aux() { return nullptr; }
  virtual InsertBase* as_insert() { return nullptr; }
  virtual PairInsertBase* as_pair_insert() { return nullptr; }
  virtual qo_stream_base_t* as_stream() { return nullptr; }
  virtual qo_string_t* as_string() { return nullptr; }

  void _incref() { ++refcount; }
  // The last release frees the object, out of line.
  void _decref() {
    if (--refcount == 0) _released();
  }
  void _decref_without_destruction() { --refcount; }
  uint64_t get_refcount() const { return refcount; }
  void _inclock() { ++lockcount; }
  void _declock() { --lockcount; }
  unsigned get_lockcount() const { return lockcount; }
  bool _can_delete() const { return lockcount == 0; }

  bool is_cons() const { return attr._is_cons; }
  bool is_var() const { return attr._is_var; }
  bool is_closure() const { return attr._is_closure; }
  bool is_class() const { return attr._is_class; }
  qo_cons_t* get_cons();
  qo_closure_t* get_closure();

  // Hash with a cycle guard: an object met again inside its own hashing answers the seed.
  unsigned hashval(unsigned seed);
  std::string show(bool exact);
  // Frees this object and every object that only it holds, in constant stack depth.
  void isolate();
  // The collector's trace line for an object it frees.
  void gctest() const;

  struct attr_bits {
    uint16_t _is_cons : 1;
    uint16_t _is_var : 1;
    uint16_t _is_closure : 1;
    uint16_t _is_class : 1;
    uint16_t _is_atom : 1;
    uint16_t _gc_marked : 1;
    uint16_t __cons_has_special_func : 1;
    uint16_t __cons_has_func : 1;
    uint16_t __cons_has_closure : 1;
    uint16_t __cons_has_lambda_expr : 1;
    uint16_t __cons_return_car : 1;
    uint16_t __cons_has_closure_returner : 1;
    uint16_t __maybe_static : 1;
    uint16_t _hashed : 1;
    // The object lives in a pool slot and has no list links.
    uint16_t _pool_slot : 1;
    // The object is among the collector's: made and neither freed nor
    // waiting in the isolator's queue.
    uint16_t _gc_listed : 1;
  };

 protected:
  // The constructor of the pooled classes, whose `operator new` takes a
  // pool slot (or, in sanitizer builds, allocates as every other class does).
  struct pool_slot_tag {};
  explicit qo_base_t(pool_slot_tag);

 private:
  friend class QoGCManager;
  // What the last release does: frees the object unless a collection runs
  // or its finalizer keeps it.
  void _released();
  // Runs a class instance's finalizer at its last release; true when the
  // finalizer stored the object somewhere, so that it survives.
  bool _finalizer_keeps_alive();

  // 64 bits: containers can hold more references than 32 bits count, and a
  // count that wrapped would free an object in use. While the object waits
  // in the isolator's queue, which holds its only reference, the word links
  // the queue instead.
  uint64_t refcount = 0;
  uint32_t lockcount = 0;

 public:
  // Here, in the padding after lockcount, the bits cost no space.
  union {
    uint16_t _unionbody;
    attr_bits attr;
  };
};

// The class module fills these: a class instance's finalizer, called at its
// last release, and its equality, which `qo_element_t::equal` consults first.
struct qo_class_hooks_t {
  void (*finalize)(qo_base_t* instance);
  bool (*compare)(qo_base_t* instance, qo_element_t const& other);
};
extern qo_class_hooks_t qo_class_hooks;

// Base of atomic objects (strings).
class qo_atom_base_t : public qo_base_t {
 public:
  qo_atom_base_t() { attr._is_atom = 1; }
  virtual int get_atom_type() const = 0;
};

// Releases the references of objects being freed. Outside a collection an
// object whose count is exactly 1 is queued (with that reference) instead of
// being released recursively; inside one, references are only cut, since the
// sweep deletes the garbage itself. Releasing never allocates: a queued
// object leaves the collector's objects and its count's word chains the queue.
class qo_base_t::Isolator {
 public:
  bool gc_mode = false;

  void unbind(qo_element_t& v);
  void unified_unbind(qo_element_t& v) { unbind(v); }
  void unified_unbind(char const*) {}
  void unified_unbind(long long) {}
  template <class T> void unbind(QoSmartPointer<T>& p);
  // Queues the object with its reference when its count is exactly 1.
  bool _free(qo_base_t* object);
  // The object at the front of the queue, removed and back among the
  // collector's objects with its one reference; null when the queue is empty.
  qo_base_t* next();
  // Marks the queued objects: a finalizer run while the queue is not empty
  // may start a collection, and what they hold is still in use. The sweep
  // does not see them, so the collection clears their marks itself.
  void gc_work();
  void unmark();

 private:
  uint64_t front_link = 0;  // the first queued object, as the queue links it
  qo_base_t* back = nullptr;
};

extern qo_base_t::Isolator& __isolator;

#endif
