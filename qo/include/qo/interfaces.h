// The abstract bases through which the object model and the built-ins reach
// typed buffers, direct pointers and containers. Each class declares its
// virtual operations in a fixed order after those of its base; derived
// classes add theirs after these.
#ifndef QO_INTERFACES_H
#define QO_INTERFACES_H

#include <cstdint>

#include "qo/pointer.h"

template <class T> class ct_place_t;
template <class C> class ContainerLayer0;
class ContainerBase;

// The interned type names "buffer" and "direct-pointer".
extern char const* SYM_BufferBase_TypeName_;
extern char const* SYM_DirectPointerInterface_TypeName_;

// Storage that can move or shrink under the buffers that view it. A buffer
// whose owner is such storage records it as its root; a view of a buffer
// inherits that buffer's root. Own storage and raw memory never move and
// have no root. Each block the storage takes has a generation of its own,
// which every view records when it is made: a view of an earlier block is
// stale even when the allocator hands the same address back.
class BufferRootInterface {
 public:
  // Whether the given number of bytes from first still lie in the live
  // storage, and its block is still that of the given generation.
  virtual bool holds(void const* first, long long bytes, uint64_t generation) const = 0;
  // The generation of the present block.
  virtual uint64_t generation() const = 0;
  // Whether the storage may only be read: then so may every view of it and
  // every pointer into it. Fixed for the storage's life.
  virtual bool read_only() const = 0;

 protected:
  ~BufferRootInterface() = default;
};

// The storage a direct pointer may reach: `bytes` bytes from `base`, kept
// alive by `owner`, whose storage may go with `root` (in the block of
// `generation`). `storage_type` is the interned name of the element type the
// storage holds; a `read_only` region is never written through.
struct qo_region_t {
  QoSmartPointer<qo_base_t> owner;
  char* base = nullptr;
  long long bytes = 0;
  BufferRootInterface const* root = nullptr;
  char const* storage_type = nullptr;
  bool read_only = false;
  uint64_t generation = 0;

  // Whether the bytes are still there.
  bool live() const { return !root || root->holds(base, bytes, generation); }
  // Whether the n bytes at byte position at lie wholly inside.
  bool covers(long long at, long long n) const {
    return at >= 0 && n >= 0 && n <= bytes && at <= bytes - n;
  }
  // Whether elements of the interned type may view the storage: its own
  // type, or a number over numbers (anything else would forge names,
  // values or reference counts).
  bool admits(char const* type) const;
};

// A typed address inside a region, kept as a byte position from the region's
// base. The pointer counts the region's owner, so the storage lives as long
// as it does. Moving is free arithmetic (saturating, never wrapping); an
// address is formed only for an element wholly inside a live region.
class DirectPointerInterface : public qo_base_t {
 public:
  DirectPointerInterface() = default;
  DirectPointerInterface(qo_region_t const& region, long long at) : region(region), at(at) {}

  DirectPointerInterface* as_direct_pointer() final { return this; }
  int get_object_size() const override;
  // "direct-pointer", then the base chain.
  char const* type_of(int n) const override;
  // Marks the region's owner.
  void gc_work() override;
  // Cuts the region's owner.
  void _isolate(Isolator& iso) override;

  // Bytes per element.
  virtual int get_data_size() const = 0;
  virtual void inc() = 0;
  virtual void dec() = 0;
  // Moves by n elements; n may be negative.
  virtual void locate(long long n) = 0;
  // Stores value converted to the element type; false leaves the element
  // unchanged, as does an element that cannot be reached (see reach).
  virtual bool set(qo_element_t value) = 0;
  // The element as a script value; none when it cannot be reached.
  virtual qo_element_t get() = 0;
  // A new, uncounted, writable pointer to the same place in the same region.
  virtual DirectPointerInterface* copy() = 0;
  // Stores in out the distance from other to this pointer in elements; false,
  // out untouched, when other is null or of another element type.
  virtual bool diff(DirectPointerInterface* other, long long& out) = 0;

  qo_region_t const& get_region() const { return region; }
  // The byte position from the region's base.
  long long get_position() const { return at; }
  // The address of the element n elements on; null, with fault set to
  // "out of range" or "stale pointer", when no live element lies there.
  char* reach(long long n, char const*& fault) const;
  // This pointer's address minus other's, in bytes, modulo 2^64.
  long long byte_diff(DirectPointerInterface const& other) const;
  // at moved by n elements of size bytes, held at the ends of the range.
  static long long advance(long long at, long long n, int size);

 protected:
  qo_region_t region;
  long long at = 0;
};

// A counted array of one native element type, with storage of its own or a
// view onto the storage of another object (its owner) or of raw memory.
// Indices are valid from 0 to get_length() - 1; an operation given an invalid
// one answers false. "Empty" is the element type's zero: 0, the empty symbol
// or nil.
class BufferBase : public qo_base_t {
 public:
  // count is 0 or more; the byte size is computed in 64 bits. A view counts
  // its owner, so the storage it covers lives as long as it does.
  BufferBase(long long count, int element_size, qo_base_t* owner);

