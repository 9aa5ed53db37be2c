// Buffer objects: the class each type name makes, counted general elements
// through every move, collection and release of deep chains, storage that
// goes away under a view, pointer addresses, and numeric views that start
// at any byte.
#include "qo/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "funcs_test_support.h"
#include "qo/gc.h"
#include "qo/qo.h"
#include "qo/symbol.h"
#include "test_support.h"

namespace {

using qotest::keyword;
using qotest::num;
using qotest::obj;
using qotest::probe_t;

// Wraps the raw result of maccess::make_buffer in a smart pointer, so a test's buffer is released
// at the end of its scope. With memory and owner left null the buffer brings its own storage; the
// fixture below passes both to lay a buffer over a block's bytes.
QoSmartPointer<BufferBase> make_buffer(char const* type, long long n, void* memory = nullptr,
                                qo_base_t* owner = nullptr) {
  return static_cast<BufferBase*>(maccess::make_buffer(type, n, memory, owner));
}

// The elements as integers.
std::vector<long long> ints(BufferBase* b) {
  std::vector<long long> out;
  // A failed get is recorded and the loop goes on, so the result has one entry per element either
  // way.
  for (long long i = 0; i < b->get_length(); ++i) {
    qo_element_t v;
    EXPECT_TRUE(b->get(i, v));
    out.push_back(v.integer());
  }
  return out;
}

void set_all(BufferBase* b, std::vector<long long> const& values) {
  qo_element_t stored;
  // ASSERT_TRUE returns from this helper alone: after a failed set the calling test carries on
  // with the remaining values unwritten.
  for (size_t i = 0; i < values.size(); ++i) ASSERT_TRUE(b->set(i, num(values[i]), stored));
}

TEST(Buffer, EachTypeNameMakesItsClass) {
  struct {
    // Rows hold the address of the SYM_ variable, and the name is read through it when the loop
    // runs.
    char const* const* name;
    bool sortable, integer;
  } const rows[] = {
      {&SYM_INT8, true, true},    {&SYM_UINT8, true, true},   {&SYM_INT16, true, true},
      {&SYM_UINT16, true, true},  {&SYM_INT32, true, true},   {&SYM_UINT32, true, true},
      {&SYM_INT64, true, true},   {&SYM_UINT64, true, true},  {&SYM_FLOAT, true, false},
      {&SYM_SYMBOL, false, false}, {&SYM_GENERAL, false, false},
  };
  for (auto const& r : rows) {
    QoSmartPointer<BufferBase> b = make_buffer(*r.name, 3);
    ASSERT_TRUE(b) << *r.name;
    QoSmartPointer<BufferBase> copy = b->copy();
    // Length -1 runs to the end of the buffer: from element 1 of 3 that leaves 2.
    QoSmartPointer<BufferBase> region = b->region(1, -1);
    for (BufferBase* x : {b.operator->(), copy.operator->()}) {
      EXPECT_EQ(dynamic_cast<SortableBufferInterface*>(x) != nullptr, r.sortable) << *r.name;
      EXPECT_EQ(dynamic_cast<IntBufferInterface*>(x) != nullptr, r.integer) << *r.name;
    }
    EXPECT_EQ(copy->get_owner(), nullptr);
    EXPECT_EQ(dynamic_cast<SortableBufferInterface*>(region.operator->()), nullptr)
        << "a same-type view is a plain buffer";
    EXPECT_EQ(region->get_owner(), b);
    EXPECT_EQ(region->get_length(), 2);
    // begin_addr is a byte address, so skipping one element means adding the type's size in bytes.
    EXPECT_EQ(region->begin_addr(), b->begin_addr() + maccess::size_of_type(*r.name));
    EXPECT_EQ(region->end_addr(), b->end_addr());
  }
  // A buffer of no elements has null addresses, yields no region, and refuses get and
  // swap_division even at index 0.
  QoSmartPointer<BufferBase> none = make_buffer(SYM_INT32, 0);
  EXPECT_EQ(none->begin_addr(), nullptr);
  EXPECT_EQ(none->end_addr(), nullptr);
  EXPECT_EQ(none->get_directptr(), nullptr);
  EXPECT_EQ(none->region(0, -1), nullptr);
  qo_element_t v;
  EXPECT_FALSE(none->get(0, v));
  EXPECT_FALSE(none->swap_division(0));
}

// General elements are relocated by every move, released when they leave
// and when owning storage goes, and left alone by views.
TEST(Buffer, GeneralElementsKeepTheirCounts) {
  // The counter is static and other tests raise it too, so it starts again from zero here.
  probe_t::deleted = 0;
  QoSmartPointer<BufferBase> b = make_buffer(SYM_GENERAL, 5);
  std::vector<qo_base_t*> probes;
  qo_element_t stored;
  for (long long i = 0; i < 5; ++i) {
    // The raw pointers in probes take no count. Once stored is emptied below, the buffer's slot is
    // the sole holder of its probe, hence the expected count of 1.
    probes.push_back(new probe_t);
    ASSERT_TRUE(b->set(i, obj(probes[i]), stored));
  }
  // The out-parameter of set outlives the loop and would otherwise add to the counts taken below.
  stored.nil();
  auto counts = [&] {
    std::vector<uint64_t> c;
    for (qo_base_t* p : probes) c.push_back(p->get_refcount());
    return c;
  };
  std::vector<uint64_t> const one(5, 1);
  b->rotate(2);
  b->reverse();
  EXPECT_TRUE(b->swap(0, 4));
  EXPECT_TRUE(b->swap_division(3));
  EXPECT_TRUE(b->swap_region(0, 1, 2, 2));
  EXPECT_TRUE(b->swap_region(0, 2, 2, 1));
  // Checks counts and not order: a slot overwritten without a release would leave a probe at 2,
  // and a lost reference would take one below 1.
  EXPECT_EQ(counts(), one);
  {
    QoSmartPointer<BufferBase> copy = b->copy();
    QoSmartPointer<BufferBase> view = b->region(1, 3);
    // The copy adds one count to each of the five. The view covers elements 1 to 3 and adds none,
    // or those three would stand at 3.
    EXPECT_EQ(counts(), std::vector<uint64_t>(5, 2));
  }
  EXPECT_EQ(counts(), one) << "the copy released its elements, the view none";
  qo_element_t first;
  ASSERT_TRUE(b->get(0, first));
  // Two elements leave at the front and two slots open at the back, both filled with the old
  // element 0. That one survives in its new slots, so just the old element 1 is deleted.
  EXPECT_TRUE(b->shift(-2, first));  // the fill may be an element that leaves
  first.nil();
  EXPECT_EQ(probe_t::deleted, 1);
  // Four distinct probes are left in five slots, one of them held twice; overwriting the slots
  // with an empty element brings the total to 5.
  EXPECT_TRUE(b->clear_by(qo_element_t()));
  EXPECT_EQ(probe_t::deleted, 5);
}

TEST(Buffer, CollectionKeepsWhatAnOwningBufferHolds) {
  // Garbage left by earlier tests has to go before the size is taken, or a later collection would
  // remove it and the final comparison would fail.
  Qo::gc();
  size_t before = GCAdmin.size();
  probe_t::deleted = 0;
  {
    QoSmartPointer<BufferBase> b = make_buffer(SYM_GENERAL, 2);
    qo_element_t stored;
    b->set(0, obj(new probe_t), stored);
    // The cycle keeps the buffer's count above zero after the block ends, so reference counting
    // cannot free it and the second collection has to.
    b->set(1, obj(b), stored);  // holds itself
    // The guard makes the buffer a root for the first collection, which must therefore keep both
    // the buffer and the probe inside it.
    QoGuardedPointer<BufferBase> root(b);
    // What the collector prints is captured and dropped, to keep it out of the test output.
    testing::internal::CaptureStdout();
    Qo::gc();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe_t::deleted, 0);
  }
  testing::internal::CaptureStdout();
  Qo::gc();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(probe_t::deleted, 1);
  EXPECT_EQ(GCAdmin.size(), before);
}

