#include <cstdlib>
#include <string>
#include <vector>

#include "funcs_list_test_support.h"

using qotest::builtin;
using qotest::datum;
using qotest::num;
using qotest::probe;
using qotest::t_first;
using qotest::t_wrap;

namespace {

class ListMap : public qotest::ListFuncsTest {};

qo_element_t const first = builtin(t_first);

// (a b ...): the list of its arguments.
qo_element_t t_map_list(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qotest::probe_call(argc, argv, ev)) return qo_element_t().none();
  qo_element_t list;
  for (int i = argc - 1; i >= 0; --i) list.set_dynamic(new qo_cons_t(argv[i], list));
  return list;
}

TEST_F(ListMap, Results) {
  qo_element_t const list = builtin(t_map_list);
  qo_element_t const wrap = builtin(t_wrap);
  run({
      {"mapcar", {list, datum("(1 2 3)"), datum("(10 20)")}, "((1 10) (2 20))"},
      {"mapcar", {first, datum("(1 2 . 3)")}, "(1 2)"},
      {"mapcar", {first, qo_element_t(), num(5)}, "nil"},
      {"mapcar", {first, datum("(1)"), qo_element_t().scheme_nil()}, "nil"},
      {"maplist", {list, datum("(1 2 3)"), datum("(a b c d)")},
       "(((1 2 3) (a b c d)) ((2 3) (b c d)) ((3) (c d)))"},
      {"mapcan", {wrap, datum("(1 2)")}, "(1 2)"},
      {"mapcan", {list, datum("(1 2)"), datum("(a b)")}, "(1 a 2 b)"},
      {"mapcan", {first, datum("(nil () nil)")}, "nil"},
      {"mapcan", {first, datum("(nil 5)")}, "error: returned value is not a list: 5"},
      {"mapcon", {wrap, datum("(1 2)")}, "((1 2) (2))"},
      {"mapc", {first, qo_element_t()}, "nil"},
      {"mapl", {first, datum("(1)"), qo_element_t()}, "(1)"},
      {"mapcar", {num(5), datum("(1)")}, "error: arg(1) 5 isn't a function"},
      {"mapcar", {first, datum("(1)"), num(5)}, "error: arg(3) 5 isn't list"},
      {"mapc", {first}, "error: too few arguments specified"},
  });
  EXPECT_EQ(probe.seen, (std::vector<std::string>{
                            "1 10", "2 20", "1", "2", "(1 2 3) (a b c d)", "(2 3) (b c d)",
                            "(3) (c d)", "1", "2", "1 a", "2 b", "nil", "nil", "nil", "nil",
                            "5", "(1 2)", "(2)"}));
}

TEST_F(ListMap, PassesAndAnswersTheListsThemselves) {
  qo_element_t x = datum("(1 2 3)");
  EXPECT_EQ(apply("mapc", {first, x}).get_cons(), x.get_cons());
  EXPECT_EQ(apply("mapl", {first, x, datum("(1)")}).get_cons(), x.get_cons());
  qo_element_t tails = apply("maplist", {first, x});
  qo_cons_t* t = tails.get_cons();
  for (qo_cons_t* c = x.get_cons(); c; c = c->next_cons(), t = t->next_cons())
    EXPECT_EQ(t->part_car.get_cons(), c);
  // Splicing links the answers themselves.
  qo_element_t a = datum("(1)");
  qo_element_t b = datum("(2 3)");
  qo_element_t joined = apply("mapcan", {first, apply("list", {a, b})});
  EXPECT_EQ(joined.get_cons(), a.get_cons());
  EXPECT_EQ(a.show(false), "(1 2 3)");
}

TEST_F(ListMap, FailedCallsEndTheWalk) {
  for (char const* name : {"mapcar", "mapc", "mapcan", "maplist", "mapl", "mapcon"}) {
    probe = {};
    probe.fail_at = 2;
    EXPECT_TRUE(apply(name, {builtin(t_wrap), datum("(1 2 3)")}).is_none()) << name;
    EXPECT_EQ(error, "probe failed") << name;
    EXPECT_EQ(probe.calls, 2) << name;
  }
}

