// The operations that every stream inherits.
#include "qo/stream.h"

#include <cstring>

#include "qo/charset.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {
QO_SYMREGISTER(SYM_qo_stream_base_t_TypeName_, "stream");

// Bytes of the longest letter of any set.
constexpr int kMaxLetter = 4;
}  // namespace

char const* qo_stream_base_t::type_of(int n) const {
  return n == 0 ? SYM_qo_stream_base_t_TypeName_ : qo_base_t::type_of(n - 1);
}

QoCharSetBase const* qo_stream_base_t::get_charset() const {
  return charset ? charset : QoCharSetRoot::get_system_default();
}

// The result tells whether the stream supports reading, done whether a whole letter came; code is
// set only in that case. For a three-byte letter, two more bytes are read after the first.
bool qo_stream_base_t::get_letter(int& code, bool& done) {
  char bytes[kMaxLetter];
  if (!get_ch(bytes[0], done))
    return false;
  if (!done)
    return true;
  // A 0x00 byte measures 0 but is still the one-byte letter 0.
  int n = get_charset()->char_length(bytes[0]);
  if (n < 1)
    n = 1;
  else if (n > kMaxLetter)
    n = kMaxLetter;
  for (int i = 1; i < n; ++i) {
    if (!get_ch(bytes[i], done) || !done) {
      done = false;
      return true;
    }
  }
  code = QoCharSetBase::mb_to_int(bytes, n);
  return true;
}

bool qo_stream_base_t::get_str(qo_string_t& s, bool& done) {
  return _get_str(s, false, done);
}

bool qo_stream_base_t::get_line(qo_string_t& s, bool& done) {
  return _get_str(s, true, done);
}

// Bytes put back join the end of the queue and leave from its front, so putting back a and then b
// yields a first.
bool qo_stream_base_t::unget_ch(char c, bool& done) {
  unget_que.push_back(c);
  done = true;
  return true;
}

bool qo_stream_base_t::unget_letter(int code, bool& done) {
  char bytes[kMaxLetter];
  int n = get_charset()->int_to_mb(code, bytes);
  unget_que.insert(unget_que.end(), bytes, bytes + n);
  done = true;
  return true;
}

bool qo_stream_base_t::unget_str(qo_string_t* s, bool& done) {
  if (s)
    unget_que.insert(unget_que.end(), s->c_str(), s->c_str() + s->c_str_length());
  done = true;
  return true;
}

// The queue must not be empty, as front() on an empty one is undefined.
char qo_stream_base_t::unget_que_pop() {
  char c = unget_que.front();
  unget_que.pop_front();
  return c;
}

// Reads up to and including a newline. From the bytes a, b, newline, get_str keeps all three,
// while get_line takes the newline but stores only ab.
bool qo_stream_base_t::_get_str(qo_string_t& s, bool line, bool& done) {
  bool end = false;
  // Bytes put back are still to be read, whatever eof says of the source.
  if (unget_que.empty() && eof(end) && end) {
    done = false;
    return true;
  }
  s.clear();
  char chunk[257];
  int used = 0;
  for (;;) {
    char c;
    if (!get_ch(c, done))
      return false;
    if (!done || (c == '\n' && line))
      break;
    // A 0 byte is dropped, since conc takes a terminated text and would stop there.
    if (c != '\0')
      chunk[used++] = c;
    if (c == '\n')
      break;
    // The chunk holds 256 bytes and leaves index 256 for the terminator.
    if (used == 256) {
      chunk[used] = '\0';
      s.conc(chunk);
      used = 0;
    }
  }
  if (used > 0) {
    chunk[used] = '\0';
    s.conc(chunk);
  }
  // A last line without a newline ends on a failed read; at the end of the source it still counts
  // as taken.
  if (!done && eof(end) && end)
    done = true;
  return true;
}

bool qo_stream_base_t::put_letter(int code, bool& done) {
  char bytes[kMaxLetter];
  int n = get_charset()->int_to_mb(code, bytes);
  return put_bytes(bytes, n, false, done);
}

bool qo_stream_base_t::put_str(char const* s, bool& done) {
  return _put_str(s, false, done);
}

bool qo_stream_base_t::put_line(char const* s, bool& done) {
  return _put_str(s, true, done);
}

bool qo_stream_base_t::_put_str(char const* s, bool newline, bool& done) {
  return put_bytes(s, s ? std::strlen(s) : 0, newline, done);
}

// The first put_ch decides the result, which tells whether the stream can be written; done tells
// whether the bytes were taken. Writing stops at the first byte not taken, and those before it
// stay written.
bool qo_stream_base_t::put_bytes(char const* s, size_t n, bool newline, bool& done) {
  for (size_t i = 0; i < n; ++i) {
    if (!put_ch(s[i], done) && i == 0)
      return false;
    if (!done)
      return true;
  }
  if (newline) {
    // On an empty line the newline is the first write, so it decides support:
    // a stream that cannot write never reports an empty line taken.
    if (!put_ch('\n', done) && n == 0)
      return false;
  } else if (n == 0) {
    // No put_ch has run here, so done must be set or it would keep the caller's old value. A null
    // text given to put_str ends up here too.
    done = true;
  }
  return true;
}
