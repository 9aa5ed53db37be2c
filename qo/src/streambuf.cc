// The standard stream adapter.
#include "qo/streambuf.h"

#include "qo/stream.h"

qostream_streambuf::qostream_streambuf(qo_stream_base_t* s) : stream(s) {
  setg(area + kArea, area + kArea, area + kArea);
}

// Called when the area holds nothing more to read: the next byte of the
// stream becomes the area's last. A closed stream has no more to read, like
// every reading operation on it (a closed string stream still keeps its text).
qostream_streambuf::int_type qostream_streambuf::underflow() {
  if (gptr() < egptr())
    return traits_type::to_int_type(*gptr());
  char c;
  bool done = false;
  if (!stream || stream->closed() || !stream->get_ch(c, done) || !done)
    return traits_type::eof();
  area[kArea - 1] = c;
  setg(area + kArea - 1, area + kArea - 1, area + kArea);
  return traits_type::to_int_type(c);
}

// Reached when c differs from the byte before gptr() or no byte lies before
// it: the area takes c there, growing toward its front.
qostream_streambuf::int_type qostream_streambuf::pbackfail(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return traits_type::eof();
  if (gptr() == eback()) {
    if (eback() == area)
      return traits_type::eof();
    setg(eback() - 1, gptr(), egptr());
  }
  gbump(-1);
  *gptr() = traits_type::to_char_type(c);
  return c;
}
