/*
 * Checks how infix element lists are turned into prefix forms. The parser reads bracketed text
 * into a list headed by iexpr, the rest of that list goes to the generator, and the printed form
 * or the error text is compared. The Infix tests share one evaluator, so operators and the last
 * error text left by one test are still there in the next, and a test must set up whichever of
 * these it relies on.
 */
#include "qo/iexp.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "qo/eval.h"
#include "qo/parse.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::list_of;
using qotest::num;

namespace {

qo_element_t sym_el(char const* name) { return qo_element_t().symbol(qo_symbol_get(name)); }

// The elements of the infix expression in text, as the reader gives them
// after `iexpr`.
qo_element_t elements_of(std::string const& text) {
  std::istringstream in(text);
  QoParser parser(&in, nullptr);
  qo_element_t form;
  EXPECT_TRUE(parser.read(form)) << text;
  qo_cons_t* iexpr = form.get_cons();
  EXPECT_TRUE(iexpr && iexpr->part_car.symbol() == SYM_IEXPR) << text;
  return iexpr ? iexpr->part_cdr : qo_element_t();
}

// The printed prefix form, or "error: " and the failure text.
std::string infix(QoIExpGenerator& gen, std::string const& text) {
  // The temporary element holds the list until the full expression ends, so the bare cons pointer
  // stays valid while generate runs.
  qo_element_t result = gen.generate(elements_of(text).get_cons());
  return result.is_none() ? "error: " + gen.last_error() : result.show(false);
}

struct infix_case {
  char const* text;
  char const* result;
};

// One evaluator with the library's operator table for every test.
class Infix : public testing::Test {
 protected:
  static void SetUpTestSuite() { ev = new QoEvaluator; }
  static void TearDownTestSuite() {
    delete ev;
    ev = nullptr;
  }
  static QoEvaluator* ev;
  QoIExpGenerator& gen() { return ev->iexp_generator; }
};
QoEvaluator* Infix::ev = nullptr;

TEST_F(Infix, LibraryOperators) {
  // A higher priority binds tighter. At equal priority the left side groups first, and only a
  // repeat of an operator that allows it adds an argument: [a + b - c + d] makes (+ a b), wraps it
  // as (- (+ a b) c) and wraps that again, while a - b - c is one call and % nests. A leading
  // operator takes the plain elements after it, so (- f x) is complete before * y applies.
  infix_case const cases[] = {
      {"[a + b * c]", "(+ a (* b c))"},
      {"[a * b + c]", "(+ (* a b) c)"},
      {"[a || b && c]", "(or a (and b c))"},
      {"[a && b || c && d]", "(or (and a b) (and c d))"},
      {"[a - b - c]", "(- a b c)"},
      {"[a + b + c + d]", "(+ a b c d)"},
      {"[a + b - c + d]", "(+ (- (+ a b) c) d)"},
      {"[a < b < c]", "(< a b c)"},
      {"[a % b % c]", "(mod (mod a b) c)"},
      {"[a << 1 << 2]", "(<< (<< a 1) 2)"},
      {"[a == b == c]", "(eq? (eq? a b) c)"},
      {"[a != b]", "(not-eq? a b)"},
      {"[a === b]", "(equal? a b)"},
      {"[a !== b]", "(not-equal? a b)"},
      {"[a symbol<= b]", "(symbol<= a b)"},
      {"[a | b ^ c & d]", "(| a (^ b (& c d)))"},
      {"[a & b / c]", "(& a (/ b c))"},  // "/" keeps the priority of the math group
      {"[a / b / c]", "(/ a b c)"},
      {"[a + b < c * d || e]", "(or (< (+ a b) (* c d)) e)"},
      {"[- a]", "(- a)"},
      {"[- - a]", "(- (- a))"},
      {"[- ! x]", "(- (not x))"},
      {"[! a && b]", "(and (not a) b)"},
      {"[~ a | b]", "(| (~ a) b)"},
      {"[- a b]", "(- a b)"},
      {"[- f x * y]", "(* (- f x) y)"},
      {"[x]", "x"},
      {"[(f x)]", "(f x)"},
      {"[(+ a b) + c]", "(+ a b c)"},
      {"[(+ a b) * c]", "(* (+ a b) c)"},
      // A call with one argument is a unary use: another argument would
      // change what it means.
      {"[- a - b]", "(- (- a) b)"},
      {"[(- a) - b]", "(- (- a) b)"},
      {"[- a b - c]", "(- a b c)"},
  };
  for (infix_case const& c : cases) EXPECT_EQ(infix(gen(), c.text), c.result) << c.text;
}

TEST_F(Infix, Failures) {
  // Position decides the message. Where an operand is due, an operator without a unary use is
  // refused; where an operator is due, anything without a binary use is. A list that ends too
  // early gives one text after a binary operator and another after a unary one.
  infix_case const cases[] = {
      {"[a b]", "error: b is not a binary operator"},
      {"[a +]", "error: aaaaaaaaaaaaaaaaaa!"},
      {"[a + b *]", "error: aaaaaaaaaaaaaaaaaa!"},
      {"[-]", "error: no operand for - appeared"},
      {"[a + - ]", "error: no operand for - appeared"},
      {"[* a]", "error: * is not a unary operator"},
      {"[a + * b]", "error: * is not a unary operator"},
      {"[a ! b]", "error: ! is not a binary operator"},
      {"[- a ! b]", "error: ! is not a binary operator"},
      {"[a \"s\"]", "error: \"s\" is not a binary operator"},
      {"[a + b c]", "error: c is not a binary operator"},
  };
  for (infix_case const& c : cases) EXPECT_EQ(infix(gen(), c.text), c.result) << c.text;
}

TEST_F(Infix, ElementsStayUnchanged) {
  // Adding c to (+ a b) in place would make the caller's list print as ((+ a b c) + c), so the
  // result must not share the extended call.
  qo_element_t elements = elements_of("[(+ a b) + c]");
  std::string before = elements.show(false);
  EXPECT_EQ(gen().generate(elements.get_cons()).show(false), "(+ a b c)");
  EXPECT_EQ(elements.show(false), before);
}

TEST_F(Infix, LocksKeepTheLibraryTable) {
  // The integer group's "/" was the last refusal at construction.
  QoEvaluator fresh;
  EXPECT_EQ(fresh.iexp_generator.last_error(), "binary operator /was already locked");
  // Each refused call differs from the locked + in one respect: priority 5 instead of 9, the
  // function plus, or no folding of chains.
  EXPECT_FALSE(ev->binary("+", "+", true, 5, true));
  EXPECT_EQ(gen().last_error(), "binary operator +was already locked");
  EXPECT_FALSE(ev->binary("+", "plus", true, 9, true));
  EXPECT_FALSE(ev->binary("+", "+", false, 9, true));
  gen().last_error() = "";
  EXPECT_TRUE(ev->binary("+", "+", true, 9, true)) << "the same definition again";
  // A null function stands for the operator's own name, so this matches the locked definition and
  // is accepted.
  EXPECT_TRUE(ev->binary("+", nullptr, true, 9, false));
  EXPECT_EQ(gen().last_error(), "");
  EXPECT_TRUE(ev->unary("!", "not", true));
  EXPECT_FALSE(ev->unary("!", "!", true));
  EXPECT_EQ(gen().last_error(), "unary operator !was already locked");
  EXPECT_EQ(infix(gen(), "[a + b * c]"), "(+ a (* b c))");
}

TEST_F(Infix, ScriptOperators) {
  // Unlocked definitions may change; the function defaults to the name.
  EXPECT_TRUE(ev->binary("iexp-op", nullptr, false, 3, false));
  // Priority 3 lies below the 9 of +, so b + c groups first. The redefinition with 12 lies above
  // it, and its true flag lets a chain grow into one call of g.
  EXPECT_EQ(infix(gen(), "[a iexp-op b + c]"), "(iexp-op a (+ b c))");
  EXPECT_TRUE(ev->binary("iexp-op", "g", true, 12, false));
  EXPECT_EQ(infix(gen(), "[a iexp-op b + c]"), "(+ (g a b) c)");
  EXPECT_EQ(infix(gen(), "[a iexp-op b iexp-op c]"), "(g a b c)");
  // A negative priority keeps its low four bits: -1 binds tightest.
  EXPECT_TRUE(ev->binary("iexp-neg", nullptr, false, -1, false));
  EXPECT_EQ(infix(gen(), "[a * b iexp-neg c]"), "(* a (iexp-neg b c))");

  EXPECT_FALSE(ev->binary("iexp-foo", nullptr, false, 16, false));
  EXPECT_EQ(gen().last_error(), "out of number of prioryty. it must be 0-15");
  // The refused definition still leaves the name known as an operator: [x] gives x, but [iexp-foo]
  // is an error.
  EXPECT_EQ(infix(gen(), "[iexp-foo]"), "error: iexp-foo is not a unary operator");
  EXPECT_EQ(infix(gen(), "[a iexp-foo b]"), "error: iexp-foo is not a binary operator");

  // An operator with only a unary use, after an operand.
  EXPECT_TRUE(ev->unary("iexp-u", "u", false));
  EXPECT_EQ(infix(gen(), "[iexp-u a]"), "(u a)");
  EXPECT_EQ(infix(gen(), "[a iexp-u b]"), "error: iexp-u is not a binary operator");
  EXPECT_EQ(infix(gen(), "[a + b iexp-u c]"), "error: iexp-u is not a binary operator");
}

TEST_F(Infix, OddChains) {
  EXPECT_TRUE(gen().generate(nullptr).nullp());
  // The tail b of (a . b) is taken as the next element, so it stands where an operator is due.
  qo_element_t dotted = qo_element_t().set_dynamic(new qo_cons_t(sym_el("a"), sym_el("b")));
  EXPECT_TRUE(gen().generate(dotted.get_cons()).is_none());
  EXPECT_EQ(gen().last_error(), "b is not a binary operator");

  qo_element_t circle = list_of({sym_el("a"), sym_el("+"), sym_el("b"), sym_el("+")});
  // The last + leads back to a, so the expression has no end and the generator must notice that
  // instead of looping.
  circle.get_cons()->_last()->part_cdr = circle;
  EXPECT_TRUE(gen().generate(circle.get_cons()).is_none());
  EXPECT_EQ(gen().last_error(), "circular list");
  // Cut the ring, since its cells would otherwise keep referring to each other after circle is
  // gone.
  circle.get_cons()->_last()->part_cdr.nil();

  // A circular list as an operand is not extended.
  qo_element_t ring = list_of({sym_el("+"), num(1), num(2)});
  ring.get_cons()->_last()->part_cdr = ring;
  qo_element_t chain = list_of({ring, sym_el("+"), num(3)});
  // An ordinary (+ 1 2) would grow to (+ 1 2 3). The ring has no end to append to, so it stays
  // whole as the first argument.
  qo_element_t sum = gen().generate(chain.get_cons());
  ASSERT_TRUE(sum.is_cons());
  EXPECT_TRUE(sum.get_cons()->next_cons()->part_car.eq(ring));
  ring.get_cons()->_last()->part_cdr.nil();
}

// A long chain folds into one call; nothing is walked twice.
TEST_F(Infix, LongChains) {
  qo_cons_t* first = new qo_cons_t(num(0));
  qo_element_t elements = qo_element_t().set_dynamic(first);
  qo_cons_t* last = first;
  // Builds 0 + 1 + ... + 199999, with last saving a walk to the end for each cell. One operator
  // and 200000 numbers make the length 200001.
  for (int i = 1; i < 200000; ++i) {
    for (qo_element_t const& v : {sym_el("+"), num(i)}) {
      qo_cons_t* cell = new qo_cons_t(v);
      last->part_cdr.set_dynamic(cell);
      last = cell;
    }
  }
  qo_element_t sum = gen().generate(first);
  ASSERT_TRUE(sum.is_cons());
  EXPECT_EQ(sum.get_cons()->length(), 200001);
  EXPECT_EQ(sum.get_cons()->_last()->part_car.integer(), 199999);
}

// Random element soup: every generation ends in a form or a failure that
// says why.
TEST_F(Infix, RandomElements) {
  char const* const names[] = {"+", "-", "*", "/", "%", "!", "~", "||", "&&", "<<", "==",
                               "a", "b", "iexp-u", "iexp-foo"};
  // Defined again here so that the test does not depend on ScriptOperators having run. The
  // priority 16 is meant to be refused.
  ev->unary("iexp-u", "u", false);
  ev->binary("iexp-foo", nullptr, false, 16, false);
  std::mt19937 rng(20240613);
  for (int round = 0; round < 5000; ++round) {
    qo_element_t elements;
    for (size_t n = rng() % 12; n > 0; --n) {
      qo_element_t v = sym_el(names[rng() % std::size(names)]);
      if (rng() % 5 == 0) v = list_of({sym_el("+"), v, num(1)});
      elements = qo_element_t().set_dynamic(qo_cons_t::conc_front(elements.get_cons(), v));
    }
    // Without this, a text left by an earlier round would pass as the reason for this one.
    gen().last_error() = "";
    qo_element_t result = gen().generate(elements.get_cons());
    if (result.is_none())
      ASSERT_NE(gen().last_error(), "") << elements.show(false);
    else
      result.show(false);
  }
}

TEST(InfixBase, TheBaseEvaluatorKnowsOnlyOrAndAnd) {
  QoEvaluatorBase ev;
  EXPECT_EQ(infix(ev.iexp_generator, "[a || b && c || d]"), "(or a (and b c) d)");
  EXPECT_EQ(infix(ev.iexp_generator, "[a + b]"), "error: + is not a binary operator");
  // Here + is no operator, so it becomes the operand after ||, and b comes where an operator is
  // due.
  EXPECT_EQ(infix(ev.iexp_generator, "[a || + b]"), "error: b is not a binary operator");
}

}  // namespace
