/*
 * Drives the evaluator's Environment directly: tests open frames, create variables in them, look
 * these up and close the frames, checking both the answers and the arrays behind them. Local
 * records form a stack that searches walk from the newest to the oldest until they meet a barrier.
 * Frames, definition groups and scope depths are closed by calls of their own, or together by
 * `restore`. Global variables outlive an evaluator, so global names carry "envtest" to keep tests
 * out of each other's way.
 */
#include "qo/environ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qo/qo.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::num;
using qotest::obj;
using qotest::probe_t;
using Environment = QoEvaluatorBase::Environment;

namespace {

// Records are matched by symbol address and not by text, so names have to pass through here before
// they are compared or looked up.
char const* environ_sym(std::string const& text) { return qo_symbol_get(text.c_str()); }

// Each test gets its own evaluator. `env` refers into `ev` and must stay declared after it, as
// members are initialized in the order of declaration.
struct EnvironmentTest : ::testing::Test {
  QoEvaluatorBase ev;
  Environment& env = *ev.get_environ();

  // Puts an integer variable into the innermost frame. The returned pointer holds no reference, so
  // a test that needs the variable after its frame closes must take a smart pointer.
  qo_var_t* local(char const* name, long long value, bool permeable = false) {
    qo_var_t* var = env.create_local_var(environ_sym(name), nullptr, permeable);
    var->set(num(value));
    return var;
  }
  // Gives null both for a name that has no record and for one hidden behind a barrier.
  qo_var_t* find(char const* name) {
    return env.fetch_local_var(environ_sym(name), nullptr, nullptr);
  }
};

TEST_F(EnvironmentTest, RecordsKeepTheirFieldsAndAddressesWhileTheArrayGrows) {
  env.enter_closure(false, true);
  // Yields the record itself rather than its variable, so that its address can be compared once
  // the array has grown.
  Environment::lexical_var_t* first = env._create_local_var(environ_sym("g0"), nullptr, true);
  first->var->set(num(0));
  for (int i = 1; i < 300; ++i) {
    if (i % 100 == 0) env.enter_closure(false, true);  // new region levels on the way
    local(("g" + std::to_string(i)).c_str(), i, i % 3 == 0);
  }
  // Only 300 records were made, so the array also holds spare ones. The number in use is the
  // lexical level, not this size.
  ASSERT_GT(env.lexical_vars.size(), 300u);
  EXPECT_EQ(first, &env.lexical_vars[0]) << "records never move";
  for (int i = 0; i < 300; ++i) {
    // Variable i sits at index i, which also shows that opening a closure takes up no record of
    // its own.
    Environment::lexical_var_t const& r = env.lexical_vars[i];
    EXPECT_EQ(r.sym, environ_sym("g" + std::to_string(i)));
    EXPECT_EQ(r.var->get().integer(), i);
    EXPECT_EQ(r.permeable, i % 3 == 0);
    // Closures were opened at 100 and 200, so g250 for instance has level 250 / 100 = 2.
    EXPECT_EQ(r.region_level, i / 100);
    EXPECT_TRUE(r.visibility);
  }
  first->blind();  // a holder of an early record writes it after the growth
  EXPECT_EQ(find("g0"), nullptr);
  // g1 is newer than the blinded g0, so the search meets it before the barrier.
  EXPECT_NE(find("g1"), nullptr);
  // Three closures are open: the one at the top and those opened at 100 and 200.
  env.leave_closure();
  env.leave_closure();
  env.leave_closure();
  EXPECT_EQ(env.get_current_lexical_level(), 0);
}

TEST_F(EnvironmentTest, ReduceRecyclesOnlyVariablesNoOneHolds) {
  probe_t::deleted = 0;
  env.enter_closure(false, true);
  qo_var_t* x = local("x", 1);
  x->set(obj(new probe_t));
  QoSmartPointer<qo_var_t> captured = local("y", 2);  // as a closure holds it
  // Closing the frame drops its records. `x` has no other holder, so it is emptied and kept for
  // reuse, while `captured` keeps `y` out of the free list.
  env.leave_closure();
  EXPECT_EQ(probe_t::deleted, 1) << "x was cleared";
  ASSERT_EQ(env.free_vars.size(), 1u);
  EXPECT_EQ(env.free_vars.front(), x);
  EXPECT_EQ(captured->get().integer(), 2);
  // Only the smart pointer of the test is left, so the environment has given up its own reference.
  EXPECT_EQ(captured->get_refcount(), 1u);

  env.enter_closure(false, true);
  qo_var_t* z = env.create_local_var(environ_sym("z"), nullptr, false);
  EXPECT_EQ(z, x) << "the next local reuses the cleared variable";
  // A reused variable must not bring back the value of its earlier life.
  EXPECT_TRUE(z->get().nullp());
  EXPECT_TRUE(env.free_vars.empty());
  env.leave_closure();
}

TEST_F(EnvironmentTest, DynamicNamesLookAtLocalsFirst) {
  qo_var_t* global_star = env.create_global_var(environ_sym("*envtest-d"));
  qo_var_t* global_plain = env.create_global_var(environ_sym("envtest-p"));
  // Creating a global that exists gives the existing variable and no second one.
  EXPECT_EQ(env.create_global_var(environ_sym("envtest-p")), global_plain);
  EXPECT_TRUE(global_plain->get().nullp());
  EXPECT_EQ(env.fetch_dynamic_var(environ_sym("*envtest-d")), global_star);
  env.enter_closure(false, true);
  qo_var_t* local_star = local("*envtest-d", 2);
  qo_var_t* local_at = local("@envtest-a", 3);
  local("envtest-p", 4);
  EXPECT_EQ(env.fetch_dynamic_var(environ_sym("*envtest-d")), local_star);
  EXPECT_EQ(env.fetch_dynamic_var(environ_sym("@envtest-a")), local_at);
  // Without "*" or "@" in front, the dynamic lookup passes over the local of the same name.
  EXPECT_EQ(env.fetch_dynamic_var(environ_sym("envtest-p")), global_plain);
  EXPECT_EQ(env.fetch_dynamic_var(environ_sym("envtest-none")), nullptr);
  bool is_local = false;
  // The ordinary lookup does take the local first, whatever the name looks like.
  EXPECT_NE(env.fetch_var(environ_sym("envtest-p"), &is_local, nullptr, nullptr), global_plain);
  EXPECT_TRUE(is_local);
  EXPECT_EQ(env.fetch_var(environ_sym("*envtest-d2"), &is_local, nullptr, nullptr), nullptr);
  // A failed lookup sets the flag too: it was true from the call before.
  EXPECT_FALSE(is_local);
  EXPECT_TRUE(ev.global_variable_bound(environ_sym("envtest-p")));
  EXPECT_FALSE(ev.global_variable_bound(environ_sym("envtest-none")));
  env.leave_closure();
  EXPECT_EQ(env.fetch_dynamic_var(environ_sym("*envtest-d")), global_star);
}

TEST_F(EnvironmentTest, AnIndexStillFindsItsVariableAcrossAnImportedScope) {
  env.enter_closure(false, true);
  qo_var_t* x = local("x", 1);
  int level = env.get_current_lexical_level();
  // Resolution: the scope's opener lies between the reference and the record.
  env.create_null_var()->flag_for_dynamic_local_scope();
  qo_localvar_index_t index;
  bool outer = true;
  ASSERT_EQ(env.fetch_local_var(environ_sym("x"), &outer, &index), x);
  // Locations count back from the newest record: the opener is at -1 and `x` before it at -2.
  EXPECT_EQ(index.location, -2);
  EXPECT_EQ(index.level, 1);
  EXPECT_FALSE(outer);
  EXPECT_TRUE(index.is_closure_local);
  // Drops the opener again and leaves `x` alone, as at the start of a run.
  env.reduce(level);
  // Run time: the scope brings three variables into view.
  env.localdef_begin();
  env.create_null_var()->flag_for_dynamic_local_scope();
  for (char const* name : {"a", "b", "c"}) local(name, 0);
  env.localdef_end();
  // Announces the three records the scope has added. The stack is now x, opener, a, b, c, so the
  // lookup must go to -2 - 3 = -5 to reach `x`.
  env.push_dynamic_local_scope_depth(3);
  EXPECT_EQ(env.get_local_var(index), x);
  env.reduce(level);
  env.pop_dynamic_local_scope_depth();
  // With the scope gone only `x` remains, and -2 points before the first record. The lookup must
  // notice this instead of reading there.
  EXPECT_EQ(env.get_local_var(index), nullptr) << "no record there any more";
  qo_localvar_index_t deep = index;
  // Names a level deeper than the single open closure, which must also give null.
  deep.level = 5;
  EXPECT_EQ(env.get_local_var(deep), nullptr);
  env.leave_closure();
}

TEST_F(EnvironmentTest, SearchesStopAtABarrierAndKnowTheirFrame) {
  env.enter_closure(false, true);
  qo_var_t* outer_x = local("x", 1);
  local("w", 1);
  env.enter_closure(false, true);
  qo_localvar_index_t index;
  bool outer = false;
  EXPECT_EQ(env.fetch_local_var(environ_sym("x"), &outer, &index), outer_x);
  // `outer` tells that the record was found beyond the innermost closure, and is_closure_local is
  // then false.
  EXPECT_TRUE(outer);
  EXPECT_FALSE(index.is_closure_local);
  qo_var_t* inner_x = local("x", 2);
  EXPECT_EQ(env.fetch_local_var(environ_sym("x"), &outer, &index), inner_x);
  EXPECT_FALSE(outer);
  EXPECT_EQ(index.location, -1);
  // A blinded record hides itself and whatever is older, here both variables named x and also w.
  env._create_local_var(environ_sym("b"), nullptr, false)->blind();
  EXPECT_EQ(find("x"), nullptr);
  EXPECT_EQ(find("w"), nullptr);
  EXPECT_EQ(env.fetch_local_var(nullptr, nullptr, nullptr), nullptr);
  env.leave_closure();
  env.leave_closure();
}

TEST_F(EnvironmentTest, ANameDefinedTwiceInOneGroupIsOneVariable) {
  env.enter_closure(false, true);
  env.localdef_begin();
  qo_var_t* a = local("a", 1);
  local("b", 2);
  EXPECT_EQ(env.create_local_var(environ_sym("a"), nullptr, false), a);
  env.localdef_end();
  // The repeated `a` added no record, so the level is 2 and not 3.
  EXPECT_EQ(env.get_current_lexical_level(), 2);
  env.localdef_begin();
  EXPECT_NE(env.create_local_var(environ_sym("a"), nullptr, false), a) << "a new group";
  env.localdef_end();
  env.leave_closure();
}

TEST_F(EnvironmentTest, FunctionAndSymbolMacroRecords) {
  env.enter_closure(false, true);
  qo_var_t* f = local("%envtest-f", 1);
  qo_var_t* g = local("m%envtest-g", 2);
  local("%%%envtest-s", 3);
  char const* found = nullptr;
  // Takes the bare name and finds records that have "%" or "m%" in front. `found` receives the
  // full name, which tells the caller which form matched.
  EXPECT_EQ(env.fetch_local_funcvar(environ_sym("envtest-f"), &found, nullptr, nullptr), f);
  EXPECT_EQ(found, environ_sym("%envtest-f"));
  EXPECT_EQ(env.fetch_local_funcvar(environ_sym("envtest-g"), &found, nullptr, nullptr), g);
  EXPECT_EQ(found, environ_sym("m%envtest-g"));
  EXPECT_EQ(env.fetch_local_funcvar(environ_sym("envtest-h"), &found, nullptr, nullptr), nullptr);
  EXPECT_EQ(env.is_local_symbolmacrovar(environ_sym("envtest-s")), environ_sym("%%%envtest-s"));
  // This name exists only with a single "%", so it must not pass for a symbol macro.
  EXPECT_EQ(env.is_local_symbolmacrovar(environ_sym("envtest-f")), nullptr);
  env.leave_closure();

  // The global form of "%name" is the function cell, made when missing.
  qo_var_t* cell = env.fetch_global_var(environ_sym("%envtest-fn"));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell, ev.get_func(environ_sym("envtest-fn"), false)->get_variable());

