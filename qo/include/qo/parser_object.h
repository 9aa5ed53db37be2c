// The parser object: the reader of script files over any interpreter stream,
// for scripts that read forms one at a time.
#ifndef QO_PARSER_OBJECT_H
#define QO_PARSER_OBJECT_H

#include <istream>
#include <memory>

#include "qo/parse.h"
#include "qo/pointer.h"
#include "qo/stream.h"
#include "qo/streambuf.h"

// The interned type name "parser".
extern char const* SYM_qo_parser_t_TypeName_;

// Holds its stream, counted and locked, and a reader over it bound to the
// evaluator that made it (container literals and script decoders run there).
// The reader takes bytes from the stream only as the forms read need them,
// and may hold a few bytes beyond the last form. An evaluator that goes
// detaches the parsers bound to it: they drop their reader and keep their
// stream, and read nothing more.
class qo_parser_t : public qo_base_t {
 public:
  // evaluator is not null.
  qo_parser_t(qo_stream_base_t* stream, QoEvaluatorBase* evaluator);
  qo_parser_t(qo_parser_t const&) = delete;
  qo_parser_t& operator=(qo_parser_t const&) = delete;
  ~qo_parser_t() override;

  int get_object_size() const override { return sizeof(qo_parser_t); }
  // "parser", then the base chain.
  char const* type_of(int n) const override;
  // "##(PARSER ", the stream as it prints itself, ")".
  void write(QoOutput& out, bool exact) override;
  // Drops the reader and lets the stream go.
  void _isolate(Isolator& iso) override;

  // The next form: true with the form; false at the end of input, on a
  // syntax error (syntax_error() tells its line), and without a reader (after
  // a failed rewind, once detached, or while a read of this parser runs).
  bool read(qo_element_t& form);
  // The line of the syntax error the last read failed on; 0 when it met none.
  int syntax_error() const { return error_line; }
  // Drops the reader, moves the stream to its start and builds a new reader;
  // whether it did. False leaves the parser without a reader, except while a
  // read of this parser runs: that reader is left alone.
  bool rewind();
  // The evaluator the reader is bound to; null once detached.
  QoEvaluatorBase* get_evaluator() const { return evaluator; }

  // Detaches every parser bound to ev; ev's destructor calls it.
  static void _detach(QoEvaluatorBase* ev);

 private:
  void _init();
  void _clear();

  QoSmartGuardedPointer<qo_stream_base_t> stream;
  std::unique_ptr<qostream_streambuf> adapter;
  std::unique_ptr<std::istream> input;
  std::unique_ptr<QoParser> reader;  // null while cleared
  QoEvaluatorBase* evaluator;
  int error_line = 0;
  bool reading = false;
  // Links in the list of every live parser, which _detach walks.
  qo_parser_t* prev = nullptr;
  qo_parser_t* next = nullptr;
};

#endif
