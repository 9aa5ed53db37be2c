/*
 * Binds built-ins, closures and member closures to names in an evaluator and checks what the
 * lookups answer afterwards. Registration objects append themselves to a list as they are
 * constructed, an evaluator installs such lists in order, and a later binding of a name replaces
 * the earlier one. The registrations at file scope reach evaluators made elsewhere in the same
 * program too, so their names have to stay unique. Stub built-ins answering different numbers show
 * by address or by result which function a name has.
 */
#include "qo/builtin.h"

#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "qo/eval.h"
#include "test_support.h"

using qotest::builtin;
using qotest::list_of;
using qotest::make_closure;
using qotest::num;
using qotest::obj;
using qotest::sym;

namespace {

qo_element_t t_one(int, qo_element_t*, QoEvaluatorBase*, bool) { return num(1); }
qo_element_t t_two(int, qo_element_t*, QoEvaluatorBase*, bool) { return num(2); }
qo_element_t t_three(int, qo_element_t*, QoEvaluatorBase*, bool) { return num(3); }
// Stays out of the registrations, so that looking up a name by its address has a case that must
// fail.
qo_element_t t_never(int, qo_element_t*, QoEvaluatorBase*, bool) { return num(0); }

// Load-time registrations into the library's own group lists: every
// evaluator made later installs them.
__func_register__ __fr_t_one("registry-test-primary", t_one, __qo_funcs(QO_FUNCS_PRIMARY));
// Two groups bind the same name here, so the function found in a finished evaluator shows which
// group was installed last.
__func_register__ __fr_t_two("registry-test-group", t_two, __qo_funcs(QO_FUNCS));
__func_register__ __fr_t_three("registry-test-group", t_three, __qo_funcs(QO_FUNCS_PARSER));

// The using-declaration gives _install public access, so a test can install a list of its own
// instead of the shared groups.
struct InstallingEvaluator : QoEvaluatorBase {
  using QoEvaluatorBase::_install;
};

TEST(Registry, AListIsBoundInOrder) {
  std::list<func_register_t> list;
  __func_register__ a("registry-a", t_one, list);
  __func_register__ b("registry-b", t_two, list);
  __func_register__ c("registry-a", t_three, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list.front().name, "registry-a");
  EXPECT_EQ(list.front().funcp, t_one);

  InstallingEvaluator ev;
  ev._install(list);
  EXPECT_EQ(ev.fetch_function(sym("registry-a")).get_sysfunc(), t_three) << "the later one wins";
  EXPECT_EQ(ev.fetch_function(sym("registry-b")).get_sysfunc(), t_two);
  // Rebinding a name leaves the reverse lookup of the replaced function alone: registry-a now runs
  // t_three, yet t_one still reports registry-a.
  EXPECT_EQ(ev.fetch_sysfunc_symbol(t_one), sym("registry-a"));
  EXPECT_EQ(ev.fetch_sysfunc_symbol(t_three), sym("registry-a"));
  EXPECT_EQ(ev.voidptr_to_name(t_one), sym("registry-a"));
  // The argument is put in place before the call, whose count of 1 covers it; t_three ignores it
  // and answers 3.
  ev.set_argument(num(0));
  EXPECT_EQ(ev.funcall(ev.fetch_function(sym("registry-a")), 1, false).integer(), 3);

  // One built-in under a second name reports the later name.
  ev.set_builtin_function("registry-c", t_two);
  EXPECT_EQ(ev.voidptr_to_name(t_two), sym("registry-c"));
  EXPECT_EQ(ev.fetch_sysfunc_symbol(t_two), sym("registry-c"));
  EXPECT_EQ(ev.fetch_sysfunc_symbol(t_never), nullptr);
  EXPECT_EQ(ev.voidptr_to_name(t_never), nullptr);
}

TEST(Registry, EvaluatorsInstallTheGroupsInOrder) {
  QoEvaluatorBase base;
  EXPECT_EQ(base.fetch_function(sym("registry-test-primary")).get_sysfunc(), t_one);
  // The base evaluator installs the primary group alone, so a name from the other two groups is
  // nil here.
  EXPECT_TRUE(base.fetch_function(sym("registry-test-group")).nullp());
  QoEvaluator full;
  EXPECT_EQ(full.fetch_function(sym("registry-test-primary")).get_sysfunc(), t_one);
  EXPECT_EQ(full.fetch_function(sym("registry-test-group")).get_sysfunc(), t_three)
      << "the parser group comes last";
  // A host's later registration replaces a library built-in.
  full.set_builtin_function("registry-test-group", t_two);
  EXPECT_EQ(full.fetch_function(sym("registry-test-group")).get_sysfunc(), t_two);
}

TEST(Registry, LookupsAndBindings) {
  QoEvaluatorBase ev;
  char const* name = sym("registry-f");
  // For an unbound name the lookups answer differently: fetch_func a null pointer, symbol_function
  // a "none" element and fetch_function nil.
  EXPECT_EQ(ev.fetch_func(name), nullptr);
  EXPECT_TRUE(ev.symbol_function(name).is_none()) << "never bound";
  EXPECT_TRUE(ev.fetch_function(name).nullp());
  EXPECT_FALSE(ev.is_function_name(name));

  // get_func creates the missing entry. With false it has no variable cell; asking again with true
  // adds the cell to the same entry, so a held entry pointer stays usable.
  QoEvaluatorBase::func_t* entry = ev.get_func(name, false);
  EXPECT_EQ(entry->get_variable(), nullptr);
  EXPECT_EQ(entry->function_symbol, name);
  EXPECT_TRUE(entry->get_value().nullp());
  EXPECT_EQ(ev.get_func(name, true), entry) << "entries never move";
  EXPECT_NE(entry->get_variable(), nullptr);
  EXPECT_TRUE(ev.symbol_function(name).is_none()) << "a cell without a function";

  QoSmartPointer<qo_closure_t> c = make_closure(0, {num(6)});
  ev.bind_function(name, c);
  EXPECT_EQ(ev.fetch_func(name), entry);
  EXPECT_EQ(entry->closure(), c);
  EXPECT_EQ(entry->builtin_func(), nullptr);
  EXPECT_EQ(ev.symbol_function(name).get_closure(), c);
  EXPECT_TRUE(ev.is_function_name(name));
  EXPECT_EQ(ev.funcall(ev.fetch_function(name), 0, false).integer(), 6);

  entry->set_macro_flag(true);
  EXPECT_TRUE(ev.is_macro_name(name));
  EXPECT_FALSE(ev.is_function_name(name));
  // With the flag left on, is_function_name would answer false below because of the flag and not
  // because of the value 5.
  entry->set_macro_flag(false);

  // A value that cannot be called is treated as no function at all, so the lookups answer as they
  // do for an unbound name.
  ev.bind_function(name, num(5));
  EXPECT_TRUE(ev.fetch_function(name).nullp());
  EXPECT_FALSE(ev.is_function_name(name));
  EXPECT_TRUE(ev.symbol_function(name).is_none());

  ev.bind_function(name, builtin(t_two));
  EXPECT_EQ(ev.symbol_function(name).get_sysfunc(), t_two);
  EXPECT_TRUE(entry->fboundp());

  QoSmartPointer<qo_base_t> instance(new qotest::probe_t);
  qo_method_closure_t member{};
  // The entry keeps the address of member, which is declared after ev and therefore dies first.
  // Binding a null closure at the end takes that address out of the entry in time.
  member.instance = instance;
  member.name = sym("m");
  member.var = new qo_var_t(builtin(t_one));
  ev.bind_function(name, qo_element_t().method_closure(&member));
  EXPECT_EQ(entry->method_closure(), &member);
  EXPECT_EQ(ev.symbol_function(name).get_method_closure(), &member);
  ev.bind_function(name, static_cast<qo_closure_t*>(nullptr));
  EXPECT_TRUE(entry->get_value().nullp());
  EXPECT_FALSE(entry->fboundp());
}

TEST(Registry, KeywordLookupUsesTheAddressesOfTheGlobals) {
  static char const* key_a = qo_keyword_get(":registry-a");
  static char const* key_b = qo_keyword_get(":registry-b");
  // The table holds the addresses of the variables, not the keywords in them. The answer is an
  // index, and the last argument limits the search: key_b at index 1 is not found when the count
  // is 1.
  static char const* const* table[] = {&key_a, &key_b};
  EXPECT_EQ(_find_kwd(key_a, table, 2), 0);
  EXPECT_EQ(_find_kwd(key_b, table, 2), 1);
  EXPECT_EQ(_find_kwd(key_b, table, 1), -1);
  EXPECT_EQ(_find_kwd(qo_keyword_get(":registry-c"), table, 2), -1);
}

// Answers its argument wrapped in a list, or fails for (fail).
qo_element_t t_decode(int, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_cons_t* args = argv[0].get_cons();
  // The null test covers an argument that is no list, as when a sharp list has nothing after its
  // head.
  if (args && args->part_car.is_symbol() && args->part_car.symbol() == sym("fail"))
    return ev->return_error("cannot decode");
  return list_of({argv[0]});
}

TEST(Registry, ScriptDecodersOfSharpLists) {
  QoEvaluatorBase ev;
  qo_element_t a0 = qo_element_t().symbol(sym("a0"));
  ev.register_decoder(sym("REGISTRY-DEC"),
                      make_closure(1, {list_of({builtin(t_decode), a0})}));
  qo_element_t head = qo_element_t().symbol(sym("REGISTRY-DEC"));
  qo_element_t out;
  // The head selects the decoder and the rest arrives as one argument: (REGISTRY-DEC 1 2) passes
  // (1 2), which comes back as ((1 2)). A head alone passes nil and gives (nil).
  ASSERT_TRUE(ev._decode_sharplist(list_of({head, num(1), num(2)}), out));
  EXPECT_TRUE(out.equal(list_of({list_of({num(1), num(2)})})));
  ASSERT_TRUE(ev._decode_sharplist(list_of({head}), out));
  EXPECT_TRUE(out.equal(list_of({qo_element_t()})));

  qo_element_t fail = qo_element_t().symbol(sym("fail"));
  EXPECT_FALSE(ev._decode_sharplist(list_of({head, fail}), out));
  EXPECT_EQ(ev.get_interrupt_type(), 0) << "a failing decoder reports nothing";
  // Three more refusals: a head with no decoder, a head that is not a symbol, and a value that is
  // not a list.
  EXPECT_FALSE(ev._decode_sharplist(list_of({qo_element_t().symbol(sym("REGISTRY-NONE"))}), out));
  EXPECT_FALSE(ev._decode_sharplist(list_of({num(1)}), out));
  EXPECT_FALSE(ev._decode_sharplist(num(1), out));
  // Successful and failed decodings alike must leave nothing on the evaluator's stack.
  EXPECT_EQ(ev.stack.size(), 0);
}

}  // namespace