  // Nested, so that the checks below can tell a full copy from one that copies the top cells only.
  qo_element_t expansion = qotest::list_of({num(1), qotest::list_of({num(2)})});
  env.register_symbol_macro(environ_sym("envtest-sm"), expansion);
  EXPECT_TRUE(env.is_a_symbol_macro(environ_sym("envtest-sm")));
  EXPECT_FALSE(env.is_a_symbol_macro(environ_sym("envtest-no")));
  qo_element_t copy = env.generate_new_symbol_macro_sexp(environ_sym("envtest-sm"));
  EXPECT_TRUE(copy.equal(expansion));
  // Each use gets fresh cells, at the top and in the inner list, so changing one expansion can't
  // alter the registered one.
  EXPECT_NE(copy.get_cons(), expansion.get_cons());
  EXPECT_NE(copy.get_cons()->next_cons()->part_car.get_cons(),
            expansion.get_cons()->next_cons()->part_car.get_cons());
  EXPECT_TRUE(env.generate_new_symbol_macro_sexp(environ_sym("envtest-no")).nullp());
}

TEST_F(EnvironmentTest, PermeableVariablesOfTheInnermostFrame) {
  env.enter_closure(false, true);
  local("outer", 0, true);
  env.enter_closure(false, true);
  // The permeable `outer` belongs to the enclosing closure and doesn't count here.
  EXPECT_FALSE(env.seem_to_exist_permeable_var());
  local("p", 1, true);
  local("q", 2, false);
  local("r", 3, true);
  local("r", 4, false);  // an inner record of the same name decides
  EXPECT_TRUE(env.seem_to_exist_permeable_var());
  // `q` is not permeable, and the newer `r` overrides the permeable one before it, which leaves
  // `p`.
  std::set<char const*> expected = {environ_sym("p")};
  EXPECT_EQ(env.get_permeable_var_syms(), expected);
  env._create_local_var(environ_sym("barrier"), nullptr, false)->blind();
  local("s", 5, true);
  // The barrier now hides `p`, so only what was made after it is reported.
  expected = {environ_sym("s")};
  EXPECT_EQ(env.get_permeable_var_syms(), expected);
  env.leave_closure();
  env.leave_closure();
}

