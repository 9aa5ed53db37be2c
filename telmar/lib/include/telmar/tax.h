// tax: the consumption-tax split of a price.
#ifndef TELMAR_TAX_H
#define TELMAR_TAX_H

// mode 1, *price includes the tax: the net price is the smallest n, from (int)(*price / (rate +
// 1)) up, whose tax (int)(rate * n) covers *price - n; then *tax = *price - n and *price = n.
// mode 2, *price excludes the tax: *tax = (int)(*price * rate), the price unchanged.
// Conversions to int truncate toward zero. Any other mode, a NaN or infinite rate, a rate of -1
// or less in mode 1, or a step beyond int changes nothing.
void compute_tax(int* price, int* tax, int mode, double rate);

#endif  // TELMAR_TAX_H
