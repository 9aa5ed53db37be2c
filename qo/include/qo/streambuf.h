// Reading an interpreter stream through the standard input streams.
#ifndef QO_STREAMBUF_H
#define QO_STREAMBUF_H

#include <streambuf>

class qo_stream_base_t;

// Reads the stream one byte at a time, only as far as the reader asks, so
// the rest stays in the stream. A byte peeked at, or put back with putback
// or unget, waits in the adapter's own small get area and is read before
// whatever the stream still holds; bytes waiting there when the adapter goes
// are lost to the stream. Nothing is written and nothing seeks.
class qostream_streambuf : public std::streambuf {
 public:
  // s is neither counted nor owned: the creator keeps it alive.
  explicit qostream_streambuf(qo_stream_base_t* s);

 protected:
  int_type underflow() override;
  // Puts c back in front of the bytes still to be read; fails (end of file)
  // for end of file and when the area is full.
  int_type pbackfail(int_type c) override;

 private:
  static constexpr int kArea = 16;

  qo_stream_base_t* stream;
  // Bytes to be read lie at its back, from gptr() to its end; the byte last
  // read, when it is still known, lies just before them.
  char area[kArea];
};

#endif
