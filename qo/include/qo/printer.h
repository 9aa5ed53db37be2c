// The printer: a handle on a stream that every printed form is written through.
// It adds nothing to the text; the shape of a printed form belongs to the
// `write` of the value's kind.
#ifndef QO_PRINTER_H
#define QO_PRINTER_H

#include <string>

#include "qo/pointer.h"

class qo_stream_base_t;

class QoOutput {
 public:
  explicit QoOutput(qo_stream_base_t* s);
  QoOutput(QoOutput const&) = delete;
  QoOutput& operator=(QoOutput const&) = delete;
  ~QoOutput();

  // Each answers whether the stream took the write.
  bool put(char c);
  bool put(char const* s);
  bool put(std::string const& s);
  bool put(qo_base_t const* p);  // the address, as "@%p"
  bool flush();

  QoOutput& operator<<(char c) { put(c); return *this; }
  QoOutput& operator<<(char const* s) { put(s); return *this; }
  QoOutput& operator<<(std::string const& s) { put(s); return *this; }
  QoOutput& operator<<(qo_base_t const* p) { put(p); return *this; }

  bool operator!() const { return !normal(); }
  void fail() { _normal = false; }
  qo_stream_base_t* get_stream() const;

  // Whether code is being written, for a message about a form: a variable
  // that evaluation put in place of a name is then written as that name.
  bool code() const { return _code; }
  void code(bool on) { _code = on; }

 private:
  bool normal() const { return _normal; }

  QoSmartGuardedPointer<qo_stream_base_t> stream;
  bool _normal = true;
  bool _code = false;
};

// A form as its author wrote it, for messages: the printed form, in code mode.
std::string qo_show_code(qo_element_t const& form);

// The name the author wrote where the fixing pass put a pointer into the
// evaluator's tables (the head of a call or of a special form, the operand
// of a function form); null for any other element of the list. Defined by
// the fixing pass.
char const* qo_written_name(qo_cons_t const* list, qo_element_t const& element);

#endif
