#include "qo/string.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "qo/accessor.h"
#include "qo/charset.h"
#include "qo/data.h"
#include "qo/eval.h"
#include "qo/hash.h"
#include "qo/printer.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_string_t_TypeName_, "string");

namespace {

// The accessor's byte mode.
QO_SYMREGISTER(KWD_c, ":c");

// The longest text: its size with the terminator still fits in an int.
int checked_size(long long n) {
  if (n > INT_MAX - 1) throw std::bad_alloc();
  return static_cast<int>(n);
}

int text_size(char const* s) { return checked_size(static_cast<long long>(std::strlen(s))); }

char const* or_empty(char const* s) { return s ? s : ""; }

// The letter after the backslash in the quoted form; 0 for a byte written as it is.
char escape_of(char c) {
  switch (c) {
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 13: return 'r';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
  }
}

// Builds a proper list front to back. The head is counted while the list
// grows, so a failed allocation frees what was built.
class list_builder {
 public:
  void add(qo_base_t* object) {
    qo_element_t v;
    v.set_dynamic(object);
    qo_cons_t* cell = new qo_cons_t(v);
    if (tail)
      tail->part_cdr.set_dynamic(cell);
    else
      head = cell;
    tail = cell;
  }
  qo_cons_t* release() { return head.grab(); }

 private:
  QoSmartPointer<qo_cons_t> head;
  qo_cons_t* tail = nullptr;
};

}  // namespace

qo_string_t::qo_string_t(char const* src, bool copy) : qo_string_t(nullptr, src, copy) {}

qo_string_t::qo_string_t(QoCharSetBase const* set, char const* src, bool copy)
    : charset(set ? set : QoCharSetRoot::get_system_default()) {
  this->set(src, copy);
}

qo_string_t::qo_string_t() : qo_string_t(nullptr, "", true) {}

qo_string_t::~qo_string_t() { delete[] text; }

char const* qo_string_t::type_of(int n) const {
  return n == 0 ? SYM_qo_string_t_TypeName_ : qo_base_t::type_of(n - 1);
}

unsigned qo_string_t::_hashval(unsigned seed) { return mkhashval(seed, text); }

bool qo_string_t::equal(qo_base_t* other) {
  qo_string_t* s = dynamic_cast<qo_string_t*>(other);
  return s && (s == this || (s->bytes == bytes && std::memcmp(s->text, text, bytes) == 0));
}

void qo_string_t::write(QoOutput& out, bool) {
  std::string form;
  form.reserve(static_cast<size_t>(bytes) + 2);
  form += '"';
  for (char const* p = text; *p;) {
    int k = step(p);
    if (char e = k == 1 ? escape_of(*p) : 0) {
      form += '\\';
      form += e;
    } else {
      form.append(p, k);
    }
    p += k;
  }
  form += '"';
  out << form;
}

// ---- letters

int qo_string_t::step(char const* p) const {
  int k = charset->char_length(*p);
  if (k <= 1) return *p ? 1 : 0;
  for (int i = 1; i < k; ++i)
    if (!p[i]) return i;
  return k;
}

int qo_string_t::length() const {
  if (letters < 0) letters = _get_mb_length(text);
  return letters;
}

char const* qo_string_t::seek(char const* from, int n) const {
  for (; n > 0 && *from; --n) from += step(from);
  return n == 0 ? from : nullptr;
}

int qo_string_t::_get_mb_length(char const* s) const {
  int n = 0;
  for (s = or_empty(s); *s; s += step(s)) ++n;
  return n;
}

// Whether p lies in the buffer, terminator and spare bytes included. Pointers
// into other objects are ordered too, so std::less_equal.
bool qo_string_t::in_buffer(char const* p) const {
  std::less_equal<char const*> le;
  return text && le(text, p) && le(p, text + capacity);
}

// ---- changing the text

