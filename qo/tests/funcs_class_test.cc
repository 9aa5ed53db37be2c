// The class built-ins and the member references "cref" and "static-cref":
// argument checks, the graph built-ins, initializing and finalizing, member
// walks, virtual lookup, the accessor mode on a member and its pointers.
#include <gtest/gtest.h>

#include <string>

#include "class_test_support.h"

namespace {

// Evaluates source text against class instances and compares the printed value of the last form
// and, for initializers and finalizers, the log they write. SetUp defines A, B and D without any
// relation between them; the tests link single instances at run time with attach, child first and
// parent second. Only A has an initializer and a finalizer, so a log line for D's work shows that
// the call reached the attached A.
struct ClassFuncsTest : qotest::ClassFixture {
  void SetUp() override {
    run("(define-class A x :method __init__ __final__) (define-class B) (define-class D y)"
        "(define-member A x 1)"
        "(define-member A __init__ (lambda (self caller &rest r)"
        "  (note 'init (class-name self) (if caller (class-name caller) 'none) r)))"
        "(define-member A __final__ (lambda (self) (note 'final (class-name self))))");
  }

  // Runs body with d, a, b and b2 bound to fresh instances of D, A, B and B.
  std::string with_instances(std::string const& body) {
    // The body is spliced in as the body of the let: earlier forms prepare the instances and the
    // last one gives the value. There are two instances of B so that a test can offer a second
    // parent of the same class.
    return run("(let ((d (make-instance 'D)) (a (make-instance 'A)) (b (make-instance 'B))"
               " (b2 (make-instance 'B))) " +
               body + ")");
  }

