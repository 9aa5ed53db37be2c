// The infix generator: operator registration and precedence parsing.
#include "qo/iexp.h"

namespace {

constexpr int levels = 16;  // binary priorities 0 to 15

qo_element_t symbol_value(char const* name) { return qo_element_t().symbol(name); }
qo_element_t list_value(qo_cons_t* cell) { return qo_element_t().set_dynamic(cell); }

// Whether the operand is a call of fn with two or more arguments that a
// chain of fn may extend: (fn a b). A call with one argument is a unary use,
// whose meaning a further argument would change ((- a) - b is not (- a b)).
bool extendable(qo_element_t const& operand, char const* fn) {
  qo_cons_t* call = operand.get_cons();
  if (!call || !call->part_car.is_symbol() || call->part_car.symbol() != fn) return false;
  qo_list_shape shape = call->shape();
  return !shape.circular && shape.cells >= 3 && call->_last()->part_cdr.nullp();
}

}  // namespace

bool QoIExpGenerator::binary(char const* name, char const* func, bool nary, int priority,
                             bool lock) {
  return _regist(name, func, true, nary, priority, lock);
}

bool QoIExpGenerator::unary(char const* name, char const* func, bool lock) {
  return _regist(name, func, false, false, 0, lock);
}

bool QoIExpGenerator::_regist(char const* name, char const* func, bool is_binary, bool nary,
                              int priority, bool lock) {
  if (!func) func = name;
  iop_info_t& info = op_map[name];
  if (is_binary && info.binary_lock) {
    if (info.binary && static_cast<int>(info.binary_priority) == priority &&
        info.binary_seriality == nary && info.binary_replace_sym == func)
      return true;
    errstr = std::string("binary operator ") + name + "was already locked";
    return false;
  }
  if (!is_binary && info.unary_lock) {
    if (info.unary && info.unary_replace_sym == func) return true;
    errstr = std::string("unary operator ") + name + "was already locked";
    return false;
  }
  if (is_binary) {
    // A refused priority leaves the entry, defining neither use.
    if (priority >= levels) {
      errstr = "out of number of prioryty. it must be 0-15";
      return false;
    }
    info.binary = 1;
    info.binary_priority = static_cast<unsigned>(priority) & (levels - 1);
    info.binary_seriality = nary;
    if (lock) info.binary_lock = 1;
    info.binary_replace_sym = func;
  } else {
    if (lock) info.unary_lock = 1;
    info.unary = 1;
    info.unary_replace_sym = func;
  }
  return true;
}

QoIExpGenerator::iop_info_t const* QoIExpGenerator::operator_of(qo_element_t const& v) const {
  if (!v.is_symbol()) return nullptr;
  auto it = op_map.find(v.symbol());
  return it == op_map.end() ? nullptr : &it->second;
}

qo_element_t QoIExpGenerator::pop() {
  qo_element_t v = _cur_sexp->part_car;
  _cur_sexp = _cur_sexp->next_cons();
  return v;
}

qo_element_t QoIExpGenerator::generate(qo_cons_t* elements) {
  if (!elements) return qo_element_t();
  if (elements->shape().circular) {
    errstr = "circular list";
    return qo_element_t().none();
  }
  // The chain stays alive through its caller; the holder keeps what we read.
  qo_element_t tail = elements->_last()->part_cdr;
  _cur_sexp = elements;
  qo_element_t result = binary_expr(0, nullptr);
  if (result.is_not_none()) {
    // Only an operator that has no binary use stops the top level early; a
    // dotted tail is an element no rule consumes either.
    if (!empty() || !tail.nullp()) {
      errstr = (empty() ? tail : peep()).show(false) + " is not a binary operator";
      result.none();
    }
  }
  _cur_sexp = nullptr;
  return result;
}

qo_element_t QoIExpGenerator::binary_expr(int level, iop_info_t const** info) {
  if (level >= levels) return unary_expr(info);
  iop_info_t const* next = nullptr;
  qo_element_t left = binary_expr(level + 1, &next);
  if (left.is_none()) return left;
  qo_cons_t* last = nullptr;  // the last cell of left while left is a call made here
  while (!empty() && next && next->binary && static_cast<int>(next->binary_priority) >= level) {
    iop_info_t const* op = next;
    pop();
    qo_element_t right = binary_expr(level + 1, &next);
    if (right.is_none()) return right;
    char const* fn = op->binary_replace_sym;
    qo_cons_t* cell = new qo_cons_t(right);
    qo_element_t hold = list_value(cell);
    if (op->binary_seriality &&
        (last ? left.get_cons()->part_car.symbol() == fn : extendable(left, fn))) {
      // An operand written as a list is copied: the elements stay unchanged.
      if (!last) {
        left = list_value(left.get_cons()->copy_list(-1));
        last = left.get_cons()->_last();
      }
    } else {
      left = list_value(new qo_cons_t(symbol_value(fn), list_value(new qo_cons_t(left))));
      last = left.get_cons()->next_cons();
    }
    last->part_cdr = hold;
    last = cell;
  }
  if (info) *info = next;
  return left;
}

qo_element_t QoIExpGenerator::unary_expr(iop_info_t const** info) {
  *info = nullptr;
  if (empty()) {
    errstr = "aaaaaaaaaaaaaaaaaa!";
    return qo_element_t().none();
  }
  qo_element_t r = pop();
  qo_element_t outer;          // the outermost prefix form
  qo_cons_t* last = nullptr;   // the last cell of the innermost one
  while (iop_info_t const* op = operator_of(r)) {
    if (!op->unary) {
      errstr = r.show(false) + " is not a unary operator";
      return qo_element_t().none();
    }
    qo_cons_t* form = new qo_cons_t(symbol_value(op->unary_replace_sym));
    if (last)
      last->part_cdr = list_value(new qo_cons_t(list_value(form)));
    else
      outer.set_dynamic(form);
    last = form;
    if (empty()) {
      errstr = std::string("no operand for ") + r.symbol() + " appeared";
      return qo_element_t().none();
    }
    r = pop();
  }
  if (!last) {
    if (empty()) return r;
    if (!(*info = operator_of(peep()))) {
      errstr = peep().show(false) + " is not a binary operator";
      return qo_element_t().none();
    }
    return r;
  }
  // Every operand up to the next operator belongs to the innermost form.
  for (;;) {
    qo_cons_t* cell = new qo_cons_t(r);
    last->part_cdr = list_value(cell);
    last = cell;
    if (empty() || (*info = operator_of(peep()))) break;
    r = pop();
  }
  return outer;
}
