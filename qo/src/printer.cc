// The printer's writes: each goes straight to the stream and answers whether
// it was taken. After fail() nothing more is written.
#include "qo/printer.h"

#include <cstdio>

#include "qo/stream.h"

QoOutput::QoOutput(qo_stream_base_t* s) : stream(s) {}

QoOutput::~QoOutput() = default;

bool QoOutput::put(char c) {
  bool done = false;
  return normal() && stream->put_ch(c, done) && done;
}

bool QoOutput::put(char const* s) {
  bool done = false;
  return normal() && stream->put_str(s, done) && done;
}

bool QoOutput::put(std::string const& s) {
  return put(s.c_str());
}

bool QoOutput::put(qo_base_t const* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "@%p", static_cast<void const*>(p));
  return put(static_cast<char const*>(buf));
}

bool QoOutput::flush() {
  bool done = false;
  return normal() && stream->flush(done) && done;
}

qo_stream_base_t* QoOutput::get_stream() const {
  return stream;
}