TEST(Buffer, DeepChainsFreeInSmallStack) {
  Qo::gc();
  size_t before = GCAdmin.size();
  // 256 KiB spread over 100000 links is under 3 bytes a link, so a release that recursed once per
  // link would overflow this stack. Both chains are freed as the lambda's locals go out of scope,
  // before the size is compared.
  qotest::run_with_stack(256 * 1024, [] {
    qo_element_t chain;
    qo_element_t stored;
    for (int i = 0; i < 100000; ++i) {
      QoSmartPointer<BufferBase> b = make_buffer(SYM_GENERAL, 1);
      // Puts the chain so far inside the new buffer, which then becomes the head; the innermost
      // buffer holds the initial empty element.
      b->set(0, chain, stored);
      chain = obj(b);
    }
    // Views of views: each counts the one it views.
    QoSmartPointer<BufferBase> view = make_buffer(SYM_INT8, 4);
    for (int i = 0; i < 100000; ++i) view = view->region(0, -1);
  });
  EXPECT_EQ(GCAdmin.size(), before);
}

// Storage that shrinks under its buffers: live_bytes of the block are data.
struct block_t : qo_base_t, BufferRootInterface {
  alignas(8) char bytes[16] = {};
  // Tests lower this to make storage vanish while the bytes themselves stay allocated, so a stray
  // write can still be seen.
  long long live_bytes = 16;
  int get_object_size() const override { return sizeof(*this); }
  bool holds(void const* first, long long n, uint64_t) const override {
    char const* p = static_cast<char const*>(first);
    // The whole range must fit in the live part. With live_bytes 8, two bytes at offset 6 pass (2
    // <= 2) and two at offset 8 fail (2 <= 0). Testing p >= bytes first rejects addresses before
    // the block.
    return p >= bytes && n <= live_bytes - (p - bytes);
  }
  bool read_only() const override { return false; }
  // Constant, so staleness in these tests comes from live_bytes alone.
  uint64_t generation() const override { return 0; }
};

