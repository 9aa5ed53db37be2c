// The parser group: parser objects over streams for scripts. A read answers
// the next form with the extra value t, or nil with f at the end of input; a
// syntax error is no end and fails the read.
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/parser_object.h"

namespace {

qo_element_t failure() { return qo_element_t().none(); }

template <class T> T* object_of(qo_element_t const& v) {
  qo_base_t* o = v.get_dynamic();
  return o ? dynamic_cast<T*>(o) : nullptr;
}

// The count is exactly one, then the argument must be of class T.
template <class T> T* only_arg(QoEvaluatorBase* ev, int argc, qo_element_t* argv, char const* kind) {
  if (argc != 1) {
    qo_argc_error(ev, argc, 1);
    return nullptr;
  }
  T* object = object_of<T>(argv[0]);
  if (!object) qo_arg_error(ev, argv, 0, kind);
  return object;
}

qo_element_t _parserp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return object_of<qo_parser_t>(argv[0]) ? qo_element_t().t() : qo_element_t().f();
}

qo_element_t _make_parser(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_stream_base_t* s = only_arg<qo_stream_base_t>(ev, argc, argv, "qo_stream_base_t");
  if (!s) return failure();
  return qo_element_t().set_dynamic(new qo_parser_t(s, ev));
}

qo_element_t _parser_read(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_parser_t* p = only_arg<qo_parser_t>(ev, argc, argv, "qo_parser_t");
  if (!p) return failure();
  if (!p->get_evaluator()) return ev->return_error("parser: evaluator no longer exists");
  qo_element_t form;
  bool got = p->read(form);
  // An element of a container literal that failed: its own error stands.
  if (!got && ev->get_interrupt_type() != 0) return failure();
  if (!got && p->syntax_error())
    return ev->return_error("syntax error at line %d", p->syntax_error());
  ev->set_aux_value(got ? qo_element_t().t() : qo_element_t().f());
  return form;
}

qo_element_t _parser_rewind(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_parser_t* p = only_arg<qo_parser_t>(ev, argc, argv, "qo_parser_t");
  if (!p) return failure();
  return p->rewind() ? qo_element_t().t() : qo_element_t().f();
}

// The group's names, in the order an evaluator binds them.
__func_register__ __fr__parserp("parser?", _parserp, __qo_funcs(QO_FUNCS_PARSER));
__func_register__ __fr__make_parser("make-parser", _make_parser, __qo_funcs(QO_FUNCS_PARSER));
__func_register__ __fr__parser_read("parser::read", _parser_read, __qo_funcs(QO_FUNCS_PARSER));
__func_register__ __fr__parser_rewind("parser::rewind", _parser_rewind, __qo_funcs(QO_FUNCS_PARSER));

}  // namespace
