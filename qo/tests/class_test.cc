// Class instances: the link graph and its walks, member lookup and virtual
// dispatch, the special members, and instances that outlive the definition
// or the evaluator that made them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "class_test_support.h"
#include "qo/qo.h"

namespace {

using qotest::ClassEvaluator;
using qotest::name_of;
using ClassTest = qotest::ClassFixture;

// The class names of a list of instances.
std::string names(qo_element_t const& list) {
  // Names are joined by single spaces in list order, and an empty list gives an empty string. The
  // elements must be class instances, since the result of qo_class_of is used unchecked.
  std::string text;
  for (qo_cons_t* c = list.get_cons(); c; c = c->next_cons())
    text += std::string(text.empty() ? "" : " ") + qo_class_of(c->part_car)->get_class_name();
  return text;
}

char const* name(qo_class_t* c) { return c ? c->get_class_name() : "null"; }

TEST_F(ClassTest, LinksCountBothWaysAndRefuseRepeatsAndCycles) {
  run("(define-class A) (define-class B) (define-class D)");
  // b and b2 are separate instances of one class, which shows that a repeat is judged by class and
  // not by instance.
  QoSmartPointer<qo_class_t> a = make("A"), b = make("B"), b2 = make("B"), d = make("D");
  EXPECT_EQ(d->attach(a), qo_attach_result::attached);
  // One count is the smart pointer's and one the link's. The link counts at both ends, so the
  // child d rises to 2 as well.
  EXPECT_EQ(a->get_refcount(), 2u);
  EXPECT_EQ(d->get_refcount(), 2u);
  EXPECT_EQ(d->attach(b2), qo_attach_result::attached);
  // d already has b2 as its parent of class B, so b is refused and its count stays at 1.
  EXPECT_EQ(d->attach(b), qo_attach_result::same_class);
  EXPECT_EQ(names(d->get_parents()), "A B");
  EXPECT_EQ(names(a->get_children()), "D");

  // A link to the instance itself or to a descendant would make the walks endless.
  EXPECT_EQ(a->attach(a), qo_attach_result::cycle);
  // d already has the parent a, so this link would close the loop a -> d -> a.
  EXPECT_EQ(a->attach(d), qo_attach_result::cycle);
  EXPECT_EQ(b2->attach(d), qo_attach_result::cycle);
  EXPECT_TRUE(a->get_parents().nullp());
  EXPECT_TRUE(d->get_children().nullp());
  EXPECT_EQ(b->get_refcount(), 1u);

  // b was never linked. That d has another parent of the same class does not make this succeed, so
  // detaching goes by instance.
  EXPECT_FALSE(d->detach(b));
  EXPECT_TRUE(d->detach(a));
  EXPECT_FALSE(d->detach(a));
  EXPECT_EQ(a->get_refcount(), 1u);
  // The remaining link to b2 still holds d: one count for it and one for the smart pointer.
  EXPECT_EQ(d->get_refcount(), 2u);
  EXPECT_TRUE(d->detach(b2));
  EXPECT_EQ(d->get_refcount(), 1u);
  EXPECT_EQ(b2->get_refcount(), 1u);
}

TEST_F(ClassTest, WalksAndCasts) {
  // c has the parents p1 (A) and p2 (B); p1 has the parent q (B).
  run("(define-class A) (define-class B) (define-class C)");
  QoSmartPointer<qo_class_t> c = make("C"), p1 = make("A"), p2 = make("B"), q = make("B");
  c->attach(p1);
  c->attach(p2);
  p1->attach(q);
  // The upward walk is depth first: c, p1, q, p2. It meets q before p2, although p2 is the direct
  // parent.
  EXPECT_EQ(c->upcast(name_of("B")), q) << "the first parent's ancestors come first";
  EXPECT_EQ(c->upcast(name_of("C")), c);
  EXPECT_EQ(c->upcast(name_of("Z")), nullptr);
  // p1 is no descendant of p2. The walk first goes down to the fringe and then searches upwards
  // from there, so it can reach a sibling branch.
  EXPECT_EQ(p2->downcast(name_of("A")), p1) << "from the fringe c, up through p1";
  EXPECT_EQ(q->downcast(name_of("C")), c);
  // Root and fringe follow the first link at each step: c -> p1 -> q going up and q -> p1 -> c
  // going down. p2 has no parent and is its own root.
  EXPECT_EQ(c->get_root(), q);
  EXPECT_EQ(q->get_fringe(), c);
  EXPECT_EQ(p2->get_root(), p2);

  // Positions count from 0 in the order of attaching, and one out of range gives null. 4294967296
  // is 2^32, which would become 0 and find A if the index were cut to 32 bits.
  struct {
    long long i;
    char const* parent;
    char const* child;
  } const at[] = {{0, "A", "null"}, {1, "B", "null"}, {2, "null", "null"},
                  {-1, "null", "null"}, {4294967296, "null", "null"}};
  for (auto const& x : at) {
    EXPECT_STREQ(name(c->get_parent(x.i)), x.parent) << x.i;
    EXPECT_STREQ(name(c->get_child(x.i)), x.child) << x.i;
  }
  EXPECT_STREQ(name(q->get_child(0)), "A");
  EXPECT_STREQ(name(q->get_child(-1)), "null");

  // Links hold counts at both ends, so instances left linked would outlive their smart pointers
  // and stay until a collection.
  p1->detach(q);
  c->detach(p2);
  c->detach(p1);
}

TEST_F(ClassTest, LookupClimbsAndVirtualDispatchDescends) {
  run("(define-class Base x :virtual-method f g :method h)"
      "(define-class Mid :virtual-method f :virtual-variable g)"
      "(define-class Leaf :method f h)");
  QoSmartPointer<qo_class_t> base = make("Base"), mid = make("Mid"), leaf = make("Leaf");
  leaf->attach(mid);
  mid->attach(base);

  // fetch looks in the instance itself first and then climbs. x comes from Base two links up,
  // while Leaf's own h hides the one in Base.
  EXPECT_EQ(leaf->fetch(name_of("x"))->instance, base.operator qo_class_t*());
  EXPECT_EQ(leaf->fetch(name_of("h"))->instance, leaf.operator qo_class_t*());
  EXPECT_EQ(leaf->fetch(name_of("nosuch")), nullptr);

  // Leaf's f is not virtual and Mid's g is a variable: neither overrides.
  EXPECT_EQ(base->virtual_find(name_of("f"))->instance, mid.operator qo_class_t*());
  EXPECT_EQ(base->virtual_find(name_of("g"))->instance, base.operator qo_class_t*());
  // h is a plain method in Base, so the search does not descend and Leaf's h is left out.
  EXPECT_EQ(base->virtual_find(name_of("h"))->instance, base.operator qo_class_t*());

  // The size is taken before a failed lookup and compared after it, because a miss must not add an
  // entry to the index that belongs to the definition.
  size_t entries = ev.classes.classes.at(name_of("Leaf")).index_map->size();
  EXPECT_EQ(leaf->virtual_find(name_of("x")), nullptr) << "x is no member of Leaf itself";
  EXPECT_EQ(ev.classes.classes.at(name_of("Leaf")).index_map->size(), entries);

  leaf->detach(mid);
  mid->detach(base);
}

TEST_F(ClassTest, LookupFindsEveryMemberOfNarrowAndWideClasses) {
  std::string wide = "(define-class Wide";
  for (int i = 0; i < 20; ++i) wide += " m" + std::to_string(i);
  run(wide + ") (define-class Narrow m0 m1 m2) (define-class Empty)");
  struct {
    char const* class_name;
    int members;
  } const classes[] = {{"Wide", 20}, {"Narrow", 3}, {"Empty", 0}};
  for (auto const& c : classes) {
    QoSmartPointer<qo_class_t> instance = make(c.class_name);
    // Runs one past the widest class, so m20 is a miss even for Wide. Narrow misses from m3 on,
    // and Empty misses every time.
    for (int i = 0; i < 21; ++i) {
      char const* member = name_of(("m" + std::to_string(i)).c_str());
      qo_method_closure_t* found = instance->fetch(member);
      if (i >= c.members) {
        EXPECT_EQ(found, nullptr) << c.class_name << ' ' << member;
        continue;
      }
      ASSERT_NE(found, nullptr) << c.class_name << ' ' << member;
      // Compares addresses: the lookup must give the instance's own cell, at the position where
      // the member was declared, and not a copy.
      EXPECT_EQ(found, &instance->member(i)) << c.class_name << ' ' << member;
      // Both sides are char pointers, so this compares addresses and needs name_of to give the
      // same pointer for the same name.
      EXPECT_EQ(found->name, member);
    }
  }
}

TEST_F(ClassTest, LookupPastAChainOfSingleParentsSearchesDepthFirst) {
  // leaf -> mid -> {p1 (A), p2 (B)}; p1 -> q (Q). y is in p2 and q, z only in p2.
  run("(define-class Leaf) (define-class Mid) (define-class A) (define-class B y z)"
      "(define-class Q y)");
  QoSmartPointer<qo_class_t> leaf = make("Leaf"), mid = make("Mid"), p1 = make("A"),
                             p2 = make("B"), q = make("Q");
  leaf->attach(mid);
  mid->attach(p1);
  mid->attach(p2);
  p1->attach(q);
  // The order is leaf, mid, p1, q, p2, so q's y wins over the one in p2, though p2 is nearer.
  EXPECT_EQ(leaf->fetch(name_of("y"))->instance, q.operator qo_class_t*())
      << "the first parent's ancestors come first";
  // Found only after the whole branch of p1 and q has been searched in vain, so a miss there must
  // not end the walk.
  EXPECT_EQ(leaf->fetch(name_of("z"))->instance, p2.operator qo_class_t*());
  EXPECT_EQ(leaf->fetch(name_of("w")), nullptr);
  p1->detach(q);
  mid->detach(p2);
  mid->detach(p1);
  leaf->detach(mid);
}

TEST_F(ClassTest, InitializersOfTheClassOrElseOfTheParents) {
  run("(define-class P1 :method __init__) (define-class P2 :method __init__)"
      "(define-class K) (define-class Own :method __init__) (define-class Unset :method __init__)"
      "(define-member P1 __init__ (lambda (self caller &rest a) (note 'p1 (class-name caller) a)))"
      "(define-member P2 __init__ (lambda (self caller &rest a) (note 'p2 (class-name caller) a)))"
      "(define-member Own __init__ (lambda (self caller &rest a) (note 'own caller a)))");
  QoSmartPointer<qo_class_t> k = make("K"), own = make("Own");
  QoSmartPointer<qo_class_t> p1 = make("P1"), p2 = make("P2"), p3 = make("P1");
  k->attach(p1);
  k->attach(p2);
  own->attach(p3);
  qo_element_t args[] = {qotest::num(1), qotest::num(2)};
  // K has no initializer, so those of its parents run in the order of attaching, each given k as
  // the caller and the same arguments.
  EXPECT_TRUE(k->call_initializer(nullptr, 2, args, &ev));
  EXPECT_EQ(take_log(), "p1 K (1 2)\np2 K (1 2)\n");
  // Own has its own initializer, so the one of its parent P1 does not run. The null caller reaches
  // the method as nil, and a count of 1 passes only the first argument.
  EXPECT_TRUE(own->call_initializer(nullptr, 1, args, &ev));
  EXPECT_EQ(take_log(), "own nil (1)\n");

  // The method is declared but has no definition, which is an error and not the same as a class
  // without an initializer.
  EXPECT_FALSE(make("Unset")->call_initializer(nullptr, 0, args, &ev));
  EXPECT_EQ(ev.interruption.error_msg, "class Unset: method __init__ is not defined");
  // Clears the error. Otherwise it would still be pending in the next steps and fail the check in
  // TearDown.
  ev.capture_interruption();

  run("(define-member P1 __init__ (lambda (self caller) (car 5)))");
  QoSmartPointer<qo_class_t> failing = make("P1");
  // p1 has to go because failing is of the same class. p2 is taken off and attached again so that
  // it comes after failing; in its old place it would run first and write to the log.
  k->detach(p1);
  k->detach(p2);
  k->attach(failing);
  k->attach(p2);
  EXPECT_FALSE(k->call_initializer(nullptr, 0, args, &ev));
  EXPECT_EQ(take_log(), "") << "a failure stops the walk";
  ev.capture_interruption();
  k->detach(failing);
  k->detach(p2);
  own->detach(p3);
}

TEST_F(ClassTest, VirtualInitializerStartsAtTheFringe) {
  run("(define-class VB :virtual-method __init__) (define-class VD :virtual-method __init__)"
      "(define-member VB __init__ (lambda (self caller) (note 'vb (class-name self))))"
      "(define-member VD __init__ (lambda (self caller) (note 'vd (class-name self))))");
  QoSmartPointer<qo_class_t> vb = make("VB"), vd = make("VD");
  vd->attach(vb);
  // Without a caller the virtual method is dispatched downwards, so only VD's version runs, with
  // vd as self, although the call was made on vb.
  EXPECT_TRUE(vb->call_initializer(nullptr, 0, nullptr, &ev));
  EXPECT_EQ(take_log(), "vd VD\n");
  EXPECT_TRUE(vb->call_initializer(vd, 0, nullptr, &ev)) << "a caller gets the class's own";
  EXPECT_EQ(take_log(), "vb VB\n");
  vd->detach(vb);
}

TEST_F(ClassTest, FinalizersRunUpThroughEveryPath) {
  // D has the parents M1 and M2, which share the parent S.
  std::string text;
  for (char const* c : {"D", "M1", "M2", "S"})
    text += std::string("(define-class ") + c + " :method __final__) (define-member " + c +
            " __final__ (lambda (self) (note (class-name self))))";
  run(text);
  QoSmartPointer<qo_class_t> d = make("D"), m1 = make("M1"), m2 = make("M2"), s = make("S");
  d->attach(m1);
  d->attach(m2);
  m1->attach(s);
  m2->attach(s);
  // The walk keeps no record of visited instances: S is reached through M1 and again through M2,
  // so its finalizer runs twice. A finalizer of a shared ancestor must bear being repeated.
  EXPECT_TRUE(d->call_finalizer());
  EXPECT_EQ(take_log(), "D\nM1\nS\nM2\nS\n");
  d->detach(m1);
  d->detach(m2);
  m1->detach(s);
  m2->detach(s);
}

TEST_F(ClassTest, LastReleaseRunsTheFinalizerAndKeepsThePendingInterruption) {
  run("(define-class R :method __final__) (define-class Bad :method __final__)"
      "(define-member R __final__ (lambda (self) (note 'released)))"
      "(define-member Bad __final__ (lambda (self) (car 5)))");
  // v is the only holder once the temporary pointer is gone, so nil() drops the last count and the
  // finalizer runs at once.
  qo_element_t v = qotest::obj(make("R"));
  v.nil();
  EXPECT_EQ(take_log(), "released\n");

  v = qotest::obj(make("Bad"));
  v.nil();
  EXPECT_EQ(ev.get_interrupt_type(), 0) << "a failure at a release has nowhere to go";

  // The error is pending before the release. The finalizer must still be able to run, and must
  // leave the message as it was.
  ev.return_error("pending");
  v = qotest::obj(make("R"));
  v.nil();
  EXPECT_EQ(take_log(), "released\n");
  EXPECT_EQ(ev.interruption.error_msg, "pending");
  ev.capture_interruption();
}

// A let releases its variables' values on the way out of its body and out of
// an error; a finalizer run there that collects leaves the variables, which
// are recycled by then, alone. One form per run: a collection frees what
// only the test holds.
TEST_F(ClassTest, AFinalizerThatCollectsWhileALetReleasesItsVariables) {
  run("(define-class C :method __final__)");
  run("(define-member C __final__ (lambda (self) (gc) (note 'final)))");
  // a and c each run the finalizer, hence two lines, and each run collects while the let is still
  // releasing its variables.
  EXPECT_EQ(run("(let ((a (make-instance 'C)) (b (list 1 2)) (c (make-instance 'C))) 'body)"),
            "body");
  EXPECT_EQ(take_log(), "final\nfinal\n");
  // The error is already under way when o is released. The finalizer's own calls must not replace
  // its message.
  EXPECT_EQ(run("(let ((o (make-instance 'C)) (l (list 1))) (car 5))"),
            "error: arg(1) 5 isn't list");
  EXPECT_EQ(take_log(), "final\n");
  // The new list (3) is the result on its way out when the finalizer collects, so it has to
  // survive that collection.
  EXPECT_EQ(run("((lambda (n) (let ((o (make-instance 'C))) (list n))) 3)"), "(3)");
  EXPECT_EQ(take_log(), "final\n");
}

TEST_F(ClassTest, PrintingComparingAndHashing) {
  run("(define-class point x y) (define-member point x 1)"
      "(define-class W :method __write__ __equal__ __hash__)"
      "(define-member W __write__ (lambda (self stream exact) (note 'write exact)))"
      "(define-member W __equal__ (lambda (self other) (eq? other 5)))"
      "(define-member W __hash__ (lambda (self) 6))");
  QoSmartPointer<qo_class_t> p = make("point"), p2 = make("point"), w = make("W");
  std::string shown = qotest::obj(p).show(false);
  char address[32];
  // The conversion operator is called by name because a variadic argument gets no conversion to a
  // pointer by itself.
  std::snprintf(address, sizeof address, "@%p", static_cast<void*>(p.operator qo_class_t*()));
  EXPECT_EQ(shown, std::string("##(CLASS point ") + address + ")");
  // The class's writer replaces the default form. It only logs and writes nothing to the stream,
  // so the text is empty; show(true) arrives as exact #t.
  EXPECT_EQ(qotest::obj(w).show(true), "");
  EXPECT_EQ(take_log(), "write #t\n");

  // Without a comparer, two instances of one class are equal when their members are. Equal
  // instances must also hash alike, which the hash check below relies on.
  EXPECT_TRUE(p->compare(qotest::obj(p2)));
  EXPECT_FALSE(p->compare(qotest::num(5)));
  EXPECT_FALSE(p->compare(qotest::obj(w)));
  EXPECT_EQ(qotest::obj(p).hashval_for_equal(3), qotest::obj(p2).hashval_for_equal(3));
  // Member 1 is y. x is still 1 in both, so this one difference must be enough to make them
  // unequal.
  p2->member(1).var->set(qotest::num(2));
  EXPECT_FALSE(p->compare(qotest::obj(p2)));
  EXPECT_FALSE(qotest::obj(p).equal(qotest::obj(p2)));

  EXPECT_TRUE(qotest::num(5).equal(qotest::obj(w))) << "the comparer answers both ways";
  EXPECT_TRUE(qotest::obj(w).equal(qotest::num(5)));
  EXPECT_FALSE(qotest::obj(w).equal(qotest::num(6)));
  EXPECT_EQ(w->_hashval(0), 7u);

  run("(define-member W __write__ (lambda (self stream exact) (car 5)))"
      "(define-member W __hash__ (lambda (self) 'six))");
  // A new instance, made after the two members were redefined. Its writer fails and its hasher
  // gives a symbol instead of a number.
  QoSmartPointer<qo_class_t> bad = make("W");
  EXPECT_EQ(qotest::obj(bad).show(false), "");
  // An unusable hash leaves the seed 9 as it was, and neither failure stays pending.
  EXPECT_EQ(bad->_hashval(9), 9u);
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

// Instances live in process-wide globals; the definition and the evaluator
// that made them may go first.
TEST_F(ClassTest, InstancesOutliveTheirDefinitionAndEvaluator) {
  // Held by a pointer so that it can be destroyed in mid-test, before the instance it made.
  auto other = std::make_unique<ClassEvaluator>();
  other->interpret_strings(
      "(define-class Old x :method __final__ __write__ __hash__) (define-member Old x 4)"
      "(define-member Old __final__ (lambda (self) (note 'final)))"
      "(define-member Old __write__ (lambda (self s e) (note 'write)))"
      "(define-member Old __hash__ (lambda (self) 1))",
      false);
  auto* made =
      new qo_class_t(name_of("Old"), other->classes.classes.at(name_of("Old")), other.get());
  // kept is the only owner. made is a borrowed pointer, valid until kept.nil() at the end.
  qo_element_t kept = qotest::obj(made);
  EXPECT_EQ(made->_hashval(0), 2u);
  // Replaces the definition of Old by one without x. The existing instance must go on using the
  // old one and still find x with the value 4.
  other->interpret_strings("(define-class Old y)", false);
  EXPECT_EQ(made->fetch(name_of("x"))->var->value.integer(), 4);

  other.reset();
  // Destroying the evaluator must clear the instance's pointer to it. Printing then falls back to
  // the default form, and call_finalizer succeeds without running anything.
  EXPECT_EQ(made->evaluator(), nullptr);
  EXPECT_EQ(kept.show(false).rfind("##(CLASS Old @", 0), 0u);
  EXPECT_NE(made->_hashval(0), 2u) << "no hasher to call";
  EXPECT_TRUE(made->call_finalizer());
  kept.nil();  // no finalizer: nothing to call it through
}

// By design: a linked group is reclaimed by the collector alone,
// which runs no finalizer.
TEST_F(ClassTest, CollectorFreesLinkedInstancesWithoutFinalizers) {
  run("(define-class G :method __final__) (define-member G __final__ (lambda (self) (note 'g)))");
  // The output of the collections is captured to keep it out of the test's own.
  testing::internal::CaptureStdout();
  // Removes garbage left by earlier tests, so that the count taken next is a steady base.
  Qo::gc();
  size_t before = GCAdmin.size();
  {
    QoSmartPointer<qo_class_t> a = make("G"), b = make("G");
    // The link keeps a count on both instances, so they stay alive when the smart pointers go at
    // the end of the block.
    b->attach(a);
  }
  // G has one member, so each instance brings itself and one cell: 2 * 2 = 4.
  EXPECT_EQ(GCAdmin.size(), before + 4) << "two instances and their member cells";
  Qo::gc();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GCAdmin.size(), before);
  EXPECT_EQ(take_log(), "");
}

}  // namespace
