/*
 * Splits a price into net and tax (mode 1) or works out the tax on it (mode 2), changing nothing
 * when a result does not fit.
 */
#include "telmar/tax.h"

#include <climits>
#include <cmath>

namespace {

// Whether v truncated toward zero is an int.
bool fits_int(double v) { return v > INT_MIN - 1.0 && v < INT_MAX + 1.0; }

}  // namespace

void compute_tax(int* price, int* tax, int mode, double rate) {
  if (!std::isfinite(rate)) return;
  if (mode == 1) {
    if (rate <= -1.0) return;
    const double quotient = *price / (rate + 1.0);
    if (!fits_int(quotient)) return;
    long long n = static_cast<long long>(quotient);
    // Raises n until its truncated tax covers the rest: 108 at 0.1 tries 98 (9 against 10), then
    // 99 (9 against 9).
    for (;;) {
      const double t = rate * static_cast<double>(n);
      if (!fits_int(t)) return;
      if (static_cast<long long>(t) >= *price - n) break;
      if (++n > INT_MAX) return;
    }
    const long long net_tax = *price - n;
    if (net_tax < INT_MIN || net_tax > INT_MAX) return;
    *tax = static_cast<int>(net_tax);
    *price = static_cast<int>(n);
  } else if (mode == 2) {
    const double t = *price * rate;
    if (!fits_int(t)) return;
    *tax = static_cast<int>(t);
  }
}
