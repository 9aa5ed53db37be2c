/*
 * Converts a tagged value between integer, floating and text forms, and compares two of them.
 * Conversions report no errors: a kind without a reading gives 0 or an empty string.
 */
#include "platform/toolkit/variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

long WSCvariant::getLong() const {
  switch (kind_) {
    case INTEGER: return i_;
    case FLOATING: {
      // Truncated toward zero; NaN reads 0 and a value beyond long its nearest end.
      constexpr double limit = -static_cast<double>(std::numeric_limits<long>::min());
      if (std::isnan(d_)) return 0;
      // With a 64-bit long the limit is 2^63, one more than the largest long. The cast below would
      // be undefined from there on, hence >= here.
      if (d_ >= limit) return std::numeric_limits<long>::max();
      if (d_ <= -limit) return std::numeric_limits<long>::min();
      return static_cast<long>(d_);
    }
    // Reads leading digits only: "12abc" gives 12 and "abc" gives 0.
    case TEXT: return std::strtol(s_.c_str(), nullptr, 10);
    default: return 0;
  }
}

double WSCvariant::getDouble() const {
  switch (kind_) {
    case INTEGER: return static_cast<double>(i_);
    case FLOATING: return d_;
    case TEXT: return std::strtod(s_.c_str(), nullptr);
    default: return 0;
  }
}

std::string WSCvariant::getString() const {
  switch (kind_) {
    case INTEGER: return std::to_string(i_);
    case FLOATING: {
      char buf[32];
      // 17 significant digits are enough to read the same double back, though 0.1 then shows as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", d_);
      return buf;
    }
    case TEXT: return s_;
    default: return "";
  }
}

// Kinds are not converted, so integer 1 differs from floating 1.0.
bool WSCvariant::operator==(const WSCvariant& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case INTEGER: return i_ == o.i_;
    case FLOATING: return d_ == o.d_;
    case TEXT: return s_ == o.s_;
    case POINTER: return p_ == o.p_;
    default: return true;
  }
}