// Never called, it just gives the trace a function address to record.
qo_element_t dummy_builtin(int, qo_element_t*, QoEvaluatorBase*, bool) { return qo_element_t(); }

TEST_F(EnvironmentTest, TraceRecordsForBacktracesAndTailCalls) {
  QoSmartPointer<qo_closure_t> f(new qo_closure_t), g(new qo_closure_t);
  EXPECT_FALSE(env.can_tail_end_recursive_call(f));
  env.enter_closure(f, false);
  // A call of `f` from the frame of `f` itself may replace that frame, although the frame is not
  // in tail position with regard to its own caller.
  EXPECT_TRUE(env.can_tail_end_recursive_call(f));
  EXPECT_FALSE(env.can_tail_end_recursive_call(g));
  env.enter(true, false);  // a frame in tail position that is no call
  env.enter(g, true);
  EXPECT_TRUE(env.can_tail_end_recursive_call(g));
  EXPECT_TRUE(env.can_tail_end_recursive_call(f)) << "every frame up to f is in tail position";
  env.enter(dummy_builtin);
  // The built-in's frame is not in tail position and breaks the chain between the current call and
  // `f`.
  EXPECT_FALSE(env.can_tail_end_recursive_call(f));
  // Index 0 is the innermost call. Four frames are open but only three are calls, so index 3 is
  // already past the end and gives nil.
  EXPECT_EQ(env.backtrace(0).get_sysfunc(), dummy_builtin);
  EXPECT_EQ(env.backtrace(1).get_closure(), g);
  EXPECT_EQ(env.backtrace(2).get_closure(), f) << "the frame that is no call is not counted";
  EXPECT_TRUE(env.backtrace(3).nullp());
  EXPECT_TRUE(env.backtrace(4).nullp());
  EXPECT_TRUE(env.backtrace(-1).nullp());
  EXPECT_EQ(env.get_current_region_level(), 2);
  env.leave();
  env.leave();
  env.leave();
  env.leave_closure();
  // -1 stands for no open region, as the first one has level 0.
  EXPECT_EQ(env.get_current_region_level(), -1);
}