void qo_string_t::set(char const* src, bool copy) {
  if (!src) {
    src = "";
    copy = true;
  }
  int n = text_size(src);
  bool own = in_buffer(src);  // then it fits the buffer and is not to be freed
  letters = -1;
  if (capacity >= n) {
    std::memmove(text, src, static_cast<size_t>(n) + 1);
    if (!copy && !own) delete[] src;
  } else {
    // An adopted src came from array new: it was never const.
    char* buf = copy ? new char[static_cast<size_t>(n) + 1] : const_cast<char*>(src);
    if (copy) std::memcpy(buf, src, static_cast<size_t>(n) + 1);
    delete[] text;
    text = buf;
    capacity = n;
  }
  bytes = n;
}

void qo_string_t::reserve(int n) {
  if (n <= capacity) return;
  int now = std::max(capacity, 0);
  int room = std::max(n, static_cast<int>(std::min(now + now / 2LL, INT_MAX - 1LL)));
  char* buf = new char[static_cast<size_t>(room) + 1];
  std::memcpy(buf, or_empty(text), static_cast<size_t>(bytes) + 1);
  delete[] text;
  text = buf;
  capacity = room;
}

void qo_string_t::conc(char const* src) {
  src = or_empty(src);
  append(src, text_size(src));
}

void qo_string_t::append(char const* src, int n) {
  if (n == 0) return;
  int len = checked_size(static_cast<long long>(bytes) + n);
  // src may lie in the buffer that reserve replaces: keep a copy then.
  std::string keep;
  if (len > capacity && in_buffer(src)) src = (keep = std::string(src, n)).c_str();
  reserve(len);
  std::memmove(text + bytes, src, n);
  text[len] = 0;
  bytes = len;
  letters = -1;
}

bool qo_string_t::splice(int pos, char const* src) {
  char const* p = seek(pos);
  if (!p) return false;
  src = or_empty(src);
  int n = text_size(src);
  if (n == 0) return true;
  std::string keep;
  if (in_buffer(src)) src = (keep = src).c_str();
  int at = static_cast<int>(p - text);
  int len = checked_size(static_cast<long long>(bytes) + n);
  if (len > capacity) {
    char* buf = new char[static_cast<size_t>(len) + 1];
    std::memcpy(buf, text, at);
    std::memcpy(buf + at + n, text + at, static_cast<size_t>(bytes - at) + 1);
    delete[] text;
    text = buf;
    capacity = len;
  } else {
    std::memmove(text + at + n, text + at, static_cast<size_t>(bytes - at) + 1);
  }
  std::memcpy(text + at, src, n);
  bytes = len;
  letters = -1;
  return true;
}

bool qo_string_t::cut(int pos, int n) {
  char const* p = seek(pos);
  if (!p) return false;
  if (n == 0) return true;
  int at = static_cast<int>(p - text);
  char const* q = n > 0 ? seek(p, n) : nullptr;
  if (q && *q) {
    int from = static_cast<int>(q - text);
    std::memmove(text + at, text + from, static_cast<size_t>(bytes - from) + 1);
    bytes -= from - at;
  } else {
    text[at] = 0;
    bytes = at;
  }
  letters = -1;
  return true;
}

// Whether the letters of pat begin at p, letter for letter: the bytes agree
// and the letters end at the same places.
bool qo_string_t::matches(char const* p, char const* pat) const {
  while (*pat) {
    int k = step(pat);
    if (step(p) != k || std::memcmp(p, pat, k) != 0) return false;
    p += k;
    pat += k;
  }
  return true;
}

// The first occurrence of pat (m > 0 bytes) at or after the letter boundary p
// of the text that ends at end; index counts the letters passed on the way.
// The walk ends at a 0 byte as every other walk does, also one that lies
// before end: a letter step there is 0, and no occurrence holds one.
char const* qo_string_t::next_match(char const* p, char const* end, char const* pat, int m,
                                    int& index) const {
  for (; end - p >= m && *p; p += step(p), ++index)
    if (*p == *pat && matches(p, pat)) return p;
  return nullptr;
}