// A plain function has no state of its own, so the test hands it the block through this non-owning
// global.
block_t* shrinking;  // the block the built-in below empties
qo_element_t empty_block(int, qo_element_t*, QoEvaluatorBase*, bool) {
  shrinking->live_bytes = 0;
  // The 7 is the value that would be stored if the place still existed.
  return num(7);
}

struct BufferOverStorage : qotest::FuncsTest {
  block_t* block = new block_t;
  // Members are built in declaration order: hold takes its count on the new block before a buffer
  // is laid over it, and b goes first on destruction.
  QoSmartPointer<qo_base_t> hold{block};
  // Eight int16 of 2 bytes cover the block's 16 bytes exactly.
  qo_element_t b = obj(make_buffer(SYM_INT16, 8, block->bytes, block));
  BufferBase* buffer() { return static_cast<BufferBase*>(b.get_dynamic()); }
  // The block dies with the fixture, so the global must not keep pointing at it.
  void TearDown() override { shrinking = nullptr; }
};

TEST_F(BufferOverStorage, ViewsOfGoneStorageAreStale) {
  qo_element_t front = result("buf::region", {b, num(0), num(4)});
  qo_element_t bytes = result("buf::cast-region", {front, num(0), qotest::symbol("uint8")});
  // The root is found through two levels of view, from the bytes to front to b.
  EXPECT_EQ(static_cast<BufferBase*>(bytes.get_dynamic())->get_root(), block);
  // Element 6 lies at byte 12. The pointer is made and written through while the block is whole,
  // so that it can go stale afterwards.
  qo_element_t pointer = result("@", {b, num(6), keyword(":access-to-address")});
  EXPECT_EQ(call("pref", {pointer, keyword(":access-to-bind"), num(9)}), "9");

  block->live_bytes = 8;  // the first four int16 remain
  // A buffer is judged by its full extent: b spans 16 bytes, so even element 0 is refused although
  // its bytes are live, while front and bytes span the 8 live ones. The length needs no storage
  // and still answers. The last two rows depend on their order: byte 7 is the high byte of front's
  // element 3, which would read 256 after the write.
  qotest::call_case_t const stale[] = {
      {"buf::get", {b, num(0)}, "error: stale pointer"},
      {"buf::set", {b, num(0), num(1)}, "error: stale pointer"},
      {"buf::rotate", {b, num(1)}, "error: stale pointer"},
      {"buf::copy", {b}, "error: stale pointer"},
      {"buf::region", {b, num(0)}, "error: stale pointer"},
      {"buf::sort", {b}, "error: stale pointer"},
      {"@", {b, num(0)}, "error: stale pointer"},
      {"pref", {pointer}, "error: stale pointer"},
      {"buf::length", {b}, "8"},
      {"buf::get", {front, num(3)}, "0"},
      {"@", {bytes, num(7), keyword(":access-to-bind"), num(1)}, "1"},
  };
  run(std::vector<qotest::call_case_t>(std::begin(stale), std::end(stale)));
  EXPECT_EQ(block->bytes[7], 1);
  EXPECT_EQ(block->bytes[12], 9) << "nothing reached the gone bytes";

  qo_element_t v;
  EXPECT_FALSE(buffer()->get(0, v));
  EXPECT_FALSE(buffer()->clear_by(num(3)));
  // Neither call's outcome is checked directly; the 9 at byte 12 shows it. Clearing would zero it,
  // and reversing would move element 6 to index 1.
  buffer()->clear();
  buffer()->reverse();
  EXPECT_EQ(block->bytes[12], 9);
}

