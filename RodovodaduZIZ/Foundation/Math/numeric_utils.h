// numeric_utils: small numeric helpers (relative closeness, cyclic index
// stepping). Pure, allocation-free, thread-safe.
#pragma once

#include <algorithm>
#include <cmath>

namespace Nomo {
namespace NumericUtils {

// True when |a - b| <= tolerance x max(|a|, |b|, 1).
inline bool numerically_close(double a, double b, double tolerance) {
  return std::abs(a - b) <= tolerance * std::max({std::abs(a), std::abs(b), 1.0});
}

// Cyclic predecessor and successor of i in 0 .. n-1.
inline int prev_wrap(int i, int n) { return i == 0 ? n - 1 : i - 1; }
inline int next_wrap(int i, int n) { return i == n - 1 ? 0 : i + 1; }

}  // namespace NumericUtils
}  // namespace Nomo
