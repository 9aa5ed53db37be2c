// The interpolator: registration of patterns, computation clamped and in loop mode, the
// built-ins' messages, and the life of interpolators held by scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qo/data.h"
#include "test_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

using testing::ElementsAre;
using testing::NanSensitiveDoubleNear;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// Serves both as an input x and as an expected y. Its sign bit is clear, which is the form a
// computed NaN is held to below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Interpolation = vtest::Runtime;

// Outside loop mode an x beyond the ends takes the y of the nearer end point. Between two points y
// is linear: for ((0.5 . 1) (2 . 2.5)) at 1.25 the fraction is 0.75 / 1.5 = 0.5, so y is 1 + 0.5 *
// 1.5 = 1.75.
TEST_F(Interpolation, ComputesEveryKindOfPattern) {
  boot();
  struct {
    char const* pattern;
    // In loop mode x is wrapped into the pattern's width, counted from its first x. With points at
    // 10 and 20, x = 22 lies 12 past the start, wraps to 2 and gives 20; x = 8 lies 2 before it,
    // wraps to 8 and gives 80. The end itself wraps to the start, so 10 on a 0 to 10 pattern gives
    // 0, not 100. An infinite x has no place in a period and gives NaN.
    bool loop;
    double x, y;
  } const cases[] = {
      {"((0 . 0) (10 . 100))", false, 5, 50},
      {"((0 . 0) (10 . 100))", false, -3, 0},
      {"((0 . 0) (10 . 100))", false, 12, 100},
      {"((0 . 0) (10 . 100))", false, 10, 100},
      {"((0 . 0) (10 . 100))", false, -inf, 0},
      {"((0 . 0) (10 . 100))", false, inf, 100},
      {"((0 . 0) (10 . 100))", false, nan, nan},
      {"((0 0) (10 100 7))", false, 5, 50},
      {"((0.5 . 1) (2 . 2.5))", false, 1.25, 1.75},
      {"((0 . 0) (10 . 100))", true, 12, 20},
      {"((0 . 0) (10 . 100))", true, -3, 70},
      {"((0 . 0) (10 . 100))", true, 10, 0},
      {"((0 . 0) (10 . 100))", true, 1000000000005.0, 50},
      {"((0 . 0) (10 . 100))", true, -1000000000005.0, 50},
      {"((0 . 0) (10 . 100))", true, 10 * 0x1p60, 0},
      {"((0 . 0) (10 . 100))", true, inf, nan},
      {"((0 . 0) (10 . 100))", true, -inf, nan},
      {"((0 . 0) (10 . 100))", true, nan, nan},
      {"((10 . 0) (20 . 100))", true, 22, 20},
      {"((10 . 0) (20 . 100))", true, 8, 80},
      // A vertical step: the first point with the x wins.
      {"((0 . 0) (1 . 10) (1 . 20) (2 . 30))", false, 1, 10},
      {"((0 . 0) (1 . 10) (1 . 20) (2 . 30))", false, 1.5, 25},
      {"((0 . 0) (1 . 10) (1 . 20) (2 . 30))", false, 0.5, 5},
      {"((0 . 0) (0 . 5) (1 . 6))", false, 0, 0},
      {"((0 . 0) (0 . 5) (1 . 6))", false, 0.5, 5.5},
      // No width, so no period: loop mode computes as without it.
      {"((3 . 1) (3 . 2))", true, 3, 1},
      {"((3 . 1) (3 . 2))", true, 7, 2},
      {"((3 . 1) (3 . 2))", true, 2, 1},
      {"((3 . 1) (3 . 2))", true, inf, 2},
      {"((4 . 7))", false, -100, 7},
      {"((4 . 7))", true, nan, 7},
  };
  for (auto const& c : cases) {
    qo_element_t pattern = read(c.pattern);
    // A new interpolator for each case, so no pattern or loop flag carries over from the case
    // before.
    QoSmartPointer<Interpolator> ip(new Interpolator);
    ASSERT_TRUE(ip->register_pattern(pattern.get_cons(), c.loop)) << c.pattern;
    // No case expects -1, so a call that returns true without writing y fails the comparison.
    double y = -1;
    // The result tells whether there is a pattern, not whether y is finite: it is true for the NaN
    // cases too.
    EXPECT_TRUE(ip->interpolate(c.x, y));
    // NaN equals nothing, itself included, so a plain near-comparison would fail the cases that
    // expect it; this matcher takes two NaNs as a match.
    EXPECT_THAT(y, NanSensitiveDoubleNear(c.y, 1e-9)) << c.pattern << " loop " << c.loop << " at " << c.x;
    // The matcher above ignores the sign of a NaN. Arithmetic such as infinity minus infinity can
    // yield one with the sign bit set, which may print as "-nan", so the sign is checked apart.
    if (std::isnan(y)) {
      EXPECT_FALSE(std::signbit(y)) << "not the quiet NaN";
    }
  }
}

