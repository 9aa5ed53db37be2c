/*
 * Gives a tagged value its type names, equality, hash, printed form and number conversions. Most
 * operations look at elem_type first: a QO_DYNAMIC value is passed on to its heap object, and the
 * small kinds are answered here. The type queries share one set of static name chains and treat
 * names as symbols, compared by address. The number code at the end works in pairs: ftonfp writes
 * a double as a hexadecimal fraction for show, and nfptof reads it back for
 * _floating_number_decoder.
 */
#include "qo/element.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qo/builtin.h"
#include "qo/charset.h"
#include "qo/data.h"
#include "qo/depth.h"
#include "qo/eval.h"
#include "qo/hash.h"
#include "qo/printer.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(SYM_type_null_, "null");
QO_SYMREGISTER(SYM_type_list_, "list");
QO_SYMREGISTER(SYM_type_boolean_, "boolean");
QO_SYMREGISTER(SYM_type_static_, "static");
QO_SYMREGISTER(SYM_type_object_, "object");
QO_SYMREGISTER(SYM_type_f_, "f");
QO_SYMREGISTER(SYM_type_t_, "t");
QO_SYMREGISTER(SYM_type_integer_, "integer");
QO_SYMREGISTER(SYM_type_float_, "float");
QO_SYMREGISTER(SYM_type_number_, "number");
QO_SYMREGISTER(SYM_type_symbol_, "symbol");
QO_SYMREGISTER(SYM_type_keyword_, "keyword");
QO_SYMREGISTER(SYM_type_sysfunc_, "system-function");
QO_SYMREGISTER(SYM_type_function_, "function");
QO_SYMREGISTER(SYM_type_method_closure_, "method-closure");
QO_SYMREGISTER(SYM_type_pointer_, "pointer");

// The options of _format_int.
QO_SYMREGISTER(KWD_base, ":base");
QO_SYMREGISTER(KWD_fill, ":fill");
// The order must match _qo_util_kwd_ptrs, because the index that _find_kwd returns also selects
// the slot in given. FORMAT_OPTIONS stays last, as it is the count.
enum { FORMAT_BASE, FORMAT_FILL, FORMAT_OPTIONS };
char const* const* _qo_util_kwd_ptrs[FORMAT_OPTIONS] = {&KWD_base, &KWD_fill};

// The type-name chain of each small kind, most specific first, null-terminated.
// The entries address the globals because those are filled at load.
using chain_t = char const* const* const[6];
// Five names and the terminator fill chain_t completely, so a longer chain needs a larger array.
chain_t chain_nil = {&SYM_type_null_, &SYM_type_list_, &SYM_type_boolean_,
                     &SYM_type_static_, &SYM_type_object_, nullptr};
chain_t chain_f = {&SYM_type_f_, &SYM_type_boolean_, &SYM_type_static_, &SYM_type_object_,
                   nullptr};
chain_t chain_t_ = {&SYM_type_t_, &SYM_type_boolean_, &SYM_type_static_, &SYM_type_object_,
                    nullptr};
chain_t chain_integer = {&SYM_type_integer_, &SYM_type_number_, &SYM_type_static_,
                         &SYM_type_object_, nullptr};
chain_t chain_float = {&SYM_type_float_, &SYM_type_number_, &SYM_type_static_,
                       &SYM_type_object_, nullptr};
chain_t chain_symbol = {&SYM_type_symbol_, &SYM_type_static_, &SYM_type_object_, nullptr};
chain_t chain_keyword = {&SYM_type_keyword_, &SYM_type_symbol_, &SYM_type_static_,
                         &SYM_type_object_, nullptr};
chain_t chain_sysfunc = {&SYM_type_sysfunc_, &SYM_type_function_, &SYM_type_static_,
                         &SYM_type_object_, nullptr};
chain_t chain_method_closure = {&SYM_type_method_closure_, &SYM_type_static_,
                                &SYM_type_object_, nullptr};
