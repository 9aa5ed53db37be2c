// The byte channel that every stream derives from: the stream operations
// with their defaults, the queue of bytes put back, which a concrete get_ch
// reads before its own source, and letters, lines and strings built on the
// byte operations.
#ifndef QO_STREAM_H
#define QO_STREAM_H

#include <cstddef>
#include <deque>

#include "qo/base.h"

class QoCharSetBase;
class qo_string_t;

// Every operation answers true when the stream supports it and could carry it
// out, false when it does not (`done` is then left untouched). The outcome
// goes to `done`: a byte was read, a write taken, a move made, or the flag
// asked for is set. The defaults below answer false unless said otherwise;
// the letter, line and string operations reach the byte operations through
// the virtual table, so a stream that has get_ch, put_ch and eof has them all.
class qo_stream_base_t : public qo_base_t {
 public:
  qo_stream_base_t* as_stream() final { return this; }
  // "stream", then the base chain.
  char const* type_of(int n) const override;
  unsigned _hashval(unsigned seed) override { return seed; }
  // Two streams are never equal, not even a stream and itself.
  bool equal(qo_base_t*) override { return false; }

  virtual bool close() = 0;
  // Whether close() has let the stream's source go. The built-ins refuse
  // every operation on a closed stream.
  virtual bool closed() const { return false; }
  virtual bool flush(bool&) { return false; }
  virtual bool eof(bool&) { return false; }
  virtual bool error(bool&) { return false; }
  virtual bool clearerror() { return false; }
  virtual bool tell(long long&, bool&) { return false; }
  virtual bool seek_set(long long, bool&) { return false; }
  virtual bool seek_cur(long long, bool&) { return false; }
  virtual bool seek_end(long long, bool&) { return false; }
  virtual bool get_ch(char&, bool&) { return false; }
  // Reads one letter of get_charset(); code is its bytes read big-endian. A
  // letter cut short by the end of the stream is dropped with done false.
  virtual bool get_letter(int& code, bool& done);
  // Both are _get_str, keeping and dropping the newline.
  virtual bool get_str(qo_string_t& s, bool& done);
  virtual bool get_line(qo_string_t& s, bool& done);
  // Appends c to the queue; done true. Bytes put back one by one are read
  // back in the order they were put back.
  virtual bool unget_ch(char c, bool& done);
  // Append the letter's bytes, or the text of s (none for null), in order.
  virtual bool unget_letter(int code, bool& done);
  virtual bool unget_str(qo_string_t* s, bool& done);
  virtual bool put_ch(char, bool&) { return false; }
  // Writes the letter's bytes with put_ch as _put_str writes a text, so the
  // letter 0 is the one byte 0x00.
  virtual bool put_letter(int code, bool& done);
  // Both are _put_str through put_ch, without and with a closing newline.
  virtual bool put_str(char const* s, bool& done);
  virtual bool put_line(char const* s, bool& done);

  // The set that measures letters: the stream's own, else the process default.
  QoCharSetBase const* get_charset() const;

  // Removes and answers the oldest byte put back; the queue must not be empty.
  char unget_que_pop();
  bool unget_que_is_empty() const { return unget_que.empty(); }
  void unget_que_invalidate() { unget_que.clear(); }

  // Reads bytes with get_ch up to a newline or the end into s, which is
  // cleared first; the newline is kept unless `line` asks for a line. A
  // carriage return is an ordinary byte, and 0x00 bytes are dropped, since a
  // string holds none. When eof reports the end before anything is read (and
  // no byte waits in the queue), s is left unchanged with done false; a last
  // text that ends without a newline comes with done true once eof reports
  // the end. A get_ch that answers false answers false at once.
  bool _get_str(qo_string_t& s, bool line, bool& done);

  // Writes the bytes of s (none for null) with put_ch, then a newline when
  // asked. The first put_ch (the newline's, for an empty line) decides
  // support: false there answers false; later answers are not looked at. A
  // byte not taken ends the write at once with done false, and no newline
  // follows. An empty s without a newline takes nothing and answers done true.
  bool _put_str(char const* s, bool newline, bool& done);

 protected:
  std::deque<char> unget_que;
  // Null for the process default.
  QoCharSetBase const* charset = nullptr;

 private:
  bool put_bytes(char const* s, size_t n, bool newline, bool& done);
};

#endif
