/*
 * Tests HashTable both through evaluated forms and through direct calls of addr, maphash and
 * index. The fixture owns an evaluator whose built-in visit records the pairs a walk hands it, and
 * fails or adds keys at a chosen call through the shared visits record. Tests that need colliding
 * keys or a known walk order first group integers by the table's own 16-bit hash. The later tests
 * cover tables that contain themselves, failed allocation, release on a small stack and collection
 * of cycles.
 */
#include "qo/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "forms_test_support.h"
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/qo.h"

using qotest::name_of;
using qotest::num;
using qotest::obj;
using qotest::read_all;

namespace {

// A key whose structural hash fails to allocate.
struct unhashable_t : qo_base_t {
  int get_object_size() const override { return sizeof(unhashable_t); }
  // An equal? table calls this when it hashes the key, so the exception arises in the middle of a
  // table operation.
  unsigned _hashval(unsigned) override { throw std::bad_alloc(); }
};

// What the test built-in "visit" saw, and what it does on the way.
struct visits_t {
  std::vector<std::string> seen;   // "key value" per call
  int fail_at = 0;                 // the call (from 1) that fails
  int add_at = 0;                  // the call (from 1) that adds `added`
  HashTable* table = nullptr;
  std::vector<long long> added;
};
// The built-in is a plain function with no context of its own, so its record is global. SetUp
// resets it before each test, and a test with several walks resets it in between.
visits_t visits;

// (visit key value): records the pair; fails or adds keys on cue.
qo_element_t visit(int, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  visits.seen.push_back(argv[0].show(false) + " " + argv[1].show(false));
  // The pair is recorded first, so the size is the number of this call, counted from 1, and a
  // failing call is in seen too. A fail_at or add_at of 0 therefore matches no call.
  int call = static_cast<int>(visits.seen.size());
  if (call == visits.fail_at) return ev->return_error("visit failed");
  if (call == visits.add_at)
    for (long long k : visits.added) *visits.table->addr(num(k), true, nullptr) = num(-k);
  return qo_element_t().t();
}

// Keeps the message of the latest error so that tests can compare it, and binds visit so that
// forms can name it.
class Evaluator : public QoEvaluator {
 public:
  std::string last_error;
  Evaluator() { set_builtin_function("visit", visit); }
  void system_error_handler(char const* message, qo_cons_t*) override { last_error = message; }
};

class HashTableTest : public ::testing::Test {
 protected:
  Evaluator ev;

  void SetUp() override { visits = visits_t(); }
  // A test must leave nothing on the evaluator's stack and no pending interruption, even after
  // forms that failed.
  void TearDown() override {
    EXPECT_EQ(ev.stack.size(), 0);
    EXPECT_EQ(ev.get_interrupt_type(), 0);
  }

  // The value of the last form of text; none when a form fails, with the
  // message in ev.last_error.
  qo_element_t value(std::string const& text) {
    qo_element_t result;
    for (qo_element_t& form : read_all(text)) {
      // The first form that fails ends the run, and the forms after it are not evaluated.
      if (!ev.evaluate(form, true, &result, false)) return qo_element_t().none();
    }
    // Forms may give more than one value; the additional ones are cleared here because TearDown
    // expects an empty stack.
    ev.stack.clear_aux_values();
    return result;
  }
  // The printed value, or "error: " and the message.
  std::string run(std::string const& text) {
    qo_element_t v = value(text);
    // None stands for failure here, so the forms given to run must not have none as their proper
    // value.
    return v.is_none() ? "error: " + ev.last_error : v.show(false);
  }
  // The pointer returned holds no reference: it stays good as long as the variable keeps the
  // table.
  HashTable* table(char const* variable) {
    qo_base_t* o = value(variable).get_dynamic();
    HashTable* t = o ? dynamic_cast<HashTable*>(o) : nullptr;
    EXPECT_NE(t, nullptr) << variable;
    return t;
  }
};

// The runs of the integer keys 0 .. 2^17 - 1 in a table of t's test, by
// 16-bit hash in ascending order, each run of at least `min` keys.
std::vector<std::vector<long long> > runs_of(HashTable& t, size_t min) {
  // The map sorts the runs by hash, and the keys within a run ascend because they are tried in
  // that order. There are 131072 keys for at most 65536 hashes, so some run has at least two keys;
  // longer runs depend on the hash, which is why callers check what they got.
  std::map<unsigned short, std::vector<long long> > by_hash;
  for (long long k = 0; k < (1 << 17); ++k) by_hash[t.compute_hashval(num(k))].push_back(k);
  std::vector<std::vector<long long> > runs;
  for (auto const& [h, keys] : by_hash)
    if (keys.size() >= min) runs.push_back(keys);
  return runs;
}

TEST_F(HashTableTest, TheGroupIsBoundInOrder) {
  // The order matters here: the group must list make-hash-table before maphash.
  std::list<func_register_t> const& list = __qo_funcs(QO_FUNCS_HASH);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list.front().name, "make-hash-table");
  EXPECT_STREQ(list.back().name, "maphash");
}