  BufferBase* as_buffer() final { return this; }
  int get_object_size() const override;
  // "buffer", then the base chain.
  char const* type_of(int n) const override;
  // Marks the owner; a derived class that marks more calls this too.
  void gc_work() override;
  // Cuts the owner; a derived class that cuts more calls this too.
  void _isolate(Isolator& iso) override;

  long long get_length() const { return count; }
  long long get_byte_size() const { return byte_size; }
  // The storage at the bottom of the chain of views; null when it never moves.
  BufferRootInterface const* get_root() const { return root; }
  // Whether the viewed bytes are still there; elements are reached only then.
  bool storage_live() const { return !root || root->holds(begin_addr(), byte_size, generation); }
  // Whether the elements may be stored into: not when the storage at the
  // bottom of the chain of views is read only. Every operation that stores
  // leaves such a buffer unchanged and answers as for an invalid argument.
  bool writable() const { return !read_only; }

  virtual void clear() = 0;
  // Every element becomes value; false, nothing changed, when it does not convert.
  virtual bool clear_by(qo_element_t value) = 0;
  // Moves the elements n places toward the end (back for n < 0); vacated places
  // become empty, or fill converted (false, nothing changed, when it does not convert).
  virtual void shift(long long n) = 0;
  virtual bool shift(long long n, qo_element_t fill) = 0;
  // out receives element i as a script value.
  virtual bool get(long long i, qo_element_t& out) = 0;
  // Stores value converted; stored receives the element read back.
  virtual bool set(long long i, qo_element_t value, qo_element_t& stored) = 0;
  // Element i moves to (i + k) modulo the length.
  virtual void rotate(long long k) = 0;
  // The first i elements and the rest exchange places as two blocks.
  virtual bool swap_division(long long i) = 0;
  // Exchanges the la elements at a with the lb elements at b.
  virtual bool swap_region(long long a, long long la, long long b, long long lb) = 0;
  virtual bool swap(long long i, long long j) = 0;
  virtual void reverse() = 0;
  // A new, uncounted pointer to the first element; null without storage.
  virtual DirectPointerInterface* get_directptr() = 0;
  // A new, uncounted buffer of the same class with storage of its own.
  virtual BufferBase* copy() = 0;
  // A new, uncounted view of n elements from start (n < 0: up to the end),
  // owned by this buffer; null when the range does not fit.
  virtual BufferBase* region(long long start, long long n) = 0;
  // The same over the same bytes as elements of the interned type_name.
  virtual BufferBase* region(long long start, char const* type_name, long long n) = 0;
  // Whether the elements are numbers, whose bytes other numbers may view.
  virtual bool numeric() const { return false; }
  // The object whose storage this buffer views; null for own storage or raw memory.
  virtual qo_base_t* get_owner() const { return owner; }
  // The first and the last byte of the storage, both included; null without storage.
  virtual char* begin_addr() const = 0;
  virtual char* end_addr() const = 0;

 protected:
  long long count;
  int element_size;
  long long byte_size;
  QoSmartPointer<qo_base_t> owner;
  BufferRootInterface const* root;  // kept alive through the chain of owners
  bool read_only;                   // the root's, taken once
  uint64_t generation;              // the root's block's when the buffer was made
};

// Mix-in of the buffers that sort: those of the integer types and of float.
class SortableBufferInterface {
 public:
  // Ascending order, in place.
  virtual void sort() = 0;

 protected:
  ~SortableBufferInterface() = default;
};

// Marks the buffers of the integer types.
class IntBufferInterface {};

// Common base of container and iterator objects.
class CTBase : public qo_base_t {
 public:
  // The container whose storage holds the elements this object reaches: a
  // container itself, an iterator its container.
  virtual qo_base_t* __get_container() = 0;
  // The accessor mode (qo/accessor.h) on a writable element place; pointers
  // it makes are owned by __get_container(). Defined in qo/container.h.
  template <class T>
  qo_element_t _accessor(ct_place_t<T>& place, int argc, qo_element_t* argv, QoEvaluatorBase* ev);
  // (@ iterator n [mode args]) on a copy of the position cur moved n places
  // between first and last; argv[0] is the iterator. Defined in qo/iterator.h.
  template <class C, class It>
  qo_element_t _indexer(ContainerLayer0<C>& owner, It cur, It first, It last, int argc,
                        qo_element_t* argv, QoEvaluatorBase* ev);
};