TEST_F(EnvironmentTest, RestoreClosesEveryFrameOpenedSince) {
  env.enter_closure(false, true);
  local("kept", 1);
  // Taken while one closure with one variable is open, which is the state expected back below.
  Environment::frame_mark_t mark = env.mark();
  env.enter_closure(false, true);
  env.localdef_begin();
  local("a", 1);
  env.push_dynamic_local_scope_depth(1);
  env.loop_entered();
  env.enter(dummy_builtin);
  // Has to undo the closure, the definition group, the scope depth, the loop and the built-in's
  // frame in one go, without their own closing calls.
  env.restore(mark);
  EXPECT_EQ(env.traceinfos.size(), 1u);
  EXPECT_EQ(env.closure_bases.size(), 1u);
  EXPECT_TRUE(env.localdef_bases.empty());
  EXPECT_TRUE(env.dynamic_local_scope_depths.empty());
  EXPECT_FALSE(env.is_in_loop());
  EXPECT_EQ(env.get_current_lexical_level(), 1);
  EXPECT_NE(find("kept"), nullptr);
  env.leave_closure();
}

TEST_F(EnvironmentTest, LocalsAndSymbolMacrosAreRoots) {
  // Clears away garbage of earlier tests first, so that it can't be counted as deleted later on.
  Qo::gc();
  probe_t::deleted = 0;
  env.enter_closure(false, true);
  qo_element_t cycle = qotest::list_of({obj(new probe_t)});
  // A ring keeps itself alive by its own references, so whether the probe is deleted is up to the
  // collector and not to the counts.
  cycle.get_cons()->part_cdr = cycle;
  local("held", 0)->set(cycle);
  qo_element_t macro_cycle = qotest::list_of({obj(new probe_t)});
  macro_cycle.get_cons()->part_cdr = macro_cycle;
  env.register_symbol_macro(environ_sym("envtest-cycle"), macro_cycle);
  // Gives up the test's own references, so that only the local variable and the symbol macro still
  // lead to the rings.
  cycle.nil();
  macro_cycle.nil();
  local("dropped", 0);
  // Keeps record 0, "held", and turns the variable of "dropped" into a free one for the collection
  // to deal with.
  env.reduce(1);
  EXPECT_EQ(env.free_vars.size(), 1u);
  // Keeps whatever the collection prints out of the test's output.
  testing::internal::CaptureStdout();
  Qo::gc();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(probe_t::deleted, 0);
  EXPECT_TRUE(env.free_vars.empty()) << "recycled variables are left to the collector";
  env.symbol_macros.clear();
  env.leave_closure();
  testing::internal::CaptureStdout();
  Qo::gc();
  testing::internal::GetCapturedStdout();
  // Once the macro table and the frame are gone nothing leads to the rings, and both probes go.
  EXPECT_EQ(probe_t::deleted, 2);
}

