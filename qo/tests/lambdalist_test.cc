// The lambda-list parser: the chain it builds for each shape, what it
// refuses, and the entries' part in collection.
#include "qo/lambdalist.h"

#include <gtest/gtest.h>

#include <string>

#include "forms_test_support.h"
#include "qo/gc.h"

namespace {

using qotest::read_one;

// One word per entry: "a" regular, "(...)" nested, "&rest:r", "&aux:x=1",
// "&optional:c=1", "&key:pair:a=nil", "&key:flag:c=#f", "&key:rest:d"; a
// trailing "!" marks a name met before.
std::string render(llstruct_t* chain) {
  std::string text;
  for (llstruct_t* e = chain; e; e = e->next_struc) {
    if (!text.empty()) text += ' ';
    // Indexed directly by keytype, so the order here has to follow the numeric values of the key
    // kinds in llstruct_t.
    static char const* const kinds[] = {"pair", "flag", "rest"};
    switch (e->type) {
      case llstruct_t::REGULAR: text += e->var_sym; break;
      // A nested list hangs its own chain on one entry, hence the recursion: "(a (b c) d)" is
      // three entries at the top level and renders as "a (b c) d".
      case llstruct_t::NESTED: text += "(" + render(e->nested) + ")"; break;
      case llstruct_t::REST: text += std::string("&rest:") + e->var_sym; break;
      case llstruct_t::AUX: text += std::string("&aux:") + e->var_sym + "=" + e->expr.show(false); break;
      case llstruct_t::OPTIONAL:
        text += std::string("&optional:") + e->var_sym + "=" + e->expr.show(false);
        break;
      case llstruct_t::KEY:
        text += std::string("&key:") + kinds[e->keytype] + ":" + e->var_sym;
        if (e->keytype != llstruct_t::REST_KEY) text += "=" + e->expr.show(false);
        // Rendering also asserts: a key entry for a must carry the keyword ":a", whether it was
        // written bare, with a default or behind :flag or :rest.
        EXPECT_EQ(e->key_sym, qo_keyword_get((":" + std::string(e->var_sym)).c_str()));
        break;
      // No expected chain contains "?", so an entry of an unlisted type fails the comparison.
      default: text += "?"; break;
    }
    if (e->variable_already_exists) text += "!";
  }
  return text;
}

struct parse_case {
  char const* list;
  char const* chain;  // null: the parser refuses it
  // Counts distinct names, nested ones included, not entries: "(a (b c) d)" gives 4 from three
  // entries, and "(a (a b))" gives 2 because the second a is a repeat. A refused list gives 0.
  short count;
};

TEST(LambdaList, ParsesEachShape) {
  // Some rows differ by one element on purpose. "(&optional a :x)" drops the trailing :x and keeps
  // a, but with b behind it the list is refused; ":flag (c 1)" is dropped after a key and refused
  // as the first one.
  parse_case const cases[] = {
      {"(a b)", "a b", 2},
      {"(a (b c) d)", "a (b c) d", 4},
      {"(a (b . c))", "a (b &rest:c)", 3},
      {"(a (a b))", "a (a! b)", 2},
      {"(a &optional b (c 1) (d))",
       "a &optional:b=nil &optional:c=1 &optional:d=nil", 4},
      {"(a &rest r)", "a &rest:r", 2},
      {"(a &rest)", "a", 1},
      {"(a . r)", "a &rest:r", 2},
      {"(a . #f)", "a", 1},
      {"(&optional a . r)", "&optional:a=nil &rest:r", 2},
      {"(&key a (b 2) :flag c :rest d :pair (e 5))",
       "&key:pair:a=nil &key:pair:b=2 &key:flag:c=#f &key:rest:d &key:pair:e=5", 5},
      {"(&key a :flag (c 1))", "&key:pair:a=nil", 1},
      {"(&key :flag c &key d)", "&key:flag:c=#f &key:pair:d=nil", 2},
      {"(&key a &key b)", "&key:pair:a=nil &key:pair:b=nil", 2},
      {"(&optional a &rest r &key k)", "&optional:a=nil &rest:r &key:pair:k=nil", 3},
      {"(&aux (x 1) y)", "&aux:x=1 &aux:y=nil", 2},
      {"(&aux x &optional o &aux y)", "&aux:x=nil &optional:o=nil &aux:y=nil", 3},
      {"(a &optional a)", "a &optional:a=nil!", 1},
      {"(&optional a :x)", "&optional:a=nil", 1},
      // Refused.
      {"(a () b)", nullptr, 0},
      {"(&optional (c 1 2))", nullptr, 0},
      {"(&optional (c . 1))", nullptr, 0},
      {"(&optional (1 2))", nullptr, 0},
      {"(&optional (&rest 2))", nullptr, 0},
      {"(a &rest 1)", nullptr, 0},
      {"(a &rest r &rest s)", nullptr, 0},
      {"(a . 1)", nullptr, 0},
      {"(&key :flag (c 1))", nullptr, 0},
      {"(&key a &optional b)", nullptr, 0},
      {"(&rest r &optional b)", nullptr, 0},
      {"(&key k &rest r)", nullptr, 0},
      {"(&optional a b &rest r c)", nullptr, 0},
      {"(&optional a :x b)", nullptr, 0},
      {"(&optional :x a)", nullptr, 0},
      {"(a (&optional) b)", nullptr, 0},
      {"(1)", nullptr, 0},
      {"(:k)", nullptr, 0},
      {"(&optional)", nullptr, 0},
      {"(&key &aux)", nullptr, 0},
  };
  for (parse_case const& c : cases) {
    qo_element_t list = read_one(c.list);
    // Starts at a value the parser should not leave, so the 0 expected of a refusal shows that it
    // writes the count then too.
    short count = -1;
    llstruct_t* chain = parse_lambdalist(list.get_cons(), &count);
    if (!c.chain) {
      EXPECT_EQ(chain, nullptr) << c.list << " gave " << render(chain);
    } else {
      // A null chain renders as "", which no row expects, so a wrong refusal fails here without a
      // null being followed.
      EXPECT_EQ(render(chain), c.chain) << c.list;
    }
    EXPECT_EQ(count, c.count) << c.list;
    delete chain;
  }
  EXPECT_EQ(parse_lambdalist(nullptr, nullptr), nullptr);
}

TEST(LambdaList, RefusesCyclesAndMoreNamesThanAClosureCounts) {
  qo_element_t list = read_one("(a b c)");
  qo_cons_t* last = list.get_cons()->last();
  // Ties the end back to the head, giving a b c a b c without end; the parser has to stop and
  // refuse. The nil() below opens the loop again.
  last->part_cdr = list;
  EXPECT_EQ(parse_lambdalist(list.get_cons(), nullptr), nullptr);
  last->part_cdr.nil();

  QoSmartPointer<qo_cons_t> many;
  // Runs from 0 to SHRT_MAX inclusive, one name more than a short can count. The names must
  // differ, since repeats are not counted.
  for (int i = 0; i <= SHRT_MAX; ++i)
    many = qo_cons_t::conc_front(many, qotest::symbol_of("v" + std::to_string(i)));
  short count = -1;
  EXPECT_EQ(parse_lambdalist(many, &count), nullptr);
  EXPECT_EQ(count, 0);
  // Dropping the front cons leaves exactly SHRT_MAX names, the largest list accepted.
  many = many->next_cons();
  llstruct_t* chain = parse_lambdalist(many, &count);
  EXPECT_NE(chain, nullptr);
  EXPECT_EQ(count, SHRT_MAX);
  delete chain;
}

TEST(LambdaList, ACarrierKeepsTheDefaultFormsThroughACollection) {
  qo_element_t list = read_one("(a (b &optional (c (x y))) &key (k (z)) &aux (w (v)))");
  // The forms (x y), (z) and (v) sit in an optional entry of a nested chain, a key entry and an
  // aux entry, so the collector has to reach all three places through the carrier.
  QoSmartGuardedPointer<QoDynamicObjectForPointer<llstruct_t> > carrier(
      new QoDynamicObjectForPointer<llstruct_t>(parse_lambdalist(list.get_cons(), nullptr)));
  list.nil();  // the chain alone holds the default forms now
  GCAdmin.gc_start();
  EXPECT_EQ(render(carrier->get()),
            "a (b &optional:c=(x y)) &key:pair:k=(z) &aux:w=(v)");
}

}  // namespace
