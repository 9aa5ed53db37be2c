// The array object: index rules, its elements as places, pointers into it,
// equality and hashing, and its release and collection.
#include "qo/array.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qo/accessor.h"
#include "qo/eval.h"
#include "qo/gc.h"
#include "qo/qo.h"
#include "qo/symbol.h"
#include "test_support.h"

namespace {

using qotest::num;
using qotest::obj;
using qotest::probe_t;
using args_t = std::vector<qo_element_t>;

qo_element_t key_bind() { return qo_element_t().keyword(KEY_ACCESS_TO_BIND); }
qo_element_t key_apply() { return qo_element_t().keyword(KEY_ACCESS_TO_APPLY); }
qo_element_t key_address() { return qo_element_t().keyword(KEY_ACCESS_TO_ADDRESS); }

// Its first argument minus its second: shows the argument order.
qo_element_t t_array_sub(int, qo_element_t* argv, QoEvaluatorBase*, bool) {
  // In apply mode the stored element comes first: with 10 stored and 3 passed this gives 7, where
  // swapped arguments would give -7.
  return num(argv[0].integer() - argv[1].integer());
}

qo_element_t t_array_fail(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->return_error("failed");
}

struct ArrayTest : ::testing::Test {
  QoEvaluatorBase ev;

  // This also runs after tests that provoke errors, so a failing call that leaves a value on the
  // evaluator's stack is caught here.
  void TearDown() override { EXPECT_EQ(ev.stack.size(), 0); }

