// The one value type of the language: a tagged value, held and passed by value.
// Small values live inside it; heap objects are held by one counted reference.
#ifndef QO_ELEMENT_H
#define QO_ELEMENT_H

#include <cstdint>
#include <string>

#include "qo/base.h"

class qo_var_t;
class qo_string_t;
class QoEvaluatorBase;
struct qo_method_closure_t;

// Value kinds, the `elem_type` tag.
enum : uint8_t {
  QO_NONE = 0,        // the failure value
  QO_NIL = 1,
  QO_F = 2,
  QO_T = 3,
  QO_DYNAMIC = 4,     // heap object, counted
  QO_INTEGER = 5,
  QO_FLOAT = 6,
  QO_SYMBOL = 7,
  QO_KEYWORD = 8,
  QO_SYSFUNC = 9,     // built-in function
  QO_VOIDPTR = 10,    // raw pointer
  QO_LOCALVAR = 11,   // resolved local variable
  QO_METHOD_CLOSURE = 12,  // counts its instance
  QO_POINTER = 13,    // place inside an object, counts the owner
  QO_SCHEME_NIL = 14,
  QO_CHAR = 15,
};

// A place inside an object's storage and the object that owns it.
struct qo_pointer_t {
  void* addr;
  qo_base_t* dynamic;
};

// Where the evaluator finds a resolved local variable.
struct qo_localvar_index_t {
  int32_t location;
  uint16_t level;
  bool is_closure_local;
  char const* name;  // as the code wrote it; printed in its place
};

typedef qo_element_t (*qo_sysfunc_t)(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                                     bool tail_end);

struct _qo_element_struct_t {
  uint8_t elem_type;
  union {
    bool is_writable_pointer;
  } elem_type_attr;
  union {
    qo_base_t* dynamic_object;
    union {
      long long integer;
      double floatnum;
      char const* symbol;
      char const* keyword;
      qo_sysfunc_t sysfunc;
      qo_method_closure_t* method_closure;
      void* voidptr;
      qo_localvar_index_t localvar_index;
      qo_pointer_t pointer;
    } static_object;
  } data;
};

// The owner of a method closure's record: the class instance the value counts.
qo_base_t* _method_closure_instance(qo_method_closure_t const* record);

class qo_element_t : public _qo_element_struct_t {
 public:
  qo_element_t() {
    elem_type = QO_NIL;
    data.static_object.pointer = {nullptr, nullptr};
  }
  qo_element_t(qo_element_t const& src) : _qo_element_struct_t(src) {
    if (qo_base_t* o = owned()) o->_incref();
  }
  qo_element_t(qo_element_t&& src) noexcept : _qo_element_struct_t(src) { src._lowlevel_clear(); }
  ~qo_element_t() {
    if (qo_base_t* o = owned()) o->_decref();
  }
  qo_element_t& operator=(qo_element_t const& src) {
    // Copy first: releasing the old object may free the cell that holds src.
    _qo_element_struct_t bits = src;
    clear(src.owned());
    static_cast<_qo_element_struct_t&>(*this) = bits;
    return *this;
  }
  qo_element_t& operator=(qo_element_t&& src) noexcept {
    if (this != &src) {
      _qo_element_struct_t bits = src;
      src._lowlevel_clear();
      clear(static_cast<qo_base_t*>(nullptr));
      static_cast<_qo_element_struct_t&>(*this) = bits;
    }
    return *this;
  }

  // The object whose reference this value owns, if any.
  qo_base_t* owned() const {
    // Most values own nothing: one bit test tells them apart.
    constexpr unsigned owning = 1u << QO_DYNAMIC | 1u << QO_METHOD_CLOSURE | 1u << QO_POINTER;
    if (!(owning >> elem_type & 1u)) return nullptr;
    switch (elem_type) {
      case QO_DYNAMIC: return data.dynamic_object;
      case QO_POINTER: return data.static_object.pointer.dynamic;
      case QO_METHOD_CLOSURE: return _method_closure_instance(data.static_object.method_closure);
      default: return nullptr;
    }
  }
  // Takes a reference on `object` before dropping the owned one; the tag becomes none.
  void clear(qo_base_t* object) {
    qo_base_t* old = owned();
    elem_type = QO_NONE;
    if (object == old) return;
    if (object) object->_incref();
    if (old) old->_decref();
  }
  void clear(qo_method_closure_t* record) { clear(_method_closure_instance(record)); }
  // Becomes nil, releasing what it owned: nil() without the copy it answers.
  void release() {
    qo_base_t* old = owned();
    elem_type = QO_NIL;
    if (old) old->_decref();
  }
  // Forgets the owned reference without releasing it: the isolator takes it over.
  void _lowlevel_clear() { elem_type = QO_NIL; }

