// The promise: the heap object of delayed evaluation. "delay" makes one
// around a fixed expression; the evaluator's `force` is its only writer after
// that. It evaluates nothing itself: it holds the expression until the first
// forcing that completes, then the value and the extra values that came with
// it, which every later forcing gives again.
#ifndef QO_PROMISE_H
#define QO_PROMISE_H

#include <cstdint>
#include <memory>

#include "qo/data.h"
#include "qo/element.h"

extern char const* SYM_qo_promise_t_TypeName_;  // "promise"

class qo_promise_t : public qo_base_t {
 public:
  int32_t extra_count = 0;
  std::unique_ptr<qo_element_t[]> extra_values;  // null when there are none
  bool is_forced = false;
  qo_element_t value;  // the expression until forced, then its value
  qo_code_tables_set tables;  // the tables the expression points into

  explicit qo_promise_t(qo_element_t const& expression) : value(expression) {}

  int get_object_size() const override { return sizeof(qo_promise_t); }
  // "promise", "dynamic", "object".
  char const* type_of(int n) const override;
  void gc_work() override;
  // "##(PROMISE)", or "##(PROMISE forced)"; `exact` changes nothing.
  void write(QoOutput& out, bool exact) override;
  void _isolate(Isolator& iso) override;
  // Identity, like the plain hash.
  using qo_base_t::_hashval;
  virtual unsigned _hashval(unsigned seed, bool);

  bool forced() const { return is_forced; }
  // Marks the promise forced with value v and a copy of the n extra values.
  void settle(qo_element_t const& v, int n, qo_element_t const* extras);
};

#endif
