/*
 * Keeps a main value and an array of further values, which settle fills and the marking and
 * isolation passes walk up to extra_count. Until settle runs, the main slot holds the expression
 * that the result replaces.
 */
#include "qo/promise.h"

#include "qo/gc.h"
#include "qo/hash.h"
#include "qo/printer.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_promise_t_TypeName_, "promise");

char const* qo_promise_t::type_of(int n) const {
  return n == 0 ? SYM_qo_promise_t_TypeName_ : qo_base_t::type_of(n - 1);
}

void qo_promise_t::gc_work() {
  GCAdmin._mark(value);
  for (int i = 0; i < extra_count; ++i) GCAdmin._mark(extra_values[i]);
}

void qo_promise_t::write(QoOutput& out, bool) {
  out << (is_forced ? "##(PROMISE forced)" : "##(PROMISE)");
}

void qo_promise_t::_isolate(Isolator& iso) {
  iso.unbind(value);
  for (int i = 0; i < extra_count; ++i) iso.unbind(extra_values[i]);
}

// Hashes the object's address, not its contents, so the hash stays the same when settle replaces
// the value.
unsigned qo_promise_t::_hashval(unsigned seed, bool) {
  qo_base_t* self = this;
  return mkhashval(seed, &self, sizeof self);
}

void qo_promise_t::settle(qo_element_t const& v, int n, qo_element_t const* extras) {
  if (n > 0) {
    extra_values.reset(new qo_element_t[n]);
    for (int i = 0; i < n; ++i) extra_values[i] = extras[i];
  }
  extra_count = n;
  is_forced = true;
  value = v;  // last: the expression it replaces may hold what v needs
}
