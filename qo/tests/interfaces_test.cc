/*
 * Checks what the interface base classes do for their subclasses: the chain of type names, 64-bit
 * sizes, the reference from a buffer view to its owner, and the as_* answers. Stub classes with
 * empty overrides make the bases usable on their own. The owner tests follow that reference
 * through collection, release and a long chain of views, counting deletions through probe_t or
 * live objects through GCAdmin. The last test gathers buffers, containers, iterators and other
 * objects and compares each as_* answer with a dynamic cast.
 */
#include "qo/interfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qo/gc.h"
#include "qo/maccess.h"
#include "qo/map.h"
#include "qo/mem_stream.h"
#include "qo/qo.h"
#include "qo/set.h"
#include "qo/string.h"
#include "qo/symbol.h"
#include "test_support.h"

using qotest::probe_t;

namespace {

// The least concrete class of each base: only what the base itself keeps.
struct test_buffer_t : BufferBase {
  // Takes the owner before the element size, the reverse of the base's order, so that the size can
  // default to 1.
  test_buffer_t(long long count, qo_base_t* owner, int element_size = 1)
      : BufferBase(count, element_size, owner) {}
  long long bytes() const { return byte_size; }
  // The overrides from here on only make the class concrete. Their null and false answers carry no
  // meaning, so a test that needs elements, copies or regions must use a real buffer.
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

TEST(Interfaces, TypeChains) {
  QoSmartPointer<BufferBase> buffer(new test_buffer_t(0, nullptr));
  QoSmartPointer<DirectPointerInterface> pointer(new test_directptr_t);
  QoSmartPointer<ContainerBase> container(new test_container_t);
  // EXPECT_EQ on char const* compares addresses, so type names match below only if they are the
  // interned symbols themselves.
  ASSERT_EQ(SYM_BufferBase_TypeName_, qo_symbol_get("buffer"));
  ASSERT_EQ(SYM_DirectPointerInterface_TypeName_, qo_symbol_get("direct-pointer"));

  // The smart pointers above keep the objects alive. A chain shorter than three ends in null: the
  // container base has no type name of its own and starts at dynamic.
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
    // n leaves the loop as the length of the chain, 3 for the buffer and 2 for the container. It
    // then serves as the first index past the end and as the expected length of the list.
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
    // Each buffer is released at the end of its pass, so the owner named in two rows is back to
    // the test's single reference after the loop. The last row, 5000000000 * 8 = 40000000000, has
    // a count that is itself beyond 32 bits.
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
  // No smart pointer in the test holds the owner; the view has the only reference. The two buffers
  // are guarded and outlast the sweep, so the owner survives only if the view marks it.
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
  // The count goes from 2, for test and view, to 1 when the test lets go, and to 0 with the view,
  // which deletes the probe.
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
  // On a stack of 262144 bytes, 100000 nested releases would have less than 3 bytes each, so a
  // recursive release could not pass.
  qotest::run_with_stack(256 * 1024, [] {
    QoSmartPointer<BufferBase> view(new test_buffer_t(1, nullptr));
    // The new buffer takes its reference to the old one before the assignment drops the pointer's
    // own, so each earlier buffer is held by its successor alone.
    for (int i = 0; i < 100000; ++i) view = new test_buffer_t(1, view);
    view = nullptr;
  });
  EXPECT_EQ(GCAdmin.size(), live);
}

// Each as_* virtual answers what a dynamic cast to its interface finds: the
// object itself as that interface, or null.
void expect_answers_its_interfaces(qo_base_t* o) {
  std::string const name = o->show(false);
  // The addresses themselves are compared, because with several bases a cast can shift the
  // pointer. A class that inherits an interface without answering for it shows up as null against
  // a found object.
  EXPECT_EQ(o->as_buffer(), dynamic_cast<BufferBase*>(o)) << name;
  EXPECT_EQ(o->as_sortable_buffer(), dynamic_cast<SortableBufferInterface*>(o)) << name;
  EXPECT_EQ(o->as_direct_pointer(), dynamic_cast<DirectPointerInterface*>(o)) << name;
  EXPECT_EQ(o->as_container(), dynamic_cast<ContainerBase*>(o)) << name;
  EXPECT_EQ(o->as_sequence(), dynamic_cast<SequenceBase*>(o)) << name;
  EXPECT_EQ(o->as_assoc_put(), dynamic_cast<AssocPutBase*>(o)) << name;
  EXPECT_EQ(o->as_assoc_pair_put(), dynamic_cast<AssocPairPutBase*>(o)) << name;
  EXPECT_EQ(o->as_iterator(), dynamic_cast<IteratorBase*>(o)) << name;
  EXPECT_EQ(o->as_iterator_aux(), dynamic_cast<IteratorAuxBase*>(o)) << name;
  EXPECT_EQ(o->as_insert(), dynamic_cast<InsertBase*>(o)) << name;
  EXPECT_EQ(o->as_pair_insert(), dynamic_cast<PairInsertBase*>(o)) << name;
  EXPECT_EQ(o->as_stream(), dynamic_cast<qo_stream_base_t*>(o)) << name;
  EXPECT_EQ(o->as_string(), dynamic_cast<qo_string_t*>(o)) << name;
}

// The built-ins reach an object through the interfaces it answers, so every
// class that takes one on answers it: each element type's buffer, its copy,
// view and pointer; each container variant, its copy and its iterators from
// both ends; a stream; a string; and an object of none of these kinds.
TEST(Interfaces, EveryObjectAnswersItsInterfaces) {
  std::vector<QoSmartPointer<qo_base_t>> objects;
  for (auto const& [type, info] : maccess::infomap()) {
    QoSmartPointer<BufferBase> buffer(
        static_cast<BufferBase*>(info.make_buffer(2, nullptr, nullptr)));
    // Each raw pointer becomes a counting pointer in the vector, so these objects stay owned after
    // buffer goes out of scope. None may be null, since the check calls show on each.
    objects.insert(objects.end(), {buffer.operator->(), buffer->copy(), buffer->region(1, -1),
                                   buffer->get_directptr()});
  }
  auto add_container = [&objects](ContainerBase* c) {
    // c comes first because a braced list is initialized from left to right: it is already held
    // when the copy and the iterators are made from it.
    objects.insert(objects.end(), {c, c->copy(), c->begin(), c->rbegin(), c->end(), c->rend()});
  };
// The container lists expand this macro once for each entry. It takes five arguments for sequences
// and sets and is defined again with seven for maps, where key and value each have a type.
#define QO_CT_ADD(word, Kind, Adaptor, T, tname) add_container(new Kind<Adaptor<T>>);
  QO_CT_SEQUENCES(QO_CT_ADD)
  QO_CT_SETS(QO_CT_ADD)
#undef QO_CT_ADD
#define QO_CT_ADD(word, Kind, Adaptor, K, V, kname, vname) add_container(new Kind<Adaptor<K, V>>);
  QO_CT_MAPS(QO_CT_ADD)
#undef QO_CT_ADD
  objects.insert(objects.end(), {new test_buffer_t(0, nullptr), new test_directptr_t,
                                 new test_container_t, new qo_str_stream_t(nullptr, false),
                                 new qo_string_t("text", true), new probe_t});
  for (QoSmartPointer<qo_base_t> const& o : objects) expect_answers_its_interfaces(o);
}

}  // namespace