  void check(std::initializer_list<std::pair<char const*, char const*> > cases) {
    // Each case gets its own let and so its own instances; links made by one body do not reach the
    // next.
    for (auto const& [body, expected] : cases) EXPECT_EQ(with_instances(body), expected) << body;
  }
};

TEST_F(ClassFuncsTest, ArgumentChecks) {
  // An index after the instance must be an integer, and the argument after the instance in a
  // member reference must be a plain symbol: a keyword there is refused, not taken as an access
  // mode.
  check({
      {"(attach d)", "error: too few arguments specified"},
      {"(attach d a b)", "error: too many arguments specified"},
      {"(attach 5 a)", "error: arg(1) 5 isn't qo_class_t"},
      {"(attach d 5)", "error: arg(2) 5 isn't qo_class_t"},
      {"(detach d)", "error: too few arguments specified"},
      {"(detach d nil)", "error: arg(2) nil isn't qo_class_t"},
      {"(class-name)", "error: too few arguments specified"},
      {"(class-name 5)", "error: arg(1) 5 isn't qo_class_t"},
      {"(class-name d d)", "error: too many arguments specified"},
      {"(parent)", "error: too few arguments specified"},
      {"(child 5)", "error: arg(1) 5 isn't qo_class_t"},
      {"(parent d 'x)", "error: arg(2) x isn't integer"},
      {"(parents d d)", "error: too many arguments specified"},
      {"(children 5)", "error: arg(1) 5 isn't qo_class_t"},
      {"(root)", "error: too few arguments specified"},
      {"(fringe 'd)", "error: arg(1) d isn't qo_class_t"},
      {"(upcast 'A)", "error: too few arguments specified"},
      {"(upcast 5 d)", "error: arg(1) 5 isn't symbol"},
      {"(downcast 'A 5)", "error: arg(2) 5 isn't qo_class_t"},
      {"(cast 5 d)", "error: arg(1) 5 isn't symbol"},
      {"(_sys::initialize)", "error: too few arguments specified"},
      {"(_sys::initialize 5)", "error: arg(1) 5 isn't qo_class_t"},
      {"(_sys::initialize d 5)", "error: arg(2) 5 isn't qo_class_t"},
      {"(finalize)", "error: too few arguments specified"},
      {"(finalize d d)", "error: too many arguments specified"},
      {"(cref d)", "error: too few arguments specified"},
      {"(cref 5 'x)", "error: arg(1) 5 isn't qo_class_t"},
      {"(cref d 5)", "error: arg(2) 5 isn't symbol"},
      {"(static-cref d :access-to-bind 1)", "error: arg(2) :access-to-bind isn't symbol"},
  });
}

TEST_F(ClassFuncsTest, LinkingAndWalking) {
  // Parents are told apart by class, not by instance: with b2 attached, b is refused although it
  // is another object. They are numbered from 0 in the order of attaching, so after b2 and then a,
  // index 1 gives a. An index out of range or a class name not found answers nil, not an error. A
  // cast searches both ways: from a down to d and from d up to a.
  check({
      {"(list (eq? (attach d a) d) (eq? (car (parents d)) a) (eq? (car (children a)) d)"
       " (eq? (root d) a) (eq? (fringe a) d) (parents a) (children d))",
       "(#t #t #t #t #t nil nil)"},
      {"(attach d b2) (attach d b)", "error: class D: parent class B is already attached"},
      {"(attach d b2) (attach d a) (eq? (parent d 1) a)", "#t"},
      {"(attach d a) (attach a d)", "error: class A: attaching D makes a cycle"},
      {"(attach d d)", "error: class D: attaching D makes a cycle"},
      {"(attach d a) (list (eq? (detach d a) d) (parents d) (children a))", "(#t nil nil)"},
      {"(list (parent d) (parent d 5) (parent d -1) (parent d 4294967296) (child d -1))",
       "(nil nil nil nil nil)"},
      {"(attach d a) (eq? (parent d 0 1 2) a)", "#t"},
      {"(class-name d)", "D"},
      {"(attach d a) (list (eq? (upcast 'A d) a) (eq? (upcast 'D d) d) (upcast 'Z d)"
       " (eq? (downcast 'D a) d) (eq? (cast 'D a) d) (eq? (cast 'A d) a) (cast 'Z a))",
       "(#t #t nil #t #t #t nil)"},
  });
  // The refusal prints the would-be parent.
  std::string refused = with_instances("(detach d a)");
  // The refused parent is printed with text after the @ that is not fixed here, so only the parts
  // before and after it are compared.
  EXPECT_EQ(refused.rfind("error: class D: ##(CLASS A @", 0), 0u) << refused;
  EXPECT_TRUE(refused.ends_with(") isn't parent")) << refused;
}

// The log shows each initializer's instance, caller and arguments. An
// instance left unlinked is finalized when the let releases it.
TEST_F(ClassFuncsTest, InitializeAndFinalize) {
  // Initializing d runs A's initializer with D as the caller. A caller given as nil or #f counts
  // as not given: D is still named, and only the arguments after it reach the rest list.
  // Finalizing the same instance twice runs its finalizer twice.
  struct {
    char const* body;
    char const* result;
    char const* log;
  } const cases[] = {
      {"(attach d a) (_sys::initialize d)", "#t", "init A D nil\n"},
      {"(attach d a) (_sys::initialize d nil 1 2)", "#t", "init A D (1 2)\n"},
      {"(attach d a) (_sys::initialize d #f 3)", "#t", "init A D (3)\n"},
      {"(_sys::initialize a b 4)", "#t", "init A B (4)\nfinal A\n"},
      {"(_sys::initialize a)", "#t", "init A none nil\nfinal A\n"},
      {"(attach d a) (finalize d)", "#t", "final A\n"},
      {"(attach d a) (finalize a) (finalize a)", "#t", "final A\nfinal A\n"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(with_instances(c.body), c.result) << c.body;
    // Taken after the let has ended, so the log also holds the finalizer run on release. That is
    // the "final A" in the two rows that initialize an unlinked a.
    EXPECT_EQ(take_log(), c.log) << c.body;
  }

  // Both methods now fail on purpose. Their error must come out as the error of the whole form,
  // also when it arises in the parent of the instance being initialized.
  run("(define-member A __init__ (lambda (self caller) (car 5)))"
      "(define-member A __final__ (lambda (self) (car 5)))");
  EXPECT_EQ(with_instances("(attach d a) (_sys::initialize d)"), "error: arg(1) 5 isn't list");
  EXPECT_EQ(with_instances("(attach d a) (finalize a)"), "error: arg(1) 5 isn't list");
}

TEST_F(ClassFuncsTest, MemberWalksAndMethods) {
  run("(define-class O x m :method f) (define-member O f (lambda (self n) (list n self.x)))"
      "(define-class Q y) (define-member Q y 9)");
  auto in_o = [this](std::string const& body) {
    return run("(let ((o (make-instance 'O)) (q (make-instance 'Q))) " + body + ")");
  };
  // A walk with several names goes through the value of each member: x holds q, and y of q is 9. A
  // value that is no class stops it with an error. A method must be the last name and takes no
  // access mode; fetched alone it comes bound to its instance, so calling f with 1 gives (1 2),
  // with 2 read from self.x. In the apply row the member's value 1 is added to the arguments 1 and
  // 2, giving 4.
  struct {
    char const* body;
    char const* expected;
  } const cases[] = {
      {"(cref o 'x :access-to-bind q) (list (cref o 'x 'y) o.x.y (static-cref o 'x 'y))",
       "(9 9 9)"},
      {"(cref o 'x :access-to-bind 3) (cref o 'x 'y)", "error: 3 is not a class"},
      {"(cref o 'nosuch)", "error: class O: undefined member nosuch"},
      {"(cref o 'x :access-to-bind q) (cref o 'x 'z)", "error: class Q: undefined member z"},
      {"(cref o 'x :access-to-bind 2) (funcall (cref o 'f) 1)", "(1 2)"},
      {"(cref o 'f :access-to-bind 1)",
       "error: class O: member f is a method. but arguments of cref doesn't terminate."},
      {"(cref o 'f 'x)",
       "error: class O: member f is a method. but arguments of cref doesn't terminate."},
      {"(cref o 'm :access-to-bind 1) (cref o 'm :access-to-apply #'+ 1 2)", "4"},
      {"(cref o 'm :bogus)", "error: unknown access mode :bogus"},
  };
  for (auto const& c : cases) EXPECT_EQ(in_o(c.body), c.expected) << c.body;
}

TEST_F(ClassFuncsTest, VirtualMembersFollowTheDerivedInstance) {
  run("(define-class VB :virtual-method f :virtual-variable v w)"
      "(define-class VD :virtual-method f :virtual-variable v)"
      "(define-member VB f (lambda (self) 'base)) (define-member VD f (lambda (self) 'derived))"
      "(define-member VB v 1) (define-member VD v 2)");
  // Attaching makes vd the derived side of vb, so cref on vb finds vd's f and v, while static-cref
  // stays with vb's own. The notation follows suit: vb.v gives 2 and vb..v gives 1. The detach
  // stands last because the lookups before it need the link.
  EXPECT_EQ(run("(let ((vb (make-instance 'VB)) (vd (make-instance 'VD))) (attach vd vb)"
                " (list (funcall (cref vb 'f)) (funcall (static-cref vb 'f)) (cref vb 'v)"
                " (static-cref vb 'v) (cref vd 'w) vb.v vb..v (eq? (detach vd vb) vd)))"),
            "(derived base 2 1 nil 2 1 #t)");
}

// A member's pointer owns the member's variable, so it stays good after the
// instance is gone.
TEST_F(ClassFuncsTest, PointersOwnTheMemberVariable) {
  QoSmartPointer<qo_class_t> d = make("D");
  qo_var_t* y = d->member(0).var;
  // Compared as a difference, since the count at this point depends on how many holders the
  // instance itself accounts for.
  unsigned before = y->get_refcount();
  qo_element_t cref = ev.symbol_function(qotest::name_of("cref"));
  qo_element_t args[] = {qotest::obj(d), qotest::symbol_of("y"),
                         qo_element_t().keyword(KEY_ACCESS_TO_ADDRESS)};
  qo_element_t p = ev.funcall(cref, 3, args, false);
  ASSERT_TRUE(p.is_pointer());
  EXPECT_EQ(p.pointer().dynamic, y);
  EXPECT_EQ(y->get_refcount(), before + 1);
  // The argument array also holds the instance, so both this reference and d must go before the
  // instance can be destroyed. The count of 1 then left on the variable is the pointer's own.
  args[0].nil();
  d = nullptr;
  EXPECT_EQ(y->get_refcount(), 1u);
  qo_element_t pref = ev.symbol_function(qotest::name_of("pref"));
  qo_element_t bind[] = {p, qo_element_t().keyword(KEY_ACCESS_TO_BIND), qotest::num(5)};
  EXPECT_EQ(ev.funcall(pref, 3, bind, false).show(false), "5");
  // Passing only the pointer reads through it. The 5 shows that the binding above was stored in
  // the variable that outlived its instance.
  EXPECT_EQ(ev.funcall(pref, 1, bind, false).show(false), "5");
}

}  // namespace
