// The byte channel that every stream derives from: the stream operations
// with their defaults, and the queue of bytes put back, which a concrete
// get_ch reads before its own source.
#ifndef QO_STREAM_H
#define QO_STREAM_H

#include <deque>

#include "qo/base.h"

// Every operation answers true when the stream supports it and could carry it
// out, false when it does not (`done` is then left untouched). The outcome
// goes to `done`: a byte was read, a write taken, a move made, or the flag
// asked for is set. The defaults below answer false unless said otherwise.
class qo_stream_base_t : public qo_base_t {
 public:
  // "stream", then the base chain.
  char const* type_of(int n) const override;
  unsigned _hashval(unsigned seed) override { return seed; }
  // Two streams are never equal, not even a stream and itself.
  bool equal(qo_base_t*) override { return false; }

  virtual bool close() = 0;
  virtual bool flush(bool&) { return false; }
  virtual bool eof(bool&) { return false; }
  virtual bool error(bool&) { return false; }
  virtual bool clearerror() { return false; }
  virtual bool tell(long long&, bool&) { return false; }
  virtual bool seek_set(long long, bool&) { return false; }
  virtual bool seek_cur(long long, bool&) { return false; }
  virtual bool seek_end(long long, bool&) { return false; }
  virtual bool get_ch(char&, bool&) { return false; }
  // Appends c to the queue; done true. Bytes put back one by one are read
  // back in the order they were put back.
  virtual bool unget_ch(char c, bool& done);
  virtual bool put_ch(char, bool&) { return false; }
  // Both are _put_str through put_ch, without and with a closing newline.
  virtual bool put_str(char const* s, bool& done);
  virtual bool put_line(char const* s, bool& done);

  // Removes and answers the oldest byte put back; the queue must not be empty.
  char unget_que_pop();
  bool unget_que_is_empty() const { return unget_que.empty(); }
  void unget_que_invalidate() { unget_que.clear(); }

  // Writes the bytes of s with put_ch, then a newline when asked. The first
  // put_ch (the newline's, for an empty line) decides support: false there
  // answers false; later answers are not looked at. A byte not taken ends the
  // write at once with done false, and no newline follows. An empty s without
  // a newline takes nothing and answers done true.
  bool _put_str(char const* s, bool newline, bool& done);

 protected:
  std::deque<char> unget_que;
};

#endif