TEST_F(HashTableTest, MakeHashTableTakesEqOrEqualOnly) {
  struct {
    char const* form;
    // What get_test() answers, and what the HashTable constructor takes: 0 for eq?, 1 for equal?.
    int test;
  } const made[] = {{"(make-hash-table)", 0},
                    {"(make-hash-table :test #'eq?)", 0},
                    {"(make-hash-table :test #'equal?)", 1}};
  for (auto const& c : made) {
    // This variable keeps the new table alive while t is used.
    qo_element_t made_table = value(c.form);
    qo_base_t* o = made_table.get_dynamic();
    HashTable* t = o ? dynamic_cast<HashTable*>(o) : nullptr;
    ASSERT_NE(t, nullptr) << c.form;
    EXPECT_EQ(t->get_test(), c.test) << c.form;
    EXPECT_EQ(t->size(), 0u);
  }

  struct {
    char const* form;
    char const* expected;
  } const refused[] = {
      {"(make-hash-table :key #'eq?)", "error: keyword :test required"},
      {"(make-hash-table :test)", "error: :test should occur pairwise"},
      {"(make-hash-table :test #'eq? 1)", "error: too many arguments specified"},
      {"(make-hash-table 5 #'eq?)", "error: arg(1) 5 isn't keyword"},
      {"(make-hash-table :test 5)", "error: arg(2) 5 isn't a function"},
      {"(make-hash-table :test (lambda (a b) #t))",
       "error: illegal test function ##(FUNCTION CLOSURE NONAME 2 Variables)"},
      {"(maphash #'car)", "error: too few arguments specified"},
      {"(maphash #'car (make-hash-table) 1)", "error: too many arguments specified"},
      {"(maphash 5 (make-hash-table))", "error: arg(1) 5 isn't a function"},
      {"(maphash #'car (list 1))", "error: arg(2) (1) isn't HashTable"},
      {"(maphash #'car (make-string \"a\"))", "error: arg(2) \"a\" isn't HashTable"},
  };
  for (auto const& c : refused) EXPECT_EQ(run(c.form), c.expected) << c.form;
  // The rest of the printed function is not compared: rfind from position 0 returns 0 only if the
  // text begins with the prefix.
  EXPECT_EQ(run("(make-hash-table :test #'car)").rfind(
                "error: illegal test function ##(SYSTEM-FUNCTION ", 0),
            0u);
}

TEST_F(HashTableTest, IndexReadsBindsAndApplies) {
  value("(defvar ia (make-hash-table))");
  HashTable* h = table("ia");
  // The second value is the found flag, which tells a missing key from a key bound to nil.
  EXPECT_EQ(run("(values::list (@ ia 'k))"), "(nil nil)");
  EXPECT_EQ(h->size(), 0u) << "a key alone adds nothing";
  // The value after the mode is bound and returned. A further argument is accepted but not used:
  // the next line reads 5, not 6.
  EXPECT_EQ(run("(@ ia 'k :access-to-bind 5 6)"), "5");
  EXPECT_EQ(run("(values::list (@ ia 'k))"), "(5 #t)");
  EXPECT_EQ(run("(values::list (@ ia 'k :access-to-bind 7))"), "(7)") << "no found flag";
  // The current value comes first and the remaining arguments follow it: 7 + 10 + 20 = 37.
  EXPECT_EQ(run("(@ ia 'k :access-to-apply #'+ 10 20)"), "37");
  EXPECT_EQ(run("(@ ia 'n :access-to-apply #'list 1)"), "(nil 1)") << "a missing key applies to nil";
}

