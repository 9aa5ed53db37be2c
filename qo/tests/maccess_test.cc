/*
 * Checks the registry that maps a type name to its element size and to the functions that make
 * buffers and direct pointers for it. Names are found by their interned pointer, so equal text at
 * another address does not match. The built-in types are checked as they stand; the fixture then
 * adds an entry of its own whose makers record their arguments in made_log. Its teardown removes
 * the entry and resets the log, so tests do not affect each other.
 */
#include "qo/maccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qo/interfaces.h"
#include "qo/symbol.h"
#include "test_support.h"

namespace {

// Holds the addresses of the symbol variables, not their values, so each name is read only when
// sizes() runs.
char const* const* const type_names[] = {&SYM_INT8,   &SYM_UINT8,  &SYM_INT16,  &SYM_UINT16,
                                         &SYM_INT32,  &SYM_UINT32, &SYM_INT64,  &SYM_UINT64,
                                         &SYM_FLOAT,  &SYM_SYMBOL, &SYM_GENERAL};

std::vector<int> sizes() {
  std::vector<int> s;
  for (char const* const* name : type_names) s.push_back(maccess::size_of_type(*name));
  return s;
}

TEST(Maccess, ElevenTypesWithTheirSizes) {
  EXPECT_EQ(sizes(), (std::vector<int>{1, 1, 2, 2, 4, 4, 8, 8, 8, 8, 24}));
  // A registered spelling that was never interned is not found, and the
  // lookup interns nothing.
  std::string const copy = "int8";
  // The case means something only if the copy's address differs from the interned one.
  ASSERT_NE(copy.c_str(), SYM_INT8);
  // The first two are interned but not registered; the third has a registered spelling at the
  // wrong address.
  char const* const unknown[] = {qo_symbol_get("int"), qo_symbol_get("int128"), copy.c_str(),
                                 nullptr};
  for (char const* name : unknown) {
    EXPECT_EQ(maccess::size_of_type(name), 0) << (name ? name : "null");
    EXPECT_EQ(maccess::_find_info(name), nullptr);
    EXPECT_EQ(maccess::make_buffer(name, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(maccess::make_directptr(name, qo_region_t(), 0), nullptr);
  }
}

// What the scratch makers were last given.
struct made_t {
  long long count = 0;
  void* memory = nullptr;
  qo_base_t* owner = nullptr;
};
made_t made_log;

// Stands in the entry that gets replaced; its address tells the old entry from the new.
qo_base_t* first_maker(long long, void*, qo_base_t*) { return nullptr; }
qo_base_t* scratch_buffer(long long count, void* memory, qo_base_t* owner) {
  made_log = {count, memory, owner};
  // Handing back the owner lets the test see that the maker's result reaches the caller.
  return owner;
}
qo_base_t* scratch_pointer(qo_region_t const& region, long long at) {
  // A count of -1 marks a call to this maker, and base + at shows the region and the offset in one
  // pointer.
  made_log = {-1, region.base + at, static_cast<qo_base_t*>(region.owner)};
  return nullptr;
}

// Registers scratch entries and takes them out again, so the registry holds
// the eleven when the test ends.
struct MaccessScratch : ::testing::Test {
  char const* const name = qo_symbol_get("maccess-test-scratch");
  void TearDown() override {
    maccess::infomap().erase(name);
    made_log = {};
  }
};

TEST_F(MaccessScratch, ALaterRegistrationReplacesTheEntry) {
  // Both registrations together may add just one entry to this count.
  size_t const entries = maccess::infomap().size();
  maccess::_register_info("maccess-test-scratch", {first_maker, nullptr, 3, true});
  // The text is a temporary that is gone after this statement, yet the entry is found by `name`
  // below, so registration must intern the spelling itself.
  maccess::_register_info(std::string("maccess-test-scratch").c_str(),
                          {scratch_buffer, scratch_pointer, 5, true});
  EXPECT_EQ(maccess::infomap().size(), entries + 1);
  maccess::_info_t const* info = maccess::_find_info(name);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->make_buffer, scratch_buffer);
  EXPECT_EQ(info->size, 5);
  EXPECT_EQ(maccess::size_of_type(name), 5);
  EXPECT_EQ(sizes(), (std::vector<int>{1, 1, 2, 2, 4, 4, 8, 8, 8, 8, 24}));

  // The makers are called through with their arguments unchanged.
  qotest::probe_t* owner = new qotest::probe_t;
  // Holds the probe through the calls below, which are given the raw pointer.
  QoSmartPointer<qo_base_t> hold(owner);
  char memory[8];
  // The count does not fit in 32 bits, so a narrowing on the way would show in the log.
  EXPECT_EQ(maccess::make_buffer(name, 5000000000LL, memory, owner), owner);
  EXPECT_EQ(made_log.count, 5000000000LL);
  EXPECT_EQ(made_log.memory, memory);
  EXPECT_EQ(made_log.owner, owner);
  // The offset 1 arrives as given, not multiplied by the entry's size of 5, so the log shows
  // memory + 1.
  EXPECT_EQ(maccess::make_directptr(name, {owner, memory, 8, nullptr, name}, 1), nullptr);
  EXPECT_EQ(made_log.count, -1);
  EXPECT_EQ(made_log.memory, memory + 1);
  EXPECT_EQ(made_log.owner, owner);
}

// An entry without a maker makes nothing; the size still answers.
TEST_F(MaccessScratch, AnEntryWithoutMakersMakesNothing) {
  maccess::_register_info("maccess-test-scratch", {nullptr, nullptr, 2, true});
  EXPECT_EQ(maccess::make_buffer(name, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(maccess::make_directptr(name, qo_region_t(), 0), nullptr);
  EXPECT_EQ(maccess::size_of_type(name), 2);
}

}  // namespace