// Where the next span to replace begins at or after p: the next occurrence
// of from, or, for an empty from, the next letter boundary (p itself first).
char const* qo_string_t::next_span(char const* p, char const* end, bool first,
                                   char const* from, int m) const {
  if (m == 0) return first ? p : p + step(p);
  int index = 0;
  return next_match(p, end, from, m, index);
}

// Puts to (t bytes) in place of the first `spans` spans of m bytes that
// next_span finds; the caller has counted them. Without a new buffer the text
// is rebuilt front to back: in place when it does not grow, else from a copy
// moved to the back of the buffer, so that a write never overtakes the read.
void qo_string_t::rebuild(int spans, char const* from, int m, char const* to, int t) {
  int len = checked_size(bytes + static_cast<long long>(spans) * (t - m));
  char* dst = text;
  char const* src = text;
  if (len > capacity) {
    dst = new char[static_cast<size_t>(len) + 1];
  } else if (len > bytes) {
    src = text + (len - bytes);
    std::memmove(text + (len - bytes), text, static_cast<size_t>(bytes) + 1);
  }
  char const* end = src + bytes;
  char const* r = src;
  char* w = dst;
  for (int i = 0; i < spans; ++i) {
    char const* q = next_span(r, end, i == 0, from, m);
    std::memmove(w, r, q - r);
    w += q - r;
    std::memcpy(w, to, t);
    w += t;
    r = q + m;
  }
  std::memmove(w, r, static_cast<size_t>(end - r) + 1);
  if (dst != text) {
    delete[] text;
    text = dst;
    capacity = len;
  }
  bytes = len;
  letters = -1;
}

int qo_string_t::replace(char const* from, char const* to, int n) {
  from = or_empty(from);
  to = or_empty(to);
  // The rebuild writes into the buffer while it reads both texts.
  std::string keep_from, keep_to;
  if (in_buffer(from)) from = (keep_from = from).c_str();
  if (in_buffer(to)) to = (keep_to = to).c_str();
  int t = text_size(to);
  int m = 0;
  int spans = 0;
  if (!*from) {
    if (t == 0) return 0;
    spans = length() + 1;
    if (n > 0 && n < spans) spans = n;
  } else {
    m = text_size(from);
    int index = 0;
    for (char const* p = text; (p = next_match(p, text + bytes, from, m, index)); p += m)
      if (++spans == n) break;
    if (spans == 0) return 0;
  }
  rebuild(spans, from, m, to, t);
  return spans;
}

char const* qo_string_t::invert() {
  // Each letter is reversed in itself, then the whole text: the letters
  // change places and keep their byte order. A short last letter becomes the
  // first and may join the bytes after it, so the count is then unknown.
  int n = 0;
  bool whole = true;
  for (char* p = text; *p; ++n) {
    int k = step(p);
    if (k < charset->char_length(*p)) whole = false;
    std::reverse(p, p + k);
    p += k;
  }
  std::reverse(text, text + bytes);
  letters = whole ? n : -1;
  return text;
}

// ---- new objects and answers

qo_string_t* qo_string_t::make(QoCharSetBase const* set, char const* from, int len) {
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(len) + 1]);
  std::memcpy(buf.get(), from, len);
  buf[len] = 0;
  qo_string_t* s = new qo_string_t(set, buf.get(), false);
  buf.release();
  return s;
}

qo_string_t* qo_string_t::substr(int pos, int n) const {
  int total = length();
  if (pos < 0) pos += total;
  if (pos < 0 || pos >= total) return nullptr;
  char const* s = seek(pos);
  // n is compared with what remains: pos + n may not fit in an int.
  char const* e = n < 0 || n >= total - pos ? text + bytes : seek(s, n);
  return make(nullptr, s, static_cast<int>(e - s));
}