TEST_F(HashTableTest, AFailedApplyKeepsTheNewEntryWithNil) {
  value("(defvar fa (make-hash-table)) (@ fa 'k :access-to-bind 1)");
  visits.fail_at = 1;
  EXPECT_EQ(run("(@ fa 'k :access-to-apply (lambda (v) (visit v v)))"), "error: visit failed");
  // The record is not reset between the two forms, so the call made by the second one is number 2.
  visits.fail_at = 2;
  EXPECT_EQ(run("(@ fa 'new :access-to-apply (lambda (v) (visit v v)))"), "error: visit failed");
  // The old key still has its value. The new key was entered before the function ran, so it is
  // found, with nil as its value.
  EXPECT_EQ(run("(@ fa 'k)"), "1");
  EXPECT_EQ(run("(values::list (@ fa 'new))"), "(nil #t)");
}

TEST_F(HashTableTest, FailedModeChecksAddNoEntry) {
  value("(defvar fm (make-hash-table))");
  struct {
    char const* mode;
    char const* expected;
  } const cases[] = {
      {":access-to-bind", "error: :access-to-bind mode: too few arguments"},
      {":access-to-apply", "error: :access-to-apply mode: too few arguments"},
      {"5", "error: accessor-mode: 5 is not an access keyword"},
      {":access-to-apply 5", "error: :access-to-apply mode: 5 is not a function"},
      {":foo", "error: unknown access mode :foo"},
      {":foo 1", "error: :foo mode: too many arguments"},
      {":access-to-address 1", "error: :access-to-address mode: too many arguments"},
  };
  // The cases share one table and one key; the size checked at the end shows that the arguments
  // are examined before an entry is made.
  for (auto const& c : cases)
    EXPECT_EQ(run(std::string("(@ fm 'k ") + c.mode + ")"), c.expected) << c.mode;
  EXPECT_EQ(run("(@ fm)"), "error: too few arguments specified");
  EXPECT_EQ(table("fm")->size(), 0u);
}

TEST_F(HashTableTest, TheTestDecidesWhichKeysAreOne) {
  value(
      "(defvar te (make-hash-table)) (defvar tq (make-hash-table :test #'equal?))"
      "(@ te (make-string \"a\") :access-to-bind 1) (@ te (make-string \"a\") :access-to-bind 2)"
      "(@ tq (make-string \"a\") :access-to-bind 1) (@ tq (make-string \"a\") :access-to-bind 2)"
      "(@ te (list 1 2) :access-to-bind 3) (@ tq (list 1 2) :access-to-bind 4)");
  // Two separately made strings are two keys under eq?, which with the list makes three. Under
  // equal? they are one key, so the second bind replaced the first value and the list is the
  // second key.
  EXPECT_EQ(table("te")->size(), 3u);
  EXPECT_EQ(table("tq")->size(), 2u);
  EXPECT_EQ(run("(list (@ te (list 1 2)) (@ tq (list 1 2)) (@ tq (make-string \"a\")))"),
            "(nil 4 2)");
  // Floats and symbols match by value even in an eq? table, so writing 1.5 again finds the entry.
  EXPECT_EQ(run("(@ te 1.5 :access-to-bind 'x) (list (@ te 1.5) (@ te 'sym :access-to-bind 'y) (@ te 'sym))"),
            "(x y y)");
}

