// Allocation failures inside the object model: releasing allocates nothing,
// a list whose hashing fails leaves no cell marked, and an object whose
// construction fails leaves nothing behind in the collector's list or the
// parser list (a collection and the evaluator's teardown walk both; the
// sanitizer build sees any freed node they reach).
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "failing_allocator.h"
#include "qo/array.h"
#include "qo/class.h"
#include "qo/environ.h"
#include "qo/gc.h"
#include "qo/hash_table.h"
#include "qo/mem_stream.h"
#include "qo/parser_object.h"
#include "qo/promise.h"
#include "qo/string.h"
#include "qo/struct.h"
#include "qo/symbol.h"

namespace {

qo_element_t num(long long n) { return qo_element_t().integer(n); }
qo_element_t obj(qo_base_t* o) { return qo_element_t().set_dynamic(o); }

// A list of n cells, each with a small list as its car.
qo_element_t long_list(int n) {
  qo_element_t list;
  for (int i = 0; i < n; ++i) {
    qo_element_t car = obj(new qo_cons_t(num(i), obj(new qo_var_t(num(i)))));
    list = obj(new qo_cons_t(car, list));
  }
  return list;
}

// n lists each nested in the car of the next.
qo_element_t deep_list(int n) {
  qo_element_t nested = num(0);
  for (int i = 0; i < n; ++i) nested = obj(new qo_cons_t(nested));
  return nested;
}

TEST(Release, AllocatesNothing) {
  qo_element_t wide = long_list(50000);
  qo_element_t deep = deep_list(100000);
  size_t live = GCAdmin.size();
  {
    qofault::failure_scope fail(1);
    wide.nil();
    deep.nil();
    EXPECT_FALSE(qofault::failed());
  }
  EXPECT_EQ(GCAdmin.size(), live - 150000 - 100000);
}

// A list whose hashing fails to allocate leaves none of its cells flagged as
// met: hashing it again gives the hash it had, not one cut short.
TEST(Hashing, AFailureLeavesTheListAsItWas) {
  qo_element_t list = long_list(40);
  unsigned const whole = list.hashval_for_equal(0);
  for (long long n = 1;; ++n) {
    ASSERT_LT(n, 100);
    bool failed;
    {
      qofault::failure_scope fail(n);
      try {
        list.hashval_for_equal(0);
      } catch (std::bad_alloc const&) {
      }
      failed = qofault::failed();
    }
    EXPECT_EQ(list.hashval_for_equal(0), whole) << "after failing allocation " << n;
    if (!failed) {
      EXPECT_GT(n, 1) << "hashing the list allocates";
      break;
    }
  }
}

struct maker_t {
  char const* what;
  std::function<qo_base_t*(QoEvaluator&)> make;
};

qo_string_t* text() { return new qo_string_t("a text longer than any small-string buffer", true); }

maker_t const makers[] = {
    {"cons", [](QoEvaluator&) { return new qo_cons_t(num(1), num(2)); }},
    {"variable", [](QoEvaluator&) { return new qo_var_t(num(1)); }},
    {"closure", [](QoEvaluator&) { return new qo_closure_t; }},
    {"string", [](QoEvaluator&) { return text(); }},
    {"array", [](QoEvaluator&) { return new qo_array_t(8); }},
    {"struct", [](QoEvaluator&) { return new qo_struct_t(qo_symbol_get("v"), 4); }},
    {"promise", [](QoEvaluator&) { return new qo_promise_t(num(1)); }},
    {"hash table", [](QoEvaluator&) { return new HashTable(0); }},
    {"string stream", [](QoEvaluator&) { return new qo_str_stream_t(text(), false); }},
    {"parser",
     [](QoEvaluator& ev) -> qo_base_t* {
       return new qo_parser_t(new qo_str_stream_t(text(), false), &ev);
     }},
    {"class instance",
     [](QoEvaluator& ev) -> qo_base_t* {
       char const* name = qo_symbol_get("fault-point");
       return new qo_class_t(name, ev.classes.classes.at(name), &ev);
     }},
};

// Fails the first allocation of a construction, then the second, and so on
// until one succeeds. After each failure a collection finds the list as it
// was, and the evaluator (whose teardown walks the parser list) goes.
TEST(Construction, AFailureLeavesNoHalfMadeObject) {
  for (maker_t const& maker : makers) {
    SCOPED_TRACE(maker.what);
    for (long long n = 1;; ++n) {
      ASSERT_LT(n, 1000);
      bool failed;
      {
        QoEvaluator ev;
        ASSERT_TRUE(ev.interpret_strings("(define-class fault-point x y :method norm)", false));
        GCAdmin.gc_start();
        size_t live = GCAdmin.size();
        {
          qo_element_t made;
          qofault::failure_scope fail(n);
          try {
            made = obj(maker.make(ev));
          } catch (std::bad_alloc const&) {
          }
          failed = qofault::failed();
        }
        GCAdmin.gc_start();
        EXPECT_EQ(GCAdmin.size(), live);
      }
      GCAdmin.gc_start();
      if (!failed) break;
    }
  }
}

}  // namespace