chain_t chain_pointer = {&SYM_type_pointer_, &SYM_type_static_, &SYM_type_object_, nullptr};
chain_t chain_static = {&SYM_type_static_, &SYM_type_object_, nullptr};

// Kinds without a case, such as QO_CHAR and QO_VOIDPTR, are just static objects. QO_DYNAMIC would
// land there too, so callers deal with it first.
char const* const* const* chain_of(uint8_t tag) {
  switch (tag) {
    case QO_NIL: return chain_nil;
    case QO_F: return chain_f;
    case QO_T: return chain_t_;
    case QO_INTEGER: return chain_integer;
    case QO_FLOAT: return chain_float;
    case QO_SYMBOL: return chain_symbol;
    case QO_KEYWORD: return chain_keyword;
    case QO_SYSFUNC: return chain_sysfunc;
    case QO_METHOD_CLOSURE: return chain_method_closure;
    case QO_POINTER: return chain_pointer;
    default: return chain_static;
  }
}

// The first snprintf only measures. The second may write size() + 1 bytes because a string's
// buffer has room for the terminator.
template <class... Args> std::string format_text(char const* fmt, Args... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string text(static_cast<size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, fmt, args...);
  return text;
}

// The short form keeps six decimals, so 1e-7 shows as 0.000000. The exact form keeps every bit:
// 0.5 gives ##{FLOAT "8"}.
std::string show_float(double v, bool exact) {
  if (!exact) return format_text("%f", v);
  char buf[QO_FTONFP_SIZE];
  ftonfp(v, buf);
  return std::string("##{FLOAT \"") + buf + "\"}";
}

// Newline and space would be invisible after the prefix, so they go by name. Other codes are
// encoded in the system's default character set, in at most four bytes.
std::string show_char(int code) {
  if (code == 10) return "#\\newline";
  if (code == 32) return "#\\space";
  char bytes[4];
  int n = QoCharSetRoot::get_system_default()->int_to_mb(code, bytes);
  return "#\\" + std::string(bytes, static_cast<size_t>(n));
}

std::string show_method_closure(qo_method_closure_t const* m) {
  qo_var_t* var = m->var;
  return "##(METHOD-CLOSURE " + m->instance->show(false) + " -> " + m->name + "  " +
         (var ? var->get().show(false) : "nil") + ")";
}

// Reads eight bytes whatever data points to, so callers must pass the address of at least that
// many.
unsigned hash_bytes(unsigned seed, void const* data) { return mkhashval(seed, data, 8); }

}  // namespace

qo_base_t* _method_closure_instance(qo_method_closure_t const* record) {
  return record->instance;
}

// No tag is checked: the caller must already know that the value holds a variable.
qo_var_t* qo_element_t::var() const { return static_cast<qo_var_t*>(data.dynamic_object); }

qo_cons_t* qo_element_t::get_cons() const {
  return elem_type == QO_DYNAMIC ? data.dynamic_object->get_cons() : nullptr;
}

qo_closure_t* qo_element_t::get_closure() const {
  return elem_type == QO_DYNAMIC ? data.dynamic_object->get_closure() : nullptr;
}

// A class instance on either side may decide equality through the compare hook. The left one is
// asked first and its yes is final; after its no, an instance on the right is asked with the
// operands swapped, and that answer stands. With an instance only on the left, a no is final as
// well. Values that involve no instance go on to the ordinary comparison.
bool qo_element_t::equal(qo_element_t const& o) const {
  auto instance = [](qo_element_t const& v) {
    return v.elem_type == QO_DYNAMIC && v.data.dynamic_object->is_class()
               ? v.data.dynamic_object
               : nullptr;
  };
  if (qo_class_hooks.compare) {
    qo_base_t* mine = instance(*this);
    qo_base_t* theirs = instance(o);
    if (mine && qo_class_hooks.compare(mine, o)) return true;
    if (theirs) return qo_class_hooks.compare(theirs, *this);
    if (mine) return false;
  }
  // Nesting too deep for the remaining stack compares as unequal instead of overflowing it.
  if (elem_type == QO_DYNAMIC)
    return !qo_stack_exhausted() && data.dynamic_object->equal(o.get_dynamic());
  return eq(o);
}