TEST_F(HashTableTest, CollidingKeysShareARunInOrderAdded) {
  QoSmartPointer<HashTable> t(new HashTable(0));
  std::vector<std::vector<long long> > runs = runs_of(*t, 3);
  ASSERT_FALSE(runs.empty());
  // Three keys with one hash: the hash alone cannot tell them apart, so a lookup has to compare
  // the keys themselves.
  std::vector<long long> keys(runs[0].begin(), runs[0].begin() + 3);
  for (long long k : keys) *t->addr(num(k), true, nullptr) = num(k * 10);
  ASSERT_EQ(t->size(), 3u);
  for (long long k : keys) {
    bool found = false;
    qo_element_t* v = t->addr(num(k), false, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(v->integer(), k * 10);
  }
  EXPECT_TRUE(t->maphash(qo_element_t().sysfunc(visit), &ev).nullp());
  ASSERT_EQ(visits.seen.size(), 3u);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(visits.seen[i], std::to_string(keys[i]) + " " + std::to_string(keys[i] * 10));
}

// Many keys of few 16-bit hashes: every key is found with its own value, a
// key never added is not, and the walk goes by ascending hash and, within a
// hash, in the order the keys were added.
TEST_F(HashTableTest, ALargeTableFindsEveryKeyAndWalksInOrder) {
  for (int test : {0, 1}) {
    QoSmartPointer<HashTable> t(new HashTable(test));
    std::vector<long long> keys;
    // Gives -1, 7, -7, 21 and so on: odd i yields positive multiples of 7, even i negative
    // numbers, and no key comes twice. With 120000 keys for at most 65536 hashes, many must share
    // one.
    for (long long i = 0; i < 120000; ++i) keys.push_back(i % 2 ? 7 * i : -3 * i - 1);
    for (long long k : keys) *t->addr(num(k), true, nullptr) = num(k + 1);
    ASSERT_EQ(t->size(), keys.size());
    for (long long k : keys) {
      bool found = false;
      qo_element_t* v = t->addr(num(k), false, &found);
      ASSERT_TRUE(found && v->integer() == k + 1) << k;
    }
    // None of these was added: 2 is no multiple of 7, 14 would need the even i = 2, -3 is not of
    // the form -3i - 1, and the last lies just past the loop's range.
    for (long long k : {2LL, 14LL, -3LL, 7 * 120001LL}) {
      // Starts as true so that the lookup has to write false itself.
      bool found = true;
      EXPECT_EQ(t->addr(num(k), false, &found), nullptr) << k;
      EXPECT_FALSE(found);
    }
    EXPECT_EQ(t->size(), keys.size()) << "looking adds nothing";

    // Sorting by hash alone with a stable sort keeps keys of equal hash in the order they were
    // added, which is exactly the expected order of the walk.
    std::stable_sort(keys.begin(), keys.end(), [&t](long long a, long long b) {
      return t->compute_hashval(num(a)) < t->compute_hashval(num(b));
    });
    visits = visits_t();
    EXPECT_TRUE(t->maphash(qo_element_t().sysfunc(visit), &ev).nullp());
    ASSERT_EQ(visits.seen.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
      ASSERT_EQ(visits.seen[i], std::to_string(keys[i]) + " " + std::to_string(keys[i] + 1)) << i;
  }
}

// Every kind of key is found by whatever the table's test takes for the same
// key, and by nothing else.
TEST_F(HashTableTest, EachKindOfKeyIsFoundByItsTest) {
  // Held in variables so that some rows can look up the very object that was stored, and others a
  // separately made one.
  qo_element_t text = value("(make-string \"a\")"), list = value("(list 1 'k)");
  double nan = std::nan("");
  // The two flags differ only for strings and lists made separately with equal contents, which
  // equal? alone finds. NaN and the built-in function are not found even by themselves, while 0.0
  // and -0.0 count as one key.
  struct {
    qo_element_t stored;
    qo_element_t looked;
    bool eq_finds;
    bool equal_finds;
  } const cases[] = {
      {num(5), num(5), true, true},
      {num(-5), num(5), false, false},
      {num(1), qo_element_t().floatnum(1.0), false, false},
      {qo_element_t().floatnum(0.0), qo_element_t().floatnum(-0.0), true, true},
      {qo_element_t().floatnum(nan), qo_element_t().floatnum(nan), false, false},
      {qo_element_t().scheme_char('a'), qo_element_t().scheme_char('a'), true, true},
      {qo_element_t().scheme_char('a'), num('a'), false, false},
      {qo_element_t().symbol(name_of("k")), qo_element_t().symbol(name_of("k")), true, true},
      {qo_element_t().symbol(name_of("k")), qo_element_t().keyword(name_of(":k")), false, false},
      {qo_element_t(), qo_element_t(), true, true},
      {qo_element_t().t(), qo_element_t().t(), true, true},
      {qo_element_t().f(), qo_element_t(), false, false},
      {text, text, true, true},
      {text, value("(make-string \"a\")"), false, true},
      {list, value("(list 1 'k)"), false, true},
      {list, value("(list 1 'j)"), false, false},
      {qo_element_t().sysfunc(visit), qo_element_t().sysfunc(visit), false, false},
  };
  for (int test : {0, 1}) {
    for (auto const& c : cases) {
      QoSmartPointer<HashTable> t(new HashTable(test));
      *t->addr(c.stored, true, nullptr) = num(1);
      bool found = false;
      t->addr(c.looked, false, &found);
      EXPECT_EQ(found, test ? c.equal_finds : c.eq_finds)
          << c.stored.show(false) << " " << c.looked.show(false) << " test " << test;
      // Adding the looked-up key must agree with the lookup: a key that was found reuses its
      // entry, and one that was not makes a second.
      t->addr(c.looked, true, nullptr);
      EXPECT_EQ(t->size(), found ? 1u : 2u);
    }
  }
}

// An equal? table asks a class instance stored as a key whether it equals a
// plain key of the same hash, as equal? itself does.
TEST_F(HashTableTest, AnEqualTableAsksAStoredInstanceAboutPlainKeys) {
  // The key 5 is never stored: looking it up reaches the instance, whose __equal__ accepts 5. The
  // plain key 4 still finds its own entry, and 6 finds none.
  EXPECT_EQ(run("(define-class W :method __equal__ __hash__)"
                "(define-member W __equal__ (lambda (self other) (eq? other 5)))"
                "(define-member W __hash__ (lambda (self) [(_sys::hash_for_equal 5) - 1]))"
                "(defvar ci (make-hash-table :test #'equal?))"
                "(@ ci 4 :access-to-bind 'four)"
                "(@ ci (make-instance 'W) :access-to-bind 'w)"
                "(list (values::list (@ ci 5)) (@ ci 4) (values::list (@ ci 6)))"),
            "((w #t) four (nil nil))");
  EXPECT_EQ(run("(list (equal? (list (make-instance 'W) 1) (list 5 1))"
                "      (equal? (list 5 1) (list (make-instance 'W) 1)))"),
            "(#t #t)")
      << "lists ask an instance in first place too";
  EXPECT_EQ(run("(defvar cj (make-hash-table)) (@ cj (make-instance 'W) :access-to-bind 'w)"
                "(values::list (@ cj 5))"),
            "(nil nil)")
      << "an eq? table asks no instance";
}

// Circular lists as keys: an equal? table finds one by its shape, an eq? table
// by its identity, and neither walks round for ever.
TEST_F(HashTableTest, CircularListsAreKeys) {
  // Both lists are made circular with the same elements but are separate objects. The equal? table
  // therefore finds its entry through either, though not through the finite list (1 2), and the
  // eq? table only through c1.
  EXPECT_EQ(run("(defvar cq (make-hash-table :test #'equal?)) (defvar ce (make-hash-table))"
                "(defvar c1 (list 1 2)) (cat c1 c1) (defvar c2 (list 1 2)) (cat c2 c2)"
                "(@ cq c1 :access-to-bind 'q) (@ ce c1 :access-to-bind 'e)"
                "(list (@ cq c1) (@ cq c2) (@ cq (list 1 2)) (@ ce c1) (@ ce c2))"),
            "(q q nil e nil)");
}

TEST_F(HashTableTest, MaphashWalksByHashAndVisitsLaterAdditionsOnly) {
  value("(defvar mw (make-hash-table))");
  HashTable* h = table("mw");
  // Five keys of increasing hash: the walk starts with keys[1] and keys[3]
  // in the table and, at keys[3], adds keys[0] (before it: not visited),
  // keys[4] (after it: visited) and a key of the same hash as keys[3]
  // (after it in its run: visited).
  std::vector<std::vector<long long> > runs = runs_of(*h, 2);
  // Runs of at least two keys are asked for because the fourth run must supply a second key of the
  // same hash.
  ASSERT_GE(runs.size(), 5u);
  std::vector<long long> keys;
  for (int i = 0; i < 5; ++i) keys.push_back(runs[i][0]);
  long long same = runs[3][1];
  *h->addr(num(keys[3]), true, nullptr) = num(3);
  *h->addr(num(keys[1]), true, nullptr) = num(1);
  visits.table = h;
  // Call 2 is the one for keys[3]: although it was added first, keys[1] has the lower hash and is
  // visited before it.
  visits.add_at = 2;
  visits.added = {keys[0], keys[4], same};
  EXPECT_EQ(run("(maphash #'visit mw)"), "nil");
  // Keys added during the walk carry their negated key as value, as visit stores it, so the
  // expected text also shows which entries came in late.
  std::vector<std::string> expected = {
      std::to_string(keys[1]) + " 1", std::to_string(keys[3]) + " 3",
      std::to_string(same) + " " + std::to_string(-same),
      std::to_string(keys[4]) + " " + std::to_string(-keys[4])};
  EXPECT_EQ(visits.seen, expected);
  // Two keys from the start and three added: keys[0] is in the table although the walk had already
  // gone past its place.
  EXPECT_EQ(h->size(), 5u);

  // The reset also turns add_at off, so this walk changes nothing.
  visits = visits_t();
  visits.fail_at = 2;
  EXPECT_EQ(run("(maphash #'visit mw)"), "error: visit failed");
  EXPECT_EQ(visits.seen.size(), 2u) << "the walk stops at the failure";

  visits = visits_t();
  EXPECT_EQ(run("(maphash #'visit (make-hash-table))"), "nil");
  EXPECT_TRUE(visits.seen.empty());
}

TEST_F(HashTableTest, AnAddressIsAWritablePlaceOwnedByTheTable) {
  value("(defvar ad (make-hash-table)) (@ ad 'k :access-to-bind 1)");
  HashTable* h = table("ad");
  // Taken before any address exists, so that the references held by the pointers can be counted.
  unsigned before = h->get_refcount();
  qo_element_t p = value("(defvar adp (@ ad 'k :access-to-address)) adp");
  ASSERT_TRUE(p.is_pointer());
  EXPECT_TRUE(p.elem_type_attr.is_writable_pointer);
  EXPECT_EQ(p.pointer().dynamic, h);
  // The pointer aims at the entry's own value slot, which is why a write through it shows up in
  // the table.
  EXPECT_EQ(p.pointer().addr, h->addr(qo_element_t().symbol(name_of("k")), false, nullptr));
  EXPECT_EQ(h->get_refcount(), before + 2) << "the variable's pointer and this copy";
  // The write of 9 through the pointer is read back by an ordinary lookup, and applying + with 1
  // then gives 10.
  EXPECT_EQ(run("(pref adp :access-to-bind 9) (list (@ ad 'k) (pref adp :access-to-apply #'+ 1))"),
            "(9 10)");
  EXPECT_EQ(run("(@ ad 'new :access-to-address) (values::list (@ ad 'new))"), "(nil #t)")
      << "an address makes the entry";
}

TEST_F(HashTableTest, Equality) {
  // ea and eb use different tests and hold separately made lists, yet are equal because the
  // contents count and the test does not. ec differs from ea only in its value, (2) against (1).
  value(
      "(defvar ea (make-hash-table)) (defvar eb (make-hash-table :test #'equal?))"
      "(defvar ec (make-hash-table))"
      "(@ ea 'k :access-to-bind (list 1)) (@ eb 'k :access-to-bind (list 1))"
      "(@ ec 'k :access-to-bind (list 2))");
  struct {
    char const* form;
    char const* expected;
  } const cases[] = {
      {"(equal? ea ea)", "#t"},
      {"(equal? (make-hash-table) (make-hash-table :test #'equal?))", "#t"},
      {"(equal? ea eb)", "#t"},
      {"(equal? ea ec)", "#f"},
      {"(equal? ea (make-hash-table))", "#f"},
      {"(equal? ea (list 1))", "#f"},
      {"(eq? (make-hash-table) (make-hash-table))", "#f"},
  };
  for (auto const& c : cases) EXPECT_EQ(run(c.form), c.expected) << c.form;
}

TEST_F(HashTableTest, TablesThatHoldThemselvesCompareAndHash) {
  value(
      "(defvar sh1 (make-hash-table)) (defvar sh2 (make-hash-table))"
      "(@ sh1 'k :access-to-bind sh1) (@ sh2 'k :access-to-bind sh2)"
      "(defvar sm1 (make-hash-table)) (defvar sm2 (make-hash-table))"
      "(@ sm1 'k :access-to-bind sm2) (@ sm2 'k :access-to-bind sm1)"
      "(defvar sd1 (make-hash-table)) (defvar sd2 (make-hash-table))"
      "(@ sd1 'k :access-to-bind sd1) (@ sd1 'j :access-to-bind 1)"
      "(@ sd2 'k :access-to-bind sd2) (@ sd2 'j :access-to-bind 2)");
  // The first three pairs look the same however far they are followed, even a table holding itself
  // against one of a mutual pair. The last pair holds itself too, but differs under j, so the
  // cycle must not hide the difference.
  EXPECT_EQ(run("(list (equal? sh1 sh2) (equal? sm1 sm2) (equal? sh1 sm1) (equal? sd1 sd2))"),
            "(#t #t #t #f)");
  // Equal tables must hash alike, or the lookup of sh2 below would miss the entry stored under
  // sh1.
  EXPECT_EQ(table("sh1")->hashval(7), table("sh2")->hashval(7));
  // A table is a key of an equal? table by its contents.
  EXPECT_EQ(run("(defvar sq (make-hash-table :test #'equal?)) (@ sq sh1 :access-to-bind 'found)"
                "(@ sq sh2)"),
            "found");
}

TEST_F(HashTableTest, PrintsItsAddress) {
  qo_element_t v = value("(make-hash-table)");
  char expected[64];
  // The expected text is made with the same %p form from the object's address, since the address
  // differs from run to run.
  std::snprintf(expected, sizeof expected, "##(HASH-TABLE @%p)",
                static_cast<void*>(v.get_dynamic()));
  EXPECT_EQ(v.show(false), expected);
  EXPECT_EQ(v.show(true), expected);
}

TEST_F(HashTableTest, OutOfMemoryIsAnErrorAndChangesNothing) {
  value("(defvar oq (make-hash-table :test #'equal?))");
  HashTable* q = table("oq");
  qo_element_t key = obj(new unhashable_t);
  // Laid out as index takes them: the table itself, the key, the mode and the value to bind.
  qo_element_t args[] = {value("oq"), key, qo_element_t().keyword(KEY_ACCESS_TO_BIND), num(1)};
  // A direct call leaves the error pending in the evaluator, where its message can be read.
  EXPECT_TRUE(q->index(4, args, &ev).is_none());
  EXPECT_EQ(ev.interruption.error_msg, "out of memory");
  // Takes the pending error away; TearDown expects no interruption to be left.
  ev.capture_interruption();
  EXPECT_EQ(q->size(), 0u);
}

TEST_F(HashTableTest, ReleasingAChainOfTablesDoesNotRecurse) {
  qotest::run_with_stack(256 * 1024, [] {
    qo_element_t head = obj(new HashTable(0));
    HashTable* last = static_cast<HashTable*>(head.get_dynamic());
    for (int i = 0; i < 100000; ++i) {
      // Each table is stored twice in the one before it, under 0 and under 1, so it may be freed
      // only when both references are gone.
      HashTable* next = new HashTable(0);
      *last->addr(num(0), true, nullptr) = obj(next);
      *last->addr(num(1), true, nullptr) = obj(next);
      last = next;
    }
    // Counted after the chain is built: the first table and 100000 more, hence 100001 fewer once
    // head lets go.
    size_t live = GCAdmin.size();
    head.nil();
    // No collection runs here, so the reference counts alone must free the chain, and within 256
    // KB of stack.
    EXPECT_EQ(GCAdmin.size(), live - 100001);
  });
}

TEST_F(HashTableTest, TheCollectorFreesCyclesOfTablesOnce) {
  int deleted = qotest::probe_t::deleted;
  size_t live = GCAdmin.size();
  {
    // The tables refer to each other through both keys and values, and the probes sit once as a
    // value and once as a key, so the collector must follow both sides of an entry.
    qo_element_t a = obj(new HashTable(0)), b = obj(new HashTable(1));
    HashTable* ta = static_cast<HashTable*>(a.get_dynamic());
    HashTable* tb = static_cast<HashTable*>(b.get_dynamic());
    *ta->addr(b, true, nullptr) = b;
    *tb->addr(a, true, nullptr) = obj(new qotest::probe_t);
    *tb->addr(obj(new qotest::probe_t), true, nullptr) = a;
  }
  // Two tables and two probes outlive their variables, because the tables still refer to each
  // other.
  EXPECT_EQ(GCAdmin.size(), live + 4) << "the cycle keeps itself";
  Qo::gc();
  EXPECT_EQ(GCAdmin.size(), live);
  // Exactly two deletions: each probe goes once, though the table holding them is part of a cycle.
  EXPECT_EQ(qotest::probe_t::deleted, deleted + 2);

  // The other half of the check: a table that a variable still reaches must come through a
  // collection with its contents.
  value("(defvar kept (make-hash-table)) (@ kept 'k :access-to-bind (list 1 2))");
  Qo::gc();
  EXPECT_EQ(run("(@ kept 'k)"), "(1 2)") << "a reachable table and its values survive";
}

}  // namespace