  // Makers: each releases what the value owned, then sets tag and payload.
  qo_element_t none() { make(QO_NONE); return *this; }
  qo_element_t nil() { make(QO_NIL); return *this; }
  qo_element_t f() { make(QO_F); return *this; }
  qo_element_t t() { make(QO_T); return *this; }
  qo_element_t scheme_nil() { make(QO_SCHEME_NIL); return *this; }
  qo_element_t integer(long long v) { make(QO_INTEGER); data.static_object.integer = v; return *this; }
  qo_element_t floatnum(double v) { make(QO_FLOAT); data.static_object.floatnum = v; return *this; }
  qo_element_t scheme_char(int code) { make(QO_CHAR); data.static_object.integer = code; return *this; }
  qo_element_t symbol(char const* s) { make(QO_SYMBOL); data.static_object.symbol = s; return *this; }
  qo_element_t keyword(char const* k) { make(QO_KEYWORD); data.static_object.keyword = k; return *this; }
  qo_element_t sysfunc(qo_sysfunc_t fn) { make(QO_SYSFUNC); data.static_object.sysfunc = fn; return *this; }
  qo_element_t voidptr(void* p) { make(QO_VOIDPTR); data.static_object.voidptr = p; return *this; }
  qo_element_t localvar(qo_localvar_index_t const& ix) {
    make(QO_LOCALVAR);
    data.static_object.localvar_index = ix;
    return *this;
  }
  qo_element_t set_dynamic(qo_base_t* object) {
    clear(object);
    elem_type = QO_DYNAMIC;
    data.dynamic_object = object;
    return *this;
  }
  qo_element_t method_closure(qo_method_closure_t* record) {
    clear(record);
    elem_type = QO_METHOD_CLOSURE;
    data.static_object.method_closure = record;
    return *this;
  }
  qo_element_t pointer(void* addr, qo_base_t* owner, bool writable) {
    clear(owner);
    elem_type = QO_POINTER;
    elem_type_attr.is_writable_pointer = writable;
    data.static_object.pointer = {addr, owner};
    return *this;
  }
  qo_element_t const_pointer(void* addr, qo_base_t* owner) { return pointer(addr, owner, false); }

  // Payload readers; the caller has tested the tag.
  long long integer() const { return data.static_object.integer; }
  double floatnum() const { return data.static_object.floatnum; }
  char const* symbol() const { return data.static_object.symbol; }
  char const* keyword() const { return data.static_object.keyword; }
  qo_sysfunc_t sysfunc() const { return data.static_object.sysfunc; }
  void* voidptr() const { return data.static_object.voidptr; }
  int scheme_char() const { return static_cast<int>(data.static_object.integer); }
  qo_localvar_index_t& localvar_index() { return data.static_object.localvar_index; }
  qo_pointer_t pointer() const { return data.static_object.pointer; }
  qo_var_t* var() const;

  // Tested readers: null when the value is not of that kind.
  qo_base_t* get_dynamic() const { return elem_type == QO_DYNAMIC ? data.dynamic_object : nullptr; }
  qo_base_t* _get_dynamic() const { return get_dynamic(); }
  qo_cons_t* get_cons() const;
  qo_cons_t* _get_cons() const { return get_cons(); }
  qo_closure_t* get_closure() const;
  qo_string_t* get_string() const;
  qo_sysfunc_t get_sysfunc() const { return elem_type == QO_SYSFUNC ? sysfunc() : nullptr; }
  qo_method_closure_t* get_method_closure() const {
    return elem_type == QO_METHOD_CLOSURE ? data.static_object.method_closure : nullptr;
  }