// With for_eq set, a heap object hashes by its address, to go with identity; otherwise it hashes
// itself, to go with equal.
unsigned qo_element_t::_gethashval(unsigned seed, int for_eq) const {
  switch (elem_type) {
    case QO_NIL: return mkhashval(seed, "nil");
    case QO_F: return mkhashval(seed, "#f");
    case QO_T: return mkhashval(seed, "#t");
    case QO_DYNAMIC:
      return for_eq ? hash_bytes(seed, &data.dynamic_object) : data.dynamic_object->hashval(seed);
    case QO_FLOAT: {
      // 0.0 and -0.0 are eq, so they must hash alike.
      double v = floatnum() == 0.0 ? 0.0 : floatnum();
      return hash_bytes(seed, &v);
    }
    // These hash the stored bits, so a symbol counts by its address and not by its spelling.
    case QO_INTEGER:
    case QO_SYMBOL:
    case QO_KEYWORD:
    case QO_SYSFUNC: return hash_bytes(seed, &data);
    default: return 0;
  }
}

// Position 0 is the most specific name. For an integer, 0 to 3 give integer, number, static and
// object, and 4 gives null.
char const* qo_element_t::type_of(int n) const {
  if (elem_type == QO_DYNAMIC) return data.dynamic_object->type_of(n);
  if (n < 0) return nullptr;
  char const* const* const* chain = chain_of(elem_type);
  // Stepping from the start, rather than indexing by n, keeps a large n from reading past the
  // terminator.
  for (int i = 0; chain[i]; ++i)
    if (i == n) return *chain[i];
  return nullptr;
}

// Lists the chain in order, so a keyword gives (keyword symbol static object).
qo_element_t qo_element_t::type_cons() const {
  if (elem_type == QO_DYNAMIC) return data.dynamic_object->type_cons();
  qo_cons_t* first = nullptr;
  // conc_back returns the new cell when the list is still null, which is how first gets set; later
  // calls return the same head.
  for (char const* const* const* p = chain_of(elem_type); *p; ++p)
    first = qo_cons_t::conc_back(first, qo_element_t().symbol(**p));
  return qo_element_t().set_dynamic(first);
}

// Compares pointers, so name must be the registered symbol itself; an equal spelling stored
// elsewhere doesn't match.
bool qo_element_t::type_comp(char const* name) const {
  if (elem_type == QO_DYNAMIC) return data.dynamic_object->type_comp(name);
  for (char const* const* const* p = chain_of(elem_type); *p; ++p)
    if (**p == name) return true;
  return false;
}

// Of the small kinds, only floats heed exact.
std::string qo_element_t::show(bool exact) const {
  switch (elem_type) {
    case QO_NONE: return "<ERROR>";
    case QO_NIL: return "nil";
    case QO_F: return "#f";
    case QO_T: return "#t";
    case QO_DYNAMIC: return data.dynamic_object->show(exact);
    case QO_INTEGER: return format_text("%lld", integer());
    case QO_FLOAT: return show_float(floatnum(), exact);
    case QO_SYMBOL: return symbol();
    case QO_KEYWORD: return keyword();
    case QO_SYSFUNC:
      return format_text("##(SYSTEM-FUNCTION \"%p\")", reinterpret_cast<void*>(sysfunc()));
    case QO_VOIDPTR: return format_text("##(VOID-PTR \"%p\")", voidptr());
    // A local variable without a name is shown by its location.
    case QO_LOCALVAR:
      if (char const* name = data.static_object.localvar_index.name) return name;
      return format_text("<localvar:%d>", static_cast<int>(data.static_object.localvar_index.location));
    case QO_METHOD_CLOSURE: return show_method_closure(data.static_object.method_closure);
    case QO_POINTER:
      return elem_type_attr.is_writable_pointer ? "##(POINTER)" : "##(POINTER const)";
    case QO_SCHEME_NIL: return "()";
    case QO_CHAR: return show_char(scheme_char());
    default: return "??";
  }
}

