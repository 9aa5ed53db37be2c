// "define-class", "define-member" and "make-instance": the member kinds and
// their flags, the reserved members, default values and shared cells, and
// every refusal, which leaves the class table as it was.
#include <gtest/gtest.h>

#include <string>

#include "class_test_support.h"

namespace {

using qotest::name_of;

struct ClassFormsTest : qotest::ClassFixture {
  // at throws for an unknown class, whereas operator[] would quietly add an empty entry to the
  // table under test.
  QoEvaluatorBase::class_def_t& def(char const* name) {
    return ev.classes.classes.at(name_of(name));
  }

  // The flags of each member, in index order: Static, Const, Virtual, Method
  // or "-", and "+" for a member with a cell.
  std::string members(char const* name) {
    // While it builds the text, it also checks that index_map leads from each name back to its
    // position. A class without members gives an empty text and its null map is never touched.
    std::string text;
    QoEvaluatorBase::class_def_t& d = def(name);
    for (int i = 0; i < d.n_members; ++i) {
      qo_method_closure_t const& m = d.members[i];
      if (i) text += ' ';
      text += m.name;
      text += ':';
      text += m._static ? 'S' : '-';
      text += m._const ? 'C' : '-';
      text += m._virtual ? 'V' : '-';
      text += m._method ? 'M' : '-';
      if (m.var) text += '+';
      EXPECT_EQ(d.index_map->at(m.name), i);
    }
    return text;
  }
};

TEST_F(ClassFormsTest, EveryKindGivesItsFlags) {
  // A keyword holds for the names after it until the next keyword. Names before the first one,
  // such as a, are plain variables, and :variable returns to that state for k.
  EXPECT_EQ(run("(define-class k a :const b :static c :static-const d :method e"
                " :virtual-variable f :virtual-const g :virtual-method h"
                " :virtual-static-const i :virtual-static j :variable k)"),
            "k");
  // The "+" stands at c, d, i and j, the static members, whose cell exists in the class itself;
  // the others have none there.
  EXPECT_EQ(members("k"),
            "a:---- b:-C-- c:S---+ d:SC--+ e:---M f:--V- g:-CV- h:--VM i:SCV-+ j:S-V-+ k:----");
  QoEvaluatorBase::class_def_t& d = def("k");
  // An index of -1 says that the class does not define that reserved member.
  EXPECT_EQ(d.initializer_ind, -1);
  EXPECT_EQ(d.equal_comparer_ind, -1);
}

TEST_F(ClassFormsTest, ReservedMembersSetTheirIndexes) {
  run("(define-class r x :method __init__ __final__ __index__ :virtual-method __write__"
      " __format__ __hash__ __equal__)");
  QoEvaluatorBase::class_def_t& d = def("r");
  EXPECT_EQ(d.n_members, 8);
  // x takes index 0, so the reserved members start at 1 and an index that was left at zero would
  // show.
  int const expected[] = {1, 2, 3, 4, 5, 6, 7};
  int16_t const got[] = {d.initializer_ind, d.finalizer_ind, d.indexer_ind, d.writer_ind,
                         d.formatter_ind, d.hasher_ind, d.equal_comparer_ind};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], expected[i]) << i;

  // An empty class has neither a member array nor a map, so code that walks members must go by
  // n_members.
  run("(define-class none)");
  EXPECT_EQ(def("none").n_members, 0);
  EXPECT_EQ(def("none").members, nullptr);
  EXPECT_EQ(def("none").index_map, nullptr);
}

TEST_F(ClassFormsTest, RefusedDefinitionsLeaveTheTableAlone) {
  // Most cases below try to redefine this class, so a refusal that had already replaced or removed
  // the entry would show in its members.
  run("(define-class keep x)");
  struct {
    char const* text;
    char const* error;
  } const cases[] = {
      {"(define-class)", "too few arg"},
      {"(define-class 5)", "5 is not a symbol(classname)"},
      {"(define-class keep :public x)", "illegal class keyword :public"},
      {"(define-class keep y :private)", "illegal class keyword :private"},
      {"(define-class keep y 5)", "class keep: invalid member specification 5"},
      {"(define-class keep y (z))", "class keep: invalid member specification (z)"},
      {"(define-class keep y :static y)", "class keep: duplicate symbol y appeared"},
      {"(define-class keep __init__)",
       "class keep: __init__ is reserved symbol for method. but not a method"},
      {"(define-class keep :virtual-static __hash__)",
       "class keep: __hash__ is reserved symbol for method. but not a method"},
  };
  // Several cases name a valid y before the part that is refused. Since keep must still list x
  // alone, a new definition may take effect only after its whole member list has been accepted.
  for (auto const& c : cases) {
    EXPECT_EQ(run(c.text), std::string("error: ") + c.error) << c.text;
    EXPECT_EQ(members("keep"), "x:----") << c.text;
  }
}