// Every failure leaves no pattern, also where there was one.
TEST_F(Interpolation, RegistersOnlyProperPatterns) {
  boot();
  struct {
    // A point is (x . y) or a list whose second element is y, with further elements ignored. In
    // the dotted cases, a tail of ((2 . 2)) just continues the list with a third point, while a
    // tail of (2 . 2) adds the bare number 2 as an element and ends the list in 2.
    char const* pattern;
    bool registers;
  } const cases[] = {
      {"((0 . 0) (10 . 100))", true},
      {"((1 . 0) (1 . 1))", true},
      {"((0 1 2 3))", true},
      {"((2 . 0) (1 . 5))", false},
      {"((0 . a))", false},
      {"((a . 0))", false},
      {"(5)", false},
      {"(nil)", false},
      {"((0))", false},
      {"((0 a))", false},
      {"((0 . 0) . 5)", false},
      {"((0 . 0) (1 . 1) . ((2 . 2)))", true},
      {"((0 . 0) (1 . 1) . (2 . 2))", false},
      {"((0 . 0) (1 . \"x\"))", false},
  };
  qo_element_t good = read("((0 . 0) (10 . 100))");
  for (auto const& c : cases) {
    qo_element_t pattern = read(c.pattern);
    QoSmartPointer<Interpolator> ip(new Interpolator);
    // Gives the interpolator a valid pattern first, so that a failed registration has something to
    // remove.
    ASSERT_TRUE(ip->register_pattern(good.get_cons(), true));
    EXPECT_EQ(ip->register_pattern(pattern.get_cons(), false), c.registers) << c.pattern;
    double y;
    // Answers whether a pattern is held after the second registration. If a failure kept the
    // earlier pattern, this would return true. y stays unset on failure and is not read.
    EXPECT_EQ(ip->interpolate(0, y), c.registers) << c.pattern;
  }
}

// A NaN x has no place in the order of a pattern.
TEST_F(Interpolation, RefusesANotANumberX) {
  boot();
  // 1 / 0.0 is infinity and 0.0 times infinity is NaN, so the middle point gets a NaN x by
  // evaluation.
  qo_element_t pattern = value_of("(list (cons 0 0) (cons (* 0.0 (/ 0.0)) 1) (cons 2 2))");
  QoSmartPointer<Interpolator> ip(new Interpolator);
  // Comparisons with NaN are false, so a check that looks only for an x smaller than the one
  // before would let this pattern through.
  EXPECT_FALSE(ip->register_pattern(pattern.get_cons(), false));
}

