// Memory and string streams.
#include "qo/mem_stream.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "qo/accessor.h"
#include "qo/eval.h"
#include "qo/maccess.h"
#include "qo/printer.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_mem_stream_t_TypeName_, "memory-stream");
QO_SYMREGISTER(SYM_qo_str_stream_t_TypeName_, "string-stream");

// A borrowed stream reads the caller's memory in place, which must outlive its use here; otherwise
// the bytes are copied into a block the stream owns.
qo_mem_stream_t::qo_mem_stream_t(char const* mem, int size, bool borrowed)
    : borrowed(borrowed) {
  if (!mem || size < 0) {
    mem = "";
    size = 0;
  }
  capacity = data_end = size;
  if (borrowed) {
    base = mem;
  } else {
    block.reset(new char[size]);
    if (size > 0)
      std::memcpy(block.get(), mem, size);
    base = block.get();
  }
}

char const* qo_mem_stream_t::type_of(int n) const {
  return n == 0 ? SYM_qo_mem_stream_t_TypeName_ : qo_stream_base_t::type_of(n - 1);
}

// Points the stream at the owner's present data. A new address starts a new generation, while a
// mere change of size doesn't; pos is pulled back if the data now ends before it.
void qo_mem_stream_t::_rebase(char const* mem, int size) {
  if (mem != base)
    ++block_generation;
  base = mem;
  capacity = data_end = size;
  if (pos > size)
    pos = size;
}

void qo_mem_stream_t::_own_copy() {
  // The reset frees any earlier block before base is read, so base must point outside it.
  block.reset(new char[capacity]);
  if (capacity > 0)
    std::memcpy(block.get(), base, capacity);
  base = block.get();
  ++block_generation;
}

// Moves the data to a block of new_capacity bytes, which must be at least data_end. On failure
// nothing has changed; on success the bytes from data_end on are uninitialized, and the callers
// fill them.
bool qo_mem_stream_t::reblock(int new_capacity) {
  char* fresh = new (std::nothrow) char[new_capacity];
  if (!fresh)
    return false;
  if (data_end > 0)
    std::memcpy(fresh, base, data_end);
  block.reset(fresh);
  base = fresh;
  capacity = new_capacity;
  ++block_generation;
  return true;
}

char const* qo_mem_stream_t::block_start() {
  if (borrowed)
    _follow_owner();
  return base;
}

bool qo_mem_stream_t::holds(void const* first, long long bytes, uint64_t generation) const {
  auto* self = const_cast<qo_mem_stream_t*>(this);
  // Must precede the generation test: following the owner may itself move the base and raise the
  // generation.
  uintptr_t start = reinterpret_cast<uintptr_t>(self->block_start());
  if (generation != block_generation)
    return false;
  if (bytes <= 0)
    return true;
  uintptr_t at = reinterpret_cast<uintptr_t>(first);
  uintptr_t limit = static_cast<uintptr_t>(_view_limit());
  // Compares by subtraction so that no sum can wrap: with limit 10 and offset 8, a range of 3
  // bytes fails because only 2 are left.
  return at >= start && at - start <= limit && static_cast<uintptr_t>(bytes) <= limit - (at - start);
}

BufferBase* qo_mem_stream_t::peep_internal_memory() {
  char* start = const_cast<char*>(block_start());
  // The buffer covers the bytes before the current position, not the whole stream.
  int n = pos < _view_limit() ? pos : _view_limit();
  return static_cast<BufferBase*>(maccess::make_buffer(SYM_UINT8, n, start, this));
}

bool qo_mem_stream_t::eof(bool& done) {
  if (borrowed)
    _follow_owner();
  done = pos == data_end;
  return true;
}

bool qo_mem_stream_t::error(bool& done) {
  done = error_flag;
  return true;
}

bool qo_mem_stream_t::clearerror() {
  error_flag = false;
  return true;
}

bool qo_mem_stream_t::tell(long long& p, bool& done) {
  if (borrowed)
    _follow_owner();
  p = pos;
  done = true;
  return true;
}

bool qo_mem_stream_t::tell(long long& p) {
  bool done;
  return tell(p, done);
}

