/*
 * Checks that interning gives equal texts one pointer and different texts different ones,
 * comparing pointers for identity and C strings for content. The list macro of the predefined
 * names is expanded into a table that the first test walks; the other tests look up chosen texts
 * again. Interned names outlive the test that made them, so a text expected to be new must be
 * unused in the whole process.
 */
#include "qo/symbol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Interned by a load-time object of this file, as other modules do it.
QO_SYMREGISTER(SYM_test_TypeName_, "test-registered");

namespace {

// Every predefined name, in list order.
struct predefined_t {
  // Address of the global, not its value: the pointer is read when the test runs, whatever the
  // order of load-time initialisation.
  char const* const* global;
  char const* name;
  char const* text;
  bool keyword;
};

#define SYM_ROW(name, text) {&SYM_##name, "SYM_" #name, text, false},
#define KEY_ROW(name, text) {&KEY_##name, "KEY_" #name, text, true},
predefined_t const predefined[] = {QO_PREDEFINED_NAMES(SYM_ROW, KEY_ROW)};
#undef SYM_ROW
#undef KEY_ROW

}  // namespace

TEST(Symbol, PredefinedNamesAreInternedAtLoad) {
  std::size_t keywords = 0;
  std::set<char const*> distinct;
  for (predefined_t const& p : predefined) {
    ASSERT_NE(*p.global, nullptr) << p.name;
    EXPECT_STREQ(*p.global, p.text) << p.name;
    EXPECT_EQ(*p.global, qo_symbol_get(p.text)) << p.name;
    EXPECT_EQ(p.text[0] == ':', p.keyword) << p.name;
    keywords += p.keyword;
    distinct.insert(*p.global);
  }
  // 89 + 26 makes 115 rows, hence 114 distinct pointers below; a name added to the list changes
  // these counts.
  EXPECT_EQ(std::size(predefined) - keywords, 89u);
  EXPECT_EQ(keywords, 26u);
  // ":static" is listed twice; every other text is a name of its own.
  EXPECT_EQ(distinct.size(), std::size(predefined) - 1);
  EXPECT_EQ(KEY_LAMBDA_STATIC, KEY_CLASS_KEY_STATIC);
  EXPECT_STREQ(KEY_LAMBDA_DYNAMIC, ":dynamnic");
}

TEST(Symbol, LoadTimeRegistration) {
  EXPECT_EQ(SYM_test_TypeName_, qo_symbol_get("test-registered"));
}

// A lookup that went by the hash alone would return one pointer for both texts. The repeated
// lookups in reverse order show that neither entry replaced the other.
TEST(Symbol, EqualHashesStayDistinctNames) {
  ASSERT_EQ(_lightstr_t("apaah").hash, 100797171u);
  ASSERT_EQ(_lightstr_t("deaoia").hash, 100797171u);
  char const* a = qo_symbol_get("apaah");
  char const* d = qo_symbol_get("deaoia");
  EXPECT_NE(a, d);
  EXPECT_STREQ(a, "apaah");
  EXPECT_STREQ(d, "deaoia");
  EXPECT_EQ(qo_symbol_get("deaoia"), d);
  EXPECT_EQ(qo_symbol_get("apaah"), a);
}

TEST(Symbol, TemporaryBufferIsCopied) {
  auto buffer = std::make_unique<char[]>(32);
  std::strcpy(buffer.get(), "transient-name");
  char const* p = qo_symbol_get(buffer.get());
  EXPECT_NE(p, buffer.get());
  // Both texts have 14 characters, so each character of the first is gone before the buffer is
  // freed.
  std::strcpy(buffer.get(), "overwritten!!!");
  buffer.reset();
  EXPECT_STREQ(p, "transient-name");
  EXPECT_EQ(qo_symbol_get(std::string("transient-name").c_str()), p);
}

TEST(Symbol, KeywordsShareTheTable) {
  EXPECT_EQ(qo_keyword_get(":key"), KEY_KEY);
  EXPECT_EQ(qo_symbol_get(":key"), KEY_KEY);
  EXPECT_NE(qo_symbol_get("key"), KEY_KEY);
}

TEST(Symbol, EmptyTextIsAName) {
  char const* e = qo_symbol_get("");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "");
  EXPECT_EQ(qo_symbol_get(std::string().c_str()), e);
}

TEST(Symbol, FixateOnlyInternedNames) {
  // Interning lasts as long as the process: each run of the test takes a new name.
  static int runs = 0;
  std::string name = "never-interned-name-" + std::to_string(runs++);
  EXPECT_FALSE(qo_symbol_fixate(name.c_str()));
  EXPECT_FALSE(qo_symbol_fixate(name.c_str()));  // the first created nothing
  qo_symbol_get(name.c_str());
  EXPECT_TRUE(qo_symbol_fixate(name.c_str()));
  EXPECT_TRUE(qo_symbol_fixate("lambda"));
}

TEST(Symbol, NestingLevelMarkers) {
  // The first 19 characters must read 98765432-0+23456789: digit k stands k places from the '0' at
  // index 9, with '-' and '+' in place of 1.
  char const* b = SYM_SYS_BACKSLASH_BEGIN;
  EXPECT_EQ(std::strlen(b), 30u);
  EXPECT_EQ(b[9 - 1], '-');
  EXPECT_EQ(b[9], '0');
  EXPECT_EQ(b[9 + 1], '+');
  for (int k = 2; k <= 9; ++k) {
    EXPECT_EQ(b[9 - k], '0' + k) << k;
    EXPECT_EQ(b[9 + k], '0' + k) << k;
  }
}

TEST(Symbol, ManyNamesStayDistinctAndStable) {
  std::vector<char const*> first;
  for (int i = 0; i < 20000; ++i)
    first.push_back(qo_symbol_get(("n" + std::to_string(i)).c_str()));
  EXPECT_EQ(std::set<char const*>(first.begin(), first.end()).size(), first.size());
  for (int i = 0; i < 20000; ++i) {
    // A pointer handed out early must survive all the later insertions.
    ASSERT_EQ(qo_symbol_get(("n" + std::to_string(i)).c_str()), first[i]);
    ASSERT_STREQ(first[i], ("n" + std::to_string(i)).c_str());
  }
}