// The walk may not go round a ring: it ends with the shortest list that
// ends, and a ring shorter than that, or rings alone, fail before any call.
TEST_F(ListMap, CircularLists) {
  qo_element_t ring = looped("(1 2)", 0);
  qo_element_t rho = looped("(1 2 3)", 1);
  qo_element_t const list = builtin(t_map_list);
  run({
      {"mapcar", {first, ring}, "error: circular list"},
      {"mapc", {first, ring, rho}, "error: circular list"},
      {"mapcar", {list, ring, datum("(a b c)")}, "error: circular list"},
      {"mapcar", {list, datum("(a b c d)"), rho}, "error: circular list"},
      {"mapcar", {list, datum("(a b)"), ring}, "((a 1) (b 2))"},
      {"maplist", {first, datum("(a)"), rho}, "((a))"},
      {"mapcar", {list, rho, datum("(a b c)")}, "((1 a) (2 b) (3 c))"},
  });
  EXPECT_EQ(probe.calls, 6);
}

// A function that answers the same list each time splices it behind itself.
TEST_F(ListMap, SplicingOneListTwiceMakesARing) {
  qo_element_t same = datum("(7 8)");
  loops.push_back(same);
  qo_element_t r = apply("mapcan", {first, apply("list", {same, same, same})});
  EXPECT_EQ(r.get_cons(), same.get_cons());
  EXPECT_EQ(r.show(false), "(7 8 ...)");
}

// The live objects and the freed test objects at each call of t_census,
// which answers nil.
std::vector<size_t> census_live;
std::vector<int> census_freed;
qo_element_t t_census(int, qo_element_t*, QoEvaluatorBase*, bool) {
  census_live.push_back(GCAdmin.size());
  census_freed.push_back(qotest::probe_t::deleted);
  return qo_element_t();
}

// Mapping over a list that only its argument reaches frees the cells it has
// passed: mapcar and maplist make a cell for each they free, so the live
// objects stay level however long the list; mapcan, answered nil, frees the
// list as it goes; mapc answers the list and keeps it all. A cell whose car
// nothing else keeps waits for the end of the call: nothing but cells is
// freed sooner.
TEST_F(ListMap, PassedCellsOfAListOnlyTheArgumentReachesAreFreed) {
  qo_element_t const census = builtin(t_census);
  struct case_t {
    char const* name;
    long long change;  // of the live objects from the first call to the last
    char const* starts;
  };
  for (case_t const& c : {case_t{"mapcar", 0, "(nil nil "}, case_t{"maplist", 0, "(nil nil "},
                          case_t{"mapcan", -199, "nil"}, case_t{"mapc", 0, "(0 1 2 "}}) {
    census_live.clear();
    qo_element_t r = apply_moved(c.name, census, qotest::iota_list(200));
    ASSERT_EQ(census_live.size(), 200u) << c.name;
    long long change = static_cast<long long>(census_live.back() - census_live.front());
    EXPECT_LT(std::abs(change - c.change), 5) << c.name << " " << change;
    EXPECT_EQ(r.show(false).rfind(c.starts, 0), 0u) << c.name;
  }

  qotest::probe_t::deleted = 0;
  census_freed.clear();
  qo_element_t objects = qotest::list_of(
      {qotest::obj(new qotest::probe_t), qotest::obj(new qotest::probe_t), num(1)});
  EXPECT_EQ(apply_moved("mapcar", census, std::move(objects)).show(false), "(nil nil nil)");
  EXPECT_EQ(census_freed, std::vector<int>({0, 0, 0}));
  EXPECT_EQ(qotest::probe_t::deleted, 2);
}

TEST_F(ListMap, CollectionsDuringCallsFreeNothingInUse) {
  probe.collect = true;
  qo_element_t const wrap = builtin(t_wrap);
  EXPECT_EQ(call("mapcar", {wrap, datum("(1 2 3)"), datum("(a b c d)")}), "((1) (2) (3))");
  EXPECT_EQ(call("mapcan", {wrap, datum("(1 2 3)")}), "(1 2 3)");
  EXPECT_EQ(call("maplist", {wrap, datum("(1 2)")}), "(((1 2)) ((2)))");
  EXPECT_EQ(call("mapl", {wrap, datum("(1 2)")}), "(1 2)");
  EXPECT_EQ(probe.calls, 10);
}

}  // namespace