// Targets are computed as 64-bit offsets; a sum that would overflow stands
// for a target out of reach on either side.
namespace {
// Saturates instead of wrapping: LLONG_MAX is above INT_MAX and LLONG_MIN is negative, so __seek
// refuses either one.
long long add_offset(long long at, long long off) {
  long long sum;
  if (__builtin_add_overflow(at, off, &sum))
    return off < 0 ? LLONG_MIN : LLONG_MAX;
  return sum;
}
}  // namespace

bool qo_mem_stream_t::seek_set(long long off, bool& done) {
  return __seek(off, done);
}

bool qo_mem_stream_t::seek_cur(long long off, bool& done) {
  // The position may be clamped here, so this has to happen before the target is computed from it.
  if (borrowed)
    _follow_owner();
  return __seek(add_offset(pos, off), done);
}

bool qo_mem_stream_t::seek_end(long long off, bool& done) {
  if (borrowed)
    _follow_owner();
  return __seek(add_offset(data_end, off), done);
}

// The outcome is in done; the return value is true even for a refused target. Seeking beyond the
// data of an owned stream extends it with pad characters, but a borrowed one can't grow.
bool qo_mem_stream_t::__seek(long long target, bool& done) {
  // Pushed-back characters belong to the old position and are dropped even if the seek is refused.
  unget_que_invalidate();
  if (borrowed)
    _follow_owner();
  if (target < 0) {
    done = false;
  } else if (target <= data_end) {
    pos = static_cast<int>(target);
    done = true;
  } else if (borrowed || target > INT_MAX) {
    done = false;
  } else if (target > capacity) {
    done = __extend(static_cast<int>(target), pad_char());
  } else {
    // The target fits the present block, so only the gap between the old end and the target needs
    // filling.
    std::memset(block.get() + data_end, pad_char(), target - data_end);
    data_end = pos = static_cast<int>(target);
    done = true;
  }
  return true;
}

// With capacity 8 and n 20 the new block has (20 / 8 + 1) * 8 = 24 bytes. If it can't be
// allocated, the data and the position stay as they were.
bool qo_mem_stream_t::__extend(int n, char pad) {
  // The smallest multiple of the capacity above n, within the int range.
  long long grown = capacity > 0 ? (static_cast<long long>(n) / capacity + 1) * capacity : n;
  if (grown > INT_MAX)
    grown = INT_MAX;
  if (!reblock(static_cast<int>(grown)))
    return false;
  std::memset(block.get() + data_end, pad, n - data_end);
  data_end = pos = n;
  return true;
}

bool qo_mem_stream_t::get_ch(char& c, bool& done) {
  // Pushed-back characters are served first and leave pos alone.
  if (!unget_que_is_empty()) {
    c = unget_que_pop();
    done = true;
    return true;
  }
  if (borrowed)
    _follow_owner();
  done = pos < data_end;
  if (done)
    c = base[pos++];
  return true;
}

bool qo_mem_stream_t::put_ch(char c, bool& done) {
  if (borrowed) {
    done = false;
    return true;
  }
  if (pos == capacity) {
    // Doubling starts from 1 for an empty block. Once the capacity is INT_MAX, grown equals it and
    // the write is refused.
    long long grown = capacity > 0 ? 2LL * capacity : 1;
    if (grown > INT_MAX)
      grown = INT_MAX;
    if (grown == capacity || !reblock(static_cast<int>(grown))) {
      done = false;
      return true;
    }
  }
  block[pos++] = c;
  // Overwriting inside the data leaves its end where it is.
  if (data_end < pos)
    data_end = pos;
  done = true;
  return true;
}

// The block may grow and move while an applied function runs: the byte is
// found again by offset at the store.
class qo_mem_stream_t::byte_place : public qo_place_t {
 public:
  byte_place(qo_mem_stream_t* s, int at) : s(s), at(at) {}
  qo_element_t get() const override {
    return qo_element_t().integer(static_cast<unsigned char>(s->base[at]));
  }
  // Writes through block, which only an owned stream has; _access is passed writable as false for
  // borrowed ones.
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase* ev) override {
    long long value;
    if (!qo_place_integer(v, ev, value)) return qo_element_t().none();
    if (at >= s->data_end) return ev->return_error("wrong index %d: out of stream buffer", at);
    // Keeps the low eight bits: 300 is stored, and returned, as 44.
    unsigned char byte = static_cast<unsigned char>(value);
    s->block[at] = static_cast<char>(byte);
    return qo_element_t().integer(byte);
  }
  bool exists() const override { return at < s->data_end; }

 private:
  qo_mem_stream_t* s;
  int at;
};