  bool is_none() const { return elem_type == QO_NONE; }
  bool is_not_none() const { return elem_type != QO_NONE; }
  bool is_dynamic() const { return elem_type == QO_DYNAMIC; }
  bool is_integer() const { return elem_type == QO_INTEGER; }
  bool is_floatnum() const { return elem_type == QO_FLOAT; }
  bool is_a_number() const { return elem_type == QO_INTEGER || elem_type == QO_FLOAT; }
  bool is_symbol() const { return elem_type == QO_SYMBOL; }
  bool is_keyword() const { return elem_type == QO_KEYWORD; }
  bool is_sysfunc() const { return elem_type == QO_SYSFUNC; }
  bool is_voidptr() const { return elem_type == QO_VOIDPTR; }
  bool is_localvar() const { return elem_type == QO_LOCALVAR; }
  bool is_method_closure() const { return elem_type == QO_METHOD_CLOSURE; }
  bool is_pointer() const { return elem_type == QO_POINTER; }
  bool is_scheme_nil() const { return elem_type == QO_SCHEME_NIL; }
  bool is_scheme_char() const { return elem_type == QO_CHAR; }
  bool is_f() const { return elem_type == QO_F; }
  bool is_t() const { return elem_type == QO_T; }
  bool nullp() const { return elem_type == QO_NIL || elem_type == QO_SCHEME_NIL; }
  bool falsep() const { return nullp() || elem_type == QO_F; }
  bool truep() const { return !falsep(); }
  bool is_cons() const { return elem_type == QO_DYNAMIC && data.dynamic_object->is_cons(); }
  bool is_var() const { return elem_type == QO_DYNAMIC && data.dynamic_object->is_var(); }
  bool is_closure() const { return elem_type == QO_DYNAMIC && data.dynamic_object->is_closure(); }
  bool is_a_list() const { return is_cons() || nullp(); }
  bool is_a_function() const {
    return elem_type == QO_METHOD_CLOSURE || elem_type == QO_SYSFUNC || is_closure();
  }

  bool eq(qo_element_t const& other) const;
  bool operator==(qo_element_t const& other) const { return eq(other); }
  bool equal(qo_element_t const& other) const;

  unsigned hashval_for_eq(unsigned seed) const { return _gethashval(seed, 1); }
  unsigned hashval_for_equal(unsigned seed) const { return _gethashval(seed, 0); }
  unsigned _gethashval(unsigned seed, int for_eq) const;

  char const* type_of(int n) const;
  qo_element_t type_cons() const;
  bool type_comp(char const* name) const;

  // The printed form; `exact` asks for the re-readable form of floats.
  std::string show(bool exact) const;
  void write(QoOutput& out, bool exact) const;

  // "$" and "@": argv[0] is this value, the rest its options or indexes. A
  // heap object answers through its own operation, an integer formats
  // through _format_int; any other value answers nil.
  qo_element_t format(int argc, qo_element_t* argv, QoEvaluatorBase* ev) const;
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) const;

  // Numbers as one another; NaN converts to 0, out-of-range floats saturate.
  long long convert_to_integer() const;
  double convert_to_float() const;

 private:
  void make(uint8_t tag) {
    clear(static_cast<qo_base_t*>(nullptr));
    elem_type = tag;
  }
};

static_assert(sizeof(qo_element_t) == 24, "a value is a tag word and a two-word payload");

// Inline: hash-table lookups compare keys with it in their inner loop.
inline bool qo_element_t::eq(qo_element_t const& o) const {
  if (elem_type != o.elem_type) return false;
  switch (elem_type) {
    case QO_NIL:
    case QO_F:
    case QO_T:
    case QO_SCHEME_NIL: return true;
    case QO_DYNAMIC: return data.dynamic_object == o.data.dynamic_object;
    case QO_INTEGER:
    case QO_CHAR: return integer() == o.integer();
    case QO_FLOAT: return floatnum() == o.floatnum();
    case QO_SYMBOL:
    case QO_KEYWORD: return symbol() == o.symbol();
    default: return false;  // none, functions, raw pointers, locals, places
  }
}

// The exact text of a double: hexadecimal mantissa digits, then "x" and the
// binary exponent; "INF", "-INF" and "NAN" for the non-finite values.
// `buf` needs QO_FTONFP_SIZE bytes; answers the text's length.
constexpr int QO_FTONFP_SIZE = 32;
int ftonfp(double value, char* buf);
// Reads the exact text back.
double nfptof(char const* text);
// The reader's decoder of ##{FLOAT "text"}: when the first argument is a
// string, result becomes the float of its exact text and the answer is true;
// otherwise false, and result is untouched.
bool _floating_number_decoder(qo_cons_t* args, qo_element_t& result);

// The integer as a new string of digits. The options are keyword-value
// pairs: :base, an integer from 2 to 36 (digits past 9 are A to Z), and
// :fill, accepted and unused. An error names a value by its index among
// format's arguments, where the integer itself is 0.
qo_element_t _format_int(long long value, int argc, qo_element_t* argv, QoEvaluatorBase* ev);

#endif
