// The string object: a mutable, NUL-terminated byte text shared by reference.
// Positions and lengths count letters as the string's character set measures
// them; the byte length is kept beside the text and the letter count is
// cached. A letter whose lead byte promises more bytes than remain before the
// terminator counts as one letter made of the bytes that remain: no walk ever
// passes the terminator.
//
// Text arguments are NUL-terminated; null stands for the empty text. A text
// argument may point into the string's own buffer: it is read as it was
// before the call. The text never holds a NUL before its end, and a text
// cannot exceed INT_MAX - 1 bytes: an operation that would make or take a
// longer one throws std::bad_alloc, as a failed allocation does.
#ifndef QO_STRING_H
#define QO_STRING_H

#include "qo/base.h"

class QoCharSetBase;

// The interned type name "string".
extern char const* SYM_qo_string_t_TypeName_;

class qo_string_t : public qo_atom_base_t {
 public:
  qo_string_t* as_string() final { return this; }
  // Each takes src as by set(). The character set is fixed for the string's
  // life: the process default of this moment, unless one is given.
  qo_string_t(char const* src, bool copy);
  qo_string_t(QoCharSetBase const* set, char const* src, bool copy);
  qo_string_t();  // the empty text
  qo_string_t(qo_string_t const&) = delete;
  qo_string_t& operator=(qo_string_t const&) = delete;
  ~qo_string_t() override;

  int get_object_size() const override { return sizeof(qo_string_t); }
  // "string", then the base chain.
  char const* type_of(int n) const override;
  unsigned _hashval(unsigned seed) override;
  // The quoted form: a double quote, the letters, a double quote; a one-byte
  // letter that is a bell, backspace, tab, newline, return, double quote or
  // backslash is written as a backslash and a, b, t, n, r, " or \. The same
  // form whatever `exact` asks.
  void write(QoOutput& out, bool exact) override;
  // True for a string of the same bytes, whatever its character set.
  bool equal(qo_base_t* other) override;
  // "@": argv[1] is a letter position, or a byte position when argv[2] is
  // :c; the accessor mode follows (qo/accessor.h). A letter's value is its
  // code, a byte's is 0 to 255, and the terminator's is 0: only 0 is stored
  // there, and a stored 0 ends the text at its place. A letter stored must be
  // one whole letter of the string's set without a 0 byte. The address of a
  // byte position b is b, of a letter position i it is -(i + 1).
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override;
  // The typed pref through the general entry; a read-only pointer refuses
  // to store.
  qo_element_t pref(void* addr, bool writable, int argc, qo_element_t* argv,
                    QoEvaluatorBase* ev) override;
  int get_atom_type() const override { return 0; }
  // The letter or byte a pointer made by index addresses, found again by
  // its position.
  virtual qo_element_t pref(void* addr, int argc, qo_element_t* argv, QoEvaluatorBase* ev);

  char const* c_str() const { return text; }
  int c_str_length() const { return bytes; }
  // Bytes the buffer holds besides the terminator. It only grows, and only
  // to what an operation needs.
  int get_buffer_length() const { return capacity; }
  QoCharSetBase const* get_charset() const { return charset; }
  int length() const;
  // Letter n of the text (n = length() gives the terminator); null when n is
  // negative or past the end.
  char const* seek(int n) const { return seek(text, n); }
  // The same from any letter boundary of any text.
  char const* seek(char const* from, int n) const;
  // Letters of any text, measured with this string's set.
  int _get_mb_length(char const* s) const;

  // The text becomes src. With copy false the string adopts src, a buffer
  // from array new, and frees it when it does not keep it.
  void set(char const* src, bool copy);
  // Empties the text; the buffer stays.
  void clear() { set("", true); }
  void conc(char const* src);
  // Appends the n bytes at src, which hold no 0 byte and may lie in this
  // string's own text.
  void append(char const* src, int n);
  // Makes room for a text of n bytes, keeping the text. A buffer that must
  // grow grows by half again at least, so that texts built by repeated
  // appends are copied a bounded number of times per byte.
  void reserve(int n);
  // Inserts src before letter pos; false when pos is not 0 to length().
  bool splice(int pos, char const* src);
  // Removes n letters from letter pos, all to the end when n < 0; false when
  // pos is not 0 to length().
  bool cut(int pos, int n);
  // Replaces the first n occurrences of from by to, all of them when n <= 0;
  // answers how many it replaced. An empty from puts to before each letter
  // and at the end, n times at most.
  int replace(char const* from, char const* to, int n);
  // Reverses the order of the letters; each keeps its bytes in order.
  char const* invert();

  // A new string of n letters from letter pos (n < 0 or past the end: the
  // rest), in the process default set; a negative pos counts from the end.
  // Null when pos is outside the text, so the empty text has none.
  qo_string_t* substr(int pos, int n) const;
  // A new, uncounted list of new strings in this string's set: the pieces
  // between occurrences of sep, n of them at most (n <= 0: no limit). An
  // empty sep splits into letters, and the empty text then gives null.
  qo_cons_t* split(char const* sep, int n) const;
  // The letter position of occurrence k (from 0) of s; -1 when there is
  // none, 0 for an empty s. Occurrences begin on letters and do not overlap.
  int find(char const* s, int k) const;
  // The number of occurrences of s; -1 for an empty s.
  int count(char const* s) const;
  // Equal letter by letter, one-byte letters compared without case.
  bool case_comp(qo_string_t const* other) const;

  // Stores or forgets the cached letter count.
  void _set_length(int n) { letters = n; }
  void mb_invalidate() { letters = -1; }

 private:
  class byte_place;
  class letter_place;
  // Runs the accessor mode on the letter or byte at position; an error when
  // there is none.
  qo_element_t _access(bool letter, long long position, bool writable, int argc,
                       qo_element_t* argv, QoEvaluatorBase* ev);
  qo_element_t _store_letter(int at, int i, long long code, QoEvaluatorBase* ev);
  qo_element_t _store_byte(int at, long long value, QoEvaluatorBase* ev);

  // Bytes of the letter at p, cut short at the terminator; 0 only there.
  int step(char const* p) const;
  bool in_buffer(char const* p) const;
  bool matches(char const* p, char const* pat) const;
  char const* next_match(char const* p, char const* end, char const* pat, int m,
                         int& index) const;
  char const* next_span(char const* p, char const* end, bool first, char const* from,
                        int m) const;
  void rebuild(int spans, char const* from, int m, char const* to, int t);
  static qo_string_t* make(QoCharSetBase const* set, char const* from, int len);

  int capacity = -1;  // -1 until the first buffer
  int bytes = 0;
  char* text = nullptr;
  mutable int letters = -1;  // -1 when it must be counted again
  QoCharSetBase const* charset;
};

#endif