qo_cons_t* qo_string_t::split(char const* sep, int n) const {
  list_builder list;
  char const* end = text + bytes;
  if (n == 1) {
    list.add(make(charset, text, bytes));
  } else if (!sep || !*sep) {
    // The n-th piece, when n limits them, is the rest of the text.
    for (char const* p = text; *p;) {
      int k = n > 0 && --n == 0 ? static_cast<int>(end - p) : step(p);
      list.add(make(charset, p, k));
      p += k;
    }
  } else {
    int m = text_size(sep);
    int index = 0;
    char const* start = text;
    for (int taken = 1; taken != n; ++taken) {
      char const* q = next_match(start, end, sep, m, index);
      if (!q) break;
      list.add(make(charset, start, static_cast<int>(q - start)));
      start = q + m;
    }
    list.add(make(charset, start, static_cast<int>(end - start)));
  }
  return list.release();
}

int qo_string_t::find(char const* s, int k) const {
  s = or_empty(s);
  if (!*s) return 0;
  if (k < 0) return -1;
  int m = text_size(s);
  int ms = _get_mb_length(s);
  int index = 0;
  for (char const* p = text; (p = next_match(p, text + bytes, s, m, index)); p += m) {
    if (k-- == 0) return index;
    index += ms;
  }
  return -1;
}

int qo_string_t::count(char const* s) const {
  s = or_empty(s);
  if (!*s) return -1;
  int m = text_size(s);
  int found = 0;
  int index = 0;
  for (char const* p = text; (p = next_match(p, text + bytes, s, m, index)); p += m) ++found;
  return found;
}

bool qo_string_t::case_comp(qo_string_t const* other) const {
  if (!other) return false;
  if (other == this) return true;
  if (length() != other->length()) return false;
  for (char const *a = text, *b = other->text; *a;) {
    int k = step(a);
    if (other->step(b) != k) return false;
    bool same = k == 1 ? std::toupper(static_cast<unsigned char>(*a)) ==
                             std::toupper(static_cast<unsigned char>(*b))
                       : std::memcmp(a, b, k) == 0;
    if (!same) return false;
    a += k;
    b += k;
  }
  return true;
}

// ---- the accessor

// Places are found again by position at every store: an applied function
// may have changed the text.
class qo_string_t::byte_place : public qo_place_t {
 public:
  byte_place(qo_string_t* s, int at) : s(s), at(at) {}
  qo_element_t get() const override {
    return qo_element_t().integer(static_cast<unsigned char>(s->text[at]));
  }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase* ev) override {
    long long value;
    if (!qo_place_integer(v, ev, value)) return qo_element_t().none();
    return s->_store_byte(at, value, ev);
  }
  bool exists() const override { return at <= s->bytes; }

 private:
  qo_string_t* s;
  int at;
};

class qo_string_t::letter_place : public qo_place_t {
 public:
  letter_place(qo_string_t* s, int i) : s(s), i(i) {}
  qo_element_t get() const override {
    char const* p = s->seek(i);
    return qo_element_t().integer(QoCharSetBase::mb_to_int(p, s->step(p)));
  }
  qo_element_t set(qo_element_t const& v, QoEvaluatorBase* ev) override {
    long long code;
    if (!qo_place_integer(v, ev, code)) return qo_element_t().none();
    char const* p = s->seek(i);
    if (!p) return ev->return_error("out of string buffer");
    return s->_store_letter(static_cast<int>(p - s->text), i, code, ev);
  }
  bool exists() const override { return s->seek(i) != nullptr; }

 private:
  qo_string_t* s;
  int i;
};

qo_element_t qo_string_t::index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (argc < 2) return ev->return_error("too few arguments specified");
  if (!argv[1].is_integer())
    return ev->return_error("arg(%d) %s isn't %s", 2, argv[1].show(false).c_str(), "integer");
  long long position = argv[1].integer();
  if (position < 0) return ev->return_error("negative index number");
  bool byte = argc > 2 && argv[2].is_keyword() && argv[2].keyword() == KWD_c;
  int first = byte ? 3 : 2;
  return _access(!byte, position, true, argc - first, argv + first, ev);
}

