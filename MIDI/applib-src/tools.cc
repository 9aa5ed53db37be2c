// tools: the interpolator and its built-ins, registered in binding order at the end.
#include "tools.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "common.h"
#include "qo/data.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace vesmor {

namespace {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

bool number_of(qo_element_t const& v, double& d) {
  if (!v.is_a_number()) return false;
  d = v.convert_to_float();
  return true;
}

// x and y of one point: (x . y), or a list whose first two elements are x and y.
bool point_of(qo_element_t const& element, double& x, double& y) {
  qo_cons_t* point = element.get_cons();
  if (!point || !number_of(point->part_car, x)) return false;
  if (number_of(point->part_cdr, y)) return true;
  qo_cons_t* rest = point->part_cdr.get_cons();
  return rest && number_of(rest->part_car, y);
}

}  // namespace

bool Interpolator::register_pattern(qo_cons_t* cons, bool _loop) {
  n = 0;
  if (!cons) return true;
  xvec.clear();
  yvec.clear();
  // A circular list would never end; one longer than n can count is no pattern either.
  qo_chain_span span = qo_span_of_chain(cons, INT_MAX);
  if (span.circular || span.beyond) return false;
  xvec.reserve(span.cells);
  yvec.reserve(span.cells);
  qo_cons_t* last = cons;
  for (qo_cons_t* cell = cons; cell; cell = cell->next_cons()) {
    double x, y;
    if (!point_of(cell->part_car, x, y)) return false;
    xvec.push_back(x);
    yvec.push_back(y);
    last = cell;
  }
  if (!last->part_cdr.nullp()) return false;  // a dotted tail
  // Equal neighbours are allowed. A NaN x has no order, so it fails here too: the search for
  // a segment relies on the order.
  for (std::size_t i = 0; i + 1 < xvec.size(); ++i)
    if (!(xvec[i] <= xvec[i + 1])) return false;
  min = xvec.front();
  max = xvec.back();
  range = max - min;
  n = static_cast<int>(xvec.size());
  loop = _loop;
  return true;
}

bool Interpolator::interpolate(double x, double& y_r) const {
  if (n == 0) return false;
  if (n == 1) {
    y_r = yvec[0];
    return true;
  }
  // Loop mode brings x into the period; a pattern of no width (or of infinite width) has no
  // period to repeat and is computed as without loop mode. The whole periods are cut off as a
  // double, so that x may lie any number of periods away.
  if (loop && range > 0 && std::isfinite(range)) {
    if (!std::isfinite(x)) {
      x = quiet_nan;
    } else if (x >= min) {
      double d = (x - min) / range;
      x = min + (d - std::trunc(d)) * range;
    } else {
      double d = (min - x) / range;
      x = max - (d - std::trunc(d)) * range;
    }
  }
  if (std::isnan(x)) {
    y_r = quiet_nan;
    return true;
  }
  // Also in loop mode, where rounding may leave x a hair outside the pattern.
  if (x < min) {
    y_r = yvec.front();
    return true;
  }
  if (x > max) {
    y_r = yvec.back();
    return true;
  }
  // The first segment i whose end x[i + 1] is not below x.
  std::size_t i = std::lower_bound(xvec.begin() + 1, xvec.end(), x) - xvec.begin() - 1;
  double x0 = xvec[i], x1 = xvec[i + 1];
  // A segment of no width is a step: the first point with that x wins.
  y_r = x1 == x0 ? yvec[i] : yvec[i] + (x - x0) * ((yvec[i + 1] - yvec[i]) / (x1 - x0));
  return true;
}

namespace {

Interpolator* interpolator_of(qo_element_t const& v) {
  return dynamic_cast<Interpolator*>(v.get_dynamic());
}

// Registers a pattern list (nil: none); false with "incorrect pattern of coordinate data %s"
// recorded when it does not register.
bool register_or_fail(QoEvaluatorBase* ev, Interpolator* ip, qo_element_t const& pattern,
                      bool loop) {
  if (ip->register_pattern(pattern.get_cons(), loop)) return true;
  ev->return_error("incorrect pattern of coordinate data %s", pattern.show(false).c_str());
  return false;
}

// (make-interpolator [PATTERN [LOOP]]): a new interpolator, released again when its pattern
// does not register.
qo_element_t _make_interpolator(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc > 2) return qo_argc_error(ev, argc, 0);
  if (argc > 0 && !argv[0].is_a_list()) return qo_arg_error(ev, argv, 0, "list");
  Interpolator* ip = new Interpolator;
  qo_element_t result;
  result.set_dynamic(ip);
  if (argc > 0 && !register_or_fail(ev, ip, argv[0], argc > 1 && argv[1].truep()))
    return qo_element_t().none();
  return result;
}

// (interpolator::register-pattern IP PATTERN [LOOP]): IP with its pattern replaced; a failed
// registration leaves it without one.
qo_element_t _register_pattern(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 2 || argc > 3) return qo_argc_error(ev, argc, 2);
  Interpolator* ip = interpolator_of(argv[0]);
  if (!ip) return qo_arg_error(ev, argv, 0, "Interpolator");
  if (!argv[1].is_a_list()) return qo_arg_error(ev, argv, 1, "list");
  if (!register_or_fail(ev, ip, argv[1], argc > 2 && argv[2].truep()))
    return qo_element_t().none();
  return argv[0];
}

// (interpolator::compute IP X): y at X as a float.
qo_element_t _compute(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  Interpolator* ip = interpolator_of(argv[0]);
  if (!ip) return qo_arg_error(ev, argv, 0, "Interpolator");
  if (!argv[1].is_a_number()) return qo_arg_error(ev, argv, 1, "a number");
  double y;
  if (!ip->interpolate(argv[1].convert_to_float(), y)) return ev->return_error("pattern not found");
  return qo_element_t().floatnum(y);
}

std::list<func_register_t>& funcs = vesmor_funcs(VESMOR_FUNCS_TOOLS);

__func_register__ __fr__make_interpolator("make-interpolator", _make_interpolator, funcs);
__func_register__ __fr__register_pattern("interpolator::register-pattern", _register_pattern,
                                         funcs);
__func_register__ __fr__compute("interpolator::compute", _compute, funcs);

}  // namespace

}  // namespace vesmor