void qo_element_t::write(QoOutput& out, bool exact) const {
  if (elem_type == QO_DYNAMIC)
    data.dynamic_object->write(out, exact);
  else
    out << show(exact);
}

// For an integer, argv[0] is the value itself, so the options start one further on.
qo_element_t qo_element_t::format(int argc, qo_element_t* argv, QoEvaluatorBase* ev) const {
  if (elem_type == QO_DYNAMIC) return data.dynamic_object->format(argc, argv, ev);
  if (elem_type == QO_INTEGER) return _format_int(integer(), argc - 1, argv + 1, ev);
  return qo_element_t();
}

qo_element_t qo_element_t::index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) const {
  if (elem_type == QO_DYNAMIC) return data.dynamic_object->index(argc, argv, ev);
  return qo_element_t();
}

// Options come as keyword and value pairs. With :base 16, the value -255 gives "-FF"; without it
// the base is 10.
qo_element_t _format_int(long long value, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  int given[FORMAT_OPTIONS] = {-1, -1};  // where each option's value stands in argv
  for (int i = 0; i < argc; i += 2) {
    int k = argv[i].is_keyword() ? _find_kwd(argv[i].keyword(), _qo_util_kwd_ptrs, FORMAT_OPTIONS)
                                 : -1;
    // This test comes before the pairing test, so a stray last argument that is no keyword is
    // reported as such, and keyword() below is read only from a real keyword.
    if (k < 0) return ev->return_error("%s is not a valid keyword", argv[i].show(false).c_str());
    if (i + 1 == argc) return ev->return_error("%s should occur pairwise", argv[i].keyword());
    // When an option is repeated, the last one counts.
    given[k] = i + 1;
  }
  int base = 10;
  if (int at = given[FORMAT_BASE]; at >= 0) {
    qo_element_t const& b = argv[at];
    // The value's index among format's arguments, after the integer itself.
    if (!b.is_integer())
      return ev->return_error("arg(%d) %s isn't %s", at + 1, b.show(false).c_str(), "integer");
    // The range also protects the digit table, which has 36 entries, and a base below 2 would
    // break the division loop.
    if (b.integer() < 2 || b.integer() > 36)
      return ev->return_error("arg(%d) %s isn't %s", at + 1, b.show(false).c_str(),
                              "integer from 2 to 36");
    base = static_cast<int>(b.integer());
  }
  char buf[66];  // 64 binary digits, a sign and the terminator
  // Digits come out lowest first, so the text is built backwards from the end of buf.
  char* p = buf + sizeof buf;
  *--p = '\0';
  // The magnitude in unsigned arithmetic, so the most negative value has one too.
  unsigned long long m = static_cast<unsigned long long>(value);
  // For LLONG_MIN the wrapped subtraction gives 2^63, which a signed negation couldn't hold.
  if (value < 0) m = 0 - m;
  // The body runs before the test so that zero still yields one digit.
  do {
    *--p = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[m % static_cast<unsigned>(base)];
    m /= static_cast<unsigned>(base);
  } while (m != 0);
  if (value < 0) *--p = '-';
  return qo_element_t().set_dynamic(new qo_string_t(p, true));
}

// Drops the fraction towards zero, so -2.7 gives -2. NaN and values that aren't numbers give 0,
// and floats out of range are clamped, since casting them would be undefined.
long long qo_element_t::convert_to_integer() const {
  if (elem_type == QO_INTEGER) return integer();
  if (elem_type != QO_FLOAT) return 0;
  double v = floatnum();
  if (std::isnan(v)) return 0;
  // The bounds differ because -2^63 fits a long long and 2^63 doesn't.
  if (v >= 0x1p63) return LLONG_MAX;
  if (v < -0x1p63) return LLONG_MIN;
  return static_cast<long long>(v);
}