// The walk measures the list first, so a circular pattern fails and the call returns.
TEST_F(Interpolation, RefusesACircularPattern) {
  boot();
  qo_element_t pattern = read("((0 . 0) (1 . 1) (2 . 2))");
  qo_cons_t* first = pattern.get_cons();
  // Links the third cell back to the first, so the list has no end.
  first->_last()->part_cdr = pattern;
  QoSmartPointer<Interpolator> ip(new Interpolator);
  EXPECT_FALSE(ip->register_pattern(first, false));
  // Entering at the second cell meets the same ring, this time in loop mode.
  EXPECT_FALSE(ip->register_pattern(first->next_cons(), true));
  double y;
  EXPECT_FALSE(ip->interpolate(1, y));
  // Cuts the ring at the third cell, reached by counting from the first because a circular list
  // has no last cell to look for. The list is plain again before its holder goes out of scope.
  first->next_cons()->next_cons()->part_cdr.nil();
}

TEST_F(Interpolation, BuiltinsFailWithTheirMessages) {
  boot();
  // A valid interpolator for the cases in which another argument is at fault. The case that tries
  // to replace its pattern with a bad one comes last, so no other case runs after that.
  ASSERT_TRUE(vesmor::interpret(read("(defvar p (make-interpolator '((0 . 0) (10 . 100))))")));
  ASSERT_TRUE(vesmor::interpret(read("(defvar c (list '(0 . 0) '(1 . 1) '(2 . 2)))")));
  // Binds the cdr of the third cell to c itself, which makes the list circular. The message for it
  // has to stop after three elements and print "..." in place of the rest.
  ASSERT_TRUE(vesmor::interpret(read("(cdr (cdr (cdr c)) :access-to-bind c)")));
  struct {
    char const* form;
    char const* message;
  } const cases[] = {
      {"(make-interpolator '((2 . 0) (1 . 5)))",
       "incorrect pattern of coordinate data ((2 . 0) (1 . 5))"},
      {"(make-interpolator '((0 . a)))", "incorrect pattern of coordinate data ((0 . a))"},
      {"(make-interpolator '(5))", "incorrect pattern of coordinate data (5)"},
      {"(make-interpolator '((0 . 0) . 5))", "incorrect pattern of coordinate data ((0 . 0) . 5)"},
      {"(make-interpolator c)",
       "incorrect pattern of coordinate data ((0 . 0) (1 . 1) (2 . 2) ...)"},
      {"(make-interpolator 5)", "arg(1) 5 isn't list"},
      {"(make-interpolator '((0 . 0)) #t 1)", "too many arguments specified"},
      {"(interpolator::compute (make-interpolator) 1)", "pattern not found"},
      {"(interpolator::compute 5 1)", "arg(1) 5 isn't Interpolator"},
      {"(interpolator::compute (list 1) 1)", "arg(1) (1) isn't Interpolator"},
      {"(interpolator::compute p 'x)", "arg(2) x isn't a number"},
      {"(interpolator::compute p)", "too few arguments specified"},
      {"(interpolator::compute p 1 2)", "too many arguments specified"},
      {"(interpolator::register-pattern p)", "too few arguments specified"},
      {"(interpolator::register-pattern p nil nil 1)", "too many arguments specified"},
      {"(interpolator::register-pattern 5 nil)", "arg(1) 5 isn't Interpolator"},
      {"(interpolator::register-pattern p 5)", "arg(2) 5 isn't list"},
      {"(interpolator::register-pattern p '((1 . 1) (0 . 0)) #t)",
       "incorrect pattern of coordinate data ((1 . 1) (0 . 0))"},
  };
  for (auto const& c : cases) {
    // Drops what earlier cases and the set-up recorded, so that the exact match below sees this
    // form's hooks alone.
    app_->clear();
    EXPECT_FALSE(vesmor::interpret(read(c.form))) << c.form;
    // Demands exactly one hook: the error is reported once, and no success is reported beside it.
    EXPECT_THAT(app_->hooks(), ElementsAre(std::string("on_error: ") + c.message)) << c.form;
  }
  // Drops the variable's reference to the circular list before the test ends.
  ASSERT_TRUE(vesmor::interpret(read("(setq c nil)")));
}

