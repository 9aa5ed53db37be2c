// In-place algorithms on runs of slots of one element type, or of raw slots
// of its size: exchange of two slots, of two adjacent blocks and of two
// separate regions, rotation and reversal. None allocates: the only scratch
// storage is one saved slot. Slots are relocated, never copied (pair
// exchanges and block moves of bytes), so general slots move with no count
// traffic and every slot of the run is in it afterwards exactly once. Counts
// are 0 or more and the caller has checked the bounds.
#ifndef QO_BUFLIB_H
#define QO_BUFLIB_H

#include "qo/generic.h"

namespace buflib {

template <generic::relocatable T> void swap(T& a, T& b) { generic::swap(a, b); }

// Exchanges p[i] and q[i] for i below n.
template <generic::relocatable T> void swap_ranges(T* p, T* q, long long n) {
  for (long long i = 0; i < n; ++i) generic::swap(p[i], q[i]);
}

// Exchanges the adjacent blocks p[0..n-1] and p[n..n+m-1], each keeping its
// order, by repeated exchanges of equal-size blocks (at most about n + m
// pair exchanges); a block of one slot moves the other by one place instead.
template <generic::relocatable T> void swap(T* p, long long n, long long m) {
  alignas(T) unsigned char saved[sizeof(T)];
  while (n != 0 && m != 0) {
    if (m < n) {
      if (m == 1) {
        generic::relocate<T>(saved, p + n, 1);
        generic::relocate<T>(p + 1, p, n);
        generic::relocate<T>(p, saved, 1);
        return;
      }
      // Move the second block down m places at a time; hi is where it starts.
      long long hi = n;
      for (long long lo = hi - m; lo >= 0; lo -= m) {
        swap_ranges(p + lo, p + hi, m);
        hi = lo;
      }
      n = hi;  // the part of the first block still in front of it
    } else {
      if (n == 1) {
        generic::relocate<T>(saved, p, 1);
        generic::relocate<T>(p, p + 1, m);
        generic::relocate<T>(p + m, saved, 1);
        return;
      }
      for (; m >= n; m -= n, p += n) swap_ranges(p, p + n, n);
    }
  }
}

// Exchanges region 1 (n slots at p) and region 2 (m slots at q, q at or after
// p + n): region 2's slots then start at p, the g = q - p - n slots between
// follow in their order, and region 1's slots end where region 2 ended.
template <generic::relocatable T> void swap(T* p, long long n, T* q, long long m) {
  long long g = (q - p) - n;
  if (n == 0) {
    swap(p, g, m);
  } else if (m == 0) {
    swap(p, n, g);
  } else if (n == m) {
    swap_ranges(p, q, n);
  } else if (n < m) {
    swap_ranges(p, q, n);
    swap(q, n, m - n);
    swap(p + n, g, m - n);
  } else {
    swap_ranges(p, q, m);
    swap(p + m, n - m, g);
    swap(q - (n - m), n - m, m);
  }
}

// Slot i moves to (i + k) modulo n; k may be any integer.
template <generic::relocatable T> void rotate(T* p, long long n, long long k) {
  if (n == 0) return;
  long long c = k % n;  // reduced without negating k
  if (c < 0) c += n;
  swap(p, n - c, c);
}

template <generic::relocatable T> void reverse(T* p, long long n) {
  for (long long lo = 0, hi = n - 1; lo < hi; ++lo, --hi) generic::swap(p[lo], p[hi]);
}

}  // namespace buflib

#endif
