// The operations that every stream inherits.
#include "qo/stream.h"

#include "qo/symbol.h"

namespace {
QO_SYMREGISTER(SYM_qo_stream_base_t_TypeName_, "stream");
}  // namespace

char const* qo_stream_base_t::type_of(int n) const {
  return n == 0 ? SYM_qo_stream_base_t_TypeName_ : qo_base_t::type_of(n - 1);
}

bool qo_stream_base_t::unget_ch(char c, bool& done) {
  unget_que.push_back(c);
  done = true;
  return true;
}

char qo_stream_base_t::unget_que_pop() {
  char c = unget_que.front();
  unget_que.pop_front();
  return c;
}

bool qo_stream_base_t::put_str(char const* s, bool& done) {
  return _put_str(s, false, done);
}

bool qo_stream_base_t::put_line(char const* s, bool& done) {
  return _put_str(s, true, done);
}

bool qo_stream_base_t::_put_str(char const* s, bool newline, bool& done) {
  bool first = true;
  for (; *s; ++s, first = false) {
    if (!put_ch(*s, done) && first)
      return false;
    if (!done)
      return true;
  }
  if (newline) {
    // On an empty line the newline is the first write, so it decides support:
    // a stream that cannot write never reports an empty line taken.
    if (!put_ch('\n', done) && first)
      return false;
  } else if (first) {
    done = true;
  }
  return true;
}
