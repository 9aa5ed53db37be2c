// The reader: script text to forms, one top-level form per read.
//
// Beyond lists and atoms it reads: [a + b] as (iexpr a + b) and #[a b] as
// (__#list__ a b); the extended closers ")." ").." "}." "}.." "]." "].."
// followed by an operator, which fold the list with it; dotted names as
// member references (a.b.#f is (f (cref a 'b))) with the suffixes ".#[",
// "..(" and ".#("; the prefixes ' , ,@ #' #: #? #* #& and the back-quote;
// nesting-level markers \, \+, \-3; "##(...)" as nil, the text of a printed
// object that cannot be read back; and "##{NAME args...}", decoded by the
// decoder registered under NAME (a built-in one first, then the evaluator's
// script decoders); "#(a b)" and "#{a b}" as a vector and a list of general
// values, each element evaluated when the reader has an evaluator.
//
// A syntax error is no end of input: read answers false and syntax_error()
// tells the line. The reader writes its diagnostics to standard output:
// "err!" (a closer or "." where a form should begin), "list error!" (input
// ends inside a list, a second ".", or more after a dotted tail), "string not
// terminated!", "nesting too deep", "non-ASCII byte 0xC3 at line 2, outside
// a string or comment!" (names are ASCII: no name is cut short at such a
// byte), and "non-ASCII byte 0xA9 at line 1, in a character literal of more
// than one letter!" (#\ with a UTF-8 letter in Shift_JIS, say). A UTF-8
// byte-order mark at the head of the input is skipped.
#ifndef QO_PARSE_H
#define QO_PARSE_H

#include <istream>
#include <memory>
#include <string>

#include "qo/data.h"

class QoFlexLexer;
class QoEvaluatorBase;

// A built-in sharp-list decoder: rest is the list after the name (null when
// empty); true with the value in result.
typedef bool (*qo_sharplist_decoder_t)(qo_cons_t* rest, qo_element_t& result);

class QoParserBase {
 public:
  virtual ~QoParserBase() = default;
  // The next form; false at the end of input or on a syntax error, and then
  // form is unchanged.
  virtual bool read(qo_element_t& form) = 0;
};

class QoParser : public QoParserBase {
 public:
  // Reads in, which must outlive the reader. The evaluator, which may be
  // null, lends the reader its script decoders.
  QoParser(std::istream* in, QoEvaluatorBase* evaluator);
  QoParser(QoParser const&) = delete;
  QoParser& operator=(QoParser const&) = delete;
  ~QoParser() override;

  bool read(qo_element_t& form) override;
  // The line on which the form began that the last read failed on; 0 when
  // the last read did not fail (a plain end of input is no failure). A stream
  // that went bad and a scanner failure count as syntax errors.
  int syntax_error() const { return error_line; }
  // The line on which the last form read began; 0 before the first.
  int form_line() const { return last_form_line; }

  // Registers a built-in decoder under name (interned here), replacing an
  // earlier one; the built-in decoders take precedence over the evaluator's.
  // Process-wide and unguarded: meant for load time.
  static void _register_sharplist_decoder(char const* name, qo_sharplist_decoder_t decoder);

 private:
  // The next token becomes current; false at the end of input.
  bool input_lex();
  // Each reads the form that begins with the current token; none on failure.
  qo_element_t get_elem();
  qo_element_t get_list(int close, int ext1, int ext2);
  qo_element_t get_symbol();
  qo_element_t expand_cref(std::string const& name);
  qo_element_t get_prefixed(char const* head);
  qo_element_t get_backquoted();
  qo_element_t get_marked();
  qo_element_t get_sharplist();
  void report_non_ascii(char const* where);
  void report_open_string();
  // #{...} and #(...): a general list or vector of the elements, each
  // evaluated first when the reader has an evaluator.
  qo_element_t get_ct_list();
  qo_element_t get_ct_vector();
  template <class W> qo_element_t _build_container(int close);
  // Applies the namespace prefixes and the module tag of the lexer.
  std::string convert_name(std::string const& text) const;

  std::unique_ptr<QoFlexLexer> lexer;
  QoEvaluatorBase* evaluator;
  int token = 0;
  int error_line = 0;
  int last_form_line = 0;
};

// A file-static object of this class registers a built-in decoder at load
// time: static __sd_registerer__ float_decoder("FLOAT", _floating_number_decoder);
class __sd_registerer__ {
 public:
  __sd_registerer__(char const* name, qo_sharplist_decoder_t decoder) {
    QoParser::_register_sharplist_decoder(name, decoder);
  }
};

#endif
