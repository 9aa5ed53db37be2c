/*
 * Checks scope objects, which hold an ordered run of names with variable cells and a permeable
 * flag, in two settings. As plain values they are read, printed, compared, hashed and collected,
 * including objects that contain themselves. Within an environment, make_scope_object gathers the
 * visible locals into such an object and add_scope turns its entries back into local records. Both
 * can either share the cells or copy them, and the tests tell the two apart by comparing cell
 * addresses or by changing one side.
 */
#include "qo/scope_object.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "forms_test_support.h"
#include "test_support.h"

using qotest::name_of;
using qotest::num;
using qotest::obj;
using qotest::read_one;

namespace {

using varinfo_t = qo_scope_object_t::varinfo_t;

// Answers null for a value that is not dynamic or is another kind of object. The pointer is
// borrowed and good only while something still holds the object.
qo_scope_object_t* scope_in(qo_element_t const& v) {
  return v.get_dynamic() ? dynamic_cast<qo_scope_object_t*>(v.get_dynamic()) : nullptr;
}

// name=value, with "+" before a permeable entry.
std::string entries_of(qo_scope_object_t* s) {
  std::string text;
  for (varinfo_t& e : s->entries)
    text += std::string(text.empty() ? "" : " ") + (e.permeable ? "+" : "") + e.sym + "=" +
            e.var->get().show(false);
  return text;
}

TEST(ScopeObject, PrintsAndReadsBack) {
  qo_element_t s = read_one("##{SCOPE (x . 1)PERMEABLE(y . 2)}");
  ASSERT_NE(scope_in(s), nullptr);
  EXPECT_EQ(entries_of(scope_in(s)), "x=1 +y=2");
  // The short form names only the type; the full form shows the entries and can be read back into
  // an object that prints the same.
  EXPECT_EQ(s.show(false), "##(SCOPE)");
  EXPECT_EQ(s.show(true), "##{SCOPE (x . 1)PERMEABLE(y . 2)}");
  EXPECT_EQ(read_one(s.show(true)).show(true), s.show(true));
  EXPECT_EQ(obj(new qo_scope_object_t).show(true), "##{SCOPE }");
  // A list as value follows the dot in print, but (l 1 (2)) and (l . (1 (2))) are the same pair,
  // so the text changes while the value does not.
  EXPECT_EQ(read_one("##{SCOPE (s . \"a\")(l 1 (2))}").show(true),
            "##{SCOPE (s . \"a\")(l . (1 (2)))}");
  EXPECT_STREQ(scope_in(s)->type_of(0), "dynamic");
  EXPECT_EQ(s.type_cons().show(false), "(dynamic object)");
}

// A repeated mark counts once, a mark with no pair after it is dropped, and a repeated name keeps
// both entries. In (x 1) the value is the rest of the pair, the list (1). A bare symbol, a number
// as name or a bare number makes the read fail.
TEST(ScopeObject, TheDecoderTakesPairsAndMarks) {
  struct {
    char const* text;
    char const* entries;  // null: the decoder refuses, a syntax error
  } const cases[] = {
      {"##{SCOPE}", ""},
      {"##{SCOPE (x 1)}", "x=(1)"},
      {"##{SCOPE PERMEABLE PERMEABLE (x . 1)}", "+x=1"},
      {"##{SCOPE (x . 1) PERMEABLE}", "x=1"},
      {"##{SCOPE (x . 1)(x . 2)}", "x=1 x=2"},
      {"##{SCOPE x}", nullptr},
      {"##{SCOPE (1 . 2)}", nullptr},
      {"##{SCOPE (x . 1) 5}", nullptr},
  };
  for (auto const& c : cases) {
    std::istringstream in(c.text);
    QoParser reader(&in, nullptr);
    qo_element_t v;
    bool read = reader.read(v);
    if (!c.entries) {
      EXPECT_FALSE(read) << c.text << " gave " << v.show(true);
    } else {
      // The assertion leaves the test when no scope object came back, before entries_of would
      // follow a null pointer.
      ASSERT_NE(scope_in(v), nullptr) << c.text;
      EXPECT_EQ(entries_of(scope_in(v)), c.entries) << c.text;
    }
  }
}

TEST(ScopeObject, EqualityAndHashFollowNamesFlagsAndValues) {
  qo_element_t a = read_one("##{SCOPE (x . (1 2))PERMEABLE(y . \"s\")}");
  qo_element_t b = read_one("##{SCOPE (x . (1 2))PERMEABLE(y . \"s\")}");
  EXPECT_TRUE(a.equal(b));
  EXPECT_EQ(a.hashval_for_equal(5), b.hashval_for_equal(5)) << "equal objects hash alike";
  // The hash for eq goes by identity, so two equal but separate objects differ in it.
  EXPECT_NE(a.hashval_for_eq(5), b.hashval_for_eq(5));
  EXPECT_NE(a.hashval_for_equal(5),
            read_one("##{SCOPE (x . (1 3))PERMEABLE(y . \"s\")}").hashval_for_equal(5));
  EXPECT_EQ(obj(new qo_scope_object_t).hashval_for_equal(5),
            obj(new qo_scope_object_t).hashval_for_equal(5));
  // In turn these differ from a in a value, a flag, the order of entries, the number of entries
  // and a name.
  for (char const* other :
       {"##{SCOPE (x . (1 3))PERMEABLE(y . \"s\")}", "##{SCOPE (x . (1 2))(y . \"s\")}",
        "##{SCOPE PERMEABLE(y . \"s\")(x . (1 2))}", "##{SCOPE (x . (1 2))}",
        "##{SCOPE (z . (1 2))PERMEABLE(y . \"s\")}"})
    EXPECT_FALSE(a.equal(read_one(other))) << other;
  EXPECT_FALSE(a.equal(num(1)));
  EXPECT_FALSE(a.equal(qotest::list_of({num(1)})));
  EXPECT_FALSE(scope_in(a)->equal(nullptr));
  // Equality looks at what the cells hold now, so changing a cell after reading the object changes
  // the answer.
  scope_in(b)->entries.front().var->set(num(3));
  EXPECT_FALSE(a.equal(b)) << "a changed value";
}

// A scope object whose variable holds the object itself.
qo_element_t self_holding() {
  qo_element_t s = read_one("##{SCOPE (x . nil)}");
  // Text cannot refer to the object being read, so x starts as nil and its cell is filled
  // afterwards. The object then holds a reference to itself through the cell.
  scope_in(s)->entries.front().var->set(s);
  return s;
}

TEST(ScopeObject, OneThatHoldsItselfStopsAtTheDepthGuard) {
  // The recursion has to end at the guard before this limited stack of 1 MiB is used up.
  qotest::run_with_stack(1024 * 1024, [] {
    qo_element_t a = self_holding();
    qo_element_t b = self_holding();
    std::string text = a.show(true);
    // One level prints as 14 characters, so the first 28 show two nested levels.
    EXPECT_EQ(text.substr(0, 28), "##{SCOPE (x . ##{SCOPE (x . ");
    EXPECT_NE(text.find("..."), std::string::npos);
    EXPECT_EQ(a.show(false), "##(SCOPE)");
    EXPECT_TRUE(a.equal(a));
    EXPECT_FALSE(a.equal(b)) << "answered at the guard";
    EXPECT_EQ(a.hashval_for_equal(1), b.hashval_for_equal(1));
    // Each object is kept alive by its own cell, so dropping a and b would not free them; emptying
    // the cells breaks both cycles.
    for (qo_element_t* s : {&a, &b}) scope_in(*s)->entries.front().var->set(qo_element_t());
  });
}

TEST(ScopeObject, ItsCellsLiveAsLongAsSomeoneHoldsThem) {
  // The counter is shared by all probes, so it starts again from zero here.
  qotest::probe_t::deleted = 0;
  QoSmartGuardedPointer<qo_var_t> kept(new qo_var_t(obj(new qotest::probe_t)));
  {
    qo_element_t s = obj(new qo_scope_object_t);
    // The cell of a has no other holder and goes with the object, while the cell of b is also held
    // by kept and survives.
    scope_in(s)->entries.emplace_back(name_of("a"), new qo_var_t(obj(new qotest::probe_t)), false);
    scope_in(s)->entries.emplace_back(name_of("b"), kept, true);
  }
  EXPECT_EQ(qotest::probe_t::deleted, 1) << "the cell only it held went with it";
  EXPECT_EQ(kept->get_refcount(), 1u);
  EXPECT_TRUE(kept->get().is_dynamic());

  // Collecting first keeps garbage from earlier work out of the baseline count.
  GCAdmin.gc_start();
  size_t before = GCAdmin.size();
  { qo_element_t s = self_holding(); }
  GCAdmin.gc_start();
  EXPECT_EQ(GCAdmin.size(), before) << "a cycle through a cell is collected";
}

// ---- saving and importing the locals of an environment

struct ScopeEnvironment : qotest::FormsTest {};

TEST_F(ScopeEnvironment, SavingTakesTheVisibleLocalsInnermostFirst) {
  int level = locals({{"a", num(1)}, {"b", num(2)}});
  env->localdef_begin();
  // The blinded record is the barrier: the walk outwards from the innermost local stops here and
  // never reaches a and b.
  env->create_null_var()->blind();
  env->localdef_end();
  locals({{"c", num(3)}, {"d", num(4)}});
  env->localdef_begin();
  env->create_local_var(name_of("c"), nullptr, true)->set(num(5));
  // A null record that is not blinded neither ends the walk nor shows up among the entries.
  env->create_null_var();
  env->localdef_end();
  // With true the entries share the cells of the environment, so the last entry and the local d
  // are one and the same cell.
  QoSmartPointer<qo_scope_object_t> shared(env->make_scope_object(true));
  EXPECT_EQ(entries_of(shared), "+c=5 d=4") << "the barrier hides a and b; c once, the inner";
  EXPECT_EQ(static_cast<qo_var_t*>(shared->entries.back().var),
            env->fetch_local_var(name_of("d"), nullptr, nullptr));
  EXPECT_TRUE(shared->entries.back().var->_import);
  // With false the cells are copied, and a listed name is left out altogether: excluding c drops
  // the inner 5 without letting the outer 3 through.
  QoSmartPointer<qo_scope_object_t> copied(env->make_scope_object(false, {name_of("c")}));
  EXPECT_EQ(entries_of(copied), "d=4");
  copied->entries.front().var->set(num(9));
  EXPECT_EQ(env->fetch_local_var(name_of("d"), nullptr, nullptr)->get().show(false), "4");
  env->reduce(level);
  EXPECT_EQ(shared->entries.back().var->get().show(false), "4")
      << "a saved cell outlives its frame";
}

TEST_F(ScopeEnvironment, ImportingMakesAnOpenerAndOneRecordPerName) {
  qo_element_t s = read_one("##{SCOPE (x . 1)PERMEABLE(y . 2)(x . 3)}");
  int level = env->add_scope(scope_in(s), false);
  // The opener sits at level, x at level + 1 and y at level + 2. The second x is skipped, so the
  // first entry of a name wins.
  EXPECT_EQ(env->get_current_lexical_level(), level + 3) << "the opener, x once, y";
  EXPECT_EQ(env->dynamic_local_scope_depths.front(), 2);
  EXPECT_FALSE(env->lexical_vars[level].dynamic_local_scope)
      << "only a fix-time placeholder is corrected for";
  qo_var_t* x = env->fetch_local_var(name_of("x"), nullptr, nullptr);
  // With false the local record uses the object's own cell; with true, further down, it gets a new
  // cell with the same value.
  EXPECT_EQ(x, static_cast<qo_var_t*>(scope_in(s)->entries.front().var));
  EXPECT_TRUE(env->lexical_vars[level + 2].permeable);
  // An import leaves both local records and a scope depth behind, so undoing it takes both calls.
  env->reduce(level);
  env->pop_dynamic_local_scope_depth();
  level = env->add_scope(scope_in(s), true);
  x = env->fetch_local_var(name_of("x"), nullptr, nullptr);
  EXPECT_NE(x, static_cast<qo_var_t*>(scope_in(s)->entries.front().var));
  EXPECT_EQ(x->get().show(false), "1");
  env->reduce(level);
  env->pop_dynamic_local_scope_depth();
}

}  // namespace
