/*
 * Follows a promise from delay to force. Unit tests settle a qo_promise_t by hand and check its
 * printing, its type names and how it is freed, alone or in a cycle; the script tests then run
 * delay and force forms through the evaluator. The expression is evaluated by a forcing, the first
 * forcing to complete settles the value with its extra values, and later ones answer what was
 * kept.
 */
#include "qo/promise.h"

#include <gtest/gtest.h>

#include <string>

#include "forms_test_support.h"
#include "qo/builtin.h"
#include "test_support.h"

using qotest::FormsTest;
using qotest::num;
using qotest::obj;

namespace {

// Null both for a value that is no dynamic object and for one of another type. The pointer is
// borrowed from v.
qo_promise_t* promise_in(qo_element_t const& v) {
  return v.get_dynamic() ? dynamic_cast<qo_promise_t*>(v.get_dynamic()) : nullptr;
}

TEST(Promise, PrintsItsStateAndNamesItsType) {
  QoSmartPointer<qo_promise_t> p(new qo_promise_t(num(1)));
  EXPECT_EQ(p->show(false), "##(PROMISE)");
  EXPECT_EQ(p->show(true), "##(PROMISE)");
  EXPECT_FALSE(p->forced());
  p->settle(num(2), 0, nullptr);
  EXPECT_EQ(p->show(false), "##(PROMISE forced)");
  EXPECT_EQ(p->show(true), "##(PROMISE forced)");
  EXPECT_EQ(p->extra_values, nullptr) << "no array without extra values";
  EXPECT_STREQ(p->type_of(0), "promise");
  EXPECT_STREQ(p->type_of(1), "dynamic");
  EXPECT_STREQ(p->type_of(2), "object");
  EXPECT_EQ(p->type_of(3), nullptr);
  EXPECT_EQ(p->type_of(-1), nullptr);
  EXPECT_EQ(obj(p).type_cons().show(false), "(promise dynamic object)");
  EXPECT_TRUE(p->type_comp(SYM_qo_promise_t_TypeName_));
  EXPECT_EQ(p->_hashval(7, true), p->qo_base_t::_hashval(7)) << "an identity hash";
}

TEST(Promise, AChainItHoldsAloneIsFreedInConstantStack) {
  qotest::probe_t::deleted = 0;
  qotest::run_with_stack(256 * 1024, [] {
    qo_element_t list = qotest::list_of({obj(new qotest::probe_t)});
    // Each cell holds the former list in its car. Freed by recursion, 200,000 levels would have to
    // fit into 256 KiB, little more than one byte per level.
    for (int i = 0; i < 200000; ++i) list = obj(new qo_cons_t(list));
    qo_element_t extras[1] = {list};
    qo_element_t p = obj(new qo_promise_t(list));
    promise_in(p)->settle(list, 1, extras);
    // The local references go first, so that dropping p takes the last hold on the chain, which
    // was both value and extra value.
    list.nil();
    extras[0].nil();
    p.nil();
  });
  EXPECT_EQ(qotest::probe_t::deleted, 1);
}

TEST(Promise, ACycleThroughItsValueIsCollected) {
  // Collect first, or garbage of earlier tests could be freed below and spoil the comparison.
  GCAdmin.gc_start();
  size_t before = GCAdmin.size();
  {
    qo_element_t p = obj(new qo_promise_t(num(1)));
    qo_element_t extras[1] = {p};
    promise_in(p)->settle(qotest::list_of({p}), 1, extras);
  }
  // p is gone, but value and extra value still refer to the promise, so counting alone cannot free
  // it.
  EXPECT_GT(GCAdmin.size(), before);
  GCAdmin.gc_start();
  EXPECT_EQ(GCAdmin.size(), before);
}

struct Forcing : FormsTest {
  void SetUp() override {
    FormsTest::SetUp();
    for (func_register_t const& f : __qo_funcs(QO_FUNCS)) {
      std::string name = f.name;
      if (name == "force" || name == "promise?" || name == "forced?" || name == "eq?")
        ev.set_builtin_function(f.name, f.funcp);
    }
  }
  // The extra values of the last result, printed.
  std::string extras() {
    std::string text;
    for (int i = 0; i < ev.stack.aux_values_length(); ++i)
      text += " " + ev.stack.aux_value_get(i)->show(false);
    return text;
  }
};

TEST_F(Forcing, TheFirstForcingEvaluatesAndKeepsTheValues) {
  global("pr-p", qo_element_t());
  EXPECT_EQ(run("(setq pr-p (delay (progn (count) (values3))))"), "##(PROMISE)");
  EXPECT_EQ(qotest::calls, 0) << "delaying evaluates nothing";
  qo_element_t value;
  qo_promise_t* p = promise_in(env->fetch_global_var(qotest::name_of("pr-p"))->get());
  ASSERT_NE(p, nullptr);
  for (int round = 0; round < 2; ++round) {
    ev.stack.aux_value_push(num(99));  // stale: replaced, not added to
    ASSERT_TRUE(ev.force(p, value));
    EXPECT_EQ(value.show(false) + extras(), "1 2 3");
    ev.stack.clear_aux_values();
  }
  EXPECT_EQ(qotest::calls, 1);
  EXPECT_EQ(p->extra_count, 2);
  EXPECT_EQ(run("(list (force pr-p) (forced? pr-p) (promise? pr-p) (promise? 1) (force 5))"),
            "(1 #t #t #f 5)");
  EXPECT_EQ(run("(forced? 5)"), "error: arg(1) 5 isn't qo_promise_t");
  EXPECT_EQ(run("(force)"), "error: too few arguments specified");
}

TEST_F(Forcing, AFailingForcingChangesNothing) {
  global("pr-f", qo_element_t());
  global("pr-n", num(1));
  run("(setq pr-f (delay (progn (count) (if (zero? pr-n) 7 (fail)))))");
  EXPECT_EQ(run("(force pr-f)"), "error: failed");
  EXPECT_EQ(run("(list pr-f (forced? pr-f))"), "(##(PROMISE) #f)");
  run("(setq pr-n 0)");
  EXPECT_EQ(run("(list (force pr-f) pr-f)"), "(7 ##(PROMISE forced))");
  // The failed attempt and the successful one each ran the expression; the force inside list
  // settled it before pr-f was printed.
  EXPECT_EQ(qotest::calls, 2);
  EXPECT_EQ(run("(delay)"), "error: too few arg");
  EXPECT_EQ(run("(delay (quote))"), "error: quote: operand required");
}

TEST_F(Forcing, TheForcingThatCompletesFirstWins) {
  global("pr-r", qo_element_t());
  // The outer forcing counts 1 and forces pr-r again; the inner one counts 2 and settles 20. When
  // the outer one arrives with 10, the promise is already settled, so it answers 20 as well.
  run("(setq pr-r (delay (if (eq? (count) 1) (progn (force pr-r) 10) 20)))");
  EXPECT_EQ(run("(list (force pr-r) (force pr-r))"), "(20 20)");
  EXPECT_EQ(qotest::calls, 2);
}

TEST_F(Forcing, APromiseThatForcesItselfFailsAndStaysUnforced) {
  global("pr-s", qo_element_t());
  // Each forcing starts another before it can settle, until the depth guard raises the error.
  run("(setq pr-s (delay (force pr-s)))");
  qotest::run_with_stack(1024 * 1024,
                         [&] { EXPECT_EQ(run("(force pr-s)"), "error: nesting too deep"); });
  EXPECT_EQ(run("pr-s"), "##(PROMISE)");
}

// The expression is fixed in a frame of its own: of the locals around it
// only names beginning with "@" and "*" reach it.
TEST_F(Forcing, WhatTheDelayedExpressionSees) {
  global("pr-v", num(0));
  EXPECT_EQ(run("(let ((@n 1)) (force (delay @n)))"), "1");
  EXPECT_EQ(run("(let ((pr-v 1)) (force (delay pr-v)))"), "0");
  EXPECT_EQ(run("(let ((*n 1)) (force (delay *n)))"), "1");
  // *n is looked up when the promise is forced, so the 2 bound at that time wins over the 1 around
  // the delay.
  EXPECT_EQ(run("(let ((p (let ((*n 1)) (delay *n)))) (let ((*n 2)) (force p)))"), "2");
  // @n is captured: it outlives its let and a collection, and 1 + 1 gives 2.
  EXPECT_EQ(run("(let ((p (let ((@n 1)) (delay (setq @n (+ @n 1)))))) (collect) (force p))"), "2");
  EXPECT_EQ(run("(force (delay (let ((a 1) (b 2)) (list a b))))"), "(1 2)");
}

}  // namespace