// An applied function that takes the place away stores nothing.
TEST_F(BufferOverStorage, ApplyFindsThePlaceGone) {
  shrinking = block;
  EXPECT_EQ(call("@", {b, num(1), keyword(":access-to-apply"), qotest::builtin(empty_block)}),
            "error: :access-to-apply mode: place no longer exists");
  // Element 1 starts at byte 2, where the function's 7 would have landed.
  EXPECT_EQ(block->bytes[2], 0);
}

// A pointer answers only at an element's first byte inside the buffer.
TEST_F(BufferOverStorage, PointersAddressWholeElements) {
  char* first = buffer()->begin_addr();
  struct {
    void* addr;
    char const* expected;
  } const rows[] = {
      {first, "0"},
      {first + 14, "0"},
      {first + 1, "error: stale pointer"},
      {first + 16, "error: stale pointer"},
      {first - 2, "error: stale pointer"},
      {nullptr, "error: stale pointer"},
  };
  for (auto const& r : rows) {
    qo_element_t answer = buffer()->pref(r.addr, true, 0, nullptr, &ev);
    // The message must be read before capture_interruption takes the pending error away, which
    // leaves the evaluator ready for the next row.
    std::string shown = answer.is_none() ? "error: " + ev.interruption.error_msg : answer.show(false);
    ev.capture_interruption();
    EXPECT_EQ(shown, r.expected) << static_cast<char*>(r.addr) - first;
  }
  qo_element_t bind = keyword(":access-to-bind");
  qo_element_t args[] = {bind, num(2)};
  // The address is a valid one, element 1, so the refusal comes from the false flag and not from a
  // stale pointer.
  EXPECT_EQ(buffer()->pref(first + 2, false, 2, args, &ev).is_none(), true);
  EXPECT_EQ(ev.interruption.error_msg, ":access-to-bind mode: operand is read only");
  ev.capture_interruption();
}

// An int64 view that starts at an odd byte: every operation reads and
// writes its elements where they lie, byte for byte.
TEST(Buffer, NumericViewsStartAtAnyByte) {
  QoSmartPointer<BufferBase> bytes = make_buffer(SYM_UINT8, 25);
  // The offset counts elements of the source, here bytes, and -1 takes what fits: 24 bytes after
  // the first make 3 int64.
  QoSmartPointer<BufferBase> odd = bytes->region(1, SYM_INT64, -1);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->get_length(), 3);
  EXPECT_EQ(odd->begin_addr(), bytes->begin_addr() + 1);
  set_all(odd, {3, -1, 2});
  EXPECT_EQ(ints(odd), (std::vector<long long>{3, -1, 2}));
  EXPECT_EQ(ints(bytes)[9], 255) << "-1 fills bytes 9 to 16";
  // A view of another type is made in that type's own class, so this cast succeeds where it would
  // give null on a same-type view.
  dynamic_cast<SortableBufferInterface*>(odd.operator->())->sort();
  EXPECT_EQ(ints(odd), (std::vector<long long>{-1, 2, 3}));
  odd->rotate(1);
  EXPECT_EQ(ints(odd), (std::vector<long long>{3, -1, 2}));
  // From {3, -1, 2}, reverse gives {2, -1, 3}, swap gives {-1, 2, 3}, and swap_region exchanges
  // the single elements at 0 and 2.
  odd->reverse();
  EXPECT_TRUE(odd->swap(0, 1));
  EXPECT_TRUE(odd->swap_region(0, 1, 2, 1));
  EXPECT_EQ(ints(odd), (std::vector<long long>{3, 2, -1}));
  // Without a fill value the opened slot becomes 0, and the last element, -1, drops out.
  odd->shift(1);
  EXPECT_EQ(ints(odd), (std::vector<long long>{0, 3, 2}));
  EXPECT_TRUE(odd->shift(-1, num(5)));
  EXPECT_EQ(ints(odd), (std::vector<long long>{3, 2, 5}));
  QoSmartPointer<BufferBase> copy = odd->copy();
  EXPECT_EQ(ints(copy), (std::vector<long long>{3, 2, 5}));
  EXPECT_TRUE(odd->clear_by(num(-2)));
  EXPECT_EQ(ints(odd), (std::vector<long long>{-2, -2, -2}));
  // Byte 0 lies before the view and must stay untouched. Byte 24 is the top byte of the last -2,
  // all ones in little-endian order.
  EXPECT_EQ(ints(bytes)[0], 0);
  EXPECT_EQ(ints(bytes)[24], 255);
}

}  // namespace
