// Streams over a block of bytes in memory: the memory stream, which reads,
// writes with growth and seeks with gap filling, and the string stream, which
// writes its bytes back into a string object.
#ifndef QO_MEM_STREAM_H
#define QO_MEM_STREAM_H

#include <memory>

#include "qo/interfaces.h"
#include "qo/pointer.h"
#include "qo/stream.h"
#include "qo/string.h"

// The interned type names "memory-stream" and "string-stream".
extern char const* SYM_qo_mem_stream_t_TypeName_;
extern char const* SYM_qo_str_stream_t_TypeName_;

// Positions are byte offsets from the block's start, with
// 0 <= pos <= data_end <= capacity; data_end is the high-water mark of
// writes and seeks. The whole block is data from the start. A borrowed block
// belongs to the creator and is only read; an owned block grows as writes
// and seeks need, and a growth that cannot be allocated answers done false.
// The unget queue plays no part in eof and tell, and writes do not consult it.
// As the root of the byte views it hands out, it holds bytes while they lie
// in its present block, below the data end, and the block is the one the
// view was made over: each block the stream takes (by growth, by a private
// copy, or a borrowed block that moved) counts a new generation.
class qo_mem_stream_t : public qo_stream_base_t, public BufferRootInterface {
 public:
  // The size bytes at mem: in place when borrowed, else a copy.
  qo_mem_stream_t(char const* mem, int size, bool borrowed);
  qo_mem_stream_t(qo_mem_stream_t const&) = delete;
  qo_mem_stream_t& operator=(qo_mem_stream_t const&) = delete;

  int get_object_size() const override { return sizeof(qo_mem_stream_t); }
  // "memory-stream", then the stream chain.
  char const* type_of(int n) const override;

  bool eof(bool& done) override;
  // Answers the error flag, which no memory stream operation sets.
  bool error(bool& done) override;
  bool clearerror() override;
  bool tell(long long& pos, bool& done) override;
  // Each empties the unget queue. A target before the start answers done
  // false and keeps the position; a target past the data end fills the gap
  // with pad_char() (a borrowed block cannot, and answers done false).
  bool seek_set(long long off, bool& done) override;
  bool seek_cur(long long off, bool& done) override;
  bool seek_end(long long off, bool& done) override;
  bool get_ch(char& c, bool& done) override;
  // A borrowed block answers done false. At the block's end the block doubles.
  bool put_ch(char c, bool& done) override;
  // The byte that fills the gap a seek leaves.
  virtual char pad_char() const = 0;
  // The position alone; always true.
  virtual bool tell(long long& pos);
  // The byte a pointer made by index addresses: its address is the byte's
  // offset, checked against the data end.
  virtual qo_element_t pref(void* addr, int argc, qo_element_t* argv, QoEvaluatorBase* ev);

  // The block's first byte, a borrowed block following its owner first.
  char const* block_start();
  bool holds(void const* first, long long bytes, uint64_t generation) const override;
  uint64_t generation() const override { return block_generation; }
  // A borrowed block is only read, through the stream and its views alike.
  bool read_only() const override { return borrowed; }
  // A new, uncounted uint8 buffer over the bytes before the position, in
  // place, owned by this stream: it answers "stale pointer" once the block
  // is replaced, wherever the new one lies, or no longer holds them.
  BufferBase* peep_internal_memory();

  // "@": argv[1] is a byte offset below the data end; the accessor mode
  // follows (qo/accessor.h), writable unless the block is borrowed. A byte's
  // value is 0 to 255 and a store keeps the low 8 bits. The address of a
  // byte is its offset, so a pointer survives the block's growth.
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override;
  // The typed pref through the general entry; a read-only pointer refuses
  // to store.
  qo_element_t pref(void* addr, bool writable, int argc, qo_element_t* argv,
                    QoEvaluatorBase* ev) override;

 protected:
  // A borrowed stream whose owner may move or resize its storage takes the
  // storage's present place and size here (with _rebase); every operation
  // that touches a borrowed block calls it first.
  virtual void _follow_owner() {}
  // How many bytes from the block's start a view may cover.
  virtual int _view_limit() const { return data_end; }
  // The block becomes the size bytes at mem; the position is kept where it
  // still lies inside.
  void _rebase(char const* mem, int size);
  // Takes a copy of the block as the stream's own.
  void _own_copy();

  // Grows the block to hold n bytes of data, filling from the data end with
  // pad; data end and position move to n.
  bool __extend(int n, char pad);
  // Moves to the byte offset target (see the seeks).
  bool __seek(long long target, bool& done);

  bool borrowed;
  bool error_flag = false;
  int capacity;
  char const* base;  // the block: block.get() unless borrowed
  int pos = 0;
  int data_end;
  uint64_t block_generation = 0;

 private:
  class byte_place;
  // Runs the accessor mode on the byte at offset; an error when it lies
  // outside the data.
  qo_element_t _access(long long offset, bool writable, int argc, qo_element_t* argv,
                       QoEvaluatorBase* ev);
  // Replaces the owned block by one of new_capacity bytes holding the data.
  bool reblock(int new_capacity);

  std::unique_ptr<char[]> block;  // the owned block; null while borrowed
};

// A memory stream that writes its bytes back into a target object on flush and
// close, and holds the target until close. After close, flush and close answer
// false and the block, a private copy by then, is the stream's own.
template <class Target>
class qo_write_back_stream_t : public qo_mem_stream_t {
 public:
  bool flush(bool& done) override {
    if (!target)
      return false;
    done = write_back();
    return true;
  }
  // Writes back (a borrowed block takes a private copy instead), then lets
  // the target go.
  bool close() override {
    if (!target)
      return false;
    if (borrowed) {
      _follow_owner();
      _own_copy();
    } else {
      write_back();
    }
    target = nullptr;
    return true;
  }
  bool closed() const override { return !target; }

 protected:
  qo_write_back_stream_t(char const* mem, int size, bool borrowed, Target* t)
      : qo_mem_stream_t(mem, size, borrowed), target(t) {}
  // Writes the stream's bytes into the target; whether it could.
  virtual bool write_back() = 0;

  QoSmartGuardedPointer<Target> target;
};

// A memory stream over a string's text and its terminating 0 byte: reading
// yields the text's bytes, a 0 byte, then the end. An own copy writes its
// bytes back into the string on flush and close: the text up to the first 0
// byte of the data, else all the data. A borrowed stream reads the string's
// text in place and follows it as the string changes. The string is held
// until close; after close flush and close answer false and the block, a
// private copy by then, can still be read (and written, unless borrowed).
class qo_str_stream_t : public qo_write_back_stream_t<qo_string_t> {
 public:
  // s null is the empty text with no string to write back into.
  qo_str_stream_t(qo_string_t* s, bool borrowed);

  int get_object_size() const override { return sizeof(qo_str_stream_t); }
  // "string-stream", then the memory stream chain.
  char const* type_of(int n) const override;
  // "##(STRING-STREAM)", whatever `exact` asks.
  void write(QoOutput& out, bool exact) override;

  char pad_char() const override { return ' '; }

 protected:
  void _follow_owner() override;
  // A view of a borrowed text stops before its terminating 0 byte, which the
  // string needs.
  int _view_limit() const override;
  // false when the new text cannot be allocated.
  bool write_back() override;
};

#endif