TEST_F(ClassFormsTest, MemberCountIsBoundedByTheIndexWidth) {
  auto definition = [](char const* name, int n) {
    std::string text = std::string("(define-class ") + name;
    for (int i = 0; i < n; ++i) text += " m" + std::to_string(i);
    return text + ")";
  };
  // 32767 is the largest int16_t, the type the reserved indexes are read as above. One member more
  // is refused, and no entry is made for the new name.
  EXPECT_EQ(run(definition("widest", 32767)), "widest");
  EXPECT_EQ(def("widest").n_members, 32767);
  EXPECT_EQ(run(definition("too-wide", 32768)), "error: class too-wide: too many members");
  EXPECT_EQ(ev.classes.classes.count(name_of("too-wide")), 0u);
}

TEST_F(ClassFormsTest, DefaultsAreCopiedAndStaticCellsShared) {
  run("(define-class pt x :static n :virtual-static k :method m)"
      "(define-member pt x 1) (define-member pt n 0) (define-member pt k 0)"
      "(define-member pt m (lambda (self) self.x))");
  // a is made while the default is 1 and b after it became 2. Binding 3 through a changes a alone,
  // so the results are 3 for a, 2 for b, and 2 again from the method, which reads x of b through
  // self.
  EXPECT_EQ(run("(let ((a (make-instance 'pt)))"
                "  (define-member pt x 2)"
                "  (let ((b (make-instance 'pt)))"
                "    (cref a 'x :access-to-bind 3)"
                "    (list (cref a 'x) (cref b 'x) (funcall (cref b 'm)))))"),
            "(3 2 2)");
  // Static members have one cell for all instances: 5 written through a is read through b, and 6
  // written through b is read through a. define-member writes the same cell, so a sees 7 at once.
  EXPECT_EQ(run("(let ((a (make-instance 'pt)) (b (make-instance 'pt)))"
                "  (cref a 'n :access-to-bind 5)"
                "  (cref b 'k :access-to-bind 6)"
                "  (list (cref b 'n) (cref a 'k) (define-member pt n 7) (cref a 'n)))"),
            "(5 6 7 7)");
  // Instances made in a later run still find 7 and 6, because the cells belong to the class and
  // not to an instance.
  EXPECT_EQ(run("(list (cref (make-instance 'pt) 'n) (cref (make-instance 'pt) 'k))"), "(7 6)");
}

TEST_F(ClassFormsTest, RefusedMembersChangeNothing) {
  run("(define-class dm x :method m) (define-member dm x 1) (define-class bare)");
  struct {
    char const* text;
    char const* error;
  } const cases[] = {
      {"(define-member dm x)", "wrong number of arguments"},
      {"(define-member dm x 2 3)", "wrong number of arguments"},
      {"(define-member 5 x 2)", "5 is not a class name"},
      {"(define-member nosuch x 2)", "undefined class nosuch"},
      {"(define-member dm 5 2)", "5 is not a member name"},
      {"(define-member dm zz 2)", "class dm: undefined member zz"},
      {"(define-member bare x 2)", "class bare: undefined member x"},
      {"(define-member dm m 5)", "class dm: member m is a method. but 5 is not a pure function"},
      {"(define-member dm x (car 5))", "arg(1) 5 isn't list"},
  };
  // x must still give 1 after each refusal, including the last case, where evaluating the value
  // itself fails.
  for (auto const& c : cases) {
    EXPECT_EQ(run(c.text), std::string("error: ") + c.error) << c.text;
    EXPECT_EQ(run("(cref (make-instance 'dm) 'x)"), "1") << c.text;
  }
  // A builtin is accepted as a method. Both sides are printed by the evaluator because the text of
  // a function is not fixed.
  EXPECT_EQ(run("(define-member dm m #'car)"), run("#'car"));
}

// The value's own code may replace the definition it is stored into.
TEST_F(ClassFormsTest, ValueThatRedefinesItsClass) {
  // The value is evaluated first and leaves rc with y only, so x has to be looked up in the new
  // definition, where it is missing.
  EXPECT_EQ(run("(define-class rc x) (define-member rc x (progn (define-class rc y) 1))"),
            "error: class rc: undefined member x");
  // Here x moves from index 0 to index 1, behind z. An index or member address taken before the
  // value ran would be stale; 5 must land in x of the new definition.
  EXPECT_EQ(run("(define-class rc x) (define-member rc x (progn (define-class rc z x) 5))"), "5");
  EXPECT_EQ(run("(cref (make-instance 'rc) 'x)"), "5");
}

TEST_F(ClassFormsTest, MakeInstance) {
  run("(define-class mi a) (define-member mi a 1)");
  EXPECT_EQ(run("(make-instance)"), "error: too few arg");
  EXPECT_EQ(run("(make-instance 5)"), "error: 5 is not a symbol");
  // The message shows the operand as written and not the 5 it evaluates to.
  EXPECT_EQ(run("(make-instance (car '(5)))"), "error: (car '(5)) is not a symbol");
  EXPECT_EQ(run("(make-instance 'nosuch)"), "error: undefined class nosuch");
  EXPECT_EQ(run("(list (type-of (make-instance 'mi)) (class-name (make-instance 'mi)))"),
            "(class mi)");
  // An instance keeps its members, and the index map it shares, when its
  // class is redefined.
  EXPECT_EQ(run("(let ((old (make-instance 'mi)))"
                "  (define-class mi b)"
                "  (list (cref old 'a) (cref (make-instance 'mi) 'b)))"),
            "(1 nil)");
}

}  // namespace