double qo_element_t::convert_to_float() const {
  switch (elem_type) {
    case QO_FLOAT: return floatnum();
    // A character is read through integer(), so it converts to its code.
    case QO_INTEGER:
    case QO_CHAR: return static_cast<double>(integer());
    default: return 0.0;
  }
}

// Writes the mantissa as hexadecimal digits after an implied point, then x and a decimal power of
// two. For 10.0, frexp gives 0.625 and 4, so the text is "Ax4". The buffer must hold
// QO_FTONFP_SIZE bytes; the result is the length without the terminator.
int ftonfp(double value, char* buf) {
  char* p = buf;
  // NaN and infinity must leave before frexp, which gives no usable exponent for them.
  if (std::isnan(value)) return std::snprintf(buf, QO_FTONFP_SIZE, "NAN");
  if (std::isinf(value)) return std::snprintf(buf, QO_FTONFP_SIZE, value < 0 ? "-INF" : "INF");
  int exponent;
  double fraction = std::frexp(value, &exponent);
  if (fraction < 0) {
    *p++ = '-';
    fraction = -fraction;
  }
  // Zero has no bits to take out, so the loop below would write no digit.
  if (fraction == 0) {
    *p++ = '0';
    *p = '\0';
    return static_cast<int>(p - buf);
  }
  // 0.5 <= fraction < 1: take its bits from the top, four to a digit. Each
  // subtraction is exact, so the loop ends once the mantissa's bits are out.
  double weight = 0.5;
  while (fraction > 0) {
    int digit = 0;
    // Always takes four bits, which pads the last digit with zeros: 0.625 is 0.5 + 0.125, bits
    // 1010, digit A. A double's 53 bits need at most 14 digits.
    for (int bit = 0; bit < 4; ++bit, weight /= 2) {
      digit <<= 1;
      if (fraction >= weight) {
        digit |= 1;
        fraction -= weight;
      }
    }
    *p++ = "0123456789ABCDEF"[digit];
  }
  // A zero exponent is left out; nfptof then applies no scaling.
  if (exponent != 0)
    p += std::snprintf(p, QO_FTONFP_SIZE - static_cast<size_t>(p - buf), "x%d", exponent);
  *p = '\0';
  return static_cast<int>(p - buf);
}

// Returns false, leaving result untouched, when the first argument is missing or isn't a string.
// Malformed text is not reported, since nfptof has no way to signal it.
bool _floating_number_decoder(qo_cons_t* args, qo_element_t& result) {
  qo_string_t* text = args ? args->part_car.get_string() : nullptr;
  if (!text) return false;
  result.floatnum(nfptof(text->c_str()));
  return true;
}

// Reverses ftonfp and stops at the first character it can't use, so text without digits gives 0.
// In "Ax4", A adds 10/16 = 0.625, and scaling by 2^4 gives 10.
double nfptof(char const* text) {
  // The character tests need unsigned values; a negative char would be undefined there.
  auto const* p = reinterpret_cast<unsigned char const*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (std::strncmp(reinterpret_cast<char const*>(p), "INF", 3) == 0)
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (std::strncmp(reinterpret_cast<char const*>(p), "NAN", 3) == 0) return std::nan("");
  double result = 0, weight = 1;
  for (; std::isxdigit(*p); ++p) {
    int digit = std::isdigit(*p) ? *p - '0' : (std::toupper(*p) - 'A' + 10);
    // The weight falls before its use, so the first digit counts sixteenths. The sum is exact for
    // the digits that ftonfp writes, as they carry no more bits than a double holds.
    weight /= 16;
    result += digit * weight;
  }
  if (*p == 'x' || *p == 'X') {
    ++p;
    bool negative_exponent = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int exponent = 0;
    // Beyond this every double is 0 or infinite; stop before the int overflows.
    for (; std::isdigit(*p); ++p)
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    result = std::ldexp(result, negative_exponent ? -exponent : exponent);
  }
  return negative ? -result : result;
}