  // An array of n elements, each its own element number.
  static qo_element_t numbered(int n) {
    qo_array_t* a = new qo_array_t(n);
    for (int i = 0; i < n; ++i) a->at(i) = num(i);
    return obj(a);
  }
  // The raw pointer counts nothing, so v or another holder must keep the array alive while it is
  // used.
  static qo_array_t* array(qo_element_t const& v) { return qo_get_array(v); }
  static void rule(qo_element_t const& a, std::vector<long long> v) {
    // The first value is the base and the rest are one multiplier per index, hence the size less
    // one as the number of dimensions. {0, 3, 1} is a two-index rule that sends (1, 2) to 0 + 3 *
    // 1 + 1 * 2 = 5.
    array(a)->define_index_rule(static_cast<int>(v.size()) - 1, v.data());
  }
  // (@ a args...): the printed answer, or "error: " and the message.
  std::string at(qo_element_t const& a, args_t args) {
    // index() expects the array itself as its first argument; args is a copy, so the caller's list
    // stays as it was.
    args.insert(args.begin(), a);
    qo_element_t r = a.index(static_cast<int>(args.size()), args.data(), &ev);
    // A none result stands for failure; the message is then read from the evaluator once the
    // interruption has been captured.
    if (r.is_not_none()) return r.show(false);
    ev.capture_interruption();
    return "error: " + ev.interruption.error_msg;
  }
  std::string pref(qo_element_t const& p, args_t args) {
    qo_pointer_t at = p.pointer();
    // Unlike index(), pref() gets no leading operand: the address and the writable flag travel
    // separately, and an empty argument list is a plain read.
    qo_element_t r = at.dynamic->pref(at.addr, p.elem_type_attr.is_writable_pointer,
                                      static_cast<int>(args.size()), args.data(), &ev);
    if (r.is_not_none()) return r.show(false);
    ev.capture_interruption();
    return "error: " + ev.interruption.error_msg;
  }
};

TEST_F(ArrayTest, ANewArrayHoldsNilsAndNoRule) {
  qo_element_t a = obj(new qo_array_t(3));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(array(a)->at(i).nullp());
  EXPECT_EQ(at(a, {num(0)}), "error: no indexing rule for 1D-array defined");
  EXPECT_EQ(at(a, {num(0), num(0), num(0)}), "error: no indexing rule for 3D-array defined");
  EXPECT_EQ(a.show(false), "##(DynamicObject)");
  EXPECT_EQ(obj(new qo_array_t(0)).show(false), "##(DynamicObject)");
}

TEST_F(ArrayTest, RulesMapIndexesToElements) {
  qo_element_t a = numbered(6);
  rule(a, {0, 1});
  // Six elements seen as two rows of three. The refusal names the computed element number, not the
  // indexes: (2, 0) gives 3 * 2 + 0 = 6. The index 4294967296 is 2^32, which would pass as 0 if it
  // were cut to 32 bits.
  rule(a, {0, 3, 1});
  struct {
    args_t indexes;
    char const* expected;
  } const before[] = {
      {{num(2)}, "2"},
      {{num(6)}, "error: wrong index 6: out of array"},
      {{num(-1)}, "error: wrong index -1: out of array"},
      {{num(4294967296)}, "error: wrong index 4294967296: out of array"},
      {{num(1), num(2)}, "5"},
      {{num(2), num(0)}, "error: wrong index 6: out of array"},
  };
  for (auto const& c : before) EXPECT_EQ(at(a, c.indexes), c.expected) << c.expected;

  // Redefining the one-index rule leaves the two-index rule as it was.
  rule(a, {5, -1});
  EXPECT_EQ(at(a, {num(0)}), "5");
  EXPECT_EQ(at(a, {num(5)}), "0");
  EXPECT_EQ(at(a, {num(1), num(2)}), "5");

  // Element numbers wrap in 64 bits: 4 * 2^62 is 0.
  rule(a, {0, 1LL << 62});
  EXPECT_EQ(at(a, {num(4)}), "0");
  EXPECT_EQ(at(obj(new qo_array_t(0)), {num(0)}), "error: no indexing rule for 1D-array defined");
  qo_element_t empty = obj(new qo_array_t(0));
  rule(empty, {0, 1});
  EXPECT_EQ(at(empty, {num(0)}), "error: wrong index 0: out of array");
}

TEST_F(ArrayTest, IndexesAreLeadingIntegersUpToEight) {
  qo_element_t a = numbered(2);
  rule(a, {1, 0});
  // Nine values make an eight-index rule whose multipliers are all zero, so eight ones reach
  // element 0, while the one-index rule above sends any index to element 1. A ninth integer is not
  // counted as an index but read as the access mode, hence its different message.
  rule(a, {0, 0, 0, 0, 0, 0, 0, 0, 0});
  struct {
    args_t args;
    char const* expected;
  } const cases[] = {
      {{}, "error: too few arguments specified"},
      {{qo_element_t().floatnum(1.5)}, "error: illegal index"},
      {{key_bind(), num(1)}, "error: illegal index"},
      {{num(0), qo_element_t().floatnum(1.5)},
       "error: accessor-mode: 1.500000 is not an access keyword"},
      {{num(1), num(1), num(1), num(1), num(1), num(1), num(1), num(1)}, "0"},
      {{num(1), num(1), num(1), num(1), num(1), num(1), num(1), num(1), num(1)},
       "error: accessor-mode: 1 is not an access keyword"},
  };
  for (auto const& c : cases) EXPECT_EQ(at(a, c.args), c.expected) << c.expected;
}

TEST_F(ArrayTest, ElementsArePlaces) {
  qo_element_t a = numbered(3);
  rule(a, {0, 1});
  // These calls build on each other: bind stores 10, apply stores 10 - 3 = 7, and the two failures
  // that follow must leave the 7.
  EXPECT_EQ(at(a, {num(1), key_bind(), num(10)}), "10");
  EXPECT_EQ(at(a, {num(1), key_apply(), qo_element_t().sysfunc(t_array_sub), num(3)}), "7");
  EXPECT_EQ(at(a, {num(1), key_apply(), qo_element_t().sysfunc(t_array_fail)}), "error: failed");
  EXPECT_EQ(at(a, {num(1), key_bind()}), "error: :access-to-bind mode: too few arguments");
  EXPECT_EQ(array(a)->at(1).integer(), 7) << "a failed mode stores nothing";

  unsigned before = array(a)->get_refcount();
  args_t take = {a, num(2), key_address()};
  qo_element_t p = a.index(3, take.data(), &ev);
  // The list holds its own copy of a, which counts the array too, so it must go before the counts
  // are compared.
  take.clear();
  ASSERT_TRUE(p.is_pointer());
  EXPECT_TRUE(p.elem_type_attr.is_writable_pointer);
  EXPECT_EQ(p.pointer().addr, &array(a)->at(2));
  EXPECT_EQ(array(a)->get_refcount(), before + 1) << "a pointer counts its array";

  a.nil();  // the pointer alone keeps the array
  EXPECT_EQ(pref(p, {}), "2");
  EXPECT_EQ(pref(p, {key_bind(), num(9)}), "9");
  // Works on the 9 bound just before: 9 - 4 = 5, which the last read must still find after the
  // refused bind.
  EXPECT_EQ(pref(p, {key_apply(), qo_element_t().sysfunc(t_array_sub), num(4)}), "5");
  EXPECT_EQ(
      pref(qo_element_t().const_pointer(p.pointer().addr, p.pointer().dynamic), {key_bind(), num(1)}),
      "error: :access-to-bind mode: operand is read only");
  EXPECT_EQ(pref(p, {}), "5");
}

// An address that is no element of the array: past it, inside an element,
// or into an array with no elements.
TEST_F(ArrayTest, AForeignAddressIsAStalePointer) {
  qo_element_t a = numbered(2);
  qo_array_t* owner = array(a);
  char* first = reinterpret_cast<char*>(&owner->at(0));
  // One past the last element, within the first, one before the first, and null. The refusal has
  // to come from comparing addresses, since reading through these would be invalid.
  void* const addresses[] = {first + 2 * sizeof(qo_element_t), first + 8,
                             first - sizeof(qo_element_t), nullptr};
  for (void* addr : addresses)
    EXPECT_EQ(pref(qo_element_t().pointer(addr, owner, true), {}), "error: stale pointer") << addr;
  qo_element_t empty = obj(new qo_array_t(0));
  // The address is a real element of a, but it is checked against the array named as owner, which
  // has none.
  EXPECT_EQ(pref(qo_element_t().pointer(first, array(empty), true), {}), "error: stale pointer");
}

TEST_F(ArrayTest, EqualElementsMakeEqualArraysThatHashAlike) {
  qo_element_t a = numbered(3), b = numbered(3);
  rule(a, {0, 1});  // rules take no part
  // Two separate lists with the same contents, so equality and hash have to look into the elements
  // rather than compare addresses.
  array(a)->at(2) = qotest::list_of({num(1), num(2)});
  array(b)->at(2) = qotest::list_of({num(1), num(2)});
  EXPECT_TRUE(a.equal(b));
  EXPECT_EQ(a.hashval_for_equal(7), b.hashval_for_equal(7));
  EXPECT_TRUE(a.equal(a));

  array(b)->at(2) = num(2);
  EXPECT_FALSE(a.equal(b));
  EXPECT_FALSE(numbered(3).equal(numbered(2)));
  EXPECT_FALSE(numbered(1).equal(qotest::list_of({num(0)})));
}

TEST_F(ArrayTest, ItsTypeIsArray) {
  qo_element_t a = obj(new qo_array_t(1));
  EXPECT_EQ(a.type_cons().show(false), "(array dynamic object)");
  EXPECT_GT(array(numbered(10))->get_object_size(), array(numbered(2))->get_object_size());
}

TEST_F(ArrayTest, SetSharesOneValue) {
  qo_element_t a = obj(new qo_array_t(3));
  qo_element_t p = obj(new probe_t);
  EXPECT_EQ(array(a)->set(p), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(array(a)->at(i).get_dynamic(), p.get_dynamic());
  // One reference from p and one from each of the three elements.
  EXPECT_EQ(p.get_dynamic()->get_refcount(), 4u);
  // A value inside what only the array holds survives the store that
  // releases its holder.
  probe_t::deleted = 0;
  p.nil();
  array(a)->at(0) = qotest::list_of({obj(new probe_t)});
  // The argument refers into the list cell that element 0 alone holds. Storing into element 0
  // frees that cell, so set() must secure the value first. Overwriting elements 1 and 2 then drops
  // the last references to the first probe.
  array(a)->set(array(a)->at(0).get_cons()->part_car);
  EXPECT_EQ(probe_t::deleted, 1) << "the probe set first is gone";
  a.nil();
  EXPECT_EQ(probe_t::deleted, 2);
}

TEST(ArrayLife, DeepNestingReleasesAndCollectsInSmallStack) {
  Qo::gc();
  size_t before = GCAdmin.size();
  // 256 KiB over a million levels is about a quarter of a byte each, so the release cannot recurse
  // per level. It happens on this small stack because nested dies at the end of the function.
  qotest::run_with_stack(256 * 1024, [] {
    qo_element_t nested;
    for (int i = 0; i < 1000000; ++i) {
      qo_array_t* a = new qo_array_t(1);
      a->at(0) = nested;
      nested = obj(a);
    }
  });
  EXPECT_EQ(GCAdmin.size(), before);

  probe_t::deleted = 0;
  {
    qo_element_t a = obj(new qo_array_t(2));
    qo_get_array(a)->at(0) = a;  // holds itself
    qo_get_array(a)->at(1) = obj(new probe_t);
  }
  // The array's reference to itself keeps its count above zero, so it and the probe outlive the
  // block until the collector runs.
  EXPECT_EQ(GCAdmin.size(), before + 2);
  testing::internal::CaptureStdout();
  Qo::gc();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GCAdmin.size(), before);
  EXPECT_EQ(probe_t::deleted, 1);
}

}  // namespace
