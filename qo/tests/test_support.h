// Shared fixtures of the unit tests: a plain heap object that counts its
// deletions, list builders and a runner for small-stack threads.
#ifndef QO_TEST_SUPPORT_H
#define QO_TEST_SUPPORT_H

#include <pthread.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>

#include "qo/data.h"

namespace qotest {

// A heap object with no behaviour of its own; `deleted` counts destructions.
struct probe_t : qo_base_t {
  static inline int deleted = 0;
  ~probe_t() override { ++deleted; }
  int get_object_size() const override { return sizeof(probe_t); }
};

inline qo_element_t num(long long n) { return qo_element_t().integer(n); }
inline qo_element_t obj(qo_base_t* o) { return qo_element_t().set_dynamic(o); }

inline qo_element_t list_of(std::initializer_list<qo_element_t> items) {
  qo_cons_t* first = nullptr;
  qo_cons_t* last = nullptr;
  for (qo_element_t const& item : items) {
    qo_cons_t* cell = new qo_cons_t(item);
    if (last)
      last->part_cdr.set_dynamic(cell);
    else
      first = cell;
    last = cell;
  }
  return first ? obj(first) : qo_element_t();
}

// A proper list of the integers 0 .. n-1, built from the back.
inline qo_element_t iota_list(int n) {
  qo_element_t list;
  for (int i = n - 1; i >= 0; --i) list = obj(qo_cons_t::conc_front(list.get_cons(), num(i)));
  return list;
}

// Runs fn on a new thread whose stack is `bytes` large and waits for it.
inline void run_with_stack(size_t bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &fn) != 0) throw std::runtime_error("pthread_create");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace qotest

#endif