// Results are floats even for integer points, hence "1.000000". Registering returns the same
// interpolator, so the call can be nested in a compute. It also replaces the loop flag: a looping
// interpolator registered again without the flag clamps 12 to 100, where a flag left over would
// give 20.
TEST_F(Interpolation, BuiltinsAnswerTheInterpolatorAndFloats) {
  boot();
  struct {
    char const* form;
    char const* value;
  } const cases[] = {
      {"(interpolator::compute (make-interpolator '((0 . 0) (10 . 100))) 5)", "50.000000"},
      {"(interpolator::compute (make-interpolator '((0 . 0) (10 . 100)) #t) 12)", "20.000000"},
      {"(interpolator::compute (make-interpolator '((0 . 0) (10 . 100)) nil) 12)", "100.000000"},
      {"(interpolator::compute (make-interpolator '((0 . 1) (10 . 1))) 5.5)", "1.000000"},
      {"(let ((p (make-interpolator))) (eq? p (interpolator::register-pattern p '((0 . 0)))))",
       "#t"},
      {"(let ((p (make-interpolator))) "
       "(interpolator::compute (interpolator::register-pattern p '((0 . 0) (10 . 100)) #t) -3))",
       "70.000000"},
      {"(let ((p (make-interpolator '((0 . 0) (1 . 1)) #t))) "
       "(interpolator::compute (interpolator::register-pattern p '((0 . 0) (10 . 100))) 12))",
       "100.000000"},
      {"(make-interpolator nil)", "##(DynamicObject)"},
      {"(type-cons (make-interpolator))", "(dynamic object)"},
      {"(equal? (make-interpolator) (make-interpolator))", "#f"},
  };
  for (auto const& c : cases) {
    qo_element_t value = value_of(c.form);
    EXPECT_EQ(value.show(false), c.value) << c.form;
  }
}

// make-interpolator releases the interpolator whose pattern fails.
TEST_F(Interpolation, FailedMakeLeavesNoObject) {
  boot();
  qo_element_t form = read("(make-interpolator '((1 . 0) (0 . 0)))");
  EXPECT_FALSE(vesmor::interpret(form));  // the first run leaves what evaluation keeps of the form
  // Counted after one failed run, so that the second run of the same form should add nothing. An
  // interpolator left behind would raise the count.
  std::size_t objects = GCAdmin.size();
  EXPECT_FALSE(vesmor::interpret(form));
  EXPECT_EQ(GCAdmin.size(), objects);
}

// Interpolators held only through a list survive every collection while it holds them.
TEST_F(Interpolation, CollectionsKeepHeldInterpolators) {
  boot();
  // Makes interpolators for i = 1 to 1000, each with the constant y = i, and then collects 20
  // times. i is raised before the test, so the loop returns at 1001 without making one.
  ASSERT_TRUE(vesmor::interpret(read(
      "(progn (defvar ips nil) (defvar i 0)"
      " (repeat (if (> (setq i (+ i 1)) 1000) (return nil))"
      "  (setq ips (cons (make-interpolator (list (cons 0 i) (cons 1 i))) ips)))"
      " (setq i 0) (repeat (if (> (setq i (+ i 1)) 20) (return nil)) (gc)))")));
  qo_element_t sum = value_of(
      "(let ((sum 0) (l ips))"
      " (repeat (if (null? l) (return sum))"
      "  (setq sum (+ sum (interpolator::compute (car l) 0.5)) l (cdr l))))");
  // Each interpolator answers its own i, so the sum is 1000 * 1001 / 2 = 500500. One that was lost
  // or had its pattern damaged would change it.
  EXPECT_EQ(sum.show(false), "500500.000000");
  std::size_t objects = GCAdmin.size();
  ASSERT_TRUE(vesmor::interpret(read("(progn (setq ips nil) (gc))")));
  // At least the 1000 interpolators must be gone once the list is dropped. The 1000 is added on
  // the left because subtracting it from an unsigned count could wrap.
  EXPECT_LE(GCAdmin.size() + 1000, objects);
}

}  // namespace
