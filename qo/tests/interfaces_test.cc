#include "qo/interfaces.h"

#include <gtest/gtest.h>

#include "qo/gc.h"
#include "qo/qo.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::probe_t;

namespace {

// The least concrete class of each base: only what the base itself keeps.
struct test_buffer_t : BufferBase {
  test_buffer_t(long long count, qo_base_t* owner, int element_size = 1)
      : BufferBase(count, element_size, owner) {}
  long long bytes() const { return byte_size; }
  void clear() override {}
  bool clear_by(qo_element_t) override { return false; }
  void shift(long long) override {}
  bool shift(long long, qo_element_t) override { return false; }
  bool get(long long, qo_element_t&) override { return false; }
  bool set(long long, qo_element_t, qo_element_t&) override { return false; }
  void rotate(long long) override {}
  bool swap_division(long long) override { return false; }
  bool swap_region(long long, long long, long long, long long) override { return false; }
  bool swap(long long, long long) override { return false; }
  void reverse() override {}
  DirectPointerInterface* get_directptr() override { return nullptr; }
  BufferBase* copy() override { return nullptr; }
  BufferBase* region(long long, long long) override { return nullptr; }
  BufferBase* region(long long, char const*, long long) override { return nullptr; }
  char* begin_addr() const override { return nullptr; }
  char* end_addr() const override { return nullptr; }
};

struct test_directptr_t : DirectPointerInterface {
  int get_data_size() const override { return 1; }
  void inc() override {}
  void dec() override {}
  void locate(long long) override {}
  bool set(qo_element_t) override { return false; }
  qo_element_t get() override { return qo_element_t(); }
  DirectPointerInterface* copy() override { return nullptr; }
  bool diff(DirectPointerInterface*, long long&) override { return false; }
};

struct test_container_t : ContainerBase {
  int get_object_size() const override { return sizeof(test_container_t); }
  qo_base_t* __get_container() override { return this; }
  char const* get_type() const override { return SYM_CT_SET; }
  IteratorBase* begin() override { return nullptr; }
  IteratorBase* rbegin() override { return nullptr; }
  IteratorBase* end() override { return nullptr; }
  IteratorBase* rend() override { return nullptr; }
  long long size() const override { return 0; }
  unsigned int max_size() const override { return 0; }
  bool empty() const override { return true; }
  void clear() override {}
  bool exist(qo_element_t) override { return false; }
  long long count(qo_element_t) override { return 0; }
  IteratorBase* find(qo_element_t) override { return nullptr; }
  IteratorBase* rfind(qo_element_t) override { return nullptr; }
  bool iterate(bool, qo_element_t, int, qo_element_t*, QoEvaluatorBase*) override { return true; }
  ContainerBase* copy() override { return nullptr; }
};

struct test_sequence_t : test_container_t, SequenceBase {
  int get_object_size() const override { return sizeof(test_sequence_t); }
  qo_element_t push_back(qo_element_t) override { return qo_element_t().none(); }
  qo_element_t push_front(qo_element_t) override { return qo_element_t().none(); }
  qo_element_t pop_back(long long) override { return qo_element_t().none(); }
  qo_element_t pop_front(long long) override { return qo_element_t().none(); }
  bool resize(long long, qo_element_t) override { return false; }
  void resize(long long) override {}
};

TEST(Interfaces, TypeChains) {
  QoSmartPointer<BufferBase> buffer(new test_buffer_t(0, nullptr));
  QoSmartPointer<DirectPointerInterface> pointer(new test_directptr_t);
  QoSmartPointer<ContainerBase> container(new test_container_t);
  ASSERT_EQ(SYM_BufferBase_TypeName_, qo_symbol_get("buffer"));
  ASSERT_EQ(SYM_DirectPointerInterface_TypeName_, qo_symbol_get("direct-pointer"));

  struct row {
    qo_base_t* object;
    char const* chain[3];
  } const rows[] = {
      {buffer, {"buffer", "dynamic", "object"}},
      {pointer, {"direct-pointer", "dynamic", "object"}},
      {container, {"dynamic", "object", nullptr}},
  };
  for (row const& r : rows) {
    char const* head = r.chain[0];
    EXPECT_EQ(r.object->type_of(-1), nullptr) << head;
    int n = 0;
    for (; n < 3 && r.chain[n]; ++n) {
      EXPECT_EQ(r.object->type_of(n), qo_symbol_get(r.chain[n])) << head << " " << n;
      EXPECT_TRUE(r.object->type_comp(qo_symbol_get(r.chain[n]))) << head << " " << n;
    }
    EXPECT_EQ(r.object->type_of(n), nullptr) << head;
    // The list form follows the overridden chain.
    qo_element_t list = r.object->type_cons();
    ASSERT_TRUE(list.is_cons()) << head;
    EXPECT_EQ(list.get_cons()->length(), n) << head;
    EXPECT_EQ(list.get_cons()->part_car.symbol(), qo_symbol_get(head)) << head;
  }
  EXPECT_TRUE(pointer->type_comp(qo_symbol_get("direct-pointer")));
  EXPECT_FALSE(buffer->type_comp(qo_symbol_get("direct-pointer")));
  EXPECT_FALSE(pointer->type_comp(qo_symbol_get("buffer")));
  EXPECT_FALSE(container->type_comp(qo_symbol_get("buffer")));
}

// Counts and byte sizes are 64-bit: 100,000,000 general elements take more
// bytes than an int holds.
TEST(Interfaces, BufferLengthByteSizeAndOwner) {
  QoSmartPointer<probe_t> owner(new probe_t);
  struct row {
    long long count;
    int element_size;
    qo_base_t* owner;
    long long bytes;
  } const rows[] = {
      {0, 1, nullptr, 0},
      {5, 2, owner, 10},
      {100000000, 24, nullptr, 2400000000LL},
      {5000000000LL, 8, owner, 40000000000LL},
  };
  for (row const& r : rows) {
    QoSmartPointer<test_buffer_t> buffer(new test_buffer_t(r.count, r.owner, r.element_size));
    EXPECT_EQ(buffer->get_length(), r.count);
    EXPECT_EQ(buffer->bytes(), r.bytes) << r.count;
    EXPECT_EQ(buffer->get_owner(), r.owner) << r.count;
  }
  EXPECT_EQ(owner->get_refcount(), 1u);
}

// The collector reaches an owner only through its view's gc_work: the sweep
// frees every unmarked, unlocked object, whatever its count.
TEST(Interfaces, CollectionMarksTheOwnerThroughTheView) {
  int const deleted = probe_t::deleted;
  probe_t* owner = new probe_t;
  QoSmartGuardedPointer<BufferBase> view(new test_buffer_t(4, owner));
  QoSmartGuardedPointer<BufferBase> own(new test_buffer_t(4, nullptr));
  Qo::gc();
  EXPECT_EQ(probe_t::deleted, deleted);
  EXPECT_EQ(view->get_owner(), owner);
  EXPECT_EQ(owner->get_refcount(), 1u);
  EXPECT_EQ(own->get_owner(), nullptr);
}

// The view's reference keeps the storage it covers alive, and letting the
// view go lets its owner go.
TEST(Interfaces, ViewKeepsItsOwnerAlive) {
  int const deleted = probe_t::deleted;
  QoSmartPointer<probe_t> owner(new probe_t);
  QoSmartPointer<BufferBase> view(new test_buffer_t(4, owner));
  owner = nullptr;
  EXPECT_EQ(probe_t::deleted, deleted);
  EXPECT_EQ(view->get_owner()->get_refcount(), 1u);
  view = nullptr;
  EXPECT_EQ(probe_t::deleted, deleted + 1);
}

// A chain of views over views is released without recursion.
TEST(Interfaces, LongChainOfViewsIsReleased) {
  size_t const live = GCAdmin.size();
  qotest::run_with_stack(256 * 1024, [] {
    QoSmartPointer<BufferBase> view(new test_buffer_t(1, nullptr));
    for (int i = 0; i < 100000; ++i) view = new test_buffer_t(1, view);
    view = nullptr;
  });
  EXPECT_EQ(GCAdmin.size(), live);
}

// Built-ins find a class by a downcast, and a mix-in by a cross cast, from
// the object's heap-object base.
TEST(Interfaces, CapabilityCasts) {
  QoSmartPointer<qo_base_t> buffer(new test_buffer_t(0, nullptr));
  QoSmartPointer<qo_base_t> pointer(new test_directptr_t);
  QoSmartPointer<qo_base_t> container(new test_container_t);
  QoSmartPointer<qo_base_t> sequence(new test_sequence_t);
  struct row {
    char const* name;
    qo_base_t* object;
    bool buffer, pointer, container, sequence;
  } const rows[] = {
      {"buffer", buffer, true, false, false, false},
      {"direct pointer", pointer, false, true, false, false},
      {"container", container, false, false, true, false},
      {"sequence", sequence, false, false, true, true},
  };
  for (row const& r : rows) {
    EXPECT_EQ(dynamic_cast<BufferBase*>(r.object) != nullptr, r.buffer) << r.name;
    EXPECT_EQ(dynamic_cast<DirectPointerInterface*>(r.object) != nullptr, r.pointer) << r.name;
    EXPECT_EQ(dynamic_cast<CTBase*>(r.object) != nullptr, r.container) << r.name;
    EXPECT_EQ(dynamic_cast<ContainerBase*>(r.object) != nullptr, r.container) << r.name;
    EXPECT_EQ(dynamic_cast<SequenceBase*>(r.object) != nullptr, r.sequence) << r.name;
  }
}

}  // namespace