qo_element_t qo_string_t::pref(void* addr, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  return pref(addr, true, argc, argv, ev);
}

qo_element_t qo_string_t::pref(void* addr, bool writable, int argc, qo_element_t* argv,
                               QoEvaluatorBase* ev) {
  // The text may have shrunk since the pointer was taken.
  intptr_t a = reinterpret_cast<intptr_t>(addr);
  if (a >= 0 ? a > bytes : !seek(static_cast<int>(-(a + 1))))
    return ev->return_error("stale pointer");
  return a >= 0 ? _access(false, a, writable, argc, argv, ev)
                : _access(true, -(a + 1), writable, argc, argv, ev);
}

qo_element_t qo_string_t::_access(bool letter, long long position, bool writable, int argc,
                                  qo_element_t* argv, QoEvaluatorBase* ev) {
  if (position > bytes) return ev->return_error("out of string buffer");
  int n = static_cast<int>(position);
  if (letter) {
    if (!seek(n)) return ev->return_error("out of string buffer");
    letter_place place(this, n);
    // Letter 0 must not share address 0 with byte 0.
    void* addr = reinterpret_cast<void*>(-static_cast<intptr_t>(n) - 1);
    return qo_accessor_mode(place, writable, argc, argv, ev, this, addr);
  }
  byte_place place(this, n);
  return qo_accessor_mode(place, writable, argc, argv, ev, this,
                          reinterpret_cast<void*>(static_cast<intptr_t>(n)));
}

qo_element_t qo_string_t::_store_byte(int at, long long value, QoEvaluatorBase* ev) {
  if (at > bytes) return ev->return_error("out of string buffer");
  unsigned char byte = static_cast<unsigned char>(value);
  if (at == bytes) {
    if (byte != 0) return ev->return_error("violation of boundary address");
  } else {
    text[at] = static_cast<char>(byte);
    if (byte == 0) bytes = at;
    letters = -1;
  }
  return qo_element_t().integer(byte);
}

qo_element_t qo_string_t::_store_letter(int at, int i, long long code, QoEvaluatorBase* ev) {
  char* p = text + at;
  int k = step(p);
  if (k == 0) {
    if (code != 0) return ev->return_error("violation of boundary address");
    return qo_element_t().integer(0);
  }
  if (code == 0) {
    *p = 0;
    bytes = at;
    letters = i;
    return qo_element_t().integer(0);
  }
  // The bytes must spell one whole letter: a 0 byte would end the text
  // inside it, and a negative code has no bytes of its own.
  char mb[4];
  int n = code > 0 && code <= INT_MAX ? charset->int_to_mb(static_cast<int>(code), mb) : 0;
  if (n == 0 || n != charset->char_length(mb[0]) || std::memchr(mb, 0, n))
    return ev->return_error("invalid multibyte character code %lld", code);
  int rest = bytes - at - k;  // bytes after the old letter
  int len = checked_size(static_cast<long long>(bytes) + n - k);
  if (len > capacity) {
    char* buf = new char[static_cast<size_t>(len) + 1];
    std::memcpy(buf, text, at);
    std::memcpy(buf + at + n, p + k, static_cast<size_t>(rest) + 1);
    delete[] text;
    text = buf;
    capacity = len;
    p = text + at;
  } else {
    std::memmove(p + n, p + k, static_cast<size_t>(rest) + 1);
  }
  std::memcpy(p, mb, n);
  bytes = len;
  return qo_element_t().integer(QoCharSetBase::mb_to_int(mb, n));
}

qo_string_t* qo_element_t::get_string() const {
  qo_base_t* o = get_dynamic();
  return o ? o->as_string() : nullptr;
}
