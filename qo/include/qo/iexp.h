// Infix expressions. The reader turns [a + b * c] into (iexpr a + b * c); the
// generator turns the elements after `iexpr` into the prefix form
// (+ a (* b c)) by the evaluator's operator table. Binary operators have a
// priority from 0 to 15 (higher binds tighter) and associate to the left;
// an n-ary operator folds a chain into one call, (+ a b c). Prefix operators
// bind tighter than any binary one, and a prefix operator takes every operand
// up to the next operator: - f x is (- f x).
#ifndef QO_IEXP_H
#define QO_IEXP_H

#include <map>
#include <string>

#include "qo/data.h"

class QoIExpGenerator {
 public:
  // The binary and the unary use of one operator name; all zero until defined.
  struct iop_info_t {
    char const* unary_replace_sym = nullptr;   // function a unary use stands for
    char const* binary_replace_sym = nullptr;  // function a binary use stands for
    unsigned binary_priority : 4 = 0;
    unsigned binary_seriality : 1 = 0;  // n-ary: chains fold into one call
    unsigned binary : 1 = 0;
    unsigned unary : 1 = 0;
    unsigned unary_lock : 1 = 0;
    unsigned binary_lock : 1 = 0;
  };

  // Define the binary or unary use of the interned name; a null func stands
  // for the function of the operator's own name. A locked use (a lock is
  // never lifted) takes again only the very definition it has; anything else
  // answers false with last_error() set. A priority above 15 is refused; a
  // negative one keeps its low four bits.
  bool binary(char const* name, char const* func, bool nary, int priority, bool lock);
  bool unary(char const* name, char const* func, bool lock);

  // The prefix form of the infix elements; nil for none. Failure answers
  // none with last_error() set. The elements are not changed; the result may
  // share their values.
  qo_element_t generate(qo_cons_t* elements);

  // The text of the last failure; a success does not clear it.
  std::string& last_error() { return errstr; }

 private:
  bool _regist(char const* name, char const* func, bool is_binary, bool nary, int priority,
               bool lock);
  // Each parses one operand at its level and stores in *info the record of the
  // operator that follows it (null when no operator follows).
  qo_element_t binary_expr(int level, iop_info_t const** info);
  qo_element_t unary_expr(iop_info_t const** info);
  // The record of an element that names an operator; null for any other.
  iop_info_t const* operator_of(qo_element_t const& v) const;

  qo_element_t pop();
  qo_element_t const& peep() const { return _cur_sexp->part_car; }
  bool empty() const { return _cur_sexp == nullptr; }

  std::map<char const*, iop_info_t> op_map;
  qo_cons_t* _cur_sexp = nullptr;  // the next element during one generation
  std::string errstr;
};

#endif