TEST(GlobalVariables, OutliveEveryEvaluatorAndEveryCollection) {
  {
    QoEvaluatorBase ev;
    // The ring would survive on its own references, so what the test shows is that the collection,
    // which breaks up unreachable rings, has spared it.
    qo_element_t cycle = qotest::list_of({num(5)});
    cycle.get_cons()->part_cdr = cycle;
    ev.get_environ()->create_global_var(environ_sym("envtest-global"))->set(cycle);
  }
  testing::internal::CaptureStdout();
  Qo::gc();
  testing::internal::GetCapturedStdout();
  QoEvaluatorBase ev;
  qo_var_t* var = ev.get_environ()->fetch_global_var(environ_sym("envtest-global"));
  ASSERT_NE(var, nullptr);
  // The contents are checked as well, since a variable could survive with its value cleared.
  EXPECT_EQ(var->get().get_cons()->part_car.integer(), 5);
}

TEST(EnvironmentDeathTest, AnInconsistentFrameStopsTheProcess) {
  QoEvaluatorBase ev;
  Environment& env = *ev.get_environ();
  // Each statement runs in a child process, so the abort leaves `env` here untouched and each of
  // the four starts with no frame open. Keeping 1 record when there are 0 is the first
  // inconsistency.
  EXPECT_EXIT(env.reduce(1), testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(env.leave(), testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(env.leave_closure(), testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(env.localdef_end(), testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
