// The parser object.
#include "qo/parser_object.h"

#include "qo/printer.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_parser_t_TypeName_, "parser");

namespace {
// Every live parser, newest first. A plain pointer, so that parsers released
// during static destruction still find it.
qo_parser_t* all_parsers = nullptr;
}  // namespace

qo_parser_t::qo_parser_t(qo_stream_base_t* stream, QoEvaluatorBase* evaluator)
    : stream(stream), evaluator(evaluator) {
  // Joins the list only once made: a set-up that throws leaves no link behind.
  _init();
  next = all_parsers;
  if (next) next->prev = this;
  all_parsers = this;
}

qo_parser_t::~qo_parser_t() {
  _clear();
  (prev ? prev->next : all_parsers) = next;
  if (next) next->prev = prev;
}

char const* qo_parser_t::type_of(int n) const {
  return n == 0 ? SYM_qo_parser_t_TypeName_ : qo_base_t::type_of(n - 1);
}

void qo_parser_t::write(QoOutput& out, bool) {
  out << "##(PARSER ";
  if (stream) stream->write(out, false);
  out << ")";
}

void qo_parser_t::_isolate(Isolator&) {
  _clear();
  stream = nullptr;
}

void qo_parser_t::_init() {
  adapter.reset(new qostream_streambuf(stream));
  input.reset(new std::istream(adapter.get()));
  reader.reset(new QoParser(input.get(), evaluator));
}

void qo_parser_t::_clear() {
  reader.reset();
  input.reset();
  adapter.reset();
}

// A decoder run by the reader may reach this parser again: the reader it is
// inside must neither be reentered nor replaced.
bool qo_parser_t::read(qo_element_t& form) {
  error_line = 0;
  if (!reader || reading) return false;
  struct busy_t {
    bool& flag;
    explicit busy_t(bool& f) : flag(f) { flag = true; }
    ~busy_t() { flag = false; }
  } busy(reading);
  bool got = reader->read(form);
  if (!got) error_line = reader->syntax_error();
  return got;
}

bool qo_parser_t::rewind() {
  if (reading) return false;
  _clear();
  bool done = false;
  if (!evaluator || !stream || !stream->seek_set(0, done) || !done) return false;
  _init();
  return true;
}

void qo_parser_t::_detach(QoEvaluatorBase* ev) {
  for (qo_parser_t* p = all_parsers; p; p = p->next) {
    if (p->evaluator != ev) continue;
    p->_clear();
    p->evaluator = nullptr;
  }
}
