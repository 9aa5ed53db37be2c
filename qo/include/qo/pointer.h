// Holders through which native code keeps heap objects: a counted reference
// (smart), a lock that makes the object a collector root (guarded), or both.
// Every assignment takes the new object before it lets the old one go, so an
// object reachable only through the old one survives the assignment.
#ifndef QO_POINTER_H
#define QO_POINTER_H

#include <utility>

#include "qo/element.h"

template <class T> class SmartPointerBase {
 public:
  operator T*() const { return ptr; }
  T* operator->() const { return ptr; }
  T& operator*() const { return *ptr; }

 protected:
  SmartPointerBase() = default;
  explicit SmartPointerBase(T* p) : ptr(p) {}
  T* ptr = nullptr;

  friend class qo_base_t::Isolator;
};

template <class T> class QoSmartPointer : public SmartPointerBase<T> {
  using SmartPointerBase<T>::ptr;

 public:
  QoSmartPointer() = default;
  QoSmartPointer(T* p) { init(p); }
  QoSmartPointer(QoSmartPointer const& o) : SmartPointerBase<T>() { init(o.ptr); }
  ~QoSmartPointer() {
    if (ptr) ptr->_decref();
  }
  void init(T* p) {
    ptr = p;
    if (p) p->_incref();
  }
  T* operator=(T* p) {
    if (p == ptr) return p;
    if (p) p->_incref();
    T* old = ptr;
    ptr = p;
    if (old) old->_decref();
    return p;
  }
  QoSmartPointer& operator=(QoSmartPointer const& o) {
    *this = o.ptr;
    return *this;
  }
  // Hands the object over with this holder's reference dropped but never freed.
  T* grab() {
    T* p = ptr;
    if (p) p->_decref_without_destruction();
    ptr = nullptr;
    return p;
  }
};

// Holds a lock only; another holder must keep a reference for at least as long.
template <class T> class QoGuardedPointer : public SmartPointerBase<T> {
  using SmartPointerBase<T>::ptr;

 public:
  QoGuardedPointer() = default;
  QoGuardedPointer(T* p) { init(p); }
  QoGuardedPointer(QoGuardedPointer const& o) : SmartPointerBase<T>() { init(o.ptr); }
  ~QoGuardedPointer() {
    if (ptr) ptr->_declock();
  }
  void init(T* p) {
    ptr = p;
    if (p) p->_inclock();
  }
  T* operator=(T* p) {
    if (p == ptr) return p;
    if (p) p->_inclock();
    if (ptr) ptr->_declock();
    ptr = p;
    return p;
  }
  QoGuardedPointer& operator=(QoGuardedPointer const& o) {
    *this = o.ptr;
    return *this;
  }
};

template <class T> class QoSmartGuardedPointer : public SmartPointerBase<T> {
  using SmartPointerBase<T>::ptr;

 public:
  QoSmartGuardedPointer() = default;
  QoSmartGuardedPointer(T* p) { init(p); }
  QoSmartGuardedPointer(QoSmartGuardedPointer const& o) : SmartPointerBase<T>() { init(o.ptr); }
  ~QoSmartGuardedPointer() {
    if (ptr) {
      ptr->_declock();
      ptr->_decref();
    }
  }
  void init(T* p) {
    ptr = p;
    if (p) {
      p->_incref();
      p->_inclock();
    }
  }
  T* operator=(T* p) {
    if (p == ptr) return p;
    if (p) {
      p->_incref();
      p->_inclock();
    }
    T* old = ptr;
    ptr = p;
    if (old) {
      old->_declock();
      old->_decref();
    }
    return p;
  }
  QoSmartGuardedPointer& operator=(QoSmartGuardedPointer const& o) {
    *this = o.ptr;
    return *this;
  }
  // Exchanges the two pointers: neither count nor lock changes.
  void swap(QoSmartGuardedPointer& o) noexcept { std::swap(ptr, o.ptr); }
  T* grab() {
    T* p = ptr;
    if (p) {
      p->_declock();
      p->_decref_without_destruction();
    }
    ptr = nullptr;
    return p;
  }
};

template <class T> void qo_base_t::Isolator::unbind(QoSmartPointer<T>& p) {
  T*& raw = static_cast<SmartPointerBase<T>&>(p).ptr;
  if (gc_mode) {
    raw = nullptr;
  } else if (raw && _free(raw)) {
    raw = nullptr;  // the queue now owns the reference
  } else {
    p = nullptr;
  }
}

// What a native structure carried by a heap object holds: the collector marks
// it and, inside a collection, its values are cut before it is deleted.
// Structures that hold no values keep these defaults.
template <class T> struct qo_native_ops {
  static void mark(T*) {}
  static void cut(T*, qo_base_t::Isolator&) {}
  static void destroy(T* p) { delete p; }
};

// A heap object that owns a plain native structure, so that it can travel in a value.
template <class T> class QoDynamicObjectForPointer : public qo_base_t {
 public:
  explicit QoDynamicObjectForPointer(T* p) : p(p) {}
  ~QoDynamicObjectForPointer() override {
    if (p) qo_native_ops<T>::destroy(p);
  }
  int get_object_size() const override { return sizeof(*this); }
  void gc_work() override {
    if (p) qo_native_ops<T>::mark(p);
  }
  void _isolate(Isolator& iso) override {
    if (p && iso.gc_mode) qo_native_ops<T>::cut(p, iso);
  }
  T* get() const { return p; }

 private:
  T* p;
};

#endif
