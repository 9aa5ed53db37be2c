// Fixtures of the list built-in tests: lists read from text, lists that loop
// back on themselves, calls that answer the value itself, and test built-ins
// that count their calls, fail on cue or run a collection.
#ifndef QO_FUNCS_LIST_TEST_SUPPORT_H
#define QO_FUNCS_LIST_TEST_SUPPORT_H

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "funcs_test_support.h"
#include "qo/list_walk.h"
#include "qo/parse.h"
#include "qo/qo.h"

namespace qotest {

// The datum the reader makes of text.
inline qo_element_t datum(char const* text) {
  std::istringstream in(text);
  QoParser parser(&in, nullptr);
  qo_element_t v;
  EXPECT_TRUE(parser.read(v)) << text;
  return v;
}

// Calls of the test built-ins below; `fail_at` makes call number fail_at
// (from 1) fail, and `collect` runs a collection in every call.
struct probe_state_t {
  int calls = 0;
  int fail_at = 0;
  bool collect = false;
  std::vector<std::string> seen;  // the printed arguments of each call
};
inline probe_state_t probe;

// Records its arguments; false after failing on cue.
inline bool probe_call(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  std::string shown;
  for (int i = 0; i < argc; ++i) shown += (i ? " " : "") + argv[i].show(false);
  probe.seen.push_back(shown);
  if (probe.collect) Qo::gc();
  if (++probe.calls != probe.fail_at) return true;
  ev->return_error("probe failed");
  return false;
}

// (a b): a < b for integers.
inline qo_element_t t_less(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!probe_call(argc, argv, ev)) return qo_element_t().none();
  return argv[0].integer() < argv[1].integer() ? qo_element_t().t() : qo_element_t();
}

// (a b): a <= b for integers.
inline qo_element_t t_less_equal(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!probe_call(argc, argv, ev)) return qo_element_t().none();
  return argv[0].integer() <= argv[1].integer() ? qo_element_t().t() : qo_element_t();
}

// (x): a fresh list (x), so that a key's answer is an object of its own.
inline qo_element_t t_wrap(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!probe_call(argc, argv, ev)) return qo_element_t().none();
  return qotest::list_of({argv[0]});
}

// ((a) (b)): a < b, comparing the wrapped integers.
inline qo_element_t t_less_wrapped(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!probe_call(argc, argv, ev)) return qo_element_t().none();
  long long a = argv[0].get_cons()->part_car.integer();
  long long b = argv[1].get_cons()->part_car.integer();
  return a < b ? qo_element_t().t() : qo_element_t();
}

// Any arguments: the first one.
inline qo_element_t t_first(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!probe_call(argc, argv, ev)) return qo_element_t().none();
  return argc ? argv[0] : qo_element_t();
}

class ListFuncsTest : public FuncsTest {
 protected:
  ListFuncsTest() { probe = probe_state_t(); }

  // Cuts the loops of the lists made by `looped` that still loop, so that
  // they are freed.
  ~ListFuncsTest() override {
    for (qo_element_t& v : loops) {
      qo_cons_t* first = v.get_cons();
      qo_chain_extent e = qo_measure_chain(first);
      if (e.circular) first->nth(static_cast<int>(e.cells - 1))->part_cdr.nil();
    }
  }

  qo_element_t fn(char const* name) { return ev.symbol_function(sym(name)); }

  // The list of text with its last cell linked back to cell number `to`.
  qo_element_t looped(char const* text, int to) {
    qo_element_t v = datum(text);
    qo_cons_t* first = v.get_cons();
    first->last()->part_cdr.set_dynamic(first->nth(to));
    loops.push_back(v);
    return v;
  }

  // The answer of the built-in bound to name; after a failure none, with the
  // message in `error` and the interruption cleared.
  qo_element_t apply(char const* name, std::vector<qo_element_t> args) {
    error.clear();
    qo_element_t r = ev.funcall(fn(name), static_cast<int>(args.size()), args.data(), false);
    EXPECT_EQ(ev.stack.size(), 0) << name;
    if (r.is_none()) {
      error = ev.interruption.error_msg;
      ev.capture_interruption();
    }
    return r;
  }

  // apply, with the arguments moved onto the stack: a list made for the
  // call is then reached through its argument alone, as in (f (list ...)).
  template <class... Args> qo_element_t apply_moved(char const* name, Args&&... args) {
    error.clear();
    qo_element_t const f = fn(name);
    (ev.stack.push(qo_element_t(std::forward<Args>(args))), ...);
    qo_element_t r = ev.funcall(f, static_cast<int>(sizeof...(args)), false);
    EXPECT_EQ(ev.stack.size(), 0) << name;
    if (r.is_none()) {
      error = ev.interruption.error_msg;
      ev.capture_interruption();
    }
    return r;
  }

  std::string error;
  std::vector<qo_element_t> loops;
};

}  // namespace qotest

#endif
