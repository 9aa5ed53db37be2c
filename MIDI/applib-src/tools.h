// tools: the interpolator, a script object that evaluates a pattern of points (x, y) by linear
// interpolation between neighbours, clamped at the ends or repeating with the period of the
// pattern's x range (loop mode). Its built-ins are "make-interpolator",
// "interpolator::register-pattern" and "interpolator::compute".
#ifndef VESMOR_TOOLS_H
#define VESMOR_TOOLS_H

#include <vector>

#include "qo/base.h"

namespace vesmor {

class Interpolator : public qo_base_t {
 public:
  // Everything but the size is a plain heap object's: it prints as "##(DynamicObject)",
  // compares by identity and holds no other object.
  int get_object_size() const override { return sizeof(Interpolator); }

  // Replaces the pattern by the points of a list, each (x . y) or (x y ...), x and y
  // numbers, x never decreasing, and sets the loop mode. The empty list (null) leaves no
  // pattern. Anything else (a circular or dotted list, a point of another shape, a decreasing
  // or NaN x) answers false and also leaves no pattern; neither case changes the loop mode.
  bool register_pattern(qo_cons_t* cons, bool _loop);

  // y at x; false when there is no pattern. A zero-width segment at x gives the y of its
  // first point; a NaN x, or in loop mode any x that is not finite, gives the quiet NaN.
  bool interpolate(double x, double& y_r) const;

 private:
  bool loop = false;
  int n = 0;  // points of the pattern; 0: no pattern
  double min = 0, max = 0, range = 0;
  std::vector<double> xvec, yvec;
};

}  // namespace vesmor

#endif