// A script iterator: a position in one container, an element or the end of
// its direction, and a counted reference to that container. A position whose
// element left the container (a deque or vector: that changed its size) is
// stale: the built-ins answer "stale pointer" for it from every operation
// that reads or moves it, until rewind() seats it anew.
class IteratorBase : public CTBase {
 public:
  IteratorBase* as_iterator() final { return this; }
  virtual ContainerBase* get_container() = 0;
  virtual bool stale() const = 0;
  // Moves n positions toward the end of the direction (dec: toward its
  // first position), stopping at either.
  virtual void inc(long long n) = 0;
  virtual void dec(long long n) = 0;
  virtual void rewind() = 0;
  // At the end of the direction; at its first position.
  virtual bool final() = 0;
  virtual bool begin() = 0;
  // Removes the element (the elements up to last's, excluded) and stands on
  // the one that followed; false, nothing changed, at the end or when last
  // is not a compatible iterator at or after this one.
  virtual bool erase() = 0;
  virtual bool erase(IteratorBase* last) = 0;
  virtual bool forward() const = 0;
  bool backward() const { return !forward(); }
  // New, uncounted iterators of the other direction: on the same element
  // (null at the end), or across the same gap between two elements.
  virtual IteratorBase* toggle() = 0;
  virtual IteratorBase* turn() = 0;
  // Order in the direction, the end after every element; false, answer
  // unchanged, when other is not of this class over the same container.
  virtual bool gt(IteratorBase* other, bool& answer) = 0;
  virtual bool ge(IteratorBase* other, bool& answer) = 0;
  virtual bool lt(IteratorBase* other, bool& answer) = 0;
  virtual bool le(IteratorBase* other, bool& answer) = 0;
  // Steps from this position to other's, or -1 when other's lies before.
  virtual bool distance(IteratorBase* other, long long& n) = 0;
  // The accessor mode on the element.
  virtual qo_element_t accessor(int argc, qo_element_t* argv, QoEvaluatorBase* ev) = 0;
  virtual IteratorBase* copy() = 0;
};

// Mix-in of the iterators whose elements are pairs: the key's accessor.
class IteratorAuxBase {
 public:
  virtual qo_element_t aux_accessor(int argc, qo_element_t* argv, QoEvaluatorBase* ev) = 0;

 protected:
  ~IteratorAuxBase() = default;
};

// Mix-in of the iterators that insert one value next to their element;
// false, nothing changed, when the value does not convert or at the end
// (forward only).
class InsertBase {
 public:
  virtual bool insert_forward(qo_element_t value) = 0;
  virtual bool insert_backward(qo_element_t value) = 0;

 protected:
  ~InsertBase() = default;
};

// The same for a key and a value.
class PairInsertBase {
 public:
  virtual bool insert_forward(qo_element_t key, qo_element_t value) = 0;
  virtual bool insert_backward(qo_element_t key, qo_element_t value) = 0;

 protected:
  ~PairInsertBase() = default;
};

// A script container. Operations that answer an iterator or a container
// answer a new object that nobody counts yet; iterators hold a counted
// reference to their container.
class ContainerBase : public CTBase {
 public:
  ContainerBase* as_container() final { return this; }
  // The interned kind name: "ct::map", "ct::multimap", "ct::set",
  // "ct::multiset", "ct::list", "ct::deque" or "ct::vector".
  virtual char const* get_type() const = 0;
  virtual IteratorBase* begin() = 0;
  virtual IteratorBase* rbegin() = 0;
  virtual IteratorBase* end() = 0;
  virtual IteratorBase* rend() = 0;
  virtual long long size() const = 0;
  virtual unsigned int max_size() const = 0;
  virtual bool empty() const = 0;
  virtual void clear() = 0;
  // Whether value (a key, for associative kinds) is present; a value that
  // does not convert to the key or element type is absent.
  virtual bool exist(qo_element_t value) = 0;
  virtual long long count(qo_element_t value) = 0;
  // An iterator on the first, or a reverse iterator on the last, occurrence; null when absent.
  virtual IteratorBase* find(qo_element_t value) = 0;
  virtual IteratorBase* rfind(qo_element_t value) = 0;
  // Calls fn with each element followed by the argc values of argv, in order
  // or reversed; false as soon as a call fails.
  virtual bool iterate(bool reverse, qo_element_t fn, int argc, qo_element_t* argv,
                       QoEvaluatorBase* ev) = 0;
  // A container of the same type holding copies of the elements.
  virtual ContainerBase* copy() = 0;
};

// Mix-in of the containers with two ends. Insertions answer the stored
// element read back, or none when the value does not convert; removals of n
// elements answer the last one removed, or none, nothing removed, when there
// are fewer than n.
class SequenceBase {
 public:
  virtual qo_element_t push_back(qo_element_t value) = 0;
  virtual qo_element_t push_front(qo_element_t value) = 0;
  virtual qo_element_t pop_back(long long n) = 0;
  virtual qo_element_t pop_front(long long n) = 0;
  // New elements take value converted; false, nothing changed, when it does not convert.
  virtual bool resize(long long n, qo_element_t value) = 0;
  // New elements take the element type's default: nil, the null symbol or 0.
  virtual void resize(long long n) = 0;

 protected:
  ~SequenceBase() = default;
};

// Mix-in of the containers that take a value (sets and multisets).
class AssocPutBase {
 public:
  // False, nothing changed, when value does not convert to the key type.
  virtual bool put(qo_element_t value) = 0;

 protected:
  ~AssocPutBase() = default;
};

// Mix-in of the containers that take a key and a value (maps and multimaps).
class AssocPairPutBase {
 public:
  // False, nothing changed, when key or value does not convert.
  virtual bool put(qo_element_t key, qo_element_t value) = 0;

 protected:
  ~AssocPairPutBase() = default;
};

#endif