qo_element_t qo_mem_stream_t::index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc <= 1) return ev->return_error("too few arguments specified");
  if (!argv[1].is_integer())
    return ev->return_error("arg(%d) %s isn't %s", 2, argv[1].show(false).c_str(), "integer");
  if (argv[1].integer() < 0) return ev->return_error("index number must be positive");
  return _access(argv[1].integer(), !borrowed, argc - 2, argv + 2, ev);
}

qo_element_t qo_mem_stream_t::pref(void* addr, int argc, qo_element_t* argv,
                                   QoEvaluatorBase* ev) {
  return pref(addr, true, argc, argv, ev);
}

// addr holds a byte offset, not an address, as _access hands it out, so it stays meaningful when
// the block moves.
qo_element_t qo_mem_stream_t::pref(void* addr, bool writable, int argc, qo_element_t* argv,
                                   QoEvaluatorBase* ev) {
  // The data may have shrunk since the pointer was taken.
  intptr_t offset = reinterpret_cast<intptr_t>(addr);
  if (borrowed) _follow_owner();
  if (offset < 0 || offset >= data_end) return ev->return_error("stale pointer");
  return _access(offset, writable && !borrowed, argc, argv, ev);
}

qo_element_t qo_mem_stream_t::_access(long long offset, bool writable, int argc,
                                      qo_element_t* argv, QoEvaluatorBase* ev) {
  if (borrowed)
    _follow_owner();
  if (offset < 0 || offset >= data_end)
    return ev->return_error("wrong index %lld: out of stream buffer", offset);
  int at = static_cast<int>(offset);
  byte_place place(this, at);
  // The offset travels as a pointer value and comes back through pref.
  return qo_accessor_mode(place, writable, argc, argv, ev, this,
                          reinterpret_cast<void*>(static_cast<intptr_t>(at)));
}

// The terminator counts as data: "abc" gives a stream of 4 bytes.
qo_str_stream_t::qo_str_stream_t(qo_string_t* s, bool borrowed)
    : qo_write_back_stream_t(s ? s->c_str() : "", s ? s->c_str_length() + 1 : 1, borrowed, s) {}

char const* qo_str_stream_t::type_of(int n) const {
  return n == 0 ? SYM_qo_str_stream_t_TypeName_ : qo_mem_stream_t::type_of(n - 1);
}

void qo_str_stream_t::write(QoOutput& out, bool) {
  out << "##(STRING-STREAM)";
}

int qo_str_stream_t::_view_limit() const {
  // Leaves the borrowed string's terminator out of the view: 4 bytes of data show 3.
  return borrowed && target && data_end > 0 ? data_end - 1 : data_end;
}

// Reads the address and length anew each time, since the string may have been changed. If it
// shrinks from 5 characters to 2, the data is 3 bytes and a position of 5 becomes 3.
void qo_str_stream_t::_follow_owner() {
  if (target)
    _rebase(target->c_str(), target->c_str_length() + 1);
}

// A borrowed stream never changes the text, so it has nothing to write back.
// Data longer than a string can hold is not written back.
bool qo_str_stream_t::write_back() {
  if (borrowed)
    return true;
  // A zero byte within the data lets base serve as a C string directly; without one, a terminated
  // copy has to be made below.
  if (std::memchr(base, '\0', data_end)) {
    target->set(base, true);
    return true;
  }
  // Unchanged text is left in place, which spares the allocation.
  if (target->c_str_length() == data_end && std::memcmp(target->c_str(), base, data_end) == 0)
    return true;
  // The extra byte is for the terminator; at INT_MAX the sum would overflow.
  char* text = data_end < INT_MAX ? new (std::nothrow) char[data_end + 1] : nullptr;
  if (!text)
    return false;
  std::memcpy(text, base, data_end);
  text[data_end] = '\0';
  target->set(text, false);
  return true;
}
